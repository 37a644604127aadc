// The durable replace on Windows.  A temporary is created sharing nothing, so
// that it is held from its first moment: a sweep of another process cannot
// take it for a leftover while it is being written.  It is flushed to the disk
// (FlushFileBuffers), closed, and moved over its target with
// MOVEFILE_WRITE_THROUGH, which returns only once the move itself is on the
// disk; the folder needs no sync of its own.  The system refuses to move over
// a target that is read-only (5) or that an open holds (32).
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"
#include "platform/Win32.h"

#include <windows.h>

namespace qtx::platform {

using namespace staging;

namespace {

FileStatus FromCode(DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return {FileFault::Held, 0};
    return FileStatus::FromErrno(win32::ErrnoFromCode(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code));
}

FileStatus LastStatus() { return FromCode(::GetLastError()); }

// The attributes a replaced file keeps from the one it replaces.
constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Writes at offsets into a temporary and keeps the first failure, so that a
// producer that swallows the exception still cannot pass off a short file.
class HandleSink : public FileSink {
public:
    explicit HandleSink(HANDLE File) : File_(File) {}

    void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        std::size_t done = 0;
        while (done < Data.size()) {
            const std::uint64_t at = Offset + done;
            if (at < Offset || at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) Fail(EFBIG);
            OVERLAPPED where{};
            where.Offset = static_cast<DWORD>(at);
            where.OffsetHigh = static_cast<DWORD>(at >> 32);
            const std::size_t rest = Data.size() - done;
            const DWORD piece = rest > (1u << 30) ? DWORD(1u << 30) : static_cast<DWORD>(rest);
            DWORD n = 0;
            if (!::WriteFile(File_, Data.data() + done, piece, &n, &where))
                Fail(win32::ErrnoFromCode(::GetLastError()));
            if (n == 0) Fail(EIO);
            done += n;
        }
    }

