#include "formats/BulkKernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/Numeric.h"

// One copy per instruction set where the platform can choose between them
// when the program is loaded.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define QTX_KERNEL __attribute__((target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")))
// Versions with bodies of their own where the best loop differs.
#define QTX_KERNEL_VERSIONS 1
#include <immintrin.h>
#else
#define QTX_KERNEL
#endif

namespace qtx::bulk_read {
namespace {

std::atomic<TVectorLimit> VectorLimit{TVectorLimit::Best};

// Blocks of 8 or 16 values in vector registers: the compiler's own
// vectoriser is not sure enough at -O2 that the window and the output do not
// overlap.
constexpr std::size_t Lanes = 8;
using Int16x8 = std::int16_t __attribute__((vector_size(16)));
using Int32x8 = std::int32_t __attribute__((vector_size(32)));
using Float8 = float __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));
using Int16x16 = std::int16_t __attribute__((vector_size(32)));
using Int32x16 = std::int32_t __attribute__((vector_size(64)));
using Float16 = float __attribute__((vector_size(64)));
using Double16 = double __attribute__((vector_size(128)));

// Loaded through a reference: vectors wider than 16 bytes are never passed by
// value, whose calling convention would depend on the instruction set.
template <class V>
inline void Load(V& To, const void* From) {
    std::memcpy(&To, From, sizeof To);
}

inline std::int16_t Int16At(const std::uint8_t* Window, std::size_t Index) {
    std::int16_t v;
    std::memcpy(&v, Window + Index * 2, sizeof v);
    return v;
}

template <class T>
inline void Widen(const std::uint8_t* Window, std::size_t Values, T* Out) {
    std::size_t i = 0;
    for (; i + Lanes <= Values; i += Lanes) {
        Int16x8 in;
        Load(in, Window + i * 2);
        const Int32x8 v = __builtin_convertvector(in, Int32x8);
        std::memcpy(Out + i, &v, sizeof v);
    }
    for (; i < Values; ++i) Out[i] = static_cast<T>(std::int32_t{Int16At(Window, i)});
}

inline void SinglesTo(const std::uint8_t* Window, std::size_t Values, double* Out) {
    std::size_t i = 0;
    for (; i + Lanes <= Values; i += Lanes) {
        Float8 in;
        Load(in, Window + i * 4);
        const Double8 v = __builtin_convertvector(in, Double8);
        std::memcpy(Out + i, &v, sizeof v);
    }
    for (; i < Values; ++i) {
        float v;
        std::memcpy(&v, Window + i * 4, sizeof v);
        Out[i] = v;
    }
}
// As SingleThroughDouble, 16 at a time.
inline void SinglesTo(const std::uint8_t* Window, std::size_t Values, float* Out) {
    using Bits16 = std::uint32_t __attribute__((vector_size(64)));
    constexpr std::size_t lanes = 16;
    std::size_t i = 0;
    for (; i + lanes <= Values; i += lanes) {
        Bits16 v;
        Load(v, Window + i * 4);
        const Bits16 nan = (v & 0x7FFFFFFFu) > 0x7F800000u;  // all ones where v is a not-a-number
        v |= nan & 0x00400000u;
        std::memcpy(Out + i, &v, sizeof v);
    }
    for (; i < Values; ++i) {
        std::uint32_t v;
        std::memcpy(&v, Window + i * 4, sizeof v);
        Out[i] = SingleThroughDouble(v);
    }
}

// code x Gain + Offset in blocks of vectors: Codes holds a block of int16
// codes, Ints the same as int32 (a direct int16 to floating conversion is done
// one value at a time), Reals the arithmetic, Outs the result as stored.
template <class Codes, class Ints, class Reals, class Outs, class Real, class T>
inline void ScaleBlocks(const std::uint8_t* Window, std::size_t Values, const Real* Gain, const Real* Offset,
                        std::size_t Period, T* Out) {
    constexpr std::size_t lanes = sizeof(Codes) / sizeof(std::int16_t);
    for (std::size_t base = 0; base < Values; base += Period) {
        const std::size_t n = std::min(Period, Values - base);
        const std::uint8_t* in = Window + base * 2;
        T* out = Out + base;
        std::size_t j = 0;
        for (; j + lanes <= n; j += lanes) {
            Codes codes;
            Reals gain, offset;
            Load(codes, in + j * 2);
            Load(gain, Gain + j);
            Load(offset, Offset + j);
            const Reals v = __builtin_convertvector(__builtin_convertvector(codes, Ints), Reals) * gain + offset;
            const Outs r = __builtin_convertvector(v, Outs);
            std::memcpy(out + j, &r, sizeof r);
        }
        for (; j < n; ++j) out[j] = static_cast<T>(static_cast<Real>(Int16At(in, j)) * Gain[j] + Offset[j]);
    }
}

// The int32 form: blocks of codes through local arrays, so that the block is
// read before any of it is written (the window may be the output itself) and
// the compiler can turn the fused multiply-adds into vector ones.
template <class T>
__attribute__((always_inline)) inline void ScaleCodes32(const std::uint8_t* Window, std::size_t Values,
                                                        const double* Gain, const double* Offset, std::size_t Period,
                                                        T* Out) {
    for (std::size_t base = 0; base < Values; base += Period) {
        const std::size_t n = std::min(Period, Values - base);
        const std::uint8_t* in = Window + base * 4;
        T* out = Out + base;
        std::size_t j = 0;
        for (; j + Lanes <= n; j += Lanes) {
            std::int32_t codes[Lanes];
            T r[Lanes];
            std::memcpy(codes, in + j * 4, sizeof codes);
            for (std::size_t l = 0; l < Lanes; ++l)
                r[l] = static_cast<T>(FusedMultiplyAdd(static_cast<double>(codes[l]), Gain[j + l], Offset[j + l]));
            std::memcpy(out + j, r, sizeof r);
        }
        for (; j < n; ++j) {
            std::int32_t code;
            std::memcpy(&code, in + j * 4, sizeof code);
            out[j] = static_cast<T>(FusedMultiplyAdd(static_cast<double>(code), Gain[j], Offset[j]));
        }
    }
}

// The rule of a class (not ClassLinear) for a linear value rounded to single.
inline float KindRule(float X, std::int32_t Class, float Floor) {
    if (Class == ClassReciprocal) return std::fabs(X) >= Floor ? 1.0f / X : (X > 0 ? 1e30f : -1e30f);
    return Class == ClassSingleSum ? X + 0.0f : X;
}

template <class T>
__attribute__((always_inline)) inline std::size_t SinglesScaled(const std::uint8_t* Window, std::size_t Values,
                                                                const TSingleScale& s, std::size_t Phase, T* Out) {
    constexpr std::size_t lanes = SingleBlock;
    static_assert(lanes == 8);
    using Ints = std::int32_t __attribute__((vector_size(32)));
    using Bits = std::uint32_t __attribute__((vector_size(32)));
    std::size_t i = 0, p = Phase;
    for (; i + lanes <= Values; i += lanes) {
        std::uint32_t bits[lanes];
        std::memcpy(bits, Window + i * 4, sizeof bits);
        Bits b;
        Ints eg, gz, low, top;
        Load(b, bits);
        Load(eg, s.GainExp + p);
        Load(gz, s.GainZero + p);
        Load(low, s.OffsetLow + p);
        Load(top, s.OffsetTop + p);
        const Ints field = reinterpret_cast<Ints>((b >> 23) & 0xFFu);
        const Ints es = field - 127;
        const Ints qa = es - 46 + eg;
        const Ints product = es + eg + 2;
        const Ints width = (product > top ? product : top) + 1 - (qa < low ? qa : low);
        const Ints normal = (field != 0) & (field != 255) & (width <= 64);
        // A zero product leaves the offset.
        const Ints flat = (field != 255) & ((reinterpret_cast<Ints>(b << 1) == 0) | (gz != 0));
        const Ints bad = ~(normal | flat);
        std::uint64_t words[4];
        std::memcpy(words, &bad, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) return i;
        double linear[lanes];
        for (std::size_t l = 0; l < lanes; ++l)
            linear[l] =
                FusedMultiplyAdd(static_cast<double>(std::bit_cast<float>(bits[l])), s.Gain[p + l], s.Offset[p + l]);
        T r[lanes];
        if (s.Class) {
            for (std::size_t l = 0; l < lanes; ++l)
                if (s.Class[p + l] != ClassLinear && std::isinf(static_cast<float>(linear[l]))) return i;
            for (std::size_t l = 0; l < lanes; ++l)
                r[l] = s.Class[p + l] == ClassLinear
                           ? static_cast<T>(linear[l])
                           : static_cast<T>(KindRule(static_cast<float>(linear[l]), s.Class[p + l], s.Floor));
        } else {
            for (std::size_t l = 0; l < lanes; ++l) r[l] = static_cast<T>(linear[l]);
        }
        std::memcpy(Out + i, r, sizeof r);
        p += lanes;
        if (p == s.Period) p = 0;
    }
    return i;
}

}  // namespace

