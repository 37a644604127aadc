#include "qtx/RecordingWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include "api/Engine.h"
#include "formats/BulkKernels.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "platform/Text.h"
#include "tsfile/LinTables.h"

namespace qtx {

namespace {

void Refuse(const std::filesystem::path& path, const std::string& why) { throw Error(Error::Code::Format, why, path); }

void CheckSetup(const std::filesystem::path& path, FileType type, const RecordingSetup& setup) {
    const auto format = static_cast<int>(setup.sampleFormat);
    if (format < 0 || format > 3) Refuse(path, "sample format " + std::to_string(format) + " does not exist");
    if (type == FileType::QTD && format != 0) Refuse(path, "QTD recordings hold 16-bit samples only");
    if (!(std::isfinite(setup.sampleRate) && setup.sampleRate > 0)) Refuse(path, "the sample rate must be above 0");
    if (setup.channels.empty() || setup.channels.size() > 256) Refuse(path, "a recording has 1 to 256 channels");
    std::set<int> seen;
    for (const ChannelSetup& c : setup.channels) {
        if (c.number < 0 || c.number > 255) Refuse(path, "channel " + std::to_string(c.number) + " is not 0..255");
        if (!seen.insert(c.number).second) Refuse(path, "channel " + std::to_string(c.number) + " is listed twice");
        if (!std::isfinite(c.min) || !std::isfinite(c.max))
            Refuse(path, "the limits of channel " + std::to_string(c.number) + " must be finite");
    }
    if (setup.events.size() > 32) Refuse(path, "a recording holds at most 32 events");
    for (const Event& e : setup.events)
        if (e.position < 0 || e.position > 2147483647) Refuse(path, "an event position lies outside 0..2147483647");
}

// Bytes converted and written at a time: one open and one write call for
// many frames, and a block that stays in the caches while it is made.
constexpr std::size_t BlockBytes = std::size_t{256} * 1024;

// The smallest double at or above 1e-30 in extended precision: below it a
// reciprocal channel's physical value stands for the code 0.
double ReciprocalFloor() {
    double d = static_cast<double>(1e-30L);
    if (static_cast<long double>(d) < 1e-30L) d = std::nextafter(d, 1.0);
    return d;
}

// How one frame position's values become stored values without the engine's
// extended arithmetic, where the result provably is the engine's; the rest
// go through the engine one at a time.
struct TChannelRule {
    int Format = 0;
    double Gain = 0, Offset = 0;
    bool Reciprocal = false;
    bool Engine = false;    // physical values: always the engine's way
    bool RawFused = false;  // format 2 codes: a fused multiply-add is the engine's sum
};

// The stored value of a raw code by the rule, or false.
bool StoredOfRaw(const TChannelRule& r, std::int32_t code, std::uint32_t& stored) {
    switch (r.Format) {
        case 0: stored = static_cast<std::uint32_t>(std::clamp(code, -32768, 32767)); return true;
        case 1: stored = static_cast<std::uint32_t>(code); return true;
        case 2: {
            if (!r.RawFused) return false;
            const float f = static_cast<float>(FusedMultiplyAdd(static_cast<double>(code), r.Gain, r.Offset));
            if (std::isinf(f)) return false;
            stored = std::bit_cast<std::uint32_t>(f);
            return true;
        }
        default:
            // code / 2^31 is exact.
            stored = std::bit_cast<std::uint32_t>(static_cast<float>(static_cast<double>(code) * 0x1p-31));
            return true;
    }
}

}  // namespace

struct RecordingWriter::Impl {
    std::filesystem::path Path, Temporary;
    // The recording is built in a temporary beside the target, which takes
    // the target's name, durable, only at the commit.
    platform::AtomicGroup Group;
    std::size_t Ticket = 0;
    std::vector<std::string> Warnings;
    api::CollectingDialogs Boxes{Warnings};  // the engine's boxes, declared before the file that shows them
    api::EngineFile File;
    std::vector<std::int16_t> Numbers;  // frame-position order
    std::int64_t Frames = 0;
    bool Committed = false;
    // Frames go to the file a block at a time, converted here, unless a
    // sensor channel's value depends on a junction's in the frame being
    // filled (its kind's table gives the junction a term that varies): then
    // through the engine's window, a frame at a time.
    bool Blocks = false;
    std::vector<TChannelRule> Rules;  // frame-position order
    std::size_t ValueBytes = 2;
    std::vector<std::uint8_t> Block;
    // The tables of StoreValues, and a block's verdicts.
    std::vector<double> InvGain, Offset;
    std::vector<std::int32_t> Class;
    std::vector<std::uint8_t> ByEngine;

