// One file from open to close: a reader that opened a recording keeps reading
// that file, whatever happens to its name afterwards.
//
// The engine opens its file by name for every operation (the header, each
// window of samples).  Given to the engine objects as their backend, a
// OneFileBackend answers every read-only open of its path with
// the file it opened when it was made; a rename over the name or a delete no
// longer changes what the reader sees, and a header and samples always come
// from the same file.  Everything else (other paths, writes) goes to the
// backend underneath.
//
// The file is held as an open holds it only while an operation has it open
// (shared, as every reader holds it): between operations writers may replace
// or delete the name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qtx::platform {

class OneFileBackend final : public IFileBackend {
public:
    // Opens Path read-only through Inner, which must outlive this object.
    // When the open fails the backend serves nothing itself (Opened() says
    // why), so that the operations that follow fail as they would without it.
    OneFileBackend(std::string Path, IFileBackend& Inner);
    ~OneFileBackend() override;
    OneFileBackend(const OneFileBackend&) = delete;
    OneFileBackend& operator=(const OneFileBackend&) = delete;

    const OpenResult& Opened() const noexcept { return Opened_; }
    const std::string& Path() const noexcept { return Path_; }
    // The length of the file it keeps open (-1 when it keeps none).
    PositionResult Length();

    bool Exists(const std::string& path) override;
    bool IsReadOnly(const std::string& path) override { return Inner_.IsReadOnly(path); }
    FileDone SetReadOnly(const std::string& path, bool readOnly) override { return Inner_.SetReadOnly(path, readOnly); }
    OpenResult Create(const std::string& path) override { return Inner_.Create(path); }
    OpenResult Open(const std::string& path, int access) override;
    CountResult Read(FileHandle h, void* buffer, std::int32_t count) override;
    CountResult Write(FileHandle h, const void* buffer, std::int32_t count) override;
    PositionResult Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) override;
    FileDone SetLength(FileHandle h, std::int64_t length) override;
    void Close(FileHandle h) override;
    FileDone Delete(const std::string& path) override { return Inner_.Delete(path); }
    FileDone Rename(const std::string& from, const std::string& to) override { return Inner_.Rename(from, to); }
    FileDone Hold(FileHandle h, bool on) override;

    // The durable replace writes through the backend underneath.
    FileStatus CheckReplace(const std::string& p, KeptAttributes& Old) override { return Inner_.CheckReplace(p, Old); }
    FileStatus CreateTemporary(const std::string& p, FileHandle& h) override { return Inner_.CreateTemporary(p, h); }
    FileStatus ReopenTemporary(const std::string& p, FileHandle& h) override { return Inner_.ReopenTemporary(p, h); }
    FileStatus WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        return Inner_.WriteAt(h, Offset, Data);
    }
    void TakeOver(FileHandle h, const KeptAttributes& Old) override { Inner_.TakeOver(h, Old); }
    void SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) override {
        Inner_.SyncData(Files, Results);
    }
    FileStatus MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                        const KeptAttributes& Old) override {
        return Inner_.MoveOver(h, Temp, Target, Old);
    }
    FileStatus SyncFolder(const std::string& Folder) override { return Inner_.SyncFolder(Folder); }
    void RemoveTemporary(FileHandle& h, const std::string& p) noexcept override { Inner_.RemoveTemporary(h, p); }
    std::vector<std::string> FolderNames(const std::string& Folder) override { return Inner_.FolderNames(Folder); }
    bool RemoveUnheld(const std::string& p) override { return Inner_.RemoveUnheld(p); }
    std::string FolderKey(const std::string& Folder) override { return Inner_.FolderKey(Folder); }

private:
    // A handle given out for the kept file: its own position, and whether it
    // takes part in the hold.
    struct View {
        bool Open = false;
        bool Holding = false;
        std::int64_t Position = 0;
    };
    View* Find(FileHandle h);
    FileDone TakeHold(View& v);
    void DropHold(View& v) noexcept;

    std::string Path_;
    IFileBackend& Inner_;
    OpenResult Opened_;
    FileHandle Kept_ = InvalidHandle;
    int Holders_ = 0;  // views that hold the file now
    std::vector<View> Views_;
};

}  // namespace qtx::platform
