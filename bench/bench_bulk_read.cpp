// Bulk sample reads of the public API against a plain read() of the same bytes.
//
// Every benchmark reports its rate in input bytes: the stored bytes of the
// frames it reads.  The floor is a plain open + read() of the same data region
// from the page cache into a buffer of the same size that starts a cache line,
// measured in the same run; after the benchmarks a table gives each rate as a
// share of that floor.  Beside the physical values of int16 recordings the
// tables give their ceilings (Ceil*): the floor's reads plus the output
// written once, which is as fast as int16 to float or double can get here.
//
//   build/bin/bench_bulk_read --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// (with repetitions the table uses the medians).
//
// Recordings (4 channels, 2,000,000 frames; QTD, QTX formats 0-3, and one with
// reciprocal and linearized channels) are written once per run into a
// scratch folder through the API.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QTX_BENCH_AVX2 1
#endif

#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/TestSupport.h"

namespace {

constexpr int kChannels = 4;
constexpr std::int64_t kFrames = 2'000'000;

// The scratch folder of the run, removed at exit.
const std::filesystem::path& ScratchDir() {
    static const qtx::test::TempDir dir;
    return dir.Path();
}

// Recording kinds: 0..3 QTX sample formats (linear channels), 4 QTD, 5 QTX
// format 0 with a reciprocal, a reference junction and two linearized channels.
enum : int { QtdLinear = 4, QtxKinds = 5 };

std::filesystem::path MakeRecording(int which) {
    const auto path = ScratchDir() / ("rec" + std::to_string(which) + (which == QtdLinear ? ".QTD" : ".QTX"));
    if (std::filesystem::exists(path)) return path;
    qtx::RecordingSetup setup;
    setup.sampleFormat = static_cast<qtx::SampleFormat>(which <= 3 ? which : 0);
    setup.sampleRate = 1000;
    for (int c = 0; c < kChannels; ++c) {
        auto kind = qtx::ChannelKind::Linear;
        if (which == QtxKinds) {
            const qtx::ChannelKind kinds[] = {qtx::ChannelKind::Reciprocal, qtx::ChannelKind::ReferenceJunction,
                                              static_cast<qtx::ChannelKind>(4), static_cast<qtx::ChannelKind>(9)};
            kind = kinds[c];
        }
        setup.channels.push_back({c, "ch" + std::to_string(c), "V", kind, -10.0 - c, 10.0 + 2 * c});
    }
    qtx::RecordingWriter w(path, setup);
    std::vector<std::uint32_t> values;
    constexpr std::int64_t kBatch = 65536;
    for (std::int64_t first = 0; first < kFrames; first += kBatch) {
        values.clear();
        for (std::int64_t f = first; f < std::min(kFrames, first + kBatch); ++f)
            for (int c = 0; c < kChannels; ++c) {
                const double x = std::sin(0.001 * static_cast<double>(f) * (c + 1));
                switch (which) {
                    case 1: values.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(x * 2e9))); break;
                    case 2: values.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(x * 10))); break;
                    case 3: values.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(x))); break;
                    default: values.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(x * 32000))); break;
                }
            }
        w.appendStored(values);
    }
    w.commit();
    return path;
}

std::int64_t DataBytes(const qtx::Header& h) { return h.frameCount * h.frameBytes(); }

// The floor's buffer starts a cache line, where the kernel copies fastest:
// the floor is the best a plain program gets.  (The reads below go into plain
// vectors, wherever the allocator puts them, as a program's would.)
class LineBuffer {
public:
    explicit LineBuffer(std::int64_t bytes) : store_(static_cast<std::size_t>(bytes) + kLine) {}
    char* data() { return store_.data() + (kLine - reinterpret_cast<std::uintptr_t>(store_.data()) % kLine) % kLine; }
    std::size_t size() const { return store_.size() - kLine; }

private:
    static constexpr std::size_t kLine = 64;
    std::vector<char> store_;
};

