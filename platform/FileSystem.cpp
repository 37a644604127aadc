/*
 * Implements the operating system's file services for POSIX and translates failures into Windows
 * codes and readable text. On POSIX, Create and Open go through OpenLocked, which yields a
 * descriptor only once it is known to be a regular file and its flock is taken; later calls work
 * on that descriptor. Delete and Rename work on names and ask NameLock whether a file is held
 * before they touch it. Failures pass through ErrorFromErrno where the general mapping fits, while
 * some calls choose a code of their own. On Windows the backend comes from win32 instead.
 */
#include "platform/FileSystem.h"

#include "platform/AtomicFileParts.h"
#include "platform/NameLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#ifdef _WIN32
#include "platform/Win32.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qtx::platform {

namespace {

bool ParentFolderExists(const std::string& path) {
#ifdef _WIN32
    return win32::IsFolder(ParentFolder(path));
#else
    struct stat st {};
    return ::stat(ParentFolder(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

}  // namespace

std::string ParentFolder(const std::string& Path) {
#ifdef _WIN32
    return win32::ParentFolder(Path);
#else
    const auto slash = Path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/x" the slash is at 0 and substr would give an empty string, so the root is named
    // outright.
    return slash == 0 ? std::string("/") : Path.substr(0, slash);
#endif
}

// Pass the path only where a missing name is possible: on ENOENT it costs another stat, of the
// parent folder. That stat can overwrite errno, so callers that still need the number keep a copy.
std::uint32_t ErrorFromErrno(int e, const std::string& path) {
    switch (e) {
        case 0: return ErrorSuccess;
        case ENOENT: return (!path.empty() && !ParentFolderExists(path)) ? ErrorPathNotFound : ErrorFileNotFound;
        case ENOTDIR: return ErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR: return ErrorAccessDenied;
        case EROFS: return ErrorWriteProtect;
        case EMFILE:
        case ENFILE: return ErrorTooManyOpenFiles;
        case EBADF: return ErrorInvalidHandle;
        case ENOMEM: return ErrorNotEnoughMemory;
        // flock with LOCK_NB reports this when another open has a conflicting lock, so a held file
        // surfaces as code 32.
        case EWOULDBLOCK: return ErrorSharingViolation;
        case EEXIST: return ErrorFileExists;
        case EINVAL: return ErrorInvalidParameter;
        case ENOSPC:
        case EFBIG:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return ErrorDiskFull;
        case ENAMETOOLONG: return ErrorFilenameTooLong;
        default: return ErrorIoDevice;
    }
}

#ifndef _WIN32
namespace {

OpenResult OpenFailed(std::uint32_t code, int e = 0) { return {InvalidHandle, code, e}; }
OpenResult OpenFailedFromErrno(int e, const std::string& path = {}) {
    return {InvalidHandle, ErrorFromErrno(e, path), e};
}
FileDone Failed(std::uint32_t code) { return {code}; }
// Call this straight after the failing call, since it reads errno itself; the copy is made before
// ErrorFromErrno can disturb it.
FileDone FailedFromErrno(const std::string& path = {}) {
    const int e = errno;
    return {ErrorFromErrno(e, path), e};
}

// The hold an open with these flags takes: readers share, a writer is alone.
int LockFor(int accessFlags) { return (accessFlags & O_ACCMODE) == O_RDONLY ? LOCK_SH : LOCK_EX; }

// Opens path with flags and takes its lock; on any failure the descriptor is
// closed again and the result says why.
OpenResult OpenLocked(const std::string& path, int flags) {
    // Non-blocking only for the open itself: a FIFO must not make it wait for a writer.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return OpenFailedFromErrno(errno, path);
    // Only regular files are files here: folders, pipes and devices are refused
    // as Windows refuses to open a folder.
    // None of the status flags that F_SETFL changes is asked for here, so
    // clearing them all clears O_NONBLOCK.
    struct stat st {};
    // The type is checked on the open descriptor, not on the name, so the answer concerns the very
    // file that will be used, even if the name is moved meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : ErrnoNotRegular;
        ::close(fd);
        return OpenFailed(ErrorAccessDenied, e);
    }
    if (::flock(fd, LockFor(flags) | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        return OpenFailedFromErrno(e);
    }
    return {fd, ErrorSuccess};
}

}  // namespace
#endif

std::string SysErrorMessage(std::uint32_t code) {
#ifdef _WIN32
    // The system's own text is preferred; the table below serves when it has none.
    if (std::string text = win32::SystemMessage(code); !text.empty()) return text;
#endif
    switch (code) {
        case ErrorSuccess: return "The operation completed successfully.";
        case ErrorFileNotFound: return "The system cannot find the file specified.";
        case ErrorPathNotFound: return "The system cannot find the path specified.";
        case ErrorTooManyOpenFiles: return "The system cannot open the file.";
        case ErrorAccessDenied: return "Access is denied.";
        case ErrorInvalidHandle: return "The handle is invalid.";
        case ErrorNotEnoughMemory: return "Not enough memory resources are available to process this command.";
        case ErrorWriteProtect: return "The media is write protected.";
        case ErrorSharingViolation:
            return "The process cannot access the file because it is being used by another process.";
        case ErrorFileExists: return "The file exists.";
        case ErrorInvalidParameter: return "The parameter is incorrect.";
        case ErrorDiskFull: return "There is not enough space on the disk.";
        case ErrorNegativeSeek: return "An attempt was made to move the file pointer before the beginning of the file.";
        case ErrorFilenameTooLong: return "The filename or extension is too long.";
        case ErrorIoDevice: return "The request could not be performed because of an I/O device error.";
        default: return "System error " + std::to_string(code) + ".";
    }
}

// The order matters. A held file is recognised by its code before its errno is looked at, and the
// negative marker is handled before real numbers. For code 5, EISDIR gives the system's words for
// a directory, while an Errno of 0 falls through to "Access is denied."
std::string FailureText(std::uint32_t Error, int Errno) {
    if (Error == ErrorSuccess) return {};
    // A held file is refused with the system's "would block", which says nothing to a person.
    if (Error == ErrorSharingViolation) return "held by another process";
    if (Errno == ErrnoNotRegular) return "not a regular file";
    if (Errno > 0) return std::generic_category().message(Errno);
    return SysErrorMessage(Error);
}

// Has to stay in step with the choices in FailureText: a number is returned only where that
// function would use the system's words for it.
int FailureNumber(std::uint32_t Error, int Errno) {
    return Error == ErrorSuccess || Error == ErrorSharingViolation || Errno < 0 ? 0 : Errno;
}

#ifndef _WIN32
namespace {

// The operating system's files.
// Count bytes into Buffer by Call(place, bytes done, bytes left) until they
// are there or the file ends; a call cut short by a signal is made again.
template <class ReadCall>
CountResult ReadAll(void* Buffer, std::int32_t Count, ReadCall&& Call) {
    // A Count of zero skips the loop and succeeds with 0 bytes.
    if (Count < 0) return {-1, ErrorInvalidParameter};
    auto* p = static_cast<char*>(Buffer);
    std::int32_t done = 0;
    while (done < Count) {
        const ssize_t n = Call(p + done, done, static_cast<size_t>(Count - done));
        if (n < 0) {
            // done is unchanged here, so the repeated call continues at the same place.
            if (errno == EINTR) continue;
            // An error after some bytes discards their count and gives -1, unlike Write, which
            // reports what it managed.
            return {-1, ErrorFromErrno(errno), errno};
        }
        // End of file is no failure: the caller sees a Value smaller than Count and ErrorSuccess.
        if (n == 0) break;
        done += static_cast<std::int32_t>(n);
    }
    return {done, ErrorSuccess};
}

// Keeps no members, so the one shared object needs no lock of its own; what differs between files
// lives in their descriptors.
class PosixBackend final : public staging::SystemReplace {
public:
    bool Exists(const std::string& path) override {
        struct stat st {};
        return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool IsReadOnly(const std::string& path) override {
        struct stat st {};
        // A missing file counts as not read-only, which lets Create go on and make it.
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
        // One write bit of any class is enough to make this false: 0444 is read-only, 0464 is not.
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    }

    FileDone SetReadOnly(const std::string& path, bool readOnly) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return FailedFromErrno(path);
        mode_t mode = st.st_mode & 07777;
        // Clearing the attribute restores the owner's write bit alone, so 0666 made read-only and
        // writable again goes to 0444 and then 0644.
        mode = readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
        if (::chmod(path.c_str(), mode) != 0) return FailedFromErrno(path);
        return {};
    }

    OpenResult Create(const std::string& path) override {
        // Root ignores permission bits; a read-only attribute must still refuse the create.
        if (IsReadOnly(path)) return OpenFailed(ErrorAccessDenied, EACCES);
        const OpenResult opened = OpenLocked(path, O_RDWR | O_CREAT);
        if (!opened.Ok()) return opened;
        // The file is emptied only now that the exclusive lock is held. O_TRUNC in the open would
        // wipe a file that someone else holds before the lock could refuse it.
        if (::ftruncate(opened.Value, 0) != 0) {
            const int e = errno;
            ::close(opened.Value);
            return OpenFailedFromErrno(e);
        }
        return opened;
    }

    OpenResult Open(const std::string& path, int access) override {
        // Tested by hand because root could open such a file for writing regardless of its mode.
        if (access != AccessRead && IsReadOnly(path)) return OpenFailed(ErrorAccessDenied, EACCES);
        return OpenLocked(path, access == AccessRead ? O_RDONLY : O_RDWR);
    }

    CountResult Read(FileHandle h, void* buffer, std::int32_t count) override {
        // read advances the descriptor's position by itself, so the bytes done are not needed
        // here.
        return ReadAll(buffer, count, [h](char* p, std::int32_t, size_t n) { return ::read(h, p, n); });
    }
    CountResult ReadAt(FileHandle h, std::int64_t Offset, void* buffer, std::int32_t count) override {
        if (Offset < 0) return {-1, ErrorNegativeSeek};
        // pread leaves the descriptor's position alone, so each further call has to add the bytes
        // already done to Offset.
        return ReadAll(buffer, count, [h, Offset](char* p, std::int32_t done, size_t n) {
            return ::pread(h, p, n, static_cast<off_t>(Offset + done));
        });
    }

    CountResult Write(FileHandle h, const void* buffer, std::int32_t count) override {
        if (count < 0) return {-1, ErrorInvalidParameter};
        const auto* p = static_cast<const char*>(buffer);
        std::int32_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(h, p + done, static_cast<size_t>(count - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // Writing through a read-only handle is "access denied" on Windows;
                // only a handle that is not open at all is an invalid handle.
                const std::uint32_t code =
                    errno == EBADF && ::fcntl(h, F_GETFL) >= 0 ? ErrorAccessDenied : ErrorFromErrno(errno);
                // If 60 of 100 bytes went out before the disk filled, this gives 60 with
                // ErrorDiskFull; -1 means that nothing was written. Value alone therefore does not
                // show a failure.
                return {done > 0 ? done : -1, code};
            }
            // Gives a short count together with ErrorSuccess, so a caller that needs all its bytes
            // has to compare Value with count.
            if (n == 0) break;
            done += static_cast<std::int32_t>(n);
        }
        return {done, ErrorSuccess};
    }

    PositionResult Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) override {
        const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
        const off_t r = ::lseek(h, static_cast<off_t>(offset), whence);
        // lseek answers EINVAL when the resulting position would be negative; whence is always one
        // of the three valid values.
        if (r < 0) return {-1, errno == EINVAL ? ErrorNegativeSeek : ErrorFromErrno(errno)};
        return {static_cast<std::int64_t>(r), ErrorSuccess};
    }

    FileDone SetLength(FileHandle h, std::int64_t Length) override {
        if (Length < 0) return Failed(ErrorInvalidParameter);
        while (::ftruncate(h, static_cast<off_t>(Length)) != 0) {
            if (errno == EINTR) continue;
            // Negative lengths are already refused above, so EINVAL is read as a descriptor that
            // is not open for writing, which Windows calls access denied.
            return Failed(errno == EBADF ? ErrorInvalidHandle : errno == EINVAL ? ErrorAccessDenied : ErrorIoDevice);
        }
        return {};
    }

    void Close(FileHandle h) override {
        // Closing also drops the flock, as long as no duplicate of the descriptor is left.
        if (h != InvalidHandle) ::close(h);
    }

    FileDone Delete(const std::string& path) override {
        // Root ignores permission bits; a read-only attribute must still refuse the delete.
        if (IsReadOnly(path)) return Failed(ErrorAccessDenied);
        // The lock object lives until the function returns, so it is still in scope while unlink
        // runs.
        const NameLock lock(path);
        if (lock.HeldElsewhere()) return Failed(ErrorSharingViolation);
        if (::unlink(path.c_str()) != 0) return FailedFromErrno(path);
        return {};
    }

    FileDone Rename(const std::string& from, const std::string& to) override {
        struct stat st {};
        // A missing source is reported against its own name before anything about the target is
        // examined.
        if (::stat(from.c_str(), &st) != 0) return FailedFromErrno(from);
        // Replacing a read-only or held file would lose what its owner keeps there.
        if (IsReadOnly(to)) return Failed(ErrorAccessDenied);
        struct stat target {};
        // Two names can lead to one file, for example through a hard link. Device and inode
        // together tell, since inode numbers repeat across devices.
        const bool sameFile =
            ::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino;
        const NameLock fromLock(from);
        // For one file under two names, the second lock is not given the file again: flock locks
        // from separate opens conflict even within one process.
        const NameLock toLock(sameFile ? std::string() : to);
        if (fromLock.HeldElsewhere() || toLock.HeldElsewhere()) return Failed(ErrorSharingViolation);
        // from was found above, so ENOENT here usually concerns the target: with its folder
        // missing, passing to makes the code ErrorPathNotFound.
        if (::rename(from.c_str(), to.c_str()) != 0) return FailedFromErrno(to);
        return {};
    }

    FileDone Hold(FileHandle h, bool on) override {
        int lock = LOCK_UN;
        if (on) {
            // The access mode is read back from the descriptor, so the lock taken again is of the
            // same kind as the one from the open: shared for a reader, exclusive for a writer.
            const int flags = ::fcntl(h, F_GETFL);
            if (flags < 0) return FailedFromErrno();
            lock = LockFor(flags) | LOCK_NB;
        }
        // LOCK_NB makes a conflicting hold fail at once with code 32 instead of waiting. After a
        // failure the handle is still open but must not be taken as held.
        if (::flock(h, lock) != 0) return FailedFromErrno();
        return {};
    }
    // Saves the fcntl query of Hold by taking the handle to be a reader's. On a writing handle it
    // would ask for a shared lock where an exclusive one is needed.
    FileDone HoldReader(FileHandle h, bool on) override {
        if (::flock(h, on ? LockFor(O_RDONLY) | LOCK_NB : LOCK_UN) != 0) return FailedFromErrno();
        return {};
    }
};

}  // namespace

IFileBackend& SystemFiles() noexcept {
    // Built on the first call, and only once even when several threads make that call together.
    static PosixBackend backend;
    return backend;
}
#else
IFileBackend& SystemFiles() noexcept { return win32::FileBackend(); }
#endif

}  // namespace qtx::platform
