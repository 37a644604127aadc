// The QTD header: the tagged container followed by the QTD field record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/FormatHeader.h"
#include "tagheader/CountedString.h"

namespace qtx {

#pragma pack(push, 1)
// Packed to 74 bytes, a counted string of N characters taking N + 1: 2 + 2 + 16 + 8 + 24 + 4 + 8 +
// 4 + 4 + 2.
struct TQTDChannel {
    std::int16_t Kind;
    std::int16_t Number;
    TCountedString<15> Name;
    TCountedString<7> Unit;
    TCountedString<23> Description;
    float AuxValue;
    TCountedString<7> AuxUnit;
    float Max;
    float Min;
    std::int16_t Word;
};

struct TQTDEvent {
    std::int64_t Position;
    TCountedString<80> Text;
};

// DeclareFields takes offsets from this record, so member order and packing matter: SampleRate
// starts at 42 + 256 x 74 = 18986, where natural alignment would move it to 18988.
struct TQTDFields {
    std::int64_t HeaderSize;
    std::int64_t DataOffset;
    std::int64_t DataSize;
    std::int64_t AuxOffset;
    std::int64_t AuxSize;
    std::int16_t ChannelCount;
    TQTDChannel Channels[256];
    float SampleRate;
    std::int64_t SampleCount;
    double StartTime;
    TCountedString<30> Comment;
    TCountedString<255> Note;
    std::uint8_t AuxByte;
    std::int16_t EventCount;
    TQTDEvent Events[32];
};
#pragma pack(pop)
static_assert(sizeof(TQTDChannel) == 74);
static_assert(sizeof(TQTDEvent) == 89);

class TQTDHeader : public TFormatHeader<TQTDFields, false, 22144> {
public:
    void SetDefaults(bool Reading) override;
    void Identify() override;
    void DeclareFields() override;

private:
    // The constructor is private, so TTaggedHeader, as a friend, can create the object.
    friend class TTaggedHeader;
    TQTDHeader() = default;
};

}  // namespace qtx
