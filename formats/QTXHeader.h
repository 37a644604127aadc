// The QTX header: as QTD, with a sample format and scale, double-precision
// limits and rate, and one byte more at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/FormatHeader.h"
#include "formats/QTDHeader.h"
#include "tagheader/CountedString.h"

namespace qtx {

#pragma pack(push, 1)
struct TQTXChannel {
    std::int16_t Kind;
    std::int16_t Number;
    TCountedString<15> Name;
    TCountedString<7> Unit;
    TCountedString<23> Description;
    double AuxValue;
    TCountedString<7> AuxUnit;
    double Max;
    double Min;
    // Declared in the schema as an 8-byte member: its file element also carries
    // the first 6 bytes of whatever follows in this record.
    std::int16_t Word;
};

struct TQTXFields {
    std::int64_t HeaderSize;
    std::int64_t DataOffset;
    std::int64_t DataSize;
    std::int64_t AuxOffset;
    std::int64_t AuxSize;
    std::int16_t SampleFormat;
    std::int16_t SampleScale;
    std::int16_t ChannelCount;
    TQTXChannel Channels[256];
    double SampleRate;
    std::int64_t SampleCount;
    double StartTime;
    TCountedString<30> Comment;
    TCountedString<255> Note;
    std::uint8_t AuxByte;
    std::int16_t EventCount;
    TQTDEvent Events[32];
    std::uint8_t AuxFlag;
};
#pragma pack(pop)
static_assert(sizeof(TQTXChannel) == 86);

class TQTXHeader : public TFormatHeader<TQTXFields, true, 25224> {
public:
    void SetDefaults(bool Reading) override;
    void Identify() override;
    void DeclareFields() override;

private:
    friend class TTaggedHeader;
    TQTXHeader() = default;
};

}  // namespace qtx
