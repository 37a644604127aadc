// Every sample format and channel kind through the public API against the
// plain system calls on the same bytes, in one run:
//
// - reading: readPhysical to float, 16384 frames a call into a reused
//   buffer, against read() of the same pieces (the floor);
// - writing: appendPhysical 16384 frames a call and commit(), against
//   write() of the same bytes into a new file, fdatasync() and rename() (the
//   floor);
// - beside them, when libsndfile is there (Debian libsndfile1-dev when this
//   program is built), libsndfile on the same int16 frames as a WAV file:
//   int16 to float and int16 blocks, each against its own read() floor.
//
// Every rate is in stored bytes of the frames; after the benchmarks a table
// gives each as a share of its floor (with repetitions: the medians).  Reads
// are timed in processor time, writes (which wait for the disk) in
// wall-clock time.
//
//   build/bin/bench_kinds_and_writing --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Recordings: 1,000,000 frames of 8 channels, written once per run into a
// scratch folder (QTX_BENCH_DIR, else the system's temporary folder).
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
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(QTX_HAVE_SNDFILE)
#include <sndfile.h>
#endif

#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 8;
constexpr std::int64_t kFrames = 1'000'000;
constexpr std::int64_t kChunk = 16384;

// The rows: a sample format and the kind of every channel.
struct Case {
    const char* Name;
    qtx::SampleFormat Format;
    qtx::ChannelKind Kind;
    bool Junction;  // the last channel a reference junction
};
const Case kCases[] = {
    {"int16 linear", qtx::SampleFormat::Int16, qtx::ChannelKind::Linear, false},
    {"int16 reciprocal", qtx::SampleFormat::Int16, qtx::ChannelKind::Reciprocal, false},
    {"int16 sensor (kind 4)", qtx::SampleFormat::Int16, qtx::ChannelKind::FirstSensor, false},
    {"int16 kind 4 + junction", qtx::SampleFormat::Int16, qtx::ChannelKind::FirstSensor, true},
    {"int32 linear", qtx::SampleFormat::Int32, qtx::ChannelKind::Linear, false},
    {"int32 reciprocal", qtx::SampleFormat::Int32, qtx::ChannelKind::Reciprocal, false},
    {"float32 linear", qtx::SampleFormat::Float32Linear, qtx::ChannelKind::Linear, false},
    {"float32 reciprocal", qtx::SampleFormat::Float32Linear, qtx::ChannelKind::Reciprocal, false},
    {"float32 normalised", qtx::SampleFormat::Float32Normalized, qtx::ChannelKind::Linear, false},
    {"float32 norm. reciprocal", qtx::SampleFormat::Float32Normalized, qtx::ChannelKind::Reciprocal, false},
};
constexpr int kCaseCount = static_cast<int>(std::size(kCases));

