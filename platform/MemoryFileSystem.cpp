/*
 * Maps each path to a shared node holding the bytes, the read-only and held marks and the count of
 * open handles, and gives out handles that pair a node with a position. The open calls check the
 * sharing rules and then go through Attach, calls on a handle look it up with Find, and Close
 * gives the share back. Deleting or renaming works on the map of names, while an open handle keeps
 * its node alive by itself. The replace steps use the same names and handles, so both kinds of
 * call see each other's files, and they report the failures set through FailStep.
 */
#include "platform/MemoryFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/AtomicFileParts.h"

namespace qtx::platform {

namespace {
// Atomic, so that instances made on different threads still get different numbers; the first one
// gets 1.
std::atomic<std::uint64_t> Instances{0};

// Puts Count bytes at At of a file's content; a gap before them reads as zero bytes.
void Store(std::vector<std::uint8_t>& Data, std::size_t At, const std::uint8_t* Bytes, std::size_t Count) {
    if (At == Data.size()) {
        // Appended, not first cleared and then overwritten.
        Data.insert(Data.end(), Bytes, Bytes + Count);
        return;
    }
    // Only ever grows, so bytes after the written part stay. With 4 bytes of content, 2 bytes
    // stored at 6 first resize it to 8, which leaves bytes 4 and 5 zero.
    if (Data.size() < At + Count) Data.resize(At + Count);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (Count > 0) std::memcpy(Data.data() + At, Bytes, Count);
}
}  // namespace

MemoryFileSystem::MemoryFileSystem() : Serial_(++Instances) {}
MemoryFileSystem::~MemoryFileSystem() = default;

void MemoryFileSystem::SetFile(const std::string& path, std::vector<std::uint8_t> Content) {
    // A new name starts with a null pointer here. An existing node is kept and only its bytes
    // change, so its marks stay and handles open on it see the new content.
    auto& node = Files_[path];
    if (!node) node = std::make_shared<Node>();
    node->Data = std::move(Content);
}

const std::vector<std::uint8_t>& MemoryFileSystem::Content(const std::string& path) const {
    // Static, so that the reference returned for an absent name stays valid after the call.
    static const std::vector<std::uint8_t> none;
    const auto it = Files_.find(path);
    return it == Files_.end() ? none : it->second->Data;
}

void MemoryFileSystem::SetHeld(const std::string& path, bool held) {
    const auto it = Files_.find(path);
    // Handles that are already open go on working: the mark is looked at when a file is opened,
    // removed or replaced, not in Read or Write.
    if (it != Files_.end()) it->second->Held = held;
}

std::size_t MemoryFileSystem::OpenHandles() const {
    return static_cast<std::size_t>(
        std::count_if(Handles_.begin(), Handles_.end(), [](const Handle& h) { return h.File != nullptr; }));
}

bool MemoryFileSystem::Exists(const std::string& path) { return Files_.count(path) != 0; }

bool MemoryFileSystem::IsReadOnly(const std::string& path) {
    const auto it = Files_.find(path);
    return it != Files_.end() && it->second->ReadOnly;
}

FileDone MemoryFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
    const auto it = Files_.find(path);
    if (it == Files_.end()) return {ErrorFileNotFound};
    it->second->ReadOnly = readOnly;
    return {};
}

std::uint32_t MemoryFileSystem::Refusal(const Node& node) {
    // Comes first, so a file that is both read-only and open or held reports 5, not 32.
    if (node.ReadOnly) return ErrorAccessDenied;
    if (node.Held || node.Opened()) return ErrorSharingViolation;
    return ErrorSuccess;
}

OpenResult MemoryFileSystem::Attach(const std::shared_ptr<Node>& node, bool writable) {
    // Nothing is checked here: the caller has already made sure that the new handle may share the
    // node.
    if (writable)
        node->Writer = true;
    else
        ++node->Readers;
    // The lowest closed slot is used again, so the number of a closed handle can later stand for
    // another file.
    auto slot = std::find_if(Handles_.begin(), Handles_.end(), [](const Handle& h) { return h.File == nullptr; });
    if (slot == Handles_.end()) slot = Handles_.insert(Handles_.end(), Handle{});
    *slot = Handle{node, 0, writable};
    return {static_cast<FileHandle>(slot - Handles_.begin()) + 1, ErrorSuccess};
}

MemoryFileSystem::Handle* MemoryFileSystem::Find(FileHandle h) {
    if (h < 1 || static_cast<std::size_t>(h) > Handles_.size() || !Handles_[static_cast<std::size_t>(h) - 1].File)
        return nullptr;
    // Points into Handles_, so it holds only until Attach adds a slot and the vector may move.
    return &Handles_[static_cast<std::size_t>(h) - 1];
}

OpenResult MemoryFileSystem::Create(const std::string& path) {
    auto& node = Files_[path];
    if (!node)
        node = std::make_shared<Node>();
    else if (const std::uint32_t refused = Refusal(*node))
        return {InvalidHandle, refused};
    // Reached only after the refusal check, so a refused create leaves the old content as it was.
    node->Data.clear();
    return Attach(node, true);
}

