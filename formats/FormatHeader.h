// What the QTD and QTX header schemas share.
//
// Both formats declare the same layout fields, the same 256 channel records and
// 32 event records with mostly the same tags, and fill the same defaults; they
// differ in a few tags, in the width of the limits and the rate, and in the
// QTX-only sample format, scale and trailing flag.  The shared declarations
// and defaults are written once here over the format's field record F.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/Clock.h"
#include "tagheader/TaggedHeader.h"

namespace qtx {

inline constexpr std::uint16_t TagChannels = 0x04C9;
inline constexpr std::uint16_t TagEvents = 0x052D;

// Tags of the channel members that differ between the formats.
struct TChannelTags {
    std::uint16_t AuxValue, Max, Min, Word;
};

class TFormatHeader : public TTaggedHeader {
protected:
    // HeaderSize .. AuxSize.
    template <class F>
    void DeclareLayoutFields() {
        DeclareScalar(0x5064, 0, offsetof(F, HeaderSize));
        DeclareScalar(0x5065, 0, offsetof(F, DataOffset));
        DeclareScalar(0x5066, 0, offsetof(F, DataSize));
        DeclareScalar(0x5067, 0, offsetof(F, AuxOffset));
        DeclareScalar(0x5068, 0, offsetof(F, AuxSize));
    }

    // The channel array and its ten members, bound to channel record 0.
    template <class F>
    void DeclareChannelFields(const TChannelTags& tags) {
        using C = std::remove_extent_t<decltype(F::Channels)>;
        const std::size_t base = offsetof(F, Channels);
        DeclareArray(TagChannels, -1, sizeof(C), 256);
        DeclareMember(0x28CA, TagChannels, 0, base + offsetof(C, Kind));
        DeclareMember(0x28CB, TagChannels, 0, base + offsetof(C, Number));
        DeclareMember(0x88CC, TagChannels, 16, base + offsetof(C, Name));
        DeclareMember(0x88CD, TagChannels, 8, base + offsetof(C, Unit));
        DeclareMember(0x88CE, TagChannels, 24, base + offsetof(C, Description));
        DeclareMember(tags.AuxValue, TagChannels, 0, base + offsetof(C, AuxValue));
        DeclareMember(0x88D0, TagChannels, 8, base + offsetof(C, AuxUnit));
        DeclareMember(tags.Max, TagChannels, 0, base + offsetof(C, Max));
        DeclareMember(tags.Min, TagChannels, 0, base + offsetof(C, Min));
        DeclareMember(tags.Word, TagChannels, 0, base + offsetof(C, Word));
    }

    // SampleRate .. EventCount, then the event array and its two members.
    template <class F>
    void DeclareAcquisitionFields(std::uint16_t sampleRateTag) {
        using E = std::remove_extent_t<decltype(F::Events)>;
        DeclareScalar(sampleRateTag, 0, offsetof(F, SampleRate));
        DeclareScalar(0x50FB, 0, offsetof(F, SampleCount));
        DeclareScalar(0x50FC, 0, offsetof(F, StartTime));
        DeclareScalar(0x80FD, 31, offsetof(F, Comment));
        DeclareScalar(0x80FE, 256, offsetof(F, Note));
        DeclareScalar(0x10FF, 0, offsetof(F, AuxByte));
        DeclareScalar(0x212C, 0, offsetof(F, EventCount));
        DeclareArray(TagEvents, -1, sizeof(E), 32);
        DeclareMember(0x592E, TagEvents, 8, offsetof(F, Events) + offsetof(E, Position));
        DeclareMember(0x892F, TagEvents, 81, offsetof(F, Events) + offsetof(E, Text));
    }

    // The defaults both formats share; the QTX-only fields are set by the caller.
    template <class F>
    static void SetSharedDefaults(F& f, std::int64_t headerSize) {
        f.HeaderSize = headerSize;
        f.DataOffset = f.HeaderSize + 4096;
        f.DataSize = 0;
        f.AuxOffset = f.DataOffset + f.DataSize + 4096;
        f.AuxSize = 0;
        f.ChannelCount = 1;
        for (int k = 0; k < 256; ++k) {
            auto& c = f.Channels[k];
            c.Kind = 1;
            c.Number = static_cast<std::int16_t>(k);
            c.Name.Set("Channel " + std::to_string(k));
            c.Unit.Set("V");
            c.Description.Set("");
            c.AuxValue = -10.0;
            c.AuxUnit.Set("V");
            c.Max = 10.0;
            c.Min = -10.0;
            c.Word = 1024;
        }
        f.SampleRate = 100.0;
        f.SampleCount = 0;
        f.StartTime = platform::Now();
        f.Comment.Set("");
        f.Note.Set("");
        f.AuxByte = 0;
        f.EventCount = 0;
        for (auto& e : f.Events) {
            e.Position = 0;
            e.Text.Set("");
        }
    }
};

}  // namespace qtx
