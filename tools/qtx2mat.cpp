// qtx2mat: exports the header of each recording named on the command line to
// a MAT-file of the same name, with the same batch run as the window.
//
// Standard output carries one line "<path>: <message>" per file, in argument
// order, with the path as given (control characters escaped, so that every
// name stays on its line), so that scripts can pair them up.  Everything meant
// for a person goes to standard error: boxes as "qtx2mat: <path>: <text>", the
// cause of each failed file as "qtx2mat: <path>: <cause>", warnings, progress.
// A file's boxes, warnings and cause are printed together with its line.
// Standard input is never read: a confirmation gets a fixed answer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qtx/Console.h"
#include "qtx/Export.h"
#include "qtx/Text.h"
#include "tools/CommandLine.h"

namespace {

constexpr const char* ProgramName = "qtx2mat";

constexpr int ExitAllExported = 0;
constexpr int ExitNotAllExported = 1;

struct Settings {
    bool quiet = false;
    bool answerYes = false;
    bool full = false;
    bool data = false;
    bool dataDouble = false;
    std::vector<std::string> files;
};

qtx::cli::CommandLine MakeCommandLine(Settings& s) {
    qtx::cli::CommandLine cl(ProgramName, "[OPTION]... FILE...",
                             "Exports the header of each QTD or QTX recording to a MATLAB Level 4 MAT-file\n"
                             "with the same path and the extension .MAT, in the order given.  A folder\n"
                             "stands for the QTD and QTX recordings in it, sorted by name (not those in\n"
                             "its subfolders).");
    cl.Add({'q', "quiet", "", "print nothing on standard output", "", qtx::cli::SetTrue(s.quiet)});
    cl.Add({0, "yes", "", "answer Yes to every confirmation", "No", qtx::cli::SetTrue(s.answerYes)});
    cl.Add({0, "full", "",
            "also write the qtx_ variables (sample format code,\n"
            "frame layout, channel kinds and scale pairs, event\n"
            "texts) that a reader needs for physical values",
            "", qtx::cli::SetTrue(s.full)});
    cl.Add({0, "data", "",
            "also write qtx_data, last: the physical values, one\n"
            "row per frame, one column per channel of l_name,\n"
            "single precision",
            "", qtx::cli::SetTrue(s.data)});
    cl.Add({0, "double", "", "qtx_data in double precision (implies --data)", "", [&s](const std::string&) {
                s.data = s.dataDouble = true;
                return std::string();
            }});
    cl.Examples(
        "qtx2mat run1.QTD run2.QTX\n"
        "qtx2mat --full -q *.QTD *.QTX && echo all exported\n"
        "qtx2mat --full --data .");
    cl.Notes(
        "For each FILE one line \"FILE: MESSAGE\" goes to standard output, MESSAGE being\n"
        "\"exported\", \"Processing error\" or \"Fatal error\".  Error messages and\n"
        "questions go to standard error; standard input is never read.\n"
        "\n"
        "Exit status: 0 when every file was exported, 1 when any was not,\n"
        "2 on a usage error.");
    return cl;
}

// The progress text as one line on standard error, rewritten in place.  Only
// for a terminal: in a log file the rewrites would be noise.
class TerminalProgress {
public:
    TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

    void Show(const std::string& text) {
        last_ = text;
        Draw();
    }

    // Takes the line away so that other output starts at the left margin.
    void Hide() {
        if (shown_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
        std::fflush(stderr);
        shown_ = 0;
    }

    void Draw() {
        if (!enabled_ || last_.empty()) return;
        const std::size_t pad = shown_ > last_.size() ? shown_ - last_.size() : 0;
        std::fprintf(stderr, "\r%s%*s", last_.c_str(), static_cast<int>(pad), "");
        std::fflush(stderr);
        shown_ = last_.size() + pad;
    }

    // Leaves the last text standing on its own line.
    void Finish() {
        if (shown_ == 0) return;
        std::fputc('\n', stderr);
        std::fflush(stderr);
        shown_ = 0;
    }

private:
    bool enabled_;
    std::string last_;
    std::size_t shown_ = 0;
};

// The batch as the console shows it: each file's line as soon as it and every
// file before it are done, in argument order; reports as "qtx2mat: <file>:
// <text>" lines on standard error, below the progress line (the file is the
// one being processed, none before the first).
class Console : public qtx::ExportEvents {
public:
    Console(const std::vector<std::string>& paths, bool quiet, bool answerYes)
        : paths_(paths), results_(paths.size()), quiet_(quiet), answerYes_(answerYes) {}