    template <class Fn>
    decltype(auto) Call(Fn&& fn) {
        return api::Guarded(Error::Code::Write, Path, std::forward<Fn>(fn));
    }

    // A failed write leaves the object unusable: the reason is the library's
    // last report.
    void CheckOpen(std::size_t before, const std::string& what) { CheckOpenOr(before, what + " failed"); }
    void CheckOpenOr(std::size_t before, const std::string& fallback) {
        if (File.Base().IsOpen) return;
        std::string reason = api::ReasonFrom(Warnings, before, fallback);
        Warnings.resize(before);
        throw Error(Error::Code::Write, std::move(reason), Path);
    }

    // A call's values: true when they make whole frames for a writer that
    // still takes them, else throws.
    bool Check(std::size_t count) const {
        if (Committed) throw Error(Error::Code::Argument, "the recording is committed already", Path);
        const std::size_t width = Numbers.size();
        if (count % width != 0)
            throw Error(Error::Code::Argument,
                        std::to_string(count) + " values are no whole number of frames of " + std::to_string(width) +
                            " channels",
                        Path);
        return true;
    }

    template <class T, class Put>
    void Append(std::span<const T> values, Put&& put) {
        Check(values.size());
        const std::size_t width = Numbers.size();
        const std::size_t before = Warnings.size();
        // What the library refuses here is a value (beyond the single range of
        // format 2, say); a failed write shows in IsOpen below.
        api::Guarded(Error::Code::Argument, Path, [&] {
            TStdFileTS& f = File.Base();
            for (std::size_t i = 0; i < values.size(); i += width) {
                for (std::size_t c = 0; c < width; ++c) put(f, Numbers[c], values[i + c]);
                f.AppendFrame();
                ++Frames;
            }
        });
        CheckOpen(before, "writing the frames");
    }

    // The rules of each frame position, from the engine's scale pairs.
    void MakeRules(const RecordingSetup& setup) {
        TStdFileTS& f = File.Base();
        const int format = static_cast<int>(setup.sampleFormat);
        // A junction whose term is +0 whatever it holds changes no sensor
        // value (x - +0 is x, zeros' signs included).
        bool compensated = false;
        File.Visit([&](auto& file) {
            for (const ChannelSetup& c : setup.channels) {
                float term = 1;
                if (IsSensorKind(c.kind) && f.HasRefJunction &&
                    !(file.ConstantReferenceTerm(static_cast<std::int16_t>(c.number), term) &&
                      std::bit_cast<std::uint32_t>(term) == 0))
                    compensated = true;
            }
        });
        Blocks = !compensated;
        ValueBytes = format == 0 ? 2 : 4;
        File.Visit([&](auto& file) {
            for (std::size_t p = 0; p < setup.channels.size(); ++p) {
                const ChannelKind kind = setup.channels[p].kind;
                const auto& scale = file.Scale[p];
                TChannelRule r;
                r.Format = format;
                r.Gain = scale.Gain;
                r.Offset = scale.Offset;
                r.Reciprocal = kind == ChannelKind::Reciprocal;
                // A sensor kind with a table delinearizes first.
                r.Engine = IsSensorKind(kind) && static_cast<int>(kind) <= LinTableCount;
                r.RawFused = bulk_read::SumFitsExtended(scale.Gain, scale.Offset, 31);
                Rules.push_back(r);
            }
        });
        // StoreValues' tables over 8 frames, and on.
        const std::size_t width = Rules.size();
        for (std::size_t j = 0; j < width * 8 + bulk_read::TableRunOn; ++j) {
            const TChannelRule& r = Rules[j % width];
            const bool usable = !r.Engine && std::isfinite(r.Gain) && r.Gain != 0 && std::isfinite(r.Offset);
            InvGain.push_back(usable ? 1.0 / r.Gain : 0.0);
            Offset.push_back(r.Offset);
            Class.push_back(!usable        ? bulk_read::ClassEngine
                            : r.Reciprocal ? bulk_read::ClassReciprocal
                                           : bulk_read::ClassLinear);
        }
    }

