// The tight loops of the bulk reads over whole frames of a loaded window.
// Each is built for several instruction sets and picks the best one the
// processor has when the program starts; the results are the same on all.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qtx::bulk_read {

// PastCaches: the output is far larger than the caches; the int16 and int32
// loops then store it straight to memory, without reading each cache line in
// first.
//
// The window's int16 values sign-extended to 32 bits (stored values, raw codes).
void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out, bool PastCaches);
void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::uint32_t* Out, bool PastCaches);

// Entries the scale tables hold past their period: a loop that starts a block
// anywhere in the period reads the block's pairs in one piece.
inline constexpr std::size_t TableRunOn = 16;

// code x Gain + Offset of every int16 value as a double (float: that double
// rounded to single).  The scale pair of each value's frame position repeats
// in the tables every Period values, a multiple of 16 and of the frame, and
// runs on for TableRunOn more.  The
// product is exact in a double; the sum is rounded once.  Fused: every sum is
// exact in a double, so that a fused multiply-add in single precision, which
// rounds the exact sum once to single, gives the same floats.
struct TInt16Scale {
    const double* Gain;
    const double* Offset;
    const float* SingleGain;
    const float* SingleOffset;
    std::size_t Period;
    std::size_t Frame;  // values per frame
    bool Fused;
    bool PastCaches;
};
void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, float* Out);
void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, double* Out);

// The same for int32 codes: the exact code x Gain + Offset rounded once to a
// double, as a fused multiply-add gives it.  The tables as for int16 codes.
struct TInt32Scale {
    const double* Gain;
    const double* Offset;
    std::size_t Period;
    std::size_t Frame;  // values per frame
    bool PastCaches;
};
void ScaleInt32(const std::uint8_t* Window, std::size_t Values, const TInt32Scale& Scale, float* Out);
void ScaleInt32(const std::uint8_t* Window, std::size_t Values, const TInt32Scale& Scale, double* Out);

// Normalised singles x Gain + Offset rounded once, as for ScaleInt32, in
// blocks of SingleBlock values while every sum of a block fits the 64-bit
// significand (so that the engine's extended sum is exact too).  The tables
// repeat every Period values; the first value of the window is at Phase of
// the period (a multiple of SingleBlock).  Gives the number of values done:
// Values, or the start of the first block it leaves to the caller (with a
// value that is zero, subnormal, infinite or not a number, or a sum too wide).
inline constexpr std::size_t SingleBlock = 8;
struct TSingleScale {
    const double* Gain;
    const double* Offset;
    // Per value: ilogb of the gain (0 for a zero gain), whether the gain is 0,
    // and of the offset the lowest bit it can have and the top of its
    // magnitude (+-2^20 for a zero offset, which adds nothing).
    const std::int32_t* GainExp;
    const std::int32_t* GainZero;
    const std::int32_t* OffsetLow;
    const std::int32_t* OffsetTop;
    std::size_t Period;
};
std::size_t ScaleSingles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                         float* Out);
std::size_t ScaleSingles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                         double* Out);

// Every IEEE single of the window as a double, or that double rounded back
// to float.
void SingleToReal(const std::uint8_t* Window, std::size_t Values, float* Out);
void SingleToReal(const std::uint8_t* Window, std::size_t Values, double* Out);

// A single's bits as that single through a double: the same number, with a
// signalling not-a-number made quiet as the conversion to double makes it.
// Written out because a compiler may drop the round trip float -> double ->
// float, and with it the quieting.
inline float SingleThroughDouble(std::uint32_t Bits) {
    if ((Bits & 0x7FFFFFFFu) > 0x7F800000u) Bits |= 0x00400000u;
    return std::bit_cast<float>(Bits);
}

}  // namespace qtx::bulk_read
