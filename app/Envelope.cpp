#include "app/Envelope.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qtx::gui {

namespace {

// First frame offset k (from the envelope's start) that falls in column col.
std::int64_t FirstOfColumn(int col, std::int64_t count, int columns) {
    // Smallest k with k * columns / count >= col: ceil(col * count / columns).
    return (static_cast<std::int64_t>(col) * count + columns - 1) / columns;
}

// Folds frames rows of channels values into lo / hi, one value at a time.
// The comparisons are written so that a value that is not a number leaves
// both as they were.
void FoldScalar(const float* v, std::int64_t frames, int channels, float* lo, float* hi) {
    for (std::int64_t f = 0; f < frames; ++f, v += channels) {
        for (int c = 0; c < channels; ++c) {
            lo[c] = v[c] < lo[c] ? v[c] : lo[c];
            hi[c] = v[c] > hi[c] ? v[c] : hi[c];
        }
    }
}

#if defined(__SSE2__)
// The same in vectors of 4: the frames are taken in rows of lcm(channels, 4)
// values, so that every lane of a vector sees one channel throughout, and
// the lanes of a channel are merged at the end.  minps and maxps keep their
// second operand where the first is not a number, as FoldScalar does.
// Vectors > 0 fixes the vectors per row, which keeps them in registers.
constexpr int MostVectors = 256;  // lcm(channels, 4) / 4 <= channels <= 256

template <int Vectors>
void FoldVectors(const float* v, std::int64_t frames, int channels, float* lo, float* hi) {
    const int period = std::lcm(channels, 4);
    const int vectors = Vectors > 0 ? Vectors : period / 4;
    const std::int64_t rowFrames = period / channels;
    const std::int64_t rows = frames / rowFrames;
    if (rows > 0) {
        constexpr int room = 4 * (Vectors > 0 ? Vectors : MostVectors);
        alignas(16) float startLo[room], startHi[room];
        for (int p = 0; p < 4 * vectors; ++p) startLo[p] = lo[p % channels], startHi[p] = hi[p % channels];
        __m128 l[Vectors > 0 ? Vectors : MostVectors], h[Vectors > 0 ? Vectors : MostVectors];
        for (int k = 0; k < vectors; ++k) l[k] = _mm_load_ps(startLo + 4 * k), h[k] = _mm_load_ps(startHi + 4 * k);
        for (std::int64_t r = 0; r < rows; ++r, v += period) {
            for (int k = 0; k < vectors; ++k) {
                const __m128 x = _mm_loadu_ps(v + 4 * k);
                l[k] = _mm_min_ps(x, l[k]);
                h[k] = _mm_max_ps(x, h[k]);
            }
        }
        for (int k = 0; k < vectors; ++k) _mm_store_ps(startLo + 4 * k, l[k]), _mm_store_ps(startHi + 4 * k, h[k]);
        for (int p = 0; p < period; ++p) {
            const int c = p % channels;
            lo[c] = std::min(lo[c], startLo[p]);
            hi[c] = std::max(hi[c], startHi[p]);
        }
        frames -= rows * rowFrames;
    }
    FoldScalar(v, frames, channels, lo, hi);
}
#endif

using FoldFunction = void (*)(const float*, std::int64_t, int, float*, float*);

FoldFunction FoldFor(int channels) {
#if defined(__SSE2__)
    switch (std::lcm(channels, 4) / 4) {
        case 1: return &FoldVectors<1>;
        case 2: return &FoldVectors<2>;
        case 3: return &FoldVectors<3>;
        case 4: return &FoldVectors<4>;
        case 8: return &FoldVectors<8>;
        default: return &FoldVectors<0>;
    }
#else
    (void)channels;
    return &FoldScalar;
#endif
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
    // 512 KiB of values: they are folded while still in the second-level cache.
    const std::int64_t frames = (std::int64_t{1} << 17) / std::max(1, channels);
    return std::max<std::int64_t>(1, frames / PyramidFinestBlock) * PyramidFinestBlock;
}

namespace {

void CheckPyramidArguments(int channels, std::int64_t frames, std::int64_t& chunkFrames) {
    if (channels <= 0 || frames < 0) throw std::invalid_argument("pyramid: no channels or a negative frame count");
    if (chunkFrames <= 0) chunkFrames = PyramidChunkFrames(channels);
    chunkFrames = (chunkFrames + PyramidFinestBlock - 1) / PyramidFinestBlock * PyramidFinestBlock;
}

TPyramidLevel EmptyLevel(std::int64_t block, std::int64_t frames, int channels) {
    TPyramidLevel level;
    level.Block = block;
    level.Entries = (frames + block - 1) / block;
    level.Min.assign(static_cast<std::size_t>(level.Entries) * static_cast<std::size_t>(channels),
                     std::numeric_limits<float>::infinity());
    level.Max.assign(level.Min.size(), -std::numeric_limits<float>::infinity());
    return level;
}

// Each coarser level from the one below, until one entry covers everything.
TPyramid WithCoarserLevels(TPyramidLevel finest, int channels, std::int64_t frames) {
    TPyramid pyramid;
    pyramid.Channels = channels;
    pyramid.Frames = frames;
    pyramid.Levels.push_back(std::move(finest));
    const auto width = static_cast<std::size_t>(channels);
    while (pyramid.Levels.back().Entries > 1) {
        const TPyramidLevel& below = pyramid.Levels.back();
        TPyramidLevel level = EmptyLevel(below.Block * PyramidFanout, frames, channels);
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

// The min and max code of each channel over frames rows of codes.
void FoldCodes(const std::int16_t* v, std::int64_t frames, int channels, std::int16_t* lo, std::int16_t* hi) {
#if defined(__SSE2__)
    // As FoldVectors: rows of lcm(channels, 8) codes, 8 to a vector.
    const int period = std::lcm(channels, 8);
    const std::int64_t rowFrames = period / channels;
    const std::int64_t rows = frames / rowFrames;
    if (rows > 0 && period <= 8 * 32) {
        const int vectors = period / 8;
        alignas(16) std::int16_t startLo[8 * 32], startHi[8 * 32];
        for (int p = 0; p < period; ++p) startLo[p] = lo[p % channels], startHi[p] = hi[p % channels];
        __m128i l[32], h[32];
        for (int k = 0; k < vectors; ++k) {
            l[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(startLo + 8 * k));
            h[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(startHi + 8 * k));
        }
        if (vectors == 1) {
            for (std::int64_t r = 0; r < rows; ++r, v += period) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
                l[0] = _mm_min_epi16(x, l[0]);
                h[0] = _mm_max_epi16(x, h[0]);
            }
        } else {
            for (std::int64_t r = 0; r < rows; ++r, v += period) {
                for (int k = 0; k < vectors; ++k) {
                    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * k));
                    l[k] = _mm_min_epi16(x, l[k]);
                    h[k] = _mm_max_epi16(x, h[k]);
                }
            }
        }
        for (int k = 0; k < vectors; ++k) {
            _mm_store_si128(reinterpret_cast<__m128i*>(startLo + 8 * k), l[k]);
            _mm_store_si128(reinterpret_cast<__m128i*>(startHi + 8 * k), h[k]);
        }
        for (int p = 0; p < period; ++p) {
            const int c = p % channels;
            lo[c] = std::min(lo[c], startLo[p]);
            hi[c] = std::max(hi[c], startHi[p]);
        }
        frames -= rows * rowFrames;
    }
#endif
    for (std::int64_t f = 0; f < frames; ++f, v += channels) {
        for (int c = 0; c < channels; ++c) {
            lo[c] = std::min(lo[c], v[c]);
            hi[c] = std::max(hi[c], v[c]);
        }
    }
}

// Reads chunks of codes on a thread of its own, one request at a time.
class ChunkAhead {
public:
    explicit ChunkAhead(const CodeReader& read) : read_(read) {
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~ChunkAhead() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            thread_.request_stop();
        }
        changed_.notify_all();
    }
    ChunkAhead(const ChunkAhead&) = delete;
    ChunkAhead& operator=(const ChunkAhead&) = delete;