QTX_KERNEL void SingleToReal(const std::uint8_t* Window, std::size_t Values, float* Out) {
    SinglesTo(Window, Values, Out);
}
QTX_KERNEL void SingleToReal(const std::uint8_t* Window, std::size_t Values, double* Out) {
    SinglesTo(Window, Values, Out);
}

// ---- the kinds' rules over linear values ----------------------------------

namespace {

// The vectors of a block of N values (a size given by a template parameter
// is not taken by the compiler's vector attribute).
template <std::size_t N>
struct TVectors;
template <>
struct TVectors<8> {
    using Ints = Int32x8;
    using Floats = Float8;
    using Doubles = Double8;
    using Longs = std::int64_t __attribute__((vector_size(64)));
};
template <>
struct TVectors<16> {
    using Ints = Int32x16;
    using Floats = Float16;
    using Doubles = Double16;
    using Longs = std::int64_t __attribute__((vector_size(128)));
};

// Blocks of 8: the linear value as a single, then per class the reciprocal
// rule or the single itself; the verdict on infinite singles gathered per
// block.  Sums: some class is ClassSingleSum (without, a float's single is
// the float itself, and a double's the single widened).
template <class T, bool Sums, std::size_t N>
__attribute__((always_inline)) inline bool KindBlocks(T* Out, std::size_t Values, const TKindPass& Pass) {
    using Ints = typename TVectors<N>::Ints;
    using Floats = typename TVectors<N>::Floats;
    using Reals = std::conditional_t<std::is_same_v<T, float>, Floats, typename TVectors<N>::Doubles>;
    using Mask = std::conditional_t<std::is_same_v<T, float>, Ints, typename TVectors<N>::Longs>;
    const Floats floor = Floats{} + Pass.Floor, one = Floats{} + 1.0f, big = Floats{} + 1e30f;
    const Floats inf = Floats{} + std::numeric_limits<float>::infinity();
    // Kept in locals: the stores to Out could otherwise reach the pass.
    const std::int32_t* const classes = Pass.Class;
    const std::size_t period = Pass.Period;
    Ints odd = Ints{};
    std::size_t i = 0, t = 0;
    for (; i + N <= Values; i += N) {
        Reals v;
        Ints cls;
        Load(v, Out + i);
        Load(cls, classes + t);
        const Floats x = __builtin_convertvector(v, Floats);
        const Floats a = x < 0 ? -x : x;
        odd |= (a == inf) & (cls != ClassLinear);
        const Floats r = a >= floor ? one / x : (x > 0 ? big : -big);
        Reals out;
        if constexpr (Sums) {
            const Floats y = cls == ClassReciprocal ? r : cls == ClassSingleSum ? x + 0.0f : x;
            out = __builtin_convertvector(cls == ClassLinear, Mask) ? v : __builtin_convertvector(y, Reals);
        } else if constexpr (std::is_same_v<T, float>) {
            out = cls == ClassReciprocal ? r : v;
        } else {
            const Floats y = cls == ClassReciprocal ? r : x;
            out = __builtin_convertvector(cls == ClassLinear, Mask) ? v : __builtin_convertvector(y, Reals);
        }
        std::memcpy(Out + i, &out, sizeof out);
        t += N;
        if (t >= period) t -= period;
        if (N > Lanes && t >= period) t -= period;  // a period of 8
    }
    bool clean = true;
    for (std::size_t l = 0; l < N; ++l) clean = clean && odd[l] == 0;
    for (; i < Values; ++i, ++t) {
        const std::int32_t cls = classes[t];
        if (cls == ClassLinear) continue;
        const float x = static_cast<float>(Out[i]);
        if (std::isinf(x)) clean = false;
        Out[i] = static_cast<T>(KindRule(x, cls, Pass.Floor));
    }
    return clean;
}

template <class T, std::size_t N = Lanes>
__attribute__((always_inline)) inline bool KindsOf(T* Out, std::size_t Values, const TKindPass& Pass) {
    bool sums = false;
    for (std::size_t j = 0; j < Pass.Period; ++j) sums = sums || Pass.Class[j] == ClassSingleSum;
    return sums ? KindBlocks<T, true, N>(Out, Values, Pass) : KindBlocks<T, false, N>(Out, Values, Pass);
}

}  // namespace

// ---- values to write ------------------------------------------------------

namespace {

using Int64x8 = std::int64_t __attribute__((vector_size(64)));

// Into a reference: a vector of 64 bytes passed or given by value would have
// a calling convention that depends on the instruction set.
inline void SetAbs(Double8& To, const Double8& X) { To = X < 0 ? -X : X; }

// Format 0 and 1 codes (Lo..Hi), format 2 and 3 singles, by RoundedCode and
// RoundedSingle in blocks of 8; the flags of one block as 8 bytes.
template <int Format, bool Reciprocals>
__attribute__((always_inline)) inline bool StoreBlocks(const double* In, std::size_t Values, const TStoreScale& S,
                                                       std::uint8_t* Out, std::uint8_t* Engine) {
    using Flags = std::int8_t __attribute__((vector_size(8)));
    Flags any = Flags{};
    constexpr double lo = Format == 0 ? -32768.0 : -2147483648.0, hi = Format == 0 ? 32767.0 : 2147483647.0;
    std::size_t i = 0, t = 0;
    for (; i + Lanes <= Values; i += Lanes) {
        Double8 x, ig, o;
        Int32x8 cls32;
        Load(x, In + i);
        Load(ig, S.InvGain + t);
        Load(o, S.Offset + t);
        Load(cls32, S.Class + t);
        const Int64x8 cls = __builtin_convertvector(cls32, Int64x8);
        const Int64x8 recip = cls == ClassReciprocal;
        Double8 ax;
        SetAbs(ax, x);
        const Int64x8 finite = ax <= std::numeric_limits<double>::max();
        const Int64x8 zero = recip & (ax < S.Floor);
        // Divisions only where a channel needs them.
        Double8 u = x;
        if constexpr (Reciprocals) u = recip ? 1.0 / x : x;
        Int64x8 ok;
        Int32x8 bits;
        if constexpr (Format == 2) {
            // The linear value itself; a reciprocal rounded to double first,
            // where the engine rounds it to extended: the single is the same
            // unless the two lie either side of a single's boundary.
            Double8 au;
            SetAbs(au, u);
            const Double8 b = recip ? 0x1p-50 * au : Double8{};
            const Float8 f1 = __builtin_convertvector(u - b, Float8), f2 = __builtin_convertvector(u + b, Float8);
            const Int32x8 b1 = reinterpret_cast<Int32x8>(f1), b2 = reinterpret_cast<Int32x8>(f2);
            const Float8 af = f1 < 0 ? -f1 : f1;
            // An infinite single only from an infinite value (the engine
            // refuses a finite one beyond the range); not-a-numbers and
            // infinite reciprocals go to the engine.
            const Int32x8 fits = (af <= std::numeric_limits<float>::max()) | ~__builtin_convertvector(finite, Int32x8);
            // (A not-a-number is no number up to infinity.)
            const Int64x8 number = ax <= std::numeric_limits<double>::infinity();
            ok = (__builtin_convertvector((b1 == b2) & fits, Int64x8) & number & (~recip | finite)) | zero;
            bits = __builtin_convertvector(zero, Int32x8) ? Int32x8{} : b1;
        } else {
            const Double8 q = (u - o) * ig;
            Double8 aq, au, ao, aig;
            SetAbs(aq, q);
            SetAbs(au, u);
            SetAbs(ao, o);
            SetAbs(aig, ig);
            const Double8 b = 0x1p-49 * (aq + (au + ao) * aig);
            const Int64x8 sane = finite & (b < 0x1p-4);
            if constexpr (Format == 3) {
                const Float8 f1 = __builtin_convertvector(q - b, Float8), f2 = __builtin_convertvector(q + b, Float8);
                const Int32x8 b1 = reinterpret_cast<Int32x8>(f1), b2 = reinterpret_cast<Int32x8>(f2);
                ok = (__builtin_convertvector(b1 == b2, Int64x8) & sane & (aq <= 1e38)) | (zero & finite);
                bits = __builtin_convertvector(zero, Int32x8) ? Int32x8{} : b1;
            } else {
                // The nearest integer, ties to even, while |q| < 2^51.
                const Double8 r = (q + 0x1.8p52) - 0x1.8p52;
                const Int64x8 small = aq < 0x1p40;
                Double8 off;
                SetAbs(off, q - r);
                const Int64x8 near = off < 0.5 - b - 0x1p-30;
                const Int64x8 large = (aq >= 0x1p40) & (aq <= 1e300);
                ok = (sane & ((small & near) | large)) | (zero & finite);
                Double8 code = small ? r : q;
                code = code < lo ? lo : code;
                code = code > hi ? hi : code;
                code = zero ? Double8{} : code;
                bits = __builtin_convertvector(code, Int32x8);
            }
        }
        ok &= cls != ClassEngine;
        if constexpr (Format == 0) {
            const Int16x8 codes = __builtin_convertvector(bits, Int16x8);
            std::memcpy(Out + i * 2, &codes, sizeof codes);
        } else {
            std::memcpy(Out + i * 4, &bits, sizeof bits);
        }
        const auto flags = __builtin_convertvector(ok == 0, Flags);
        any |= flags;
        std::memcpy(Engine + i, &flags, sizeof flags);
        t += Lanes;
        if (t >= S.Period) t -= S.Period;
    }
    // The rest through the engine.
    bool engine = i < Values;
    for (; i < Values; ++i) Engine[i] = 1;
    for (std::size_t l = 0; l < 8; ++l) engine = engine || any[l] != 0;
    return engine;
}

}  // namespace