    void progress(const std::string& text) override { progress_.Show(text); }
    void fileStarted(std::size_t index, const std::filesystem::path&) override { subject_ = paths_.at(index); }
    void report(const std::string& text) override {
        progress_.Hide();
        PrintBox(text, "");
        progress_.Draw();
    }
    bool confirm(const std::string& text) override {
        progress_.Hide();
        const bool yes = answerYes_;
        PrintBox(text, yes ? " [Yes]" : " [No]");
        progress_.Draw();
        return yes;
    }
    void finished(std::size_t index, const qtx::ExportResult& result) override { results_.at(index) = result; }
    void filesShown() override { PrintDone(); }

    // Prints the rows that have their outcome and were not printed yet.
    void PrintDone() {
        while (printed_ < results_.size() && results_[printed_]) PrintRow(printed_++);
    }
    // Prints whatever is left, also rows that never got an outcome.
    void PrintRest() {
        while (printed_ < results_.size()) PrintRow(printed_++);
    }
    void Finish() { progress_.Finish(); }

private:
    // A box of the library as "qtx2mat: <file>: <text><answer>" on one line.
    // A line that cannot be written has nowhere else to go.
    void PrintBox(const std::string& text, const char* answer) const {
        std::string line = std::string(ProgramName) + ": ";
        if (!subject_.empty()) line += qtx::escapeControls(subject_) + ": ";
        line += qtx::escapeControls(qtx::oneLine(text)) + answer + "\n";
        (void)std::fputs(line.c_str(), stderr);
        (void)std::fflush(stderr);
    }

    // The result line on standard output (unless quiet), then on standard
    // error the row's warnings and the cause of a failure.  Paths and texts
    // are escaped, so that no name can forge or break a line.
    void PrintRow(std::size_t i) {
        const std::string path = qtx::escapeControls(paths_[i]);
        const std::optional<qtx::ExportResult>& row = results_[i];
        const std::string message = row ? row->message() : std::string();
        progress_.Hide();
        if (!quiet_) {
            const std::string line = path + ": " + message + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        std::string notes;
        if (row) {
            for (const std::string& report : row->reports)
                notes += std::string(ProgramName) + ": " + path + ": " + qtx::escapeControls(report) + "\n";
            for (const std::string& warning : row->warnings)
                notes += std::string(ProgramName) + ": " + path + ": warning: " + qtx::escapeControls(warning) + "\n";
            if (!row->exported()) {
                const std::string cause = row->causeText.empty() ? message : row->causeText;
                notes += std::string(ProgramName) + ": " + path + ": " + qtx::escapeControls(cause) + "\n";
            }
        }
        if (!notes.empty()) {
            std::fputs(notes.c_str(), stderr);
            std::fflush(stderr);
        }
        progress_.Draw();
    }

    const std::vector<std::string>& paths_;
    std::vector<std::optional<qtx::ExportResult>> results_;
    bool quiet_;
    bool answerYes_;
    TerminalProgress progress_;
    std::string subject_;
    std::size_t printed_ = 0;
};

int Run(int argc, char** argv) {
    Settings settings;
    const qtx::cli::CommandLine commandLine = MakeCommandLine(settings);
    if (const auto done = commandLine.Parse(argc, argv, settings.files)) return *done;
    const bool quiet = settings.quiet;
    const std::vector<std::string> files = qtx::expandFolders(settings.files);

    qtx::ExportOptions options;
    options.full = settings.full;
    options.data = settings.data;
    options.dataDouble = settings.dataDouble;
    std::vector<std::filesystem::path> recordings;
    recordings.reserve(files.size());
    for (const std::string& file : files) recordings.push_back(qtx::cli::PathOf(file));
    Console console(files, quiet, settings.answerYes);
    const std::vector<qtx::ExportResult> results = qtx::exportBatch(recordings, options, &console);
    console.Finish();

    if (files.empty()) {
        // The run has said "File list is empty!"; say where to learn more.
        commandLine.PrintHint();
        return qtx::cli::ExitUsage;
    }
    console.PrintRest();

    if (!quiet && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", ProgramName);
        return ExitNotAllExported;
    }
    for (const qtx::ExportResult& r : results)
        if (!r.exported()) return ExitNotAllExported;
    return ExitAllExported;
}

}  // namespace

int main(int argc, char** argv) {
    const qtx::ConsoleSession console(argc, argv, true);
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", ProgramName, e.what());
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: unexpected failure\n", ProgramName);
    }
    return ExitNotAllExported;
}