    // Whole frames from a block: the file, then the sample count.
    void WriteFrames(std::size_t frames, std::size_t before) {
        if (frames == 0) return;
        TStdFileTS& f = File.Base();
        const std::span<const std::uint8_t> bytes(Block.data(), frames * Numbers.size() * ValueBytes);
        bool cached = false;
        if (!Call([&] { return f.AppendRawData(bytes, cached); })) {
            const std::uint32_t cause = f.SystemError != 0 ? f.SystemError : static_cast<std::uint32_t>(f.OpenError);
            f.IsOpen = false;
            CheckOpenOr(before, cause != 0 ? platform::SysErrorMessage(cause) : "writing the frames failed");
        }
        Call([&] { f.SetSampleCount(f.SampleCount + static_cast<std::int64_t>(frames)); });
        Frames += static_cast<std::int64_t>(frames);
    }

    // A stored value as the file holds it: format 0 its low 16 bits.
    void Put(std::uint8_t* out, std::uint32_t stored) const {
        if (ValueBytes == 2) {
            const auto v = static_cast<std::uint16_t>(stored);
            std::memcpy(out, &v, 2);
        } else {
            std::memcpy(out, &stored, 4);
        }
    }

    // Append in blocks: Convert(value, frame position) gives the stored value
    // (a value the format cannot hold throws).
    // Prepare(values, count, block) may convert a whole block into the
    // block's bytes first; it gives the flags of the values it left to
    // Convert (one byte each, not 0), or null when it did them all.
    template <class T, class Prepare, class Convert>
    void AppendBlocks(std::span<const T> values, Prepare&& prepare, Convert&& convert) {
        const std::size_t width = Numbers.size();
        const std::size_t frameBytes = width * ValueBytes;
        const std::size_t perBlock = std::max<std::size_t>(1, BlockBytes / frameBytes);
        const std::size_t frames = values.size() / width;
        const std::size_t before = Warnings.size();
        for (std::size_t first = 0; first < frames;) {
            const std::size_t n = std::min(perBlock, frames - first);
            Block.resize(n * frameBytes);
            std::size_t done = 0;
            try {
                api::Guarded(Error::Code::Argument, Path, [&] {
                    std::uint8_t* out = Block.data();
                    const T* in = values.data() + first * width;
                    const std::uint8_t* left = prepare(in, n * width, out);
                    if (left == nullptr) {
                        done = n;
                        return;
                    }
                    for (std::size_t i = 0; done < n; ++done) {
                        // Only the values left over: the others are in place.
                        if (std::all_of(left + i, left + i + width, [](std::uint8_t f) { return f == 0; })) {
                            i += width;
                            in += width;
                            out += width * ValueBytes;
                            continue;
                        }
                        for (std::size_t c = 0; c < width; ++c, ++i, out += ValueBytes)
                            if (left[i] != 0) Put(out, convert(in[c], c));
                        in += width;
                    }
                });
            } catch (...) {
                // The frames before the refused value's frame are kept.
                WriteFrames(done, before);
                throw;
            }
            WriteFrames(n, before);
            first += n;
        }
    }

