// The file access record: exact transfers and their boxes, the two string
// encodings, position and skip, the preamble, the table and the record bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "support/TestSupport.h"
#include "tagheader/TagFile.h"

namespace qtx::test {
namespace {

using platform::FileHandle;
using platform::InvalidHandle;

// Runs the tag file record against small real files and compares results, error codes, message
// boxes and the bytes left on disk. A test usually calls Open, which writes the starting bytes and
// attaches the handle to tf, then makes its calls on tf. Writes collect in memory until a flush,
// so Written flushes and closes the handle before it reads the file back. Boxes land in the
// DialogScope, where a failure can be checked by its exact text. The table, checksum and record
// bound tests at the end need no file.
class TagFileTest : public ::testing::Test {
protected:
    TempDir dir;
    DialogScope dialogs;
    TTagFile tf;
    platform::File handle;
    // Built from dir, so dir has to stay declared above it: members are initialised in declaration
    // order.
    std::string path = dir.File("h.bin");

    // Attaches a file holding bytes, opened with the given access.
    void Open(const std::vector<std::uint8_t>& bytes, int access = platform::AccessReadWrite) {
        handle.Close();  // the open is exclusive
        WriteAll(path, bytes);
        handle = platform::File(platform::SystemFiles(), platform::SystemFiles().Open(path, access));
        ASSERT_TRUE(handle.valid());
        // Attaching also resets ErrorCode, which lets a loop call Open repeatedly on the same tf
        // without carrying over the last failure.
        tf.Attach(handle.get());
    }
    // The file after the pending writes went in.
    std::vector<std::uint8_t> Written() {
        // The result is ignored because failure tests also come through here to look at what is
        // left on disk. The handle must be closed before ReadAll, since the open is exclusive, so
        // tf needs a new Open before further file access.
        tf.FlushWrites();
        handle.Close();
        return ReadAll(path);
    }
    const std::vector<std::string>& Errors() const { return dialogs.Boxes.Errors; }
};

TEST_F(TagFileTest, ReadBytesGivesExactlyTheRequestedBytes) {
    Open({1, 2, 3, 4});
    std::uint8_t buf[3] = {};
    ASSERT_TRUE(tf.ReadBytes(buf, 3));
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(tf.ErrorCode, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(TagFileTest, ShortReadShowsUnexpectedEndOfFile) {
    Open({1, 2});
    std::uint8_t buf[4] = {};
    EXPECT_FALSE(tf.ReadBytes(buf, 4));
    EXPECT_EQ(tf.ErrorCode, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
}

TEST_F(TagFileTest, FailingHandleShowsTheSystemMessage) {
    // A read that fails outright shows the system's own message, while one that merely comes up
    // short shows the fixed end of file text.
    tf.Attach(InvalidHandle);
    std::uint8_t b = 0;
    EXPECT_FALSE(tf.ReadBytes(&b, 1));
    EXPECT_EQ(tf.ErrorCode, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{platform::SysErrorMessage(platform::ErrorInvalidHandle)});
}

TEST_F(TagFileTest, FailedWriteShowsUnexpectedEndOfFileNeverTheSystemText) {
    Open({9, 9}, platform::AccessRead);
    const std::uint8_t b[2] = {1, 2};
    EXPECT_TRUE(tf.WriteBytes(b, 2));  // kept in memory
    EXPECT_TRUE(Errors().empty());
    EXPECT_FALSE(tf.FlushWrites());
    EXPECT_EQ(tf.ErrorCode, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    EXPECT_EQ(Written(), (std::vector<std::uint8_t>{9, 9}));
}

TEST_F(TagFileTest, WriteToAFullDiskShowsOneBoxAndLeavesTheFileAsItWas) {
    if (!FileSizeLimit::Available()) GTEST_SKIP() << "no limit on the size of a process's files here";
    const std::vector<std::uint8_t> before{1, 2, 3, 4, 5, 6, 7, 8};
    Open(before);
    tf.SkipBytes(4);
    // The two strings take 1 + 3 and 2 + 3 bytes, so the flush wants offsets 4 to 12 of an 8 byte
    // file. With the limit at 10 it gets partway, overwriting old bytes and growing the file, and
    // both effects have to be undone.
    EXPECT_TRUE(tf.WriteCounted("abc"));
    EXPECT_TRUE(tf.WriteText("abc"));
    {
        FileSizeLimit limit(10);  // 6 of the 9 bytes fit
        EXPECT_FALSE(tf.FlushWrites());
    }
    EXPECT_EQ(tf.ErrorCode, -1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    EXPECT_EQ(Written(), before);  // the old bytes and the old length
}

TEST_F(TagFileTest, PendingWritesGoInWithOneWriteAtTheirOffset) {
    Open(std::vector<std::uint8_t>(12, 0xEE));
    tf.SkipBytes(2);
    const std::uint8_t a[3] = {1, 2, 3}, b[2] = {9, 9};
    EXPECT_TRUE(tf.WriteBytes(a, 3));
    // Pending covers offsets 2 to 4 with 1, 2, 3. Writing 9, 9 at offset 3 replaces its last two
    // bytes in place, giving 1, 9, 9 and still one block.
    tf.Position = 3;  // overlapping the pending bytes
    EXPECT_TRUE(tf.WriteBytes(b, 2));
    // Offset 8 does not touch the pending block, which ends before 5, so the block is flushed and
    // a new one starts with the single byte.
    tf.Position = 8;  // a gap: what is pending goes in first
    EXPECT_TRUE(tf.WriteBytes(a, 1));
    EXPECT_EQ(tf.Pending, std::vector<std::uint8_t>{1});
    EXPECT_EQ(Written(), (std::vector<std::uint8_t>{0xEE, 0xEE, 1, 9, 9, 0xEE, 0xEE, 0xEE, 1, 0xEE, 0xEE, 0xEE}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(TagFileTest, ErrorCodeStaysUntilTheNextAttach) {
    Open({});
    std::uint8_t b = 0;
    tf.ReadBytes(&b, 1);
    // The size query succeeds, yet it must not wipe the -1 left by the failed read.
    tf.FileSize();
    EXPECT_EQ(tf.ErrorCode, -1);
    tf.WriteEnabled = false;
    tf.Count = 7;
    tf.Capacity = 9;
    // Replaces the 9 set above, which is why 3 is the capacity that survives the attach.
    tf.AllocateTable(3);
    tf.Attach(handle.get());
    EXPECT_EQ(tf.ErrorCode, 0);
    EXPECT_TRUE(tf.WriteEnabled);
    EXPECT_EQ(tf.Table, nullptr);
    EXPECT_EQ(tf.Capacity, 3);  // left for the next table construction
}

// One string and the complete file content expected from writing it; name becomes the suffix of
// the test's name.
struct EncodeCase {
    const char* name;
    bool text;  // WriteText instead of WriteCounted
    std::string value;
    std::vector<std::uint8_t> bytes;
};

class TagFileEncodeTest : public TagFileTest, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(TagFileEncodeTest, WritesTheEncoding) {
    const EncodeCase& c = GetParam();
    Open({});
    EXPECT_TRUE(c.text ? tf.WriteText(c.value) : tf.WriteCounted(c.value));
    EXPECT_EQ(Written(), c.bytes);
    EXPECT_TRUE(Errors().empty());
}

// Counted strings carry a one byte length, texts a two byte length with the low byte first. A text
// stops at its first zero: the five characters ab, zero, cd are stored with length 2. The explicit
// 5 is needed there, or std::string itself would stop at the zero.
INSTANTIATE_TEST_SUITE_P(
    Strings, TagFileEncodeTest,
    ::testing::Values(EncodeCase{"EmptyCounted", false, "", {0x00}},
                      EncodeCase{"Counted", false, "abc", {0x03, 'a', 'b', 'c'}},
                      EncodeCase{"EmptyText", true, "", {0x00, 0x00}},
                      EncodeCase{"Text", true, "hello", {0x05, 0x00, 'h', 'e', 'l', 'l', 'o'}},
                      EncodeCase{"TextEndsAtItsZero", true, std::string("ab\0cd", 5), {0x02, 0x00, 'a', 'b'}},
                      EncodeCase{"HighCharacters", false, "\xE9\xFF", {0x02, 0xE9, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagFileTest, OverlongStringsAreRangeFailures) {
    Open({});
    // The largest lengths are 255 and 65535, the most the length fields can hold. A refused string
    // leaves nothing pending, so the file ends up with just the last text: 2 + 65535 = 65537
    // bytes.
    EXPECT_THROW(tf.WriteCounted(std::string(256, 'x')), ERangeError);
    EXPECT_THROW(tf.WriteText(std::string(65536, 'x')), ERangeError);
    EXPECT_TRUE(tf.WriteText(std::string(65535, 'x')));
    EXPECT_EQ(Written().size(), 65537u);
}

TEST_F(TagFileTest, ReadCountedAndReadText) {
    Open({0x03, 'a', 'b', 'c', 0x02, 0x00, 'h', 'i'});
    EXPECT_EQ(tf.ReadCounted(), std::optional<std::string>("abc"));
    EXPECT_EQ(tf.ReadText(), std::optional<std::string>("hi"));
    EXPECT_EQ(tf.ErrorCode, 0);
}

TEST_F(TagFileTest, ZeroLengthGivesNothingWithoutAnError) {
    Open({0x00, 0x00, 0x00, 0x7F});
    // An empty string and a failed read both return nullopt, so only ErrorCode tells them apart.
    // The length field is still consumed: one byte here, two for the text below.
    EXPECT_EQ(tf.ReadCounted(), std::nullopt);
    EXPECT_EQ(tf.FilePosition(), 1);
    EXPECT_EQ(tf.ReadText(), std::nullopt);
    EXPECT_EQ(tf.FilePosition(), 3);
    EXPECT_EQ(tf.ErrorCode, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(TagFileTest, LengthsRunningPastTheEndAreReadErrors) {
    // In order: 5 characters promised and 2 present, no length byte at all, 16 promised and 1
    // present, and a two byte length cut in half.
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool text;
    } cases[] = {{{0x05, 'a', 'b'}, false}, {{}, false}, {{0x10, 0x00, 'a'}, true}, {{0x01}, true}};
    for (const Case& c : cases) {
        // Boxes accumulate over the loop, so they are cleared to let the comparison demand exactly
        // one per case.
        dialogs.Boxes.Errors.clear();
        Open(c.bytes);
        EXPECT_EQ(c.text ? tf.ReadText() : tf.ReadCounted(), std::nullopt);
        EXPECT_EQ(tf.ErrorCode, -1);
        EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    }
}

TEST_F(TagFileTest, PositionSizeAndSkip) {
    Open(std::vector<std::uint8_t>(50, 0));
    tf.SkipBytes(7);
    EXPECT_EQ(tf.FilePosition(), 7);
    EXPECT_EQ(tf.FileSize(), 50);
    EXPECT_EQ(tf.FilePosition(), 7);  // the size query keeps the position
    tf.SkipBytes(0);
    EXPECT_EQ(tf.FilePosition(), 7);
    tf.SkipBytes(100);  // past the end is not checked here
    EXPECT_EQ(tf.FilePosition(), 107);
    EXPECT_EQ(tf.FileSize(), 50);
    // A negative skip is a caller's mistake and throws; it is not recorded as a file error, so
    // ErrorCode stays 0.
    EXPECT_THROW(tf.SkipBytes(-1), ERangeError);
    EXPECT_EQ(tf.ErrorCode, 0);
}

TEST_F(TagFileTest, ByteCountOverflowIsARangeFailure) {
    // 2147483600 + 47 is exactly the largest signed 32-bit value. One more has to throw instead of
    // wrapping to a negative count.
    tf.ByteCount = 2147483600;
    tf.AddToCount(47);
    EXPECT_EQ(tf.ByteCount, 2147483647);
    EXPECT_THROW(tf.AddToCount(1), ERangeError);
}

TEST(PreambleChecksum, SumsBytes0To134) {
    TPreamble p{};
    std::memcpy(&p, "abc", 3);
    // 97 + 98 + 99 = 294, and 294 - 256 = 38: the sum is kept modulo 256.
    EXPECT_EQ(TTagFile::PreambleChecksum(p), 38);
    p.Checksum = 200;  // byte 135 is not part of the sum
    EXPECT_EQ(TTagFile::PreambleChecksum(p), 38);
    std::memset(&p, 0xFF, sizeof p);
    EXPECT_EQ(TTagFile::PreambleChecksum(p), (135 * 255) % 256);
}

TEST_F(TagFileTest, WritePreambleStoresAFreshChecksumAtOffset0) {
    Open(std::vector<std::uint8_t>(200, 0xEE));
    // Moves away from the start to show that WritePreamble goes to offset 0 by itself. The stale
    // checksum 1 is replaced in the caller's p as well as in the file.
    tf.SkipBytes(150);
    TPreamble p{};
    std::memcpy(&p, "abc", 3);
    p.Checksum = 1;
    ASSERT_TRUE(tf.WritePreamble(p));
    EXPECT_EQ(p.Checksum, 38);
    const auto bytes = Written();
    ASSERT_EQ(bytes.size(), 200u);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[135], 38);
    EXPECT_EQ(bytes[136], 0xEE);
}

TEST_F(TagFileTest, ReadPreambleFromOffset0) {
    std::vector<std::uint8_t> bytes(140, 0);
    bytes[0] = 'Q';
    bytes[135] = 77;
    Open(bytes);
    tf.SkipBytes(20);
    TPreamble p{};
    ASSERT_TRUE(tf.ReadPreamble(p));
    EXPECT_EQ(p.Identification[0], 'Q');
    EXPECT_EQ(p.Checksum, 77);  // not validated
    EXPECT_EQ(tf.FilePosition(), 136);
}

TEST_F(TagFileTest, ShortPreambleIsUnexpectedEndOfFile) {
    // 135 bytes is the closest miss: only the checksum byte is absent.
    for (std::size_t n : {0u, 100u, 135u}) {
        dialogs.Boxes.Errors.clear();
        Open(std::vector<std::uint8_t>(n, 1));
        TPreamble p{};
        EXPECT_FALSE(tf.ReadPreamble(p)) << n;
        EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."}) << n;
    }
}

TEST(TagFileTable, FindTagMatchesTheWholeTag) {
    TTagFile tf;
    tf.Found = true;
    // Without a table the search returns before touching Found, so the true set above survives.
    // With a table, Found follows the result.
    EXPECT_EQ(tf.FindTag(0x20C8), -1);  // no table
    EXPECT_TRUE(tf.Found);
    tf.AllocateTable(4);
    // The tag 0x20C8 is entered twice, at 0 and 3, and the search returns the first. The middle
    // entries differ from it only in their high bits.
    for (std::uint16_t tag : {0x20C8, 0x28C8, 0x30C8, 0x20C8}) tf.Table[tf.Count++].Tag = tag;
    EXPECT_EQ(tf.FindTag(0x20C8), 0);
    EXPECT_TRUE(tf.Found);
    EXPECT_EQ(tf.FindTag(0x28C8), 1);
    EXPECT_EQ(tf.FindTag(0x24C8), -1);  // array flag differs
    EXPECT_FALSE(tf.Found);
    EXPECT_EQ(tf.FindTag(0x50C8), -1);  // type differs
    tf.Count = 1;                       // only entries 0..Count-1 are scanned
    EXPECT_EQ(tf.FindTag(0x30C8), -1);
}

TEST(TagFileTable, AllocateAndClear) {
    TTagFile tf;
    tf.Count = 5;
    EXPECT_TRUE(tf.AllocateTable(0));
    EXPECT_NE(tf.Table, nullptr);  // an empty table is still a table
    EXPECT_EQ(tf.Count, 0);
    EXPECT_EQ(tf.Capacity, 0);
    tf.AllocateTable(3);
    tf.Count = 2;
    EXPECT_EQ(tf.Capacity, 3);
    tf.ClearTable();
    EXPECT_EQ(tf.Table, nullptr);
    EXPECT_EQ(tf.Count, 0);
}

TEST(TagFileRecord, BytesOutsideTheRecordAreRangeFailures) {
    std::uint8_t record[10] = {};
    TTagFile tf;
    tf.Record = record;
    EXPECT_EQ(tf.RecordBytes(0, 10), record);
    // An empty range is allowed right at the end, offset 10, but not at 11.
    EXPECT_EQ(tf.RecordBytes(10, 0), record + 10);
    EXPECT_EQ(tf.RecordBytes(4, 6), record + 4);
    EXPECT_THROW(tf.RecordBytes(5, 6), ERangeError);
    EXPECT_THROW(tf.RecordBytes(-1, 1), ERangeError);
    EXPECT_THROW(tf.RecordBytes(11, 0), ERangeError);
    EXPECT_THROW(tf.RecordBytes(2, -1), ERangeError);
    // Offset plus length would overflow 64 bits here, so the bounds check must not depend on a
    // plain sum of the two.
    EXPECT_THROW(tf.RecordBytes(INT64_MAX, 2), ERangeError);
    EXPECT_THROW(tf.RecordBytes(1, INT64_MAX), ERangeError);
    tf.Detach();
    EXPECT_THROW(tf.RecordBytes(0, 1), ERangeError);
}

}  // namespace
}  // namespace qtx::test
