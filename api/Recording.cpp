/*
 * Opens a recording once, copies its header, and then serves sample reads into buffers supplied by
 * the caller. Each read first has its range and buffer size checked, by Values or by
 * readFrameBytes, and then goes through Run, which calls the library and turns a failure into
 * Error. After close, the header, the channel list and the warnings still answer, while reads and
 * fileSize throw. Reads share the Bulk handle and the Warnings list, so calls on one object must
 * not overlap.
 */
#include "qtx/Recording.h"

#include <limits>
#include <type_traits>

#include "api/Engine.h"
#include "api/RecordingOn.h"
#include "formats/BulkFile.h"
#include "formats/HeaderChecks.h"
#include "platform/FileSystem.h"
#include "platform/OneFile.h"

namespace qtx {

// Stays at one heap address for life: Boxes refers to Warnings, and the engine object was given
// the addresses of Boxes and of the backend in Source. Moving a Recording therefore moves only the
// pointer to this.
struct Recording::Impl {
    static Recording Make(std::unique_ptr<Impl> impl) noexcept { return Recording(std::move(impl)); }

    std::filesystem::path Path;
    FileType Type = FileType::QTD;
    // The file this recording reads, opened once: the engine objects open
    // their file through it, so every open is served from that one open
    // (declared before the engine objects, which close their handles through it).
    std::unique_ptr<platform::OneFileBackend> Source;
    // Boxes appends to this list, so it holds the warnings for the caller and also, for a moment,
    // the reason for a failed read, which Run takes off again.
    std::vector<std::string> Warnings;
    api::CollectingDialogs Boxes{Warnings};  // the engine's boxes, declared before the file that shows them
    api::EngineFile File;
    Header Head;
    std::vector<std::int16_t> All;  // every recorded channel, frame-position order
    bulk_read::TBulkFile Bulk;      // the handle and tables of the sample reads

    // A frame range that the recording does not have, said as the caller gave it.
    std::string RangeText(std::int64_t first, std::int64_t count) const {
        // With 100 frames recorded, first 90 and count 20 read "frames 90 to 109 asked; the
        // recording has 100".
        const std::string has = "; the recording has " + std::to_string(Head.frameCount);
        if (count < 0) return std::to_string(count) + " frames asked from frame " + std::to_string(first) + has;
        if (count == 0) return "no frames asked at frame " + std::to_string(first) + has;
        if (count == 1) return "frame " + std::to_string(first) + " asked" + has;
        // The last frame asked, without overflow for any first and count.
        const std::string last = first < 0 || count - 1 <= std::numeric_limits<std::int64_t>::max() - first
                                     ? std::to_string(first + (count - 1))
                                     : std::to_string(first) + " + " + std::to_string(count - 1);
        // When the last frame would not fit in int64, last is the two numbers joined by a plus
        // sign instead of their sum. A negative first needs no such test, since adding a positive
        // number to it cannot overflow.
        return "frames " + std::to_string(first) + " to " + last + " asked" + has;
    }

    // Checks a read request of width values per frame before the library sees it.
    void Check(std::int64_t first, std::int64_t count, std::size_t width, std::size_t outSize) const {
        // The last test subtracts because first + count could overflow, and the tests before it
        // keep the difference from being negative. With 100 frames, first 100 and count 0 pass,
        // but first 90 and count 11 fail, as only 10 frames are left.
        if (first < 0 || count < 0 || first > Head.frameCount || count > Head.frameCount - first)
            throw Error(Error::Code::Argument, RangeText(first, count), Path);
        std::size_t need = 0;
        // valuesFor is static and knows no path, so its error is thrown again with the path of
        // this recording.
        try {
            need = valuesFor(count, width);
        } catch (const Error& e) {
            throw Error(e.code(), e.reason(), Path);
        }
        // A buffer larger than needed is accepted; only one that is too small is refused.
        if (outSize < need)
            throw Error(
                Error::Code::Argument,
                "the buffer holds " + std::to_string(outSize) + " values, the read needs " + std::to_string(need),
                Path);
    }
    // The same, giving the channels in the library's numbering.
    std::vector<std::int16_t> Request(std::int64_t first, std::int64_t count, std::span<const int> channels,
                                      std::size_t outSize) const {
        std::vector<std::int16_t> numbers;
        numbers.reserve(channels.size());
        // Channel numbers are checked before the frame range and the buffer, so a request with
        // several mistakes reports the channel first.
        for (const int c : channels) numbers.push_back(api::ChannelNumber(c, Path));
        Check(first, count, channels.size(), outSize);
        return numbers;
    }

