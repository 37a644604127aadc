// Speed of the everyday paths: reading frames as physical values through the
// sample window, reading stored blocks, and exporting one recording's header.
//
// The recordings are written once per run into a scratch folder through the
// library itself: 4 channels of sines, 250000 frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "formats/FileType.h"
#include "matexport/ExportHeader.h"
#include "platform/Dialogs.h"

namespace {

using namespace qtx;

constexpr int kChannels = 4;
constexpr std::int64_t kFrames = 250000;

// Stands in for the real boxes during a run: errors are dropped and every question is answered no
// at once, so no box can hold up a timed loop.
class SilentDialogs : public platform::IDialogs {
public:
    void ErrorBox(const std::string&) override {}
    bool ConfirmBox(const std::string&) override { return false; }
};

const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        // The process id in the name keeps two runs at the same time out of each other's files.
        auto d = std::filesystem::temp_directory_path() / ("qtx-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] { std::filesystem::remove_all(ScratchDir()); });
        return d;
    }();
    return dir;
}

// The recording of a file type (1 QTD, 2 QTX) and sample format, made on first use.
std::string Recording(std::int16_t type, int sampleFormat) {
    const std::string path =
        (ScratchDir() / ("rec" + std::to_string(sampleFormat) + (type == 1 ? ".QTD" : ".QTX"))).string();
    // The name is built from the sample format and the type's extension, so each pair gets its own
    // file. Benchmarks asking for the same pair, such as type 2 with format 0, share the one
    // written first.
    if (std::filesystem::exists(path)) return path;
    std::unique_ptr<TStdFileTS> f;
    OpenTimeSeriesFile(f, path, type, ModeCreate, true);
    f->SetSampleFormat(sampleFormat);
    f->ClearChannelSelection();
    for (int c = 0; c < kChannels; ++c) f->SelectChannel(static_cast<std::int16_t>(c));
    f->SetChannelCount(kChannels);
    for (int c = 0; c < kChannels; ++c) f->SetChannelKind(static_cast<std::int16_t>(c), KindLinear);
    f->SampleRate = 1000;
    f->WriteHeader();
    f->BeginWriteAt(0);
    for (std::int64_t frame = 0; frame < kFrames; ++frame) {
        // Channel c repeats every 1000 / (c + 1) frames: channel 0 every 1000, channel 3 every
        // 250. Values stay within -5 to 5.
        for (int c = 0; c < kChannels; ++c)
            f->SetLinearValue(static_cast<std::int16_t>(c),
                              5.0 * std::sin(2 * std::numbers::pi * (c + 1) * static_cast<double>(frame) / 1000));
        f->AppendFrame();
    }
    f->FlushWindow();
    // The header written before the frames could not carry their final number, so the count is set
    // here and the header written a second time.
    f->SetSampleCount(kFrames);
    f->WriteHeader();
    return path;
}

// Making and opening the recording happen before the loop, so only the seek and the reads are
// timed. One iteration fetches 250000 x 4 = 1,000,000 values, the items reported.
void ReadPhysical(benchmark::State& state, std::int16_t type) {
    SilentDialogs boxes;
    // Declared after boxes and therefore destroyed before it, so use never outlives the object it
    // was given; f, declared later still, goes first.
    platform::ScopedDialogs use(boxes);
    const std::string path = Recording(type, static_cast<int>(state.range(0)));
    std::unique_ptr<TStdFileTS> f;
    OpenTimeSeriesFile(f, path, type, ModeRead, true);
    for (auto _ : state) {
        double sum = 0;
        f->SeekSample(0);
        for (std::int64_t frame = 0; frame < kFrames; ++frame) {
            for (int c = 0; c < kChannels; ++c) sum += f->GetPhysicalSample(static_cast<std::int16_t>(c));
            f->SkipFrames(1);
        }
        // Counts as a use of sum, so the compiler cannot discard the additions.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames * kChannels);
}

void BM_ReadPhysicalQTD(benchmark::State& state) { ReadPhysical(state, 1); }
void BM_ReadPhysicalQTX(benchmark::State& state) { ReadPhysical(state, 2); }
BENCHMARK(BM_ReadPhysicalQTD)->Arg(0)->Unit(benchmark::kMillisecond);
// Both ends are included: sample formats 0, 1, 2 and 3, each with its own recording.
BENCHMARK(BM_ReadPhysicalQTX)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ReadStoredBlocksQTX(benchmark::State& state) {
    SilentDialogs boxes;
    platform::ScopedDialogs use(boxes);
    const std::string path = Recording(2, static_cast<int>(state.range(0)));
    TFileQTX f(ModeRead, path, true);
    const std::int32_t frameBytes = kChannels * f.SampleBytes;
    // Room for one full window of frames, allocated once and reused by every call.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(f.FramesPerWindow) * static_cast<std::size_t>(frameBytes));
    for (auto _ : state) {
        for (std::int64_t frame = 0; frame < kFrames;) {
            // Set afresh for each call; afterwards frame advances by whatever n then holds, and a
            // false result ends the pass.
            std::int32_t n = f.FramesPerWindow;
            if (!f.ReadStoredBlock(n, block, frame)) break;
            frame += n;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(state.iterations() * kFrames * frameBytes);
}
BENCHMARK(BM_ReadStoredBlocksQTX)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Opening a recording and exporting its header, as one row of a batch run does.
void BM_OpenAndExportHeader(benchmark::State& state) {
    SilentDialogs boxes;
    platform::ScopedDialogs use(boxes);
    const std::int16_t type = static_cast<std::int16_t>(state.range(0));
    const std::string path = Recording(type, 0);
    for (auto _ : state) {
        // Declared inside the loop, so every iteration opens the recording anew and its closing is
        // timed too.
        std::unique_ptr<TStdFileTS> f;
        OpenTimeSeriesFile(f, path, type, ModeRead, true);
        if (!ExportHeader(path, f.get())) state.SkipWithError("export failed");
    }
}
// Here the argument is the file type, 1 or 2, not the sample format, which stays 0.
BENCHMARK(BM_OpenAndExportHeader)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
