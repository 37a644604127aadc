#include "formats/BulkKernels.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

// One copy per instruction set where the platform can choose between them
// when the program is loaded.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define QTX_KERNEL __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define QTX_KERNEL
#endif

namespace qtx::bulk_read {
namespace {

// Eight values at a time in vector registers: the compiler's own vectoriser
// is not sure enough at -O2 that the window and the output do not overlap.
constexpr std::size_t Lanes = 8;
using Int16x8 = std::int16_t __attribute__((vector_size(16)));
using Int32x8 = std::int32_t __attribute__((vector_size(32)));
using Float8 = float __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));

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

template <class T>
inline void Scale(const std::uint8_t* Window, std::size_t Values, const double* Gain, const double* Offset,
                  std::size_t Period, T* Out) {
    for (std::size_t base = 0; base < Values; base += Period) {
        const std::size_t n = std::min(Period, Values - base);
        const std::uint8_t* in = Window + base * 2;
        T* out = Out + base;
        std::size_t j = 0;
        for (; j + Lanes <= n; j += Lanes) {
            Int16x8 codes;
            Double8 gain, offset;
            Load(codes, in + j * 2);
            Load(gain, Gain + j);
            Load(offset, Offset + j);
            // Through int32: a direct int16 to double conversion is done one value
            // at a time.
            const Double8 v = __builtin_convertvector(__builtin_convertvector(codes, Int32x8), Double8) * gain + offset;
            if constexpr (std::is_same_v<T, double>) {
                std::memcpy(out + j, &v, sizeof v);
            } else {
                const Float8 r = __builtin_convertvector(v, Float8);
                std::memcpy(out + j, &r, sizeof r);
            }
        }
        for (; j < n; ++j) out[j] = static_cast<T>(static_cast<double>(Int16At(in, j)) * Gain[j] + Offset[j]);
    }
}

}  // namespace

QTX_KERNEL void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out) {
    Widen(Window, Values, Out);
}
QTX_KERNEL void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::uint32_t* Out) {
    Widen(Window, Values, Out);
}
QTX_KERNEL void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const double* Gain, const double* Offset,
                           std::size_t Period, float* Out) {
    Scale(Window, Values, Gain, Offset, Period, Out);
}
QTX_KERNEL void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const double* Gain, const double* Offset,
                           std::size_t Period, double* Out) {
    Scale(Window, Values, Gain, Offset, Period, Out);
}

}  // namespace qtx::bulk_read
