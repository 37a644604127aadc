// Files kept in memory, a backend of the file calls of FileSystem.h: tests and
// fuzzers give it to the objects they open files with and run the library
// over files without a disk, a folder or a second process.
//
// The rules are those of the operating system backend: read-only opens share
// the file, an open that may write is alone with it (any other open fails
// with 32), a read-only file refuses to be
// opened for writing, created over, deleted or replaced (5), seeking past the
// end is allowed and a write there fills the gap with zero bytes.  A file can
// be marked as held by another process: every open, create, delete and rename
// of it then fails with 32, as when another program holds it.
//
// The durable replace runs over it as over the disk: its temporaries are
// files of this backend, and each of its steps can be made to fail with a
// system number, as a full disk or a failing device would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qtx::platform {

class MemoryFileSystem final : public IFileBackend {
public:
    MemoryFileSystem();
    ~MemoryFileSystem() override;

    // Puts a file with Content in place (replacing one of that name).
    void SetFile(const std::string& path, std::vector<std::uint8_t> Content);
    // The content of a file; empty when there is none.
    const std::vector<std::uint8_t>& Content(const std::string& path) const;
    // Marks a file as held (or no longer held) by another process.
    void SetHeld(const std::string& path, bool held);
    // Handles open now: 0 once every operation has closed what it opened.
    std::size_t OpenHandles() const;
    // The paths of its files, in order.
    std::vector<std::string> Paths() const;

    // The steps of the durable replace that can be made to fail.
    enum class Step { Write, Sync, Move, FolderSync };
    // Makes every later Step fail with the system's number Errno (0: let it
    // succeed again).
    void FailStep(Step step, int Errno);

    bool Exists(const std::string& path) override;
    bool IsReadOnly(const std::string& path) override;
    FileDone SetReadOnly(const std::string& path, bool readOnly) override;
    OpenResult Create(const std::string& path) override;
    OpenResult Open(const std::string& path, int access) override;
    CountResult Read(FileHandle h, void* buffer, std::int32_t count) override;
    CountResult Write(FileHandle h, const void* buffer, std::int32_t count) override;
    PositionResult Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) override;
    FileDone SetLength(FileHandle h, std::int64_t length) override;
    void Close(FileHandle h) override;
    FileDone Delete(const std::string& path) override;
    FileDone Rename(const std::string& from, const std::string& to) override;

    FileStatus CheckReplace(const std::string& Path, KeptAttributes& Old) override;
    FileStatus CreateTemporary(const std::string& Path, FileHandle& h) override;
    FileStatus ReopenTemporary(const std::string& Path, FileHandle& h) override;
    FileStatus WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) override;
    void TakeOver(FileHandle, const KeptAttributes&) override {}
    void SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) override;
    FileStatus MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                        const KeptAttributes& Old) override;
    FileStatus SyncFolder(const std::string& Folder) override;
    void RemoveTemporary(FileHandle& h, const std::string& Path) noexcept override;
    std::vector<std::string> FolderNames(const std::string& Folder) override;
    bool RemoveUnheld(const std::string& Path) override;
    std::string FolderKey(const std::string& Folder) override;

    // The largest file it keeps: a write or length beyond fails with 112.
    static constexpr std::int64_t MaxFileSize = std::int64_t{1} << 28;

private:
    struct Node {
        std::vector<std::uint8_t> Data;
        bool ReadOnly = false;
        bool Held = false;    // by another process
        int Readers = 0;      // read-only handles of this backend open on it
        bool Writer = false;  // a handle of this backend that may write
        bool Opened() const noexcept { return Readers > 0 || Writer; }
    };
    struct Handle {
        std::shared_ptr<Node> File;
        std::int64_t Position = 0;
        bool Writable = false;
    };
    OpenResult Attach(const std::shared_ptr<Node>& node, bool writable);
    Handle* Find(FileHandle h);
    // Why a file may not go away or be replaced now (0 when it may).
    static std::uint32_t Refusal(const Node& node);
    // A refusal in the durable replace's terms.
    static FileStatus Refused(const Node& node);

    std::map<std::string, std::shared_ptr<Node>> Files_;
    std::vector<Handle> Handles_;  // handle h is Handles_[h - 1]; a closed slot has no File
    std::map<Step, int> Failing_;  // step -> the system's number it fails with
    std::uint64_t Serial_;         // tells its folders from those of other instances
};

}  // namespace qtx::platform