// The floor: open, read the data region into one buffer, close.
void BM_PlainRead(benchmark::State& state) {
    const auto path = MakeRecording(static_cast<int>(state.range(0)));
    const qtx::Header h = qtx::Recording(path).header();
    LineBuffer buffer(DataBytes(h));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t done = 0;
        if (::lseek(fd, h.dataOffset, SEEK_SET) != h.dataOffset) state.SkipWithError("seek");
        while (done < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

// Streaming: the frames in pieces of kChunk frames into one buffer that stays
// in the cache, as a program does that works through a long recording.
constexpr std::int64_t kChunk = 16384;

void BM_PlainReadChunks(benchmark::State& state) {
    const auto path = MakeRecording(static_cast<int>(state.range(0)));
    const qtx::Header h = qtx::Recording(path).header();
    LineBuffer buffer(kChunk * h.frameBytes());
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (::lseek(fd, h.dataOffset, SEEK_SET) != h.dataOffset) state.SkipWithError("seek");
        for (std::int64_t left = DataBytes(h); left > 0;) {
            const ssize_t n = ::read(fd, buffer.data(), std::min<std::int64_t>(left, buffer.size()));
            if (n <= 0) break;
            left -= n;
            benchmark::DoNotOptimize(buffer.data());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

// int16 values exist only for the int16 recordings.
bool Int16Only(benchmark::State& state, const qtx::Header& h) {
    if (h.sampleBytes == 2) return true;
    state.SkipWithError("not int16");
    return false;
}

// The ceilings of int16 values to T: the floor's read()s, each followed by
// the piece's output (sizeof(T) per value) written once without any
// arithmetic.  A copy followed by a conversion in one thread does at least
// this much, so a ceiling's share is about the most that int16 to T reaches
// here.  The output is
// written as the library writes it: through the caches into a buffer that
// stays there (streaming), straight to memory where it is far larger than
// the caches (a whole range); 32-byte stores from the start of a line.
#if defined(QTX_BENCH_AVX2)
__attribute__((target("avx2"))) void WriteOnce(char* out, std::size_t bytes, bool past) {
    const __m256i v = _mm256_set1_epi32(1);
    for (std::size_t i = 0; i + 32 <= bytes; i += 32) {
        if (past)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), v);
        else
            _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    if (past) _mm_sfence();
}
#else
void WriteOnce(char* out, std::size_t bytes, bool) { std::memset(out, 1, bytes); }
#endif

// Streaming: each piece read into the tail of the output buffer, as the
// library reads it, then the whole buffer written.
template <class T>
void StreamCeiling(benchmark::State& state) {
    const auto path = MakeRecording(static_cast<int>(state.range(0)));
    const qtx::Header h = qtx::Recording(path).header();
    if (!Int16Only(state, h)) return;
    const std::int64_t in = kChunk * h.frameBytes(), widen = static_cast<std::int64_t>(sizeof(T)) / 2;
    LineBuffer out(in * widen);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (::lseek(fd, h.dataOffset, SEEK_SET) != h.dataOffset) state.SkipWithError("seek");
        for (std::int64_t left = DataBytes(h); left > 0;) {
            const std::int64_t piece = std::min(left, in);
            const ssize_t n = ::read(fd, out.data() + piece * widen - piece, static_cast<std::size_t>(piece));
            if (n <= 0) break;
            left -= n;
            WriteOnce(out.data(), static_cast<std::size_t>(n * widen), false);
            benchmark::DoNotOptimize(out.data());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}
void BM_StreamCeilFloat(benchmark::State& state) { StreamCeiling<float>(state); }
void BM_StreamCeilDouble(benchmark::State& state) { StreamCeiling<double>(state); }

// A whole range: pieces of 64 KiB read into a buffer that stays in the
// cache (faster than the floor's one read into a buffer the size of the
// data), each piece's output written straight to memory.
template <class T>
void WholeCeiling(benchmark::State& state) {
    const auto path = MakeRecording(static_cast<int>(state.range(0)));
    const qtx::Header h = qtx::Recording(path).header();
    if (!Int16Only(state, h)) return;
    const std::int64_t widen = static_cast<std::int64_t>(sizeof(T)) / 2;
    LineBuffer piece(std::int64_t{64} * 1024), out(DataBytes(h) * widen);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (::lseek(fd, h.dataOffset, SEEK_SET) != h.dataOffset) state.SkipWithError("seek");
        std::int64_t done = 0;
        while (done < DataBytes(h)) {
            const auto want = std::min(static_cast<std::int64_t>(piece.size()), DataBytes(h) - done);
            const ssize_t n = ::read(fd, piece.data(), static_cast<std::size_t>(want));
            if (n <= 0) break;
            WriteOnce(out.data() + done * widen, static_cast<std::size_t>(n * widen), true);
            done += n;
        }
        ::close(fd);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}
void BM_CeilFloat(benchmark::State& state) { WholeCeiling<float>(state); }
void BM_CeilDouble(benchmark::State& state) { WholeCeiling<double>(state); }

template <class T, class Read>
void Stream(benchmark::State& state, Read read) {
    qtx::Recording rec(MakeRecording(static_cast<int>(state.range(0))));
    const qtx::Header& h = rec.header();
    if (std::is_same_v<T, std::int16_t> && !Int16Only(state, h)) return;
    // Bytes of whole frames, or one value per channel per frame.
    const auto perFrame = std::is_same_v<T, std::byte> ? static_cast<std::size_t>(h.frameBytes()) : h.channels.size();
    std::vector<T> out(qtx::Recording::valuesFor(kChunk, perFrame));
    for (auto _ : state) {
        for (std::int64_t first = 0; first < h.frameCount; first += kChunk) {
            read(rec, first, std::min(kChunk, h.frameCount - first), std::span<T>(out));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

void BM_StreamFrameBytes(benchmark::State& state) {
    Stream<std::byte>(state, [](qtx::Recording& r, std::int64_t first, std::int64_t n, auto out) {
        r.readFrameBytes(first, n, out);
    });
}
void BM_StreamStored(benchmark::State& state) {
    Stream<std::uint32_t>(
        state, [](qtx::Recording& r, std::int64_t first, std::int64_t n, auto out) { r.readStored(first, n, out); });
}
void BM_StreamStoredInt16(benchmark::State& state) {
    Stream<std::int16_t>(
        state, [](qtx::Recording& r, std::int64_t first, std::int64_t n, auto out) { r.readStored(first, n, out); });
}
void BM_StreamPhysicalFloat(benchmark::State& state) {
    Stream<float>(
        state, [](qtx::Recording& r, std::int64_t first, std::int64_t n, auto out) { r.readPhysical(first, n, out); });
}
void BM_StreamPhysicalDouble(benchmark::State& state) {
    Stream<double>(
        state, [](qtx::Recording& r, std::int64_t first, std::int64_t n, auto out) { r.readPhysical(first, n, out); });
}

template <class T, class Read>
void Bulk(benchmark::State& state, Read read) {
    qtx::Recording rec(MakeRecording(static_cast<int>(state.range(0))));
    const qtx::Header& h = rec.header();
    if (std::is_same_v<T, std::int16_t> && !Int16Only(state, h)) return;
    std::vector<T> out(qtx::Recording::valuesFor(h.frameCount, h.channels.size()));
    for (auto _ : state) {
        read(rec, h.frameCount, std::span<T>(out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

void BM_FrameBytes(benchmark::State& state) {
    qtx::Recording rec(MakeRecording(static_cast<int>(state.range(0))));
    const qtx::Header& h = rec.header();
    std::vector<std::byte> out(static_cast<std::size_t>(DataBytes(h)));
    for (auto _ : state) {
        rec.readFrameBytes(0, h.frameCount, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}
void BM_Stored(benchmark::State& state) {
    Bulk<std::uint32_t>(state, [](qtx::Recording& r, std::int64_t n, auto out) { r.readStored(0, n, out); });
}
void BM_StoredInt16(benchmark::State& state) {
    Bulk<std::int16_t>(state, [](qtx::Recording& r, std::int64_t n, auto out) { r.readStored(0, n, out); });
}
void BM_Raw(benchmark::State& state) {
    Bulk<std::int32_t>(state, [](qtx::Recording& r, std::int64_t n, auto out) { r.readRaw(0, n, out); });
}
void BM_PhysicalFloat(benchmark::State& state) {
    Bulk<float>(state, [](qtx::Recording& r, std::int64_t n, auto out) { r.readPhysical(0, n, out); });
}
void BM_PhysicalDouble(benchmark::State& state) {
    Bulk<double>(state, [](qtx::Recording& r, std::int64_t n, auto out) { r.readPhysical(0, n, out); });
}
// Two of the four channels, in reverse order: the column loops.
void BM_PhysicalFloatTwoChannels(benchmark::State& state) {
    const std::vector<int> channels = {3, 1};
    qtx::Recording rec(MakeRecording(static_cast<int>(state.range(0))));
    const qtx::Header& h = rec.header();
    std::vector<float> out(qtx::Recording::valuesFor(h.frameCount, channels.size()));
    for (auto _ : state) {
        rec.readPhysical(0, h.frameCount, channels, std::span<float>(out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

// 0..3: QTX formats, 4: QTD, 5: QTX with reciprocal and linearized channels.
void AllRecordings(benchmark::internal::Benchmark* b) {
    for (int i = 0; i <= 5; ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlainRead)->Apply(AllRecordings);
BENCHMARK(BM_PlainReadChunks)->Apply(AllRecordings);
BENCHMARK(BM_StreamFrameBytes)->Apply(AllRecordings);
BENCHMARK(BM_StreamStored)->Apply(AllRecordings);
BENCHMARK(BM_StreamStoredInt16)->Apply(AllRecordings);
BENCHMARK(BM_StreamPhysicalFloat)->Apply(AllRecordings);
BENCHMARK(BM_StreamPhysicalDouble)->Apply(AllRecordings);
BENCHMARK(BM_FrameBytes)->Apply(AllRecordings);
BENCHMARK(BM_Stored)->Apply(AllRecordings);
BENCHMARK(BM_StoredInt16)->Apply(AllRecordings);
BENCHMARK(BM_Raw)->Apply(AllRecordings);
BENCHMARK(BM_PhysicalFloat)->Apply(AllRecordings);
BENCHMARK(BM_PhysicalDouble)->Apply(AllRecordings);
BENCHMARK(BM_PhysicalFloatTwoChannels)->Apply(AllRecordings);
BENCHMARK(BM_StreamCeilFloat)->Apply(AllRecordings);
BENCHMARK(BM_StreamCeilDouble)->Apply(AllRecordings);
BENCHMARK(BM_CeilFloat)->Apply(AllRecordings);
BENCHMARK(BM_CeilDouble)->Apply(AllRecordings);

// Keeps every rate for the table of shares.
class ShareReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Rates;  // "BM_X/arg" -> bytes per second (the median of repetitions)
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) continue;
            std::string name = r.benchmark_name();
            if (r.run_type == Run::RT_Aggregate) {
                const std::string suffix = "_median";
                if (!name.ends_with(suffix)) continue;
                name.resize(name.size() - suffix.size());
            }
            Rates[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    static const char* const kNames[] = {"QTX int16",          "QTX int32",
                                         "QTX float32 linear", "QTX float32 normalized",
                                         "QTD int16",          "QTX int16 kinds 2,3,4,9"};
    struct Table {
        const char* Title;
        const char* Floor;
        std::vector<const char*> Bench;
    };
    const Table tables[] = {
        {"Whole range into one buffer; floor: one read() of the data region into a buffer of that size",
         "BM_PlainRead",
         {"BM_FrameBytes", "BM_StoredInt16", "BM_Stored", "BM_Raw", "BM_PhysicalFloat", "BM_CeilFloat",
          "BM_PhysicalDouble", "BM_CeilDouble", "BM_PhysicalFloatTwoChannels"}},
        {"Streaming, 16384 frames a call into a reused buffer; floor: read() of the same pieces",
         "BM_PlainReadChunks",
         {"BM_StreamFrameBytes", "BM_StreamStoredInt16", "BM_StreamStored", "BM_StreamPhysicalFloat",
          "BM_StreamCeilFloat", "BM_StreamPhysicalDouble", "BM_StreamCeilDouble"}},
    };
    for (const Table& t : tables) {
        std::printf("\n%s\n(share of the floor's input bytes per second)\n%-24s %10s", t.Title, "recording",
                    "floor GB/s");
        for (const char* b : t.Bench) std::printf(" %16.16s", b + 3);
        std::printf("\n");
        for (int i = 0; i <= 5; ++i) {
            const std::string arg = "/" + std::to_string(i);
            const auto floor = reporter.Rates.find(t.Floor + arg);
            if (floor == reporter.Rates.end()) continue;
            std::printf("%-24s %10.2f", kNames[i], floor->second / 1e9);
            for (const char* b : t.Bench) {
                const auto it = reporter.Rates.find(std::string(b) + arg);
                if (it == reporter.Rates.end())
                    std::printf(" %16s", "-");
                else
                    std::printf(" %15.0f%%", 100.0 * it->second / floor->second);
            }
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