    void Request(std::int64_t first, std::int64_t count, std::vector<std::int16_t>& into, std::size_t width) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            first_ = first;
            out_ = std::span<std::int16_t>(into.data(), static_cast<std::size_t>(count) * width);
            count_ = count;
            busy_ = true;
        }
        changed_.notify_all();
    }
    // Waits for the last request (none: returns at once); passes on what the read threw.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void Run(std::stop_token stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return busy_ || stop.stop_requested(); });
            if (stop.stop_requested()) return;
            lock.unlock();
            std::exception_ptr error;
            try {
                read_(first_, count_, out_);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            error_ = error;
            busy_ = false;
            changed_.notify_all();
        }
    }

    const CodeReader& read_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    std::int64_t first_ = 0, count_ = 0;
    std::span<std::int16_t> out_;
    std::exception_ptr error_;
    std::jthread thread_;  // last: it goes first, while the rest is still there
};

}  // namespace

std::optional<TPyramid> BuildPyramid(const FrameReader& read, int channels, std::int64_t frames, std::stop_token stop,
                                     std::int64_t chunkFrames, std::atomic<std::int64_t>* done) {
    CheckPyramidArguments(channels, frames, chunkFrames);
    const auto width = static_cast<std::size_t>(channels);
    TPyramidLevel finest = EmptyLevel(PyramidFinestBlock, frames, channels);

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
    return WithCoarserLevels(std::move(finest), channels, frames);
}

