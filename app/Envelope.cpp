#include "app/Envelope.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// 16 codes at a time where the processor can, chosen when the program runs.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QTX_FOLD_AVX2 1
#include <immintrin.h>
#endif

namespace qtx::gui {

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t BulkFrom = std::size_t{1} << 20;

}  // namespace

void* AllocateBulk(std::size_t bytes) {
    if (bytes < BulkFrom) return ::operator new(bytes);
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    // Aligned to a huge page, so that a system that gives them to every
    // large mapping can; the window asks the system for nothing itself.
    return ::operator new (rounded, std::align_val_t{HugePage});
}

void FreeBulk(void* memory, std::size_t bytes) noexcept {
    if (bytes < BulkFrom)
        ::operator delete(memory);
    else
        ::operator delete (memory, std::align_val_t{HugePage});
}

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
    BulkVector<float> values(static_cast<std::size_t>(chunk) * static_cast<std::size_t>(channels));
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

// A level whose entries are not written yet: every value is left to the caller.
TPyramidLevel UnwrittenLevel(std::int64_t block, std::int64_t frames, int channels) {
    TPyramidLevel level;
    level.Block = block;
    level.Entries = (frames + block - 1) / block;
    level.Min.resize(static_cast<std::size_t>(level.Entries) * static_cast<std::size_t>(channels));
    level.Max.resize(level.Min.size());
    return level;
}

void MarkEmpty(TPyramidLevel& level, std::size_t from, std::size_t to) {
    std::fill(level.Min.begin() + static_cast<std::ptrdiff_t>(from),
              level.Min.begin() + static_cast<std::ptrdiff_t>(to), std::numeric_limits<float>::infinity());
    std::fill(level.Max.begin() + static_cast<std::ptrdiff_t>(from),
              level.Max.begin() + static_cast<std::ptrdiff_t>(to), -std::numeric_limits<float>::infinity());
}

TPyramidLevel EmptyLevel(std::int64_t block, std::int64_t frames, int channels) {
    TPyramidLevel level = UnwrittenLevel(block, frames, channels);
    MarkEmpty(level, 0, level.Min.size());
    return level;
}

// The finest level of a large recording is megabytes that the pass writes
// front to back, and the first touch of each page costs the system several
// microseconds on some virtual machines (a tenth of the whole plot for a
// gigabyte).  A second thread marks the entries empty a little ahead of the
// pass, so that those first touches overlap the reads; the pass waits only
// where it catches up.
class FillAhead {
public:
    explicit FillAhead(TPyramidLevel& level) : level_(level) {
        const std::size_t size = level.Min.size();
        if (size * sizeof(float) < AheadFrom) {
            MarkEmpty(level, 0, size);
            filled_.store(size, std::memory_order_relaxed);
            return;
        }
        // It does not stop early: it runs several times faster than the pass,
        // so a cancelled pass waits for a few milliseconds at most.
        thread_ = std::jthread([this, size] {
            for (std::size_t at = 0; at < size;) {
                const std::size_t to = std::min(size, at + Piece);
                MarkEmpty(level_, at, to);
                filled_.store(to, std::memory_order_release);
                filled_.notify_all();
                at = to;
            }
        });
    }
    FillAhead(const FillAhead&) = delete;
    FillAhead& operator=(const FillAhead&) = delete;

    // Until the values [0, upTo) of the level are marked empty.
    void WaitFor(std::size_t upTo) const {
        for (std::size_t now = filled_.load(std::memory_order_acquire); now < upTo;
             now = filled_.load(std::memory_order_acquire))
            filled_.wait(now, std::memory_order_acquire);
    }

private:
    static constexpr std::size_t AheadFrom = std::size_t{1} << 20;  // bytes of each array
    static constexpr std::size_t Piece = std::size_t{1} << 15;      // values per step: 128 KiB of each array
    TPyramidLevel& level_;
    std::atomic<std::size_t> filled_{0};
    std::jthread thread_;  // last: joined before the rest goes
};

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

