// Bulk reads: many frames of several channels in one call, a window at a time.
//
// The values are exactly those of the per-sample operations after SeekSample /
// SkipFrames(1): the windows start at the first frame asked for and follow each
// other as SkipFrames would load them, and every value that is not decoded by
// one of the tight loops below is taken from the per-sample operation itself,
// with FrameBase pointing at its frame.  The tight loops cover what dominates
// real recordings and are written so that the compiler can vectorise them:
// stored values and codes in every format, and the linear value of linear
// kinds in format 0 (where a double sum is provably the engine's extended sum)
// and format 2 (the stored single itself).
//
// Reads of whole frames skip the window: each piece is read straight into the
// caller's array, at the tail of the part its values fill, and widened in
// place from the front (a value is never narrower than what it is made of, so
// every write lands on bytes already decoded).  A plain copy is the read alone.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "formats/BulkFile.h"
#include "formats/BulkKernels.h"
#include "formats/SampleValues.ipp"
#include "formats/TimeSeriesFile.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"

namespace qtx {
namespace bulk_read {

inline std::int16_t Int16At(const std::uint8_t* Window, std::size_t Index) {
    std::int16_t v;
    std::memcpy(&v, Window + Index * 2, sizeof v);
    return v;
}
inline std::uint32_t Bits32At(const std::uint8_t* Window, std::size_t Index) {
    std::uint32_t v;
    std::memcpy(&v, Window + Index * 4, sizeof v);
    return v;
}

// The smallest single above 1e-30, compared in extended precision as
// Reciprocal compares: the singles from it on have a reciprocal.
inline float ReciprocalFloor() {
    float f = static_cast<float>(1e-30L);
    if (static_cast<Extended>(f) <= 1e-30L) f = std::nextafter(f, 1.0f);
    return f;
}

// Reciprocal's value (Floor: ReciprocalFloor()).  One division in single
// precision rounds as the engine's extended one rounded to single does (64
// bits are more than twice 24 and 2).  At and below 1e-30 the value is
// +-1e30 by the sign, -1e30 for zero and for a not-a-number.
inline float ReciprocalOf(float X, float Floor) {
    if (std::fabs(X) >= Floor) return 1.0f / X;
    return X > 0 ? 1e30f : -1e30f;
}

// One output column: Out[k x Stride] := Value(window index k x Frame + Position).
template <class T, class F>
void Column(T* Out, std::size_t Stride, std::int32_t Frames, std::size_t Frame, std::size_t Position, F&& Value) {
    for (std::int32_t k = 0; k < Frames; ++k)
        Out[static_cast<std::size_t>(k) * Stride] = Value(static_cast<std::size_t>(k) * Frame + Position);
}

}  // namespace bulk_read

template <class THeader>
bool TTimeSeriesFile<THeader>::BulkOpen(bulk_read::TBulkFile* Bulk) {
    if (Bulk && Bulk->Handle.valid() && Bulk->Handle.Backend() != &Files()) Bulk->Close();
    if (!Bulk || !Bulk->Handle.valid()) {
        if (!OpenWithRetry(3, true)) return false;
        if (Bulk) {
            Bulk->Handle = platform::File(Files(), FHandle);
            Bulk->Position = -1;
        }
        return true;
    }
    FHandle = Bulk->Handle.get();
    // Held again as an open holds the file: someone else's hold is waited
    // for as OpenWithRetry waits for it.
    const std::uint32_t error = RetryWhileHeld(3, [&] {
        const platform::FileDone held = Bulk->Handle.Hold(true);
        if (!held.Ok()) {
            SystemError = held.Error;
            SystemErrno = held.Errno;
        }
        return held.Error;
    });
    if (error == platform::ErrorSuccess) return true;
    ReportSystemError(error);
    return false;
}

template <class THeader>
void TTimeSeriesFile<THeader>::BulkClose(bulk_read::TBulkFile* Bulk) noexcept {
    if (FHandle == platform::InvalidHandle) return;
    if (!Bulk || Bulk->Handle.get() != FHandle)
        Files().Close(FHandle);
    else if (!Bulk->Handle.Hold(false))
        Bulk->Close();  // a handle that cannot give its hold up must not keep the file from others
    // The other operations open their own.
    FHandle = platform::InvalidHandle;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::BulkPositionAt(bulk_read::TBulkFile* Bulk, std::int64_t Frame) {
    const std::int64_t at = FramePosition(Frame);
    const bool kept = Bulk && Bulk->Handle.get() == FHandle;
    if (kept && Bulk->Position == at) return true;
    const bool done = SeekTo(at);
    if (kept) Bulk->Position = done ? at : -1;
    return done;
}

template <class THeader>
std::int32_t TTimeSeriesFile<THeader>::BulkReadBytes(bulk_read::TBulkFile* Bulk, std::uint8_t* To, std::int32_t Count) {
    const std::int32_t got = Kept(Files().Read(FHandle, To, Count));
    if (Bulk && Bulk->Handle.get() == FHandle)
        Bulk->Position = got == Count && Bulk->Position >= 0 ? Bulk->Position + got : -1;
    return got;
}

template <class THeader>
template <class T, class Direct, class Decode, class Tail>
bool TTimeSeriesFile<THeader>::ReadBlocks(std::int64_t First, std::int64_t Count,
                                          std::span<const std::int16_t> Channels, std::span<T> Out,
                                          bulk_read::TBulkFile* Bulk, Direct&& direct, Decode&& decode, Tail&& tail) {
    if (First < 0 || Count < 0 || CheckedAdd<std::int64_t>(First, Count) > FHeader->Fields.SampleCount)
        throw ERangeError();
    for (const std::int16_t ch : Channels) CheckRange<std::int16_t>(ch, 0, 255);
    const auto width = static_cast<std::int64_t>(Channels.size());
    if (static_cast<std::uint64_t>(CheckedMul<std::int64_t>(Count, width)) > Out.size()) throw ERangeError();
    if (Count == 0 || width == 0) return true;

    // The window block may become the read buffer: what it held is saved or
    // dropped first, and it holds no position afterwards.
    LeaveWindow();
    WindowStart = WindowEnd = CurrentFrame = -1;
    PendingFrames = 0;
    FrameBase = 0;
    if (SelectedCount <= 0) {
        // Nothing recorded: every channel reads as not recorded.
        std::fill_n(Out.begin(), static_cast<std::size_t>(Count * width), T{});
        return true;
    }

    if (!BulkOpen(Bulk)) {
        EndOfData = true;
        return false;
    }
    struct Guard {
        TTimeSeriesFile& F;
        bulk_read::TBulkFile* Bulk;
        ~Guard() {
            F.BulkClose(Bulk);
            F.FrameBase = 0;
        }
    } guard{*this, Bulk};
    if (!BulkPositionAt(Bulk, First)) {
        ReportSystemError(SystemError);
        EndOfData = true;
        return false;
    }
    const std::int32_t frame = FrameSize();
    const auto outFrame = static_cast<std::int64_t>(sizeof(T)) * width;
    const bool inPlace = outFrame >= frame && direct();
    // Input per piece read in place: large enough that the call's own cost
    // vanishes, small enough that it is still in the cache when decoded.  A
    // plain copy reads everything at once.
    constexpr std::int64_t PieceBytes = std::int64_t{128} * 1024, CopyBytes = std::int64_t{1} << 30;
    // A call whose output is far larger than the caches, of int16 or int32
    // codes that widen: each piece goes into the window block (up to 64 KiB,
    // which stays in the cache) and is widened from there straight to memory
    // (BulkKernels.h), so that the output's lines are not read in first.
    // (The loops of singles store through the caches.)
    constexpr std::int64_t PastCachesBytes = std::int64_t{16} << 20, PastPieceBytes = std::int64_t{64} * 1024;
    const int format = sample_values::TValues<THeader>::FormatOf(*this);
    const bool past = inPlace && (format == 0 || format == 1) && outFrame > frame &&
                      CheckedMul<std::int64_t>(Count, outFrame) >= PastCachesBytes;
    const std::int64_t perPiece =
        past      ? std::max<std::int64_t>(1, std::min<std::int64_t>(PastPieceBytes / frame, FramesPerWindow))
        : inPlace ? std::max<std::int64_t>(1, (outFrame == frame ? CopyBytes : PieceBytes) / frame)
                  : FramesPerWindow;
    // The frames a widening read sets aside: less than a cache line and a frame.
    alignas(64) std::uint8_t aside[2048];
    for (std::int64_t done = 0; done < Count;) {
        const std::int64_t frames = std::min(Count - done, perPiece);
        const auto bytes = static_cast<std::int32_t>(CheckedMul<std::int64_t>(frames, frame));
        const auto values = static_cast<std::size_t>(frames * width);
        const std::span<T> out = Out.subspan(static_cast<std::size_t>(done * width), values);
        std::uint8_t* in =
            inPlace && !past ? reinterpret_cast<std::uint8_t*>(out.data() + values) - bytes : WindowBytes(bytes);
        // A widening read goes to the start of the cache line below its place,
        // where the kernel copies fastest.  Widened from the front, the last
        // frames would then be overwritten before they are read, so `held` of
        // them are set aside first: each frame's values grow by outFrame -
        // frame bytes, and the held frames make up for the shift.
        std::int64_t below = 0, held = 0;
        if (inPlace && !past && outFrame > frame) {
            below = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(in) % 64);
            held = std::min(frames, (below + outFrame - frame - 1) / (outFrame - frame));
            if (below > in - reinterpret_cast<std::uint8_t*>(out.data()) ||
                held * frame > static_cast<std::int64_t>(sizeof aside))
                below = held = 0;
            in -= below;
        }
        const std::int32_t got = BulkReadBytes(Bulk, in, bytes);
        if (got != bytes) {
            ReportReadError(got);
            EndOfData = true;
            return false;
        }
        if (!inPlace) {
            decode(static_cast<std::int32_t>(frames), out);
        } else {
            const auto front = static_cast<std::size_t>((frames - held) * width);
            std::memcpy(aside, in + (frames - held) * frame, static_cast<std::size_t>(held * frame));
            if (front > 0) tail(in, front, out.data(), past);
            if (held > 0) tail(aside, values - front, out.data() + front, false);
        }
        done += frames;
    }
    EndOfData = false;
    return true;
}

namespace bulk_read {

// The decoders of one request, each for the Frames frames of a loaded window.
template <class THeader>
struct TDecoder {
    using File = TTimeSeriesFile<THeader>;
    using V = sample_values::TValues<THeader>;

