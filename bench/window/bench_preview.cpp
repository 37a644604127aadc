// How soon the Preview tab has a recording of 1 GiB on screen, against the
// floor of plain read() calls over the same bytes in the same run (page cache
// warm for both), and how long any later zoom or pan takes to be drawn.
//
//   bench_preview [--benchmark_...]      QTX_BENCH_DIR: where the 1 GiB goes (default: temp)
//
// Counters: floor_s is the read() time of the bytes the plot reads;
// vs_floor = floor_s / plot time (1 = as fast as reading the bytes).  The last
// line sums it up: "first plot N.NN x read(); slowest zoom or pan N ms" (the
// median first plot over the median floor; the slowest of every zoom and pan
// timed, from the call to the painted plot).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/Envelope.h"
#include "app/SignalPlot.h"
#include "formats/FileType.h"
#include "platform/Dialogs.h"
#include "qtx/Recording.h"
#include "tsfile/StdFileTS.h"

namespace {

constexpr int kChannels = 8;
constexpr std::int64_t kFrames = (std::int64_t{1} << 30) / (kChannels * 2);  // 1 GiB of int16 frames

using Clock = std::chrono::steady_clock;

// Silences the library's boxes while the header is written.
class SilentDialogs : public qtx::platform::IDialogs {
public:
    void ErrorBox(const std::string& text) override { std::fprintf(stderr, "box: %s\n", text.c_str()); }
    bool ConfirmBox(const std::string&) override { return false; }
};

// 1 GiB of 8 int16 channels of sines.  The library writes the header (with
// the final frame count); the frames go in with plain writes, since writing
// them a frame at a time would take longer than the whole benchmark.
const std::filesystem::path& BigRecording() {
    static const std::filesystem::path path = [] {
        const char* dir = std::getenv("QTX_BENCH_DIR");
        auto folder = (dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) /
                      ("qtx-bench-preview-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        // At exit this function's static is gone already: the handler keeps its own copy.
        static const auto* removeAtExit = new std::filesystem::path(folder);
        std::atexit([] { std::filesystem::remove_all(*removeAtExit); });
        const auto file = folder / "big.QTD";
        std::int64_t dataOffset = 0;
        {
            SilentDialogs boxes;
            qtx::platform::ScopedDialogs use(boxes);
            std::unique_ptr<qtx::TStdFileTS> f;
            qtx::OpenTimeSeriesFile(f, file.string(), 1, qtx::ModeCreate, true);
            f->ClearChannelSelection();
            for (int c = 0; c < kChannels; ++c) f->SelectChannel(static_cast<std::int16_t>(c));
            f->SetChannelCount(kChannels);
            for (int c = 0; c < kChannels; ++c) f->SetChannelKind(static_cast<std::int16_t>(c), qtx::KindLinear);
            f->SampleRate = 10000;
            f->SetSampleCount(kFrames);
            if (!f->WriteHeader()) std::abort();
        }
        // Where the header, as written, puts the first frame.
        dataOffset = qtx::Recording(file).header().dataOffset;
        std::FILE* out = std::fopen(file.c_str(), "r+b");
        if (out == nullptr || std::fseek(out, static_cast<long>(dataOffset), SEEK_SET) != 0) std::abort();
        // One period of each channel's sine, so that 512 M samples cost no sin() each.
        std::vector<std::vector<std::int16_t>> periods(kChannels);
        for (int c = 0; c < kChannels; ++c) {
            periods[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(5000 + 700 * c));
            for (std::size_t k = 0; k < periods[static_cast<std::size_t>(c)].size(); ++k)
                periods[static_cast<std::size_t>(c)][k] = static_cast<std::int16_t>(
                    20000 * std::sin(2 * std::numbers::pi * static_cast<double>(k) /
                                     static_cast<double>(periods[static_cast<std::size_t>(c)].size())));
        }
        std::vector<std::int16_t> block(static_cast<std::size_t>(kChannels) << 16);
        for (std::int64_t f0 = 0; f0 < kFrames; f0 += 1 << 16) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                const auto& period = periods[i % kChannels];
                block[i] =
                    period[static_cast<std::size_t>(f0 + static_cast<std::int64_t>(i / kChannels)) % period.size()];
            }
            if (std::fwrite(block.data(), sizeof(std::int16_t), block.size(), out) != block.size()) std::abort();
        }
        if (std::fclose(out) != 0) std::abort();
        return file;
    }();
    return path;
}