std::optional<TPyramid> BuildPyramidFromCodes(const CodeReader& codes, const FrameReader& values, int channels,
                                              std::int64_t frames, std::stop_token stop, std::int64_t chunkFrames,
                                              std::atomic<std::int64_t>* done) {
    CheckPyramidArguments(channels, frames, chunkFrames);
    const auto width = static_cast<std::size_t>(channels);

    // The value of each code, per channel, as the library gives it: learnt
    // from the frames of a block whose min or max code has not been seen,
    // read both ways (the block holds both codes).  Such a block is folded
    // from its values directly.
    constexpr std::size_t Codes = 1 << 16;
    // Not a number: not seen yet (the value of a code of these kinds is a number).
    std::vector<float> valueOf(Codes * width, std::numeric_limits<float>::quiet_NaN());
    const auto slot = [&](std::size_t c, std::int16_t code) {
        return c * Codes + static_cast<std::size_t>(static_cast<std::int32_t>(code) + 32768);
    };
    TPyramidLevel finest = EmptyLevel(PyramidFinestBlock, frames, channels);
    const FoldFunction fold = FoldFor(channels);
    std::vector<float> blockValues(static_cast<std::size_t>(PyramidFinestBlock) * width);
    std::vector<std::int16_t> lo(width), hi(width);

    // A block's extremes from the table, when both its codes have been seen.
    const auto fromTable = [&](std::size_t entry) {
        for (std::size_t c = 0; c < width; ++c)
            if (std::isnan(valueOf[slot(c, lo[c])]) || std::isnan(valueOf[slot(c, hi[c])])) return false;
        for (std::size_t c = 0; c < width; ++c) {
            // A value that only grows or only falls with its code: its
            // extremes are those of the extreme codes.
            const float a = valueOf[slot(c, lo[c])], b = valueOf[slot(c, hi[c])];
            finest.Min[entry + c] = std::min(a, b);
            finest.Max[entry + c] = std::max(a, b);
        }
        return true;
    };

    // The codes are read one chunk ahead on a thread of their own while the
    // last chunk is compared; the values of the blocks that bring a new code
    // are read between two chunks, when that thread is idle (one reader at a
    // time).
    // Larger chunks than for values: fewer hand-overs between the threads.
    chunkFrames *= 4;
    std::vector<std::int16_t> buffers[2];
    for (auto& b : buffers)
        b.resize(static_cast<std::size_t>(std::min(chunkFrames, std::max<std::int64_t>(frames, 1))) * width);
    ChunkAhead ahead(codes);
    struct Pending {
        std::int64_t First, Frames;
        const std::int16_t* Codes;
    };
    std::vector<Pending> pending;
    const auto resolve = [&] {
        for (const Pending& block : pending) {
            const auto entry = static_cast<std::size_t>(block.First / PyramidFinestBlock) * width;
            std::fill(lo.begin(), lo.end(), INT16_MAX);
            std::fill(hi.begin(), hi.end(), INT16_MIN);
            FoldCodes(block.Codes, block.Frames, channels, lo.data(), hi.data());
            if (fromTable(entry)) continue;  // an earlier block of the list brought its codes
            const auto count = static_cast<std::size_t>(block.Frames) * width;
            values(block.First, block.Frames, std::span<float>(blockValues.data(), count));
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t s = slot(i % width, block.Codes[i]);
                valueOf[s] = blockValues[i];
            }
            fold(blockValues.data(), block.Frames, channels, &finest.Min[entry], &finest.Max[entry]);
        }
        pending.clear();
    };

    if (frames > 0) ahead.Request(0, std::min(chunkFrames, frames), buffers[0], width);
    for (std::int64_t at = 0, i = 0; at < frames; ++i) {
        const std::int64_t n = std::min(chunkFrames, frames - at);
        ahead.Wait();
        resolve();
        if (stop.stop_requested()) return std::nullopt;
        if (at + n < frames) ahead.Request(at + n, std::min(chunkFrames, frames - at - n), buffers[(i + 1) % 2], width);
        const std::vector<std::int16_t>& chunk = buffers[i % 2];
        for (std::int64_t k = 0; k < n; k += PyramidFinestBlock) {
            const std::int16_t* blockCodes = &chunk[static_cast<std::size_t>(k) * width];
            const std::int64_t frameCount = std::min(PyramidFinestBlock, n - k);
            std::fill(lo.begin(), lo.end(), INT16_MAX);
            std::fill(hi.begin(), hi.end(), INT16_MIN);
            FoldCodes(blockCodes, frameCount, channels, lo.data(), hi.data());
            if (!fromTable(static_cast<std::size_t>((at + k) / PyramidFinestBlock) * width))
                pending.push_back({at + k, frameCount, blockCodes});
        }
        at += n;
        if (done != nullptr) done->store(at, std::memory_order_relaxed);
    }
    ahead.Wait();
    resolve();
    return WithCoarserLevels(std::move(finest), channels, frames);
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