namespace {
__attribute__((always_inline)) inline bool StoreDispatch(const double* In, std::size_t Values, const TStoreScale& Scale,
                                                         std::uint8_t* Out, std::uint8_t* Engine) {
    bool reciprocals = false;
    for (std::size_t j = 0; j < Scale.Period; ++j) reciprocals = reciprocals || Scale.Class[j] == ClassReciprocal;
    if (reciprocals) {
        switch (Scale.Format) {
            case 0: return StoreBlocks<0, true>(In, Values, Scale, Out, Engine);
            case 1: return StoreBlocks<1, true>(In, Values, Scale, Out, Engine);
            case 2: return StoreBlocks<2, true>(In, Values, Scale, Out, Engine);
            default: return StoreBlocks<3, true>(In, Values, Scale, Out, Engine);
        }
    }
    switch (Scale.Format) {
        case 0: return StoreBlocks<0, false>(In, Values, Scale, Out, Engine);
        case 1: return StoreBlocks<1, false>(In, Values, Scale, Out, Engine);
        case 2: return StoreBlocks<2, false>(In, Values, Scale, Out, Engine);
        default: return StoreBlocks<3, false>(In, Values, Scale, Out, Engine);
    }
}
}  // namespace

// ---- int16 codes ----------------------------------------------------------
//
// Versions with bodies of their own: the compiler's loops for these went
// through the stack or widened the codes in four shuffles per 8 values, and
// the shuffle unit is what limits them in the cache.  Versions are chosen
// where they are called, so the callers from other files go through one
// plain function each; they are named by instruction set (a version named by
// "arch=" is chosen by the processor's model, not by what it can do).

#if defined(QTX_KERNEL_VERSIONS)
namespace {

#define QTX_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// The values before the first whose output starts a cache line.  The loops
// store whole vectors from there on: a store that straddles two lines costs
// as much as two, and the output is where these loops spend their time.
template <class T>
std::size_t ValuesBeforeLine(const T* Out, std::size_t Values) {
    const std::size_t past = reinterpret_cast<std::uintptr_t>(Out) % 64;
    return std::min(Values, (64 - past) % 64 / sizeof(T));
}

// 8 or 16 codes widened straight from memory.  Every block is loaded before
// any of its output is stored: the window may be the output itself.
QTX_AVX2 __m256i Codes8(const std::uint8_t* In) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In)));
}
QTX_AVX2 __m128i Codes4(const std::uint8_t* In) {
    return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(In)));
}

// A vector stored straight to memory (the address is a multiple of the
// vector's size), without reading its cache line in first and without taking
// a place in the caches.  Overloads: the vector types lose their attributes
// as template arguments.
QTX_AVX2 void Stream(std::int32_t* Out, __m256i Vector) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(Out), Vector);
}
QTX_AVX2 void Stream(float* Out, __m256 Vector) { _mm256_stream_ps(Out, Vector); }
QTX_AVX2 void Stream(float* Out, __m128 Vector) { _mm_stream_ps(Out, Vector); }
QTX_AVX2 void Stream(double* Out, __m256d Vector) { _mm256_stream_pd(Out, Vector); }

// A vector stored; Past: straight to memory.
template <bool Past, class T, class V>
QTX_AVX2 void Put(T* Out, V Vector) {
    if constexpr (Past)
        Stream(Out, Vector);
    else
        std::memcpy(Out, &Vector, sizeof Vector);
}

template <bool Past>
QTX_AVX2 void Widen16(const std::uint8_t* In, std::int32_t* Out) {
    const __m256i low = Codes8(In), high = Codes8(In + 16);
    Put<Past>(Out, low);
    Put<Past>(Out + 8, high);
}

// 16 codes x Gain + Offset by fused multiply-adds in single precision.
template <bool Past>
QTX_AVX2 void Fused16(const std::uint8_t* In, __m256 Gain0, __m256 Gain1, __m256 Offset0, __m256 Offset1, float* Out) {
    const __m256 low = _mm256_cvtepi32_ps(Codes8(In)), high = _mm256_cvtepi32_ps(Codes8(In + 16));
    Put<Past>(Out, _mm256_fmadd_ps(low, Gain0, Offset0));
    Put<Past>(Out + 8, _mm256_fmadd_ps(high, Gain1, Offset1));
}

// 4 int16 or int32 codes as doubles.
template <class Code>
QTX_AVX2 __m256d Doubles4(const std::uint8_t* In) {
    if constexpr (std::is_same_v<Code, std::int16_t>)
        return _mm256_cvtepi32_pd(Codes4(In));
    else
        return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(In)));
}

template <class Code>
inline Code CodeAt(const std::uint8_t* Window, std::size_t Index) {
    Code v;
    std::memcpy(&v, Window + Index * sizeof v, sizeof v);
    return v;
}

// 8 codes x Gain + Offset in double precision, rounded once by fused
// multiply-adds (for int16 codes the product is exact, so this is also what a
// multiply and an add give), stored as T.
template <bool Past, class Code, class T>
QTX_AVX2 void Doubles8(const std::uint8_t* In, __m256d Gain0, __m256d Gain1, __m256d Offset0, __m256d Offset1, T* Out) {
    const __m256d low = Doubles4<Code>(In), high = Doubles4<Code>(In + 4 * sizeof(Code));
    const __m256d a = _mm256_fmadd_pd(low, Gain0, Offset0);
    const __m256d b = _mm256_fmadd_pd(high, Gain1, Offset1);
    if constexpr (std::is_same_v<T, double>) {
        Put<Past>(Out, a);
        Put<Past>(Out + 4, b);
    } else {
        Put<Past>(Out, _mm256_cvtpd_ps(a));
        Put<Past>(Out + 4, _mm256_cvtpd_ps(b));
    }
}

// The double form for both outputs and both code widths (Scale: TInt16Scale
// or TInt32Scale), the tables read per block.  Value i's pair is at table
// index t = i mod Period; a block may run past the period into the tables'
// run-on.
template <bool Past, class Code, class T, class TScale>
QTX_AVX2 void DoublesAvx2(const std::uint8_t* Window, std::size_t Values, const TScale& Scale, T* Out) {
    // Locals: a store to Out might change the tables' description, as far as
    // the compiler knows, and would have it read them again for every block.
    const double* const gain = Scale.Gain;
    const double* const offset = Scale.Offset;
    const std::size_t period = Scale.Period;
    const auto one = [&](std::size_t i, std::size_t t) {
        Out[i] = static_cast<T>(FusedMultiplyAdd(static_cast<double>(CodeAt<Code>(Window, i)), gain[t], offset[t]));
    };
    std::size_t i = 0;
    for (const std::size_t head = ValuesBeforeLine(Out, Values); i < head; ++i) one(i, i);
    std::size_t t = i;
    if (8 % Scale.Frame == 0) {
        // The scale pairs repeat every 8 values: they stay in registers (the
        // loads of the tables compete with the output's lines for the
        // first-level cache).
        const __m256d g0 = _mm256_loadu_pd(gain + t), g1 = _mm256_loadu_pd(gain + t + 4);
        const __m256d o0 = _mm256_loadu_pd(offset + t), o1 = _mm256_loadu_pd(offset + t + 4);
        for (; i + 8 <= Values; i += 8) Doubles8<Past, Code>(Window + i * sizeof(Code), g0, g1, o0, o1, Out + i);
        t = i % period;
    } else {
        for (; i + 8 <= Values; i += 8) {
            Doubles8<Past, Code>(Window + i * sizeof(Code), _mm256_loadu_pd(gain + t), _mm256_loadu_pd(gain + t + 4),
                                 _mm256_loadu_pd(offset + t), _mm256_loadu_pd(offset + t + 4), Out + i);
            t += 8;
            if (t >= period) t -= period;
        }
    }
    for (std::size_t k = 0; i + k < Values; ++k) one(i + k, t + k);
}

template <bool Past>
QTX_AVX2 void WidenAvx2(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out) {
    std::size_t i = 0;
    for (const std::size_t head = ValuesBeforeLine(Out, Values); i < head; ++i) Out[i] = Int16At(Window, i);
    for (; i + 16 <= Values; i += 16) Widen16<Past>(Window + i * 2, Out + i);
    for (; i < Values; ++i) Out[i] = Int16At(Window, i);
}

