// File services with the semantics the recording formats were designed around:
// every open is exclusive ("no sharing"), and every call returns its failure
// with its result, as a code in the Windows numbering (2 file not found, 3 path
// not found, 5 access denied, 32 sharing violation, ...), which the library
// shows to users and on which the append cache decides.  The code travels with
// the result, so a caller keeps it where it needs it later and no other call
// in between (a close, a retry, another thread's) can replace it.
//
// The hold is a whole-file advisory lock (flock, non-blocking) taken on every
// open: shared for a read-only open, exclusive for one that may write.  Readers
// never keep each other out (two analysts, or the window and a script, reading
// one recording); a writer keeps everyone out and is kept out by any reader,
// with code 32, both from another process and from this one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qtx::platform {

using FileHandle = int;
inline constexpr FileHandle InvalidHandle = -1;

// Windows error codes that the library names.
enum : std::uint32_t {
    ErrorSuccess = 0,
    ErrorFileNotFound = 2,
    ErrorPathNotFound = 3,
    ErrorTooManyOpenFiles = 4,
    ErrorAccessDenied = 5,
    ErrorInvalidHandle = 6,
    ErrorNotEnoughMemory = 8,
    ErrorWriteProtect = 19,
    ErrorSharingViolation = 32,
    ErrorFileExists = 80,
    ErrorInvalidParameter = 87,
    ErrorDiskFull = 112,
    ErrorNegativeSeek = 131,
    ErrorFilenameTooLong = 206,
    ErrorIoDevice = 1117,
};

// Open access: 0 read only, 2 read and write.  Any other value is taken as 2.
enum : int { AccessRead = 0, AccessReadWrite = 2 };

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// What a call gives, and why it failed (Error, a Windows code; 0 when it did
// not; Errno, the system's own number where the system refused, so that a
// person reads its own words: FailureText).  Value keeps the old sentinel on failure: InvalidHandle for an open,
// -1 for a read, write or seek (a write that stopped half way gives the bytes
// it wrote, with the error).
template <class T>
struct FileResult {
    T Value{};
    std::uint32_t Error = ErrorSuccess;
    int Errno = 0;
    bool Ok() const noexcept { return Error == ErrorSuccess; }
};

// The outcome of a call that only succeeds or fails: true when it succeeded.
template <>
struct FileResult<void> {
    std::uint32_t Error = ErrorSuccess;
    int Errno = 0;
    bool Ok() const noexcept { return Error == ErrorSuccess; }
    explicit operator bool() const noexcept { return Ok(); }
};

using OpenResult = FileResult<FileHandle>;
using CountResult = FileResult<std::int32_t>;
using PositionResult = FileResult<std::int64_t>;
using FileDone = FileResult<void>;

// The Windows code for a system error number; a missing file whose folder is
// missing as well (Path given) is "path not found".
std::uint32_t ErrorFromErrno(int Errno, const std::string& Path = {});

// The message text for a Windows error code (never empty).
std::string SysErrorMessage(std::uint32_t code);

// Errno of a failure on a name that is there but is no regular file (a pipe,
// a device, a socket): no system number says that.
inline constexpr int ErrnoNotRegular = -1;

// The cause of a failure in the operating system's own words: "No such file
// or directory", "Is a directory", "Permission denied", "not a regular file",
// "held by another process"; the Windows text where the system gave no number.
std::string FailureText(std::uint32_t Error, int Errno);
template <class T>
std::string FailureText(const FileResult<T>& r) {
    return FailureText(r.Error, r.Errno);
}
// The system's number whose words FailureText gives, 0 when its words are
// not the system's (a held file, not a regular file, a Windows text).
int FailureNumber(std::uint32_t Error, int Errno);

// Why a file operation failed.
enum class FileFault {
    None,        // it did not
    System,      // the system refused: see Errno
    Held,        // another open holds the file (Windows code 32)
    ReadOnly,    // the file has no write permission left
    NotRegular,  // a folder, link, pipe or device where a file was expected
};

// The outcome of a file operation, with the Windows code the engine works
// with and a cause for a person.
struct FileStatus {
    FileFault Fault = FileFault::None;
    int Errno = 0;  // the system's number for FileFault::System