    int Error = 0;

private:
    [[noreturn]] void Fail(int e) {
        if (Error == 0) Error = e;
        throw std::system_error(e, std::generic_category(), "file write");
    }
    HANDLE File_;
};

// Whether the target may be replaced now; Old receives its attributes
// (INVALID_FILE_ATTRIBUTES when nothing stands there).
FileStatus CheckTarget(const std::string& Path, DWORD& Old) {
    Old = INVALID_FILE_ATTRIBUTES;
    if (win32::IsReservedName(Path)) return {FileFault::NotRegular, 0};
    const std::wstring name = win32::SystemPath(Path);
    const DWORD a = ::GetFileAttributesW(name.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? FileStatus{} : FromCode(e);
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileStatus::FromErrno(EISDIR);
    if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {FileFault::NotRegular, 0};
    if ((a & FILE_ATTRIBUTE_READONLY) != 0) return {FileFault::ReadOnly, 0};
    // A file the caller could not open for writing is not theirs to replace,
    // and one that another open holds is not replaced under it.
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastStatus();
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    if (!disk) return {FileFault::NotRegular, 0};
    Old = a;
    return {};
}

// The process-wide memory of folders already swept, by identity.
bool FirstVisit(const std::string& Folder) {
    static std::mutex lock;
    static std::set<std::string> seen, spellings;
    const std::lock_guard<std::mutex> guard(lock);
    if (spellings.count(Folder) != 0) return false;
    const std::string key = FolderKey(Folder);
    if (key.empty()) return false;
    spellings.insert(Folder);
    return seen.insert(key).second;
}

// Deletes Path unless an open holds it.
bool DeleteUnheld(const std::wstring& Path) {
    HANDLE h = ::CreateFileW(Path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

}  // namespace

std::string staging::FolderKey(const std::string& Folder) {
    HANDLE h =
        ::CreateFileW(win32::SystemPath(Folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!known) return {};
    const std::uint64_t index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index);
}

FileStatus CheckReadable(const std::string& Path) {
    if (win32::IsReservedName(Path)) return {FileFault::NotRegular, 0};
    const std::wstring name = win32::SystemPath(Path);
    const DWORD a = ::GetFileAttributesW(name.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastStatus();
    if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileStatus::FromErrno(EISDIR);
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastStatus();
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    return disk ? FileStatus{} : FileStatus{FileFault::NotRegular, 0};
}

std::size_t RemoveLeftoverTemporaries(const std::string& Folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(win32::SystemPath(InFolder(Folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    std::size_t removed = 0;
    do {
        const std::string name = win32::Narrow(found.cFileName);
        if (!IsTemporaryName(name) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // A living writer holds its temporary without sharing from creation
        // to move; only an unheld one is a leftover.
        if (DeleteUnheld(win32::SystemPath(InFolder(Folder, name)))) ++removed;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return removed;
}

// ---- the group --------------------------------------------------------------------

struct AtomicGroup::Entry {
    std::string Target;
    std::string Temp;
    std::string Folder;
    HANDLE File = INVALID_HANDLE_VALUE;
    bool Lent = false;  // filled by the caller through its name, not held by us
    DWORD Old = INVALID_FILE_ATTRIBUTES;
    FileStatus Status;

    bool Live() const { return File != INVALID_HANDLE_VALUE || Lent; }

    // Refuses what the commit would refuse, then creates a fresh temporary
    // beside Path, held without sharing.
    FileStatus Create(const std::string& Path) {
        if (Path.empty()) return FileStatus::FromErrno(ENOENT);
        Target = Path;
        Folder = ParentFolder(Path);
        if (FirstVisit(Folder)) RemoveLeftoverTemporaries(Folder);
        if (const FileStatus s = CheckTarget(Path, Old); !s.Ok()) return s;

        for (int attempt = 0; File == INVALID_HANDLE_VALUE; ++attempt) {
            if (attempt == TempAttempts) return FileStatus::FromErrno(EEXIST);
            Temp = InFolder(Folder, TemporaryName());
            HANDLE h = ::CreateFileW(win32::SystemPath(Temp).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                const DWORD e = ::GetLastError();
                if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
                return FromCode(e);
            }
            File = h;
        }
        return {};
    }

    // Takes a lent temporary back once its writer is done with it.  A
    // temporary that cannot be taken back is removed: its name was ours.
    void Reclaim() noexcept {
        Lent = false;
        const std::wstring name = win32::SystemPath(Temp);
        const DWORD a = ::GetFileAttributesW(name.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) {
            Status = LastStatus();
            return;
        }
        if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            Status = {FileFault::NotRegular, 0};
            return;
        }
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Still open in its writer (perhaps not complete), or gone.
            Status = LastStatus();
            ::DeleteFileW(name.c_str());
            return;
        }
        File = h;
        DWORD old = INVALID_FILE_ATTRIBUTES;
        if (CheckTarget(Target, old).Ok()) Old = old;
    }

    // Closes and removes the temporary (the target is not touched).
    void Drop(FileStatus Why) noexcept {
        const bool owned = Live();
        if (File != INVALID_HANDLE_VALUE) ::CloseHandle(File);
        if (owned) ::DeleteFileW(win32::SystemPath(Temp).c_str());
        File = INVALID_HANDLE_VALUE;
        Lent = false;
        Status = Why;
    }
};

AtomicGroup::AtomicGroup() = default;

AtomicGroup::~AtomicGroup() {
    for (Entry& e : Entries_) e.Drop({});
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
    if (const FileStatus s = entry.Create(Path); !s.Ok()) return s;
    HandleSink sink(entry.File);
    try {
        Produce(sink);
    } catch (...) {
        entry.Drop({});
        if (sink.Error != 0) return FileStatus::FromErrno(sink.Error);
        throw;
    }
    if (sink.Error != 0) {
        entry.Drop({});
        return FileStatus::FromErrno(sink.Error);
    }
    Ticket = Entries_.size();
    Entries_.push_back(std::move(entry));
    return {};
}

FileStatus AtomicGroup::Lend(const std::string& Path, std::string& TempPath, std::size_t& Ticket) {
    Entries_.reserve(Entries_.size() + 1);
    Entry entry;
    if (const FileStatus s = entry.Create(Path); !s.Ok()) return s;
    ::CloseHandle(entry.File);
    entry.File = INVALID_HANDLE_VALUE;
    entry.Lent = true;
    Ticket = Entries_.size();
    Entries_.push_back(std::move(entry));
    TempPath = Entries_.back().Temp;
    return {};
}

void AtomicGroup::Discard(std::size_t Ticket) noexcept {
    if (Ticket < Entries_.size()) Entries_[Ticket].Drop(FileStatus::FromErrno(ECANCELED));
}

std::vector<FileStatus> AtomicGroup::Commit() noexcept {
    std::vector<FileStatus> results;
    try {
        // 1. Durable data, file by file (Windows has no sync of a whole volume
        // that an ordinary user may call).
        std::vector<Entry*> live;
        for (Entry& e : Entries_) {
            if (e.Lent) e.Reclaim();
            if (!e.Live()) continue;
            if (!::FlushFileBuffers(e.File))
                e.Drop(LastStatus());
            else
                live.push_back(&e);
        }

        // 2. Into place, in order.  The temporary is closed just before its
        // move, which the system refuses while any open holds it.
        for (Entry* e : live) {
            DWORD old = INVALID_FILE_ATTRIBUTES;
            if (const FileStatus s = CheckTarget(e->Target, old); !s.Ok()) {
                e->Drop(s);
                continue;
            }
            ::CloseHandle(e->File);
            e->File = INVALID_HANDLE_VALUE;
            e->Lent = true;  // ours by name until it is moved
            const std::wstring target = win32::SystemPath(e->Target);
            if (!::MoveFileExW(win32::SystemPath(e->Temp).c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                e->Drop(LastStatus());
                continue;
            }
            e->Lent = false;
            if (old != INVALID_FILE_ATTRIBUTES && (old & KeptAttributes) != 0)
                ::SetFileAttributesW(target.c_str(), old & KeptAttributes);
            e->Status = {};
        }
        results.reserve(Entries_.size());
        for (const Entry& e : Entries_) results.push_back(e.Status);
    } catch (...) {
        // Only memory can run out here; nothing may stay half done.
        for (Entry& e : Entries_) e.Drop(FileStatus::FromErrno(ENOMEM));
        results.assign(Entries_.size(), FileStatus::FromErrno(ENOMEM));
    }
    for (Entry& e : Entries_) e.Drop(e.Status);
    Entries_.clear();
    return results;
}

}  // namespace qtx::platform