// The fused form, as DoublesAvx2.
template <bool Past>
QTX_AVX2 void FusedAvx2(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, float* Out) {
    constexpr std::size_t lanes = 16;
    // Locals, as in DoublesAvx2.
    const float* const gain = Scale.SingleGain;
    const float* const offset = Scale.SingleOffset;
    const std::size_t period = Scale.Period;
    const auto one = [&](std::size_t i, std::size_t t) {
        Out[i] = std::fma(static_cast<float>(Int16At(Window, i)), gain[t], offset[t]);
    };
    std::size_t i = 0;
    for (const std::size_t head = ValuesBeforeLine(Out, Values); i < head; ++i) one(i, i);
    // t: the table index of value i, as in DoublesAvx2.
    std::size_t t = i;
    if (lanes % Scale.Frame == 0) {
        // The scale pairs repeat every 16 values: they stay in registers.
        const __m256 g0 = _mm256_loadu_ps(gain + t), g1 = _mm256_loadu_ps(gain + t + 8);
        const __m256 o0 = _mm256_loadu_ps(offset + t), o1 = _mm256_loadu_ps(offset + t + 8);
        for (; i + lanes <= Values; i += lanes) Fused16<Past>(Window + i * 2, g0, g1, o0, o1, Out + i);
        t = i % period;
    } else {
        for (; i + lanes <= Values; i += lanes) {
            Fused16<Past>(Window + i * 2, _mm256_loadu_ps(gain + t), _mm256_loadu_ps(gain + t + 8),
                          _mm256_loadu_ps(offset + t), _mm256_loadu_ps(offset + t + 8), Out + i);
            t += lanes;
            if (t >= period) t -= period;
        }
    }
    for (std::size_t k = 0; i + k < Values; ++k) one(i + k, t + k);
}

// Straight to memory where the caller asks for it and the loops' stores
// start whole lines (they do wherever a T may start).
template <class T>
bool StraightToMemory(bool Asked, const T* Out, std::size_t Values) {
    return Asked && reinterpret_cast<std::uintptr_t>(Out + ValuesBeforeLine(Out, Values)) % 64 == 0;
}

// The double loop, straight to memory where asked and possible.  Stores
// straight to memory are ordered among themselves only: fenced at the end.
template <class Code, class T, class TScale>
QTX_AVX2 void Doubles(const std::uint8_t* Window, std::size_t Values, const TScale& Scale, T* Out) {
    const bool past = StraightToMemory(Scale.PastCaches, Out, Values);
    past ? DoublesAvx2<true, Code>(Window, Values, Scale, Out) : DoublesAvx2<false, Code>(Window, Values, Scale, Out);
    if (past) _mm_sfence();
}

__attribute__((target("default"))) void Widened(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out,
                                                bool) {
    Widen(Window, Values, Out);
}
__attribute__((target("avx2,fma"))) void Widened(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out,
                                                 bool PastCaches) {
    const bool past = StraightToMemory(PastCaches, Out, Values);
    past ? WidenAvx2<true>(Window, Values, Out) : WidenAvx2<false>(Window, Values, Out);
    if (past) _mm_sfence();
}
__attribute__((target("default"))) void Scaled(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale,
                                               double* Out) {
    ScaleBlocks<Int16x8, Int32x8, Double8, Double8>(Window, Values, Scale.Gain, Scale.Offset, Scale.Period, Out);
}
__attribute__((target("avx2,fma"))) void Scaled(const std::uint8_t* Window, std::size_t Values,
                                                const TInt16Scale& Scale, double* Out) {
    Doubles<std::int16_t>(Window, Values, Scale, Out);
}

__attribute__((target("default"))) void Scaled(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale,
                                               float* Out) {
    ScaleBlocks<Int16x8, Int32x8, Double8, Float8>(Window, Values, Scale.Gain, Scale.Offset, Scale.Period, Out);
}
__attribute__((target("avx2,fma"))) void Scaled(const std::uint8_t* Window, std::size_t Values,
                                                const TInt16Scale& Scale, float* Out) {
    if (!Scale.Fused) return Doubles<std::int16_t>(Window, Values, Scale, Out);
    const bool past = StraightToMemory(Scale.PastCaches, Out, Values);
    past ? FusedAvx2<true>(Window, Values, Scale, Out) : FusedAvx2<false>(Window, Values, Scale, Out);
    // Stores straight to memory are ordered among themselves only.
    if (past) _mm_sfence();
}

// Not inlined: called from the plain Scaled32 below once the processor is
// known to have the instructions.
template <class T>
__attribute__((target("avx2,fma"))) void Scaled32Avx2(const std::uint8_t* Window, std::size_t Values,
                                                      const TInt32Scale& Scale, T* Out) {
    Doubles<std::int32_t>(Window, Values, Scale, Out);
}

// 8 int32 values from a table, or one value 8 times.
QTX_AVX2 __m256i Ints8(const std::int32_t* From) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(From)); }
QTX_AVX2 __m256i Ints8(int Value) { return _mm256_set1_epi32(Value); }

// SinglesScaled with the same test per block: the compiler's loop gathered
// the block's verdict through four moves to general registers.  Not inlined,
// as Scaled32Avx2.
template <class T, bool Kinds>
__attribute__((target("avx2,fma"))) std::size_t SinglesAvx2(const std::uint8_t* Window, std::size_t Values,
                                                            const TSingleScale& S, std::size_t Phase, T* Out) {
    static_assert(SingleBlock == 8);
    const __m256i ones = _mm256_set1_epi32(-1), zero = _mm256_setzero_si256();
    // Held in registers: the stores to Out could otherwise change them.
    const double *gain = S.Gain, *offset = S.Offset;
    const std::int32_t *classes = S.Class, *gainExp = S.GainExp, *gainZero = S.GainZero;
    const std::int32_t *offsetTop = S.OffsetTop, *offsetLow = S.OffsetLow;
    const __m256 floor = _mm256_set1_ps(S.Floor);
    const std::size_t period = S.Period;
    std::size_t i = 0, p = Phase;
    for (; i + SingleBlock <= Values; i += SingleBlock) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Window + i * 4));
        const __m256i eg = Ints8(gainExp + p), gz = Ints8(gainZero + p);
        const __m256i field = _mm256_and_si256(_mm256_srli_epi32(b, 23), Ints8(0xFF));
        const __m256i es = _mm256_sub_epi32(field, Ints8(127));
        const __m256i qa = _mm256_add_epi32(_mm256_sub_epi32(es, Ints8(46)), eg);
        const __m256i product = _mm256_add_epi32(_mm256_add_epi32(es, eg), Ints8(2));
        const __m256i width =
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_max_epi32(product, Ints8(offsetTop + p)), Ints8(1)),
                             _mm256_min_epi32(qa, Ints8(offsetLow + p)));
        const __m256i special = _mm256_cmpeq_epi32(field, Ints8(0xFF));
        const __m256i edge = _mm256_or_si256(_mm256_cmpeq_epi32(field, zero), special);
        // width <= 64 away from the edge of the exponents.
        const __m256i normal = _mm256_andnot_si256(edge, _mm256_cmpgt_epi32(Ints8(65), width));
        // A zero product leaves the offset.
        const __m256i zeroProduct = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_slli_epi32(b, 1), zero),
                                                    _mm256_andnot_si256(_mm256_cmpeq_epi32(gz, zero), ones));
        const __m256i flat = _mm256_andnot_si256(special, zeroProduct);
        if (!_mm256_testc_si256(_mm256_or_si256(normal, flat), ones)) return i;
        const __m256 singles = _mm256_castsi256_ps(b);
        const __m256d a = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(singles)), _mm256_loadu_pd(gain + p),
                                          _mm256_loadu_pd(offset + p));
        const __m256d c = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(singles, 1)),
                                          _mm256_loadu_pd(gain + p + 4), _mm256_loadu_pd(offset + p + 4));
        if constexpr (Kinds) {
            // As KindsOf: the linear value as a single, then its class's rule.
            const __m256 x = _mm256_set_m128(_mm256_cvtpd_ps(c), _mm256_cvtpd_ps(a));
            const __m256i cls = Ints8(classes + p);
            const __m256i linear = _mm256_cmpeq_epi32(cls, Ints8(ClassLinear));
            const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
            const __m256i infinite = _mm256_castps_si256(
                _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_EQ_OQ));
            if (!_mm256_testz_si256(infinite, _mm256_andnot_si256(linear, ones))) return i;
            const __m256 big = _mm256_blendv_ps(_mm256_set1_ps(-1e30f), _mm256_set1_ps(1e30f),
                                                _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ));
            const __m256 r = _mm256_blendv_ps(big, _mm256_div_ps(_mm256_set1_ps(1.0f), x),
                                              _mm256_cmp_ps(magnitude, floor, _CMP_GE_OQ));
            __m256 y = _mm256_blendv_ps(x, r, _mm256_castsi256_ps(_mm256_cmpeq_epi32(cls, Ints8(ClassReciprocal))));
            y = _mm256_blendv_ps(y, _mm256_add_ps(x, _mm256_setzero_ps()),
                                 _mm256_castsi256_ps(_mm256_cmpeq_epi32(cls, Ints8(ClassSingleSum))));
            if constexpr (std::is_same_v<T, double>) {
                // Linear values stay the doubles.
                const __m256d low = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(linear)));
                const __m256d high = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(linear, 1)));
                _mm256_storeu_pd(Out + i, _mm256_blendv_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(y)), a, low));
                _mm256_storeu_pd(Out + i + 4, _mm256_blendv_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)), c, high));
            } else {
                _mm256_storeu_ps(Out + i, y);
            }
        } else if constexpr (std::is_same_v<T, double>) {
            _mm256_storeu_pd(Out + i, a);
            _mm256_storeu_pd(Out + i + 4, c);
        } else {
            _mm256_storeu_ps(Out + i, _mm256_set_m128(_mm256_cvtpd_ps(c), _mm256_cvtpd_ps(a)));
        }
        p += SingleBlock;
        if (p == period) p = 0;
    }
    return i;
}

