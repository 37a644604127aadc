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
#include <vector>

#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"
#include "platform/Win32.h"

#include <windows.h>

namespace qtx::platform {

using namespace staging;
using win32::FromHandle;
using win32::ToHandle;

namespace {

FileStatus FromCode(DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return {FileFault::Held, 0};
    return FileStatus::FromErrno(win32::ErrnoFromCode(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code));
}

FileStatus LastStatus() { return FromCode(::GetLastError()); }

// The attributes a replaced file keeps from the one it replaces.
constexpr DWORD KeptAttributeBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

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

// ---- the system's part of the durable replace ------------------------------------

FileStatus SystemReplace::CheckReplace(const std::string& Path, KeptAttributes& Old) {
    Old = {};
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
    Old = {true, a, 0, 0};
    return {};
}

FileStatus SystemReplace::CreateTemporary(const std::string& Path, FileHandle& h) {
    // Shared with nobody: held from its first moment, so that no sweep of
    // another process takes it for a leftover while it is being written.
    HANDLE file = ::CreateFileW(win32::SystemPath(Path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return FileStatus::FromErrno(EEXIST);
        return FromCode(e);
    }
    h = FromHandle(file);
    return {};
}

FileStatus SystemReplace::ReopenTemporary(const std::string& Path, FileHandle& h) {
    const std::wstring name = win32::SystemPath(Path);
    const DWORD a = ::GetFileAttributesW(name.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return LastStatus();
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return {FileFault::NotRegular, 0};
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Still open in its writer (perhaps not complete), or gone.
        const FileStatus s = LastStatus();
        ::DeleteFileW(name.c_str());
        return s;
    }
    h = FromHandle(file);
    return {};
}

FileStatus SystemReplace::WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) {
    std::size_t done = 0;
    while (done < Data.size()) {
        const std::uint64_t at = Offset + done;
        if (at < Offset || at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return FileStatus::FromErrno(EFBIG);
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t rest = Data.size() - done;
        const DWORD piece = rest > (1u << 30) ? DWORD(1u << 30) : static_cast<DWORD>(rest);
        DWORD n = 0;
        if (!::WriteFile(ToHandle(h), Data.data() + done, piece, &n, &where))
            return FileStatus::FromErrno(win32::ErrnoFromCode(::GetLastError()));
        if (n == 0) return FileStatus::FromErrno(EIO);
        done += n;
    }
    return {};
}

// The attributes are set on the moved file (MoveOver): nothing to do before.
void SystemReplace::TakeOver(FileHandle, const KeptAttributes&) {}

void SystemReplace::SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) {
    // File by file: Windows has no sync of a whole volume that an ordinary
    // user may call.
    for (std::size_t i = 0; i < Files.size(); ++i)
        Results[i] = ::FlushFileBuffers(ToHandle(Files[i])) ? FileStatus{} : LastStatus();
}

FileStatus SystemReplace::MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                                   const KeptAttributes& Old) {
    // Closed just before its move, which the system refuses while any open
    // holds it.  MOVEFILE_WRITE_THROUGH returns only once the move itself is
    // on the disk: the folder needs no sync of its own.
    if (h != InvalidHandle) ::CloseHandle(ToHandle(h));
    h = InvalidHandle;
    const std::wstring target = win32::SystemPath(Target);
    if (!::MoveFileExW(win32::SystemPath(Temp).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return LastStatus();
    if (Old.Present && (Old.Mode & KeptAttributeBits) != 0)
        ::SetFileAttributesW(target.c_str(), Old.Mode & KeptAttributeBits);
    return {};
}

FileStatus SystemReplace::SyncFolder(const std::string&) { return {}; }

void SystemReplace::RemoveTemporary(FileHandle& h, const std::string& Path) noexcept {
    if (h != InvalidHandle) ::CloseHandle(ToHandle(h));
    h = InvalidHandle;
    ::DeleteFileW(win32::SystemPath(Path).c_str());
}

std::vector<std::string> SystemReplace::FolderNames(const std::string& Folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(win32::SystemPath(InFolder(Folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    try {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                names.push_back(win32::Narrow(found.cFileName));
        } while (::FindNextFileW(search, &found));
    } catch (...) {
        ::FindClose(search);
        throw;
    }
    ::FindClose(search);
    return names;
}

bool SystemReplace::RemoveUnheld(const std::string& Path) {
    // A living writer holds its temporary without sharing from creation to
    // move: the open for the delete fails on it.
    HANDLE h = ::CreateFileW(win32::SystemPath(Path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

std::string SystemReplace::FolderKey(const std::string& Folder) {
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

}  // namespace qtx::platform
