#include "platform/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"
#include "platform/NameLock.h"

namespace qtx::platform {

using namespace staging;

namespace {

// Writes at offsets into a temporary and keeps the first failure, so that a
// producer that swallows the exception still cannot pass off a short file.
class FdSink : public FileSink {
public:
    explicit FdSink(int Fd) : Fd_(Fd) {}

    void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        std::size_t done = 0;
        while (done < Data.size()) {
            const std::uint64_t at = Offset + done;
            if (at < Offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) Fail(EFBIG);
            const ssize_t n = ::pwrite(Fd_, Data.data() + done, Data.size() - done, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(n < 0 ? errno : EIO);
            done += static_cast<std::size_t>(n);
        }
    }

    int Error = 0;

private:
    [[noreturn]] void Fail(int e) {
        if (Error == 0) Error = e;
        throw std::system_error(e, std::generic_category(), "file write");
    }
    int Fd_;
};

// A replaced file keeps the old one's permission bits, owner and group.
void TakeOver(int Fd, const struct stat& Old) {
    if (Old.st_nlink == 0) return;
    // Owner and group first: changing them may clear set-id bits that the
    // mode then restores.  Either may be refused to an ordinary user; the
    // file then belongs to the caller, as any file they create.
    if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) (void)::fchown(Fd, static_cast<uid_t>(-1), Old.st_gid);
    (void)::fchmod(Fd, Old.st_mode & 07777);
}

// Whether the target may be replaced now; Old receives what stands there
// (st_nlink 0 when nothing does).
FileStatus CheckTarget(const std::string& Path, struct stat& Old) {
    Old = {};
    if (::lstat(Path.c_str(), &Old) != 0) {
        const int e = errno;
        Old = {};
        return e == ENOENT ? FileStatus{} : FileStatus::FromErrno(e);
    }
    if (S_ISDIR(Old.st_mode)) return FileStatus::FromErrno(EISDIR);
    if (!S_ISREG(Old.st_mode)) return {FileFault::NotRegular, 0};
    // Root ignores permission bits; a read-only file must still be refused.
    if ((Old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return {FileFault::ReadOnly, 0};
    // A file the caller could not open for writing is not theirs to replace,
    // even though the folder would let the rename through.
    if (::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0) return FileStatus::FromErrno(errno);
    if (NameLock(Path).HeldElsewhere()) return {FileFault::Held, 0};
    return {};
}

// The process-wide memory of folders already swept.
// A folder is known by its identity, so that two spellings of it are swept
// once; a spelling met before is not looked up again (the process does not
// change its working folder).
bool FirstVisit(const std::string& Folder) {
    static std::mutex lock;
    static std::set<std::string> seen, spellings;
    const std::lock_guard<std::mutex> guard(lock);
    if (spellings.count(Folder) != 0) return false;
    struct stat st {};
    if (::stat(Folder.c_str(), &st) != 0) return false;
    spellings.insert(Folder);
    return seen.insert(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).second;
}

}  // namespace

FileStatus CheckReadable(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return FileStatus::FromErrno(errno);
    if (S_ISDIR(st.st_mode)) return FileStatus::FromErrno(EISDIR);
    if (!S_ISREG(st.st_mode)) return {FileFault::NotRegular, 0};
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileStatus::FromErrno(errno);
    // Only a writer's hold keeps a reader out; other readers share the file.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held ? FileStatus{FileFault::Held, 0} : FileStatus{};
}

std::string staging::FolderKey(const std::string& Folder) {
    struct stat st {};
    if (::stat(Folder.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::size_t RemoveLeftoverTemporaries(const std::string& Folder) {
    DIR* dir = ::opendir(Folder.c_str());
    if (dir == nullptr) return 0;
    std::size_t removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsTemporaryName(name)) continue;
        const std::string path = InFolder(Folder, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) continue;
        // A living writer holds its temporary locked from creation to rename;
        // only an unheld file that still has this name is a leftover.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

// ---- the group --------------------------------------------------------------------

struct AtomicGroup::Entry {
    std::string Target;
    std::string Temp;
    std::string Folder;
    int Fd = -1;
    bool Lent = false;  // filled by the caller through its name, not held by us
    dev_t Device = 0;
    FileStatus Status;

    bool Live() const { return Fd >= 0 || Lent; }

    // Refuses what the commit would refuse, then creates a fresh temporary
    // beside Path, held locked; Old receives what stands at Path.
    FileStatus Create(const std::string& Path, struct stat& Old) {
        if (Path.empty()) return FileStatus::FromErrno(ENOENT);
        Target = Path;
        Folder = ParentFolder(Path);
        if (FirstVisit(Folder)) RemoveLeftoverTemporaries(Folder);
        if (const FileStatus s = CheckTarget(Path, Old); !s.Ok()) return s;

        for (int attempt = 0; Fd < 0; ++attempt) {
            if (attempt == TempAttempts) return FileStatus::FromErrno(EEXIST);
            Temp = InFolder(Folder, TemporaryName());
            const int fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return FileStatus::FromErrno(errno);
            }
            // Locked before anything is written, and still ours by name: a sweep of
            // another run that took it for a leftover in between makes us start over.
            if (!LockAsNamed(fd)) {
                ::close(fd);
                continue;
            }
            Fd = fd;
        }
        return {};
    }

    // Takes a lent temporary back once its writer is done with it.  A
    // temporary that cannot be taken back is removed: its name was ours.
    void Reclaim() noexcept {
        Lent = false;
        const int fd = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            const int e = errno;
            Status = FileStatus::FromErrno(e);
            if (e != ENOENT) ::unlink(Temp.c_str());
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            Status = {FileFault::NotRegular, 0};
        else if (!LockAsNamed(fd))
            Status = {FileFault::Held, 0};  // still open in its writer: perhaps not complete
        if (!Status.Ok()) {
            ::unlink(Temp.c_str());
            ::close(fd);
            return;
        }
        Fd = fd;
        struct stat old {};
        if (::lstat(Target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) old = {};
        TakeOver(Fd, old);
    }

private:
    // Locks Fd and checks that Temp still names it.
    bool LockAsNamed(int fd) {
        struct stat mine {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0 || ::lstat(Temp.c_str(), &named) != 0 ||
            named.st_ino != mine.st_ino || named.st_dev != mine.st_dev)
            return false;
        Device = mine.st_dev;
        return true;
    }

public:
    // Closes and removes the temporary (the target is not touched).
    void Drop(FileStatus Why) noexcept {
        if (Fd >= 0 || Lent) ::unlink(Temp.c_str());
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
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
    struct stat old {};
    if (const FileStatus s = entry.Create(Path, old); !s.Ok()) return s;
    FdSink sink(entry.Fd);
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
    TakeOver(entry.Fd, old);
    Ticket = Entries_.size();
    Entries_.push_back(std::move(entry));
    return {};
}

FileStatus AtomicGroup::Lend(const std::string& Path, std::string& TempPath, std::size_t& Ticket) {
    Entries_.reserve(Entries_.size() + 1);
    Entry entry;
    struct stat old {};
    if (const FileStatus s = entry.Create(Path, old); !s.Ok()) return s;
    ::close(entry.Fd);
    entry.Fd = -1;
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
        // 1. Durable data.  One file: its own sync.  More: one sync of each
        // file system they are on; when that fails, each file's own sync tells
        // which of them is not safe.
        std::vector<Entry*> live;
        for (Entry& e : Entries_) {
            if (e.Lent) e.Reclaim();
            if (e.Live()) live.push_back(&e);
        }
        if (live.size() == 1) {
            if (::fdatasync(live.front()->Fd) != 0) live.front()->Drop(FileStatus::FromErrno(errno));
        } else {
            std::set<dev_t> devices;
            for (Entry* e : live) {
                if (!devices.insert(e->Device).second) continue;
                if (::syncfs(e->Fd) == 0) continue;
                for (Entry* f : live)
                    if (f->Device == e->Device && ::fdatasync(f->Fd) != 0) f->Drop(FileStatus::FromErrno(errno));
            }
        }

        // 2. Into place, in order.  Each temporary is closed right after its
        // rename: its lock would otherwise make a later file for the same
        // target find it held.
        std::set<std::string> folders;
        for (Entry* e : live) {
            if (!e->Live()) continue;
            struct stat old {};
            if (const FileStatus s = CheckTarget(e->Target, old); !s.Ok()) {
                e->Drop(s);
                continue;
            }
            if (::rename(e->Temp.c_str(), e->Target.c_str()) != 0) {
                e->Drop(FileStatus::FromErrno(errno));
                continue;
            }
            ::close(e->Fd);
            e->Fd = -1;
            e->Status = {};
            folders.insert(e->Folder);
        }

        // 3. Durable names: each folder once.
        for (const std::string& folder : folders) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int error = fd < 0 ? errno : (::fsync(fd) == 0 ? 0 : errno);
            if (fd >= 0) ::close(fd);
            if (error == 0) continue;
            for (Entry* e : live)
                if (e->Folder == folder && e->Status.Ok()) e->Status = FileStatus::FromErrno(error);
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