// Versions cannot be templates: the choice is made once, by this pair.
__attribute__((target("default"))) bool HasAvx2() { return false; }
__attribute__((target("avx2,fma"))) bool HasAvx2() { return true; }
bool UseAvx2() { return VectorLimit.load(std::memory_order_relaxed) != TVectorLimit::Plain && HasAvx2(); }
template <class T>
void Scaled32(const std::uint8_t* Window, std::size_t Values, const TInt32Scale& Scale, T* Out) {
    if (UseAvx2())
        Scaled32Avx2(Window, Values, Scale, Out);
    else
        ScaleCodes32(Window, Values, Scale.Gain, Scale.Offset, Scale.Period, Out);
}
// The kinds' rules and the values to write, in the same way.
template <class T>
__attribute__((target("avx2,fma"))) bool KindsAvx2(T* Out, std::size_t Values, const TKindPass& Pass) {
    return KindsOf(Out, Values, Pass);
}
// Floats 16 at a time, the reciprocals by a masked
// division (the division is what limits this loop; the compiler's code for
// the generic vectors of 16 went through general registers).
__attribute__((target("default"))) bool HasAvx512() { return false; }
__attribute__((target("avx512f"))) bool HasAvx512() { return true; }
bool UseAvx512() { return VectorLimit.load(std::memory_order_relaxed) == TVectorLimit::Best && HasAvx512(); }
// The reciprocal rule, 16 floats at a time, over the lanes Recip of X
// (Magnitude: |X|) into Y: 1 / X, and +-1e30 by the sign at and below Floor
// and for a not-a-number (-1e30).  Those are seldom, so they are looked for
// before they are made.
__attribute__((target("avx512f"), always_inline)) inline __m512 Reciprocals16(__m512 Y, __mmask16 Recip, __m512 X,
                                                                              __m512 Magnitude, float Floor) {
    Y = _mm512_mask_div_ps(Y, Recip, _mm512_set1_ps(1.0f), X);
    const __mmask16 below = _mm512_mask_cmp_ps_mask(Recip, Magnitude, _mm512_set1_ps(Floor), _CMP_NGE_UQ);
    if (below == 0) return Y;
    const __mmask16 positive = _mm512_cmp_ps_mask(X, _mm512_setzero_ps(), _CMP_GT_OQ);
    return _mm512_mask_mov_ps(Y, below, _mm512_mask_mov_ps(_mm512_set1_ps(-1e30f), positive, _mm512_set1_ps(1e30f)));
}
__attribute__((target("avx512f"))) bool KindsAvx512(float* Out, std::size_t Values, const TKindPass& Pass) {
    const __m512 inf = _mm512_set1_ps(std::numeric_limits<float>::infinity()), zero = _mm512_setzero_ps();
    const __m512i reciprocal = _mm512_set1_epi32(ClassReciprocal), linear = _mm512_set1_epi32(ClassLinear);
    const __m512i sum = _mm512_set1_epi32(ClassSingleSum);
    const std::int32_t* const classes = Pass.Class;
    const std::size_t period = Pass.Period;
    __mmask16 odd = 0;
    std::size_t i = 0, t = 0;
    for (; i + 16 <= Values; i += 16) {
        const __m512 x = _mm512_loadu_ps(Out + i);
        const __m512i cls = _mm512_loadu_si512(classes + t);
        const __mmask16 recip = _mm512_cmpeq_epi32_mask(cls, reciprocal);
        const __mmask16 other = _mm512_cmpneq_epi32_mask(cls, linear);
        const __m512 a = _mm512_abs_ps(x);
        odd = static_cast<__mmask16>(odd | _mm512_mask_cmp_ps_mask(other, a, inf, _CMP_EQ_OQ));
        // A float is its own single: only a sum's zero changes.
        __m512 y = _mm512_mask_add_ps(x, _mm512_cmpeq_epi32_mask(cls, sum), x, zero);
        // (A division takes its time whatever its mask: only where needed.)
        if (recip != 0) y = Reciprocals16(y, recip, x, a, Pass.Floor);
        _mm512_storeu_ps(Out + i, y);
        t += 16;
        if (t >= period) t -= period;
        if (t >= period) t -= period;  // a period of 8
    }
    bool clean = odd == 0;
    for (; i < Values; ++i, ++t) {
        const std::int32_t cls = classes[t];
        if (cls == ClassLinear) continue;
        const float x = Out[i];
        if (std::isinf(x)) clean = false;
        Out[i] = KindRule(x, cls, Pass.Floor);
    }
    return clean;
}
template <class T>
bool Kinds(T* Out, std::size_t Values, const TKindPass& Pass) {
    if constexpr (std::is_same_v<T, float>) {
        if (UseAvx512()) return KindsAvx512(Out, Values, Pass);
    }
    return UseAvx2() ? KindsAvx2(Out, Values, Pass) : KindsOf(Out, Values, Pass);
}
// N tables of Entries 4-byte values (a multiple of 16), each starting a
// cache line.
template <std::size_t N>
class TAlignedTables {
public:
    explicit TAlignedTables(std::size_t Entries) : Entries(Entries), Store(N * Entries + 16) {
        const std::size_t past = reinterpret_cast<std::uintptr_t>(Store.data()) % 64;
        First = Store.data() + (64 - past) % 64 / sizeof(std::uint32_t);
    }
    float* Float(std::size_t K) { return reinterpret_cast<float*>(First + K * Entries); }
    std::int32_t* Int(std::size_t K) { return reinterpret_cast<std::int32_t*>(First + K * Entries); }

private:
    std::size_t Entries;
    std::vector<std::uint32_t> Store;
    std::uint32_t* First;
};

