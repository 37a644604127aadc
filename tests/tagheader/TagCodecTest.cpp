// The field record encoding: byte layouts, measuring, reading known, unknown
// and damaged records, and range failures.  Headers are written and read
// through the test schema; record bytes are compared behind the preamble.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TestSchema.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "support/TestSupport.h"
#include "tagheader/TagCodec.h"

namespace qtx::test {
namespace {

using Schema = std::function<void(TTestHeader&)>;
using ByteVector = std::vector<std::uint8_t>;

// This number depends on the full test schema and has to follow any change to its fields, sizes or
// counts.
constexpr std::int32_t TestSchemaSize = 11068;  // measured size of the full test schema

// Ends a list of records with the tag 0x0FFF, which appears in the file as FF 0F. The builder is
// passed by value, so the caller's own is not changed.
ByteVector Terminated(Bytes b) { return b.U16(0x0FFF).Data; }

// Gives each test its own scratch folder, recorded dialogs and a header bound to a file in that
// folder. The order of the members matters: path is made from dir and h from path, and in the
// reverse order of destruction the header is gone before the dialogs are restored and the folder
// is removed.
class CodecTest : public ::testing::Test {
protected:
    TempDir dir;
    DialogScope dialogs;
    std::string path = dir.File("t.hdr");
    std::unique_ptr<TTestHeader> h = NewHeader(path);

