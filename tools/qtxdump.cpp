// qtxdump: lists a recording's header, or its samples as CSV.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"
#include "tools/CommandLine.h"
#include "formats/FileType.h"

namespace {

using namespace qtx;

// A text from a recording (Windows-1252) or a path for one terminal line: no
// byte of it may move the cursor, retitle the terminal or start a new line.
std::string Shown(const std::string& text, bool fromRecording = true) {
    return platform::EscapeControls(fromRecording ? platform::Windows1252ToUtf8(text) : text);
}

// Why a file cannot be read, in the system's words, or "" when it can.
std::string UnreadableCause(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::strerror(EISDIR);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::strerror(errno != 0 ? errno : ENOENT);
    std::fclose(f);
    return {};
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Logical channel numbers in frame-position order.
std::vector<std::int16_t> RecordedChannels(TStdFileTS& f) {
    std::vector<std::int16_t> out;
    auto collect = [&](auto& file) {
        for (std::int16_t p = 0; p < file.SelectedCount; ++p) out.push_back(file.ChannelAt[static_cast<std::size_t>(p)]);
    };
    if (auto* d = dynamic_cast<TFileQTD*>(&f)) collect(*d);
    if (auto* x = dynamic_cast<TFileQTX*>(&f)) collect(*x);
    return out;
}

std::string FormatTime(double dayNumber) {
    try {
        const auto t = platform::DecodeDateTime(dayNumber);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                      t.Second, t.MSec);
        return buf;
    } catch (const std::exception&) {
        return "(not a date: " + std::to_string(dayNumber) + ")";
    }
}

void DumpHeader(TStdFileTS& f, const std::string& path) {
    static const char* const kFormats[] = {"int16", "int32", "float32 (linear value)", "float32 (normalized)"};
    std::printf("file:          %s\n", Shown(path, false).c_str());
    std::printf("format:        %s\n", f.DefaultExt.c_str());
    std::printf("data offset:   %d\n", f.DataOffset);
    std::printf("sample rate:   %.9g Hz\n", f.SampleRate);
    std::printf("frames:        %lld\n", static_cast<long long>(f.SampleCount));
    std::printf("channels:      %d\n", f.ChannelCount);
    std::printf("sample format: %u %s\n", f.SampleFormat, f.SampleFormat < 4 ? kFormats[f.SampleFormat] : "(unknown)");
    std::printf("start time:    %s\n", FormatTime(f.StartTime).c_str());
    std::printf("comment:       %s\n", Shown(f.Comment).c_str());
    std::printf("\nchannel  position  kind  name             unit     min            max\n");
    std::int16_t position = 0;
    for (const std::int16_t ch : RecordedChannels(f)) {
        std::printf("%7d  %8d  %4u  %-15s  %-7s  %-13.9g  %.9g\n", ch, position++, f.GetChannelKind(ch),
                    Shown(f.GetChannelName(ch)).c_str(), Shown(f.GetChannelUnit(ch)).c_str(), f.GetChannelMin(ch),
                    f.GetChannelMax(ch));
    }
    std::printf("\nevents: %d\n", f.EventCount);
    for (std::int16_t e = 1; e <= f.EventCount && e <= f.MaxEvents; ++e)
        std::printf("%5d  %lld  %s\n", e, static_cast<long long>(f.GetEventPosition(e)),
                    Shown(f.GetEventText(e)).c_str());
}

struct SampleOptions {
    bool raw = false;
    bool time = false;
    bool units = false;
    long long from = 0;
    long long count = -1;  // to the end
};

// Prints the frames asked for; returns how many it could read.
long long DumpSamples(TStdFileTS& f, const SampleOptions& o, long long end) {
    const auto channels = RecordedChannels(f);
    std::string line = "frame";
    if (o.time) line += o.units ? ",time [s]" : ",time";
    for (const std::int16_t ch : channels) {
        std::string title = Shown(f.GetChannelName(ch));
        if (o.units) title += " [" + Shown(f.GetChannelUnit(ch)) + "]";
        line += "," + CsvField(title);
    }
    std::puts(line.c_str());
    long long frame = o.from;
    for (; frame < end; ++frame) {
        if (frame == o.from)
            f.SeekSample(frame);
        else
            f.SkipFrames(1);
        if (f.EndOfData) break;
        char buf[64];
        line = std::to_string(frame);
        if (o.time && f.SampleRate > 0) {
            std::snprintf(buf, sizeof buf, ",%.9g", static_cast<double>(frame) / f.SampleRate);
            line += buf;
        } else if (o.time) {
            line += ",";  // no rate, no time
        }
        for (const std::int16_t ch : channels) {
            if (o.raw)
                std::snprintf(buf, sizeof buf, ",%d", f.GetRawSample(ch));
            else
                std::snprintf(buf, sizeof buf, ",%.9g", f.GetPhysicalSample(ch));
            line += buf;
        }
        std::puts(line.c_str());
    }
    return frame - o.from;
}

int Dump(const std::string& file, bool samples, const SampleOptions& o) {
    const std::string shownPath = Shown(file, false);
    if (const std::string cause = UnreadableCause(file); !cause.empty()) {
        std::fprintf(stderr, "qtxdump: %s: %s\n", shownPath.c_str(), cause.c_str());
        return 1;
    }
    platform::StderrDialogs boxes("qtxdump: " + shownPath + ": ");
    platform::ScopedDialogs useBoxes(boxes);
    std::int16_t type = 0;
    std::unique_ptr<TStdFileTS> f;
    if (!FileTypeFromName(file, type, true) || !OpenTimeSeriesFile(f, file, type, ModeRead, true)) return 1;
    if (!f->IsOpen) {
        std::fprintf(stderr, "qtxdump: %s: cannot read the header\n", shownPath.c_str());
        return 1;
    }
    if (!samples) {
        DumpHeader(*f, file);
        return 0;
    }
    const long long frames = f->SampleCount;
    if (o.from > 0 && o.from >= frames) {
        std::fprintf(stderr, "qtxdump: %s: --from %lld is past the end: the recording has %lld frames\n",
                     shownPath.c_str(), o.from, frames);
        return 1;
    }
    const long long end = o.count < 0 || o.count >= frames - o.from ? frames : o.from + o.count;
    const long long read = DumpSamples(*f, o, end);
    if (read < end - o.from) {
        std::fflush(stdout);
        std::fprintf(stderr, "qtxdump: %s: the recording is cut short: read %lld of %lld frames\n",
                     shownPath.c_str(), read, end - o.from);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool samples = false, fromGiven = false, countGiven = false;
    SampleOptions o;
    cli::CommandLine cl("qtxdump", "[OPTION]... FILE",
                        "Prints the header of a QTD or QTX recording, or with --samples its sample\n"
                        "frames as CSV (one line per frame, one column per recorded channel).");
    cl.Add({0, "samples", "", "print sample frames as CSV instead of the header", "", cli::SetTrue(samples)});
    cl.Add({0, "raw", "", "with --samples: raw codes, not physical values", "", cli::SetTrue(o.raw)});
    cl.Add({0, "time", "", "with --samples: a time column in seconds", "", cli::SetTrue(o.time)});
    cl.Add({0, "units", "", "with --samples: column titles as \"name [unit]\"", "",
            cli::SetTrue(o.units)});
    cl.Add({0, "from", "F", "with --samples: first frame, counted from 0", "0", [&](const std::string& v) {
                fromGiven = true;
                return cli::ParseInteger(v, 0, INT64_MAX, o.from) ? "" : "--from takes a frame number (0 or more)";
            }});
    cl.Add({0, "count", "N", "with --samples: number of frames", "all to the end", [&](const std::string& v) {
                countGiven = true;
                return cli::ParseInteger(v, 0, INT64_MAX, o.count) ? "" : "--count takes a number of frames (0 or more)";
            }});
    cl.Examples("qtxdump run1.QTD\n"
                "qtxdump --samples --from 100 --count 10 --time --units run2.QTX > part.csv");
    cl.Notes("Texts from the recording and paths are shown with control characters escaped\n"
             "as in C (\\n, \\t, \\e, \\\\, else \\ooo octal), so none can act on the terminal.\n"
             "Exit status: 0 when everything asked for was printed; 1 when the file cannot\n"
             "be read, a frame range starts past the end, or the recording is cut short\n"
             "(the frames that could be read are printed, and their number on standard\n"
             "error); 2 on a usage error.");

    std::vector<std::string> files;
    if (const auto done = cl.Parse(argc, argv, files)) return *done;
    if (files.empty()) return cl.UsageError("no FILE given");
    if (files.size() > 1) return cl.UsageError("one FILE only (got " + std::to_string(files.size()) + ")");
    const std::pair<bool, const char*> samplesOnly[] = {
        {o.raw, "--raw"}, {o.time, "--time"}, {o.units, "--units"}, {fromGiven, "--from"}, {countGiven, "--count"}};
    for (const auto& [given, name] : samplesOnly)
        if (given && !samples) return cl.UsageError(std::string(name) + " needs --samples");

    int status = 1;
    try {
        status = Dump(files.front(), samples, o);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qtxdump: %s: %s\n", Shown(files.front(), false).c_str(), e.what());
        return 1;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qtxdump: cannot write to standard output\n");
        return 1;
    }
    return status;
}
