/*
 * Opens one path once through the backend underneath and serves each later read-only open of that
 * path from this one handle. Open gives out negative handles, each standing for a slot in Views_
 * with its own position; Find turns a handle back into its slot, and a handle it does not know
 * goes on to Inner_. The views share a single counted hold on the kept file, taken with the first
 * holder and given back with the last.
 */
#include "platform/OneFile.h"

#include <limits>
#include <utility>

namespace qtx::platform {

namespace {

// Handles of the kept file count down from here: no backend gives out
// negative handles other than InvalidHandle.
constexpr FileHandle FirstView = -2;

// Slot of a handle: -2 is slot 0, -5 is slot 3. Call it only with h at or below FirstView, since
// -1 would wrap to a huge index.
std::size_t ViewIndex(FileHandle h) { return static_cast<std::size_t>(FirstView - h); }

}  // namespace

OneFileBackend::OneFileBackend(std::string Path, IFileBackend& Inner) : Path_(std::move(Path)), Inner_(Inner) {
    Opened_ = Inner_.Open(Path_, AccessRead);
    if (!Opened_.Ok()) return;
    Kept_ = Opened_.Value;
    // Kept without a hold: only the operations hold it, as their own opens would.
    if (!Inner_.HoldReader(Kept_, false)) {
        // Clearing Kept_ keeps the destructor from closing the handle again and sends later opens
        // to Inner_.
        Inner_.Close(Kept_);
        Kept_ = InvalidHandle;
        Opened_ = {InvalidHandle, ErrorSharingViolation};
    }
}

OneFileBackend::~OneFileBackend() {
    if (Kept_ != InvalidHandle) Inner_.Close(Kept_);
}

PositionResult OneFileBackend::Length() {
    if (Kept_ == InvalidHandle) return {-1, ErrorInvalidHandle};
    // This may move the kept handle's own position, which no view relies on: Read passes its
    // view's position to ReadAt.
    return Inner_.Seek(Kept_, 0, SeekOrigin::End);
}

bool OneFileBackend::Exists(const std::string& path) {
    // The kept path still counts as existing after its name was deleted or renamed.
    return (Kept_ != InvalidHandle && path == Path_) || Inner_.Exists(path);
}

// The pointer leads into Views_, so it must not be used after an Open that grows the vector. A
// closed view's handle gives null.
OneFileBackend::View* OneFileBackend::Find(FileHandle h) {
    if (h > FirstView) return nullptr;
    const std::size_t i = ViewIndex(h);
    return i < Views_.size() && Views_[i].Open ? &Views_[i] : nullptr;
}

FileDone OneFileBackend::TakeHold(View& v) {
    if (v.Holding) return {};
    // Only the step from no holder to one asks Inner_; if that fails, neither the flag nor the
    // count has changed.
    if (Holders_ == 0)
        if (FileDone held = Inner_.HoldReader(Kept_, true); !held) return held;
    v.Holding = true;
    ++Holders_;
    return {};
}

void OneFileBackend::DropHold(View& v) noexcept {
    if (!v.Holding) return;
    v.Holding = false;
    if (--Holders_ == 0) (void)Inner_.HoldReader(Kept_, false);
}

OpenResult OneFileBackend::Open(const std::string& path, int access) {
    if (Kept_ == InvalidHandle || path != Path_ || access != AccessRead) return Inner_.Open(path, access);
    // The lowest closed slot is reused, so Views_ grows only to the largest number of views open
    // at once.
    std::size_t i = 0;
    while (i < Views_.size() && Views_[i].Open) ++i;
    if (i == Views_.size()) {
        // With a 32-bit handle the last slot allowed is 2147483646, whose handle is -2147483648,
        // the smallest int.
        if (i >= static_cast<std::size_t>(std::numeric_limits<FileHandle>::max()))
            return {InvalidHandle, ErrorTooManyOpenFiles};
        Views_.emplace_back();
    }
    View& v = Views_[i];
    v = View{true, false, 0};
    if (const FileDone held = TakeHold(v); !held) {
        v.Open = false;
        return {InvalidHandle, held.Error, held.Errno};
    }
    return {FirstView - static_cast<FileHandle>(i), ErrorSuccess};
}

CountResult OneFileBackend::Read(FileHandle h, void* buffer, std::int32_t count) {
    View* v = Find(h);
    if (v == nullptr) return Inner_.Read(h, buffer, count);
    const CountResult got = Inner_.ReadAt(Kept_, v->Position, buffer, count);
    // A failed read leaves the position where it was.
    if (got.Ok()) v->Position += got.Value;
    return got;
}

CountResult OneFileBackend::Write(FileHandle h, const void* buffer, std::int32_t count) {
    // The kept file was opened to be read: writing through it is refused as
    // writing through a read-only handle is.
    if (Find(h) != nullptr) return {-1, ErrorAccessDenied};
    return Inner_.Write(h, buffer, count);
}

PositionResult OneFileBackend::Seek(FileHandle h, std::int64_t offset, SeekOrigin origin) {
    View* v = Find(h);
    if (v == nullptr) return Inner_.Seek(h, offset, origin);
    std::int64_t base = 0;
    if (origin == SeekOrigin::Current) base = v->Position;
    if (origin == SeekOrigin::End) {
        const PositionResult end = Length();
        if (!end.Ok()) return end;
        base = end.Value;
    }
    // base is never negative: only a positive offset can overflow.
    if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) return {-1, ErrorInvalidParameter};
    // From position 10 an offset of -11 is refused and the position stays 10; a position past the
    // end is accepted.
    if (base + offset < 0) return {-1, ErrorNegativeSeek};
    v->Position = base + offset;
    return {v->Position, ErrorSuccess};
}

FileDone OneFileBackend::SetLength(FileHandle h, std::int64_t length) {
    if (Find(h) != nullptr) return {ErrorAccessDenied};
    return Inner_.SetLength(h, length);
}

void OneFileBackend::Close(FileHandle h) {
    View* v = Find(h);
    if (v == nullptr) {
        Inner_.Close(h);
        return;
    }
    // Does nothing if Hold already released this view, so no holder is counted off twice. The kept
    // file itself stays open until the destructor.
    DropHold(*v);
    v->Open = false;
}

FileDone OneFileBackend::Hold(FileHandle h, bool on) {
    View* v = Find(h);
    if (v == nullptr) return Inner_.Hold(h, on);
    if (on) return TakeHold(*v);
    DropHold(*v);
    return {};
}

}  // namespace qtx::platform