// Int16 codes to floats with the kinds' rules in the same pass, 16 at a
// time: FusedAvx2's sums, then KindsAvx512's rules.  A second pass over the
// output cost more than the arithmetic it does, and so do the rules' steps
// that a recording's scale pairs make needless: Sums, some class is
// ClassSingleSum; Small, some reciprocal's linear value may lie below the
// floor.
template <bool Past, bool Sums, bool Small>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline void KindsBlock16(const std::uint8_t* In, __m512 Gain,
                                                                                    __m512 Offset, __m512i Class,
                                                                                    float Floor, float* Out) {
    const __m512 zero = _mm512_setzero_ps();
    const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(In));
    // (The masked conversions: the plain ones start from an undefined
    // vector, which the compiler's headers leave uninitialised.)
    const __m512 wide = _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_maskz_cvtepi16_epi32(0xFFFF, codes));
    const __m512 x = _mm512_fmadd_ps(wide, Gain, Offset);
    const __mmask16 recip = _mm512_cmpeq_epi32_mask(Class, _mm512_set1_epi32(ClassReciprocal));
    __m512 y = x;
    if constexpr (Sums)
        y = _mm512_mask_add_ps(x, _mm512_cmpeq_epi32_mask(Class, _mm512_set1_epi32(ClassSingleSum)), x, zero);
    if constexpr (Small)
        y = Reciprocals16(y, recip, x, _mm512_abs_ps(x), Floor);
    else
        y = _mm512_mask_div_ps(y, recip, _mm512_set1_ps(1.0f), x);
    if constexpr (Past)
        _mm512_stream_ps(Out, y);
    else
        _mm512_storeu_ps(Out, y);
}
template <bool Past, bool Sums, bool Small>
__attribute__((target("avx512f,avx2,fma"))) void FusedKinds16(const std::uint8_t* Window, std::size_t Values,
                                                              const TInt16Scale& Scale, float* Out) {
    // Locals, as in DoublesAvx2.
    const float* const gain = Scale.SingleGain;
    const float* const offset = Scale.SingleOffset;
    const std::int32_t* const classes = Scale.Class;
    const std::size_t period = Scale.Period;
    const float floor = Scale.Floor;
    const auto single = [&](std::size_t i, std::size_t t) {
        const float x = std::fma(static_cast<float>(Int16At(Window, i)), gain[t], offset[t]);
        Out[i] = KindRule(x, classes[t], floor);  // a linear value as it is
    };
    std::size_t i = 0;
    for (const std::size_t head = ValuesBeforeLine(Out, Values); i < head; ++i) single(i, i);
    std::size_t t = i;
    if (16 % Scale.Frame == 0) {
        // The pairs and classes repeat every 16 values: they stay in registers.
        const __m512 g = _mm512_loadu_ps(gain + t), o = _mm512_loadu_ps(offset + t);
        const __m512i c = _mm512_loadu_si512(classes + t);
        for (; i + 16 <= Values; i += 16) KindsBlock16<Past, Sums, Small>(Window + i * 2, g, o, c, floor, Out + i);
        t = i % period;
    } else {
        // The tables turned to start at value i, each at the start of a
        // cache line: loads that straddle two lines cost as much as two, and
        // here three of them a block took longer than the division.
        TAlignedTables<3> turned(period);
        for (std::size_t k = 0, j = t; k < period; ++k, j = j + 1 == period ? 0 : j + 1) {
            turned.Float(0)[k] = gain[j];
            turned.Float(1)[k] = offset[j];
            turned.Int(2)[k] = classes[j];
        }
        const float* const g = turned.Float(0);
        const float* const o = turned.Float(1);
        const std::int32_t* const c = turned.Int(2);
        std::size_t u = 0;
        for (; i + 16 <= Values; i += 16) {
            KindsBlock16<Past, Sums, Small>(Window + i * 2, _mm512_load_ps(g + u), _mm512_load_ps(o + u),
                                            _mm512_load_si512(c + u), floor, Out + i);
            u += 16;
            if (u == period) u = 0;
        }
        t = i % period;
    }
    for (std::size_t k = 0; i + k < Values; ++k) single(i + k, t + k);
}
template <bool Past>
void FusedKinds16(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, float* Out) {
    bool sums = false, small = false;
    for (std::size_t j = 0; j < Scale.Frame; ++j) {
        sums = sums || Scale.Class[j] == ClassSingleSum;
        // The sums are monotonic in the code: the extreme codes bound them.
        const float low = std::fma(-32768.0f, Scale.SingleGain[j], Scale.SingleOffset[j]);
        const float high = std::fma(32767.0f, Scale.SingleGain[j], Scale.SingleOffset[j]);
        const bool above = std::min(low, high) >= Scale.Floor, below = std::max(low, high) <= -Scale.Floor;
        small = small || (Scale.Class[j] == ClassReciprocal && !above && !below);
    }
    if (sums)
        small ? FusedKinds16<Past, true, true>(Window, Values, Scale, Out)
              : FusedKinds16<Past, true, false>(Window, Values, Scale, Out);
    else
        small ? FusedKinds16<Past, false, true>(Window, Values, Scale, Out)
              : FusedKinds16<Past, false, false>(Window, Values, Scale, Out);
}
bool ScaledKinds(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, float* Out) {
    if (!Scale.Fused || !UseAvx512()) return false;
    const bool past = StraightToMemory(Scale.PastCaches, Out, Values);
    past ? FusedKinds16<true>(Window, Values, Scale, Out) : FusedKinds16<false>(Window, Values, Scale, Out);
    // Stores straight to memory are ordered among themselves only.
    if (past) _mm_sfence();
    return true;
}

// Normalised singles to floats 16 at a time.  A block whose every exponent
// field lies in its pair's AlwaysExact range needs no more of the test; the
// others (zeros among them) take SinglesAvx2's whole test, a half at a time.
// Then as SinglesAvx2: with Kinds, the linear value as a single and its
// class's rule, and a block with an infinite single of another class is left
// to the caller.  False where the block is SinglesAvx2's.
//
// The tables' entries of a block.
struct TSinglePairs16 {
    __m512d Gain0, Gain1, Offset0, Offset1;
    __m512i Low, Span;
    // With kinds: the values of a class other than ClassLinear, of
    // ClassReciprocal, of ClassSingleSum.
    __mmask16 Other, Reciprocal, Sum;
};
template <bool Kinds>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline TSinglePairs16 SinglePairs16(const TSingleScale& S,
                                                                                               std::size_t P) {
    TSinglePairs16 pairs{_mm512_loadu_pd(S.Gain + P),
                         _mm512_loadu_pd(S.Gain + P + 8),
                         _mm512_loadu_pd(S.Offset + P),
                         _mm512_loadu_pd(S.Offset + P + 8),
                         _mm512_loadu_si512(S.FieldLow + P),
                         _mm512_loadu_si512(S.FieldSpan + P),
                         0,
                         0,
                         0};
    if constexpr (Kinds) {
        const __m512i cls = _mm512_loadu_si512(S.Class + P);
        pairs.Other = _mm512_cmpneq_epi32_mask(cls, _mm512_set1_epi32(ClassLinear));
        pairs.Reciprocal = _mm512_cmpeq_epi32_mask(cls, _mm512_set1_epi32(ClassReciprocal));
        pairs.Sum = _mm512_cmpeq_epi32_mask(cls, _mm512_set1_epi32(ClassSingleSum));
    }
    return pairs;
}
template <bool Kinds>
__attribute__((target("avx512f,avx2,fma"), always_inline)) inline bool SinglesBlock16(const std::uint8_t* In,
                                                                                      const TSinglePairs16& Pairs,
                                                                                      float Floor, float* Out) {
    const __m512i b = _mm512_loadu_si512(In);
    // (The masked forms: the plain ones start from an undefined vector,
    // which the compiler's headers leave uninitialised.)
    const __m512i field = _mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, b, 23), _mm512_set1_epi32(0xFF));
    if (_mm512_cmple_epu32_mask(_mm512_sub_epi32(field, Pairs.Low), Pairs.Span) != 0xFFFF) return false;
    const __m512 singles = _mm512_castsi512_ps(b);
    const __m256 lower = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(singles), 0));
    const __m256 upper = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(singles), 1));
    const __m512d a = _mm512_fmadd_pd(_mm512_maskz_cvtps_pd(0xFF, lower), Pairs.Gain0, Pairs.Offset0);
    const __m512d c = _mm512_fmadd_pd(_mm512_maskz_cvtps_pd(0xFF, upper), Pairs.Gain1, Pairs.Offset1);
    const __m512d halves = _mm512_castps_pd(_mm512_castps256_ps512(_mm512_maskz_cvtpd_ps(0xFF, a)));
    const __m512 x =
        _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, halves, _mm256_castps_pd(_mm512_maskz_cvtpd_ps(0xFF, c)), 1));
    __m512 y = x;
    if constexpr (Kinds) {
        const __m512 magnitude = _mm512_abs_ps(x);
        const __m512 inf = _mm512_set1_ps(std::numeric_limits<float>::infinity());
        if (_mm512_mask_cmp_ps_mask(Pairs.Other, magnitude, inf, _CMP_EQ_OQ) != 0) return false;
        if (Pairs.Sum != 0) y = _mm512_mask_add_ps(x, Pairs.Sum, x, _mm512_setzero_ps());
        if (Pairs.Reciprocal != 0) y = Reciprocals16(y, Pairs.Reciprocal, x, magnitude, Floor);
    }
    _mm512_storeu_ps(Out, y);
    return true;
}
template <bool Kinds>
__attribute__((target("avx512f,avx2,fma"))) std::size_t SinglesAvx512(const std::uint8_t* Window, std::size_t Values,
                                                                      const TSingleScale& S, std::size_t Phase,
                                                                      float* Out) {
    // The blocks that need the whole test are taken outside the inner loops:
    // a call in them would have the registers saved around it every block.
    std::size_t i = 0, p = Phase;
    while (i + 16 <= Values) {
        if (16 % S.Frame == 0) {
            // The tables repeat every 16 values: their entries stay in registers.
            const TSinglePairs16 pairs = SinglePairs16<Kinds>(S, p);
            while (i + 16 <= Values && SinglesBlock16<Kinds>(Window + i * 4, pairs, S.Floor, Out + i)) i += 16;
        } else {
            while (i + 16 <= Values &&
                   SinglesBlock16<Kinds>(Window + i * 4, SinglePairs16<Kinds>(S, p), S.Floor, Out + i)) {
                i += 16;
                p += 16;
                if (p >= S.Period) p -= S.Period;
            }
        }
        if (i + 16 > Values) break;
        const std::size_t done = SinglesAvx2<float, Kinds>(Window + i * 4, 16, S, p, Out + i);
        if (done < 16) return i + done;
        i += 16;
        p += 16;
        if (p >= S.Period) p -= S.Period;
    }
    return i + SinglesAvx2<float, Kinds>(Window + i * 4, Values - i, S, p, Out + i);
}
template <class T>
std::size_t Singles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                    T* Out) {
    if (!UseAvx2()) return SinglesScaled(Window, Values, Scale, Phase, Out);
    if constexpr (std::is_same_v<T, float>) {
        if (UseAvx512())
            return Scale.Class ? SinglesAvx512<true>(Window, Values, Scale, Phase, Out)
                               : SinglesAvx512<false>(Window, Values, Scale, Phase, Out);
    }
    return Scale.Class ? SinglesAvx2<T, true>(Window, Values, Scale, Phase, Out)
                       : SinglesAvx2<T, false>(Window, Values, Scale, Phase, Out);
}

