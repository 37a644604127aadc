// Raw codes, stored values and physical values of one channel's sample, and
// the operations that read and write them in the current frame of the window.
//
// A stored value is what the window and the file hold: an int16 (QTD, and QTX
// format 0), an int32 code (format 1) or an IEEE single (format 2: the linear
// value itself; format 3: the linear value normalised to -1..+1).  Its linear
// value is the scaled number in the channel's unit; the physical value is the
// linear value after the channel kind's rule (reciprocal, or linearized with
// reference-junction compensation).  The arithmetic runs in extended precision
// through the checked operations of platform/Numeric.h, so a division by zero
// or an overflow raises instead of leaving an infinity in a recording.
#pragma once

#include <bit>
#include <cmath>

#include "formats/TimeSeriesFile.h"
#include "platform/Numeric.h"
#include "tsfile/LinTables.h"

namespace qtx {
namespace sample_values {

// Magnitudes at or below this count as zero for reciprocals and gains.
inline constexpr Extended Tiny = 1e-30L;
// Format 3 codes: the normalised value times 2 to the 31st.
inline constexpr Extended Full32 = 2147483648.0L;

inline bool IsSensorKind(std::uint16_t Kind) { return Kind >= KindFirstSensor && Kind <= KindLastSensor; }

inline std::uint32_t BitsOf(float Value) { return std::bit_cast<std::uint32_t>(Value); }
inline float SingleOf(std::uint32_t Bits) { return std::bit_cast<float>(Bits); }
inline std::uint32_t StoredOf(std::int32_t Code) { return static_cast<std::uint32_t>(Code); }

// The linear value that a physical value stands for.  A reciprocal channel
// asked for (almost) zero has no finite linear value: Zero then says that the
// code is 0 whatever the scaling.
struct TLinearTarget {
    Extended Value = 0;
    bool Zero = false;
};

template <class THeader>
struct TValues {
    using File = TTimeSeriesFile<THeader>;

    // The sample format whose rules apply: 0 for a format whose header has none.
    static int FormatOf(const File& f) {
        if constexpr (File::Traits::SampleFormatInHeader)
            return f.SampleFormat;
        else
            return 0;
    }
    static bool Is32Bit(int Format) { return Format >= 1 && Format <= 3; }

    // The frame position of a channel number (0..255, else a range failure);
    // negative for a channel that is not recorded.
    static std::int16_t PositionFor(const File& f, std::int16_t Channel) {
        CheckRange<std::int16_t>(Channel, 0, 255);
        return f.PositionOf[static_cast<std::size_t>(Channel)];
    }

    static const TScalePair& ScaleAt(const File& f, std::int16_t Position) {
        return f.Scale[CheckIndex(Position, f.Scale.size())];
    }

    // The kind of the record at a frame position, as an unsigned 16-bit code:
    // a header may carry any code, and the unknown ones convert linearly.
    static std::uint16_t KindAt(const File& f, std::int16_t Position) {
        return static_cast<std::uint16_t>(f.FHeader->Fields.Channels[CheckIndex(Position, 256)].Kind);
    }

    // Index of a frame position's value in the current frame; the window
    // accessors check it against the window.
    static std::int64_t IndexOf(const File& f, std::int16_t Position) {
        return static_cast<std::int64_t>(f.FrameBase) + Position;
    }
    static std::int64_t CheckedIndexOf(const File& f, std::int16_t Position) {
        return CheckRange<std::int64_t>(IndexOf(f, Position), 0, WindowValues - 1);
    }

    // The stored value at a window index, 32 bits wide (an int16 sign-extended).
    static std::uint32_t StoredAt(const File& f, std::int64_t Index) {
        if (Is32Bit(FormatOf(f))) return f.WindowBits32(Index);
        return StoredOf(f.WindowInt16(Index));
    }

    static double Scaled(Extended Code, const TScalePair& s) { return ToDouble(FAdd(FMul(Code, s.Gain), s.Offset)); }

    // The linear value of a stored value at a frame position.
    static double LinearOfStored(const File& f, std::uint32_t Stored, std::int16_t Position) {
        const TScalePair& s = ScaleAt(f, Position);
        switch (FormatOf(f)) {
            case 0: return Scaled(static_cast<std::int16_t>(Stored & 0xFFFFu), s);
            case 1: return Scaled(static_cast<std::int32_t>(Stored), s);
            case 2: return SingleOf(Stored);
            case 3: return Scaled(SingleOf(Stored), s);
            default: return 0.0;
        }
    }

    // The linear value of the reference-junction channel that serves Channel,
    // in the current frame.
    static double ReferenceValue(File& f, std::int16_t Channel) {
        const std::int16_t r = CheckRange<std::int16_t>(f.ReferenceOfChannel(Channel), 0, 255);
        // A reference channel dropped from the selection has no value here.
        const std::int16_t q = CheckRange<std::int16_t>(f.PositionOf[static_cast<std::size_t>(r)], 0, 255);
        return LinearOfStored(f, StoredAt(f, CheckedIndexOf(f, q)), q);
    }

