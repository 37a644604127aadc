// A small schema used only by the tests of the tagged header container: one
// field of every encodable type, an array of 256 records with a member of
// each kind, and a member of two nested arrays.  The default declarations can
// be replaced per test (Schema) to write single records or faulty schemas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tagheader/CountedString.h"
#include "tagheader/TaggedHeader.h"

namespace qtx::test {

#pragma pack(push, 1)
struct TTestChannel {
    std::int16_t Kind;        // 0x28CA, int16
    TCountedString<15> Name;  // 0x88CC, counted string
    std::uint8_t Raw[5];      // 0x08D0, raw block of 5 bytes
    char Label[9];            // 0xA8D1, text of 8 characters
    double Gain;              // 0x58D2, 8 bytes
};

struct TTestFields {
    std::int64_t DataOffset;     // 0x5065
    std::int16_t ChannelCount;   // 0x20C8
    std::uint8_t Flag;           // 0x1010
    float Rate;                  // 0x3011
    std::uint8_t Six[6];         // 0x4012
    std::uint8_t Ten[10];        // 0x6013
    std::uint8_t Blob[12];       // 0x0014, raw scalar of 12 bytes
    TCountedString<30> Comment;  // 0x80FD
    char Text[21];               // 0xA015, text of 20 characters
    TTestChannel Channels[256];  // array 0x04C9
    std::uint8_t Grid[200];      // 2 x 3 int16 cells: outer 0x0401 (stride 100), inner 0x0402 (stride 4)
    std::uint8_t Tail[8];
};
#pragma pack(pop)

namespace tags {
inline constexpr std::uint16_t DataOffset = 0x5065, ChannelCount = 0x20C8, Flag = 0x1010, Rate = 0x3011, Six = 0x4012,
                               Ten = 0x6013, Blob = 0x0014, Comment = 0x80FD, Text = 0xA015, Channels = 0x04C9,
                               Kind = 0x28CA, Name = 0x88CC, Raw = 0x08D0, Label = 0xA8D1, Gain = 0x58D2,
                               Outer = 0x0401, Inner = 0x0402, Cell = 0x2803;
}

inline constexpr std::size_t ChannelsAt = offsetof(TTestFields, Channels);
inline constexpr std::size_t ChannelStride = sizeof(TTestChannel);
inline constexpr std::size_t GridAt = offsetof(TTestFields, Grid);

class TTestHeader : public TTaggedHeader {
public:
    TTestFields Fields{};
    // Replaces the default declarations when set.
    std::function<void(TTestHeader&)> Schema;

    TTestHeader() = default;

    using TTaggedHeader::DeclareArray;
    using TTaggedHeader::DeclareMember;
    using TTaggedHeader::DeclareScalar;

    void SetDefaults(bool Reading) override {
        if (Reading) return;
        Fields.DataOffset = 4096;
        Fields.ChannelCount = 1;
        Fields.Rate = 100.0f;
        for (int k = 0; k < 256; ++k) {
            TTestChannel& c = Fields.Channels[k];
            c.Kind = 1;
            c.Name.Set("Channel " + std::to_string(k));
            std::strcpy(c.Label, "V");
            c.Gain = 1.0;
        }
    }

    void Identify() override { SetIdentification("Test header", 4096, 99, 256, 0, ""); }

    void DeclareFields() override {
        if (Schema) {
            Schema(*this);
            return;
        }
        DeclareDefault();
    }

    std::span<std::uint8_t> FieldRecord() override {
        return {reinterpret_cast<std::uint8_t*>(&Fields), sizeof(Fields)};
    }

    void DeclareDefault() {
        DeclareScalar(tags::DataOffset, 0, offsetof(TTestFields, DataOffset));
        DeclareScalar(tags::ChannelCount, 0, offsetof(TTestFields, ChannelCount));
        DeclareScalar(tags::Flag, 0, offsetof(TTestFields, Flag));
        DeclareScalar(tags::Rate, 0, offsetof(TTestFields, Rate));
        DeclareScalar(tags::Six, 0, offsetof(TTestFields, Six));
        DeclareScalar(tags::Ten, 0, offsetof(TTestFields, Ten));
        DeclareScalar(tags::Blob, 12, offsetof(TTestFields, Blob));
        DeclareScalar(tags::Comment, 31, offsetof(TTestFields, Comment));
        DeclareScalar(tags::Text, 21, offsetof(TTestFields, Text));
        DeclareChannels();
        DeclareGrid();
    }
    void DeclareChannels() {
        DeclareArray(tags::Channels, -1, ChannelStride, 256);
        DeclareChannelMember(tags::Kind, 0, offsetof(TTestChannel, Kind));
        DeclareChannelMember(tags::Name, 16, offsetof(TTestChannel, Name));
        DeclareChannelMember(tags::Raw, 5, offsetof(TTestChannel, Raw));
        DeclareChannelMember(tags::Label, 9, offsetof(TTestChannel, Label));
        DeclareChannelMember(tags::Gain, 0, offsetof(TTestChannel, Gain));
    }
    void DeclareChannelMember(std::uint16_t tag, std::int16_t size, std::size_t field) {
        DeclareMember(tag, static_cast<std::int16_t>(tags::Channels), size, ChannelsAt + field);
    }
    void DeclareGrid() {
        DeclareArray(tags::Outer, -1, 100, 2);
        DeclareArray(tags::Inner, static_cast<std::int16_t>(tags::Outer), 4, 3);
        DeclareMember(tags::Cell, static_cast<std::int16_t>(tags::Inner), 0, GridAt);
    }

    std::int16_t GridCell(std::size_t offset) const {
        std::int16_t v;
        std::memcpy(&v, Fields.Grid + offset, 2);
        return v;
    }
    void SetGridCell(std::size_t offset, std::int16_t v) { std::memcpy(Fields.Grid + offset, &v, 2); }
};

// A copy of a packed field: gtest takes its arguments by reference, and a
// reference to a misaligned field is not allowed.
template <class T>
T V(T v) {
    return v;
}

inline std::unique_ptr<TTestHeader> NewHeader(const std::string& path, std::int16_t mode = -1) {
    return TTaggedHeader::Init<TTestHeader>(mode, path);
}

// The record bytes of a header file (everything behind the preamble).
inline std::vector<std::uint8_t> RecordsOf(const std::string& path) {
    const auto all = ReadAll(path);
    return all.size() <= 136 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(all.begin() + 136, all.end());
}

// A valid preamble with the test identification.
inline Bytes PreambleBytes(std::int16_t formatVersion = 256) {
    Bytes b;
    b.Str("Test header").U8(0x1A).Zeros(80 - 12);
    b.I16(4096).I16(99).I16(formatVersion).Zeros(2).I32(0);
    b.U16(2024).U16(1).U16(2).U16(3).U16(4).U16(5);
    b.Zeros(31).U8(0);
    return b;
}

// A file made of a preamble followed by Records.
inline void WriteHeaderFile(const std::string& path, const std::vector<std::uint8_t>& records,
                            std::int16_t formatVersion = 256) {
    WriteAll(path, PreambleBytes(formatVersion).Append(records).Data);
}

}  // namespace qtx::test
