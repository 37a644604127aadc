// What the durable replace does alike on every system: the names of its
// temporaries and how a file's name is keyed.  The system's part (creating,
// syncing and renaming the temporaries) is in AtomicFile.cpp or
// Win32AtomicFile.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace qtx::platform::staging {

inline constexpr char TempPrefix[] = ".~qtx";
inline constexpr char TempSuffix[] = ".tmp";
inline constexpr std::size_t TempHexDigits = 16;
inline constexpr int TempAttempts = 16;

// The last part of a path.
std::string BaseName(const std::string& Path);
// Name inside Folder, as ParentFolder gives folders.
std::string InFolder(const std::string& Folder, const std::string& Name);
// A fresh temporary name, ".~qtx<16 hex digits>.tmp".
std::string TemporaryName();
// The identity of a folder, "" when it cannot be looked up (the system's part).
std::string FolderKey(const std::string& Folder);

}  // namespace qtx::platform::staging