    // One read of the given channels, or of every recorded one, into out by
    // the library's read(f, numbers).
    template <class T, class Read>
    void Values(std::int64_t first, std::int64_t count, std::span<const int> channels, std::span<T> out, Read&& read) {
        // numbers lives until Run returns, so the span given to the library stays valid for the
        // whole read.
        const auto numbers = Request(first, count, channels, out.size());
        Run([&](auto& f) { return read(f, std::span<const std::int16_t>(numbers)); });
    }
    template <class T, class Read>
    void Values(std::int64_t first, std::int64_t count, std::span<T> out, Read&& read) {
        // The width is the number of recorded channels: 10 frames of a recording with 4 channels
        // need 40 values.
        Check(first, count, All.size(), out.size());
        Run([&](auto& f) { return read(f, std::span<const std::int16_t>(All)); });
    }

    // Releases the engine objects and the file, in that order (the objects
    // close their handles through the file's backend).
    void Close() noexcept {
        // Source doubles as the open flag, so closing a second time does nothing.
        if (!Source) return;
        try {
            File.Reset();
        } catch (...) {
            // The library's destructor may still report; nobody is left to hear it.
        }
        Bulk.Close();
        Source.reset();
    }

    // Runs one bulk read of the library; a false result is a read failure.
    template <class Read>
    void Run(Read&& read) {
        // This has to come before File.Base(), which would dereference a null pointer once Close
        // has reset the engine objects.
        if (!Source) throw Error(Error::Code::Read, "the recording is closed", Path);
        const std::size_t before = Warnings.size();
        TStdFileTS& base = File.Base();
        // Both codes are cleared so that a system error left by an earlier read is not taken for
        // the reason of this one.
        base.SystemError = 0;
        base.SystemErrno = 0;
        const bool ok =
            api::Guarded(Error::Code::Read, Path, [&] { return File.Visit([&](auto& f) { return read(f); }); });
        if (!ok) {
            // A refusal of the system in its own words; the library's box for
            // anything else (a file that ends early).
            std::string reason = base.SystemError != 0
                                     ? platform::FailureText(base.SystemError, base.SystemErrno)
                                     : api::ReasonFrom(Warnings, before, "reading the samples failed");
            // reason is already a copy, so the boxes of the failed read can go: with 2 warnings
            // before the read and 3 now, the list is back to 2. Boxes shown during a read that
            // succeeds stay as warnings.
            Warnings.resize(before);
            throw Error(Error::Code::Read, std::move(reason), Path,
                        platform::FailureNumber(base.SystemError, base.SystemErrno));
        }
    }

