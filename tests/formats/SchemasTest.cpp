// The QTD and QTX header schemas: defaults, identification, measured sizes and
// the byte layout that existing files depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/QTDHeader.h"
#include "formats/QTXHeader.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

// Checks the header types against fixed numbers and against what they read back from disk. The
// typed tests run once per header type: they build a header with Init over a path in a temporary
// folder, change its Fields where needed, then measure it, write it or apply the defaults again.
// Mode 2 gives a new header that holds the defaults; mode 0 is used for a second object, which
// takes the file's values through ReadHeader. The tests after them search the raw bytes of a QTX
// file and read a QTX file with the QTD schema.
template <class H>
class SchemaTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::DialogScope boxes;
};
using Schemas = ::testing::Types<TQTDHeader, TQTXHeader>;
TYPED_TEST_SUITE(SchemaTest, Schemas);

TYPED_TEST(SchemaTest, NewHeaderHoldsTheDefaults) {
    auto h = TTaggedHeader::Init<TypeParam>(2, this->dir.File("x"));
    const auto& f = h->Fields;
    EXPECT_EQ(test::Val(f.HeaderSize), TypeParam::DefaultHeaderSize);
    EXPECT_EQ(test::Val(f.DataOffset), TypeParam::DefaultHeaderSize + 4096);
    EXPECT_EQ(test::Val(f.AuxOffset), TypeParam::DefaultHeaderSize + 8192);
    // One channel is in use, yet the checks go up to entry 255: the whole array is written
    // whatever the count says, so unused entries need valid defaults too.
    EXPECT_EQ(test::Val(f.ChannelCount), 1);
    EXPECT_EQ(f.Channels[0].Name.Get(), "Channel 0");
    EXPECT_EQ(f.Channels[255].Name.Get(), "Channel 255");
    for (const auto& c : f.Channels) {
        EXPECT_EQ(c.Unit.Get(), "V");
        EXPECT_EQ(test::Val(c.Max), 10.0);
        EXPECT_EQ(test::Val(c.Min), -10.0);
        EXPECT_EQ(test::Val(c.Word), 1024);
        EXPECT_EQ(test::Val(c.Kind), 1);
    }
    EXPECT_EQ(test::Val(f.SampleRate), 100.0);
    EXPECT_EQ(std::string(h->Preamble.Identification), std::string("Qorv time domain\x1a"));
    EXPECT_EQ(test::Val(h->Preamble.ContainerVersion), 4096);
    EXPECT_EQ(test::Val(h->Preamble.FormatCode), TypeParam::IsQTX ? 7 : 1);
    EXPECT_EQ(test::Val(h->Preamble.FormatVersion), 256);
    // A member added to a schema or resized in it changes this total, even when the defaults above
    // still hold.
    EXPECT_EQ(h->MeasureHeader(), TypeParam::IsQTX ? 28073 : 23450);
}

TYPED_TEST(SchemaTest, SetDefaultsWhileReadingChangesNothing) {
    auto h = TTaggedHeader::Init<TypeParam>(2, this->dir.File("x"));
    h->Fields.Channels[3].Name.Set("kept");
    h->Fields.SampleCount = 77;
    // Applying the defaults for real would put "Channel 3" back over "kept". The argument true has
    // to leave values that are already set alone.
    h->SetDefaults(true);
    EXPECT_EQ(h->Fields.Channels[3].Name.Get(), "kept");
    EXPECT_EQ(test::Val(h->Fields.SampleCount), 77);
}

TYPED_TEST(SchemaTest, WrittenHeaderReadsBackAndMeasuresTheSameWhateverItHolds) {
    const std::string path = this->dir.File("rt");
    auto h = TTaggedHeader::Init<TypeParam>(2, path);
    const auto empty = h->MeasureHeader();
    h->Fields.ChannelCount = 4;
    h->Fields.Channels[1].Kind = 3;
    h->Fields.Channels[2].Name.Set("Pressure");
    h->Fields.Channels[2].Max = 250;
    h->Fields.SampleRate = 12.5;
    h->Fields.SampleCount = 1234;
    h->Fields.Comment.Set("a comment");
    h->Fields.Events[0].Position = 42;
    h->Fields.Events[0].Text.Set("start");
    // The size depends on the schema and not on the values: "Pressure" takes the same room as
    // "Channel 2", and the fifth to last channels are written although the count is 4.
    EXPECT_EQ(h->MeasureHeader(), empty);
    ASSERT_TRUE(h->WriteHeader(true));
    const auto first = test::ReadAll(path);
    // Rewriting the existing file must give the same bytes as creating it, so a header can be
    // rewritten in place without moving anything behind it.
    ASSERT_TRUE(h->WriteHeader(false));
    EXPECT_EQ(test::ReadAll(path), first);

    auto r = TTaggedHeader::Init<TypeParam>(0, path);
    ASSERT_TRUE(r->ReadHeader());
    // Comparing raw memory also covers bytes that no getter shows, such as the rest of a string
    // member after its text.
    EXPECT_EQ(std::memcmp(&r->Fields, &h->Fields, sizeof(h->Fields)), 0);
}