    void Discard() noexcept {
        // What the library still reports on the way out is no longer anyone's warning.
        const std::size_t before = Warnings.size();
        try {
            File.Reset();
        } catch (...) {
        }
        Warnings.resize(before);
        if (!Temporary.empty()) Group.Discard(Ticket);
        Temporary.clear();
    }
};

RecordingWriter::RecordingWriter(const std::filesystem::path& path, const RecordingSetup& setup)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    w.Path = path;
    const FileType type = setup.fileType ? *setup.fileType : api::TypeFromPath(path);
    CheckSetup(path, type, setup);
    for (const ChannelSetup& c : setup.channels) w.Numbers.push_back(static_cast<std::int16_t>(c.number));

    std::string temporary;
    if (const platform::FileStatus lent = w.Group.Lend(api::PathText(path), temporary, w.Ticket); !lent.Ok())
        throw Error(Error::Code::Write, lent.Cause(), path, lent.Fault == platform::FileFault::System ? lent.Errno : 0);
    w.Temporary = api::PathFromText(temporary);
    const std::size_t before = w.Warnings.size();
    try {
        w.Call([&] { w.File = api::EngineFile(type, ModeCreate, w.Temporary, w.Boxes); });
        // The library creates the file without a box: the system says why not.
        const std::uint32_t cause = w.File.Base().SystemError;
        w.CheckOpenOr(before, cause != 0 ? platform::SysErrorMessage(cause) : "creating the file failed");
        w.Call([&] {
            using platform::Utf8ToWindows1252;
            TStdFileTS& f = w.File.Base();
            f.SetSampleFormat(static_cast<std::int32_t>(setup.sampleFormat));
            f.ClearChannelSelection();
            for (const std::int16_t n : w.Numbers) f.SelectChannel(n);
            f.SetChannelCount(static_cast<std::int16_t>(w.Numbers.size()));
            for (const ChannelSetup& c : setup.channels) {
                const auto n = static_cast<std::int16_t>(c.number);
                f.SetChannelKind(n, static_cast<std::uint8_t>(c.kind));
                f.SetChannelName(n, Utf8ToWindows1252(c.name));
                f.SetChannelUnit(n, Utf8ToWindows1252(c.unit));
                f.SetChannelMax(n, c.max);
                f.SetChannelMin(n, c.min);
            }
            f.SampleRate = setup.sampleRate;
            f.Comment = Utf8ToWindows1252(setup.comment);
            if (setup.startDayNumber) f.StartTime = *setup.startDayNumber;
            f.SetEventCount(static_cast<std::int16_t>(setup.events.size()));
            for (std::size_t e = 0; e < setup.events.size(); ++e) {
                const auto number = static_cast<std::int16_t>(e + 1);
                f.SetEventPosition(number, setup.events[e].position);
                f.SetEventText(number, Utf8ToWindows1252(setup.events[e].text));
            }
            if (!f.WriteHeader()) f.IsOpen = false;
            // Scale pairs come from the limits just set.
            f.BeginWriteAt(0);
            w.MakeRules(setup);
        });
        w.CheckOpen(before, "writing the header");
    } catch (...) {
        w.Discard();
        throw;
    }
}

RecordingWriter::~RecordingWriter() {
    if (impl_ && !impl_->Committed) impl_->Discard();
}