    TDecoder(File& f, std::span<const std::int16_t> channels, TBulkFile* bulk) : F(f), Channels(channels), Bulk(bulk) {}

    File& F;
    std::span<const std::int16_t> Channels;

    // Channels lists every recorded channel once, in frame-position order.
    bool WholeFrames() const {
        if (static_cast<std::int64_t>(Channels.size()) != F.SelectedCount) return false;
        for (std::size_t c = 0; c < Channels.size(); ++c)
            if (F.PositionOf[static_cast<std::size_t>(Channels[c])] != static_cast<std::int16_t>(c)) return false;
        return true;
    }

    // The value of a channel in frame k of the window through the per-sample
    // operation; the caller restores FrameBase.
    template <class Get>
    auto OneByOne(std::int16_t Channel, std::int32_t k, Get get) {
        F.FrameBase = CheckedMul<std::int32_t>(k, F.SelectedCount);
        return get(Channel);
    }

    // Per column: zeros for a channel that is not recorded, Fast when it
    // gives a tight loop for the column, else the per-sample operation.
    template <class T, class Fast, class Slow>
    void Columns(std::int32_t Frames, std::span<T> Out, Fast fast, Slow slow) {
        const std::size_t width = Channels.size();
        for (std::size_t c = 0; c < width; ++c) {
            const std::int16_t ch = Channels[c];
            const std::int16_t p = F.PositionOf[static_cast<std::size_t>(ch)];
            T* out = Out.data() + c;
            if (p < 0) {
                Column(out, width, Frames, 0, 0, [](std::size_t) { return T{}; });
                continue;
            }
            if (fast(out, width, Frames, p)) continue;
            for (std::int32_t k = 0; k < Frames; ++k)
                out[static_cast<std::size_t>(k) * width] = static_cast<T>(OneByOne(ch, k, slow));
        }
        F.FrameBase = 0;
    }

