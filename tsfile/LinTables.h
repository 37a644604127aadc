// Sensor linearization tables.
//
// Channels of kinds 4..20 carry the signal of a non-linear sensor; their
// physical value is the signal passed through the kind's piecewise-linear
// table.  The tables are process-wide and start empty; nothing in the program
// fills them, so Linearize passes values through and Delinearize gives 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qtx {

struct TLinPoint {
    float X = 0;      // sensor signal
    float Y = 0;      // physical value
    float Slope = 0;  // dY/dX of the segment that ends at this point
};

struct TLinTable {
    std::int16_t SegmentCount = 0;  // N: points 0..N are used (descending X and Y)
    std::array<TLinPoint, 100> Points{};
};

inline constexpr int LinKindCount = 21;  // kinds 0..20
inline constexpr std::size_t KindNameCapacity = 6;

extern std::array<TLinTable, LinKindCount> LinTables;
extern std::int32_t LinTableCount;  // highest kind that has a table; 0 = none
extern std::array<std::string, LinKindCount> KindNames;

// Sensor signal -> physical value.
float Linearize(std::int16_t Kind, float X);
// Physical value -> sensor signal; for kinds 4..20 (ERangeError for others).
float Delinearize(std::int16_t Kind, float Y);
// True when Delinearize gives one signal for every value of a kind (its
// table has no segments: the signal of its point 0), which is then Signal.
bool ConstantDelinearization(std::int16_t Kind, float& Signal);
// The name of a kind as the file classes give it: the kind's own entry when it
// lies in 0..LinTableCount, else the entry of kind 1; cut to KindNameCapacity.
std::string KindNameOf(std::int32_t Kind);

// Empties every table (the state at program start).
void ClearLinTables();

}  // namespace qtx