RecordingWriter::RecordingWriter(RecordingWriter&&) noexcept = default;
RecordingWriter& RecordingWriter::operator=(RecordingWriter&& other) noexcept {
    if (this != &other) {
        if (impl_ && !impl_->Committed) impl_->Discard();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void RecordingWriter::appendPhysical(std::span<const double> values) {
    Impl& w = *impl_;
    if (!w.Blocks || !w.Check(values.size())) {
        w.Append(values,
                 [](TStdFileTS& f, std::int16_t n, double v) { f.SetStoredValue(f.PhysicalToStored(n, v), n); });
        return;
    }
    TStdFileTS& f = w.File.Base();
    const bulk_read::TStoreScale scale{w.InvGain.data(),   w.Offset.data(),        w.Class.data(),
                                       w.Rules.size() * 8, w.Rules.front().Format, ReciprocalFloor()};
    w.AppendBlocks(
        values,
        [&](const double* in, std::size_t count, std::uint8_t* out) -> const std::uint8_t* {
            w.ByEngine.resize(count);
            return bulk_read::StoreValues(in, count, scale, out, w.ByEngine.data()) ? w.ByEngine.data() : nullptr;
        },
        [&](double v, std::size_t p) { return f.PhysicalToStored(w.Numbers[p], v); });
}

void RecordingWriter::appendRaw(std::span<const std::int32_t> values) {
    Impl& w = *impl_;
    if (!w.Blocks || !w.Check(values.size())) {
        w.Append(values, [](TStdFileTS& f, std::int16_t n, std::int32_t v) { f.SetRawValue(v, n); });
        return;
    }
    TStdFileTS& f = w.File.Base();
    w.AppendBlocks(
        values,
        [&](const std::int32_t*, std::size_t count, std::uint8_t*) -> const std::uint8_t* {
            w.ByEngine.assign(count, 1);
            return w.ByEngine.data();
        },
        [&](std::int32_t v, std::size_t p) {
            std::uint32_t stored = 0;
            if (StoredOfRaw(w.Rules[p], v, stored)) return stored;
            // The engine's rule, through the first frame of its window.
            w.File.Visit([](auto& file) { file.FrameBase = 0; });
            f.SetRawValue(v, w.Numbers[p]);
            return f.GetStoredSample(w.Numbers[p]);
        });
}

void RecordingWriter::appendStored(std::span<const std::uint32_t> values) {
    Impl& w = *impl_;
    if (!w.Blocks || !w.Check(values.size())) {
        w.Append(values, [](TStdFileTS& f, std::int16_t n, std::uint32_t v) { f.SetStoredValue(v, n); });
        return;
    }
    w.AppendBlocks(
        values,
        [&](const std::uint32_t* in, std::size_t count, std::uint8_t* out) -> const std::uint8_t* {
            if (w.ValueBytes == 2) {
                for (std::size_t i = 0; i < count; ++i) w.Put(out + 2 * i, in[i]);
            } else {
                std::memcpy(out, in, count * 4);
            }
            return nullptr;
        },
        [](std::uint32_t v, std::size_t) { return v; });
}

std::int64_t RecordingWriter::frameCount() const noexcept { return impl_->Frames; }
const std::filesystem::path& RecordingWriter::path() const noexcept { return impl_->Path; }
const std::vector<std::string>& RecordingWriter::warnings() const noexcept { return impl_->Warnings; }

void RecordingWriter::commit() {
    Impl& w = *impl_;
    if (w.Committed) throw Error(Error::Code::Argument, "the recording is committed already", w.Path);
    const std::size_t before = w.Warnings.size();
    try {
        w.Call([&] {
            TStdFileTS& f = w.File.Base();
            f.FlushWindow();
            // Blocks kept while another program held the file go in first.
            if (f.IsOpen && (!f.FlushCache() || f.CacheUsed > 0)) {
                if (f.CacheUsed > 0) f.ReportSystemError(platform::ErrorSharingViolation);
                f.IsOpen = false;
            }
            f.SetSampleCount(w.Frames);
            if (f.IsOpen && !f.WriteHeader()) f.IsOpen = false;
        });
        w.CheckOpen(before, "writing the recording");
        w.Call([&] { w.File.Reset(); });
        const std::vector<platform::FileStatus> done = w.Group.Commit();
        w.Temporary.clear();  // committed or removed by the group
        if (done.empty() || !done.front().Ok())
            throw Error(Error::Code::Write, done.empty() ? "the recording was not committed" : done.front().Cause(),
                        w.Path);
    } catch (...) {
        w.Discard();
        w.Committed = true;  // nothing left to write to
        throw;
    }
    w.Committed = true;
}

}  // namespace qtx