const fs::path& ScratchDir() {
    static const fs::path dir = [] {
        const char* base = std::getenv("QTX_BENCH_DIR");
        fs::path d = fs::path(base ? base : fs::temp_directory_path().string()) /
                     ("qtx-bench-kinds-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

qtx::RecordingSetup SetupOf(const Case& c) {
    qtx::RecordingSetup setup;
    setup.sampleFormat = c.Format;
    setup.sampleRate = 1000;
    for (int ch = 0; ch < kChannels; ++ch) {
        const bool junction = c.Junction && ch == kChannels - 1;
        // Reciprocal channels keep away from a linear value of 0.
        const double min = c.Kind == qtx::ChannelKind::Reciprocal ? 1.0 + ch : -10.0 - ch;
        setup.channels.push_back({ch, "ch" + std::to_string(ch), "V",
                                  junction ? qtx::ChannelKind::ReferenceJunction : c.Kind, min, min + 20.0 + 2 * ch});
    }
    return setup;
}

// The physical values of a run: a slow sine per channel over its range.
const std::vector<double>& PhysicalValues(int which) {
    static std::map<int, std::vector<double>> cache;
    std::vector<double>& v = cache[which];
    if (!v.empty()) return v;
    const qtx::RecordingSetup setup = SetupOf(kCases[which]);
    v.reserve(static_cast<std::size_t>(kFrames * kChannels));
    for (std::int64_t f = 0; f < kFrames; ++f)
        for (int ch = 0; ch < kChannels; ++ch) {
            const qtx::ChannelSetup& s = setup.channels[static_cast<std::size_t>(ch)];
            const double x = 0.5 + 0.45 * std::sin(0.001 * static_cast<double>(f) * (ch + 1));
            const double linear = s.min + x * (s.max - s.min);
            v.push_back(s.kind == qtx::ChannelKind::Reciprocal ? 1.0 / linear : linear);
        }
    return v;
}

void AppendAll(qtx::RecordingWriter& w, const std::vector<double>& values) {
    const std::size_t chunk = static_cast<std::size_t>(kChunk) * kChannels;
    for (std::size_t i = 0; i < values.size(); i += chunk)
        w.appendPhysical(std::span(values).subspan(i, std::min(chunk, values.size() - i)));
}

fs::path MakeRecording(int which) {
    const fs::path path = ScratchDir() / ("read" + std::to_string(which) + ".QTX");
    if (fs::exists(path)) return path;
    qtx::RecordingWriter w(path, SetupOf(kCases[which]));
    AppendAll(w, PhysicalValues(which));
    w.commit();
    return path;
}

std::int64_t DataBytes(const qtx::Header& h) { return h.frameCount * h.frameBytes(); }

// The read floor: read() of the data region in pieces of kChunk frames.
void BM_ReadFloor(benchmark::State& state) {
    const auto path = MakeRecording(static_cast<int>(state.range(0)));
    const qtx::Header h = qtx::Recording(path).header();
    std::vector<char> buffer(static_cast<std::size_t>(kChunk * h.frameBytes()));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (::lseek(fd, h.dataOffset, SEEK_SET) != h.dataOffset) state.SkipWithError("seek");
        for (std::int64_t left = DataBytes(h); left > 0;) {
            const ssize_t n =
                ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size())));
            if (n <= 0) break;
            left -= n;
            benchmark::DoNotOptimize(buffer.data());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

void BM_ReadFloat(benchmark::State& state) {
    qtx::Recording rec(MakeRecording(static_cast<int>(state.range(0))));
    const qtx::Header& h = rec.header();
    std::vector<float> out(qtx::Recording::valuesFor(kChunk, h.channels.size()));
    for (auto _ : state) {
        for (std::int64_t first = 0; first < h.frameCount; first += kChunk) {
            rec.readPhysical(first, std::min(kChunk, h.frameCount - first), std::span<float>(out));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

// The write floor: the recording's bytes written to a new file in the same
// folder in pieces of kChunk frames, made durable and renamed into place.
void BM_WriteFloor(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const auto source = MakeRecording(which);
    const std::int64_t bytes = static_cast<std::int64_t>(fs::file_size(source));
    std::vector<char> data(static_cast<std::size_t>(bytes));
    {
        const int fd = ::open(source.c_str(), O_RDONLY);
        if (fd < 0 || ::read(fd, data.data(), data.size()) != bytes) state.SkipWithError("read");
        ::close(fd);
    }
    const qtx::Header h = qtx::Recording(source).header();
    const std::size_t piece = static_cast<std::size_t>(kChunk * h.frameBytes());
    const fs::path temp = ScratchDir() / "floor.tmp", target = ScratchDir() / "floor.QTX";
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, std::min(piece, data.size() - done));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (::fdatasync(fd) != 0) state.SkipWithError("fdatasync");
        ::close(fd);
        if (::rename(temp.c_str(), target.c_str()) != 0) state.SkipWithError("rename");
    }
    fs::remove(target);
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

void BM_WritePhysical(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const auto& values = PhysicalValues(which);
    const qtx::Header h = qtx::Recording(MakeRecording(which)).header();
    const fs::path target = ScratchDir() / "written.QTX";
    for (auto _ : state) {
        qtx::RecordingWriter w(target, SetupOf(kCases[which]));
        AppendAll(w, values);
        w.commit();
    }
    fs::remove(target);
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}

void AllCases(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < kCaseCount; ++i) b->Arg(i);
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ReadFloor)->Apply(AllCases);
BENCHMARK(BM_ReadFloat)->Apply(AllCases);
// Writing waits for the disk: wall-clock time (the reads: processor time).
BENCHMARK(BM_WriteFloor)->Apply(AllCases)->UseRealTime();
BENCHMARK(BM_WritePhysical)->Apply(AllCases)->UseRealTime();

// ---- libsndfile on the same int16 frames ----------------------------------------------------

#if defined(QTX_HAVE_SNDFILE)
// The int16 linear recording's frames as a WAV file.
fs::path MakeWav() {
    const fs::path path = ScratchDir() / "same.wav";
    if (fs::exists(path)) return path;
    qtx::Recording rec(MakeRecording(0));
    std::vector<std::int16_t> frames(qtx::Recording::valuesFor(rec.header().frameCount, kChannels));
    rec.readStored(0, rec.header().frameCount, std::span<std::int16_t>(frames));
    SF_INFO info{};
    info.samplerate = 1000;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return {};
    sf_writef_short(f, frames.data(), rec.header().frameCount);
    sf_close(f);
    return path;
}

std::int64_t WavDataOffset(const fs::path& path) {
    return static_cast<std::int64_t>(fs::file_size(path)) - kFrames * kChannels * 2;
}

void BM_SndReadFloor(benchmark::State& state) {
    const fs::path path = MakeWav();
    std::vector<char> buffer(static_cast<std::size_t>(kChunk * kChannels * 2));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (::lseek(fd, WavDataOffset(path), SEEK_SET) < 0) state.SkipWithError("seek");
        for (std::int64_t left = kFrames * kChannels * 2; left > 0;) {
            const ssize_t n =
                ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size())));
            if (n <= 0) break;
            left -= n;
            benchmark::DoNotOptimize(buffer.data());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFrames * kChannels * 2);
}

