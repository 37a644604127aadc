// The file services on Windows.  The engine's rules are the system's own
// here: an open for reading shares the file with other readers only, an open
// for writing and a create share it with nobody, and whatever conflicts fails
// with the system's sharing violation (32).  A delete or rename of a file that
// an open holds fails the same way, and one of a read-only file with 5.
//
// A reader may give its hold up between operations and keep its handle, as
// on the other systems.  Its open is two handles: an anchor, opened without
// access to the data, which the sharing rules of other opens ignore, and the
// hold, opened again from the anchor with the reader's access and sharing,
// through which it reads (at its own position, kept here).  Giving the hold
// up closes it; taking it again reopens it from the anchor, so it holds the
// file the reader reads even when its name has been given to another file.
// Between operations a writer may then open the file; a rename over it or a
// delete still fails while the anchor is open (5), as Windows replaces no open
// file.  A writer holds its file for as long as it is open.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"
#include "platform/Win32.h"

#include <windows.h>

namespace qtx::platform::win32 {

std::wstring Widen(std::string_view Utf8) {
    if (Utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view Utf16) {
    if (Utf16.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Utf16.data(), static_cast<int>(Utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring SystemPath(const std::string& Path) {
    std::wstring wide = Widen(Path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // Below the old limit the plain path works everywhere and keeps its
    // relative meaning; 248 leaves room for the 8.3 name a folder needs.
    if (wide.size() < 248 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return wide;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    return L"\\\\?\\" + full;
}

bool IsReservedName(std::string_view Path) {
    const std::size_t slash = Path.find_last_of("/\\:");
    std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
    // The device is meant whatever follows the first dot, and trailing
    // spaces do not count.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" || upper == "CONOUT$")
        return true;
    return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) && upper[3] >= '1' &&
           upper[3] <= '9';
}

std::string SystemMessage(std::uint32_t Code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, Code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return Narrow(text);
}

int ErrnoFromCode(std::uint32_t Code) {
    switch (Code) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND: return ENOENT;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_INVALID_HANDLE: return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME: return EINVAL;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        default: return EIO;
    }
}

std::string ParentFolder(const std::string& Path) {
    // A drive's root ("C:\") and a drive's current folder ("C:") have no parent part.
    const std::size_t drive = Path.size() >= 2 && Path[1] == ':' ? 2 : 0;
    const std::size_t slash = Path.find_last_of("/\\");
    if (slash == std::string::npos || slash < drive) return drive != 0 ? Path.substr(0, drive) : std::string(".");
    std::size_t end = slash;
    while (end > drive && (Path[end - 1] == '/' || Path[end - 1] == '\\')) --end;
    return end == drive ? Path.substr(0, drive + 1) : Path.substr(0, end);
}

bool IsFolder(const std::string& Path) {
    const DWORD a = ::GetFileAttributesW(SystemPath(Path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OpenResult OpenFailed(std::uint32_t code) { return {InvalidHandle, code}; }
FileDone Failed(std::uint32_t code) { return {code}; }
FileDone LastFailure() { return {static_cast<std::uint32_t>(::GetLastError())}; }

DWORD Attributes(const std::string& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(SystemPath(path).c_str());
}

OpenResult OpenHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    if (path.empty()) return OpenFailed(ERROR_PATH_NOT_FOUND);
    if (IsReservedName(path)) return OpenFailed(ErrorInvalidName);
    HANDLE h =
        ::CreateFileW(SystemPath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return OpenFailed(::GetLastError());
    // Only files on a disk are files here: the console, a pipe or a device is
    // refused as a folder is.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return OpenFailed(ERROR_ACCESS_DENIED);
    }
    return {FromHandle(h), ErrorSuccess};
}

// Whether the read-only attribute keeps writes out of path.  The system
// refuses them itself; asked here as well, the rule holds where the attribute
// is only a permission bit that an administrator passes (wine run by root).
bool ReadOnly(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES &&
           (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
}

// Whether another open keeps path from being replaced: Windows replaces no
// open file, whatever its sharing (5), which is a file in use (32) as much as
// one that shares nothing.
bool InUse(const std::string& path) {
    if (ReadOnly(path)) return false;
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), DELETE, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(h);
    return true;
}

// A reader's hold on the file of its anchor: shared with readers only.
HANDLE ReaderHold(HANDLE anchor) { return ::ReOpenFile(anchor, GENERIC_READ, FILE_SHARE_READ, 0); }

struct Reader {
    HANDLE Hold = nullptr;  // null while the hold is given up
    std::int64_t Position = 0;
};

class Win32Backend final : public staging::SystemReplace {
public:
    bool Exists(const std::string& path) override {
        const DWORD a = Attributes(path);
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsReservedName(path);
    }

    bool IsReadOnly(const std::string& path) override {
        const DWORD a = Attributes(path);
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
    }

    FileDone SetReadOnly(const std::string& path, bool readOnly) override {
        const DWORD a = Attributes(path);
        if (a == INVALID_FILE_ATTRIBUTES) return LastFailure();
        DWORD next = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
        if (next == 0) next = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileAttributesW(SystemPath(path).c_str(), next)) return LastFailure();
        return {};
    }

    OpenResult Create(const std::string& path) override {
        if (ReadOnly(path)) return OpenFailed(ERROR_ACCESS_DENIED);
        return OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    }

    OpenResult Open(const std::string& path, int access) override {
        if (access != AccessRead) {
            if (ReadOnly(path)) return OpenFailed(ERROR_ACCESS_DENIED);
            return OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        }
        const OpenResult opened = OpenHandle(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, ShareAll, OPEN_EXISTING);
        if (!opened.Ok()) return opened;
        HANDLE hold = ReaderHold(ToHandle(opened.Value));
        if (hold == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(ToHandle(opened.Value));
            return OpenFailed(error);
        }
        const std::lock_guard<std::mutex> lock(Mutex_);
        Readers_[opened.Value] = Reader{hold, 0};
        return opened;
    }

    CountResult Read(FileHandle h, void* buffer, std::int32_t count) override {
        if (count < 0) return {-1, ErrorInvalidParameter};
        if (Reader* r = FindReader(h)) return ReadHeld(h, *r, buffer, count);
        auto* p = static_cast<char*>(buffer);
        std::int32_t done = 0;
        while (done < count) {
            DWORD n = 0;
            if (!::ReadFile(ToHandle(h), p + done, static_cast<DWORD>(count - done), &n, nullptr)) {
                const DWORD e = ::GetLastError();
                if (e == ERROR_HANDLE_EOF) break;
                return {-1, e};
            }
            if (n == 0) break;
            done += static_cast<std::int32_t>(n);
        }
        return {done, ErrorSuccess};
    }

    CountResult Write(FileHandle h, const void* buffer, std::int32_t count) override {
        if (count < 0) return {-1, ErrorInvalidParameter};
        if (FindReader(h) != nullptr) return {-1, ErrorAccessDenied};
        const auto* p = static_cast<const char*>(buffer);
        std::int32_t done = 0;
        while (done < count) {
            DWORD n = 0;
            if (!::WriteFile(ToHandle(h), p + done, static_cast<DWORD>(count - done), &n, nullptr))
                return {done > 0 ? done : -1, ::GetLastError()};
            if (n == 0) break;
            done += static_cast<std::int32_t>(n);
        }
        return {done, ErrorSuccess};
    }

    PositionResult Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) override {
        const DWORD method = origin == SeekOrigin::Begin     ? FILE_BEGIN
                             : origin == SeekOrigin::Current ? FILE_CURRENT
                                                             : FILE_END;
        if (Reader* r = FindReader(h)) return SeekReader(h, *r, offset, origin);
        LARGE_INTEGER to{}, now{};
        to.QuadPart = offset;
        if (!::SetFilePointerEx(ToHandle(h), to, &now, method)) return {-1, ::GetLastError()};
        return {static_cast<std::int64_t>(now.QuadPart), ErrorSuccess};
    }

    FileDone SetLength(FileHandle h, std::int64_t Length) override {
        if (Length < 0) return Failed(ErrorInvalidParameter);
        if (FindReader(h) != nullptr) return Failed(ErrorAccessDenied);
        // The end moves where the file pointer is; the pointer itself stays.
        LARGE_INTEGER zero{}, was{}, to{};
        to.QuadPart = Length;
        if (!::SetFilePointerEx(ToHandle(h), zero, &was, FILE_CURRENT)) return LastFailure();
        if (!::SetFilePointerEx(ToHandle(h), to, nullptr, FILE_BEGIN)) return LastFailure();
        const bool cut = ::SetEndOfFile(ToHandle(h)) != 0;
        const DWORD error = cut ? ERROR_SUCCESS : ::GetLastError();
        ::SetFilePointerEx(ToHandle(h), was, nullptr, FILE_BEGIN);
        return Failed(error);
    }

    void Close(FileHandle h) override {
        if (h == InvalidHandle) return;
        HANDLE hold = nullptr;
        {
            const std::lock_guard<std::mutex> lock(Mutex_);
            if (const auto it = Readers_.find(h); it != Readers_.end()) {
                hold = it->second.Hold;
                Readers_.erase(it);
            }
        }
        if (hold != nullptr) ::CloseHandle(hold);
        ::CloseHandle(ToHandle(h));
    }

    FileDone Delete(const std::string& path) override {
        if (IsReservedName(path)) return Failed(ErrorInvalidName);
        if (!::DeleteFileW(SystemPath(path).c_str())) return LastFailure();
        return {};
    }

    FileDone Rename(const std::string& from, const std::string& to) override {
        if (IsReservedName(from) || IsReservedName(to)) return Failed(ErrorInvalidName);
        // The system refuses a read-only target (5) and a held source or target (32).
        if (ReadOnly(to)) return Failed(ERROR_ACCESS_DENIED);
        if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = ::GetLastError();
            return Failed(error == ERROR_ACCESS_DENIED && InUse(to) ? ERROR_SHARING_VIOLATION : error);
        }
        return {};
    }

    FileDone Hold(FileHandle h, bool on) override {
        Reader* r = FindReader(h);
        // A writer's sharing is fixed at its open: it holds its file until it is closed.
        if (r == nullptr) return {};
        if (!on) {
            if (r->Hold != nullptr) ::CloseHandle(r->Hold);
            r->Hold = nullptr;
            return {};
        }
        if (r->Hold != nullptr) return {};
        HANDLE hold = ReaderHold(ToHandle(h));
        if (hold == INVALID_HANDLE_VALUE) return LastFailure();
        r->Hold = hold;
        return {};
    }

private:
    // The reader of a handle, null for a writer's.  The entry stays where it
    // is until the handle is closed, so it is used without the lock: one
    // handle is used by one thread at a time, as every handle is.
    Reader* FindReader(FileHandle h) {
        const std::lock_guard<std::mutex> lock(Mutex_);
        const auto it = Readers_.find(h);
        return it == Readers_.end() ? nullptr : &it->second;
    }

    static CountResult ReadHeld(FileHandle anchor, Reader& r, void* buffer, std::int32_t count) {
        // Without its hold a reader reads as a reader's open would: refused
        // only by a writer that shares the file with nobody.
        HANDLE from = r.Hold;
        HANDLE own = nullptr;
        if (from == nullptr) {
            own = ::ReOpenFile(ToHandle(anchor), GENERIC_READ, ShareAll, 0);
            if (own == INVALID_HANDLE_VALUE) return {-1, ::GetLastError()};
            from = own;
        }
        auto* p = static_cast<char*>(buffer);
        std::int32_t done = 0;
        DWORD error = ERROR_SUCCESS;
        while (done < count) {
            OVERLAPPED at{};
            const auto position = static_cast<std::uint64_t>(r.Position + done);
            at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(position >> 32);
            DWORD n = 0;
            if (!::ReadFile(from, p + done, static_cast<DWORD>(count - done), &n, &at)) {
                error = ::GetLastError();
                if (error == ERROR_HANDLE_EOF) error = ERROR_SUCCESS;
                break;
            }
            if (n == 0) break;
            done += static_cast<std::int32_t>(n);
        }
        if (own != nullptr) ::CloseHandle(own);
        if (error != ERROR_SUCCESS) return {-1, error};
        r.Position += done;
        return {done, ErrorSuccess};
    }

    static PositionResult SeekReader(FileHandle h, Reader& r, std::int64_t offset, SeekOrigin origin) {
        std::int64_t base = 0;
        if (origin == SeekOrigin::Current) base = r.Position;
        if (origin == SeekOrigin::End) {
            LARGE_INTEGER size{};
            if (!::GetFileSizeEx(ToHandle(h), &size)) return {-1, ::GetLastError()};
            base = size.QuadPart;
        }
        // base is never negative: only a positive offset can overflow.
        if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return {-1, ErrorInvalidParameter};
        if (base + offset < 0) return {-1, ErrorNegativeSeek};
        r.Position = base + offset;
        return {r.Position, ErrorSuccess};
    }

    std::mutex Mutex_;
    std::unordered_map<FileHandle, Reader> Readers_;
};

}  // namespace

IFileBackend& FileBackend() {
    static Win32Backend backend;
    return backend;
}

}  // namespace qtx::platform::win32
