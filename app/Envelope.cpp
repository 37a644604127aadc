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

// Folds frames rows of channels values into lo / hi.  The comparisons are
// written so that a value that is not a number leaves both as they were
// (which is also what the processor's min and max instructions do, so the
// loops vectorise).  A fixed channel count keeps lo and hi in registers.
template <int Fixed>
void FoldFrames(const float* v, std::int64_t frames, int channels, float* lo, float* hi) {
    if constexpr (Fixed > 0) {
        float l[Fixed], h[Fixed];
        for (int c = 0; c < Fixed; ++c) l[c] = lo[c], h[c] = hi[c];
        for (std::int64_t f = 0; f < frames; ++f, v += Fixed) {
            for (int c = 0; c < Fixed; ++c) {
                l[c] = v[c] < l[c] ? v[c] : l[c];
                h[c] = v[c] > h[c] ? v[c] : h[c];
            }
        }
        for (int c = 0; c < Fixed; ++c) lo[c] = l[c], hi[c] = h[c];
    } else {
        for (std::int64_t f = 0; f < frames; ++f, v += channels) {
            for (int c = 0; c < channels; ++c) {
                lo[c] = v[c] < lo[c] ? v[c] : lo[c];
                hi[c] = v[c] > hi[c] ? v[c] : hi[c];
            }
        }
    }
}

using FoldFunction = void (*)(const float*, std::int64_t, int, float*, float*);

FoldFunction FoldFor(int channels) {
    switch (channels) {
        case 1: return &FoldFrames<1>;
        case 2: return &FoldFrames<2>;
        case 3: return &FoldFrames<3>;
        case 4: return &FoldFrames<4>;
        case 8: return &FoldFrames<8>;
        case 16: return &FoldFrames<16>;
        default: return &FoldFrames<0>;
    }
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

    const FoldFunction fold = FoldFor(channels);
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
            fold(&values[static_cast<std::size_t>(k * channels)], end - k, channels, lo, hi);
            k = end;
        }
        done += n;
    }
    return env;
}

const TPyramidLevel* TPyramid::LevelFor(std::int64_t count, int columns) const {
    if (columns <= 0 || count <= 0) return nullptr;
    const TPyramidLevel* best = nullptr;
    for (const TPyramidLevel& level : Levels)
        if (level.Block * columns <= count) best = &level;
    return best;
}

std::size_t TPyramid::Bytes() const {
    std::size_t bytes = 0;
    for (const TPyramidLevel& level : Levels) bytes += (level.Min.size() + level.Max.size()) * sizeof(float);
    return bytes;
}

std::int64_t PyramidChunkFrames(int channels) {
    const std::int64_t frames = (std::int64_t{1} << 19) / std::max(1, channels);
    return std::max<std::int64_t>(1, frames / PyramidFinestBlock) * PyramidFinestBlock;
}

std::optional<TPyramid> BuildPyramid(const FrameReader& read, int channels, std::int64_t frames, std::stop_token stop,
                                     std::int64_t chunkFrames, std::atomic<std::int64_t>* done) {
    if (channels <= 0 || frames < 0) throw std::invalid_argument("pyramid: no channels or a negative frame count");
    if (chunkFrames <= 0) chunkFrames = PyramidChunkFrames(channels);
    chunkFrames = (chunkFrames + PyramidFinestBlock - 1) / PyramidFinestBlock * PyramidFinestBlock;
    const auto width = static_cast<std::size_t>(channels);

    TPyramid pyramid;
    pyramid.Channels = channels;
    pyramid.Frames = frames;
    TPyramidLevel finest;
    finest.Block = PyramidFinestBlock;
    finest.Entries = (frames + PyramidFinestBlock - 1) / PyramidFinestBlock;
    finest.Min.assign(static_cast<std::size_t>(finest.Entries) * width, std::numeric_limits<float>::infinity());
    finest.Max.assign(finest.Min.size(), -std::numeric_limits<float>::infinity());

    const FoldFunction fold = FoldFor(channels);
    std::vector<float> values(static_cast<std::size_t>(std::min(chunkFrames, std::max<std::int64_t>(frames, 1))) *
                              width);
    for (std::int64_t at = 0; at < frames;) {
        if (stop.stop_requested()) return std::nullopt;
        const std::int64_t n = std::min(chunkFrames, frames - at);
        read(at, n, std::span<float>(values.data(), static_cast<std::size_t>(n) * width));
        // Chunks start on block boundaries, so every block lies in one chunk.
        for (std::int64_t k = 0; k < n; k += PyramidFinestBlock) {
            const auto entry = static_cast<std::size_t>((at + k) / PyramidFinestBlock) * width;
            fold(&values[static_cast<std::size_t>(k) * width], std::min(PyramidFinestBlock, n - k), channels,
                 &finest.Min[entry], &finest.Max[entry]);
        }
        at += n;
        if (done != nullptr) done->store(at, std::memory_order_relaxed);
    }
    pyramid.Levels.push_back(std::move(finest));

    // Each coarser level from the one below, until one entry covers everything.
    while (pyramid.Levels.back().Entries > 1) {
        const TPyramidLevel& below = pyramid.Levels.back();
        TPyramidLevel level;
        level.Block = below.Block * PyramidFanout;
        level.Entries = (below.Entries + PyramidFanout - 1) / PyramidFanout;
        level.Min.assign(static_cast<std::size_t>(level.Entries) * width, std::numeric_limits<float>::infinity());
        level.Max.assign(level.Min.size(), -std::numeric_limits<float>::infinity());
        for (std::int64_t j = 0; j < below.Entries; ++j) {
            const auto from = static_cast<std::size_t>(j) * width;
            const auto to = static_cast<std::size_t>(j / PyramidFanout) * width;
            for (std::size_t c = 0; c < width; ++c) {
                level.Min[to + c] = std::min(level.Min[to + c], below.Min[from + c]);
                level.Max[to + c] = std::max(level.Max[to + c], below.Max[from + c]);
            }
        }
        pyramid.Levels.push_back(std::move(level));
    }
    return pyramid;
}

std::optional<TEnvelope> EnvelopeFromPyramid(const TPyramid& pyramid, std::int64_t first, std::int64_t count,
                                             int columns) {
    if (first < 0 || count <= 0 || columns <= 0 || first + count > pyramid.Frames) return std::nullopt;
    const TPyramidLevel* level = pyramid.LevelFor(count, columns);
    if (level == nullptr) return std::nullopt;
    const auto width = static_cast<std::size_t>(pyramid.Channels);

    TEnvelope env;
    env.First = first;
    env.Count = count;
    env.Columns = columns;
    env.Channels = pyramid.Channels;
    env.Min.assign(static_cast<std::size_t>(columns) * width, std::numeric_limits<float>::infinity());
    env.Max.assign(env.Min.size(), -std::numeric_limits<float>::infinity());
    const std::int64_t last = (first + count - 1) / level->Block;
    for (std::int64_t j = first / level->Block; j <= last; ++j) {
        const std::int64_t start = std::max(j * level->Block, first);
        const auto col = static_cast<std::size_t>(TEnvelope::ColumnOf(start - first, count, columns)) * width;
        const auto from = static_cast<std::size_t>(j) * width;
        for (std::size_t c = 0; c < width; ++c) {
            env.Min[col + c] = std::min(env.Min[col + c], level->Min[from + c]);
            env.Max[col + c] = std::max(env.Max[col + c], level->Max[from + c]);
        }
    }
    return env;
}

}  // namespace qtx::gui
