#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <system_error>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/AtomicFile.h"
#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"

namespace qtx::platform {

namespace staging {

namespace {

#ifdef _WIN32
// A drive's own folder "C:" continues without a separator, as "C:\" does.
constexpr char Separators[] = "/\\:";
std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::_getpid()); }
#else
constexpr char Separators[] = "/";
std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }
#endif

std::string KeyIn(const std::string& Folder, const std::string& Path) {
    return Folder.empty() ? Path : Folder + "/" + BaseName(Path);
}

}  // namespace

std::string BaseName(const std::string& Path) {
    const auto slash = Path.find_last_of(Separators);
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string InFolder(const std::string& Folder, const std::string& Name) {
    const bool closed = !Folder.empty() && std::string_view(Separators).find(Folder.back()) != std::string_view::npos;
    return closed ? Folder + Name : Folder + "/" + Name;
}

std::string TemporaryName() {
    thread_local std::mt19937_64 random = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(ProcessId()) << 32;
        seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            seed ^= (static_cast<std::uint64_t>(device()) << 32) | device();
        } catch (...) {
            // The clock and the process id alone still make a collision unlikely,
            // and the exclusive create refuses one.
        }
        return std::mt19937_64(seed);
    }();
    static constexpr char Hex[] = "0123456789abcdef";
    std::uint64_t bits = random();
    std::string name = TempPrefix;
    for (std::size_t i = 0; i < TempHexDigits; ++i, bits >>= 4) name += Hex[bits & 15];
    return name + TempSuffix;
}

}  // namespace staging

using namespace staging;

FileProducer WholeContent(std::span<const std::uint8_t> Data) {
    return [Data](FileSink& sink) { sink.WriteAt(0, Data); };
}

// ---- status ----------------------------------------------------------------------

std::uint32_t FileStatus::Code() const noexcept {
    switch (Fault) {
        case FileFault::None: return ErrorSuccess;
        case FileFault::Held: return ErrorSharingViolation;
        case FileFault::ReadOnly:
        case FileFault::NotRegular: return ErrorAccessDenied;
        case FileFault::System: break;
    }
    return ErrorFromErrno(Errno);
}

std::string FileStatus::Cause() const {
    switch (Fault) {
        case FileFault::None: return {};
        case FileFault::Held: return "held by another process";
        case FileFault::ReadOnly: return "read-only";
        case FileFault::NotRegular: return "not a regular file";
        case FileFault::System: break;
    }
#ifdef _WIN32
    // The system's own words for what it reported.
    return SysErrorMessage(Code());
#else
    return std::generic_category().message(Errno);
#endif
}

std::string NameKey(const std::string& Path) { return KeyIn(SystemFiles().FolderKey(ParentFolder(Path)), Path); }

std::string NameKeys::operator()(const std::string& Path) {
    const std::string folder = ParentFolder(Path);
    auto it = Folders_.find(folder);
    if (it == Folders_.end()) it = Folders_.emplace(folder, SystemFiles().FolderKey(folder)).first;
    return KeyIn(it->second, Path);
}

