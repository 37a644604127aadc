#include "app/Envelope.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qtx::gui {

namespace {

// First frame offset k (from the envelope's start) that falls in column col.
std::int64_t FirstOfColumn(int col, std::int64_t count, int columns) {
    // Smallest k with k * columns / count >= col: ceil(col * count / columns).
    return (static_cast<std::int64_t>(col) * count + columns - 1) / columns;
}

}  // namespace

std::optional<TEnvelope> ComputeEnvelope(const FrameReader& read, int channels, std::int64_t first, std::int64_t count,
                                         int columns, std::stop_token stop, std::int64_t chunkFrames) {
    if (channels <= 0 || columns <= 0 || first < 0 || count < 0 || chunkFrames <= 0)
        throw std::invalid_argument("envelope: no channels, no columns or a negative range");
    // k * columns must not overflow: frame counts stay far below 2^47.
    if (count > (std::numeric_limits<std::int64_t>::max() / columns))
        throw std::invalid_argument("envelope: too many frames");

    TEnvelope env;
    env.First = first;
    env.Count = count;
    env.Columns = columns;
    env.Channels = channels;
    const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(channels);
    env.Min.assign(cells, std::numeric_limits<float>::infinity());
    env.Max.assign(cells, -std::numeric_limits<float>::infinity());
    if (count == 0) return env;

    const std::int64_t chunk = std::min(chunkFrames, count);
    std::vector<float> values(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(channels));
    for (std::int64_t done = 0; done < count;) {
        if (stop.stop_requested()) return std::nullopt;
        const std::int64_t n = std::min(chunk, count - done);
        read(first + done, n, std::span<float>(values.data(), static_cast<std::size_t>(n * channels)));

        // Walk the chunk column by column so that the inner loop is a plain
        // min/max over a contiguous run of frames.
        std::int64_t k = 0;
        while (k < n) {
            const int col = TEnvelope::ColumnOf(done + k, count, columns);
            const std::int64_t end = std::min(n, FirstOfColumn(col + 1, count, columns) - done);
            float* lo = &env.Min[static_cast<std::size_t>(col) * static_cast<std::size_t>(channels)];
            float* hi = &env.Max[static_cast<std::size_t>(col) * static_cast<std::size_t>(channels)];
            const float* v = &values[static_cast<std::size_t>(k * channels)];
            for (std::int64_t f = k; f < end; ++f, v += channels) {
                for (int c = 0; c < channels; ++c) {
                    // A NaN fails both tests and is left out.
                    if (v[c] < lo[c]) lo[c] = v[c];
                    if (v[c] > hi[c]) hi[c] = v[c];
                }
            }
            k = end;
        }
        done += n;
    }
    return env;
}

}  // namespace qtx::gui
