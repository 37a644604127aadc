// qtxgen: writes a demo recording through the library.
//
// Channel c holds 5 sin(2 pi (c + 1) t) in volts, t being the frame's time, so
// every channel is a sine of (c + 1) Hz with a 5 V amplitude on a +-10 V range.
//
// The recording is built beside OUT and put in OUT's place only once it is
// complete, so that a failed run never leaves a partial recording, nor
// replaces a good one.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qtx/qtx.h"
#include "tools/CommandLine.h"

namespace {

// The defaults are repeated as help text in main and must be changed in both places. Run needs
// type to be set: main fills it from the extension or --format, and CheckComment dereferences it.
struct Options {
    std::optional<qtx::FileType> type;  // empty: from OUT's extension
    int sampleFormat = 0;
    int channels = 2;
    long long frames = 1000;
    double rate = 1000.0;
    std::string comment = "qtxgen demo";
    bool force = false;
    std::string out;
};

std::string Shown(const std::string& text) { return qtx::escapeControls(text); }

qtx::RecordingSetup Setup(const Options& o) {
    qtx::RecordingSetup setup;
    setup.fileType = o.type;
    // The cast relies on main having limited the number to 0..3.
    setup.sampleFormat = static_cast<qtx::SampleFormat>(o.sampleFormat);
    setup.sampleRate = o.rate;
    setup.comment = o.comment;
    // Channel numbers start at 0 while the names give the frequency, so channel 0 is "sine 1 Hz".
    // The range of +-10 V leaves room around the 5 V amplitude.
    for (int c = 0; c < o.channels; ++c)
        setup.channels.push_back({.number = c,
                                  .name = "sine " + std::to_string(c + 1) + " Hz",
                                  .unit = "V",
                                  .kind = qtx::ChannelKind::Linear,
                                  .min = -10.0,
                                  .max = 10.0});
    return setup;
}

// Frames handed to the writer per call.
constexpr long long kBlockFrames = 4096;

void Generate(const Options& o, qtx::RecordingWriter& writer) {
    const auto width = static_cast<std::size_t>(o.channels);
    std::vector<double> values;
    // Working in blocks bounds the memory: at most 4096 * 256 values, or 8 MiB, however many
    // frames are asked for. With 0 frames the loop does not run and nothing is appended.
    for (long long first = 0; first < o.frames; first += kBlockFrames) {
        const long long count = std::min(kBlockFrames, o.frames - first);
        // The writer is handed the vector without a frame count, so its size must match the block
        // exactly, also for a shorter last one: 5000 frames make 4096 and 904.
        values.resize(static_cast<std::size_t>(count) * width);
        for (long long k = 0; k < count; ++k) {
            // Time comes from the absolute frame index, so the sines run on smoothly across blocks
            // and no rounding error adds up. Frame 250 at 1000 Hz is t = 0.25, where channel 0 is
            // at its peak of 5.
            const double t = static_cast<double>(first + k) / o.rate;
            for (std::size_t c = 0; c < width; ++c)
                values[static_cast<std::size_t>(k) * width + c] =
                    5.0 * std::sin(2 * std::numbers::pi * static_cast<double>(c + 1) * t);
        }
        writer.appendPhysical(values);
    }
}

// Warns about a comment that the format could not hold whole (read back from
// the recording written).
void CheckComment(const Options& o, const std::string& comment) {
    std::string kept;
    try {
        // Converted back to Windows-1252, where each character is one byte, so that sizes compare
        // as character counts; in UTF-8 an accented letter would count twice.
        kept = qtx::utf8ToWindows1252(qtx::Recording(qtx::cli::PathOf(o.out), *o.type).header().comment);
    } catch (const qtx::Error& e) {
        // Only a warning, because the recording is already in place by now and Run still reports
        // success.
        std::fprintf(stderr, "qtxgen: warning: %s: the comment cannot be read back: %s\n", Shown(o.out).c_str(),
                     Shown(e.reason()).c_str());
        return;
    }
    if (kept.size() < comment.size())
        std::fprintf(stderr, "qtxgen: warning: the comment was cut to %zu characters: \"%s\"\n", kept.size(),
                     Shown(qtx::windows1252ToUtf8(kept)).c_str());
}

// Why OUT could not be written: the system's words when its folder takes no
// new file, else the library's reason.
std::string WriteFailure(const Options& o, const qtx::Error& e) {
    std::filesystem::path folder = qtx::cli::PathOf(o.out).parent_path();
    // A bare name such as run1.QTD has an empty parent path, which access would reject as not
    // found; its folder is the current one.
    if (folder.empty()) folder = ".";
#ifndef _WIN32
    // Creating a file takes both write and search permission on the folder. errno is read straight
    // after access fails, before another call can change it.
    if (e.code() == qtx::Error::Code::Write && ::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
#endif
    return e.reason();
}

int Run(const Options& o) {
    const std::string shownOut = Shown(o.out);
    std::error_code ec;
    // symlink_status does not follow links, so even a link whose target is gone counts as an
    // existing OUT. Passing ec keeps a failed lookup from throwing.
    if (!o.force && std::filesystem::exists(std::filesystem::symlink_status(qtx::cli::PathOf(o.out), ec))) {
        std::fprintf(stderr, "qtxgen: %s: the file exists (--force replaces it)\n", shownOut.c_str());
        return 1;
    }
    // Recordings hold Windows-1252 text; the command line is UTF-8.
    const std::string comment = qtx::utf8ToWindows1252(o.comment);
    // Converting there and back shows whether a character was lost, and the run goes on
    // regardless. The converted text serves this check and CheckComment; Setup passes on the UTF-8
    // original.
    if (qtx::windows1252ToUtf8(comment) != o.comment)
        std::fprintf(stderr, "qtxgen: warning: characters of the comment that Windows-1252 cannot hold became '?'\n");

    try {
        qtx::RecordingWriter writer(qtx::cli::PathOf(o.out), Setup(o));
        Generate(o, writer);
        // Generating can take a while, so OUT is looked for again just before commit. Returning
        // here skips the commit and leaves the file that appeared as it is.
        if (!o.force && std::filesystem::exists(std::filesystem::symlink_status(qtx::cli::PathOf(o.out), ec))) {
            std::fprintf(stderr, "qtxgen: %s: the file appeared while it was written (--force replaces it)\n",
                         shownOut.c_str());
            return 1;
        }
        writer.commit();
    } catch (const qtx::Error& e) {
        std::fprintf(stderr, "qtxgen: %s: %s\n", shownOut.c_str(), Shown(WriteFailure(o, e)).c_str());
        return 1;
    }
    // Must follow commit, since it reads the comment back from OUT itself.
    CheckComment(o, comment);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const qtx::ConsoleSession console(argc, argv);
    Options o;
    qtx::cli::CommandLine cl("qtxgen", "[OPTION]... OUT",
                             "Writes a recording OUT with generated samples: channel c (from 0) holds a sine\n"
                             "of c + 1 Hz with an amplitude of 5 V on a +-10 V range.  OUT is replaced only\n"
                             "with --force, and only by a complete recording.");
    cl.Add({0, "format", "qtd|qtx", "file format; must agree with OUT's extension", "from OUT's extension",
            [&](const std::string& v) {
                if (v == "qtd") o.type = qtx::FileType::QTD;
                if (v == "qtx") o.type = qtx::FileType::QTX;
                // Just these lowercase spellings are taken; for other text the type stays unset
                // and the message makes Parse report a usage error.
                return v == "qtd" || v == "qtx" ? "" : "--format takes qtd or qtx";
            }});
    cl.Add({0, "sample-format", "0..3",
            "0 int16, 1 int32, 2 float32 linear value,\n3 float32 normalised value (QTX only)", "0",
            [&](const std::string& v) {
                // Parsed into a long long because ParseInteger writes that type; the range check
                // comes before narrowing to int, so o.sampleFormat changes only for a valid
                // number.
                long long n = 0;
                if (!qtx::cli::ParseInteger(v, 0, 3, n)) return "--sample-format takes 0 to 3";
                o.sampleFormat = static_cast<int>(n);
                return "";
            }});
    cl.Add({0, "channels", "N", "number of channels, 1 to 256", "2", [&](const std::string& v) {
                long long n = 0;
                if (!qtx::cli::ParseInteger(v, 1, 256, n)) return "--channels takes 1 to 256";
                o.channels = static_cast<int>(n);
                return "";
            }});
    cl.Add({0, "frames", "N", "number of frames, 0 to 2147483647", "1000", [&](const std::string& v) {
                return qtx::cli::ParseInteger(v, 0, 2147483647, o.frames) ? "" : "--frames takes 0 to 2147483647";
            }});
    cl.Add({0, "rate", "HZ", "sampling rate in Hz, 0.001 to 1e9", "1000", [&](const std::string& v) {
                // The lower bound above zero matters to Generate, which divides by the rate.
                return qtx::cli::ParseReal(v, 1e-3, 1e9, o.rate) ? "" : "--rate takes a rate in Hz (0.001 to 1e9)";
            }});
    cl.Add({0, "comment", "TEXT", "the recording's comment; a longer one than the format\nholds is cut, with a warning",
            "\"qtxgen demo\"", [&](const std::string& v) {
                o.comment = v;
                return "";
            }});
    cl.Add({'f', "force", "", "replace OUT when it exists", "", qtx::cli::SetTrue(o.force)});
    cl.Examples(
        "qtxgen run1.QTD\n"
        "qtxgen --sample-format 2 --channels 4 --frames 5000 --comment test run2.QTX");
    cl.Notes(
        "Exit status: 0 when OUT was written; 1 when it was not (OUT is then as it was);\n"
        "2 on a usage error.");

    std::vector<std::string> operands;
    if (const auto done = cl.Parse(argc, argv, operands)) return *done;
    if (operands.empty()) return cl.UsageError("no OUT file given");
    if (operands.size() > 1) return cl.UsageError("one OUT file only (got " + std::to_string(operands.size()) + ")");
    o.out = operands.front();

    // A recognised extension settles the type, and --format may merely agree with it: run1.QTD
    // with --format qtx is refused. Without such an extension --format is required. Past this
    // block o.type is set.
    if (const auto fromName = qtx::fileTypeOf(o.out)) {
        if (o.type && *o.type != *fromName)
            return cl.UsageError("--format " + std::string(*o.type == qtx::FileType::QTD ? "qtd" : "qtx") +
                                 " contradicts the extension of " + Shown(o.out));
        o.type = fromName;
    } else if (!o.type) {
        return cl.UsageError("cannot tell the format of " + Shown(o.out) + ": name it .QTD or .QTX, or give --format");
    }
    // This can be decided only here, since the type may come from the name and options may stand
    // in any order.
    if (*o.type == qtx::FileType::QTD && o.sampleFormat != 0)
        return cl.UsageError("QTD recordings hold 16-bit samples only (--sample-format 0)");

    try {
        return Run(o);
    } catch (const std::exception& e) {
        // Reached by exceptions that Run does not turn into a message itself, as it catches
        // qtx::Error around the writing alone.
        std::fprintf(stderr, "qtxgen: %s: %s\n", Shown(o.out).c_str(), e.what());
    }
    return 1;
}