std::atomic<bool> wideCodeVectors{true};

// The min and max code of each channel over the frames of one block.
class CodeFolder {
public:
    explicit CodeFolder(int channels) : channels_(channels), period_(channels) {
#if defined(__SSE2__)
        // Rows of lcm(channels, lanes) codes, a vector's lanes at a time, so
        // that every lane sees one channel throughout; the lanes of a channel
        // are merged at the end of the block.
#if defined(QTX_FOLD_AVX2)
        if (wideCodeVectors && __builtin_cpu_supports("avx2")) {
            period_ = lanes_ = std::lcm(channels, 16);
            switch (period_ / 16) {
                case 1:
                    // A channel in each half of the vector: the halves are
                    // merged in the vector.
                    if (8 % channels == 0) {
                        rows_ = &FoldRowsAvx2<1, true>;
                        lanes_ = 8;
                    } else {
                        rows_ = &FoldRowsAvx2<1>;
                    }
                    break;
                case 2: rows_ = &FoldRowsAvx2<2>; break;
                case 3: rows_ = &FoldRowsAvx2<3>; break;
                case 4: rows_ = &FoldRowsAvx2<4>; break;
                default: rows_ = &FoldRowsAvx2<0>; break;
            }
            return;
        }
#endif
        period_ = lanes_ = std::lcm(channels, 8);
        switch (period_ / 8) {
            case 1: rows_ = &FoldRows<1>; break;
            case 2: rows_ = &FoldRows<2>; break;
            case 3: rows_ = &FoldRows<3>; break;
            case 4: rows_ = &FoldRows<4>; break;
            case 5: rows_ = &FoldRows<5>; break;
            case 6: rows_ = &FoldRows<6>; break;
            case 7: rows_ = &FoldRows<7>; break;
            case 8: rows_ = &FoldRows<8>; break;
            default: rows_ = &FoldRows<0>; break;
        }
#endif
    }

    void operator()(const std::int16_t* v, std::int64_t frames, std::int16_t* lo, std::int16_t* hi) const {
        const auto width = static_cast<std::size_t>(channels_);
#if defined(__SSE2__)
        const std::int64_t rowFrames = period_ / channels_;
        const std::int64_t rows = rows_ != nullptr ? frames / rowFrames : 0;
        if (rows > 0) {
            alignas(32) std::int16_t laneLo[16 * MostCodeVectors], laneHi[16 * MostCodeVectors];
            rows_(v, rows, period_, laneLo, laneHi);
            std::copy_n(laneLo, width, lo);
            std::copy_n(laneHi, width, hi);
            for (std::size_t at = width; at < static_cast<std::size_t>(lanes_); at += width) {
                for (std::size_t c = 0; c < width; ++c) {
                    lo[c] = std::min(lo[c], laneLo[at + c]);
                    hi[c] = std::max(hi[c], laneHi[at + c]);
                }
            }
            v += rows * period_;
            frames -= rows * rowFrames;
        } else
#endif
        {
            std::fill(lo, lo + width, std::numeric_limits<std::int16_t>::max());
            std::fill(hi, hi + width, std::numeric_limits<std::int16_t>::min());
        }
        for (std::int64_t f = 0; f < frames; ++f, v += channels_) {
            for (std::size_t c = 0; c < width; ++c) {
                lo[c] = std::min(lo[c], v[c]);
                hi[c] = std::max(hi[c], v[c]);
            }
        }
    }

private:
#if defined(__SSE2__)
    static constexpr int MostCodeVectors = 64;  // lcm(channels, lanes) / lanes < channels <= 64