// Seconds to read() bytes [offset, offset + length) of a file in 1 MiB calls.
double ReadFloor(const std::filesystem::path& file, std::int64_t offset, std::int64_t length) {
    std::vector<char> buffer(1 << 20);
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    const auto start = Clock::now();
    ::lseek(fd, offset, SEEK_SET);
    for (std::int64_t left = length; left > 0;) {
        const ssize_t n = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20)));
        if (n <= 0) break;
        left -= n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return seconds;
}

// Waits (running the event loop) for the plot's next envelope and for the
// paint that shows it, as the window's own event loop would paint it.
class PaintAfterReady : public QObject {
public:
    explicit PaintAfterReady(QEventLoop& loop) : loop_(loop) {}
    bool ready = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Quits once this paint is done.
        if (ready && event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop& loop_;
};

void WaitForPlot(qtx::gui::TSignalPlot& plot) {
    QEventLoop loop;
    PaintAfterReady paint(loop);
    plot.installEventFilter(&paint);
    QObject::connect(&plot, &qtx::gui::TSignalPlot::EnvelopeReady, &loop, [&] { paint.ready = true; });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    plot.removeEventFilter(&paint);
}

struct Shown {
    qtx::gui::TSignalPlot plot;
    qtx::Header header = qtx::Recording(BigRecording()).header();
    Shown() {
        plot.resize(1200, 600);
        plot.show();
    }
};

// What the summary line reports.
std::vector<double> firstPlots, floors;
double slowestMove = 0;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_FirstFullPlot(benchmark::State& state) {
    const auto file = BigRecording();
    Shown view;
    double floor = 0, plot = 0;
    for (auto _ : state) {
        const double floorSeconds = ReadFloor(file, view.header.dataOffset, kFrames * view.header.frameBytes());
        floor += floorSeconds;
        const auto start = Clock::now();
        view.plot.SetRecording(file, view.header);
        WaitForPlot(view.plot);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        plot += seconds;
        state.SetIterationTime(seconds);
        if (!view.plot.Shown() || view.plot.Shown()->Count != kFrames) {
            std::fprintf(stderr, "frames in the header %lld, offset %lld, size %lld, plot failure: %s\n",
                         static_cast<long long>(view.header.frameCount), static_cast<long long>(view.header.dataOffset),
                         static_cast<long long>(std::filesystem::file_size(file)), qPrintable(view.plot.Failure()));
            state.SkipWithError("no full plot");
            break;
        }
        firstPlots.push_back(seconds);
        floors.push_back(floorSeconds);
    }
    state.counters["floor_s"] = floor / static_cast<double>(state.iterations());
    state.counters["vs_floor"] = floor / plot;
    state.counters["pyramid_MiB"] =
        view.plot.Pyramid() ? static_cast<double>(view.plot.Pyramid()->Bytes()) / (1 << 20) : 0.0;
    state.SetBytesProcessed(state.iterations() * kFrames * view.header.frameBytes());
}

// After the first plot: zooms in by 2 down to a view closer than the
// pyramid's finest level (where frames are read), with a pan either way at
// every depth, then out again.  Each step is timed from the call to the
// painted plot; the iteration's time is its slowest step.
void BM_ZoomAndPan(benchmark::State& state) {
    const auto file = BigRecording();
    Shown view;
    view.plot.SetRecording(file, view.header);
    WaitForPlot(view.plot);
    const auto step = [&](auto&& change) {
        const std::int64_t first = view.plot.ViewFirst(), count = view.plot.ViewCount();
        const auto start = Clock::now();
        change();
        if (view.plot.ViewFirst() == first && view.plot.ViewCount() == count) return 0.0;
        WaitForPlot(view.plot);
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double total = 0;
    for (auto _ : state) {
        double slowest = 0;
        const std::int64_t deepest = qtx::gui::PyramidFinestBlock * view.plot.PlotColumns() / 8;
        while (view.plot.ViewCount() > deepest) {
            slowest = std::max(slowest, step([&] { view.plot.ZoomBy(2, 0.37); }));
            slowest = std::max(slowest, step([&] { view.plot.PanBy(0.5); }));
            slowest = std::max(slowest, step([&] { view.plot.PanBy(-1); }));
        }
        slowest = std::max(slowest, step([&] { view.plot.ShowAll(); }));
        state.SetIterationTime(slowest);
        total += slowest;
        slowestMove = std::max(slowestMove, slowest);
    }
    state.counters["slowest_ms"] = 1000 * total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FirstFullPlot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZoomAndPan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!firstPlots.empty() || slowestMove > 0)
        std::printf("first plot %.2f x read(); slowest zoom or pan %.0f ms\n",
                    Median(floors) > 0 ? Median(firstPlots) / Median(floors) : 0.0, 1000 * slowestMove);
    std::fflush(stdout);
    return 0;
}
