// What the Windows backend of this layer shares among its files.  Paths are
// UTF-8 everywhere else; they meet the system here as UTF-16.  No <windows.h>
// in this header: its macros (DeleteFile, ...) would rename the layer's own
// functions in every file that includes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qtx::platform {
class IFileBackend;
}

namespace qtx::platform::win32 {

inline constexpr std::uint32_t ErrorInvalidName = 123;  // "The filename ... syntax is incorrect."

std::wstring Widen(std::string_view Utf8);
std::string Narrow(std::wstring_view Utf16);

// A path as the system's wide calls want it: '/' as '\', and a long one
// (beyond the old limit of 260) made absolute behind "\\?\" so that no
// length limit applies.
std::wstring SystemPath(const std::string& Path);

// Whether the last part of Path is a device name that Windows reserves in
// every folder (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, also with an
// extension or trailing spaces: "nul.mat", "COM1 .txt").  Such a name is
// refused: written to, it would go to the device or make a file that no
// ordinary program can delete.
bool IsReservedName(std::string_view Path);

// A file handle travels as the layer's int: Windows keeps handles within 32
// bits so that 32- and 64-bit processes can share them, and
// INVALID_HANDLE_VALUE is -1 as InvalidHandle is.  (void* is HANDLE.)
inline void* ToHandle(int h) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(h)); }
inline int FromHandle(void* h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

// The system's text for an error code, without its line break; empty when
// the system has none.
std::string SystemMessage(std::uint32_t Code);

// The errno value that stands for a Windows code in a FileStatus (which
// carries errno numbers on every system); ErrorFromErrno maps it back.
int ErrnoFromCode(std::uint32_t Code);

// The folder part of a path with '\' or '/' separators and drive letters:
// "C:\" for "C:\x.qtd", "." for a bare name.
std::string ParentFolder(const std::string& Path);

// Whether Path names an existing folder.
bool IsFolder(const std::string& Path);

// The system's files.
IFileBackend& FileBackend();

}  // namespace qtx::platform::win32
