// The name lock on Windows: an open that shares nothing fails with 32 while
// any other open holds the file, and keeps everybody else out while it stands.
#include "platform/NameLock.h"

#include <cstdint>

#include "platform/Win32.h"

#include <windows.h>

namespace qtx::platform {

NameLock::NameLock(const std::string& path) {
    if (path.empty() || win32::IsReservedName(path)) return;
    const std::wstring name = win32::SystemPath(path);
    const DWORD a = ::GetFileAttributesW(name.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return;
    // Asks for DELETE, the one access that a delete, rename or replace needs
    // anyway: the system checks share modes only for an open that asks for
    // data or DELETE access, so an open asking for nothing (or only for
    // attributes) neither meets another open's refusal nor refuses anyone.
    // DELETE is checked both ways, and is granted on a file the caller may
    // not read.
    HANDLE h = ::CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        held_ = ::GetLastError() == ERROR_SHARING_VIOLATION;
        return;
    }
    fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

void NameLock::release() {
    if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_)));
    fd_ = -1;
}

}  // namespace qtx::platform