    int Format() const { return V::FormatOf(F); }
    const std::uint8_t* Window() const { return F.Buffer.get(); }
    std::size_t FrameValues() const { return static_cast<std::size_t>(F.SelectedCount); }

    // Kinds whose physical value is the linear value.
    bool LinearKind(std::int16_t Position) const {
        const std::uint16_t kind = V::KindAt(F, Position);
        return kind != KindReciprocal && !sample_values::IsSensorKind(kind);
    }
    // Format 0 positions whose linear value the double loop gets exactly.
    bool FastScaled(std::int16_t Position) const {
        const TScalePair& s = V::ScaleAt(F, Position);
        return Format() == 0 && LinearKind(Position) && DoubleRoundsOnce(s.Gain, s.Offset, 15);
    }
    // Positions whose linear value the whole-frame loops decode exactly (the
    // kind's rule, if any, comes after).
    bool FastWhole(std::int16_t Position) const {
        const TScalePair& s = V::ScaleAt(F, Position);
        switch (Format()) {
            case 0: return DoubleRoundsOnce(s.Gain, s.Offset, 15);
            case 1: return SumFitsExtended(s.Gain, s.Offset, 31);
            case 3: return std::isfinite(s.Gain) && std::isfinite(s.Offset);
            default: return false;
        }
    }
    // Format 1 positions whose linear value a fused multiply-add gets exactly:
    // the product needs up to 55 bits, so the one rounding must come from it.
    bool FastInt32(std::int16_t Position) const {
        const TScalePair& s = V::ScaleAt(F, Position);
        return Format() == 1 && LinearKind(Position) && SumFitsExtended(s.Gain, s.Offset, 31);
    }

    // The scale tables of whole frames (BulkFile.h), kept in Bulk when there
    // is one and made again only when the scaling they were made for changed.
    using TScaleTables = TBulkFile::TScaleTables;
    TBulkFile* Bulk = nullptr;
    TScaleTables Own;
    const TScaleTables& Tables() {
        TScaleTables& t = Bulk ? Bulk->Tables : Own;
        const std::size_t sel = FrameValues();
        bool same = t.Format == Format() && t.KeyGain.size() == sel;
        for (std::size_t p = 0; same && p < sel; ++p)
            same = std::bit_cast<std::uint32_t>(t.KeyGain[p]) == std::bit_cast<std::uint32_t>(F.Scale[p].Gain) &&
                   std::bit_cast<std::uint32_t>(t.KeyOffset[p]) == std::bit_cast<std::uint32_t>(F.Scale[p].Offset) &&
                   t.KeyKind[p] == V::KindAt(F, static_cast<std::int16_t>(p));
        if (!same) MakeTables(t);
        return t;
    }
    // Formats 0 and 1 with every position fast: the frame's scale pairs
    // repeated over a period of whole frames and whole vector blocks, in
    // double and for int16 codes in single too (used for float output where
    // every position's sum is exact in a double: rounded to float once by a
    // fused multiply-add, it is the engine's double rounded to float; where
    // a sum needs more bits, that double may fall halfway between two floats
    // that the exact sum does not).
    void MakeTables(TScaleTables& t) {
        const std::size_t sel = FrameValues();
        t = TScaleTables{};
        t.Format = Format();
        for (std::size_t p = 0; p < sel; ++p) {
            t.KeyGain.push_back(F.Scale[p].Gain);
            t.KeyOffset.push_back(F.Scale[p].Offset);
            t.KeyKind.push_back(V::KindAt(F, static_cast<std::int16_t>(p)));
        }
        bool fused = Format() == 0;
        for (std::size_t p = 0; p < sel; ++p) {
            const auto pos = static_cast<std::int16_t>(p);
            const TScalePair& s = F.Scale[p];
            if (!FastWhole(pos)) return;
            fused = fused && SumFitsDouble(s.Gain, s.Offset, 15);
        }
        const std::size_t period = sel * 16 * std::max<std::size_t>(1, 32 / sel);
        t.Period = period;
        for (std::size_t j = 0; j < period + TableRunOn; ++j) {
            const TScalePair& s = F.Scale[j % sel];
            if (Format() == 3) {
                t.GainExp.push_back(s.Gain == 0 ? 0 : std::ilogb(s.Gain));
                t.GainZero.push_back(s.Gain == 0);
                t.OffsetLow.push_back(s.Offset == 0 ? 1 << 20 : std::ilogb(s.Offset) - 23);
                t.OffsetTop.push_back(s.Offset == 0 ? -(1 << 20) : std::ilogb(s.Offset) + 1);
                const TFields fields =
                    AlwaysExact(t.GainExp.back(), s.Gain == 0, t.OffsetLow.back(), t.OffsetTop.back());
                t.FieldLow.push_back(fields.Low);
                t.FieldSpan.push_back(fields.Span);
            }
            if (Format() == 0) {
                t.SingleGain.push_back(s.Gain);
                t.SingleOffset.push_back(s.Offset);
            }
            t.Gain.push_back(s.Gain);
            t.Offset.push_back(s.Offset);
        }
        t.Fused = fused;
    }

    // Whole frames whose values are as wide as the sample format says: 16
    // bits in format 0 and QTD, 32 in formats 1..3.
    bool DirectFrames() const {
        const int format = Format();
        const int width = format == 0 ? 2 : V::Is32Bit(format) ? 4 : 0;
        return F.SampleBytes == width && WholeFrames();
    }
    bool AllLinear() const {
        for (std::size_t p = 0; p < FrameValues(); ++p)
            if (!LinearKind(static_cast<std::int16_t>(p))) return false;
        return true;
    }

