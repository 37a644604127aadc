// qtxdump: lists a recording's header, or its samples as CSV.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Text.h"
#include "formats/FileType.h"

namespace {

using namespace qtx;

const char* const kUsage =
    "usage: qtxdump FILE\n"
    "       qtxdump --samples [--raw] [--from F] [--count N] FILE\n";

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "qtxdump: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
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

void DumpHeader(TStdFileTS& f) {
    static const char* const kFormats[] = {"int16", "int32", "float32 (linear value)", "float32 (normalized)"};
    std::printf("file:          %s\n", platform::Windows1252ToUtf8(f.FileName).c_str());
    std::printf("format:        %s\n", f.DefaultExt.c_str());
    std::printf("data offset:   %d\n", f.DataOffset);
    std::printf("sample rate:   %.9g Hz\n", f.SampleRate);
    std::printf("frames:        %lld\n", static_cast<long long>(f.SampleCount));
    std::printf("channels:      %d\n", f.ChannelCount);
    std::printf("sample format: %u %s\n", f.SampleFormat, f.SampleFormat < 4 ? kFormats[f.SampleFormat] : "(unknown)");
    std::printf("start time:    %s\n", FormatTime(f.StartTime).c_str());
    std::printf("comment:       %s\n", platform::Windows1252ToUtf8(f.Comment).c_str());
    std::printf("\nchannel  position  kind  name             unit     min            max\n");
    std::int16_t position = 0;
    for (const std::int16_t ch : RecordedChannels(f)) {
        std::printf("%7d  %8d  %4u  %-15s  %-7s  %-13.9g  %.9g\n", ch, position++, f.GetChannelKind(ch),
                    platform::Windows1252ToUtf8(f.GetChannelName(ch)).c_str(), platform::Windows1252ToUtf8(f.GetChannelUnit(ch)).c_str(), f.GetChannelMin(ch),
                    f.GetChannelMax(ch));
    }
    std::printf("\nevents: %d\n", f.EventCount);
    for (std::int16_t e = 1; e <= f.EventCount && e <= f.MaxEvents; ++e)
        std::printf("%5d  %lld  %s\n", e, static_cast<long long>(f.GetEventPosition(e)),
                    platform::Windows1252ToUtf8(f.GetEventText(e)).c_str());
}

void DumpSamples(TStdFileTS& f, bool raw, long long from, long long count) {
    const auto channels = RecordedChannels(f);
    std::string line = "frame";
    for (const std::int16_t ch : channels) line += "," + CsvField(platform::Windows1252ToUtf8(f.GetChannelName(ch)));
    std::puts(line.c_str());
    const long long end = count < 0 ? f.SampleCount : std::min<long long>(f.SampleCount, from + count);
    for (long long frame = from; frame < end; ++frame) {
        if (frame == from)
            f.SeekSample(frame);
        else
            f.SkipFrames(1);
        if (f.EndOfData) break;
        char buf[64];
        line = std::to_string(frame);
        for (const std::int16_t ch : channels) {
            if (raw)
                std::snprintf(buf, sizeof buf, ",%d", f.GetRawSample(ch));
            else
                std::snprintf(buf, sizeof buf, ",%.9g", f.GetPhysicalSample(ch));
            line += buf;
        }
        std::puts(line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool samples = false, raw = false;
    long long from = 0, count = -1;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](long long& v) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            errno = 0;
            v = std::strtoll(argv[++i], &end, 10);
            return errno == 0 && *end == '\0' && v >= 0;
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--samples") {
            samples = true;
        } else if (a == "--raw") {
            raw = true;
        } else if (a == "--from") {
            if (!number(from)) return Usage("--from takes a frame number");
        } else if (a == "--count") {
            if (!number(count)) return Usage("--count takes a number of frames");
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (file.empty()) {
            file = a;
        } else {
            return Usage("only one FILE");
        }
    }
    if (file.empty()) return Usage("no FILE");

    platform::StderrDialogs boxes("qtxdump: ");
    platform::ScopedDialogs useBoxes(boxes);
    try {
        std::int16_t type = 0;
        std::unique_ptr<TStdFileTS> f;
        if (!FileTypeFromName(file, type, true) || !OpenTimeSeriesFile(f, file, type, ModeRead, true)) return 1;
        if (!f->IsOpen) {
            std::fprintf(stderr, "qtxdump: cannot read the header of %s\n", file.c_str());
            return 1;
        }
        if (samples)
            DumpSamples(*f, raw, from, count);
        else
            DumpHeader(*f);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qtxdump: %s\n", e.what());
        return 1;
    }
    return 0;
}
