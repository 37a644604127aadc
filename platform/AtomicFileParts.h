// What the durable replace does alike on every system: the names of its
// temporaries.  The system's part (creating, syncing and moving the
// temporaries, the sweep's look at a folder) is the operating system
// backend's, in AtomicFile.cpp or Win32AtomicFile.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "platform/FileSystem.h"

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

// Forgets which folders this process has swept, so that the next save into
// any folder sweeps it again.  For tests: a folder made after another was
// removed may get its identity (an inode number used again), and then looks
// swept already.
void ForgetSweptFolders() noexcept;

// The durable replace on the operating system's files, a base of the
// system's backend.
class SystemReplace : public IFileBackend {
public:
    FileStatus CheckReplace(const std::string& Path, KeptAttributes& Old) override;
    FileStatus CreateTemporary(const std::string& Path, FileHandle& h) override;
    FileStatus ReopenTemporary(const std::string& Path, FileHandle& h) override;
    FileStatus WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) override;
    void TakeOver(FileHandle h, const KeptAttributes& Old) override;
    void SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) override;
    FileStatus MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                        const KeptAttributes& Old) override;
    FileStatus SyncFolder(const std::string& Folder) override;
    void RemoveTemporary(FileHandle& h, const std::string& Path) noexcept override;
    std::vector<std::string> FolderNames(const std::string& Folder) override;
    bool RemoveUnheld(const std::string& Path) override;
    std::string FolderKey(const std::string& Folder) override;
};

}  // namespace qtx::platform::staging
