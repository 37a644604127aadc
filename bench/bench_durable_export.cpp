// The batch export of 1000 recordings against the I/O floor of the same work,
// measured in the same run and reported as a ratio (goal: at most 1.5).
//
// The floor does only the file work that any durable export must do: for each
// recording open it, read 64 KiB, write a 1 KiB temporary file and rename it;
// one syncfs at the end.  The batch is the program's own run (TBatchExport
// with the library's services), which reads each header, writes each MAT-file
// through a temporary and commits them in groups.
//
// The recordings are the shared test recordings, copied round-robin into a
// scratch folder.  Usage: bench_durable_export [ROUNDS] [FOLDER]; the
// folder (default: the system's temporary folder) decides the file system.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/batch/BatchExport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Recordings = 1000;

struct Silent : qtx::batch::IProgressSink, qtx::batch::IStartCommand, qtx::platform::IDialogs {
    void ShowProgress(const std::string&) override {}
    void SetStartEnabled(bool) override {}
    void ErrorBox(const std::string&) override {}
    bool ConfirmBox(const std::string&) override { return false; }
};

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

bool Floor(const std::vector<std::string>& files) {
    std::vector<char> buffer(64 * 1024);
    const std::vector<char> small(1024, 'x');
    int anyFd = -1;
    for (const std::string& f : files) {
        const int in = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::read(in, buffer.data(), buffer.size()) < 0) return false;
        ::close(in);
        const std::string temp = f + ".floor.tmp";
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0 || ::write(out, small.data(), small.size()) != static_cast<ssize_t>(small.size())) return false;
        ::close(out);
        if (::rename(temp.c_str(), (f + ".floor").c_str()) != 0) return false;
    }
    anyFd = ::open(fs::path(files.front()).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = anyFd >= 0 && ::syncfs(anyFd) == 0;
    if (anyFd >= 0) ::close(anyFd);
    return synced;
}

bool Batch(const std::vector<std::string>& files) {
    qtx::batch::TRowVector rows(files);
    Silent ui;
    qtx::batch::TBatchExport run(qtx::batch::LibraryServices());
    run.Process(rows, ui, ui, ui);
    run.ReleaseFile();
    return std::all_of(rows.Rows.begin(), rows.Rows.end(),
                       [](const auto& r) { return r.Message == qtx::batch::MsgExported; });
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path inputs = fs::path(QTX_TESTDATA_DIR) / "inputs";

    // The recordings that export (a cut one would only measure a failure).
    std::vector<fs::path> sources;
    for (const char* name : {"plain.QTD", "format0.QTX", "format1.QTX", "format2.QTX", "format3.QTX", "comment40.QTD",
                             "unknown_tags.QTX", "no_terminator.QTD", "gaps.QTD", "preamble_only.QTD"})
        if (fs::exists(inputs / name)) sources.push_back(inputs / name);
    if (sources.empty()) {
        std::fprintf(stderr, "no test recordings in %s\n", inputs.c_str());
        return 1;
    }

    const fs::path dir = base / ("qtx-durable-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < Recordings; ++i) {
        const fs::path& s = sources[static_cast<std::size_t>(i) % sources.size()];
        const fs::path f = dir / ("r" + std::to_string(i) + "_" + s.filename().string());
        fs::copy_file(s, f);
        fs::permissions(f, fs::perms::owner_write, fs::perm_options::add);
        files.push_back(f.string());
    }

    // Alternating, so that both meet the same state of the machine; the first
    // round of each also creates its output files.
    std::vector<double> floor, batch;
    bool ok = true;
    for (int r = 0; r < rounds + 1 && ok; ++r) {
        auto t = Clock::now();
        ok = Floor(files);
        const double f = Seconds(t);
        t = Clock::now();
        ok = ok && Batch(files);
        const double b = Seconds(t);
        if (r > 0) floor.push_back(f), batch.push_back(b);
    }
    fs::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    const double f = Median(floor), b = Median(batch);
    std::printf("%d recordings, %d rounds, medians (folder %s)\n", Recordings, rounds, base.c_str());
    std::printf("floor (open, read 64 KiB, write 1 KiB temporary, rename; one syncfs): %8.1f ms\n", f * 1000);
    std::printf("batch export (qtx2mat's run, durable MAT-files)                     : %8.1f ms\n", b * 1000);
    std::printf("ratio batch / floor: %.2f (goal <= 1.5)\n", b / f);
    return 0;
}
