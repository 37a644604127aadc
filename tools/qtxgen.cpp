// qtxgen: writes a demo recording through the library.
//
// Channel c holds 5 sin(2 pi (c + 1) t) in volts, t being the frame's time, so
// every channel is a sine of (c + 1) Hz with a 5 V amplitude on a +-10 V range.
//
// The recording is written to a temporary file beside OUT (the platform's
// atomic replace lends it) and takes OUT's name only once it is complete, reads
// back and is durable, so that a failed or killed run never leaves a partial
// recording, nor replaces a good one.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"
#include "tools/CommandLine.h"
#include "formats/FileType.h"

namespace {

using namespace qtx;

struct Options {
    std::int16_t type = 0;  // 0: from OUT's extension
    int sampleFormat = 0;
    int channels = 2;
    long long frames = 1000;
    double rate = 1000.0;
    std::string comment = "qtxgen demo";
    bool force = false;
    std::string out;
};

std::string Shown(const std::string& path) { return platform::EscapeControls(path); }

bool Generate(const Options& o, const std::string& path, const std::string& comment) {
    std::unique_ptr<TStdFileTS> f;
    if (!OpenTimeSeriesFile(f, path, o.type, ModeCreate, true) || !f->IsOpen) return false;
    f->SetSampleFormat(o.sampleFormat);
    f->ClearChannelSelection();
    for (int c = 0; c < o.channels; ++c) f->SelectChannel(static_cast<std::int16_t>(c));
    f->SetChannelCount(static_cast<std::int16_t>(o.channels));
    for (int c = 0; c < o.channels; ++c) {
        const auto ch = static_cast<std::int16_t>(c);
        f->SetChannelKind(ch, KindLinear);
        f->SetChannelName(ch, "sine " + std::to_string(c + 1) + " Hz");
        f->SetChannelUnit(ch, "V");
        f->SetChannelMax(ch, 10.0);
        f->SetChannelMin(ch, -10.0);
    }
    f->SampleRate = o.rate;
    f->Comment = comment;
    if (!f->WriteHeader()) return false;

    f->BeginWriteAt(0);
    for (long long frame = 0; frame < o.frames; ++frame) {
        const double t = static_cast<double>(frame) / o.rate;
        for (int c = 0; c < o.channels; ++c)
            f->SetLinearValue(static_cast<std::int16_t>(c), 5.0 * std::sin(2 * std::numbers::pi * (c + 1) * t));
        f->AppendFrame();
    }
    f->FlushWindow();
    f->SetSampleCount(o.frames);
    return f->IsOpen && f->WriteHeader();
}

// Reads the new recording back: false when it is not what was written; warns
// about a comment that the format could not hold whole.
bool CheckWritten(const Options& o, const std::string& path, const std::string& comment) {
    std::unique_ptr<TStdFileTS> f;
    if (!OpenTimeSeriesFile(f, path, o.type, ModeRead, true) || !f->IsOpen) return false;
    if (f->SampleCount != o.frames || f->ChannelCount != o.channels) {
        std::fprintf(stderr, "qtxgen: %s: reads back as %lld frames of %d channels\n", Shown(o.out).c_str(),
                     static_cast<long long>(f->SampleCount), f->ChannelCount);
        return false;
    }
    if (f->Comment.size() < comment.size())
        std::fprintf(stderr, "qtxgen: warning: the comment was cut to %zu characters: \"%s\"\n", f->Comment.size(),
                     platform::EscapeControls(platform::Windows1252ToUtf8(f->Comment)).c_str());
    return true;
}

int Run(const Options& o) {
    const std::string shownOut = Shown(o.out);
    std::error_code ec;
    if (!o.force && std::filesystem::exists(std::filesystem::symlink_status(o.out, ec))) {
        std::fprintf(stderr, "qtxgen: %s: the file exists (--force replaces it)\n", shownOut.c_str());
        return 1;
    }
    // Recordings hold Windows-1252 text; the command line is UTF-8.
    const std::string comment = platform::Utf8ToWindows1252(o.comment);
    if (platform::Windows1252ToUtf8(comment) != o.comment)
        std::fprintf(stderr, "qtxgen: warning: characters of the comment that Windows-1252 cannot hold became '?'\n");

    platform::StderrDialogs boxes("qtxgen: " + shownOut + ": ");
    platform::ScopedDialogs useBoxes(boxes);
    // The temporary goes again with the group, unless committed.
    platform::AtomicGroup group;
    std::string temporary;
    std::size_t ticket = 0;
    if (const platform::FileStatus s = group.Lend(o.out, temporary, ticket); !s.Ok()) {
        std::fprintf(stderr, "qtxgen: %s: %s\n", shownOut.c_str(), s.Cause().c_str());
        return 1;
    }
    if (!Generate(o, temporary, comment) || !CheckWritten(o, temporary, comment)) {
        std::fprintf(stderr, "qtxgen: %s: not written\n", shownOut.c_str());
        return 1;
    }
    if (!o.force && std::filesystem::exists(std::filesystem::symlink_status(o.out, ec))) {
        std::fprintf(stderr, "qtxgen: %s: the file appeared while it was written (--force replaces it)\n",
                     shownOut.c_str());
        return 1;
    }
    if (const platform::FileStatus s = group.Commit().at(ticket); !s.Ok()) {
        std::fprintf(stderr, "qtxgen: %s: %s\n", shownOut.c_str(), s.Cause().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    cli::CommandLine cl("qtxgen", "[OPTION]... OUT",
                        "Writes a recording OUT with generated samples: channel c (from 0) holds a sine\n"
                        "of c + 1 Hz with an amplitude of 5 V on a +-10 V range.  OUT is replaced only\n"
                        "with --force, and only by a complete recording.");
    cl.Add({0, "format", "qtd|qtx", "file format; must agree with OUT's extension", "from OUT's extension",
            [&](const std::string& v) {
                o.type = v == "qtd" ? 1 : v == "qtx" ? 2 : 0;
                return o.type != 0 ? "" : "--format takes qtd or qtx";
            }});
    cl.Add({0, "sample-format", "0..3",
            "0 int16, 1 int32, 2 float32 linear value,\n3 float32 normalised value (QTX only)", "0",
            [&](const std::string& v) {
                long long n = 0;
                if (!cli::ParseInteger(v, 0, 3, n)) return "--sample-format takes 0 to 3";
                o.sampleFormat = static_cast<int>(n);
                return "";
            }});
    cl.Add({0, "channels", "N", "number of channels, 1 to 256", "2", [&](const std::string& v) {
                long long n = 0;
                if (!cli::ParseInteger(v, 1, 256, n)) return "--channels takes 1 to 256";
                o.channels = static_cast<int>(n);
                return "";
            }});
    cl.Add({0, "frames", "N", "number of frames, 0 to 2147483647", "1000", [&](const std::string& v) {
                return cli::ParseInteger(v, 0, 2147483647, o.frames) ? "" : "--frames takes 0 to 2147483647";
            }});
    cl.Add({0, "rate", "HZ", "sampling rate in Hz, 0.001 to 1e9", "1000", [&](const std::string& v) {
                return cli::ParseReal(v, 1e-3, 1e9, o.rate) ? "" : "--rate takes a rate in Hz (0.001 to 1e9)";
            }});
    cl.Add({0, "comment", "TEXT", "the recording's comment; a longer one than the format\nholds is cut, with a warning",
            "\"qtxgen demo\"", [&](const std::string& v) {
                o.comment = v;
                return "";
            }});
    cl.Add({'f', "force", "", "replace OUT when it exists", "", cli::SetTrue(o.force)});
    cl.Examples("qtxgen run1.QTD\n"
                "qtxgen --sample-format 2 --channels 4 --frames 5000 --comment test run2.QTX");
    cl.Notes("Exit status: 0 when OUT was written; 1 when it was not (OUT is then as it was);\n"
             "2 on a usage error.");

    std::vector<std::string> operands;
    if (const auto done = cl.Parse(argc, argv, operands)) return *done;
    if (operands.empty()) return cl.UsageError("no OUT file given");
    if (operands.size() > 1) return cl.UsageError("one OUT file only (got " + std::to_string(operands.size()) + ")");
    o.out = operands.front();

    std::int16_t fromName = 0;
    if (FileTypeFromName(o.out, fromName, false) && fromName != 0) {
        if (o.type != 0 && o.type != fromName)
            return cl.UsageError("--format " + std::string(o.type == 1 ? "qtd" : "qtx") + " contradicts the extension of " +
                                 Shown(o.out));
        o.type = fromName;
    } else if (o.type == 0) {
        return cl.UsageError("cannot tell the format of " + Shown(o.out) + ": name it .QTD or .QTX, or give --format");
    }
    if (o.type == 1 && o.sampleFormat != 0)
        return cl.UsageError("QTD recordings hold 16-bit samples only (--sample-format 0)");

    try {
        return Run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qtxgen: %s: %s\n", Shown(o.out).c_str(), e.what());
    }
    return 1;
}