OpenResult MemoryFileSystem::Open(const std::string& path, int access) {
    const auto it = Files_.find(path);
    if (it == Files_.end()) return {InvalidHandle, ErrorFileNotFound};
    Node& node = *it->second;
    const bool writable = access != AccessRead;
    if (writable && node.ReadOnly) return {InvalidHandle, ErrorAccessDenied};
    // A reader is stopped only by a writer or a hold, a writer by readers as well.
    if (node.Held || node.Writer || (writable && node.Readers > 0)) return {InvalidHandle, ErrorSharingViolation};
    return Attach(it->second, writable);
}

CountResult MemoryFileSystem::Read(FileHandle h, void* buffer, std::int32_t count) {
    Handle* f = Find(h);
    if (f == nullptr) return {-1, ErrorInvalidHandle};
    if (count < 0) return {-1, ErrorInvalidParameter};
    const auto size = static_cast<std::int64_t>(f->File->Data.size());
    // With 10 bytes and the position at 8, a request for 5 gives 2. At position 12 the difference
    // is -2, which the clamp turns into 0, the answer for end of file.
    const std::int64_t n = std::clamp<std::int64_t>(size - f->Position, 0, count);
    if (n > 0) std::memcpy(buffer, f->File->Data.data() + f->Position, static_cast<std::size_t>(n));
    f->Position += n;
    return {static_cast<std::int32_t>(n), ErrorSuccess};
}

CountResult MemoryFileSystem::Write(FileHandle h, const void* buffer, std::int32_t count) {
    Handle* f = Find(h);
    if (f == nullptr) return {-1, ErrorInvalidHandle};
    if (count < 0) return {-1, ErrorInvalidParameter};
    if (!f->Writable) return {-1, ErrorAccessDenied};
    // Seek allows positions up to INT64_MAX, so adding count to the position could overflow;
    // subtracting a count known not to be negative cannot.
    if (f->Position > MaxFileSize - count) return {-1, ErrorDiskFull};
    Store(f->File->Data, static_cast<std::size_t>(f->Position), static_cast<const std::uint8_t*>(buffer),
          static_cast<std::size_t>(count));
    f->Position += count;
    return {count, ErrorSuccess};
}

PositionResult MemoryFileSystem::Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) {
    Handle* f = Find(h);
    if (f == nullptr) return {-1, ErrorInvalidHandle};
    const std::int64_t base = origin == SeekOrigin::Begin     ? 0
                              : origin == SeekOrigin::Current ? f->Position
                                                              : static_cast<std::int64_t>(f->File->Data.size());
    // The base is never negative, so negating it is fine. From position 10 an offset of -10
    // reaches 0 and -11 fails; the position stays unchanged on failure.
    if (offset < -base) return {-1, ErrorNegativeSeek};
    if (offset > INT64_MAX - base) return {-1, ErrorInvalidParameter};
    f->Position = base + offset;
    return {f->Position, ErrorSuccess};
}

FileDone MemoryFileSystem::SetLength(FileHandle h, std::int64_t length) {
    Handle* f = Find(h);
    if (f == nullptr) return {ErrorInvalidHandle};
    if (length < 0) return {ErrorInvalidParameter};
    if (!f->Writable) return {ErrorAccessDenied};
    if (length > MaxFileSize) return {ErrorDiskFull};
    // Handle positions do not move: after a cut one may lie past the end, where Read gives 0
    // bytes. Added bytes are zero.
    f->File->Data.resize(static_cast<std::size_t>(length));
    return {};
}

void MemoryFileSystem::Close(FileHandle h) {
    if (Handle* f = Find(h)) {
        // Takes back exactly what Attach counted; clearing the slot then drops the node, which
        // frees it if its name is already gone.
        if (f->Writable)
            f->File->Writer = false;
        else
            --f->File->Readers;
        *f = Handle{};
    }
}

FileDone MemoryFileSystem::Delete(const std::string& path) {
    const auto it = Files_.find(path);
    if (it == Files_.end()) return {ErrorFileNotFound};
    if (const std::uint32_t refused = Refusal(*it->second)) return {refused};
    Files_.erase(it);
    return {};
}

FileDone MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
    const auto src = Files_.find(from);
    if (src == Files_.end()) return {ErrorFileNotFound};
    if (from == to) return {Refusal(*src->second)};
    const auto dst = Files_.find(to);
    if (dst != Files_.end())
        if (const std::uint32_t refused = Refusal(*dst->second)) return {refused};
    // Refusal is not used for the source because a read-only file may be renamed; the mark moves
    // along with the node.
    if (src->second->Held || src->second->Opened()) return {ErrorSharingViolation};
    // Copied out first, since erasing the entry destroys the pointer it holds.
    std::shared_ptr<Node> node = src->second;
    Files_.erase(src);
    Files_[to] = std::move(node);
    return {};
}

std::vector<std::string> MemoryFileSystem::Paths() const {
    std::vector<std::string> paths;
    for (const auto& entry : Files_) paths.push_back(entry.first);
    return paths;
}

void MemoryFileSystem::FailStep(Step step, int Errno) {
    if (Errno == 0)
        Failing_.erase(step);
    else
        Failing_[step] = Errno;
}