template <class T, class Read>
void SndRead(benchmark::State& state, Read read) {
    const fs::path path = MakeWav();
    std::vector<T> out(static_cast<std::size_t>(kChunk * kChannels));
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) state.SkipWithError("sf_open");
        for (std::int64_t left = kFrames; f && left > 0;) {
            const sf_count_t n = read(f, out.data(), std::min(left, kChunk));
            if (n <= 0) break;
            left -= n;
            benchmark::DoNotOptimize(out.data());
        }
        if (f) sf_close(f);
    }
    state.SetBytesProcessed(state.iterations() * kFrames * kChannels * 2);
}
void BM_SndFloat(benchmark::State& state) {
    SndRead<float>(state, [](SNDFILE* f, float* out, sf_count_t n) { return sf_readf_float(f, out, n); });
}
void BM_SndInt16(benchmark::State& state) {
    SndRead<short>(state, [](SNDFILE* f, short* out, sf_count_t n) { return sf_readf_short(f, out, n); });
}
// The same frames through the API, int16 blocks (the float row is
// BM_ReadFloat/0 against BM_ReadFloor/0).
void BM_ApiInt16(benchmark::State& state) {
    qtx::Recording rec(MakeRecording(0));
    const qtx::Header& h = rec.header();
    std::vector<std::int16_t> out(qtx::Recording::valuesFor(kChunk, h.channels.size()));
    for (auto _ : state) {
        for (std::int64_t first = 0; first < h.frameCount; first += kChunk) {
            rec.readStored(first, std::min(kChunk, h.frameCount - first), std::span<std::int16_t>(out));
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * DataBytes(h));
}
BENCHMARK(BM_SndReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SndFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SndInt16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiInt16)->Unit(benchmark::kMillisecond);
#endif

// Keeps every rate (the median of repetitions) for the table of shares.
class ShareReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (r.error_occurred || it == r.counters.end()) continue;
            std::string name = r.benchmark_name();
            if (const auto at = name.find("/real_time"); at != std::string::npos) name.erase(at, 10);
            if (r.run_type == Run::RT_Aggregate) {
                const std::string suffix = "_median";
                if (!name.ends_with(suffix)) continue;
                name.resize(name.size() - suffix.size());
            }
            Rates[name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // A rate as a share of another, or a dash.
    std::string Share(const std::string& of, const std::string& floor) const {
        const auto a = Rates.find(of), b = Rates.find(floor);
        if (a == Rates.end() || b == Rates.end()) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.0f%%", 100.0 * a->second / b->second);
        return text;
    }
    std::string Rate(const std::string& name) const {
        const auto a = Rates.find(name);
        if (a == Rates.end()) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", a->second / 1e9);
        return text;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nShares of the floor in the same run (stored bytes per second; floors in GB/s)\n");
    std::printf("%-26s %11s %12s %12s %14s\n", "case", "read floor", "read float", "write floor", "append+commit");
    for (int i = 0; i < kCaseCount; ++i) {
        const std::string arg = "/" + std::to_string(i);
        std::printf("%-26s %11s %12s %12s %14s\n", kCases[i].Name, reporter.Rate("BM_ReadFloor" + arg).c_str(),
                    reporter.Share("BM_ReadFloat" + arg, "BM_ReadFloor" + arg).c_str(),
                    reporter.Rate("BM_WriteFloor" + arg).c_str(),
                    reporter.Share("BM_WritePhysical" + arg, "BM_WriteFloor" + arg).c_str());
    }
#if defined(QTX_HAVE_SNDFILE)
    std::printf("\nThe same int16 frames, libsndfile (WAV) beside the API, each against its own read() floor\n");
    std::printf("%-26s %12s %12s\n", "", "API", "libsndfile");
    std::printf("%-26s %12s %12s\n", "int16 -> float", reporter.Share("BM_ReadFloat/0", "BM_ReadFloor/0").c_str(),
                reporter.Share("BM_SndFloat", "BM_SndReadFloor").c_str());
    std::printf("%-26s %12s %12s\n", "int16 blocks", reporter.Share("BM_ApiInt16", "BM_ReadFloor/0").c_str(),
                reporter.Share("BM_SndInt16", "BM_SndReadFloor").c_str());
#else
    std::printf(
        "\nlibsndfile not found when this program was built (Debian libsndfile1-dev): the side-by-side "
        "comparison is skipped.\n");
#endif
    std::error_code ignored;
    fs::remove_all(ScratchDir(), ignored);
    benchmark::Shutdown();
    return 0;
}