bool IsTemporaryName(const std::string& Name) noexcept {
    constexpr std::size_t prefix = sizeof TempPrefix - 1, suffix = sizeof TempSuffix - 1;
    if (Name.size() != prefix + TempHexDigits + suffix) return false;
    if (Name.compare(0, prefix, TempPrefix) != 0 || Name.compare(prefix + TempHexDigits, suffix, TempSuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + TempHexDigits; ++i) {
        const char c = Name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

namespace {

// The process-wide memory of folders already swept.  A folder is known by its
// identity, so that two spellings of it are swept once; a spelling of the
// system's files met before is not looked up again (the process does not
// change its working folder).  Other backends are asked each time: their
// spellings mean nothing beyond their own lifetime.
struct SweptFolders {
    std::mutex Lock;
    std::set<std::string> Seen, Spellings;
};

SweptFolders& Swept() {
    static SweptFolders swept;
    return swept;
}

bool FirstVisit(const std::string& Folder, IFileBackend& Files) {
    SweptFolders& swept = Swept();
    const bool system = &Files == &SystemFiles();
    const std::lock_guard<std::mutex> guard(swept.Lock);
    if (system && swept.Spellings.count(Folder) != 0) return false;
    const std::string key = Files.FolderKey(Folder);
    if (key.empty()) return false;
    if (system) swept.Spellings.insert(Folder);
    return swept.Seen.insert(key).second;
}

// Writes at offsets into a temporary and keeps the first failure, so that a
// producer that swallows the exception still cannot pass off a short file.
class TemporarySink : public FileSink {
public:
    TemporarySink(IFileBackend& Files, FileHandle File) : Files_(Files), File_(File) {}

    void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        const FileStatus s = Files_.WriteAt(File_, Offset, Data);
        if (s.Ok()) return;
        const int e = s.Fault == FileFault::System && s.Errno != 0 ? s.Errno : EIO;
        if (Error == 0) Error = e;
        throw std::system_error(e, std::generic_category(), "file write");
    }

    int Error = 0;

private:
    IFileBackend& Files_;
    FileHandle File_;
};

}  // namespace

void staging::ForgetSweptFolders() noexcept {
    SweptFolders& swept = Swept();
    const std::lock_guard<std::mutex> guard(swept.Lock);
    swept.Seen.clear();
    swept.Spellings.clear();
}

std::size_t RemoveLeftoverTemporaries(const std::string& Folder, IFileBackend& Files) {
    std::size_t removed = 0;
    for (const std::string& name : Files.FolderNames(Folder))
        if (IsTemporaryName(name) && Files.RemoveUnheld(InFolder(Folder, name))) ++removed;
    return removed;
}

// ---- the group --------------------------------------------------------------------

struct AtomicGroup::Entry {
    std::string Target;
    std::string Temp;
    std::string Folder;
    FileHandle File = InvalidHandle;
    bool Lent = false;  // ours by name only: filled by the caller, or on its way to the target
    KeptAttributes Old;
    FileStatus Status;

    bool Live() const { return File != InvalidHandle || Lent; }

    // Refuses what the commit would refuse, then creates a fresh temporary
    // beside Path, held.
    FileStatus Create(IFileBackend& Files, const std::string& Path) {
        if (Path.empty()) return FileStatus::FromErrno(ENOENT);
        Target = Path;
        Folder = ParentFolder(Path);
        if (FirstVisit(Folder, Files)) RemoveLeftoverTemporaries(Folder, Files);
        if (const FileStatus s = Files.CheckReplace(Path, Old); !s.Ok()) return s;
        for (int attempt = 0; File == InvalidHandle; ++attempt) {
            if (attempt == TempAttempts) return FileStatus::FromErrno(EEXIST);
            Temp = InFolder(Folder, TemporaryName());
            const FileStatus s = Files.CreateTemporary(Temp, File);
            if (s.Fault == FileFault::System && s.Errno == EEXIST) continue;
            if (!s.Ok()) return s;
        }
        return {};
    }

    // Takes a lent temporary back once its writer is done with it.
    void Reclaim(IFileBackend& Files) noexcept {
        Lent = false;
        Status = Files.ReopenTemporary(Temp, File);
        if (!Status.Ok()) return;
        KeptAttributes now;
        if (Files.CheckReplace(Target, now).Ok()) Old = now;
        Files.TakeOver(File, Old);
    }

    // Closes and removes the temporary (the target is not touched).
    void Drop(IFileBackend& Files, FileStatus Why) noexcept {
        if (Live()) Files.RemoveTemporary(File, Temp);
        File = InvalidHandle;
        Lent = false;
        Status = Why;
    }
};

AtomicGroup::AtomicGroup(IFileBackend& Files) : Files_(Files) {}

AtomicGroup::~AtomicGroup() {
    for (Entry& e : Entries_) e.Drop(Files_, {});
}

std::size_t AtomicGroup::Pending() const noexcept {
    std::size_t n = 0;
    for (const Entry& e : Entries_) n += e.Live() ? 1 : 0;
    return n;
}

FileStatus AtomicGroup::Stage(const std::string& Path, std::span<const std::uint8_t> Data, std::size_t& Ticket) {
    return StageWith(Path, WholeContent(Data), Ticket);
}

FileStatus AtomicGroup::StageWith(const std::string& Path, const FileProducer& Produce, std::size_t& Ticket) {
    Entries_.reserve(Entries_.size() + 1);  // no allocation may fail once the temporary exists
    Entry entry;
    if (const FileStatus s = entry.Create(Files_, Path); !s.Ok()) return s;
    TemporarySink sink(Files_, entry.File);
    try {
        Produce(sink);
    } catch (...) {
        entry.Drop(Files_, {});
        if (sink.Error != 0) return FileStatus::FromErrno(sink.Error);
        throw;
    }
    if (sink.Error != 0) {
        entry.Drop(Files_, {});
        return FileStatus::FromErrno(sink.Error);
    }
    Files_.TakeOver(entry.File, entry.Old);
    Ticket = Entries_.size();
    Entries_.push_back(std::move(entry));
    return {};
}

FileStatus AtomicGroup::Lend(const std::string& Path, std::string& TempPath, std::size_t& Ticket) {
    Entries_.reserve(Entries_.size() + 1);
    Entry entry;
    if (const FileStatus s = entry.Create(Files_, Path); !s.Ok()) return s;
    Files_.Close(entry.File);
    entry.File = InvalidHandle;
    entry.Lent = true;
    Ticket = Entries_.size();
    Entries_.push_back(std::move(entry));
    TempPath = Entries_.back().Temp;
    return {};
}

void AtomicGroup::Discard(std::size_t Ticket) noexcept {
    if (Ticket < Entries_.size()) Entries_[Ticket].Drop(Files_, FileStatus::FromErrno(ECANCELED));
}

std::vector<FileStatus> AtomicGroup::Commit() noexcept {
    std::vector<FileStatus> results;
    try {
        // 1. Durable data, in one request: the backend knows whether one
        // pass over a file system is cheaper than a sync per file.
        std::vector<Entry*> live;
        for (Entry& e : Entries_) {
            if (e.Lent) e.Reclaim(Files_);
            if (e.Live()) live.push_back(&e);
        }
        std::vector<FileHandle> handles;
        handles.reserve(live.size());
        for (const Entry* e : live) handles.push_back(e->File);
        std::vector<FileStatus> synced(live.size());
        Files_.SyncData(handles, synced);
        for (std::size_t i = 0; i < live.size(); ++i)
            if (!synced[i].Ok()) live[i]->Drop(Files_, synced[i]);

        // 2. Into place, in order.  Each temporary is closed as soon as it
        // is moved: its hold would otherwise make a later file for the same
        // target find it held.
        std::set<std::string> folders;
        for (Entry* e : live) {
            if (!e->Live()) continue;
            KeptAttributes old;
            if (const FileStatus s = Files_.CheckReplace(e->Target, old); !s.Ok()) {
                e->Drop(Files_, s);
                continue;
            }
            e->Lent = true;  // ours by name until it is moved
            if (const FileStatus s = Files_.MoveOver(e->File, e->Temp, e->Target, old); !s.Ok()) {
                e->Drop(Files_, s);
                continue;
            }
            e->File = InvalidHandle;
            e->Lent = false;
            e->Status = {};
            folders.insert(e->Folder);
        }

        // 3. Durable names: each folder once.
        for (const std::string& folder : folders) {
            const FileStatus s = Files_.SyncFolder(folder);
            if (s.Ok()) continue;
            for (Entry* e : live)
                if (e->Folder == folder && e->Status.Ok()) e->Status = s;
        }
        results.reserve(Entries_.size());
        for (const Entry& e : Entries_) results.push_back(e.Status);
    } catch (...) {
        // Only memory can run out here; nothing may stay half done.
        for (Entry& e : Entries_) e.Drop(Files_, FileStatus::FromErrno(ENOMEM));
        results.assign(Entries_.size(), FileStatus::FromErrno(ENOMEM));
    }
    for (Entry& e : Entries_) e.Drop(Files_, e.Status);
    Entries_.clear();
    return results;
}

FileStatus ReplaceFileWith(const std::string& Path, const FileProducer& Produce, IFileBackend& Files) {
    AtomicGroup group(Files);
    std::size_t ticket = 0;
    if (const FileStatus s = group.StageWith(Path, Produce, ticket); !s.Ok()) return s;
    return group.Commit().at(ticket);
}

FileStatus ReplaceFile(const std::string& Path, std::span<const std::uint8_t> Data, IFileBackend& Files) noexcept {
    try {
        return ReplaceFileWith(Path, WholeContent(Data), Files);
    } catch (...) {
        return FileStatus::FromErrno(ENOMEM);
    }
}

}  // namespace qtx::platform