    // A sensor signal to its physical value; the signal of the junction's
    // value is added first, so that the table sees the absolute signal.
    static double Linearized(File& f, std::int16_t Channel, std::uint16_t Kind, double Signal) {
        const auto kind = static_cast<std::int16_t>(Kind);
        if (f.HasRefJunction) Signal = ToDouble(FAdd(Signal, Delinearize(kind, ToSingle(ReferenceValue(f, Channel)))));
        return Linearize(kind, ToSingle(Signal));
    }

    // The kind's rule for RawToPhysical and StoredToPhysical.
    static double PhysicalOfLinear(File& f, std::int16_t Channel, std::uint16_t Kind, double Linear) {
        if (Kind == KindReciprocal) {
            if (std::fabs(static_cast<Extended>(Linear)) <= Tiny) return 1e-30;
            return ToDouble(FDiv(1, Linear));
        }
        if (IsSensorKind(Kind)) return Linearized(f, Channel, Kind, Linear);
        return Linear;
    }

    // The inverse of the kind's rule; the junction's signal is taken off after
    // delinearizing, the mirror of Linearized.
    static TLinearTarget LinearOfPhysical(File& f, std::int16_t Channel, std::uint16_t Kind, double Physical) {
        if (Kind == KindReciprocal) {
            if (std::fabs(static_cast<Extended>(Physical)) < Tiny) return {0, true};
            return {FDiv(1, Physical), false};
        }
        if (IsSensorKind(Kind)) {
            const auto kind = static_cast<std::int16_t>(Kind);
            // A kind without a table reads its signal unchanged (Linearize
            // passes it through), so it is written unchanged too; the empty
            // table would give the signal 0 for every value.  The junction's
            // term below stays 0 then, as it does when reading.
            double signal = Kind > LinTableCount ? Physical : Delinearize(kind, ToSingle(Physical));
            if (f.HasRefJunction)
                signal = ToDouble(FSub(signal, Delinearize(kind, ToSingle(ReferenceValue(f, Channel)))));
            return {signal, false};
        }
        return {Physical, false};
    }

    // The unrounded code of a linear value: (u - Offset) / Gain.
    static double Quotient(const TLinearTarget& u, const TScalePair& s) {
        if (u.Zero) return 0.0;
        return ToDouble(FDiv(FSub(u.Value, s.Offset), s.Gain));
    }