    // Vectors > 0 fixes the vectors per row, which keeps the accumulators in
    // registers; a few vectors per row get two sets of them, so that a min or
    // max waits only for the one two rows before.
    template <int Vectors>
    static void FoldRows(const std::int16_t* v, std::int64_t rows, int period, std::int16_t* lo, std::int16_t* hi) {
        constexpr int room = Vectors > 0 ? Vectors : MostCodeVectors;
        constexpr bool twoSets = Vectors > 0 && Vectors <= 2;
        const int vectors = Vectors > 0 ? Vectors : period / 8;
        __m128i l[room], h[room], l2[room], h2[room];
        for (int k = 0; k < vectors; ++k) {
            l[k] = l2[k] = _mm_set1_epi16(std::numeric_limits<std::int16_t>::max());
            h[k] = h2[k] = _mm_set1_epi16(std::numeric_limits<std::int16_t>::min());
        }
        std::int64_t r = 0;
        if constexpr (twoSets) {
            for (; r + 2 <= rows; r += 2, v += 2 * period) {
                for (int k = 0; k < Vectors; ++k) {
                    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * k));
                    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + period + 8 * k));
                    l[k] = _mm_min_epi16(x, l[k]);
                    h[k] = _mm_max_epi16(x, h[k]);
                    l2[k] = _mm_min_epi16(y, l2[k]);
                    h2[k] = _mm_max_epi16(y, h2[k]);
                }
            }
        }
        for (; r < rows; ++r, v += period) {
            for (int k = 0; k < vectors; ++k) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8 * k));
                l[k] = _mm_min_epi16(x, l[k]);
                h[k] = _mm_max_epi16(x, h[k]);
            }
        }
        for (int k = 0; k < vectors; ++k) {
            _mm_store_si128(reinterpret_cast<__m128i*>(lo + 8 * k), _mm_min_epi16(l[k], l2[k]));
            _mm_store_si128(reinterpret_cast<__m128i*>(hi + 8 * k), _mm_max_epi16(h[k], h2[k]));
        }
    }

#if defined(QTX_FOLD_AVX2)
    // The same with 16 codes to a vector, where the processor has them.
    template <int Vectors, bool Halves = false>
    __attribute__((target("avx2"))) static void FoldRowsAvx2(const std::int16_t* v, std::int64_t rows, int period,
                                                             std::int16_t* lo, std::int16_t* hi) {
        constexpr int room = Vectors > 0 ? Vectors : MostCodeVectors;
        constexpr bool twoSets = Vectors > 0 && Vectors <= 2;
        const int vectors = Vectors > 0 ? Vectors : period / 16;
        __m256i l[room], h[room], l2[room], h2[room];
        for (int k = 0; k < vectors; ++k) {
            l[k] = l2[k] = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::max());
            h[k] = h2[k] = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::min());
        }
        std::int64_t r = 0;
        if constexpr (twoSets) {
            for (; r + 2 <= rows; r += 2, v += 2 * period) {
                for (int k = 0; k < Vectors; ++k) {
                    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * k));
                    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + period + 16 * k));
                    l[k] = _mm256_min_epi16(x, l[k]);
                    h[k] = _mm256_max_epi16(x, h[k]);
                    l2[k] = _mm256_min_epi16(y, l2[k]);
                    h2[k] = _mm256_max_epi16(y, h2[k]);
                }
            }
        }
        for (; r < rows; ++r, v += period) {
            for (int k = 0; k < vectors; ++k) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * k));
                l[k] = _mm256_min_epi16(x, l[k]);
                h[k] = _mm256_max_epi16(x, h[k]);
            }
        }
        if constexpr (Halves) {
            const __m256i a = _mm256_min_epi16(l[0], l2[0]), b = _mm256_max_epi16(h[0], h2[0]);
            _mm_store_si128(reinterpret_cast<__m128i*>(lo),
                            _mm_min_epi16(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
            _mm_store_si128(reinterpret_cast<__m128i*>(hi),
                            _mm_max_epi16(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)));
        } else {
            for (int k = 0; k < vectors; ++k) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(lo + 16 * k), _mm256_min_epi16(l[k], l2[k]));
                _mm256_store_si256(reinterpret_cast<__m256i*>(hi + 16 * k), _mm256_max_epi16(h[k], h2[k]));
            }
        }
    }
