// The tight loops of the bulk reads over whole frames of a loaded window.
// Each is built for several instruction sets and picks the best one the
// processor has when the program starts; the results are the same on all.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qtx::bulk_read {

// The widest vectors that the loops chosen per call (the kinds' rules, the
// values to write, int32 codes, normalised singles) may use: what the
// processor has (Best), at most 256 bits, or none of the processor's own.
// For tests, which compare each version with the engine on one machine.
enum class TVectorLimit { Best, Avx2, Plain };
void LimitVectors(TVectorLimit Limit);

// code x Gain + Offset for codes of up to CodeBits bits and their sign: true
// when the exact sum always fits in a significand of Bits bits.
inline bool SumFits(float Gain, float Offset, int CodeBits, int Bits) {
    if (!std::isfinite(Gain) || !std::isfinite(Offset)) return false;
    if (Gain == 0 || Offset == 0) return true;
    // Lowest bit each operand can have, and a bound on the sum's magnitude.
    const int qg = std::ilogb(Gain) - 23, qo = std::ilogb(Offset) - 23;
    const int top = std::max(qg + 24 + CodeBits, qo + 24) + 1;
    return top - std::min(qg, qo) <= Bits;
}

// In the 64-bit significand: the engine's extended sum is exact, and rounding
// it to double rounds the exact value once, as a fused multiply-add does.
inline bool SumFitsExtended(float Gain, float Offset, int CodeBits) { return SumFits(Gain, Offset, CodeBits, 64); }
// In the 53-bit significand: the sum is exact in a double.
inline bool SumFitsDouble(float Gain, float Offset, int CodeBits) { return SumFits(Gain, Offset, CodeBits, 53); }

// SumFitsExtended where the product is also exact in a double (CodeBits +
// 24 <= 53): then a plain double multiply and add rounds once too.
inline bool DoubleRoundsOnce(float Gain, float Offset, int CodeBits) {
    return CodeBits + 25 <= 53 && SumFitsExtended(Gain, Offset, CodeBits);
}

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
// rounds the exact sum once to single, gives the same floats.  With Class (a
// table as the others, of the classes of ApplyKinds below; Floor as there)
// each value takes its kind's rule too, in the same pass where it can; no
// linear value of a class other than ClassLinear may then be infinite as a
// single (the caller makes sure by the scale pairs).  Null: linear values.
struct TInt16Scale {
    const double* Gain;
    const double* Offset;
    const float* SingleGain;
    const float* SingleOffset;
    std::size_t Period;
    std::size_t Frame;  // values per frame
    bool Fused;
    bool PastCaches;
    const std::int32_t* Class;
    float Floor;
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
    // Per value, of AlwaysExact below: the exponent fields Low .. Low + Span
    // whose every single passes the test above.
    const std::int32_t* FieldLow;
    const std::int32_t* FieldSpan;
    std::size_t Period;
    std::size_t Frame;  // values per frame
    // With Class (a table as the others, of the classes of ApplyKinds below;
    // Floor as there) each value takes its kind's rule too, and a block in
    // which the linear value of a class other than ClassLinear is infinite as
    // a single is left to the caller as well.  Null: linear values.
    const std::int32_t* Class;
    float Floor;
};
std::size_t ScaleSingles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                         float* Out);
// The exponent fields (0..254) whose every single's sum fits as above under
// a pair (GainExp, GainZero, OffsetLow, OffsetTop as in TSingleScale): Low
// .. Low + Span (Low 256 for none).  Zeros of other fields are left to the
// full test.
struct TFields {
    std::int32_t Low, Span;
};
TFields AlwaysExact(std::int32_t GainExp, bool GainZero, std::int32_t OffsetLow, std::int32_t OffsetTop);
std::size_t ScaleSingles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                         double* Out);

// Every IEEE single of the window as a double, or that double rounded back
// to float.
void SingleToReal(const std::uint8_t* Window, std::size_t Values, float* Out);
void SingleToReal(const std::uint8_t* Window, std::size_t Values, double* Out);