    bool Ok() const noexcept { return Fault == FileFault::None; }
    // Windows numbering: 0, 32 held, 5 read-only or denied, 112 disk full, ...
    std::uint32_t Code() const noexcept;
    // One line, e.g. "No space left on device", "held by another process",
    // "read-only", "not a regular file"; empty when Ok.
    std::string Cause() const;

    static FileStatus FromErrno(int e) noexcept { return {e == 0 ? FileFault::None : FileFault::System, e}; }
};

// What a replacing file takes over from the file it replaces: on POSIX the
// permission bits (Mode), owner and group; on Windows the attributes (Mode).
struct KeptAttributes {
    bool Present = false;  // a file stood there
    std::uint32_t Mode = 0;
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
};

// The folder part of a path: "." for a bare name, "/" for a name in the root.
std::string ParentFolder(const std::string& Path);

// The file services: the operating system's files, files kept in memory
// (MemoryFileSystem.h), or one file kept open for a reader (OneFile.h).  What
// opens files is given the backend it opens them through and keeps it, so
// that the whole library runs over files that never touch the disk when a
// test or a fuzzer hands it an in-memory backend.  Handles of one backend
// mean nothing to another: a File keeps the backend of its handle.
class IFileBackend {
public:
    virtual ~IFileBackend() = default;
    // An existing regular file.
    virtual bool Exists(const std::string& path) = 0;
    // Exists and no write permission bit set.
    virtual bool IsReadOnly(const std::string& path) = 0;
    virtual FileDone SetReadOnly(const std::string& path, bool readOnly) = 0;
    // Creates (or replaces with an empty file) and opens read-write,
    // exclusively.  A file held by someone else is not truncated: the create
    // fails with 32.
    virtual OpenResult Create(const std::string& path) = 0;
    // Opens an existing file with AccessRead (held shared) or AccessReadWrite
    // (held exclusively).  Only regular files open: a folder, pipe or device
    // fails with 5.
    virtual OpenResult Open(const std::string& path, int access) = 0;
    // Number of bytes transferred, or -1 on a system failure.
    virtual CountResult Read(FileHandle h, void* buffer, std::int32_t count) = 0;
    virtual CountResult Write(FileHandle h, const void* buffer, std::int32_t count) = 0;
    // New position, or -1 on failure.  Seeking past the end is allowed.
    virtual PositionResult Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) = 0;
    // Cuts or extends the file to length bytes.
    virtual FileDone SetLength(FileHandle h, std::int64_t length) = 0;
    virtual void Close(FileHandle h) = 0;
    // Deletes a file; a read-only file fails with 5, a file that an open holds with 32.
    virtual FileDone Delete(const std::string& path) = 0;
    // Renames `from` to `to`, replacing `to`; a read-only `to` fails with 5,
    // and a held `from` or `to` with 32, so that nobody's open file is
    // replaced under it.
    virtual FileDone Rename(const std::string& from, const std::string& to) = 0;
    // A handle holds its file from the open on.  Gives the hold up (false) so
    // that others can open, replace or delete the file while the handle stays
    // open, or takes it again (true; shared for a read-only handle; fails with
    // 32 while someone else holds the file against it).  A backend without
    // sharing rules has nothing to do.
    virtual FileDone Hold(FileHandle, bool) { return {}; }
    // The same for a handle that was opened to read only, which a backend
    // need not ask the system about.
    virtual FileDone HoldReader(FileHandle h, bool on) { return Hold(h, on); }
    // Read at Offset: as a seek there and a read, in one call where the
    // system has one; the handle's position afterwards is the backend's own.
    virtual CountResult ReadAt(FileHandle h, std::int64_t Offset, void* buffer, std::int32_t count) {
        const PositionResult at = Seek(h, Offset, SeekOrigin::Begin);
        if (!at.Ok()) return {-1, at.Error, at.Errno};
        return Read(h, buffer, count);
    }

    // The durable replace (AtomicFile.h) is written once over these; each
    // backend keeps its system's rules for them.  Temporaries are held from
    // their creation to their move, so that no sweep takes a living one.
    //
    // Whether Path may be replaced now (absent, or a regular file that the
    // caller may write and no open holds); Old receives what it keeps.
    virtual FileStatus CheckReplace(const std::string& Path, KeptAttributes& Old) = 0;
    // Creates Path, which must not exist, and holds it; a System EEXIST when
    // the name is taken (also when a sweep took the fresh file at once).
    virtual FileStatus CreateTemporary(const std::string& Path, FileHandle& h) = 0;
    // Takes back, held again, a temporary that a writer filled by its name:
    // Held while the writer still has it open, NotRegular when something
    // else stands there.  One that cannot be taken back is removed.
    virtual FileStatus ReopenTemporary(const std::string& Path, FileHandle& h) = 0;
    // Writes all of Data at Offset of a temporary.
    virtual FileStatus WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) = 0;
    // Gives a temporary what it keeps of the file it replaces before it is
    // moved (where the system keeps it on the file's content, not its name).
    virtual void TakeOver(FileHandle h, const KeptAttributes& Old) = 0;
    // Makes the data of temporaries durable: Results[i] for Files[i].
    virtual void SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) = 0;
    // Moves a temporary over Target.  h is closed (InvalidHandle) once it
    // is moved, or before, where the system moves no open file; on failure
    // the temporary is still there for RemoveTemporary.
    virtual FileStatus MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                                const KeptAttributes& Old) = 0;
    // Makes the names of Folder durable (after the moves into it).
    virtual FileStatus SyncFolder(const std::string& Folder) = 0;
    // Closes h (when valid) and removes the temporary Path.
    virtual void RemoveTemporary(FileHandle& h, const std::string& Path) noexcept = 0;
    // The names of the entries of Folder that may be files (empty when it cannot be read).
    virtual std::vector<std::string> FolderNames(const std::string& Folder) = 0;
    // Removes the file Path unless an open holds it; true when it went.
    virtual bool RemoveUnheld(const std::string& Path) = 0;
    // The identity of a folder, equal for every spelling of it; "" when it
    // cannot be looked up.
    virtual std::string FolderKey(const std::string& Folder) = 0;
};