    // Whole frames of normalised singles: the blocks the loop leaves are
    // decoded by the engine's own rule for the linear value, and with Kinds
    // (the frames' kinds are decoded too) for the physical value.
    template <class T>
    void NormalisedTail(const TScaleTables& t, const std::uint8_t* In, std::size_t Values, T* Out, bool Kinds = false) {
        const std::size_t sel = FrameValues();
        const TSingleScale scale{t.Gain.data(),
                                 t.Offset.data(),
                                 t.GainExp.data(),
                                 t.GainZero.data(),
                                 t.OffsetLow.data(),
                                 t.OffsetTop.data(),
                                 t.FieldLow.data(),
                                 t.FieldSpan.data(),
                                 t.Period,
                                 sel,
                                 Kinds ? PeriodClasses(t) : nullptr,
                                 ReciprocalFloor()};
        for (std::size_t i = 0; i < Values;) {
            i += ScaleSingles(In + i * 4, Values - i, scale, i % scale.Period, Out + i);
            const std::size_t n = std::min(SingleBlock, Values - i);
            std::uint32_t bits[SingleBlock];
            std::memcpy(bits, In + i * 4, n * 4);
            for (std::size_t k = 0; k < n; ++k) {
                const auto pos = static_cast<std::int16_t>((i + k) % sel);
                Out[i + k] = static_cast<T>(Kinds && !LinearKind(pos)
                                                ? PhysicalOfStored(bits[k], pos)
                                                : V::Scaled(sample_values::SingleOf(bits[k]), F.Scale[pos]));
            }
            i += n;
        }
    }
    // The classes of Classes over the period of the scale tables, run on as
    // they are.
    std::vector<std::int32_t> TableClasses;
    const std::int32_t* PeriodClasses(const TScaleTables& t) {
        if (TableClasses.empty()) {
            MakeClasses();
            const std::size_t sel = FrameValues(), n = t.Period + TableRunOn;
            TableClasses.resize(n);
            for (std::size_t j = 0; j < n; j += sel)
                std::copy_n(Classes.begin(), std::min(sel, n - j),
                            TableClasses.begin() + static_cast<std::ptrdiff_t>(j));
        }
        return TableClasses.data();
    }

    // Whole frames decoded in place by one of the loops of BulkKernels.
    // (Other kinds need the frames in the window: a value that the engine
    // refuses is left to it.)
    bool DirectPhysical() {
        if (!DirectFrames() || !(AllLinear() || KindsInPlace())) return false;
        return Format() == 2 || !Tables().Gain.empty();
    }
    // Other kinds in place too where ApplyKinds decodes every one of them
    // and no linear value can lie beyond the single range (format 2 holds
    // singles; formats 0 and 1 by their scale pairs), or (format 3, whose
    // singles may stand for anything) the loop leaves a block with such a
    // value to the engine's rule before it is overwritten (NormalisedTail).
    bool KindsInPlace() {
        const int format = Format();
        if (format > 3) return false;
        MakeClasses();
        for (std::size_t p = 0; p < FrameValues(); ++p) {
            const auto pos = static_cast<std::int16_t>(p);
            if (LinearKind(pos)) continue;
            if (Classes[p] == ClassLinear) return false;
            const TScalePair& s = V::ScaleAt(F, pos);
            const double codes = format == 0 ? 32768.0 : 2147483648.0;
            if (format < 2 &&
                !(std::fabs(static_cast<double>(s.Gain)) * codes + std::fabs(static_cast<double>(s.Offset)) <= 3e38))
                return false;
        }
        return true;
    }
    // Whether the kinds' rules change any value that PhysicalTail decodes in
    // place.
    template <class T>
    bool KindsChange() {
        if (AllLinear()) return false;
        MakeClasses();
        // A float is its own single: without reciprocals nothing changes
        // (the verdict on infinite singles is not needed here), and adding
        // +0 changes only a -0.  A sum code x gain + offset of integer codes
        // is -0 only with an offset of -0, or when a sum that is not 0
        // underflows; it is a multiple of the lowest bit of gain and offset,
        // not below the smallest single while neither is subnormal.
        if constexpr (std::is_same_v<T, float>) {
            bool changes = false;
            for (std::size_t p = 0; p < FrameValues() && !changes; ++p) {
                if (Classes[p] == ClassReciprocal) changes = true;
                if (Classes[p] != ClassSingleSum) continue;
                const TScalePair& s = V::ScaleAt(F, static_cast<std::int16_t>(p));
                changes = Format() > 1 || std::signbit(s.Offset) || std::fpclassify(s.Gain) == FP_SUBNORMAL ||
                          std::fpclassify(s.Offset) == FP_SUBNORMAL;
            }
            return changes;
        }
        return true;
    }
    // Whole frames decoded in place with their kinds' rules: int16 codes in
    // the same pass.
    template <class T>
    void PhysicalKindsTail(const std::uint8_t* In, std::size_t Values, T* Out, bool PastCaches) {
        if (Format() == 3 && !AllLinear()) return NormalisedTail(Tables(), In, Values, Out, true);
        const bool kinds = KindsChange<T>();
        if (kinds && Format() == 0) return ScaledInt16(In, Values, Out, PastCaches, PeriodClasses(Tables()));
        PhysicalTail(In, Values, Out, PastCaches);
        if (kinds) ApplyKinds(Out, Values, TKindPass{Classes.data(), FrameValues() * 8, ReciprocalFloor()});
    }
    // GetPhysicalSample's rule for a stored value of a reciprocal kind, or of
    // a sensor kind in a recording without a junction (the classes
    // ApplyKinds decodes in format 3).
    double PhysicalOfStored(std::uint32_t Stored, std::int16_t Position) {
        const double linear = V::LinearOfStored(F, Stored, Position);
        const std::uint16_t kind = V::KindAt(F, Position);
        if (kind == KindReciprocal) return F.Reciprocal(ToSingle(linear));
        return V::Linearized(F, F.ChannelAt[static_cast<std::size_t>(Position)], kind, linear);
    }
    // Whole frames in the window that the loops decode.
    bool WindowWhole() { return DirectFrames() && (Format() == 2 || !Tables().Gain.empty()); }
    template <class T>
    void PhysicalTail(const std::uint8_t* In, std::size_t Values, T* Out, bool PastCaches) {
        if (Format() == 2) return SingleToReal(In, Values, Out);
        const TScaleTables& t = Tables();
        if (Format() == 3) return NormalisedTail(t, In, Values, Out);
        if (Format() == 1)
            ScaleInt32(In, Values, TInt32Scale{t.Gain.data(), t.Offset.data(), t.Period, FrameValues(), PastCaches},
                       Out);
        else
            ScaledInt16(In, Values, Out, PastCaches);
    }
    // Int16 codes by the scale tables; with Kinds (PeriodClasses) their
    // kinds' rules too.
    template <class T>
    void ScaledInt16(const std::uint8_t* In, std::size_t Values, T* Out, bool PastCaches,
                     const std::int32_t* Kinds = nullptr) {
        const TScaleTables& t = Tables();
        ScaleInt16(In, Values,
                   TInt16Scale{t.Gain.data(), t.Offset.data(), t.SingleGain.data(), t.SingleOffset.data(), t.Period,
                               FrameValues(), t.Fused, PastCaches, Kinds, ReciprocalFloor()},
                   Out);
    }