#endif

    using RowsFunction = void (*)(const std::int16_t*, std::int64_t, int, std::int16_t*, std::int16_t*);
    RowsFunction rows_ = nullptr;
#endif
    int channels_;
    int period_;     // codes per row of vectors
    int lanes_ = 0;  // codes rows_ leaves for the merge: period_, or less when merged in the vector
};

}  // namespace

std::optional<TPyramid> BuildPyramid(const FrameReader& read, int channels, std::int64_t frames, std::stop_token stop,
                                     std::int64_t chunkFrames, std::atomic<std::int64_t>* done) {
    CheckPyramidArguments(channels, frames, chunkFrames);
    const auto width = static_cast<std::size_t>(channels);
    TPyramidLevel finest = UnwrittenLevel(PyramidFinestBlock, frames, channels);
    const FillAhead ahead(finest);

    const FoldFunction fold = FoldFor(channels);
    std::vector<float> values(static_cast<std::size_t>(std::min(chunkFrames, std::max<std::int64_t>(frames, 1))) *
                              width);
    for (std::int64_t at = 0; at < frames;) {
        if (stop.stop_requested()) return std::nullopt;
        const std::int64_t n = std::min(chunkFrames, frames - at);
        read(at, n, std::span<float>(values.data(), static_cast<std::size_t>(n) * width));
        ahead.WaitFor(static_cast<std::size_t>((at + n + PyramidFinestBlock - 1) / PyramidFinestBlock) * width);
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

namespace {

std::int64_t PyramidCodeChunkFrames(int channels) {
    // 512 KiB of codes: compared while still in the second-level cache, and
    // large enough that the fixed cost of each read of the library (tens of
    // microseconds) stays small.
    const std::int64_t frames = (std::int64_t{1} << 18) / std::max(1, channels);
    return std::max<std::int64_t>(1, frames / PyramidFinestBlock) * PyramidFinestBlock;
}

}  // namespace

namespace {

// The pass over the codes of a recording into the entries of finest.
class CodePass {
public:
    CodePass(const CodeReader& codes, const FrameReader& values, int channels, std::int64_t chunk,
             TPyramidLevel& finest, const FillAhead& ahead)
        : codes_(codes),
          values_(values),
          channels_(channels),
          width_(static_cast<std::size_t>(channels)),
          chunk_(chunk),
          finest_(finest),
          ahead_(ahead),
          // Not a number: not seen yet.
          valueOf_(Codes * width_, std::numeric_limits<float>::quiet_NaN()),
          foldCodes_(channels),
          fold_(FoldFor(channels)),
          chunkCodes_(static_cast<std::size_t>(chunk) * width_),
          lo_(static_cast<std::size_t>((chunk + PyramidFinestBlock - 1) / PyramidFinestBlock) * width_),
          hi_(lo_.size()) {}

    // False when stop is requested (checked before every chunk).
    bool Run(std::int64_t frames, const std::stop_token& stop, std::atomic<std::int64_t>* done) {
        for (std::int64_t at = 0; at < frames;) {
            if (stop.stop_requested()) return false;
            const std::int64_t n = std::min(chunk_, frames - at);
            Chunk(at, n);
            at += n;
            if (done != nullptr) done->store(at, std::memory_order_relaxed);
        }
        return true;
    }

private:
    static constexpr std::size_t Codes = 1 << 16;
    static std::size_t Slot(std::size_t c, std::int16_t code) {
        return c * Codes + static_cast<std::size_t>(static_cast<std::int32_t>(code) + 32768);
    }

    void Chunk(std::int64_t at, std::int64_t n) {
        const auto count = static_cast<std::size_t>(n) * width_;
        codes_(at, n, std::span<std::int16_t>(chunkCodes_.data(), count));
        const auto blocks = static_cast<std::size_t>((n + PyramidFinestBlock - 1) / PyramidFinestBlock);
        const std::size_t firstEntry = static_cast<std::size_t>(at / PyramidFinestBlock);
        ahead_.WaitFor((firstEntry + blocks) * width_);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::int64_t k = static_cast<std::int64_t>(b) * PyramidFinestBlock;
            foldCodes_(&chunkCodes_[static_cast<std::size_t>(k) * width_], std::min(PyramidFinestBlock, n - k),
                       &lo_[b * width_], &hi_[b * width_]);
        }
        bool allKnown = true;
        for (std::size_t b = 0; b < blocks; ++b) allKnown = FromTable(b, (firstEntry + b) * width_) && allKnown;
        if (allKnown) return;
        // Every code of the chunk gets its value; a block whose codes still
        // have none (a value that is not a number) is folded from its values,
        // which leaves those out.
        chunkValues_.resize(chunkCodes_.size());
        values_(at, n, std::span<float>(chunkValues_.data(), count));
        for (std::size_t i = 0; i < count; i += width_)
            for (std::size_t c = 0; c < width_; ++c) valueOf_[Slot(c, chunkCodes_[i + c])] = chunkValues_[i + c];
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t entry = (firstEntry + b) * width_;
            if (FromTable(b, entry)) continue;
            const std::int64_t k = static_cast<std::int64_t>(b) * PyramidFinestBlock;
            std::fill_n(&finest_.Min[entry], width_, std::numeric_limits<float>::infinity());
            std::fill_n(&finest_.Max[entry], width_, -std::numeric_limits<float>::infinity());
            fold_(&chunkValues_[static_cast<std::size_t>(k) * width_], std::min(PyramidFinestBlock, n - k), channels_,
                  &finest_.Min[entry], &finest_.Max[entry]);
        }
    }

    // The extremes of block b of the chunk from the table; false when one of
    // its codes has no value yet.
    bool FromTable(std::size_t b, std::size_t entry) {
        const std::int16_t* l = &lo_[b * width_];
        const std::int16_t* h = &hi_[b * width_];
        bool known = true;
        for (std::size_t c = 0; c < width_; ++c) {
            // A value that only grows or only falls with its code: its
            // extremes are those of the extreme codes.
            const float x = valueOf_[Slot(c, l[c])], y = valueOf_[Slot(c, h[c])];
            finest_.Min[entry + c] = std::min(x, y);
            finest_.Max[entry + c] = std::max(x, y);
            known = known && !std::isnan(x) && !std::isnan(y);
        }
        return known;
    }

    const CodeReader& codes_;
    const FrameReader& values_;
    int channels_;
    std::size_t width_;
    std::int64_t chunk_;
    TPyramidLevel& finest_;
    const FillAhead& ahead_;
    BulkVector<float> valueOf_;  // [channel * Codes + code + 32768]
    CodeFolder foldCodes_;
    FoldFunction fold_;
    BulkVector<std::int16_t> chunkCodes_;
    BulkVector<float> chunkValues_;  // only for chunks that bring new codes
    // Each block's extreme codes, [block * channels + channel].
    std::vector<std::int16_t> lo_, hi_;
};

}  // namespace

void AllowWideCodeVectors(bool allowed) { wideCodeVectors = allowed; }

std::optional<TPyramid> BuildPyramidFromCodes(const CodeReader& codes, const FrameReader& values, int channels,
                                              std::int64_t frames, std::stop_token stop, std::int64_t chunkFrames,
                                              std::atomic<std::int64_t>* done) {
    if (chunkFrames <= 0) chunkFrames = PyramidCodeChunkFrames(channels);
    CheckPyramidArguments(channels, frames, chunkFrames);
    TPyramidLevel finest = UnwrittenLevel(PyramidFinestBlock, frames, channels);
    const FillAhead ahead(finest);
    const std::int64_t chunk = std::min(chunkFrames, std::max<std::int64_t>(frames, 1));
    CodePass pass(codes, values, channels, chunk, finest, ahead);
    if (!pass.Run(frames, stop, done)) return std::nullopt;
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