    // Creates the file with the given declarations and gives its records.
    ByteVector WriteRecords(Schema schema = {}) {
        // The schema stays in the header after the write, so later reads and writes in the same
        // test use it as well.
        h->Schema = std::move(schema);
        EXPECT_TRUE(h->WriteHeader(true));
        EXPECT_EQ(h->LastError, 0);
        return RecordsOf(path);
    }
    // Reads a file made of a preamble and the given records.
    bool ReadRecords(const ByteVector& records) {
        WriteHeaderFile(path, records);
        return h->ReadHeader();
    }
    // The record as plain bytes, for looking at offsets where no field begins.
    std::span<const std::uint8_t> Record() const {
        return {reinterpret_cast<const std::uint8_t*>(&h->Fields), sizeof(h->Fields)};
    }
    // The file is closed and no table is left, whatever way the operation ended.
    void ExpectReleased() {
        EXPECT_EQ(h->Handle, platform::InvalidHandle);
        EXPECT_EQ(h->TagFile.Table, nullptr);
        // Opening for reading and writing also requires that the file exists, so this can only
        // follow an operation that created or found it.
        platform::File again(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessReadWrite));
        EXPECT_TRUE(again.valid());
    }
    const std::vector<std::string>& Errors() const { return dialogs.Boxes.Errors; }
};

// Turns one of the header's own declaration methods into a schema of its own.
Schema Only(void (TTestHeader::*part)()) {
    return [part](TTestHeader& t) { (t.*part)(); };
}

// The values are captured by copy because the schema runs long after this call has returned, and
// more than once for each table.
Schema Scalar(std::uint16_t tag, std::int16_t size, std::size_t offset) {
    return [=](TTestHeader& t) { t.DeclareScalar(tag, size, offset); };
}

// Declares the channel array along with the member, since a member is written with the dimensions
// of its array and is left out without it. The field offset counts from the start of one channel,
// not of the record.
Schema ChannelMember(std::uint16_t tag, std::int16_t size, std::size_t field) {
    return [=](TTestHeader& t) {
        t.DeclareArray(tags::Channels, -1, ChannelStride, 256);
        t.DeclareChannelMember(tag, size, field);
    };
}

// ---- worked layouts ----------------------------------------------------------

TEST_F(CodecTest, ScalarInt16Layout) {
    h->Fields.ChannelCount = 4;
    // Tag 0x20C8 with its low byte first, the value 4 in two bytes, then the terminator. A scalar
    // of fixed type carries no length.
    EXPECT_EQ(WriteRecords(Scalar(tags::ChannelCount, 0, offsetof(TTestFields, ChannelCount))),
              (ByteVector{0xC8, 0x20, 0x04, 0x00, 0xFF, 0x0F}));
}

TEST_F(CodecTest, CountedStringLayout) {
    h->Fields.Comment.Set("abc");
    // Type 8 has a single length byte, so 3 is followed by the three characters. The capacity of
    // 31 does not appear in the file.
    EXPECT_EQ(WriteRecords(Scalar(tags::Comment, 31, offsetof(TTestFields, Comment))),
              (ByteVector{0xFD, 0x80, 0x03, 0x61, 0x62, 0x63, 0xFF, 0x0F}));
}

TEST_F(CodecTest, ArrayMemberLayout) {
    // The values run from -100 to 665 without a repeat, so an element taken from the wrong channel
    // shows up.
    for (int k = 0; k < 256; ++k) h->Fields.Channels[k].Kind = static_cast<std::int16_t>(k * 3 - 100);
    Bytes expected;
    // Tag 0x28CA, one dimension, the array tag 0x04C9 and the count 256. The 256 values follow
    // without anything between them.
    expected.Append({0xCA, 0x28, 0x01, 0xC9, 0x04, 0x00, 0x01});
    for (int k = 0; k < 256; ++k) expected.I16(static_cast<std::int16_t>(k * 3 - 100));
    EXPECT_EQ(WriteRecords(ChannelMember(tags::Kind, 0, offsetof(TTestChannel, Kind))), Terminated(expected));
}

TEST_F(CodecTest, NestedArrayMemberLayout) {
    // The filler would appear in the file if bytes between the cells were written too.
    std::memset(h->Fields.Grid, 0x55, sizeof h->Fields.Grid);
    // The outer array has 2 elements at stride 100 and the inner one 3 at stride 4, so a cell lies
    // at 100 * outer + 4 * inner. The inner index runs fastest in the file.
    const std::size_t cells[] = {0, 4, 8, 100, 104, 108};
    // The two bytes of each value differ, 0x1101 being stored as 01 11, so swapped bytes would be
    // noticed.
    for (int i = 0; i < 6; ++i) h->SetGridCell(cells[i], static_cast<std::int16_t>(0x1101 * (i + 1)));
    Bytes expected;
    // Two dimensions, the outermost first: array 0x0401 with count 2, then array 0x0402 with count
    // 3.
    expected.Append({0x03, 0x28, 0x02, 0x01, 0x04, 0x02, 0x00, 0x02, 0x04, 0x03, 0x00});
    for (int i = 0; i < 6; ++i) expected.I16(static_cast<std::int16_t>(0x1101 * (i + 1)));
    EXPECT_EQ(WriteRecords(Only(&TTestHeader::DeclareGrid)), Terminated(expected));
}

TEST_F(CodecTest, MemberDeclaredBeforeItsArrayWritesTheSameFile) {
    const ByteVector first = WriteRecords(Only(&TTestHeader::DeclareGrid));
    const ByteVector reversed = WriteRecords([](TTestHeader& t) {
        // Neither the parent of the member nor the parent of the inner array is in the table yet
        // when it is named. This works because a parent is given by its tag and not by its place
        // in the table.
        t.DeclareMember(tags::Cell, static_cast<std::int16_t>(tags::Inner), 0, GridAt);
        t.DeclareArray(tags::Inner, static_cast<std::int16_t>(tags::Outer), 4, 3);
        t.DeclareArray(tags::Outer, -1, 100, 2);
    });
    EXPECT_EQ(first, reversed);
}

TEST_F(CodecTest, ScalarLayoutsOfEveryType) {
    TTestFields& f = h->Fields;
    // The eight bytes are all different, so the expected record shows that the lowest one, 08,
    // comes first.
    f.DataOffset = 0x0102030405060708;
    f.Flag = 0xAB;
    f.Rate = 1.5f;  // 00 00 C0 3F
    for (int i = 0; i < 6; ++i) f.Six[i] = static_cast<std::uint8_t>(0x60 + i);
    for (int i = 0; i < 10; ++i) f.Ten[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (int i = 0; i < 12; ++i) f.Blob[i] = static_cast<std::uint8_t>(i);
    std::strcpy(f.Text, "hi");
    // The records differ in what stands between tag and data. Fixed types have nothing there, a
    // counted string has one length byte, and raw blocks and texts have a 16-bit length, which is
    // the declared size for a raw block (0C 00) and the current length for a text (02 00).
    struct Case {
        const char* name;
        Schema schema;
        ByteVector bytes;
    } cases[] = {
        {"int64",
         Scalar(tags::DataOffset, 0, offsetof(TTestFields, DataOffset)),
         {0x65, 0x50, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"byte", Scalar(tags::Flag, 0, offsetof(TTestFields, Flag)), {0x10, 0x10, 0xAB}},
        {"single", Scalar(tags::Rate, 0, offsetof(TTestFields, Rate)), {0x11, 0x30, 0x00, 0x00, 0xC0, 0x3F}},
        {"six bytes",
         Scalar(tags::Six, 0, offsetof(TTestFields, Six)),
         {0x12, 0x40, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65}},
        {"ten bytes",
         Scalar(tags::Ten, 0, offsetof(TTestFields, Ten)),
         {0x13, 0x60, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
        {"raw block",
         Scalar(tags::Blob, 12, offsetof(TTestFields, Blob)),
         {0x14, 0x00, 0x0C, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"text", Scalar(tags::Text, 21, offsetof(TTestFields, Text)), {0x15, 0xA0, 0x02, 0x00, 'h', 'i'}},
        {"empty counted string", Scalar(tags::Comment, 31, offsetof(TTestFields, Comment)), {0xFD, 0x80, 0x00}},
        // The declared size of a fixed type has no effect.
        {"size of a fixed type ignored", Scalar(tags::Flag, 8, offsetof(TTestFields, Flag)), {0x10, 0x10, 0xAB}},
    };
    // The cases share one record and one path. Each replaces the schema and creates the file
    // again, so no bytes carry over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteVector expected = c.bytes;
        expected.insert(expected.end(), {0xFF, 0x0F});
        EXPECT_EQ(WriteRecords(c.schema), expected);
    }
}

TEST_F(CodecTest, MemberLayoutsOfStringsAndRawBlocks) {
    for (int k = 0; k < 256; ++k) {
        TTestChannel& c = h->Fields.Channels[k];
        // The lengths go through 0 to 15, which is what a size of 16 leaves beside the length
        // byte. The labels go through 0 to 8, as the ninth byte is for the terminating zero.
        c.Name.Set(std::string(static_cast<std::size_t>(k % 16), 'n'));
        for (int i = 0; i < 5; ++i) c.Raw[i] = static_cast<std::uint8_t>(k + i);
        std::strcpy(c.Label, std::string(static_cast<std::size_t>(k % 9), 'L').c_str());
    }
    {
        SCOPED_TRACE("counted strings with their current length");
        Bytes e;
        e.U16(tags::Name).U8(1).U16(tags::Channels).U16(256);
        for (int k = 0; k < 256; ++k) e.Counted(std::string(static_cast<std::size_t>(k % 16), 'n'));
        EXPECT_EQ(WriteRecords(ChannelMember(tags::Name, 16, offsetof(TTestChannel, Name))), Terminated(e));
    }
    {
        SCOPED_TRACE("raw blocks with their element size once");
        Bytes e;
        // The 5 after the count is the size of one element. It stands in front of the first
        // element, and the 256 blocks follow without lengths of their own.
        e.U16(tags::Raw).U8(1).U16(tags::Channels).U16(256).U16(5);
        for (int k = 0; k < 256; ++k)
            for (int i = 0; i < 5; ++i) e.U8(static_cast<std::uint8_t>(k + i));
        EXPECT_EQ(WriteRecords(ChannelMember(tags::Raw, 5, offsetof(TTestChannel, Raw))), Terminated(e));
    }
    {
        SCOPED_TRACE("texts");
        Bytes e;
        e.U16(tags::Label).U8(1).U16(tags::Channels).U16(256);
        for (int k = 0; k < 256; ++k)
            e.U16(static_cast<std::uint16_t>(k % 9)).Str(std::string(static_cast<std::size_t>(k % 9), 'L'));
        EXPECT_EQ(WriteRecords(ChannelMember(tags::Label, 9, offsetof(TTestChannel, Label))), Terminated(e));
    }
}

TEST_F(CodecTest, FixedMemberWiderThanItsFieldTakesTheFollowingBytes) {
    // An 8-byte member bound to a 2-byte field carries the next bytes of the
    // record with it, and reading stores all eight back.
    h->Fields.Channels[0].Kind = 7;
    h->Fields.Channels[0].Name.Set("Chan");
    // 0x58CA has the same low byte as the tag of Kind but type 5, which takes eight bytes.
    const ByteVector records = WriteRecords(ChannelMember(0x58CA, 0, offsetof(TTestChannel, Kind)));
    // The first seven bytes are the head: two for the tag, one for the number of dimensions, two
    // for the array tag and two for the count.
    const ByteVector first(records.begin() + 7, records.begin() + 15);
    // Two bytes of Kind, the length byte 4 and the four characters of the new name. The last n is
    // the fifth character of the default name "Channel 0", which the shorter name did not
    // overwrite.
    EXPECT_EQ(first, (ByteVector{0x07, 0x00, 0x04, 'C', 'h', 'a', 'n', 'n'}));

    auto reader = NewHeader(path);
    reader->Schema = h->Schema;
    // Cleared so that the default names of a new header cannot pass for values that were read.
    std::memset(&reader->Fields.Channels, 0, sizeof reader->Fields.Channels);
    ASSERT_TRUE(reader->ReadHeader());
    EXPECT_EQ(V(reader->Fields.Channels[0].Kind), 7);
    EXPECT_EQ(reader->Fields.Channels[0].Name.Get(), "Chan");
}

TEST_F(CodecTest, StringsAreWrittenWithinTheirCapacity) {
    // Length bytes are not trusted: another member may have overlaid them.
    h->Fields.Comment.Len = 200;
    std::memset(h->Fields.Comment.Chars, 'x', sizeof h->Fields.Comment.Chars);
    std::memset(h->Fields.Text, 'y', sizeof h->Fields.Text);  // no terminating zero
    const ByteVector records = WriteRecords([](TTestHeader& t) {
        t.DeclareScalar(tags::Comment, 31, offsetof(TTestFields, Comment));
        t.DeclareScalar(tags::Text, 21, offsetof(TTestFields, Text));
    });
    Bytes e;
    // A size of 31 holds a length byte and 30 characters, so the length 200 is cut to 30. A size
    // of 21 holds 20 characters and a zero, so the search for the end of the text stops after 20.
    e.U16(tags::Comment).Counted(std::string(30, 'x')).U16(tags::Text).U16(20).Str(std::string(20, 'y'));
    EXPECT_EQ(records, Terminated(e));
}

TEST_F(CodecTest, MemberOfAnUndeclaredArrayIsLeftOut) {
    EXPECT_EQ(WriteRecords([](TTestHeader& t) {
                  // Its array, Channels, is not declared in this schema.
                  t.DeclareChannelMember(tags::Kind, 0, offsetof(TTestChannel, Kind));
                  // The parent of this one is declared, but the array above that is not. A gap
                  // further up the chain leaves the member out just the same, and the write still
                  // succeeds with the fields that remain.
                  t.DeclareMember(tags::Cell, static_cast<std::int16_t>(tags::Inner), 0, GridAt);
                  t.DeclareArray(tags::Inner, static_cast<std::int16_t>(tags::Outer), 4, 3);  // Outer missing
                  t.DeclareScalar(tags::Flag, 0, offsetof(TTestFields, Flag));
              }),
              (ByteVector{0x10, 0x10, 0x00, 0xFF, 0x0F}));
}

TEST_F(CodecTest, FiveArrayLevels) {
    const ByteVector records = WriteRecords([](TTestHeader& t) {
        t.DeclareArray(0x0411, -1, 2, 1);
        // Each array names the one before it as its parent, which makes a chain five deep with one
        // element per level. Five is the most a member can have; the schema faults below include a
        // sixth level as a failure.
        for (std::uint16_t a = 0x0412; a <= 0x0415; ++a) t.DeclareArray(a, static_cast<std::int16_t>(a - 1), 2, 1);
        t.DeclareMember(0x2816, 0x0415, 0, GridAt);
    });
    Bytes e;
    e.U16(0x2816).U8(5);
    // The chain is followed from the member upwards, yet the file lists the outermost array,
    // 0x0411, first.
    for (std::uint16_t a = 0x0411; a <= 0x0415; ++a) e.U16(a).U16(1);
    e.I16(0);
    EXPECT_EQ(records, Terminated(e));
}

TEST_F(CodecTest, WritingTwiceGivesIdenticalBytes) {
    h->Fields.Comment.Set("twice");
    h->Fields.Channels[3].Name.Set("three");
    ASSERT_TRUE(h->WriteHeader(true));
    const ByteVector first = ReadAll(path);
    // The second write goes over the first header and must neither append to it nor leave a
    // different length.
    ASSERT_TRUE(h->WriteHeader(false));
    EXPECT_EQ(ReadAll(path), first);
    // The same header written under another name must not carry anything of the file name into the
    // bytes.
    h->FileName = dir.File("other.hdr");
    ASSERT_TRUE(h->WriteHeader(true));
    EXPECT_EQ(ReadAll(h->FileName), first);
}

// ---- measuring -------------------------------------------------------------------

TEST_F(CodecTest, MeasureCountsDeclaredCapacitiesNotContents) {
    EXPECT_EQ(h->MeasureHeader(), TestSchemaSize);
    EXPECT_FALSE(platform::SystemFiles().Exists(path));  // no file is touched
    // The comment grows to its full length and the names become empty. The size must not move in
    // either direction, since it is the room to keep for a header and not the length of this one.
    h->Fields.Comment.Set(std::string(30, 'c'));
    for (auto& c : h->Fields.Channels) c.Name.Set("");
    EXPECT_EQ(h->MeasureHeader(), TestSchemaSize);
    EXPECT_TRUE(h->TagFile.WriteEnabled);
    EXPECT_EQ(h->TagFile.Table, nullptr);
}

TEST_F(CodecTest, AFullHeaderFitsInTheMeasuredSize) {
    h->Fields.Comment.Set(std::string(30, 'c'));
    // The last byte of the text, and below that of each label, is left alone and stays the
    // terminating zero.
    std::memset(h->Fields.Text, 't', 20);
    for (auto& c : h->Fields.Channels) {
        c.Name.Set(std::string(15, 'n'));
        std::memset(c.Label, 'l', 8);
    }
    ASSERT_TRUE(h->WriteHeader(true));
    const auto size = static_cast<std::int32_t>(ReadAll(path).size());
    // Counted strings are counted with one byte to spare (each scalar string
    // and text, and each element of a counted-string member).
    EXPECT_EQ(size, TestSchemaSize - 2 - 256);
}

// ---- round trip and reading known records ---------------------------------------

void FillWithValues(TTestFields& f) {
    f.DataOffset = 123456789012;
    f.ChannelCount = 17;
    f.Flag = 0x5A;
    f.Rate = 2.5f;
    std::memset(f.Six, 6, sizeof f.Six);
    std::memset(f.Ten, 10, sizeof f.Ten);
    std::memset(f.Blob, 0xB0, sizeof f.Blob);
    f.Comment.Set("round trip");
    std::strcpy(f.Text, "some text");
    // The values depend on k, so that exchanged channels are noticed. Names have at most four
    // characters and labels at most four digits, within their sizes, and eighths are exact in
    // binary, so Gain comes back bit for bit.
    for (int k = 0; k < 256; ++k) {
        TTestChannel& c = f.Channels[k];
        c.Kind = static_cast<std::int16_t>(-k);
        c.Name.Set("N" + std::to_string(k));
        std::memset(c.Raw, k, sizeof c.Raw);
        std::strcpy(c.Label, std::to_string(k * 7).c_str());
        c.Gain = k / 8.0;
    }
    const std::size_t cells[] = {0, 4, 8, 100, 104, 108};
    // Copies the two low bytes of i, which come first in memory on a little-endian machine. Grid
    // is a plain byte array, so the cells are reached by offset.
    for (int i = 0; i < 6; ++i) std::memcpy(f.Grid + cells[i], &i, 2);
}

TEST_F(CodecTest, ReadingBackGivesTheWrittenRecord) {
    FillWithValues(h->Fields);
    ASSERT_TRUE(h->WriteHeader(true));
    auto reader = NewHeader(path);
    ASSERT_TRUE(reader->ReadHeader());
    EXPECT_EQ(reader->LastError, 0);
    // Compares the whole record, including the characters left behind a name that became shorter.
    // These agree because both headers started from the same defaults and reading a string does
    // not clear its tail.
    EXPECT_EQ(std::memcmp(&reader->Fields, &h->Fields, sizeof(TTestFields)), 0);
    EXPECT_TRUE(Errors().empty());
}

// Members whose elements take more than one buffer of the encoder, or run
// backwards through the record: each element is still written and read back
// where it lies, and length bytes above the capacity are cut.
struct LongRunCase {
    const char* name;
    std::uint16_t tag;
    std::int16_t size;  // of a counted string, 0 for int16
    std::int32_t stride;
    std::int16_t count;
    std::size_t first;  // offset of element 0 in the channel records
};

// Runs one member over the channel records with the type, stride and direction of the case.
class LongRunTest : public CodecTest, public ::testing::WithParamInterface<LongRunCase> {};

TEST_P(LongRunTest, KeepsTheLayoutOfEveryElement) {
    const LongRunCase& c = GetParam();
    constexpr std::uint16_t Over = 0x0477;  // an array laid over the channel records
    auto* channels = reinterpret_cast<std::uint8_t*>(&h->Fields.Channels);
    // The pattern repeats only after 251 bytes, which no stride used here divides, so an element
    // taken from the wrong place has other bytes. Many values exceed 15, which makes them overlong
    // lengths when they fall on a length byte.
    for (std::size_t k = 0; k < sizeof h->Fields.Channels; ++k) channels[k] = static_cast<std::uint8_t>(k * 7 % 251);
    const Schema schema = [&](TTestHeader& t) {
        t.DeclareArray(Over, -1, c.stride, c.count);
        // The member starts at the first element, which for a negative stride is the one with the
        // highest offset.
        t.DeclareMember(c.tag, static_cast<std::int16_t>(Over), c.size, ChannelsAt + c.first);
    };

    Bytes expected;
    expected.U16(c.tag).U8(1).U16(Over).U16(static_cast<std::uint16_t>(c.count));
    for (std::int64_t i = 0; i < c.count; ++i) {
        // Signed arithmetic is needed here, as the stride may be negative.
        const std::uint8_t* p = channels + static_cast<std::int64_t>(c.first) + i * c.stride;
        if (c.size == 0) {
            expected.Raw(p, 2);
        } else {
            // With a size of 16 a length byte of 200 is written as 15, followed by 15 characters.
            const std::uint8_t length = std::min<std::uint8_t>(p[0], static_cast<std::uint8_t>(c.size - 1));
            expected.U8(length).Raw(p + 1, length);
        }
    }
    const ByteVector records = WriteRecords(schema);
    EXPECT_EQ(records, Terminated(expected));

    // Read into a header whose channel records hold zeros: the elements come
    // back (a counted string with its cut length), nothing else is touched.
    auto reader = NewHeader(path);
    std::memset(&reader->Fields.Channels, 0, sizeof reader->Fields.Channels);
    reader->Schema = schema;
    ASSERT_TRUE(reader->ReadHeader());
    const auto* back = reinterpret_cast<const std::uint8_t*>(&reader->Fields.Channels);
    // Marks the bytes that reading should have stored, so that the others can be checked for zero
    // at the end.
    std::vector<bool> covered(sizeof h->Fields.Channels);
    for (std::int64_t i = 0; i < c.count; ++i) {
        const std::int64_t at = static_cast<std::int64_t>(c.first) + i * c.stride;
        // An int16 covers two bytes. A counted string covers its length byte and as many
        // characters as the cut length says, so the rest of its slot has to stay untouched.
        const std::int64_t n = c.size == 0 ? 2 : 1 + std::min<std::int64_t>(channels[at], c.size - 1);
        for (std::int64_t b = 0; b < n; ++b) covered[static_cast<std::size_t>(at + b)] = true;
        // The first byte is compared apart from the others, as it is the cut length for strings
        // and the plain low byte for int16.
        EXPECT_EQ(back[at], c.size == 0 ? channels[at] : std::min<std::uint8_t>(channels[at], c.size - 1)) << i;
        EXPECT_EQ(std::memcmp(back + at + 1, channels + at + 1, static_cast<std::size_t>(n - 1)), 0) << i;
    }
    for (std::size_t k = 0; k < covered.size(); ++k) {
        if (!covered[k]) {
            ASSERT_EQ(back[k], 0) << k;
        }
    }
    EXPECT_TRUE(Errors().empty());
}

// The backward cases start at the last slot: 5998 - 2999 * 2 = 0 and 9584 - 599 * 16 = 0. Each
// therefore covers the same bytes as its forward case, 6000 for int16 and 9600 for the strings, in
// the opposite order.
INSTANTIATE_TEST_SUITE_P(Members, LongRunTest,
                         ::testing::Values(LongRunCase{"Int16Forward", 0x2877, 0, 2, 3000, 0},
                                           LongRunCase{"Int16Backward", 0x2877, 0, -2, 3000, 5998},
                                           LongRunCase{"CountedForward", 0x8877, 16, 16, 600, 0},
                                           LongRunCase{"CountedBackward", 0x8877, 16, -16, 600, 9584}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, MissingFieldsKeepTheirValues) {
    h->Fields.Flag = 9;
    // The file holds a single field. The others, the default channel names among them, must be as
    // they were before the read.
    ASSERT_TRUE(ReadRecords(Terminated(Bytes().U16(tags::ChannelCount).I16(3))));
    EXPECT_EQ(V(h->Fields.ChannelCount), 3);
    EXPECT_EQ(V(h->Fields.Flag), 9);
    EXPECT_EQ(h->Fields.Channels[5].Name.Get(), "Channel 5");
    h->Fields.ChannelCount = 8;
    ASSERT_TRUE(ReadRecords(Terminated(Bytes())));  // a second read does not reset
    EXPECT_EQ(V(h->Fields.ChannelCount), 8);
}

TEST_F(CodecTest, PreambleOnlyAndMissingTerminatorReadSuccessfully) {
    TTestFields before = h->Fields;
    EXPECT_TRUE(ReadRecords({}));
    EXPECT_EQ(std::memcmp(&before, &h->Fields, sizeof before), 0);
    // The data ends right after a complete record, which counts as a proper end. A single byte
    // more would be half a tag and a failure, as the damaged files below show.
    EXPECT_TRUE(ReadRecords(Bytes().U16(tags::ChannelCount).I16(6).Data));
    EXPECT_EQ(V(h->Fields.ChannelCount), 6);
    EXPECT_EQ(h->LastError, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CodecTest, ReadingStopsAtTheTerminator) {
    // The second value, 9, is a well-formed record and would replace the 2 if reading went on.
    ASSERT_TRUE(ReadRecords(Bytes().U16(tags::ChannelCount).I16(2).U16(0x0FFF).U16(tags::ChannelCount).I16(9).Data));
    EXPECT_EQ(V(h->Fields.ChannelCount), 2);
}

TEST_F(CodecTest, StringsAreCutToTheirCapacity) {
    Bytes r;
    // Reading has to consume all 40 characters although only 30 are stored; otherwise the next tag
    // would be taken from the middle of this string. The same holds for the other three fields.
    r.U16(tags::Comment).Counted(std::string(40, 'c'));
    r.U16(tags::Text).U16(30).Str(std::string(30, 't'));
    // Only two of the 256 channels are in the file, the second with an empty name. Empty replaces
    // the old name, while channel 2, not in the file, keeps its own.
    r.U16(tags::Name).U8(1).U16(tags::Channels).U16(2).Counted(std::string(20, 'n')).Counted("");
    r.U16(tags::Label).U8(1).U16(tags::Channels).U16(2).U16(12).Str(std::string(12, 'l')).U16(0);
    ASSERT_TRUE(ReadRecords(Terminated(r)));
    const TTestFields& f = h->Fields;
    EXPECT_EQ(f.Comment.Len, 30);
    EXPECT_EQ(f.Comment.Get(), std::string(30, 'c'));
    // The conversion stops at a zero, so this also shows that one was stored behind the 20
    // characters.
    EXPECT_EQ(std::string(f.Text), std::string(20, 't'));
    EXPECT_EQ(f.Channels[0].Name.Len, 15);
    EXPECT_EQ(f.Channels[0].Name.Get(), std::string(15, 'n'));
    EXPECT_EQ(f.Channels[1].Name.Len, 0);
    EXPECT_EQ(std::string(f.Channels[0].Label), std::string(8, 'l'));
    EXPECT_EQ(f.Channels[1].Label[0], 0);
    EXPECT_EQ(f.Channels[2].Name.Get(), "Channel 2");
}

TEST_F(CodecTest, RawBlocksStoreAtMostTheirFieldSize) {
    std::memset(h->Fields.Blob, 0xEE, sizeof h->Fields.Blob);
    Bytes r;
    // Five bytes for a field of twelve: the other seven keep their 0xEE and are not cleared.
    r.U16(tags::Blob).U16(5).Append({1, 2, 3, 4, 5});
    // The file gives 8 bytes per element and the field has 5. The reader stores 1 to 5, passes
    // over 6 to 8 and begins the next element at 9, so it must step by the size in the file.
    r.U16(tags::Raw).U8(1).U16(tags::Channels).U16(2).U16(8);
    r.Append({1, 2, 3, 4, 5, 6, 7, 8}).Append({9, 10, 11, 12, 13, 14, 15, 16});
    // A plain field behind the blocks shows that the position is right after the surplus bytes.
    r.U16(tags::ChannelCount).I16(5);
    ASSERT_TRUE(ReadRecords(Terminated(r)));
    EXPECT_EQ(ByteVector(h->Fields.Blob, h->Fields.Blob + 12),
              (ByteVector{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(ByteVector(h->Fields.Channels[1].Raw, h->Fields.Channels[1].Raw + 5), (ByteVector{9, 10, 11, 12, 13}));
    EXPECT_EQ(h->Fields.Channels[1].Label[0], 'V');  // the surplus bytes are dropped
    EXPECT_EQ(V(h->Fields.ChannelCount), 5);

    r = Bytes();
    r.U16(tags::Blob).U16(20).Append(ByteVector(20, 0x77));
    ASSERT_TRUE(ReadRecords(Terminated(r)));
    EXPECT_EQ(ByteVector(h->Fields.Blob, h->Fields.Blob + 12), ByteVector(12, 0x77));
    EXPECT_EQ(h->Fields.Comment.Len, 0);  // the next field is untouched
}

TEST_F(CodecTest, MemberCountsOtherThanDeclared) {
    Bytes more;
    // The 44 elements beyond the declared 256 have to be read and dropped, or the record after
    // them would not be found.
    more.U16(tags::Kind).U8(1).U16(tags::Channels).U16(300);
    for (int k = 0; k < 300; ++k) more.I16(static_cast<std::int16_t>(1000 + k));
    more.U16(tags::ChannelCount).I16(12);
    ASSERT_TRUE(ReadRecords(Terminated(more)));
    EXPECT_EQ(V(h->Fields.Channels[0].Kind), 1000);
    // Element 255 is the last one with a place: 1000 + 255 = 1255.
    EXPECT_EQ(V(h->Fields.Channels[255].Kind), 1255);
    EXPECT_EQ(V(h->Fields.ChannelCount), 12);
    EXPECT_EQ(std::memcmp(h->Fields.Grid, ByteVector(200, 0).data(), 200), 0);

    Bytes fewer;
    fewer.U16(tags::Kind).U8(1).U16(tags::Channels).U16(10);
    for (int k = 0; k < 10; ++k) fewer.I16(-5);
    ASSERT_TRUE(ReadRecords(Terminated(fewer)));
    EXPECT_EQ(V(h->Fields.Channels[9].Kind), -5);
    // Not in the shorter list, so it still has the value 1000 + 10 from the first read.
    EXPECT_EQ(V(h->Fields.Channels[10].Kind), 1010);
}

TEST_F(CodecTest, NestedCountsOtherThanDeclared) {
    Bytes r;
    r.U16(tags::Cell).U8(2).U16(tags::Outer).U16(3).U16(tags::Inner).U16(4);
    // The values are 10 * outer + inner + 1: 1 to 4, 11 to 14 and 21 to 24. The table has 2 outer
    // and 3 inner elements, so 4, 14 and all of the last group are dropped.
    for (int i = 0; i < 12; ++i) r.I16(static_cast<std::int16_t>(10 * (i / 4) + i % 4 + 1));
    r.U16(tags::ChannelCount).I16(4);
    ASSERT_TRUE(ReadRecords(Terminated(r)));
    EXPECT_EQ(h->GridCell(0), 1);
    EXPECT_EQ(h->GridCell(8), 3);
    EXPECT_EQ(h->GridCell(12), 0);  // inner index 3 is beyond the declared 3
    // Index 4 in the file is outer 1, inner 0. It belongs at offset 100, which holds only if the
    // inner count of the file, 4, is used for counting and the declared strides for placing.
    EXPECT_EQ(h->GridCell(100), 11);
    EXPECT_EQ(h->GridCell(108), 13);
    EXPECT_EQ(h->Fields.Tail[0], 0);  // outer index 2 is dropped
    EXPECT_EQ(V(h->Fields.ChannelCount), 4);
}

TEST_F(CodecTest, MemberIsStoredThroughTheArraysNamedInTheFile) {
    // Kind read through the grid's outer array (stride 100, 2 elements).
    Bytes r;
    // The strides come from the arrays named in the record and not from the parent declared for
    // the member. The second value therefore lands 100 bytes behind the first instead of in
    // channel 1.
    r.U16(tags::Kind).U8(1).U16(tags::Outer).U16(2).I16(111).I16(222);
    ASSERT_TRUE(ReadRecords(Terminated(r)));
    EXPECT_EQ(V(h->Fields.Channels[0].Kind), 111);
    std::int16_t at100;
    // Offset 100 falls inside a channel where no field of this type begins, hence the copy by
    // bytes.
    std::memcpy(&at100, Record().data() + ChannelsAt + 100, 2);
    EXPECT_EQ(at100, 222);
}

TEST_F(CodecTest, ElementsOutsideTheRecordAreRangeFailures) {
    // A file may route a member through any declared array; the grid cell
    // through the 256 channels would run far past the end of the record.
    const TTestFields before = h->Fields;
    Bytes r;
    r.U16(tags::Cell).U8(1).U16(tags::Channels).U16(256);
    for (int k = 0; k < 256; ++k) r.I16(static_cast<std::int16_t>(k));
    // An arbitrary value that tells a LastError left alone from one that was set to 0 or -1. A
    // range failure leaves it alone.
    h->LastError = 55;
    WriteHeaderFile(path, Terminated(r));
    EXPECT_THROW(h->ReadHeader(), ERangeError);
    EXPECT_EQ(h->LastError, 55);
    ExpectReleased();
    // Elements inside the record were stored before the failure; nothing beyond it.
    EXPECT_EQ(h->GridCell(0), 0);
    // Channels are 40 bytes apart, so the element with index 1 went to offset 40 of the grid.
    EXPECT_EQ(h->GridCell(40), 1);
    EXPECT_EQ(std::memcmp(&before.Channels, &h->Fields.Channels, sizeof before.Channels), 0);
}

// ---- unknown records ---------------------------------------------------------------

struct SkipCase {
    // Becomes the name of the test, so it has to be unique and consist of letters and digits.
    const char* name;
    ByteVector record;
};

class SkipTest : public CodecTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, UnknownRecordIsSkippedByExactlyItsLength) {
    const TTestFields before = h->Fields;
    Bytes r;
    // A known field follows directly, so a skip that is one byte too long or too short does not
    // give the value 7. The flag behind the terminator must stay unread.
    r.Append(GetParam().record).U16(tags::ChannelCount).I16(7).U16(0x0FFF).U16(tags::Flag).U8(1);
    ASSERT_TRUE(ReadRecords(r.Data));
    EXPECT_EQ(V(h->Fields.ChannelCount), 7);
    EXPECT_EQ(V(h->Fields.Flag), 0);
    // Builds the expected record from the old one with the single change, so a stray store in
    // another field is found too.
    TTestFields expected = before;
    expected.ChannelCount = 7;
    EXPECT_EQ(std::memcmp(&expected, &h->Fields, sizeof expected), 0);
    EXPECT_TRUE(Errors().empty());
}

ByteVector Rec(const Bytes& b) { return b.Data; }

// Lengths are 16 bits for types 0 and 10, 8 bits for type 8 and 32 bits for type 11; the other
// types have fixed sizes. A member is skipped by the product of its counts: 2 * 3 elements of two
// bytes make 12. 255 * 257 = 65535 is the largest product that passes. A known member is skipped
// as well when its array is unknown or is no array. Five counts of 0x7FFF with empty elements must
// be passed without being walked.
INSTANTIATE_TEST_SUITE_P(
    Records, SkipTest,
    ::testing::Values(
        SkipCase{"Type0", Rec(Bytes().U16(0x0077).U16(3).Str("abc"))},
        SkipCase{"Type1", ByteVector({0x77, 0x10, 0xAA})}, SkipCase{"Type2", ByteVector({0x77, 0x20, 0xAA, 0xBB})},
        SkipCase{"Type3", Rec(Bytes().U16(0x3077).U32(0xFFFFFFFF))},
        SkipCase{"Type4", Rec(Bytes().U16(0x4077).Zeros(6))}, SkipCase{"Type5", Rec(Bytes().U16(0x5077).I64(-1))},
        SkipCase{"Type6", Rec(Bytes().U16(0x6077).Zeros(10))},
        SkipCase{"Type8", Rec(Bytes().U16(0x8077).Counted("fives"))},
        SkipCase{"Type8Empty", Rec(Bytes().U16(0x8077).U8(0))},
        SkipCase{"Type10", Rec(Bytes().U16(0xA077).U16(4).Str("text"))},
        SkipCase{"Type11", Rec(Bytes().U16(0xB077).U32(3).Str("blk"))},
        SkipCase{"KnownIdOtherType", Rec(Bytes().U16(0x30C8).F32(9.0f))},
        SkipCase{"ArrayTagRecord", Rec(Bytes().U16(tags::Channels).U16(2).U16(0xFFFF))},
        SkipCase{"MemberType0", Rec(Bytes().U16(0x0877).U8(1).U16(0x0477).U16(2).U16(3).Str("abcdef"))},
        SkipCase{"MemberType1", Rec(Bytes().U16(0x1877).U8(2).U16(0x0477).U16(2).U16(0x0478).U16(3).Zeros(6))},
        SkipCase{"MemberType2", Rec(Bytes().U16(0x2877).U8(2).U16(0x0477).U16(2).U16(0x0478).U16(3).Zeros(12))},
        SkipCase{"MemberType3", Rec(Bytes().U16(0x3877).U8(1).U16(0x0477).U16(2).Zeros(8))},
        SkipCase{"MemberType4", Rec(Bytes().U16(0x4877).U8(1).U16(0x0477).U16(2).Zeros(12))},
        SkipCase{"MemberType5", Rec(Bytes().U16(0x5877).U8(1).U16(0x0477).U16(2).Zeros(16))},
        SkipCase{"MemberType6", Rec(Bytes().U16(0x6877).U8(1).U16(0x0477).U16(2).Zeros(20))},
        SkipCase{"MemberType8",
                 Rec(Bytes().U16(0x8877).U8(1).U16(0x0477).U16(3).Counted("").Counted("ab").Counted("c"))},
        SkipCase{"MemberType10", Rec(Bytes().U16(0xA877).U8(1).U16(0x0477).U16(2).U16(1).Str("x").U16(0))},
        SkipCase{"MemberWithoutDimensions", Rec(Bytes().U16(0x2877).U8(0).I16(5))},
        SkipCase{"MemberZeroCount", Rec(Bytes().U16(0x2877).U8(2).U16(0x0477).U16(0).U16(0x0478).U16(9))},
        SkipCase{"Member65535Elements",
                 Rec(Bytes().U16(0x1877).U8(2).U16(0x0477).U16(255).U16(0x0478).U16(257).Zeros(65535))},
        SkipCase{"KnownMemberUnknownArray",
                 Rec(Bytes().U16(tags::Kind).U8(1).U16(0x0477).U16(4).I16(9).I16(9).I16(9).I16(9))},
        SkipCase{"KnownMemberThroughAScalarTag",
                 Rec(Bytes().U16(tags::Kind).U8(1).U16(tags::ChannelCount).U16(1).I16(9))},
        SkipCase{"KnownMemberCountAbove32767", Rec(Bytes().U16(tags::Kind).U8(1).U16(tags::Channels).U16(0x8000))},
        // All dimensions precede the elements, also behind a count of 0.
        SkipCase{"KnownMemberOuterCountZero",
                 Rec(Bytes().U16(tags::Cell).U8(2).U16(tags::Outer).U16(0).U16(tags::Inner).U16(3))},
        SkipCase{"KnownRawMemberOfEmptyElements", Rec(Bytes()
                                                          .U16(tags::Raw)
                                                          .U8(5)
                                                          .U16(tags::Channels)
                                                          .U16(0x7FFF)
                                                          .U16(0x0477)
                                                          .U16(0x7FFF)
                                                          .U16(0x0478)
                                                          .U16(0x7FFF)
                                                          .U16(0x0479)
                                                          .U16(0x7FFF)
                                                          .U16(0x047A)
                                                          .U16(0x7FFF)
                                                          .U16(0))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- damaged input -------------------------------------------------------------------

enum class Outcome { True, False, Throws };

struct BadCase {
    const char* name;
    ByteVector file;  // the whole file
    Outcome outcome;
    int boxes;      // "Unexpected end of file." boxes
    int lastError;  // expected LastError; 55 = left as it was
    // Looks at the record after the failure. Without it the test itself decides whether the record
    // must be unchanged.
    std::function<void(const TTestHeader&)> check = {};
};

ByteVector WithPreamble(const Bytes& records) { return PreambleBytes().Append(records.Data).Data; }

// Makes the head of a member with five dimensions of 32767 elements. Their product, about 3.8e22,
// does not fit into 64 bits, so a reader can neither multiply the counts nor walk them all.
Bytes DeepKnownMember(std::uint16_t tag) {
    Bytes b;
    b.U16(tag).U8(5);
    for (std::uint16_t a = 0x0401; a <= 0x0405; ++a) b.U16(a).U16(0x7FFF);
    return b;
}

// The failures fall into groups. Data that ends while something is being read gives False, one box
// and -1; a file too short for the preamble also gives a box but leaves LastError at 55. An
// invalid type or dimension tag gives False and -1 without a box. Impossible counts throw and
// leave LastError. Skipping past the end succeeds.
std::vector<BadCase> BadCases() {
    return {
        {"EmptyFile", {}, Outcome::False, 1, 55},
        {"File135Bytes", ByteVector(135, 0x41), Outcome::False, 1, 55},
        {"HalfATag", WithPreamble(Bytes().U8(0xC8)), Outcome::False, 1, -1},
        {"TagAfterAStoredField", WithPreamble(Bytes().U16(tags::ChannelCount).I16(4).U8(0)), Outcome::False, 1, -1,
         [](const TTestHeader& t) { EXPECT_EQ(V(t.Fields.ChannelCount), 4); }},
        {"TruncatedScalar", WithPreamble(Bytes().U16(tags::ChannelCount).U8(4)), Outcome::False, 1, -1,
         [](const TTestHeader& t) { EXPECT_EQ(V(t.Fields.ChannelCount), 1); }},
        {"Type7", WithPreamble(Bytes().U16(0x7001).Zeros(8)), Outcome::False, 0, -1},
        {"Type9", WithPreamble(Bytes().U16(0x9001).Zeros(8)), Outcome::False, 0, -1},
        {"Type12", WithPreamble(Bytes().U16(0xC001).Zeros(8)), Outcome::False, 0, -1},
        {"Type15", WithPreamble(Bytes().U16(0xF001).Zeros(8)), Outcome::False, 0, -1},
        {"Terminatorlike0xFFFF", WithPreamble(Bytes().U16(0xFFFF).Zeros(8)), Outcome::False, 0, -1},
        {"MemberType7", WithPreamble(Bytes().U16(0x7801).U8(1).U16(0x0477).U16(1).Zeros(8)), Outcome::False, 0, -1},
        {"MemberType11", WithPreamble(Bytes().U16(0xB801).U8(1).U16(0x0477).U16(1).Zeros(8)), Outcome::False, 0, -1},
        {"DimensionWithoutArrayFlag", WithPreamble(Bytes().U16(0x2877).U8(1).U16(0x0077).U16(1).I16(0)), Outcome::False,
         0, -1},
        {"KnownMemberD0", WithPreamble(Bytes().U16(tags::Kind).U8(0).I16(1)), Outcome::Throws, 0, 55},
        {"KnownMemberD6", WithPreamble(Bytes().U16(tags::Kind).U8(6).Zeros(40)), Outcome::Throws, 0, 55},
        {"SkippedProduct65536", WithPreamble(Bytes().U16(0x1877).U8(2).U16(0x0477).U16(256).U16(0x0478).U16(256)),
         Outcome::Throws, 0, 55},
        {"SkippedCountAbove65535",
         WithPreamble(Bytes().U16(0x1877).U8(3).U16(0x0477).U16(2).U16(0x0478).U16(0xFFFF).U16(0x0479).U16(0)),
         Outcome::Throws, 0, 55},
        {"CountedPastTheEnd", WithPreamble(Bytes().U16(tags::Comment).U8(5).Str("ab")), Outcome::False, 1, -1,
         [](const TTestHeader& t) { EXPECT_EQ(t.Fields.Comment.Len, 0); }},
        {"RawPastTheEnd", WithPreamble(Bytes().U16(tags::Blob).U16(12).Append({1, 2})), Outcome::False, 1, -1,
         [](const TTestHeader& t) { EXPECT_EQ(t.Fields.Blob[0], 0); }},
        {"TextPastTheEnd", WithPreamble(Bytes().U16(tags::Text).U16(16).Str("a")), Outcome::False, 1, -1},
        {"TextLengthCut", WithPreamble(Bytes().U16(tags::Text).U8(3)), Outcome::False, 1, -1},
        {"KnownMemberTruncated", WithPreamble(Bytes().U16(tags::Kind).U8(1).U16(tags::Channels).U16(256).I16(5).I16(6)),
         Outcome::False, 1, -1,
         [](const TTestHeader& t) {
             // Elements are stored as they come: the two in the file are kept, and channel 2 still
             // has its default of 1.
             EXPECT_EQ(V(t.Fields.Channels[1].Kind), 6);
             EXPECT_EQ(V(t.Fields.Channels[2].Kind), 1);
         }},
        {"KnownMemberCutInsideAnElement",
         WithPreamble(Bytes().U16(tags::Gain).U8(1).U16(tags::Channels).U16(256).F64(2.5).F64(3.5).U8(1).U8(2)),
         Outcome::False, 1, -1,
         [](const TTestHeader& t) {
             // Two of the eight bytes of the third element are there. An element is stored whole
             // or not at all, so the default 1.0 remains.
             EXPECT_EQ(V(t.Fields.Channels[1].Gain), 3.5);
             EXPECT_EQ(V(t.Fields.Channels[2].Gain), 1.0);
         }},
        {"RawMemberCutInsideAnElement",
         WithPreamble(Bytes().U16(tags::Raw).U8(1).U16(tags::Channels).U16(2).U16(5).Append({1, 2, 3, 4, 5, 6, 7})),
         Outcome::False, 1, -1,
         [](const TTestHeader& t) {
             // Seven bytes are one block of 5 and two bytes of the next. The first block is
             // stored, the partial one is not.
             EXPECT_EQ(t.Fields.Channels[0].Raw[4], 5);
             EXPECT_EQ(t.Fields.Channels[1].Raw[0], 0);
         }},
        {"KnownMemberDimensionsTruncated", WithPreamble(Bytes().U16(tags::Cell).U8(2).U16(tags::Outer).U16(2).U8(2)),
         Outcome::False, 1, -1},
        {"KnownStringMemberTruncated",
         WithPreamble(Bytes().U16(tags::Name).U8(1).U16(tags::Channels).U16(3).Counted("x").U8(9).Str("ab")),
         Outcome::False, 1, -1,
         [](const TTestHeader& t) {
             // The second string announces 9 characters and has 2, so its field keeps the whole
             // default name, length byte included.
             EXPECT_EQ(t.Fields.Channels[0].Name.Get(), "x");
             EXPECT_EQ(t.Fields.Channels[1].Name.Get(), "Channel 1");
         }},
        {"HugeNestedCountsOnATinyFile", WithPreamble(DeepKnownMember(tags::Cell).Zeros(7)), Outcome::False, 1, -1},
        {"HugeNestedCountsOfUnknownArrays", WithPreamble(DeepKnownMember(tags::Name).Counted("a").Counted("b")),
         Outcome::False, 1, -1},
        {"SkippedStringMemberTruncated",
         WithPreamble(Bytes().U16(0x8877).U8(1).U16(0x0477).U16(60000).Counted("a").Counted("b")), Outcome::False, 1,
         -1},
        {"SkippedTextMemberTruncated", WithPreamble(Bytes().U16(0xA877).U8(1).U16(0x0477).U16(60000).U16(1).Str("a")),
         Outcome::False, 1, -1},
        {"SkippedMemberDimensionsTruncated", WithPreamble(Bytes().U16(0x2877).U8(3).U16(0x0477).U16(2)), Outcome::False,
         1, -1},
        // Skips move without reading: running past the end just ends the records.
        {"SkippedBlockPastTheEnd", WithPreamble(Bytes().U16(0xB077).U32(0xFFFFFFFF).Str("abc")), Outcome::True, 0, 0},
        {"SkippedFixedPastTheEnd", WithPreamble(Bytes().U16(0x6077).Zeros(3)), Outcome::True, 0, 0},
        {"SkippedCountedPastTheEnd", WithPreamble(Bytes().U16(0x8077).U8(200).Str("abc")), Outcome::True, 0, 0},
        {"SkippedRawMemberPastTheEnd", WithPreamble(Bytes().U16(0x0877).U8(1).U16(0x0477).U16(65535).U16(65535)),
         Outcome::True, 0, 0},
    };
}

class BadInputTest : public CodecTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInputTest, GivesTheStatedResult) {
    const BadCase& c = GetParam();
    WriteAll(path, c.file);
    // Shows whether ReadHeader set LastError; the cases that expect 55 are those where it must
    // not.
    h->LastError = 55;
    const TTestFields before = h->Fields;
    const auto start = std::chrono::steady_clock::now();
    switch (c.outcome) {
        case Outcome::True: EXPECT_TRUE(h->ReadHeader()); break;
        case Outcome::False: EXPECT_FALSE(h->ReadHeader()); break;
        case Outcome::Throws: EXPECT_THROW(h->ReadHeader(), ERangeError); break;
    }
    // Damaged counts must not keep the reader busy.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Compares number and text of the boxes at once: a count of 0 gives an empty list.
    EXPECT_EQ(Errors(), std::vector<std::string>(static_cast<std::size_t>(c.boxes), "Unexpected end of file."));
    EXPECT_EQ(h->LastError, c.lastError);
    ExpectReleased();
    if (c.check) {
        c.check(*h);
    } else if ((c.outcome != Outcome::True && c.boxes == 0) || c.lastError == 55) {
        // Reached without a check of its own by the cases that must not store anything: failures
        // without a box, and those that left LastError alone. Failures with a box after the
        // preamble may have stored earlier elements and are not compared.
        EXPECT_EQ(std::memcmp(&before, &h->Fields, sizeof before), 0);
    }
    if (c.lastError == 55 && c.outcome != Outcome::Throws) {
        // These are the files too short for a preamble, so no version was read from them.
        EXPECT_EQ(h->ReadContainerVersion, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, ::testing::ValuesIn(BadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- schema faults found by the encoder ------------------------------------------------

struct SchemaFaultCase {
    const char* name;
    Schema schema;
};

class SchemaFaultTest : public CodecTest, public ::testing::WithParamInterface<SchemaFaultCase> {};

TEST_P(SchemaFaultTest, WritingAndMeasuringAreRangeFailures) {
    h->Schema = GetParam().schema;
    // Measuring walks the same elements as writing and must find the fault too, although it has no
    // file.
    EXPECT_THROW(h->MeasureHeader(), ERangeError);
    // Measuring that ends in an exception must still clean up, or the write below would start from
    // the state it left.
    EXPECT_TRUE(h->TagFile.WriteEnabled);
    EXPECT_EQ(h->TagFile.Table, nullptr);
    EXPECT_THROW(h->WriteHeader(true), ERangeError);
    // The file was created before the encoder failed, so it exists and must be closed again
    // despite the exception.
    ExpectReleased();
}

// The first three place ten or nine bytes at the last field, which has fewer. A negative stride is
// no fault in itself, as the backward runs above show; what fails is an element outside the
// record.
INSTANTIATE_TEST_SUITE_P(
    Schemas, SchemaFaultTest,
    ::testing::Values(SchemaFaultCase{"ScalarBeyondTheRecord", Scalar(0x6099, 0, offsetof(TTestFields, Tail))},
                      SchemaFaultCase{"RawScalarBeyondTheRecord", Scalar(0x0099, 9, offsetof(TTestFields, Tail))},
                      SchemaFaultCase{"TextBeyondTheRecord", Scalar(0xA099, 9, offsetof(TTestFields, Tail))},
                      SchemaFaultCase{"StrideBeyondTheRecord",
                                      [](TTestHeader& t) {
                                          // The first element is inside the record, but the second
                                          // lies 100000 bytes further on, far past the end.
                                          t.DeclareArray(tags::Channels, -1, 100000, 256);
                                          t.DeclareChannelMember(tags::Kind, 0, 0);
                                      }},
                      SchemaFaultCase{"NegativeStride",
                                      [](TTestHeader& t) {
                                          // The member sits at offset 0, so its second element
                                          // would be at -4, in front of the record.
                                          t.DeclareArray(tags::Channels, -1, -4, 2);
                                          t.DeclareMember(tags::Kind, static_cast<std::int16_t>(tags::Channels), 0, 0);
                                      }},
                      SchemaFaultCase{"NegativeCount",
                                      [](TTestHeader& t) {
                                          t.DeclareArray(tags::Channels, -1, ChannelStride, -1);
                                          t.DeclareChannelMember(tags::Kind, 0, 0);
                                      }},
                      SchemaFaultCase{"SixArrayLevels",
                                      [](TTestHeader& t) {
                                          t.DeclareArray(0x0411, -1, 2, 1);
                                          // Adds five arrays to the first one, which makes six
                                          // levels, one more than a member may have.
                                          for (std::uint16_t a = 0x0412; a <= 0x0416; ++a)
                                              t.DeclareArray(a, static_cast<std::int16_t>(a - 1), 2, 1);
                                          t.DeclareMember(0x2817, 0x0416, 0, GridAt);
                                      }},
                      SchemaFaultCase{"ArrayInsideItself",
                                      [](TTestHeader& t) {
                                          // Following the parents from here never arrives at -1,
                                          // so this has to end as a failure and not as an endless
                                          // loop.
                                          t.DeclareArray(0x0411, 0x0411, 2, 1);
                                          t.DeclareMember(0x2817, 0x0411, 0, GridAt);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodecTest, DeclaredInvalidTypesFailWithoutABox) {
    // The types 7, 9 and 15. Type 11 is not among them because declaring it already ends the
    // program.
    for (std::uint16_t tag : {0x7099, 0x9099, 0xF099}) {
        h->Schema = [tag](TTestHeader& t) {
            // A valid field comes first, yet the file stays empty: the header is encoded
            // completely before any of it is written.
            t.DeclareScalar(tags::Flag, 0, offsetof(TTestFields, Flag));
            t.DeclareScalar(tag, 0, 0);
        };
        EXPECT_FALSE(h->WriteHeader(true));
        EXPECT_EQ(h->LastError, -1);
        EXPECT_EQ(ReadAll(path), ByteVector{});  // nothing of a header that could not be encoded
        // 0 is the answer for a schema that cannot be encoded, in contrast to the range failures
        // above, which throw.
        EXPECT_EQ(h->MeasureHeader(), 0);
        EXPECT_EQ(h->EncodedSize(), 0);
        h->Schema = [tag](TTestHeader& t) {
            t.DeclareArray(tags::Channels, -1, ChannelStride, 256);
            // The same type as a member, such as 0x7899, so that the path for array elements is
            // covered as well as the one for scalars.
            t.DeclareChannelMember(static_cast<std::uint16_t>(tag | TagMemberFlag), 0, 0);
        };
        EXPECT_FALSE(h->WriteHeader(true));
        EXPECT_EQ(RecordsOf(path), ByteVector{});
    }
    EXPECT_TRUE(Errors().empty());
}

// The encoder writes into memory; the file sees the header in one write, so a
// failing file gives one box, not one per element.
TEST_F(CodecTest, AFailedWriteShowsOneBox) {
    WriteAll(path, {});
    // A handle opened only for reading makes the write fail without a full disk or a size limit.
    platform::File readOnly(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessRead));
    ASSERT_TRUE(readOnly.valid());
    TTagFile& tf = h->TagFile;
    // The handle is only lent here: readOnly still owns it and closes it below.
    tf.Attach(readOnly.get());
    BuildTable(tf, h->FieldRecord(), [&] { h->DeclareGrid(); });
    // Encoding succeeds on a handle that cannot be written, because the bytes are still in memory.
    // The failure comes with FlushWrites.
    EXPECT_TRUE(WriteFields(tf));
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(tf.FlushWrites());
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    EXPECT_EQ(tf.ErrorCode, -1);
    // Detached before the file is closed, so that tf is not left with a handle that is no longer
    // open.
    tf.Detach();
    readOnly.Close();
    EXPECT_EQ(ReadAll(path), ByteVector{});
}

}  // namespace
}  // namespace qtx::test