// The rule of a channel kind over linear values already decoded: Out holds
// each value's linear value (float: rounded to single), and its class, in a
// table that repeats every Period values (Out starts at entry 0; Period a
// multiple of 8), says what becomes of it: nothing (ClassLinear), the
// reciprocal rule (ClassReciprocal; Floor: the smallest single whose reciprocal
// is taken, +-1e30 below it, -1e30 for a not-a-number), or the value rounded
// to single (ClassSingle: a sensor kind whose table passes the signal through),
// or that single plus +0 (ClassSingleSum: such a kind compensated by a
// junction whose term is always +0, which turns a -0 into +0).  False
// when a value of another class was infinite as a single: it may stand for a
// value beyond the single range, which the engine refuses; its column is
// then the caller's to decode again.
inline constexpr std::int32_t ClassLinear = 0, ClassReciprocal = 1, ClassSingle = 2, ClassSingleSum = 4;
struct TKindPass {
    const std::int32_t* Class;
    std::size_t Period;
    float Floor;
};
bool ApplyKinds(float* Out, std::size_t Values, const TKindPass& Pass);
bool ApplyKinds(double* Out, std::size_t Values, const TKindPass& Pass);

// A single's bits as that single through a double: the same number, with a
// signalling not-a-number made quiet as the conversion to double makes it.
// Written out because a compiler may drop the round trip float -> double ->
// float, and with it the quieting.
inline float SingleThroughDouble(std::uint32_t Bits) {
    if ((Bits & 0x7FFFFFFFu) > 0x7F800000u) Bits |= 0x00400000u;
    return std::bit_cast<float>(Bits);
}

// ---- converting values to write ----------------------------------------------------------

// The code that the engine's ClampToInt16 or ClampToInt32 (Lo..Hi) gives for
// a quotient that it works out in extended precision and rounds to a double,
// from a double Q known to lie within Bound of that double: the nearest
// integer, ties to even, saturated.  False where Q is too close to a half for
// Bound to tell, or too large to trust.
inline bool RoundedCode(double Q, double Bound, double Lo, double Hi, std::int32_t& Code) {
    if (!(std::fabs(Q) <= 1e300) || !(Bound < 0x1p-4)) return false;
    double r;
    if (std::fabs(Q) >= 0x1p40) {
        r = Q;  // far beyond either range: the sign decides
    } else {
        r = std::nearbyint(Q);
        if (!(std::fabs(Q - r) < 0.5 - Bound - 0x1p-30)) return false;
    }
    Code = static_cast<std::int32_t>(std::clamp(r, Lo, Hi));
    return true;
}

// The single that the engine's ToSingle gives for that double, from Q and
// Bound as above: false where the singles around Q differ within Bound, or
// the value leaves the single range.
inline bool RoundedSingle(double Q, double Bound, float& Single) {
    if (!(std::fabs(Q) <= 1e38)) return false;
    const float low = static_cast<float>(Q - Bound), high = static_cast<float>(Q + Bound);
    if (std::bit_cast<std::uint32_t>(low) != std::bit_cast<std::uint32_t>(high)) return false;
    Single = low;
    return true;
}

// (u - Offset) / Gain in double, and a bound on how far it lies from the
// engine's extended quotient rounded to double, for a linear value U that
// is the engine's, or the double nearest to it (a reciprocal: the engine's
// is nearer still).  Every rounding on either side moves a value by at most
// 2^-53 of it; the bound allows for each four times over.
struct TQuotient {
    double Value, Bound;
};
inline TQuotient QuotientOf(double U, double Gain, double Offset) {
    const double q = (U - Offset) / Gain;
    return {q, 0x1p-49 * (std::fabs(q) + (std::fabs(U) + std::fabs(Offset)) / std::fabs(Gain))};
}

// Physical values to stored values a block at a time, by the bounds above:
// each value's class (ClassLinear, ClassReciprocal, or ClassEngine for a
// channel whose values always take the engine's own way), 1 / Gain and
// Offset come from tables that repeat every Period values (In starts at
// entry 0; Period a multiple of 8, the tables run on for TableRunOn more).
// Out receives the stored values as the file holds them (format 0: 2 bytes
// each, else 4, in the machine's byte order).  Engine[i] is set where value i
// needs the engine's own rule (its bytes in Out are then undefined); true
// when some value does.  Floor: the smallest double whose reciprocal is taken.
inline constexpr std::int32_t ClassEngine = 3;
struct TStoreScale {
    const double* InvGain;
    const double* Offset;
    const std::int32_t* Class;
    std::size_t Period;
    int Format;
    double Floor;
};
bool StoreValues(const double* In, std::size_t Values, const TStoreScale& Scale, std::uint8_t* Out,
                 std::uint8_t* Engine);

}  // namespace qtx::bulk_read