    // The class of each position for ApplyKinds, over 8 frames and run on:
    // the kinds whose rule needs no table and no junction; the others stay
    // ClassLinear there and are decoded column by column.
    std::vector<std::int32_t> Classes;
    void MakeClasses() {
        if (!Classes.empty()) return;
        const std::size_t sel = FrameValues();
        std::vector<std::int32_t> frame(sel, ClassLinear);
        for (std::size_t p = 0; p < sel; ++p) {
            const std::uint16_t kind = V::KindAt(F, static_cast<std::int16_t>(p));
            if (kind == KindReciprocal) {
                frame[p] = ClassReciprocal;
            } else if (sample_values::IsSensorKind(kind) &&
                       kind > static_cast<std::uint32_t>(std::max(LinTableCount, 0))) {
                // A junction's term that is always a zero adds nothing but
                // the sign of a zero sum.
                float term = 1;
                if (!F.HasRefJunction)
                    frame[p] = ClassSingle;
                else if (F.ConstantReferenceTerm(F.ChannelAt[p], term) && term == 0)
                    frame[p] = std::signbit(term) ? ClassSingle : ClassSingleSum;
            }
        }
        for (std::size_t j = 0; j < sel * 8 + TableRunOn; ++j) Classes.push_back(frame[j % sel]);
    }

    // Where a column's linear values come from: a loop's sum where that is
    // provably the engine's (see FastScaled, FastInt32 and the normalised
    // singles in Physical), else the engine's own LinearOfStored.
    enum class How { Int16, Int32, Single, Normalised, Engine };
    struct TSource {
        How Is = How::Engine;
        std::int16_t Position = 0;
        double Gain = 0, Offset = 0;
        int GainExp = 0, OffsetLow = 0, OffsetTop = 0;  // as in TSingleScale
    };
    TSource SourceOf(std::int16_t Position) const {
        const TScalePair& s = V::ScaleAt(F, Position);
        TSource src{How::Engine, Position, s.Gain, s.Offset};
        switch (Format()) {
            case 0:
                if (DoubleRoundsOnce(s.Gain, s.Offset, 15)) src.Is = How::Int16;
                break;
            case 1:
                if (SumFitsExtended(s.Gain, s.Offset, 31)) src.Is = How::Int32;
                break;
            case 2: src.Is = How::Single; break;
            case 3:
                if (std::isfinite(s.Gain) && std::isfinite(s.Offset)) {
                    src.Is = How::Normalised;
                    src.GainExp = s.Gain == 0 ? 0 : std::ilogb(s.Gain);
                    src.OffsetLow = s.Offset == 0 ? 1 << 20 : std::ilogb(s.Offset) - 23;
                    src.OffsetTop = s.Offset == 0 ? -(1 << 20) : std::ilogb(s.Offset) + 1;
                }
                break;
            default: break;
        }
        return src;
    }
    // The linear value at window index I, exactly as LinearOfStored gives it.
    double LinearAt(const TSource& S, std::size_t I) const {
        const std::uint8_t* w = Window();
        switch (S.Is) {
            case How::Int16: return static_cast<double>(Int16At(w, I)) * S.Gain + S.Offset;
            case How::Int32:
                return FusedMultiplyAdd(static_cast<double>(static_cast<std::int32_t>(Bits32At(w, I))), S.Gain,
                                        S.Offset);
            case How::Single: return static_cast<double>(std::bit_cast<float>(Bits32At(w, I)));
            case How::Normalised: {
                const std::uint32_t bits = Bits32At(w, I);
                const int field = static_cast<int>((bits >> 23) & 0xFFu);
                bool exact = field != 255 && ((bits << 1) == 0 || S.Gain == 0);
                if (!exact && field != 0 && field != 255) {
                    const int es = field - 127;
                    const int top = std::max(es + S.GainExp + 2, S.OffsetTop) + 1;
                    exact = top - std::min(es - 46 + S.GainExp, S.OffsetLow) <= 64;
                }
                if (exact) return FusedMultiplyAdd(static_cast<double>(std::bit_cast<float>(bits)), S.Gain, S.Offset);
                break;
            }
            case How::Engine: break;
        }
        return V::LinearOfStored(F, V::StoredAt(F, static_cast<std::int64_t>(I)), S.Position);
    }