    // The library's reads of this recording, for Values.
    template <class T>
    auto Physical(std::int64_t first, std::int64_t count, std::span<T> out) {
        // The lambda copies the arguments but holds this as a pointer, so it must run while the
        // Impl lives; Values runs it before returning. Its auto parameter accepts either file
        // class, and passing Bulk lets successive reads share one handle and its tables.
        return [=, this](auto& f, std::span<const std::int16_t> numbers) {
            return f.ReadPhysicalBlock(first, count, numbers, out, &Bulk);
        };
    }
    template <class T>
    auto Stored(std::int64_t first, std::int64_t count, std::span<T> out) {
        // This throws while the lambda is being made, before Values has checked anything, so an
        // int16 buffer with 4-byte samples fails even for a count of 0. The uint32 reads skip the
        // test.
        if constexpr (std::is_same_v<T, std::int16_t>)
            if (Head.sampleBytes != 2)
                throw Error(Error::Code::Argument, "the recording's samples are not int16 values", Path);
        return [=, this](auto& f, std::span<const std::int16_t> numbers) {
            return f.ReadStoredValues(first, count, numbers, out, &Bulk);
        };
    }
    auto Raw(std::int64_t first, std::int64_t count, std::span<std::int32_t> out) {
        return [=, this](auto& f, std::span<const std::int16_t> numbers) {
            return f.ReadRawBlock(first, count, numbers, out, &Bulk);
        };
    }
};

namespace {

// Each step needs the one before: the type picks the engine class, Source must hold the open file
// before the engine object opens through it, and the header is read only from an object that
// reports itself open. A failure at any step throws, and the unique_ptr then destroys what was
// built so far.
std::unique_ptr<Recording::Impl> Open(const std::filesystem::path& path, std::optional<FileType> type,
                                      platform::IFileBackend& files) {
    auto impl = std::make_unique<Recording::Impl>();
    impl->Path = path;
    // A type given by the caller wins, and the extension is then not looked at, so a file with
    // another extension can still be opened.
    impl->Type = type ? *type : api::TypeFromPath(path);
    impl->Source = std::make_unique<platform::OneFileBackend>(api::PathText(path), files);
    // Asking Source directly gives the error the system's own text and number.
    if (const platform::OpenResult& opened = impl->Source->Opened(); !opened.Ok())
        throw Error(Error::Code::Open, platform::FailureText(opened), path,
                    platform::FailureNumber(opened.Error, opened.Errno));
    const std::size_t before = impl->Warnings.size();
    api::Guarded(Error::Code::Open, path,
                 [&] { impl->File = api::EngineFile(impl->Type, ModeRead, path, impl->Boxes, *impl->Source); });
    TStdFileTS& f = impl->File.Base();
    // Construction can end without an exception and still leave the file unopened; a box shown
    // since before then supplies the reason.
    if (!f.IsOpen)
        throw Error(Error::Code::Open, api::ReasonFrom(impl->Warnings, before, "the header could not be read"), path);
    api::Guarded(Error::Code::Open, path, [&] { impl->Head = api::ReadHeaderValue(impl->Type, impl->File); });
    // What the header says against itself, after what the library reported.
    for (std::string& w : HeaderContradictions(f)) impl->Warnings.push_back(std::move(w));
    // Head.channels is already in frame order, and its numbers were int16 values when
    // ReadHeaderValue stored them, so the cast loses nothing.
    for (const Channel& c : impl->Head.channels) impl->All.push_back(static_cast<std::int16_t>(c.number));
    return impl;
}

}  // namespace

Recording::Recording(const std::filesystem::path& path) : impl_(Open(path, std::nullopt, platform::SystemFiles())) {}
Recording::Recording(const std::filesystem::path& path, FileType type)
    : impl_(Open(path, type, platform::SystemFiles())) {}
Recording::Recording(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

// Takes the type from the extension, as the constructor without a type does, but reaches the file
// through the given backend.
Recording api::RecordingOn(const std::filesystem::path& path, platform::IFileBackend& files) {
    return Recording::Impl::Make(Open(path, std::nullopt, files));
}

Recording::~Recording() {
    // A recording that has been moved from has no impl_ and nothing to close.
    if (impl_) impl_->Close();
}

void Recording::close() noexcept {
    if (impl_) impl_->Close();
}
// False after a move as well as after close.
bool Recording::isOpen() const noexcept { return impl_ && impl_->Source; }

Recording::Recording(Recording&&) noexcept = default;
// Assigning drops the old Impl without calling Close. The order of its members then does the work:
// Bulk and File are destroyed before Source, which they close their handles through.
Recording& Recording::operator=(Recording&&) noexcept = default;

// This and the next two need a recording that has not been moved from. A closed one still answers,
// because Close leaves Path, Head and Warnings alone.
const std::filesystem::path& Recording::path() const noexcept { return impl_->Path; }
const Header& Recording::header() const noexcept { return impl_->Head; }
const std::vector<std::string>& Recording::warnings() const noexcept { return impl_->Warnings; }

std::int64_t Recording::fileSize() const {
    if (!impl_->Source) throw Error(Error::Code::Read, "the recording is closed", impl_->Path);
    const platform::PositionResult length = impl_->Source->Length();
    if (!length.Ok())
        throw Error(Error::Code::Read, platform::FailureText(length), impl_->Path,
                    platform::FailureNumber(length.Error, length.Errno));
    return length.Value;
}

// Frame order, widened to int so that the list can be passed to the reads that take channels.
std::vector<int> Recording::allChannels() const { return {impl_->All.begin(), impl_->All.end()}; }

int Recording::channelNumber(std::string_view name) const {
    const Channel* found = nullptr;
    // The search goes on after a match, because a second channel with the same name makes the
    // answer ambiguous and must throw. Names are compared exactly, including case.
    for (const Channel& c : impl_->Head.channels) {
        if (c.name != name) continue;
        if (found != nullptr)
            throw Error(Error::Code::Argument,
                        "channel name \"" + std::string(name) + "\" is shared by channels " +
                            std::to_string(found->number) + " and " + std::to_string(c.number) + "; use the number",
                        impl_->Path);
        found = &c;
    }
    if (found == nullptr)
        throw Error(Error::Code::Argument, "no channel is named \"" + std::string(name) + "\"", impl_->Path);
    return found->number;
}

std::vector<int> Recording::channelNumbers(std::span<const std::string> names) const {
    std::vector<int> numbers;
    numbers.reserve(names.size());
    // Order and repeated names carry over to the result; the first name that is missing or shared
    // throws, and no partial list is returned.
    for (const std::string& name : names) numbers.push_back(channelNumber(name));
    return numbers;
}

std::size_t Recording::valuesFor(std::int64_t count, std::size_t channels) {
    // The limit counts in doubles, the widest value the reads deliver, so the buffer's size in
    // bytes fits in size_t too. Dividing avoids the overflow a product could have: with a 64-bit
    // size_t and 2 channels, up to 1152921504606846975 frames pass. Zero channels skip the
    // division and need 0 values.
    if (count < 0 || (channels > 0 && static_cast<std::uint64_t>(count) >
                                          std::numeric_limits<std::size_t>::max() / sizeof(double) / channels))
        throw Error(Error::Code::Argument,
                    count < 0 ? std::to_string(count) + " frames asked"
                              : std::to_string(count) + " frames of " + std::to_string(channels) +
                                    " channels are more values than memory can hold",
                    {});
    return static_cast<std::size_t>(count) * channels;
}

void Recording::readPhysical(std::int64_t first, std::int64_t count, std::span<const int> channels,
                             std::span<float> out) {
    // out is passed twice: Values checks its size, and the lambda from Physical writes into it.
    // The other reads below follow the same pattern.
    impl_->Values(first, count, channels, out, impl_->Physical(first, count, out));
}
void Recording::readPhysical(std::int64_t first, std::int64_t count, std::span<const int> channels,
                             std::span<double> out) {
    impl_->Values(first, count, channels, out, impl_->Physical(first, count, out));
}
void Recording::readPhysical(std::int64_t first, std::int64_t count, std::span<float> out) {
    impl_->Values(first, count, out, impl_->Physical(first, count, out));
}
void Recording::readPhysical(std::int64_t first, std::int64_t count, std::span<double> out) {
    impl_->Values(first, count, out, impl_->Physical(first, count, out));
}

void Recording::readRaw(std::int64_t first, std::int64_t count, std::span<const int> channels,
                        std::span<std::int32_t> out) {
    impl_->Values(first, count, channels, out, impl_->Raw(first, count, out));
}
void Recording::readRaw(std::int64_t first, std::int64_t count, std::span<std::int32_t> out) {
    impl_->Values(first, count, out, impl_->Raw(first, count, out));
}

void Recording::readStored(std::int64_t first, std::int64_t count, std::span<const int> channels,
                           std::span<std::uint32_t> out) {
    impl_->Values(first, count, channels, out, impl_->Stored(first, count, out));
}
void Recording::readStored(std::int64_t first, std::int64_t count, std::span<std::uint32_t> out) {
    impl_->Values(first, count, out, impl_->Stored(first, count, out));
}
void Recording::readStored(std::int64_t first, std::int64_t count, std::span<const int> channels,
                           std::span<std::int16_t> out) {
    // Only for recordings with 2-byte samples, as Stored insists; other sizes go through the
    // uint32 overloads.
    impl_->Values(first, count, channels, out, impl_->Stored(first, count, out));
}
void Recording::readStored(std::int64_t first, std::int64_t count, std::span<std::int16_t> out) {
    impl_->Values(first, count, out, impl_->Stored(first, count, out));
}

void Recording::readFrameBytes(std::int64_t first, std::int64_t count, std::span<std::byte> out) {
    const std::int64_t frame = impl_->Head.frameBytes();
    // A width and a buffer size of 0 make Check test the frame range alone, since this buffer is
    // measured in bytes, not values.
    impl_->Check(first, count, 0, 0);
    // Dividing the buffer size avoids overflow in count times frame: 1000 bytes at 12 per frame
    // hold 83 frames, so a count of 84 is refused. A frame size of 0 skips the division.
    if (frame > 0 && static_cast<std::uint64_t>(count) > out.size() / static_cast<std::uint64_t>(frame))
        throw Error(Error::Code::Argument,
                    "the buffer holds " + std::to_string(out.size()) + " bytes, the read needs " +
                        std::to_string(count) + " x " + std::to_string(frame),
                    impl_->Path);
    // The library takes uint8_t, which has the same size as std::byte. The view spans the caller's
    // whole buffer, which may be longer than the frames asked for.
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
    impl_->Run([&](auto& f) { return f.ReadFrameBytes(first, count, bytes, &impl_->Bulk); });
}

}  // namespace qtx
