// A counted string of capacity N as it lies in a packed header record: one
// length byte and N character bytes.
//
// The length byte comes from a file and can be anything (a QTX header even
// overlays it with another member's bytes), so reading always limits it to the
// capacity.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace qtx {

#pragma pack(push, 1)
template <std::size_t N>
struct TCountedString {
    static_assert(N >= 1 && N <= 255);
    std::uint8_t Len;
    char Chars[N];

    static constexpr std::size_t Capacity = N;

    std::string Get() const { return std::string(Chars, std::min<std::size_t>(Len, N)); }
    void Set(const std::string& s) {
        const std::size_t n = std::min(s.size(), N);
        Len = static_cast<std::uint8_t>(n);
        std::memcpy(Chars, s.data(), n);
    }
};
#pragma pack(pop)

}  // namespace qtx