// StoreBlocks 4 values at a time (its vectors of 8 doubles went through the
// stack here).
QTX_AVX2 __m256d Mask64(__m128i Mask32) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(Mask32)); }
QTX_AVX2 __m128i Mask32(__m256d Mask64) {
    const __m256i lows =
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(Mask64), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
    return _mm256_castsi256_si128(lows);
}
template <int Format, bool Reciprocals>
QTX_AVX2 bool Store4(const double* In, std::size_t Values, const TStoreScale& S, std::uint8_t* Out,
                     std::uint8_t* Engine) {
    int any = 0;
    const __m256d abs = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d one = _mm256_set1_pd(1.0), floor = _mm256_set1_pd(S.Floor);
    const __m256d lo = _mm256_set1_pd(Format == 0 ? -32768.0 : -2147483648.0);
    const __m256d hi = _mm256_set1_pd(Format == 0 ? 32767.0 : 2147483647.0);
    std::size_t i = 0, t = 0;
    for (; i + 4 <= Values; i += 4) {
        const __m256d x = _mm256_loadu_pd(In + i), ig = _mm256_loadu_pd(S.InvGain + t);
        const __m256d o = _mm256_loadu_pd(S.Offset + t);
        const __m128i cls = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S.Class + t));
        const __m256d recip = Mask64(_mm_cmpeq_epi32(cls, _mm_set1_epi32(ClassReciprocal)));
        const __m256d engine = Mask64(_mm_cmpeq_epi32(cls, _mm_set1_epi32(ClassEngine)));
        const __m256d ax = _mm256_and_pd(x, abs);
        const __m256d finite = _mm256_cmp_pd(ax, _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
        const __m256d zero = _mm256_and_pd(recip, _mm256_cmp_pd(ax, floor, _CMP_LT_OQ));
        __m256d u = x;
        if constexpr (Reciprocals) u = _mm256_blendv_pd(x, _mm256_div_pd(one, x), recip);
        __m256d ok;
        __m128i bits;
        if constexpr (Format == 2) {
            const __m256d b = _mm256_and_pd(recip, _mm256_mul_pd(_mm256_set1_pd(0x1p-50), _mm256_and_pd(u, abs)));
            const __m128 f1 = _mm256_cvtpd_ps(_mm256_sub_pd(u, b)), f2 = _mm256_cvtpd_ps(_mm256_add_pd(u, b));
            const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(f1), _mm_castps_si128(f2));
            const __m128 af = _mm_and_ps(f1, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
            const __m128i fits =
                _mm_castps_si128(_mm_cmp_ps(af, _mm_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ));
            const __m256d number = _mm256_cmp_pd(x, x, _CMP_ORD_Q);
            const __m256d fitting = _mm256_or_pd(Mask64(fits), _mm256_andnot_pd(finite, number));
            ok = _mm256_and_pd(_mm256_and_pd(Mask64(same), fitting),
                               _mm256_and_pd(number, _mm256_or_pd(_mm256_andnot_pd(recip, number), finite)));
            ok = _mm256_or_pd(ok, zero);
            bits = _mm_andnot_si128(Mask32(zero), _mm_castps_si128(f1));
        } else {
            const __m256d q = _mm256_mul_pd(_mm256_sub_pd(u, o), ig);
            const __m256d aq = _mm256_and_pd(q, abs);
            const __m256d b = _mm256_mul_pd(
                _mm256_set1_pd(0x1p-49),
                _mm256_add_pd(aq, _mm256_mul_pd(_mm256_add_pd(_mm256_and_pd(u, abs), _mm256_and_pd(o, abs)),
                                                _mm256_and_pd(ig, abs))));
            const __m256d sane = _mm256_and_pd(finite, _mm256_cmp_pd(b, _mm256_set1_pd(0x1p-4), _CMP_LT_OQ));
            const __m256d zeroOk = _mm256_and_pd(zero, finite);
            if constexpr (Format == 3) {
                const __m128 f1 = _mm256_cvtpd_ps(_mm256_sub_pd(q, b)), f2 = _mm256_cvtpd_ps(_mm256_add_pd(q, b));
                const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(f1), _mm_castps_si128(f2));
                ok = _mm256_and_pd(_mm256_and_pd(Mask64(same), sane),
                                   _mm256_cmp_pd(aq, _mm256_set1_pd(1e38), _CMP_LE_OQ));
                ok = _mm256_or_pd(ok, zeroOk);
                bits = _mm_andnot_si128(Mask32(zero), _mm_castps_si128(f1));
            } else {
                // The nearest integer, ties to even, while |q| < 2^51.
                const __m256d c = _mm256_set1_pd(0x1.8p52);
                const __m256d r = _mm256_sub_pd(_mm256_add_pd(q, c), c);
                const __m256d small = _mm256_cmp_pd(aq, _mm256_set1_pd(0x1p40), _CMP_LT_OQ);
                const __m256d margin = _mm256_sub_pd(_mm256_set1_pd(0.5 - 0x1p-30), b);
                const __m256d near = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(q, r), abs), margin, _CMP_LT_OQ);
                const __m256d large = _mm256_and_pd(_mm256_cmp_pd(aq, _mm256_set1_pd(0x1p40), _CMP_GE_OQ),
                                                    _mm256_cmp_pd(aq, _mm256_set1_pd(1e300), _CMP_LE_OQ));
                ok = _mm256_or_pd(_mm256_and_pd(sane, _mm256_or_pd(_mm256_and_pd(small, near), large)), zeroOk);
                __m256d code = _mm256_blendv_pd(q, r, small);
                code = _mm256_max_pd(_mm256_min_pd(code, hi), lo);
                code = _mm256_andnot_pd(zero, code);
                // Lanes that are not ok may hold anything: kept in range.
                code = _mm256_and_pd(code, ok);
                bits = _mm256_cvtpd_epi32(code);
            }
        }
        ok = _mm256_andnot_pd(engine, ok);
        if constexpr (Format == 0)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + i * 2), _mm_packs_epi32(bits, bits));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i * 4), bits);
        // The 4 flags as 4 bytes of 0 or 1.
        const auto bad = static_cast<std::uint32_t>(~_mm256_movemask_pd(ok) & 15);
        any |= static_cast<int>(bad);
        const std::uint32_t flags = (bad & 1) | (bad & 2) << 7 | (bad & 4) << 14 | (bad & 8) << 21;
        std::memcpy(Engine + i, &flags, sizeof flags);
        t += 4;
        if (t >= S.Period) t -= S.Period;
    }
    if (i < Values) any = 1;
    for (; i < Values; ++i) Engine[i] = 1;
    return any != 0;
}