    // The junction's term of each frame of the window (Delinearize of its
    // linear value as a single), per junction position and sensor kind:
    // worked out once for all the columns that share them.  Emptied for
    // every window.
    struct TTerms {
        std::size_t Junction;
        std::int16_t Kind;
        std::vector<float> Values;
    };
    std::vector<TTerms> Terms;
    const std::vector<float>& TermsOf(std::size_t Junction, std::int16_t Kind, std::int32_t Frames) {
        for (const TTerms& t : Terms)
            if (t.Junction == Junction && t.Kind == Kind) return t.Values;
        TTerms t{Junction, Kind, {}};
        const std::size_t sel = FrameValues();
        const TSource src = SourceOf(static_cast<std::int16_t>(Junction));
        std::uint32_t last = 0;
        float term = 0;
        t.Values.reserve(static_cast<std::size_t>(Frames));
        for (std::int32_t k = 0; k < Frames; ++k) {
            const std::int64_t j = CheckRange<std::int64_t>(
                static_cast<std::int64_t>(static_cast<std::size_t>(k) * sel + Junction), 0, WindowValues - 1);
            const float ref = ToSingle(LinearAt(src, static_cast<std::size_t>(j)));
            if (k == 0 || std::bit_cast<std::uint32_t>(ref) != last) term = Delinearize(Kind, ref);
            last = std::bit_cast<std::uint32_t>(ref);
            t.Values.push_back(term);
        }
        Terms.push_back(std::move(t));
        return Terms.back().Values;
    }

    // The physical values of a reciprocal or sensor channel at frame position
    // Position, as GetPhysicalSample gives them: the kind, the scale pair, the
    // table and the reference junction's position looked up once, the
    // junction's term once per frame.
    template <class T>
    void KindColumn(T* Out, std::size_t Stride, std::int32_t Frames, std::int16_t Position) {
        const std::size_t sel = FrameValues();
        const auto at = [&](std::int32_t k) { return static_cast<std::size_t>(k) * sel; };
        const TSource src = SourceOf(Position);
        const std::uint16_t kind = V::KindAt(F, Position);
        const std::int16_t ch = F.ChannelAt[static_cast<std::size_t>(Position)];
        if (kind == KindReciprocal) {
            const float floor = ReciprocalFloor();
            for (std::int32_t k = 0; k < Frames; ++k) {
                const double linear = LinearAt(src, at(k) + static_cast<std::size_t>(Position));
                const float x = static_cast<float>(linear);
                // A finite value beyond the single range is refused by the engine.
                Out[static_cast<std::size_t>(k) * Stride] =
                    std::isinf(x) && std::isfinite(linear)
                        ? static_cast<T>(OneByOne(ch, k, [&](std::int16_t c) { return F.File::GetPhysicalSample(c); }))
                        : static_cast<T>(ReciprocalOf(x, floor));
            }
            F.FrameBase = 0;
            return;
        }
        const auto sensor = static_cast<std::int16_t>(kind);
        // A kind without a table passes the signal through Linearize.
        const bool table = kind <= static_cast<std::uint32_t>(std::max(LinTableCount, 0));
        std::size_t junction = 0;
        const bool compensated = F.HasRefJunction;
        // A term that is the same for every frame needs no junction value.
        float fixed = 0;
        const bool constant = compensated && F.ConstantReferenceTerm(ch, fixed);
        if (compensated && !constant) {
            // As ReferenceValue looks it up, with its range failures.
            const std::int16_t r = CheckRange<std::int16_t>(F.ReferenceOfChannel(ch), 0, 255);
            junction =
                static_cast<std::size_t>(CheckRange<std::int16_t>(F.PositionOf[static_cast<std::size_t>(r)], 0, 255));
        }
        const std::vector<float>* terms = compensated && !constant ? &TermsOf(junction, sensor, Frames) : nullptr;
        for (std::int32_t k = 0; k < Frames; ++k) {
            double signal = LinearAt(src, at(k) + static_cast<std::size_t>(Position));
            if (compensated) {
                const float term = constant ? fixed : (*terms)[static_cast<std::size_t>(k)];
                // A zero term adds nothing, in a double as in the engine's
                // extended sum (signs of zero included).
                signal = term == 0 ? signal + static_cast<double>(term) : ToDouble(FAdd(signal, term));
            }
            const float x = ToSingle(signal);
            Out[static_cast<std::size_t>(k) * Stride] = static_cast<T>(table ? Linearize(sensor, x) : x);
        }
    }