    // The validity test of the Put operations: nothing is stored for a channel
    // that is out of range or not recorded.  Where the format checks the
    // channel number first, an impossible one is a range failure.
    static bool Accepts(File& f, std::int16_t Channel) {
        if constexpr (File::Traits::PutChecksChannelNumber) CheckRange<std::int16_t>(Channel, 0, 255);
        if (!f.IsValidChannel(Channel) || f.GetChannelKind(Channel) == KindNone) return false;
        return f.PositionOf[CheckIndex(Channel, f.PositionOf.size())] >= 0;
    }
};

}  // namespace sample_values

template <class THeader>
bool TTimeSeriesFile<THeader>::ConstantReferenceTerm(std::int16_t Channel, float& Term) {
    using V = sample_values::TValues<THeader>;
    if (!HasRefJunction || Channel < 0 || Channel > 255) return false;
    const std::int16_t p = PositionOf[static_cast<std::size_t>(Channel)];
    if (p < 0 || !sample_values::IsSensorKind(V::KindAt(*this, p))) return false;
    // ReferenceValue's lookups, without their range failures.
    const std::int16_t r = ReferenceOfChannel(Channel);
    if (r < 0 || r > 255) return false;
    const std::int16_t q = PositionOf[static_cast<std::size_t>(r)];
    if (q < 0) return false;
    // The junction's linear value must stay within the single range for every
    // code it may hold (a single of format 2 is one already).
    const TScalePair& s = V::ScaleAt(*this, q);
    const double codes = V::FormatOf(*this) == 0 ? 32768.0 : 2147483648.0;
    switch (V::FormatOf(*this)) {
        case 0:
        case 1:
            if (!(std::fabs(static_cast<double>(s.Gain)) * codes + std::fabs(static_cast<double>(s.Offset)) <= 3e38))
                return false;
            break;
        case 2: break;
        default: return false;
    }
    return ConstantDelinearization(static_cast<std::int16_t>(V::KindAt(*this, p)), Term);
}

// ---- conversions ------------------------------------------------------------------

template <class THeader>
double TTimeSeriesFile<THeader>::RawToPhysical(std::int16_t Channel, std::int32_t Raw) {
    using V = sample_values::TValues<THeader>;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0.0;
    const TScalePair& s = V::ScaleAt(*this, p);
    Extended code = Raw;
    // Format 3 codes are the normalised value in units of 2 to the -31st.
    if (V::FormatOf(*this) == 3) code = FDiv(code, BinRange);
    return V::PhysicalOfLinear(*this, Channel, V::KindAt(*this, p), V::Scaled(code, s));
}

template <class THeader>
std::int32_t TTimeSeriesFile<THeader>::PhysicalToRaw(std::int16_t Channel, double Physical) {
    using V = sample_values::TValues<THeader>;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0;
    const double y =
        V::Quotient(V::LinearOfPhysical(*this, Channel, V::KindAt(*this, p), Physical), V::ScaleAt(*this, p));
    switch (V::FormatOf(*this)) {
        case 0: return ClampToInt16(y);
        case 3: return ClampToInt32(ToDouble(FMul(y, BinRange)));
        default: return ClampToInt32(y);
    }
}

template <class THeader>
std::uint32_t TTimeSeriesFile<THeader>::PhysicalToStored(std::int16_t Channel, double Physical) {
    using V = sample_values::TValues<THeader>;
    using sample_values::BitsOf;
    using sample_values::StoredOf;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0;
    const int format = V::FormatOf(*this);
    if (format > 3) return 0;
    const auto u = V::LinearOfPhysical(*this, Channel, V::KindAt(*this, p), Physical);
    // Format 2 stores the linear value unscaled; a value beyond the single
    // range raises instead of being stored as an infinity.
    if (format == 2) return BitsOf(ToSingle(u.Zero ? 0 : u.Value));
    const double y = V::Quotient(u, V::ScaleAt(*this, p));
    switch (format) {
        case 0: return StoredOf(ClampToInt16(y));
        case 1: return StoredOf(ClampToInt32(y));
        default: return BitsOf(ToSingle(y));
    }
}

template <class THeader>
double TTimeSeriesFile<THeader>::StoredToPhysical(std::int16_t Channel, std::uint32_t Stored) {
    using V = sample_values::TValues<THeader>;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0.0;
    return V::PhysicalOfLinear(*this, Channel, V::KindAt(*this, p), V::LinearOfStored(*this, Stored, p));
}

// ---- reading the current frame ---------------------------------------------------------

template <class THeader>
std::uint32_t TTimeSeriesFile<THeader>::GetStoredSample(std::int16_t Channel) {
    using V = sample_values::TValues<THeader>;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0;
    return V::StoredAt(*this, V::CheckedIndexOf(*this, p));
}

template <class THeader>
std::int32_t TTimeSeriesFile<THeader>::GetRawSample(std::int16_t Channel) {
    using V = sample_values::TValues<THeader>;
    using sample_values::SingleOf;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0;
    const std::int64_t i = V::CheckedIndexOf(*this, p);
    switch (V::FormatOf(*this)) {
        case 0: return WindowInt16(i);
        case 1: return static_cast<std::int32_t>(WindowBits32(i));
        case 2: {
            const TScalePair& s = V::ScaleAt(*this, p);
            return ClampToInt32(ToDouble(FDiv(FSub(SingleOf(WindowBits32(i)), s.Offset), s.Gain)));
        }
        case 3: return ClampToInt32(ToDouble(FMul(SingleOf(WindowBits32(i)), sample_values::Full32)));
        default: return 0;
    }
}

template <class THeader>
double TTimeSeriesFile<THeader>::GetPhysicalSample(std::int16_t Channel) {
    using V = sample_values::TValues<THeader>;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return 0.0;
    const std::int64_t i = V::IndexOf(*this, p);
    double linear;
    if (i > WindowValues - 1) {
        // Past the window: the linear value 0, or code 0 scaled, by format.
        linear = Traits::PastWindowIsLinearZero ? 0.0 : V::Scaled(0, V::ScaleAt(*this, p));
    } else {
        linear = V::LinearOfStored(*this, V::StoredAt(*this, V::CheckedIndexOf(*this, p)), p);
    }
    const std::uint16_t kind = V::KindAt(*this, p);
    // The reciprocal is taken in single precision here, with +-1e30 for zero.
    if (kind == KindReciprocal) return Reciprocal(ToSingle(linear));
    if (sample_values::IsSensorKind(kind)) return V::Linearized(*this, Channel, kind, linear);
    return linear;
}

// ---- writing with validity tests -------------------------------------------------------------

template <class THeader>
void TTimeSeriesFile<THeader>::PutStoredSample(std::int16_t Channel, std::uint32_t Stored) {
    using V = sample_values::TValues<THeader>;
    if (!V::Accepts(*this, Channel)) return;
    const std::int64_t i = V::IndexOf(*this, PositionOf[static_cast<std::size_t>(Channel)]);
    switch (V::FormatOf(*this)) {
        case 0: SetWindowInt16(i, ClampIntToInt16(static_cast<std::int32_t>(Stored))); break;
        case 1:
        case 2:
        case 3: SetWindowBits32(i, Stored); break;
        default: break;  // an unknown format has no stored form
    }
    Modified = true;
}

template <class THeader>
void TTimeSeriesFile<THeader>::PutRawSample(std::int16_t Channel, std::int32_t Raw) {
    using V = sample_values::TValues<THeader>;
    using sample_values::BitsOf;
    if (!V::Accepts(*this, Channel)) return;
    const std::int16_t p = PositionOf[static_cast<std::size_t>(Channel)];
    const std::int64_t i = V::IndexOf(*this, p);
    switch (V::FormatOf(*this)) {
        case 0: SetWindowInt16(i, ClampIntToInt16(Raw)); break;
        case 1: SetWindowBits32(i, sample_values::StoredOf(Raw)); break;
        // The linear value of the code, which is what a format 2 value is read as.
        case 2: SetWindowBits32(i, BitsOf(ToSingle(V::Scaled(Raw, V::ScaleAt(*this, p))))); break;
        case 3: SetWindowBits32(i, BitsOf(ToSingle(FDiv(Raw, BinRange)))); break;
        default: break;
    }
    Modified = true;
}

template <class THeader>
void TTimeSeriesFile<THeader>::PutPhysicalSample(std::int16_t Channel, double Physical) {
    using V = sample_values::TValues<THeader>;
    if (!V::Accepts(*this, Channel)) return;
    const std::int64_t i = V::IndexOf(*this, PositionOf[static_cast<std::size_t>(Channel)]);
    switch (V::FormatOf(*this)) {
        case 0: SetWindowInt16(i, ClampIntToInt16(PhysicalToRaw(Channel, Physical))); break;
        case 1: SetWindowBits32(i, sample_values::StoredOf(PhysicalToRaw(Channel, Physical))); break;
        // The linear value (for a linear channel the physical value itself).
        case 2: SetWindowBits32(i, PhysicalToStored(Channel, Physical)); break;
        case 3:
            SetWindowBits32(i, sample_values::BitsOf(ToSingle(FDiv(PhysicalToRaw(Channel, Physical), BinRange))));
            break;
        default: break;
    }
    Modified = true;
}

// ---- writing without validity tests (filling frames to append) --------------------------------

template <class THeader>
void TTimeSeriesFile<THeader>::SetStoredValue(std::uint32_t Stored, std::int16_t Channel) {
    using V = sample_values::TValues<THeader>;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return;
    const std::int64_t i = V::IndexOf(*this, p);
    // No saturation: a 16-bit window takes the low half as it is.
    if (V::Is32Bit(V::FormatOf(*this)))
        SetWindowBits32(i, Stored);
    else
        SetWindowInt16(i, static_cast<std::int16_t>(Stored & 0xFFFFu));
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetRawValue(std::int32_t Raw, std::int16_t Channel) {
    using V = sample_values::TValues<THeader>;
    using sample_values::BitsOf;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return;
    const std::int64_t i = V::IndexOf(*this, p);
    switch (V::FormatOf(*this)) {
        case 0: SetWindowInt16(i, ClampIntToInt16(Raw)); break;
        case 1: SetWindowBits32(i, sample_values::StoredOf(Raw)); break;
        case 2: SetWindowBits32(i, BitsOf(ToSingle(V::Scaled(Raw, V::ScaleAt(*this, p))))); break;
        case 3: SetWindowBits32(i, BitsOf(ToSingle(FDiv(Raw, BinRange)))); break;
        default: break;
    }
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetLinearValue(std::int16_t Channel, double Physical) {
    using V = sample_values::TValues<THeader>;
    using sample_values::BitsOf;
    const std::int16_t p = V::PositionFor(*this, Channel);
    if (p < 0) return;
    Modified = true;
    const TScalePair& s = V::ScaleAt(*this, p);
    const std::int64_t i = V::IndexOf(*this, p);
    // The code of the linear value, ignoring the channel kind; a flat QTD
    // channel (gain 0) has only the code 0.
    const auto code = [&] {
        if (std::fabs(static_cast<Extended>(s.Gain)) < sample_values::Tiny) return 0.0;
        return ToDouble(FDiv(FSub(Physical, s.Offset), s.Gain));
    };
    switch (V::FormatOf(*this)) {
        case 0: SetWindowInt16(i, ClampToInt16(code())); break;
        case 1: SetWindowBits32(i, sample_values::StoredOf(ClampToInt32(code()))); break;
        case 2: SetWindowBits32(i, BitsOf(ClampToSingle(Physical))); break;
        case 3: SetWindowBits32(i, BitsOf(ClampToSingle(code()))); break;
        default: break;
    }
}

}  // namespace qtx
