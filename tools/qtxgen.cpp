// qtxgen: writes a demo recording through the library.
//
// Channel c holds 5 sin(2 pi (c + 1) t) in volts, t being the frame's time, so
// every channel is a sine of (c + 1) Hz with a 5 V amplitude on a +-10 V range.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <numbers>
#include <string>

#include "platform/Dialogs.h"
#include "formats/FileType.h"

namespace {

const char* const kUsage =
    "usage: qtxgen [--format qtd|qtx] [--sample-format 0..3] [--channels N] [--frames N]\n"
    "              [--rate HZ] [--comment TEXT] OUT\n";

struct Options {
    std::int16_t type = 0;  // 0: from OUT's extension
    int sampleFormat = 0;
    int channels = 2;
    long long frames = 1000;
    double rate = 1000.0;
    std::string comment = "qtxgen demo";
    std::string out;
};

bool ParseNumber(const char* text, long long lo, long long hi, long long& value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "qtxgen: %s\n", problem);
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qtx;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        long long n = 0;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--format" && hasValue) {
            const std::string v = argv[++i];
            if (v == "qtd") o.type = 1;
            else if (v == "qtx") o.type = 2;
            else return Usage("--format takes qtd or qtx");
        } else if (a == "--sample-format" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 3, n)) return Usage("--sample-format takes 0 to 3");
            o.sampleFormat = static_cast<int>(n);
        } else if (a == "--channels" && hasValue) {
            if (!ParseNumber(argv[++i], 1, 256, n)) return Usage("--channels takes 1 to 256");
            o.channels = static_cast<int>(n);
        } else if (a == "--frames" && hasValue) {
            if (!ParseNumber(argv[++i], 0, 2147483647, n)) return Usage("--frames takes 0 to 2147483647");
            o.frames = n;
        } else if (a == "--rate" && hasValue) {
            char* end = nullptr;
            o.rate = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(o.rate >= 1e-3 && o.rate <= 1e9)) return Usage("--rate takes a rate in Hz");
        } else if (a == "--comment" && hasValue) {
            o.comment = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (o.out.empty()) {
            o.out = a;
        } else {
            return Usage("only one OUT file");
        }
    }
    if (o.out.empty()) return Usage("no OUT file");

    platform::StderrDialogs boxes("qtxgen: ");
    platform::ScopedDialogs useBoxes(boxes);
    std::int16_t type = o.type;
    if (type == 0 && !FileTypeFromName(o.out, type, false)) type = 1;
    if (type == 1 && o.sampleFormat != 0) return Usage("QTD recordings hold 16-bit samples only (--sample-format 0)");

    try {
        std::unique_ptr<TStdFileTS> f;
        if (!OpenTimeSeriesFile(f, o.out, type, ModeCreate, true) || !f->IsOpen) {
            std::fprintf(stderr, "qtxgen: cannot create %s\n", o.out.c_str());
            return 1;
        }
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
        f->Comment = o.comment;
        if (!f->WriteHeader()) return 1;

        f->BeginWriteAt(0);
        for (long long frame = 0; frame < o.frames; ++frame) {
            const double t = static_cast<double>(frame) / o.rate;
            for (int c = 0; c < o.channels; ++c)
                f->SetLinearValue(static_cast<std::int16_t>(c), 5.0 * std::sin(2 * std::numbers::pi * (c + 1) * t));
            f->AppendFrame();
        }
        f->FlushWindow();
        f->SetSampleCount(o.frames);
        if (!f->IsOpen || !f->WriteHeader()) {
            std::fprintf(stderr, "qtxgen: writing %s failed\n", o.out.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qtxgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