    template <class T>
    void Physical(std::int32_t Frames, std::span<T> Out) {
        Terms.clear();
        const std::uint8_t* w = Window();
        const std::size_t sel = FrameValues();
        if (WindowWhole()) {
            // Whole frames: the linear values of every position, then the
            // kinds' rules, in vector registers where they can be, else (and
            // where a value may lie beyond the single range) column by column.
            const std::size_t values = static_cast<std::size_t>(Frames) * sel;
            PhysicalTail(w, values, Out.data(), false);
            if (AllLinear()) return;
            MakeClasses();
            const bool clean = ApplyKinds(Out.data(), values, TKindPass{Classes.data(), sel * 8, ReciprocalFloor()});
            for (std::size_t p = 0; p < sel; ++p) {
                const auto pos = static_cast<std::int16_t>(p);
                if (!LinearKind(pos) && (!clean || Classes[p] == ClassLinear))
                    KindColumn(Out.data() + p, sel, Frames, pos);
            }
            return;
        }
        Columns(
            Frames, Out,
            [&](T* out, std::size_t stride, std::int32_t frames, std::int16_t p) {
                if (FastScaled(p)) {
                    const TScalePair& s = V::ScaleAt(F, p);
                    const double g = s.Gain, o = s.Offset;
                    Column(out, stride, frames, sel, static_cast<std::size_t>(p),
                           [&](std::size_t i) { return static_cast<T>(static_cast<double>(Int16At(w, i)) * g + o); });
                    return true;
                }
                if (FastInt32(p)) {
                    const TScalePair& s = V::ScaleAt(F, p);
                    const double g = s.Gain, o = s.Offset;
                    Column(out, stride, frames, sel, static_cast<std::size_t>(p), [&](std::size_t i) {
                        const auto code = static_cast<std::int32_t>(Bits32At(w, i));
                        return static_cast<T>(FusedMultiplyAdd(static_cast<double>(code), g, o));
                    });
                    return true;
                }
                if (Format() == 3 && LinearKind(p)) {
                    // Normalised singles: the product is exact in a double, and
                    // whether the sum fits the extended significand depends on
                    // each value's exponent; the others go one by one.
                    const TScalePair& s = V::ScaleAt(F, p);
                    if (!std::isfinite(s.Gain) || !std::isfinite(s.Offset)) return false;
                    const double g = s.Gain, o = s.Offset;
                    const int eg = s.Gain == 0 ? 0 : std::ilogb(s.Gain);
                    const int qo = s.Offset == 0 ? 1 << 20 : std::ilogb(s.Offset) - 23;
                    const int to = s.Offset == 0 ? -(1 << 20) : std::ilogb(s.Offset) + 1;
                    const std::int16_t ch = F.ChannelAt[static_cast<std::size_t>(p)];
                    for (std::int32_t k = 0; k < frames; ++k) {
                        const std::uint32_t bits =
                            Bits32At(w, static_cast<std::size_t>(k) * sel + static_cast<std::size_t>(p));
                        const int field = static_cast<int>((bits >> 23) & 0xFFu);
                        // Infinities and not-a-numbers are the engine's to refuse or
                        // pass; a zero product leaves the offset; subnormals go
                        // one by one.
                        bool exact = field != 255 && ((bits << 1) == 0 || s.Gain == 0);
                        if (!exact && field != 0 && field != 255) {
                            const int es = field - 127;
                            const int qa = es - 23 + eg - 23;
                            const int top = std::max(es + eg + 2, to) + 1;
                            exact = top - std::min(qa, qo) <= 64;
                        }
                        out[static_cast<std::size_t>(k) * stride] =
                            exact ? static_cast<T>(
                                        FusedMultiplyAdd(static_cast<double>(std::bit_cast<float>(bits)), g, o))
                                  : static_cast<T>(
                                        OneByOne(ch, k, [&](std::int16_t c) { return F.File::GetPhysicalSample(c); }));
                    }
                    F.FrameBase = 0;
                    return true;
                }
                if (!LinearKind(p)) {
                    if (Format() > 3) return false;
                    KindColumn(out, stride, frames, p);
                    return true;
                }
                if (Format() == 2 && LinearKind(p)) {
                    Column(out, stride, frames, sel, static_cast<std::size_t>(p), [&](std::size_t i) {
                        if constexpr (std::is_same_v<T, float>)
                            return SingleThroughDouble(Bits32At(w, i));
                        else
                            return static_cast<double>(std::bit_cast<float>(Bits32At(w, i)));
                    });
                    return true;
                }
                return false;
            },
            [&](std::int16_t ch) { return F.File::GetPhysicalSample(ch); });
    }

    void Raw(std::int32_t Frames, std::span<std::int32_t> Out) {
        const std::uint8_t* w = Window();
        const std::size_t sel = FrameValues();
        const int format = Format();
        Columns(
            Frames, Out,
            [&](std::int32_t* out, std::size_t stride, std::int32_t frames, std::int16_t p) {
                const auto pos = static_cast<std::size_t>(p);
                if (format == 0)
                    Column(out, stride, frames, sel, pos, [&](std::size_t i) { return std::int32_t{Int16At(w, i)}; });
                else if (format == 1)
                    Column(out, stride, frames, sel, pos,
                           [&](std::size_t i) { return static_cast<std::int32_t>(Bits32At(w, i)); });
                else if (format == 3)
                    NormalisedCodes(out, stride, frames, p);
                else if (format == 2)
                    LinearCodes(out, stride, frames, p);
                else
                    return false;
                return true;
            },
            [&](std::int16_t ch) { return F.File::GetRawSample(ch); });
    }
    // The code of a normalised single is the single times 2^31: exact in a
    // double as in the engine's extended product.  Infinities and
    // not-a-numbers are the engine's to refuse.
    void NormalisedCodes(std::int32_t* Out, std::size_t Stride, std::int32_t Frames, std::int16_t Position) {
        const std::uint8_t* w = Window();
        const std::size_t sel = FrameValues();
        const std::int16_t ch = F.ChannelAt[static_cast<std::size_t>(Position)];
        for (std::int32_t k = 0; k < Frames; ++k) {
            const std::uint32_t bits =
                Bits32At(w, static_cast<std::size_t>(k) * sel + static_cast<std::size_t>(Position));
            Out[static_cast<std::size_t>(k) * Stride] =
                (bits & 0x7F800000u) != 0x7F800000u
                    ? File::ClampToInt32(static_cast<double>(std::bit_cast<float>(bits)) * 2147483648.0)
                    : OneByOne(ch, k, [&](std::int16_t c) { return F.File::GetRawSample(c); });
        }
        F.FrameBase = 0;
    }

    // The code of a linear single is (single - Offset) / Gain in extended
    // precision, rounded to double and then to an integer.  Where the
    // difference is exact in a double, the quotient in double lies within one
    // unit in the last place of the engine's, and both round to the same
    // integer unless the quotient is that close to a half or to the ends of
    // the int32 range: those, and values the engine may refuse, go one by one.
    void LinearCodes(std::int32_t* Out, std::size_t Stride, std::int32_t Frames, std::int16_t Position) {
        const std::uint8_t* w = Window();
        const std::size_t sel = FrameValues();
        const std::int16_t ch = F.ChannelAt[static_cast<std::size_t>(Position)];
        const TScalePair& s = V::ScaleAt(F, Position);
        const double g = s.Gain, o = s.Offset;
        const bool usable = std::isfinite(g) && std::isfinite(o) && g != 0;
        for (std::int32_t k = 0; k < Frames; ++k) {
            const double v = std::bit_cast<float>(
                Bits32At(w, static_cast<std::size_t>(k) * sel + static_cast<std::size_t>(Position)));
            bool done = false;
            std::int32_t code = 0;
            if (usable && std::isfinite(v)) {
                // The rounding error of v - o, exactly (two-sum).
                const double d = v - o, back = d - v;
                if ((v - (d - back)) + (-o - back) == 0) {
                    const double q = d / g;
                    if (std::fabs(q) <= 2147483646.0) {
                        const double r = std::nearbyint(q);
                        if (std::fabs(q - r) < 0.5 - 0x1p-20) {
                            code = static_cast<std::int32_t>(r);
                            done = true;
                        }
                    }
                }
            }
            Out[static_cast<std::size_t>(k) * Stride] =
                done ? code : OneByOne(ch, k, [&](std::int16_t c) { return F.File::GetRawSample(c); });
        }
        F.FrameBase = 0;
    }

