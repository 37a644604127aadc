#include "platform/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>

namespace qtx::platform {

namespace {

bool Fail(std::uint32_t code) {
    SetLastError(code);
    return false;
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() = default;
MemoryFileSystem::~MemoryFileSystem() = default;

void MemoryFileSystem::SetFile(const std::string& path, std::vector<std::uint8_t> Content) {
    auto& node = Files_[path];
    if (!node) node = std::make_shared<Node>();
    node->Data = std::move(Content);
}

const std::vector<std::uint8_t>& MemoryFileSystem::Content(const std::string& path) const {
    static const std::vector<std::uint8_t> none;
    const auto it = Files_.find(path);
    return it == Files_.end() ? none : it->second->Data;
}

void MemoryFileSystem::SetHeld(const std::string& path, bool held) {
    const auto it = Files_.find(path);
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

bool MemoryFileSystem::SetReadOnly(const std::string& path, bool readOnly) {
    const auto it = Files_.find(path);
    if (it == Files_.end()) return Fail(ErrorFileNotFound);
    it->second->ReadOnly = readOnly;
    return true;
}

bool MemoryFileSystem::Refuses(const Node& node) {
    if (node.ReadOnly) return Fail(ErrorAccessDenied), true;
    if (node.Held || node.Open) return Fail(ErrorSharingViolation), true;
    return false;
}

FileHandle MemoryFileSystem::Attach(const std::shared_ptr<Node>& node, bool writable) {
    node->Open = true;
    auto slot = std::find_if(Handles_.begin(), Handles_.end(), [](const Handle& h) { return h.File == nullptr; });
    if (slot == Handles_.end()) slot = Handles_.insert(Handles_.end(), Handle{});
    *slot = Handle{node, 0, writable};
    SetLastError(ErrorSuccess);
    return static_cast<FileHandle>(slot - Handles_.begin()) + 1;
}

MemoryFileSystem::Handle* MemoryFileSystem::Find(FileHandle h) {
    if (h < 1 || static_cast<std::size_t>(h) > Handles_.size() || !Handles_[static_cast<std::size_t>(h) - 1].File) {
        SetLastError(ErrorInvalidHandle);
        return nullptr;
    }
    return &Handles_[static_cast<std::size_t>(h) - 1];
}

FileHandle MemoryFileSystem::Create(const std::string& path) {
    auto& node = Files_[path];
    if (!node)
        node = std::make_shared<Node>();
    else if (Refuses(*node))
        return InvalidHandle;
    node->Data.clear();
    return Attach(node, true);
}

FileHandle MemoryFileSystem::Open(const std::string& path, int access) {
    const auto it = Files_.find(path);
    if (it == Files_.end()) return Fail(ErrorFileNotFound), InvalidHandle;
    Node& node = *it->second;
    const bool writable = access != AccessRead;
    if (writable && node.ReadOnly) return Fail(ErrorAccessDenied), InvalidHandle;
    if (node.Held || node.Open) return Fail(ErrorSharingViolation), InvalidHandle;
    return Attach(it->second, writable);
}

std::int32_t MemoryFileSystem::Read(FileHandle h, void* buffer, std::int32_t count) {
    Handle* f = Find(h);
    if (f == nullptr) return -1;
    if (count < 0) return Fail(ErrorInvalidParameter), -1;
    const auto size = static_cast<std::int64_t>(f->File->Data.size());
    const std::int64_t n = std::clamp<std::int64_t>(size - f->Position, 0, count);
    if (n > 0) std::memcpy(buffer, f->File->Data.data() + f->Position, static_cast<std::size_t>(n));
    f->Position += n;
    SetLastError(ErrorSuccess);
    return static_cast<std::int32_t>(n);
}

std::int32_t MemoryFileSystem::Write(FileHandle h, const void* buffer, std::int32_t count) {
    Handle* f = Find(h);
    if (f == nullptr) return -1;
    if (count < 0) return Fail(ErrorInvalidParameter), -1;
    if (!f->Writable) return Fail(ErrorAccessDenied), -1;
    if (f->Position > MaxFileSize - count) return Fail(ErrorDiskFull), -1;
    auto& data = f->File->Data;
    const auto end = static_cast<std::size_t>(f->Position + count);
    if (data.size() < end) data.resize(end);
    if (count > 0) std::memcpy(data.data() + f->Position, buffer, static_cast<std::size_t>(count));
    f->Position += count;
    SetLastError(ErrorSuccess);
    return count;
}

std::int64_t MemoryFileSystem::Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) {
    Handle* f = Find(h);
    if (f == nullptr) return -1;
    const std::int64_t base = origin == SeekOrigin::Begin     ? 0
                              : origin == SeekOrigin::Current ? f->Position
                                                              : static_cast<std::int64_t>(f->File->Data.size());
    if (offset < -base) return Fail(ErrorNegativeSeek), -1;
    if (offset > INT64_MAX - base) return Fail(ErrorInvalidParameter), -1;
    f->Position = base + offset;
    SetLastError(ErrorSuccess);
    return f->Position;
}

bool MemoryFileSystem::SetLength(FileHandle h, std::int64_t length) {
    Handle* f = Find(h);
    if (f == nullptr) return false;
    if (length < 0) return Fail(ErrorInvalidParameter);
    if (!f->Writable) return Fail(ErrorAccessDenied);
    if (length > MaxFileSize) return Fail(ErrorDiskFull);
    f->File->Data.resize(static_cast<std::size_t>(length));
    SetLastError(ErrorSuccess);
    return true;
}

void MemoryFileSystem::Close(FileHandle h) {
    const std::uint32_t kept = GetLastError();
    if (Handle* f = Find(h)) {
        f->File->Open = false;
        *f = Handle{};
    }
    SetLastError(kept);
}

bool MemoryFileSystem::Delete(const std::string& path) {
    const auto it = Files_.find(path);
    if (it == Files_.end()) return Fail(ErrorFileNotFound);
    if (Refuses(*it->second)) return false;
    Files_.erase(it);
    SetLastError(ErrorSuccess);
    return true;
}

bool MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
    const auto src = Files_.find(from);
    if (src == Files_.end()) return Fail(ErrorFileNotFound);
    if (from == to) return !Refuses(*src->second) && (SetLastError(ErrorSuccess), true);
    const auto dst = Files_.find(to);
    if (dst != Files_.end() && Refuses(*dst->second)) return false;
    if (src->second->Held || src->second->Open) return Fail(ErrorSharingViolation);
    std::shared_ptr<Node> node = src->second;
    Files_.erase(src);
    Files_[to] = std::move(node);
    SetLastError(ErrorSuccess);
    return true;
}

}  // namespace qtx::platform