// The operating system's files: one object for the process, without state of
// its own, so that any thread may use it at any time.
IFileBackend& SystemFiles() noexcept;

// An open file: its handle with the backend that gave it, closed when the
// value goes (also when an exception passes).
class File {
public:
    File() noexcept = default;
    // Takes a handle that Backend gave.
    File(IFileBackend& Backend, FileHandle h) noexcept : Backend_(&Backend), h_(h) {}
    // Takes the handle of an open or create (none when it failed).
    File(IFileBackend& Backend, const OpenResult& r) noexcept : Backend_(&Backend), h_(r.Value) {}
    ~File() { Close(); }
    File(File&& other) noexcept : Backend_(other.Backend_), h_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            Close();
            Backend_ = other.Backend_;
            h_ = other.release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    FileHandle get() const noexcept { return h_; }
    bool valid() const noexcept { return h_ != InvalidHandle; }
    // The backend of the handle; null for a File that never had one.
    IFileBackend* Backend() const noexcept { return Backend_; }

    CountResult Read(void* buffer, std::int32_t count) const {
        if (!valid()) return {-1, ErrorInvalidHandle};
        return Backend_->Read(h_, buffer, count);
    }
    CountResult Write(const void* buffer, std::int32_t count) const {
        if (!valid()) return {-1, ErrorInvalidHandle};
        return Backend_->Write(h_, buffer, count);
    }
    PositionResult Seek(std::int64_t offset, SeekOrigin origin) const {
        if (!valid()) return {-1, ErrorInvalidHandle};
        return Backend_->Seek(h_, offset, origin);
    }
    FileDone SetLength(std::int64_t length) const {
        if (!valid()) return {ErrorInvalidHandle};
        return Backend_->SetLength(h_, length);
    }
    FileDone Hold(bool on) const {
        if (!valid()) return {ErrorInvalidHandle};
        return Backend_->Hold(h_, on);
    }
    void Close() noexcept {
        if (valid()) Backend_->Close(h_);
        h_ = InvalidHandle;
    }
    // Gives the handle up without closing it.
    FileHandle release() noexcept {
        const FileHandle h = h_;
        h_ = InvalidHandle;
        return h;
    }

private:
    IFileBackend* Backend_ = nullptr;
    FileHandle h_ = InvalidHandle;
};

}  // namespace qtx::platform
