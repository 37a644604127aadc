// The min/max envelope of a run of frames, one pair per channel and pixel
// column: what a plot needs to draw millions of frames in a few hundred
// columns without losing a spike.  No toolkit: it runs on a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

namespace qtx::gui {

// Memory for large arrays that are written once, in full, right after they
// are made (the pyramid, its read buffers).  Arrays of a megabyte or more are
// aligned to whole huge pages, which a system that gives huge pages to every
// large mapping uses: a first touch of each
// small page costs several microseconds on some virtual machines, which for
// the pyramid of a gigabyte alone took longer than reading the gigabyte.
void* AllocateBulk(std::size_t bytes);
void FreeBulk(void* memory, std::size_t bytes) noexcept;

template <class T>
struct BulkAllocator {
    using value_type = T;
    BulkAllocator() = default;
    template <class U>
    explicit(false) BulkAllocator(const BulkAllocator<U>& /*other*/) noexcept {}
    // Elements made without a value are left as the memory was: these arrays
    // are written in full by their maker, and a fill first would touch every
    // page twice.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateBulk(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeBulk(p, n * sizeof(T)); }
    friend bool operator==(const BulkAllocator& /*a*/, const BulkAllocator& /*b*/) noexcept { return true; }
};

template <class T>
using BulkVector = std::vector<T, BulkAllocator<T>>;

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

// A min/max pyramid of a whole recording: level 0 holds the min/max of every
// PyramidFinestBlock frames, each further level of PyramidFanout entries of
// the one below.  Built in one pass, it lets any later view be drawn from
// memory: a view with at least a block of frames per pixel column takes the
// coarsest level whose blocks are no wider than a column, and only a view
// closer than the finest level reads frames again.  Its size is 8 bytes per
// channel per block, 16/15 of level 0 in all: about 1/30 byte per sample,
// 1.7 % of a recording of 16-bit samples and 0.8 % of one of 32-bit samples.
inline constexpr std::int64_t PyramidFinestBlock = 512;
inline constexpr int PyramidFanout = 16;

struct TPyramidLevel {
    std::int64_t Block = 0;    // frames per entry (the last entry may hold fewer)
    std::int64_t Entries = 0;  // ceil(frames / Block)
    // [entry * Channels + channel]; an entry with no number in it holds Min > Max.
    BulkVector<float> Min, Max;
};

struct TPyramid {
    int Channels = 0;
    std::int64_t Frames = 0;
    std::vector<TPyramidLevel> Levels;  // finest first; the last has a single entry

    // The coarsest level whose blocks are at most count / columns frames (a
    // pixel column gets at least one entry), or null when even the finest
    // level's blocks are wider than a column.
    const TPyramidLevel* LevelFor(std::int64_t count, int columns) const;
    std::size_t Bytes() const;
};

// Frames per read of BuildPyramid: a read buffer of 512 KiB of values
// whatever the channel count (it stays in the cache), in whole blocks.
std::int64_t PyramidChunkFrames(int channels);

// The pyramid of frames [0, frames).  Reads in chunks of chunkFrames (rounded
// up to whole blocks); gives nothing when stop is requested (checked before
// every chunk).  Done, when given, counts the frames read so far, for a
// progress display.  Values that are not numbers are left out.  Throws
// std::invalid_argument for a negative count or no channels, and passes on
// what read throws.
std::optional<TPyramid> BuildPyramid(const FrameReader& read, int channels, std::int64_t frames, std::stop_token stop,
                                     std::int64_t chunkFrames = 0, std::atomic<std::int64_t>* done = nullptr);

// Reads frames [first, first + count) of every channel as int16 codes,
// frame-major: out[k * channels + c].
using CodeReader = std::function<void(std::int64_t first, std::int64_t count, std::span<std::int16_t> out)>;

// The same pyramid from a pass over int16 codes, for a recording in which
// every channel's value only grows or only falls with its code (16-bit
// samples of the kinds that convert linearly): half the bytes of values,
// compared a vector at a time.  Each block's min and max code become values as
// the library gives them, from a table learnt from the chunks that bring a
// code not seen before: such a chunk is read both ways (through values too).
// Chunks default to 512 KiB of codes.  Arguments, stop and done as
// BuildPyramid.
std::optional<TPyramid> BuildPyramidFromCodes(const CodeReader& codes, const FrameReader& values, int channels,
                                              std::int64_t frames, std::stop_token stop, std::int64_t chunkFrames = 0,
                                              std::atomic<std::int64_t>* done = nullptr);

// BuildPyramidFromCodes compares 16 codes at a time where the processor can,
// else 8; false keeps it to 8 (so that tests check that way on any processor).
void AllowWideCodeVectors(bool allowed);

// The envelope of frames [first, first + count) in columns columns, from the
// level LevelFor gives: each entry goes to the column of its first frame in
// view, so a column shows its frames and at most one block beside them.
// Empty when no level suits (read the frames with ComputeEnvelope) or the
// range lies outside the pyramid's frames.
std::optional<TEnvelope> EnvelopeFromPyramid(const TPyramid& pyramid, std::int64_t first, std::int64_t count,
                                             int columns);

}  // namespace qtx::gui
