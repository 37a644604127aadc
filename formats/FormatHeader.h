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
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Clock.h"
#include "tagheader/TaggedHeader.h"

namespace qtx {

inline constexpr std::uint16_t TagChannels = 0x04C9;
inline constexpr std::uint16_t TagEvents = 0x052D;

// Tags of the channel members that differ between the formats.
struct TChannelTags {
    std::uint16_t AuxValue, Max, Min, Word;
};

// F is the format's packed field record; a header that this object creates
// reserves DefaultSize bytes until its first write measures it.
template <class F, bool QTX, std::int64_t DefaultSize>
class TFormatHeader : public TTaggedHeader {
public:
    using Channel = std::remove_extent_t<decltype(F::Channels)>;
    static constexpr bool IsQTX = QTX;
    static constexpr std::int64_t DefaultHeaderSize = DefaultSize;

    // Not cleared on construction: Init fills the whole record with the
    // defaults at once (SetSharedDefaults), a copy that makes clearing it first
    // a second pass over some 25 KB for every file object.
    F Fields;

    std::span<std::uint8_t> FieldRecord() override {
        return {reinterpret_cast<std::uint8_t*>(&Fields), sizeof(Fields)};
    }

protected:
    // The declarations below depend on nothing but the format.
    const std::vector<TFieldEntry>* FixedTable() override {
        static const std::vector<TFieldEntry> table = this->DeclaredTable();
        return &table;
    }

    // HeaderSize .. AuxSize.
    void DeclareLayoutFields() {
        this->DeclareScalar(0x5064, 0, offsetof(F, HeaderSize));
        this->DeclareScalar(0x5065, 0, offsetof(F, DataOffset));
        this->DeclareScalar(0x5066, 0, offsetof(F, DataSize));
        this->DeclareScalar(0x5067, 0, offsetof(F, AuxOffset));
        this->DeclareScalar(0x5068, 0, offsetof(F, AuxSize));
    }

    // The channel array and its ten members, bound to channel record 0.
    void DeclareChannelFields(const TChannelTags& tags) {
        using C = std::remove_extent_t<decltype(F::Channels)>;
        const std::size_t base = offsetof(F, Channels);
        this->DeclareArray(TagChannels, -1, sizeof(C), 256);
        this->DeclareMember(0x28CA, TagChannels, 0, base + offsetof(C, Kind));
        this->DeclareMember(0x28CB, TagChannels, 0, base + offsetof(C, Number));
        this->DeclareMember(0x88CC, TagChannels, 16, base + offsetof(C, Name));
        this->DeclareMember(0x88CD, TagChannels, 8, base + offsetof(C, Unit));
        this->DeclareMember(0x88CE, TagChannels, 24, base + offsetof(C, Description));
        this->DeclareMember(tags.AuxValue, TagChannels, 0, base + offsetof(C, AuxValue));
        this->DeclareMember(0x88D0, TagChannels, 8, base + offsetof(C, AuxUnit));
        this->DeclareMember(tags.Max, TagChannels, 0, base + offsetof(C, Max));
        this->DeclareMember(tags.Min, TagChannels, 0, base + offsetof(C, Min));
        this->DeclareMember(tags.Word, TagChannels, 0, base + offsetof(C, Word));
    }

    // SampleRate .. EventCount, then the event array and its two members.
    void DeclareAcquisitionFields(std::uint16_t sampleRateTag) {
        using E = std::remove_extent_t<decltype(F::Events)>;
        this->DeclareScalar(sampleRateTag, 0, offsetof(F, SampleRate));
        this->DeclareScalar(0x50FB, 0, offsetof(F, SampleCount));
        this->DeclareScalar(0x50FC, 0, offsetof(F, StartTime));
        this->DeclareScalar(0x80FD, 31, offsetof(F, Comment));
        this->DeclareScalar(0x80FE, 256, offsetof(F, Note));
        this->DeclareScalar(0x10FF, 0, offsetof(F, AuxByte));
        this->DeclareScalar(0x212C, 0, offsetof(F, EventCount));
        this->DeclareArray(TagEvents, -1, sizeof(E), 32);
        this->DeclareMember(0x592E, TagEvents, 8, offsetof(F, Events) + offsetof(E, Position));
        this->DeclareMember(0x892F, TagEvents, 81, offsetof(F, Events) + offsetof(E, Text));
    }

    // The defaults both formats share; the QTX-only fields are set by the caller.
    // Every header object starts from them, so the record is built once and
    // copied: only the start time differs between objects.
    void SetSharedDefaults() {
        static const F defaults = MakeSharedDefaults();
        Fields = defaults;
        Fields.StartTime = platform::Now();
    }

private:
    static F MakeSharedDefaults() {
        F f{};
        f.HeaderSize = DefaultSize;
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
        f.Comment.Set("");
        f.Note.Set("");
        f.AuxByte = 0;
        f.EventCount = 0;
        for (auto& e : f.Events) {
            e.Position = 0;
            e.Text.Set("");
        }
        return f;
    }
};

}  // namespace qtx
