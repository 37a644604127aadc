// qtx2mat: exports the header of each recording named on the command line to
// a MAT-file of the same name, with the same batch run as the window.
//
// Standard output carries one line "<path>: <message>" per file, in argument
// order, with the path as given (control characters escaped, so that every
// name stays on its line), so that scripts can pair them up.  Everything meant
// for a person goes to standard error: boxes as "qtx2mat: <path>: <text>", the
// cause of each failed file as "qtx2mat: <path>: <cause>", warnings, progress.
// Standard input is never read: a confirmation gets a fixed answer.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/batch/BatchExport.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"

namespace {

constexpr const char* ProgramName = "qtx2mat";
constexpr const char* Version = "1.0.0";

constexpr int ExitAllExported = 0;
constexpr int ExitNotAllExported = 1;
constexpr int ExitUsage = 2;

void PrintUsage(std::FILE* to) {
    std::fputs("Usage: qtx2mat [-q|--quiet] [--yes] [--full] [--data [--double]] FILE...\n"
               "Exports the header of each QTD or QTX recording to a MATLAB Level 4 MAT-file\n"
               "with the same path and the extension .MAT, in the order given.\n"
               "\n"
               "  -q, --quiet   print nothing on standard output\n"
               "      --yes     answer Yes to every confirmation (otherwise No)\n"
               "      --full    also write the qtx_ variables (sample format code, frame\n"
               "                layout, channel kinds and scale pairs, event texts) that\n"
               "                a reader needs to get physical values from every recording\n"
               "      --data    also write qtx_data, last: the physical values, one row per\n"
               "                frame, one column per channel of l_name, single precision\n"
               "      --double  qtx_data in double precision (implies --data)\n"
               "      --help    show this help and exit\n"
               "      --version show the version and exit\n"
               "      --        end of options: every later argument is a FILE\n"
               "\n"
               "For each FILE one line \"FILE: MESSAGE\" goes to standard output, MESSAGE being\n"
               "\"exported\", \"Processing error\" or \"Fatal error\".  Error messages and\n"
               "questions go to standard error; standard input is never read.\n"
               "\n"
               "Exit status: 0 when every file was exported, 1 when any was not,\n"
               "2 on a usage error.\n",
               to);
}

// The progress text as one line on standard error, rewritten in place.  Only
// for a terminal: in a log file the rewrites would be noise.
class TerminalProgress : public qtx::batch::IProgressSink {
public:
    TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

    void ShowProgress(const std::string& text) override {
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

// Boxes as "qtx2mat: <file>: <text>" lines on standard error, below the
// progress line; the file is the one being processed (none before the first).
class ConsoleDialogs : public qtx::platform::IDialogs {
public:
    ConsoleDialogs(TerminalProgress& progress, bool answerYes, const std::string& subject)
        : progress_(progress), answerYes_(answerYes), subject_(subject) {}

    void ErrorBox(const std::string& text) override {
        progress_.Hide();
        Boxes().ErrorBox(text);
        progress_.Draw();
    }
    bool ConfirmBox(const std::string& text) override {
        progress_.Hide();
        const bool yes = Boxes().ConfirmBox(text);
        progress_.Draw();
        return yes;
    }

private:
    qtx::platform::StderrDialogs Boxes() const {
        std::string prefix = std::string(ProgramName) + ": ";
        if (!subject_.empty()) prefix += qtx::platform::EscapeControls(subject_) + ": ";
        return qtx::platform::StderrDialogs(prefix, answerYes_);
    }

    TerminalProgress& progress_;
    bool answerYes_;
    const std::string& subject_;
};

// The argument list as rows; each row's line is printed as soon as its file is
// done (the run repaints the rows after every file).
class ConsoleRows : public qtx::batch::TRowVector {
public:
    ConsoleRows(const std::vector<std::string>& paths, bool quiet, TerminalProgress& progress)
        : TRowVector(paths), quiet_(quiet), progress_(progress) {}

    void Repaint() override { PrintDone(); }

    // Prints the rows that have their message and were not printed yet.
    void PrintDone() {
        while (printed_ < Rows.size() && !Rows[printed_].Message.empty()) PrintRow(printed_++);
    }
    // Prints whatever is left, also rows that never got a message.
    void PrintRest() {
        while (printed_ < Rows.size()) PrintRow(printed_++);
    }

private:
    // The result line on standard output (unless quiet), then on standard
    // error the row's warnings and the cause of a failure.  Paths and texts
    // are escaped, so that no name can forge or break a line.
    void PrintRow(std::size_t i) {
        const qtx::batch::TBatchRow& row = Rows[i];
        const std::string path = qtx::platform::EscapeControls(row.Path);
        progress_.Hide();
        if (!quiet_) {
            const std::string line = path + ": " + row.Message + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        std::string notes;
        for (const std::string& warning : row.Warnings)
            notes += std::string(ProgramName) + ": " + path + ": warning: " + qtx::platform::EscapeControls(warning) + "\n";
        if (row.Message != qtx::batch::MsgExported) {
            const std::string cause = row.Cause.empty() ? row.Message : row.Cause;
            notes += std::string(ProgramName) + ": " + path + ": " + qtx::platform::EscapeControls(cause) + "\n";
        }
        if (!notes.empty()) {
            std::fputs(notes.c_str(), stderr);
            std::fflush(stderr);
        }
        progress_.Draw();
    }

    bool quiet_;
    TerminalProgress& progress_;
    std::size_t printed_ = 0;
};

class NoStartCommand : public qtx::batch::IStartCommand {
public:
    void SetStartEnabled(bool) override {}
};

int Run(int argc, char** argv) {
    bool quiet = false;
    bool answerYes = false;
    bool full = false;
    bool data = false;
    bool dataDouble = false;
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);  // a lone "-" is a file name too: stdin is never read
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--yes") {
            answerYes = true;
        } else if (arg == "--full") {
            full = true;
        } else if (arg == "--data") {
            data = true;
        } else if (arg == "--double") {
            data = dataDouble = true;
        } else if (arg == "--help") {
            PrintUsage(stdout);
            return std::fflush(stdout) == 0 ? 0 : ExitNotAllExported;
        } else if (arg == "--version") {
            std::printf("%s %s\n", ProgramName, Version);
            return std::fflush(stdout) == 0 ? 0 : ExitNotAllExported;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", ProgramName, arg.c_str());
            PrintUsage(stderr);
            return ExitUsage;
        }
    }

    qtx::batch::TBatchExport batch(qtx::batch::LibraryServices());
    TerminalProgress progress;
    ConsoleDialogs dialogs(progress, answerYes, batch.CurrentName);
    ConsoleRows rows(files, quiet, progress);
    NoStartCommand start;

    batch.ExportOptions.Extended = full;
    batch.ExportOptions.Data = data;
    batch.ExportOptions.DataDouble = dataDouble;
    batch.Process(rows, progress, start, dialogs);
    batch.ReleaseFile();
    progress.Finish();

    if (files.empty()) {
        // The run has said "File list is empty!"; say how to give it files.
        PrintUsage(stderr);
        return ExitUsage;
    }
    rows.PrintRest();

    if (!quiet && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", ProgramName);
        return ExitNotAllExported;
    }
    for (const auto& row : rows.Rows)
        if (row.Message != qtx::batch::MsgExported) return ExitNotAllExported;
    return ExitAllExported;
}

}  // namespace

int main(int argc, char** argv) {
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