    // Stored values 32 bits wide, or the int16 values of 16-bit samples.
    template <class T>
    void Stored(std::int32_t Frames, std::span<T> Out) {
        const std::uint8_t* w = Window();
        const std::size_t sel = FrameValues();
        // Formats other than 1..3 are read through the 16-bit view.
        const bool wide = V::Is32Bit(Format());
        const auto value = [&](std::size_t i) -> T {
            if constexpr (std::is_same_v<T, std::int16_t>)
                return Int16At(w, i);
            else
                return wide ? Bits32At(w, i) : static_cast<std::uint32_t>(std::int32_t{Int16At(w, i)});
        };
        Columns(
            Frames, Out,
            [&](T* out, std::size_t stride, std::int32_t frames, std::int16_t p) {
                Column(out, stride, frames, sel, static_cast<std::size_t>(p), value);
                return true;
            },
            [&](std::int16_t ch) { return F.File::GetStoredSample(ch); });
    }
    // In place, whole frames: 32-bit values are already what they are read as.
    template <class T>
    void WidenTail(const std::uint8_t* In, std::size_t Values, T* Out, bool PastCaches) const {
        if (Format() == 0) WidenInt16(In, Values, Out, PastCaches);
    }
};

}  // namespace bulk_read

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadPhysicalBlock(std::int64_t First, std::int64_t Count,
                                                 std::span<const std::int16_t> Channels, std::span<float> Out,
                                                 bulk_read::TBulkFile* Bulk) {
    bulk_read::TDecoder<THeader> d{*this, Channels, Bulk};
    return ReadBlocks(
        First, Count, Channels, Out, Bulk, [&] { return d.DirectPhysical(); },
        [&](std::int32_t frames, std::span<float> out) { d.Physical(frames, out); },
        [&](const std::uint8_t* in, std::size_t values, float* out, bool past) {
            d.PhysicalKindsTail(in, values, out, past);
        });
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadPhysicalBlock(std::int64_t First, std::int64_t Count,
                                                 std::span<const std::int16_t> Channels, std::span<double> Out,
                                                 bulk_read::TBulkFile* Bulk) {
    bulk_read::TDecoder<THeader> d{*this, Channels, Bulk};
    return ReadBlocks(
        First, Count, Channels, Out, Bulk, [&] { return d.DirectPhysical(); },
        [&](std::int32_t frames, std::span<double> out) { d.Physical(frames, out); },
        [&](const std::uint8_t* in, std::size_t values, double* out, bool past) {
            d.PhysicalKindsTail(in, values, out, past);
        });
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadRawBlock(std::int64_t First, std::int64_t Count,
                                            std::span<const std::int16_t> Channels, std::span<std::int32_t> Out,
                                            bulk_read::TBulkFile* Bulk) {
    bulk_read::TDecoder<THeader> d{*this, Channels, Bulk};
    return ReadBlocks(
        First, Count, Channels, Out, Bulk, [&] { return d.Format() <= 1 && d.DirectFrames(); },
        [&](std::int32_t frames, std::span<std::int32_t> out) { d.Raw(frames, out); },
        [&](const std::uint8_t* in, std::size_t values, std::int32_t* out, bool past) {
            d.WidenTail(in, values, out, past);
        });
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadStoredValues(std::int64_t First, std::int64_t Count,
                                                std::span<const std::int16_t> Channels, std::span<std::uint32_t> Out,
                                                bulk_read::TBulkFile* Bulk) {
    bulk_read::TDecoder<THeader> d{*this, Channels, Bulk};
    return ReadBlocks(
        First, Count, Channels, Out, Bulk, [&] { return d.DirectFrames(); },
        [&](std::int32_t frames, std::span<std::uint32_t> out) { d.Stored(frames, out); },
        [&](const std::uint8_t* in, std::size_t values, std::uint32_t* out, bool past) {
            d.WidenTail(in, values, out, past);
        });
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadStoredValues(std::int64_t First, std::int64_t Count,
                                                std::span<const std::int16_t> Channels, std::span<std::int16_t> Out,
                                                bulk_read::TBulkFile* Bulk) {
    if (SampleBytes != 2) throw ERangeError();
    bulk_read::TDecoder<THeader> d{*this, Channels, Bulk};
    // Whole frames are a plain copy: the read alone.
    return ReadBlocks(
        First, Count, Channels, Out, Bulk, [&] { return d.DirectFrames(); },
        [&](std::int32_t frames, std::span<std::int16_t> out) { d.Stored(frames, out); },
        [](const std::uint8_t*, std::size_t, std::int16_t*, bool) {});
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadFrameBytes(std::int64_t First, std::int64_t Count, std::span<std::uint8_t> Out,
                                              bulk_read::TBulkFile* Bulk) {
    if (First < 0 || Count < 0 || CheckedAdd<std::int64_t>(First, Count) > FHeader->Fields.SampleCount)
        throw ERangeError();
    const std::int64_t bytes = CheckedMul<std::int64_t>(Count, FrameSize());
    if (static_cast<std::uint64_t>(bytes) > Out.size()) throw ERangeError();
    if (bytes == 0) return true;
    if (!BulkOpen(Bulk)) return false;
    struct Guard {
        TTimeSeriesFile& F;
        bulk_read::TBulkFile* Bulk;
        ~Guard() { F.BulkClose(Bulk); }
    } guard{*this, Bulk};
    if (!BulkPositionAt(Bulk, First)) {
        ReportSystemError(SystemError);
        return false;
    }
    // The largest piece one read call takes, a whole number of frames or not.
    constexpr std::int64_t Piece = std::int64_t{1} << 30;
    for (std::int64_t done = 0; done < bytes;) {
        const auto n = static_cast<std::int32_t>(std::min(bytes - done, Piece));
        const std::int32_t got = BulkReadBytes(Bulk, Out.data() + done, n);
        if (got != n) {
            ReportReadError(got);
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace qtx