__attribute__((target("avx2,fma"))) bool StoreAvx2(const double* In, std::size_t Values, const TStoreScale& Scale,
                                                   std::uint8_t* Out, std::uint8_t* Engine) {
    bool reciprocals = false;
    for (std::size_t j = 0; j < Scale.Period; ++j) reciprocals = reciprocals || Scale.Class[j] == ClassReciprocal;
    switch (Scale.Format * 2 + (reciprocals ? 1 : 0)) {
        case 0: return Store4<0, false>(In, Values, Scale, Out, Engine);
        case 1: return Store4<0, true>(In, Values, Scale, Out, Engine);
        case 2: return Store4<1, false>(In, Values, Scale, Out, Engine);
        case 3: return Store4<1, true>(In, Values, Scale, Out, Engine);
        case 4: return Store4<2, false>(In, Values, Scale, Out, Engine);
        case 5: return Store4<2, true>(In, Values, Scale, Out, Engine);
        case 6: return Store4<3, false>(In, Values, Scale, Out, Engine);
        default: return Store4<3, true>(In, Values, Scale, Out, Engine);
    }
}
// Codes (formats 0 and 1) 8 at a time with 512-bit registers: Store4's
// operations in the same order, so the same values and verdicts.
#define QTX_AVX512 __attribute__((target("avx512f,avx2,fma"), always_inline)) inline
// Each of 8 flags as a byte of 0 or 1.
constexpr std::array<std::uint64_t, 256> kFlagBytes = [] {
    std::array<std::uint64_t, 256> bytes{};
    for (std::size_t m = 0; m < 256; ++m)
        for (std::size_t l = 0; l < 8; ++l)
            if ((m >> l) & 1) bytes[m] |= std::uint64_t{1} << (8 * l);
    return bytes;
}();
template <int Format, bool Reciprocals>
QTX_AVX512 bool Store8(const double* In, std::size_t Values, const TStoreScale& S, std::uint8_t* Out,
                       std::uint8_t* Engine) {
    const __m512d one = _mm512_set1_pd(1.0), floor = _mm512_set1_pd(S.Floor);
    const __m512d lo = _mm512_set1_pd(Format == 0 ? -32768.0 : -2147483648.0);
    const __m512d hi = _mm512_set1_pd(Format == 0 ? 32767.0 : 2147483647.0);
    const __m512d c = _mm512_set1_pd(0x1.8p52), twoTo40 = _mm512_set1_pd(0x1p40);
    const __m512i reciprocal = _mm512_set1_epi32(ClassReciprocal), byEngine = _mm512_set1_epi32(ClassEngine);
    unsigned any = 0;
    std::size_t i = 0, t = 0;
    for (; i + 8 <= Values; i += 8) {
        const __m512d x = _mm512_loadu_pd(In + i), ig = _mm512_loadu_pd(S.InvGain + t);
        const __m512d o = _mm512_loadu_pd(S.Offset + t);
        const __m512i cls = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(S.Class + t)));
        const __mmask8 recip = static_cast<__mmask8>(_mm512_mask_cmpeq_epi32_mask(0xFF, cls, reciprocal));
        const __mmask8 engine = static_cast<__mmask8>(_mm512_mask_cmpeq_epi32_mask(0xFF, cls, byEngine));
        const __m512d ax = _mm512_abs_pd(x);
        const __mmask8 finite = _mm512_cmp_pd_mask(ax, _mm512_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
        const __mmask8 zero = recip & _mm512_cmp_pd_mask(ax, floor, _CMP_LT_OQ);
        __m512d u = x;
        if constexpr (Reciprocals) u = _mm512_mask_div_pd(x, recip, one, x);
        const __m512d q = _mm512_mul_pd(_mm512_sub_pd(u, o), ig);
        const __m512d aq = _mm512_abs_pd(q);
        const __m512d b = _mm512_mul_pd(
            _mm512_set1_pd(0x1p-49),
            _mm512_add_pd(aq, _mm512_mul_pd(_mm512_add_pd(_mm512_abs_pd(u), _mm512_abs_pd(o)), _mm512_abs_pd(ig))));
        const __mmask8 sane = finite & _mm512_cmp_pd_mask(b, _mm512_set1_pd(0x1p-4), _CMP_LT_OQ);
        // The nearest integer, ties to even, while |q| < 2^51.
        const __m512d r = _mm512_sub_pd(_mm512_add_pd(q, c), c);
        const __mmask8 small = _mm512_cmp_pd_mask(aq, twoTo40, _CMP_LT_OQ);
        const __m512d margin = _mm512_sub_pd(_mm512_set1_pd(0.5 - 0x1p-30), b);
        const __mmask8 near = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(q, r)), margin, _CMP_LT_OQ);
        const __mmask8 large =
            _mm512_cmp_pd_mask(aq, twoTo40, _CMP_GE_OQ) & _mm512_cmp_pd_mask(aq, _mm512_set1_pd(1e300), _CMP_LE_OQ);
        const auto ok = static_cast<__mmask8>(((sane & ((small & near) | large)) | (zero & finite)) & ~engine);
        __m512d code = _mm512_mask_blend_pd(small, q, r);
        // (The masked forms: the plain ones start from an undefined vector,
        // which the compiler's headers leave uninitialised.)
        code = _mm512_mask_min_pd(code, 0xFF, code, hi);
        code = _mm512_mask_max_pd(code, 0xFF, code, lo);
        // Zeros, and lanes that are not ok (which may hold anything), as 0.
        code = _mm512_maskz_mov_pd(static_cast<__mmask8>(ok & ~zero), code);
        const __m256i bits = _mm512_mask_cvtpd_epi32(_mm256_setzero_si256(), 0xFF, code);
        if constexpr (Format == 0)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i * 2),
                             _mm_packs_epi32(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1)));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + i * 4), bits);
        const unsigned bad = ~static_cast<unsigned>(ok) & 0xFFu;
        any |= bad;
        std::memcpy(Engine + i, &kFlagBytes[bad], 8);
        t += 8;
        if (t >= S.Period) t -= S.Period;
    }
    if (i < Values) any = 1;
    for (; i < Values; ++i) Engine[i] = 1;
    return any != 0;
}
__attribute__((target("avx512f,avx2,fma"))) bool StoreAvx512(const double* In, std::size_t Values,
                                                             const TStoreScale& Scale, std::uint8_t* Out,
                                                             std::uint8_t* Engine) {
    bool reciprocals = false;
    for (std::size_t j = 0; j < Scale.Period; ++j) reciprocals = reciprocals || Scale.Class[j] == ClassReciprocal;
    switch (Scale.Format * 2 + (reciprocals ? 1 : 0)) {
        case 0: return Store8<0, false>(In, Values, Scale, Out, Engine);
        case 1: return Store8<0, true>(In, Values, Scale, Out, Engine);
        case 2: return Store8<1, false>(In, Values, Scale, Out, Engine);
        default: return Store8<1, true>(In, Values, Scale, Out, Engine);
    }
}
#undef QTX_AVX512

bool Store(const double* In, std::size_t Values, const TStoreScale& Scale, std::uint8_t* Out, std::uint8_t* Engine) {
    if (Scale.Format <= 1 && UseAvx512()) return StoreAvx512(In, Values, Scale, Out, Engine);
    return UseAvx2() ? StoreAvx2(In, Values, Scale, Out, Engine) : StoreDispatch(In, Values, Scale, Out, Engine);
}

#undef QTX_AVX2

}  // namespace
#else
namespace {
template <class T>
bool Kinds(T* Out, std::size_t Values, const TKindPass& Pass) {
    return KindsOf(Out, Values, Pass);
}
bool Store(const double* In, std::size_t Values, const TStoreScale& Scale, std::uint8_t* Out, std::uint8_t* Engine) {
    return StoreDispatch(In, Values, Scale, Out, Engine);
}
bool ScaledKinds(const std::uint8_t*, std::size_t, const TInt16Scale&, float*) { return false; }
void Widened(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out, bool) { Widen(Window, Values, Out); }
template <class T>
void Scaled(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, T* Out) {
    ScaleBlocks<Int16x8, Int32x8, Double8, std::conditional_t<std::is_same_v<T, float>, Float8, Double8>>(
        Window, Values, Scale.Gain, Scale.Offset, Scale.Period, Out);
}
template <class T>
void Scaled32(const std::uint8_t* Window, std::size_t Values, const TInt32Scale& Scale, T* Out) {
    ScaleCodes32(Window, Values, Scale.Gain, Scale.Offset, Scale.Period, Out);
}
template <class T>
std::size_t Singles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                    T* Out) {
    return SinglesScaled(Window, Values, Scale, Phase, Out);
}
}  // namespace
#endif

TFields AlwaysExact(std::int32_t GainExp, bool GainZero, std::int32_t OffsetLow, std::int32_t OffsetTop) {
    // A zero gain leaves the offset for every single that is not infinite
    // or not a number.
    if (GainZero) return {0, 254};
    // The sum's width falls with the field, stays, then rises: one run
    // (anything else leaves every field to the full test).
    std::int32_t low = 0, high = -1;
    for (std::int32_t field = 1; field <= 254; ++field) {
        const std::int32_t es = field - 127;
        const std::int32_t width = std::max(es + GainExp + 2, OffsetTop) + 1 - std::min(es - 46 + GainExp, OffsetLow);
        if (width > 64) continue;
        if (high < 0) low = field;
        if (high >= 0 && high != field - 1) return {256, 0};
        high = field;
    }
    return high < 0 ? TFields{256, 0} : TFields{low, high - low};
}

void LimitVectors(TVectorLimit Limit) { VectorLimit.store(Limit, std::memory_order_relaxed); }

bool ApplyKinds(float* Out, std::size_t Values, const TKindPass& Pass) { return Kinds(Out, Values, Pass); }
bool ApplyKinds(double* Out, std::size_t Values, const TKindPass& Pass) { return Kinds(Out, Values, Pass); }
bool StoreValues(const double* In, std::size_t Values, const TStoreScale& Scale, std::uint8_t* Out,
                 std::uint8_t* Engine) {
    return Store(In, Values, Scale, Out, Engine);
}

std::size_t ScaleSingles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                         float* Out) {
    return Singles(Window, Values, Scale, Phase, Out);
}
std::size_t ScaleSingles(const std::uint8_t* Window, std::size_t Values, const TSingleScale& Scale, std::size_t Phase,
                         double* Out) {
    return Singles(Window, Values, Scale, Phase, Out);
}

void ScaleInt32(const std::uint8_t* Window, std::size_t Values, const TInt32Scale& Scale, float* Out) {
    Scaled32(Window, Values, Scale, Out);
}
void ScaleInt32(const std::uint8_t* Window, std::size_t Values, const TInt32Scale& Scale, double* Out) {
    Scaled32(Window, Values, Scale, Out);
}
void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out, bool PastCaches) {
    Widened(Window, Values, Out, PastCaches);
}
void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::uint32_t* Out, bool PastCaches) {
    // The same bits: a sign-extended code is stored as it is.
    Widened(Window, Values, reinterpret_cast<std::int32_t*>(Out), PastCaches);
}
void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, float* Out) {
    if (Scale.Class && ScaledKinds(Window, Values, Scale, Out)) return;
    Scaled(Window, Values, Scale, Out);
    if (Scale.Class) Kinds(Out, Values, TKindPass{Scale.Class, Scale.Period, Scale.Floor});
}
void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const TInt16Scale& Scale, double* Out) {
    Scaled(Window, Values, Scale, Out);
    if (Scale.Class) Kinds(Out, Values, TKindPass{Scale.Class, Scale.Period, Scale.Floor});
}

}  // namespace qtx::bulk_read
