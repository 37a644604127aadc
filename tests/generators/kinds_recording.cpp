// qtx_kinds_recording: writes a recording whose channels cover every kind of
// conversion a reader of the stored frames must get right, for the checks of
// matlab/qtxread.m against qtxdump.
//
//   qtx_kinds_recording OUT [SAMPLE_FORMAT] [FRAMES] [cp1252]
//
// OUT's extension picks QTD or QTX (QTD: sample format 0 only).  The frame
// positions are deliberately not in channel-number order, the channel numbers
// leave gaps (unrecorded channels), one recorded channel has kind 0 (in the
// frame, but not exported), and the stored values cover the extremes of each
// format, a zero linear value for the reciprocal channel included.  With
// "cp1252" the texts of two channels, the comment and the event texts hold
// Windows-1252 bytes above 0x7F (degree, micro, e acute, euro, an unassigned
// byte), which readers must turn into the right characters.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "formats/FileType.h"
#include "platform/Dialogs.h"

namespace {

using namespace qtx;

struct TChannelPlan {
    std::int16_t Number;  // logical channel number; the table order is the frame order
    std::uint8_t Kind;
    const char* Name;
    const char* Unit;
    double Min, Max;
};

// Min -10 / Max 10 gives Offset 0 in every format, so a zero code is a zero
// linear value: the reciprocal channel then meets its 1e30 guard.
constexpr TChannelPlan Plan[] = {
    {7, KindLinear, "pressure", "bar", -2.5, 7.5},
    {2, KindReciprocal, "period", "s", -10.0, 10.0},
    {30, KindRefJunction, "junction", "degC", -20.0, 80.0},
    {0, 0, "switched off", "V", -10.0, 10.0},
    {12, 4, "thermo K", "mV", -5.0, 50.0},
    {5, KindLastSensor, "sensor 20", "mV", 0.0, 1.0},
    {200, KindLinear, "exactly15chars.", "unit7ch", -1000.0, 1000.0},
    {3, 21, "unknown kind", "", -1.0, 3.0},
};
constexpr int ChannelCount = sizeof Plan / sizeof Plan[0];

// The Windows-1252 texts: {channel, name, unit}, then the comment and events.
// In octal: \260 degree sign, \265 micro sign, \351 e acute, \200 euro sign,
// \237 Y diaeresis, \201 unassigned.
struct TTextPlan {
    std::int16_t Number;
    const char* Name;
    const char* Unit;
};
constexpr TTextPlan Cp1252Channels[] = {
    {7, "Temp \260C", "\260C"},
    {2, "caf\351 \200", "\265V"},
};
constexpr const char* Cp1252Comment = "\260C \265V \351 \200 \237\201";
constexpr const char* Cp1252Events[] = {"valve \351", "\200 \265 \260"};

// A deterministic spread of stored values per frame position, the first frame
// all zero, the second and third at the ends of the format's range.
std::uint32_t StoredValue(int format, long long frame, int position) {
    const auto mix = static_cast<std::uint32_t>(frame * 2654435761LL + position * 40503LL + 12345);
    switch (format) {
        case 0: {
            std::int32_t code = static_cast<std::int16_t>(mix & 0xFFFFu);
            if (frame == 0) code = 0;
            if (frame == 1) code = -32768;
            if (frame == 2) code = 32767;
            return static_cast<std::uint32_t>(static_cast<std::uint16_t>(code));
        }
        case 1: {
            std::uint32_t code = mix;
            if (frame == 0) code = 0;
            if (frame == 1) code = 0x80000000u;
            if (frame == 2) code = 0x7FFFFFFFu;
            return code;
        }
        case 2: {
            // The linear value itself, within a few ranges of the channel.
            float v = static_cast<float>(static_cast<std::int32_t>(mix % 200001u) - 100000) / 997.0f;
            if (frame == 0) v = 0.0f;
            if (frame == 1) v = -1e-31f;  // below the reciprocal's guard
            if (frame == 2) v = 3.0e4f;
            if (frame == 3) v = 1e-31f;
            return std::bit_cast<std::uint32_t>(v);
        }
        default: {
            float v = static_cast<float>(static_cast<std::int32_t>(mix % 2000001u) - 1000000) / 1000000.0f;
            if (frame == 0) v = 0.0f;
            if (frame == 1) v = -1.0f;
            if (frame == 2) v = 1.0f;
            return std::bit_cast<std::uint32_t>(v);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5 || (argc == 5 && std::string(argv[4]) != "cp1252")) {
        std::fputs("usage: qtx_kinds_recording OUT [SAMPLE_FORMAT] [FRAMES] [cp1252]\n", stderr);
        return 2;
    }
    const bool cp1252 = argc == 5;
    const std::string out = argv[1];
    const int format = argc > 2 ? std::atoi(argv[2]) : 0;
    const long long frames = argc > 3 ? std::atoll(argv[3]) : 64;

    platform::StderrDialogs boxes("qtx_kinds_recording: ");
    platform::ScopedDialogs useBoxes(boxes);
    try {
        std::int16_t type = 0;
        std::unique_ptr<TStdFileTS> f;
        if (!FileTypeFromName(out, type, true) || !OpenTimeSeriesFile(f, out, type, ModeCreate, true) || !f->IsOpen)
            return 1;
        if (type == 2) f->SetSampleFormat(format);
        f->ClearChannelSelection();
        for (const auto& c : Plan) f->SelectChannel(c.Number);
        f->SetChannelCount(ChannelCount);
        for (const auto& c : Plan) {
            f->SetChannelKind(c.Number, c.Kind);
            f->SetChannelName(c.Number, c.Name);
            f->SetChannelUnit(c.Number, c.Unit);
            f->SetChannelMax(c.Number, c.Max);
            f->SetChannelMin(c.Number, c.Min);
        }
        f->SampleRate = 250.0;
        f->Comment = "every channel kind";
        f->SetEventCount(2);
        f->SetEventPosition(1, 3);
        f->SetEventText(1, "valve open");
        f->SetEventPosition(2, frames - 1);
        f->SetEventText(2, "last frame");
        if (cp1252) {
            for (const auto& t : Cp1252Channels) {
                f->SetChannelName(t.Number, t.Name);
                f->SetChannelUnit(t.Number, t.Unit);
            }
            f->Comment = Cp1252Comment;
            f->SetEventText(1, Cp1252Events[0]);
            f->SetEventText(2, Cp1252Events[1]);
        }
        if (!f->WriteHeader()) return 1;

        f->BeginWriteAt(0);
        for (long long frame = 0; frame < frames; ++frame) {
            for (int p = 0; p < ChannelCount; ++p) f->SetStoredValue(StoredValue(format, frame, p), Plan[p].Number);
            f->AppendFrame();
        }
        f->FlushWindow();
        f->SetSampleCount(frames);
        if (!f->IsOpen || !f->WriteHeader()) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qtx_kinds_recording: %s\n", e.what());
        return 1;
    }
    return 0;
}