// ---- the durable replace ----------------------------------------------------------

FileStatus MemoryFileSystem::Refused(const Node& node) {
    switch (Refusal(node)) {
        case ErrorSuccess: return {};
        case ErrorAccessDenied: return {FileFault::ReadOnly, 0};
        default: return {FileFault::Held, 0};
    }
}

FileStatus MemoryFileSystem::CheckReplace(const std::string& Path, KeptAttributes& Old) {
    // Cleared first, so an absent target succeeds with Present false.
    Old = {};
    const auto it = Files_.find(Path);
    if (it == Files_.end()) return {};
    if (const FileStatus s = Refused(*it->second); !s.Ok()) return s;
    Old.Present = true;
    return {};
}

FileStatus MemoryFileSystem::CreateTemporary(const std::string& Path, FileHandle& h) {
    if (Files_.count(Path) != 0) return FileStatus::FromErrno(EEXIST);
    const auto node = std::make_shared<Node>();
    Files_[Path] = node;
    h = Attach(node, true).Value;
    return {};
}

FileStatus MemoryFileSystem::ReopenTemporary(const std::string& Path, FileHandle& h) {
    const auto it = Files_.find(Path);
    if (it == Files_.end()) return FileStatus::FromErrno(ENOENT);
    if (it->second->Held || it->second->Opened()) {
        // Still open in its writer: the name goes, its open file stays with it.
        Files_.erase(it);
        return {FileFault::Held, 0};
    }
    // Unlike Create, this keeps the bytes already in the file.
    h = Attach(it->second, true).Value;
    return {};
}

FileStatus MemoryFileSystem::WriteAt(FileHandle h, std::uint64_t Offset, std::span<const std::uint8_t> Data) {
    Handle* f = Find(h);
    if (f == nullptr || !f->Writable) return FileStatus::FromErrno(EBADF);
    if (const auto failing = Failing_.find(Step::Write); failing != Failing_.end())
        return FileStatus::FromErrno(failing->second);
    const auto limit = static_cast<std::uint64_t>(MaxFileSize);
    // The first test keeps the subtraction from wrapping round when Offset is beyond the limit.
    if (Offset > limit || Data.size() > limit - Offset) return FileStatus::FromErrno(ENOSPC);
    Store(f->File->Data, static_cast<std::size_t>(Offset), Data.data(), Data.size());
    return {};
}

void MemoryFileSystem::SyncData(std::span<const FileHandle> Files, std::span<FileStatus> Results) {
    // Results needs at least as many entries as Files. A bad handle gives EBADF even while the
    // step is set to fail.
    const auto failing = Failing_.find(Step::Sync);
    for (std::size_t i = 0; i < Files.size(); ++i)
        Results[i] = Find(Files[i]) == nullptr   ? FileStatus::FromErrno(EBADF)
                     : failing != Failing_.end() ? FileStatus::FromErrno(failing->second)
                                                 : FileStatus{};
}

FileStatus MemoryFileSystem::MoveOver(FileHandle& h, const std::string& Temp, const std::string& Target,
                                      const KeptAttributes&) {
    // Tested before anything changes, so on this failure the handle is still open and both names
    // are as they were.
    if (const auto failing = Failing_.find(Step::Move); failing != Failing_.end())
        return FileStatus::FromErrno(failing->second);
    // Gives up the writer's share, without which the file would still count as open under its new
    // name. From here on the caller's handle is gone, even if the move is refused.
    Close(h);
    h = InvalidHandle;
    const auto src = Files_.find(Temp);
    if (src == Files_.end()) return FileStatus::FromErrno(ENOENT);
    if (const auto dst = Files_.find(Target); dst != Files_.end())
        if (const FileStatus s = Refused(*dst->second); !s.Ok()) return s;
    std::shared_ptr<Node> node = src->second;
    Files_.erase(src);
    Files_[Target] = std::move(node);
    return {};
}

FileStatus MemoryFileSystem::SyncFolder(const std::string&) {
    const auto failing = Failing_.find(Step::FolderSync);
    return failing == Failing_.end() ? FileStatus{} : FileStatus::FromErrno(failing->second);
}

void MemoryFileSystem::RemoveTemporary(FileHandle& h, const std::string& Path) noexcept {
    Close(h);
    h = InvalidHandle;
    Files_.erase(Path);
}

std::vector<std::string> MemoryFileSystem::FolderNames(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& entry : Files_)
        if (ParentFolder(entry.first) == Folder) names.push_back(staging::BaseName(entry.first));
    return names;
}

bool MemoryFileSystem::RemoveUnheld(const std::string& Path) {
    const auto it = Files_.find(Path);
    // The read-only mark does not matter here, unlike in Delete.
    if (it == Files_.end() || it->second->Held || it->second->Opened()) return false;
    Files_.erase(it);
    return true;
}

std::string MemoryFileSystem::FolderKey(const std::string& Folder) {
    // Folder "a" of the second instance gives "memory2:a".
    return "memory" + std::to_string(Serial_) + ":" + Folder;
}

}  // namespace qtx::platform
