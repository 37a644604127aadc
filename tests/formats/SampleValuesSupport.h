// Helpers for the sample value tests: new recordings with a chosen channel
// layout, a zeroed window, and a filled linearization table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/BulkKernels.h"
#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "support/TestSupport.h"
#include "tsfile/LinTables.h"

namespace qtx::test::values {

// One selected channel: its logical number, kind and limits.  The channels
// take frame positions in the order given.
struct TChan {
    std::int16_t Number;
    std::uint8_t Kind;
    double Min;
    double Max;
};

template <class F>
inline const char* ExtOf() {
    if constexpr (F::IsQTX)
        return ".QTX";
    else
        return ".QTD";
}

// A new recording (mode 0) with the channels selected, scaled and the window
// zeroed at frame base 0.  Format is set only on a QTX object.
template <class F>
std::unique_ptr<F> MakeFile(const TempDir& dir, const std::vector<TChan>& chans, int Format = 0) {
    static int counter = 0;
    auto f = std::make_unique<F>(ModeCreate, dir.File("values" + std::to_string(counter++) + ExtOf<F>()), true);
    if constexpr (F::IsQTX) f->SetSampleFormat(Format);
    f->ClearChannelSelection();
    for (const auto& c : chans) f->SelectChannel(c.Number);
    f->SetChannelCount(static_cast<std::int16_t>(chans.size()));
    for (const auto& c : chans) {
        f->SetChannelKind(c.Number, c.Kind);
        f->SetChannelMin(c.Number, c.Min);
        f->SetChannelMax(c.Number, c.Max);
    }
    f->ResetWindow();
    std::memset(f->Buffer.get(), 0, static_cast<std::size_t>(f->BufferSize));
    f->FrameBase = 0;
    return f;
}

// The bytes of the window block, to show that a failed or ignored write left
// it alone.
template <class F>
std::vector<std::uint8_t> WindowBytes(const F& f) {
    return {f.Buffer.get(), f.Buffer.get() + f.BufferSize};
}

inline std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
inline float Single(std::uint32_t b) {
    float v;
    std::memcpy(&v, &b, 4);
    return v;
}
inline std::uint32_t Stored16(std::int16_t v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); }

// Kind 5 gets the table (X, Y) = (4, 40), (2, 20), (0, 0) with slope 10: a
// signal s stands for 10 s between 0 and 4.  Restores the empty tables of
// program start on destruction.
class LinTableScope {
public:
    static constexpr std::uint8_t Kind = 5;
    LinTableScope() {
        TLinTable& t = LinTables[Kind];
        t.SegmentCount = 2;
        t.Points[0] = {4, 40, 10};
        t.Points[1] = {2, 20, 10};
        t.Points[2] = {0, 0, 10};
        LinTableCount = Kind;
    }
    ~LinTableScope() { ClearLinTables(); }
    LinTableScope(const LinTableScope&) = delete;
    LinTableScope& operator=(const LinTableScope&) = delete;
};

// The bulk loops limited to some vector width while it lives (the widest
// the processor has again afterwards).
class VectorLimitScope {
public:
    explicit VectorLimitScope(bulk_read::TVectorLimit Limit) { bulk_read::LimitVectors(Limit); }
    ~VectorLimitScope() { bulk_read::LimitVectors(bulk_read::TVectorLimit::Best); }
    VectorLimitScope(const VectorLimitScope&) = delete;
    VectorLimitScope& operator=(const VectorLimitScope&) = delete;
};
inline constexpr bulk_read::TVectorLimit kVectorLimits[] = {
    bulk_read::TVectorLimit::Best, bulk_read::TVectorLimit::Avx2, bulk_read::TVectorLimit::Plain};

}  // namespace qtx::test::values
