// The fixed 136-byte block at the start of every tagged header file.
#pragma once

#include <cstdint>

namespace qtx {

#pragma pack(push, 1)
struct TPreamble {
    char Identification[80];  // text, 0x1A, zero fill
    std::int16_t ContainerVersion;
    std::int16_t FormatCode;
    std::int16_t FormatVersion;
    std::uint8_t Pad[2];
    std::int32_t Reserved;
    std::uint16_t CreatedYear;
    std::uint16_t CreatedMonth;
    std::uint16_t CreatedDay;
    std::uint16_t CreatedHour;
    std::uint16_t CreatedMinute;
    std::uint16_t CreatedSecond;
    std::uint8_t Title[31];  // counted string of capacity 30
    std::uint8_t Checksum;   // sum of bytes 0..134 modulo 256
};
#pragma pack(pop)
static_assert(sizeof(TPreamble) == 136);

inline constexpr std::int32_t PreambleSize = 136;

}  // namespace qtx