TEST(QTXSchema, WordMemberCarriesTheNextRecordsFirstBytes) {
    test::TempDir dir;
    test::DialogScope boxes;
    const std::string path = dir.File("w.QTX");
    auto h = TTaggedHeader::Init<TQTXHeader>(2, path);
    h->Fields.Channels[0].Word = 7;
    h->Fields.Channels[1].Kind = 3;
    h->Fields.Channels[1].Number = 1;
    h->Fields.Channels[1].Name.Set("Channel 1");
    ASSERT_TRUE(h->WriteHeader(true));
    const auto bytes = test::ReadAll(path);
    // Member record: tag D3 58, 1 dimension, array tag C9 04 and count 256, then elements.
    const std::vector<std::uint8_t> head = {0xD3, 0x58, 0x01, 0xC9, 0x04, 0x00, 0x01};
    auto it = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
    ASSERT_NE(it, bytes.end());
    // The elements start behind the 7 bytes of head. 07 00 is Word of channel 0; the other six
    // bytes belong to channel 1: 03 00 is Kind, 01 00 is Number, 09 is the length of "Channel 1"
    // and 43 its first letter.
    const std::vector<std::uint8_t> first(it + 7, it + 15);
    EXPECT_EQ(first, (std::vector<std::uint8_t>{0x07, 0x00, 0x03, 0x00, 0x01, 0x00, 0x09, 0x43}));

    // Record 255's element carries the first 6 bytes of SampleRate; all of it reads back.
    h->Fields.SampleRate = 12.5;
    ASSERT_TRUE(h->WriteHeader(false));
    auto r = TTaggedHeader::Init<TQTXHeader>(0, path);
    ASSERT_TRUE(r->ReadHeader());
    EXPECT_EQ(test::Val(r->Fields.Channels[1].Kind), 3);
    EXPECT_EQ(test::Val(r->Fields.Channels[1].Number), 1);
    EXPECT_EQ(r->Fields.Channels[1].Name.Get(), "Channel 1");
    EXPECT_EQ(test::Val(r->Fields.SampleRate), 12.5);
    EXPECT_EQ(test::Val(r->Fields.Channels[0].Word), 7);
}

// Tags that differ between the formats are unknown to the other schema.
TEST(CrossFormat, ForeignTagsAreSkippedAndKeepTheDefaults) {
    test::TempDir dir;
    test::DialogScope boxes;
    const std::string path = dir.File("x.QTX");
    auto qtx = TTaggedHeader::Init<TQTXHeader>(2, path);
    qtx->Fields.SampleRate = 500;
    qtx->Fields.Channels[0].Max = 3;
    qtx->Fields.Channels[0].Name.Set("shared");
    qtx->Fields.SampleCount = 9;
    ASSERT_TRUE(qtx->WriteHeader(true));
    auto qtd = TTaggedHeader::Init<TQTDHeader>(0, path);
    ASSERT_TRUE(qtd->ReadHeader());
    // 500 and 3 were written under tags this schema does not know, so 100 and 10 stay. Name and
    // SampleCount use common tags and come through.
    EXPECT_EQ(test::Val(qtd->Fields.SampleRate), 100.0f);
    EXPECT_EQ(test::Val(qtd->Fields.Channels[0].Max), 10.0f);
    EXPECT_EQ(qtd->Fields.Channels[0].Name.Get(), "shared");
    EXPECT_EQ(test::Val(qtd->Fields.SampleCount), 9);
}

}  // namespace
}  // namespace qtx
