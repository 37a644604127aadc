// The tight loops of the bulk reads over whole frames of a loaded window.
// Each is built for several instruction sets and picks the best one the
// processor has when the program starts; the results are the same on all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtx::bulk_read {

// The window's int16 values sign-extended to 32 bits (stored values, raw codes).
void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::int32_t* Out);
void WidenInt16(const std::uint8_t* Window, std::size_t Values, std::uint32_t* Out);

// code x Gain + Offset of every int16 value as a double (float: that double
// rounded to single).  The scale pair of each value's frame position repeats
// in Gain and Offset every Period values, a multiple of 8 and of the frame.
// The product is exact in a double; the sum is rounded once.
void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const double* Gain, const double* Offset,
                std::size_t Period, float* Out);
void ScaleInt16(const std::uint8_t* Window, std::size_t Values, const double* Gain, const double* Offset,
                std::size_t Period, double* Out);

}  // namespace qtx::bulk_read
