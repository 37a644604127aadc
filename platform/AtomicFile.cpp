#include "platform/AtomicFile.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"
#include "platform/NameLock.h"

namespace qtx::platform {

using namespace staging;

namespace {

FileStatus LastStatus() { return FileStatus::FromErrno(errno); }

// Locks a temporary and checks that Path still names it: a sweep of another
// run may have taken it for a leftover before the lock.
bool LockAsNamed(int Fd, const std::string& Path) {
    struct stat mine {
    }, named{};
    return ::flock(Fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(Fd, &mine) == 0 && ::lstat(Path.c_str(), &named) == 0 &&
           named.st_ino == mine.st_ino && named.st_dev == mine.st_dev;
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

// ---- the system's part of the durable replace ------------------------------------

FileStatus SystemReplace::CheckReplace(const std::string& Path, KeptAttributes& Old) {
    Old = {};
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0) {
        const int e = errno;
        return e == ENOENT ? FileStatus{} : FileStatus::FromErrno(e);
    }
    if (S_ISDIR(st.st_mode)) return FileStatus::FromErrno(EISDIR);
    if (!S_ISREG(st.st_mode)) return {FileFault::NotRegular, 0};
    Old = {true, static_cast<std::uint32_t>(st.st_mode), static_cast<std::uint32_t>(st.st_uid),
           static_cast<std::uint32_t>(st.st_gid)};
    // Root ignores permission bits; a read-only file must still be refused.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return {FileFault::ReadOnly, 0};
    // A file the caller could not open for writing is not theirs to replace,
    // even though the folder would let the rename through.
    if (::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0) return LastStatus();
    if (NameLock(Path).HeldElsewhere()) return {FileFault::Held, 0};
    return {};
}

FileStatus SystemReplace::CreateTemporary(const std::string& Path, FileHandle& h) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return LastStatus();
    // Locked before anything is written, and still ours by name: a sweep of
    // another run that took it for a leftover in between makes the caller
    // start over with another name.
    if (!LockAsNamed(fd, Path)) {
        ::close(fd);
        return FileStatus::FromErrno(EEXIST);
    }
    h = fd;
    return {};
}

FileStatus SystemReplace::ReopenTemporary(const std::string& Path, FileHandle& h) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int e = errno;
        // A name that was ours: whatever stands there now goes.
        if (e != ENOENT) ::unlink(Path.c_str());
        return FileStatus::FromErrno(e);
    }
    FileStatus s;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        s = {FileFault::NotRegular, 0};
    else if (!LockAsNamed(fd, Path))
        s = {FileFault::Held, 0};  // still open in its writer: perhaps not complete
    if (!s.Ok()) {
        ::unlink(Path.c_str());
        ::close(fd);
        return s;
    }
    h = fd;
    return {};
}

FileStatus SystemReplace::WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) {
    std::size_t done = 0;
    while (done < Data.size()) {
        const std::uint64_t at = Offset + done;
        if (at < Offset || at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return FileStatus::FromErrno(EFBIG);
        const ssize_t n = ::pwrite(h, Data.data() + done, Data.size() - done, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FileStatus::FromErrno(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

void SystemReplace::TakeOver(FileHandle h, const KeptAttributes& Old) {
    if (!Old.Present) return;
    // Owner and group first: changing them may clear set-id bits that the
    // mode then restores.  Either may be refused to an ordinary user; the
    // file then belongs to the caller, as any file they create.
    const auto uid = static_cast<uid_t>(Old.Owner);
    const auto gid = static_cast<gid_t>(Old.Group);
    if (::fchown(h, uid, gid) != 0) (void)::fchown(h, static_cast<uid_t>(-1), gid);
    (void)::fchmod(h, static_cast<mode_t>(Old.Mode & 07777));
}

void SystemReplace::SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) {
    // One file: its own sync.  More: one sync of each file system they are
    // on; when that fails, each file's own sync tells which of them is not safe.
    if (Files.size() == 1) {
        Results[0] = ::fdatasync(Files[0]) == 0 ? FileStatus{} : LastStatus();
        return;
    }
    std::vector<dev_t> devices(Files.size());
    for (std::size_t i = 0; i < Files.size(); ++i) {
        struct stat st {};
        devices[i] = ::fstat(Files[i], &st) == 0 ? st.st_dev : dev_t(0);
    }
    std::set<dev_t> done;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        if (!done.insert(devices[i]).second) continue;
        if (::syncfs(Files[i]) == 0) continue;
        for (std::size_t j = 0; j < Files.size(); ++j)
            if (devices[j] == devices[i] && ::fdatasync(Files[j]) != 0) Results[j] = LastStatus();
    }
}

FileStatus SystemReplace::MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                                   const KeptAttributes&) {
    // The lock stays on until the name is the target's: a sweep must not
    // take the temporary while it still has its own name.
    if (::rename(Temp.c_str(), Target.c_str()) != 0) return LastStatus();
    ::close(h);
    h = InvalidHandle;
    return {};
}

FileStatus SystemReplace::SyncFolder(const std::string& Folder) {
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fd < 0 ? errno : (::fsync(fd) == 0 ? 0 : errno);
    if (fd >= 0) ::close(fd);
    return FileStatus::FromErrno(error);
}

void SystemReplace::RemoveTemporary(FileHandle& h, const std::string& Path) noexcept {
    // Removed while still locked, so that no other run's sweep meets it unheld.
    ::unlink(Path.c_str());
    if (h != InvalidHandle) ::close(h);
    h = InvalidHandle;
}

std::vector<std::string> SystemReplace::FolderNames(const std::string& Folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(Folder.c_str());
    if (dir == nullptr) return names;
    try {
        while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    return names;
}

bool SystemReplace::RemoveUnheld(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return false;
    // A living writer holds its temporary locked from creation to rename;
    // only an unheld file that still has this name is a leftover.
    struct stat st {};
    const bool removed =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockAsNamed(fd, Path) && ::unlink(Path.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::string SystemReplace::FolderKey(const std::string& Folder) {
    struct stat st {};
    if (::stat(Folder.c_str(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace qtx::platform
