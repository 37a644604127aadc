// The min/max envelope of a run of frames, one pair per channel and pixel
// column: what a plot needs to draw millions of frames in a few hundred
// columns without losing a spike.  No toolkit: it runs on a worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace qtx::gui {

// Reads frames [first, first + count) of the plotted channels as physical
// values, frame-major: out[k * channels + c].
using FrameReader = std::function<void(std::int64_t first, std::int64_t count, std::span<float> out)>;

struct TEnvelope {
    std::int64_t First = 0;  // frames covered: [First, First + Count)
    std::int64_t Count = 0;
    int Columns = 0;
    int Channels = 0;
    // [column * Channels + channel]; a column that no frame falls in (fewer
    // frames than columns) holds Min > Max.
    std::vector<float> Min, Max;

    bool HasData(int column) const {
        const auto i = static_cast<std::size_t>(column) * static_cast<std::size_t>(Channels);
        return Channels > 0 && Min[i] <= Max[i];
    }
    // The column frame First + k falls in: k * Columns / Count.
    static int ColumnOf(std::int64_t k, std::int64_t count, int columns) {
        return static_cast<int>(k * columns / count);
    }
};

// Frames per read of ComputeEnvelope: large enough for the bulk read to run at
// speed, small enough that a cancel is seen within milliseconds.
inline constexpr std::int64_t EnvelopeChunkFrames = 1 << 16;

// The envelope of frames [first, first + count) in columns columns.  Reads in
// chunks of chunkFrames; gives nothing when stop is requested (checked before
// every chunk).  Values that are not numbers are left out.  Throws
// std::invalid_argument for a negative range, no channels or no columns, and
// passes on what read throws.
std::optional<TEnvelope> ComputeEnvelope(const FrameReader& read, int channels, std::int64_t first, std::int64_t count,
                                         int columns, std::stop_token stop,
                                         std::int64_t chunkFrames = EnvelopeChunkFrames);

}  // namespace qtx::gui
