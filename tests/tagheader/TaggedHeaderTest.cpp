// The header object: creation, identification, reading and writing files with
// their boxes, and the confirmation before a newer format is overwritten.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSchema.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// Drives a header object through complete files and checks fields, file bytes, boxes and state
// after each operation. Init fills in defaults and a preamble without opening the path; ReadHeader
// takes over the file's preamble and fields; WriteHeader creates the file with true and rewrites
// its front with false. Reading also records the file's versions and sets State, and these decide
// whether a later rewrite asks for confirmation. Later groups cover the 1048576 byte limit on the
// header region, encoding in memory, and what remains after failures and exceptions.
const char* const NewerFormatText =
    "File format version is newer than the format\rsupported by program.\r\r"
    "If you confirm the operation, some file data\rcan be lost. Confirm?";

// Pins the clock that Init reads for the creation stamp. The destructor installs an empty hook,
// not the previous one, so two of these must not overlap: ending the inner one would also end the
// outer one's fixed time.
class FixedClock {
public:
    explicit FixedClock(platform::DateTimeParts p) {
        platform::SetClockHook([p] { return p; });
    }
    ~FixedClock() { platform::SetClockHook({}); }
};

class HeaderTest : public ::testing::Test {
protected:
    TempDir dir;
    DialogScope dialogs;
    // Only a name at first: no file exists until a test writes one, which the missing file tests
    // rely on.
    std::string path = dir.File("rec.hdr");

    const std::vector<std::string>& Errors() const { return dialogs.Boxes.Errors; }
    const std::vector<std::string>& Confirmations() const { return dialogs.Boxes.Confirmations; }
};

// ---- Init and identification ------------------------------------------------------

TEST_F(HeaderTest, InitGivesDefaultsAndIdentificationWithoutTouchingFiles) {
    FixedClock clock({2023, 4, 5, 6, 7, 8, 999});
    auto h = NewHeader(path);
    EXPECT_EQ(h->OpenMode, 2);
    EXPECT_EQ(h->FileName, path);
    EXPECT_EQ(h->LastError, 0);
    EXPECT_EQ(h->ReadContainerVersion, -1);
    EXPECT_EQ(h->Handle, platform::InvalidHandle);
    EXPECT_EQ(V(h->Fields.ChannelCount), 1);
    EXPECT_EQ(h->Fields.Channels[255].Name.Get(), "Channel 255");
    EXPECT_FALSE(platform::SystemFiles().Exists(path));

    const TPreamble& p = h->Preamble;
    // Eleven letters and the 0x1A terminator make 12 bytes; the next check wants zeros in the
    // other 68 of the 80 byte field.
    EXPECT_EQ(std::string(p.Identification, 12), std::string("Test header\x1A"));
    EXPECT_EQ(std::memcmp(p.Identification + 12, ByteVector(68, 0).data(), 68), 0);
    EXPECT_EQ(V(p.ContainerVersion), 4096);
    EXPECT_EQ(V(p.FormatCode), 99);
    EXPECT_EQ(V(p.FormatVersion), 256);
    EXPECT_EQ(h->OwnContainerVersion, 4096);
    EXPECT_EQ(h->OwnFormatCode, 99);
    EXPECT_EQ(h->OwnFormatVersion, 256);
    EXPECT_EQ(V(p.Reserved), 0);
    EXPECT_EQ(V(p.CreatedYear), 2023);
    EXPECT_EQ(V(p.CreatedMonth), 4);
    EXPECT_EQ(V(p.CreatedDay), 5);
    EXPECT_EQ(V(p.CreatedHour), 6);
    EXPECT_EQ(V(p.CreatedMinute), 7);
    EXPECT_EQ(V(p.CreatedSecond), 8);
    EXPECT_EQ(p.Title[0], 0);
    // Init leaves the checksum at zero, since it is computed when the header is encoded.
    EXPECT_EQ(V(p.Checksum), 0);
}

TEST_F(HeaderTest, OpenModeOfInit) {
    WriteAll(path, {});
    // -1 lets Init choose: 2 for a writable or missing file, 0 for one marked read-only. An
    // explicit mode is taken as given, even 2 on a read-only file.
    EXPECT_EQ(NewHeader(path, -1)->OpenMode, 2);
    EXPECT_EQ(NewHeader(path, 0)->OpenMode, 0);
    EXPECT_EQ(NewHeader(path, 3)->OpenMode, 3);
    ASSERT_TRUE(platform::SystemFiles().SetReadOnly(path, true));
    EXPECT_EQ(NewHeader(path, -1)->OpenMode, 0);
    EXPECT_EQ(NewHeader(path, 2)->OpenMode, 2);
    EXPECT_EQ(NewHeader(dir.File("missing"), -1)->OpenMode, 2);
    platform::SystemFiles().SetReadOnly(path, false);
}

TEST_F(HeaderTest, SetIdentificationCutsItsTexts) {
    auto h = NewHeader(path);
    // Both texts are too long. The identification keeps 79 characters so that its terminator fits
    // into byte 79, and the title, whose byte 0 is its length, keeps 30 of 40.
    h->SetIdentification(std::string(100, 'i'), 1, 2, 3, -1, std::string(40, 't'));
    const TPreamble& p = h->Preamble;
    EXPECT_EQ(std::string(p.Identification, 79), std::string(79, 'i'));
    EXPECT_EQ(p.Identification[79], '\x1A');
    EXPECT_EQ(V(p.Reserved), -1);  // widened with its sign
    EXPECT_EQ(p.Title[0], 30);
    EXPECT_EQ(p.Title[30], 't');
    // Shorter texts over longer ones: the zeros checked behind them show that nothing of the
    // earlier i and t runs remains.
    h->SetIdentification("", 1, 2, 3, 0, "ab");
    EXPECT_EQ(p.Identification[0], '\x1A');
    EXPECT_EQ(p.Identification[1], 0);
    EXPECT_EQ(p.Title[0], 2);
    EXPECT_EQ(p.Title[3], 0);
}

// ---- writing and reading files ----------------------------------------------------------

TEST_F(HeaderTest, CreatedFileHoldsThePreambleWithItsChecksum) {
    auto h = NewHeader(path);
    ASSERT_TRUE(h->WriteHeader(true));
    EXPECT_EQ(h->LastError, 0);
    const ByteVector bytes = ReadAll(path);
    // 136 bytes of preamble and the 2 byte end tag already make 138, so more than that means field
    // records were written too.
    ASSERT_GT(bytes.size(), 138u);
    TPreamble p;
    std::memcpy(&p, bytes.data(), sizeof p);
    EXPECT_EQ(std::memcmp(p.Identification, h->Preamble.Identification, 80), 0);
    EXPECT_EQ(V(p.Checksum), TTagFile::PreambleChecksum(p));
    // The checksum is also stored back into the object, so its preamble matches the one on disk.
    EXPECT_EQ(V(h->Preamble.Checksum), p.Checksum);
    // The end tag 0x0FFF, low byte first, closes the header.
    EXPECT_EQ(ByteVector(bytes.end() - 2, bytes.end()), (ByteVector{0xFF, 0x0F}));
    EXPECT_EQ(h->Handle, platform::InvalidHandle);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(HeaderTest, CreateReplacesAnExistingFileByTheHeaderAlone) {
    WriteAll(path, ByteVector(50000, 0xAB));
    auto h = NewHeader(path);
    ASSERT_TRUE(h->WriteHeader(true));
    const ByteVector bytes = ReadAll(path);
    // Finding the end tag in the last two bytes shows that the old 50000 bytes were cut off, not
    // just overwritten at the front.
    EXPECT_EQ(ByteVector(bytes.end() - 2, bytes.end()), (ByteVector{0xFF, 0x0F}));
    EXPECT_LT(bytes.size(), 50000u);
}

TEST_F(HeaderTest, RewriteKeepsTheBytesBehindTheHeader) {
    auto h = NewHeader(path);
    ASSERT_TRUE(h->WriteHeader(true));
    ByteVector bytes = ReadAll(path);
    const std::size_t headerEnd = bytes.size();
    // Stands for data stored behind the header. The channel count is a fixed size number, so
    // changing it keeps the header's length and the rewrite must end exactly at headerEnd.
    bytes.resize(headerEnd + 4096, 0x5D);
    WriteAll(path, bytes);
    h->Fields.ChannelCount = 3;
    ASSERT_TRUE(h->WriteHeader(false));
    const ByteVector after = ReadAll(path);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(ByteVector(after.begin() + static_cast<long>(headerEnd), after.end()), ByteVector(4096, 0x5D));
}

TEST_F(HeaderTest, RewriteAfterReadWritesTheFilesOwnPreamble) {
    {
        FixedClock clock({2001, 2, 3, 4, 5, 6, 0});
        auto original = NewHeader(path);
        original->SetIdentification("Some other program", 4000, 42, 200, 7, "title");
        ASSERT_TRUE(original->WriteHeader(true));
    }
    // Damage the checksum: nothing of the preamble is checked on reading.
    ByteVector bytes = ReadAll(path);
    // Byte 135 is the last of the preamble, its checksum; inverting it guarantees a wrong value.
    bytes[135] ^= 0xFF;
    WriteAll(path, bytes);

    // A different time from the one in the file, so a rewrite that stamped the preamble anew would
    // show up as year 2030.
    FixedClock clock({2030, 1, 1, 0, 0, 0, 0});
    auto h = NewHeader(path);
    ASSERT_TRUE(h->ReadHeader());
    // The Read values report what the file holds, while the Own values stay as Init set them;
    // comparing the two format versions decides whether a rewrite asks.
    EXPECT_EQ(h->ReadContainerVersion, 4000);
    EXPECT_EQ(h->ReadFormatCode, 42);
    EXPECT_EQ(h->ReadFormatVersion, 200);
    EXPECT_EQ(h->OwnFormatCode, 99);
    ASSERT_TRUE(h->WriteHeader(false));
    EXPECT_TRUE(Confirmations().empty());  // 200 is older than 256

    const ByteVector after = ReadAll(path);
    TPreamble p;
    std::memcpy(&p, after.data(), sizeof p);
    EXPECT_EQ(std::string(p.Identification, 19), std::string("Some other program\x1A"));
    EXPECT_EQ(V(p.FormatCode), 42);
    EXPECT_EQ(V(p.Reserved), 7);
    EXPECT_EQ(V(p.CreatedYear), 2001);
    EXPECT_EQ(V(p.CreatedSecond), 6);
    EXPECT_EQ(p.Title[0], 5);
    // The rewrite keeps the file's identification, codes and date but computes the checksum again,
    // so the damaged byte is repaired.
    EXPECT_EQ(V(p.Checksum), TTagFile::PreambleChecksum(p));
}

TEST_F(HeaderTest, ReadingAMissingFileSaysNothing) {
    auto h = NewHeader(path);
    // An arbitrary marker: finding 55 afterwards proves that LastError was not touched, which a 0
    // could not show.
    h->LastError = 55;
    EXPECT_FALSE(h->ReadHeader());
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(h->LastError, 55);
    EXPECT_EQ(h->ReadContainerVersion, -1);
}

TEST_F(HeaderTest, AShortFileLeavesThePreambleAndFieldsAsTheyWere) {
    // 36 bytes short of a preamble, so reading fails before any field is decoded. The partial
    // bytes must not reach the object, and its read versions stay at -1.
    WriteAll(path, ByteVector(100, 0x33));
    auto h = NewHeader(path);
    const TPreamble before = h->Preamble;
    EXPECT_FALSE(h->ReadHeader());
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    EXPECT_EQ(std::memcmp(&before, &h->Preamble, sizeof before), 0);
    EXPECT_EQ(h->ReadContainerVersion, -1);
    EXPECT_EQ(V(h->Fields.ChannelCount), 1);
}

TEST_F(HeaderTest, LastErrorFollowsTheLastFieldStage) {
    auto h = NewHeader(path);
    // The comment claims 9 characters and only 2 follow, so the preamble is read and the field
    // stage fails with -1.
    WriteHeaderFile(path, Bytes().U16(tags::Comment).U8(9).Str("ab").Data);
    EXPECT_FALSE(h->ReadHeader());
    EXPECT_EQ(h->LastError, -1);
    WriteHeaderFile(path, Bytes().U16(0x0FFF).Data);
    EXPECT_TRUE(h->ReadHeader());
    EXPECT_EQ(h->LastError, 0);
    WriteAll(path, {});
    // An empty file fails in the preamble stage, leaving the old value in place. Callers therefore
    // have to go by the returned bool, as LastError may belong to an earlier call.
    h->LastError = 55;
    EXPECT_FALSE(h->ReadHeader());
    EXPECT_EQ(h->LastError, 55);  // the preamble stage does not set it
}

// ---- the file held elsewhere, or opened read-only ------------------------------------------

TEST_F(HeaderTest, FileHeldByAnotherOpenShowsTheSystemMessage) {
    auto h = NewHeader(path);
    ASSERT_TRUE(h->WriteHeader(true));
    const ByteVector before = ReadAll(path);
    // Opened for reading only, yet it still shuts out the header's own open, because opens are
    // exclusive.
    platform::File holder(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessRead));
    ASSERT_TRUE(holder.valid());
    const std::string sharing = platform::SysErrorMessage(platform::ErrorSharingViolation);

    EXPECT_FALSE(h->ReadHeader());
    EXPECT_EQ(Errors(), std::vector<std::string>{sharing});
    EXPECT_FALSE(h->WriteHeader(false));
    EXPECT_EQ(Errors(), (std::vector<std::string>{sharing, sharing}));
    // The create must fail before it truncates anything: the closing comparison finds the old
    // bytes intact.
    EXPECT_FALSE(h->WriteHeader(true));  // a failed create says nothing
    EXPECT_EQ(Errors().size(), 2u);
    // ReadAll could not open the file while the holder has it.
    holder.Close();
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(HeaderTest, WritingAFileOpenedReadOnlyIsUnexpectedEndOfFile) {
    auto writer = NewHeader(path);
    ASSERT_TRUE(writer->WriteHeader(true));
    const ByteVector before = ReadAll(path);
    // Mode 0 is enough for ReadHeader, and the rewrite opens the file with the same mode. The open
    // therefore succeeds and the failure comes from the write, with the fixed text instead of a
    // system message.
    auto h = NewHeader(path, 0);
    ASSERT_TRUE(h->ReadHeader());
    h->Fields.ChannelCount = 9;
    EXPECT_FALSE(h->WriteHeader(false));
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    EXPECT_EQ(ReadAll(path), before);
}

// ---- newer format versions ---------------------------------------------------------------

struct VersionCase {
    const char* name;
    // Format version put into the file's preamble, to be compared with the program's own 256.
    std::int16_t fileVersion;
    // Whether the rewrite is expected to show the confirmation box.
    bool asks;
};

class VersionTest : public HeaderTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, RewriteAsksOnlyForANewerVersion) {
    const VersionCase& c = GetParam();
    WriteHeaderFile(path, Bytes().U16(tags::ChannelCount).I16(2).U16(0x0FFF).Data, c.fileVersion);
    const ByteVector before = ReadAll(path);
    auto h = NewHeader(path);
    ASSERT_TRUE(h->ReadHeader());
    h->Fields.ChannelCount = 5;
    // Answers No in advance. In the cases that must not ask, a box that appeared anyway would make
    // the write fail as well.
    dialogs.Boxes.Answers = {false};
    const bool written = h->WriteHeader(false);
    if (c.asks) {
        EXPECT_FALSE(written);
        EXPECT_EQ(Confirmations(), std::vector<std::string>{NewerFormatText});
        EXPECT_EQ(ReadAll(path), before);  // answer No: nothing written
        dialogs.Boxes.Answers = {true};
        // The refusal is not remembered: the second attempt asks again, and this time Yes lets it
        // through.
        EXPECT_TRUE(h->WriteHeader(false));
        EXPECT_EQ(Confirmations().size(), 2u);
    } else {
        EXPECT_TRUE(written);
        EXPECT_TRUE(Confirmations().empty());
    }
    // Both branches end with a successful write, so the new count 5 is expected in the file either
    // way.
    auto reread = NewHeader(path);
    ASSERT_TRUE(reread->ReadHeader());
    EXPECT_EQ(V(reread->Fields.ChannelCount), 5);
    EXPECT_EQ(reread->ReadFormatVersion, c.fileVersion);  // the file keeps its own preamble
    EXPECT_TRUE(Errors().empty());
}

// As a signed number -1 would be below 256 and pass as older. Taken as unsigned it is 65535, which
// is newer and has to ask.
INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(VersionCase{"Newer", 257, true}, VersionCase{"Same", 256, false},
                                           VersionCase{"Older", 255, false},
                                           // compared as unsigned 16-bit numbers
                                           VersionCase{"AllBitsSet", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaderTest, AHeaderThatNeverReadTheFileNeverAsks) {
    WriteHeaderFile(path, Bytes().U16(0x0FFF).Data, 257);
    auto h = NewHeader(path);
    // The object has not looked at the file, so it knows nothing of version 257 and overwrites it
    // without a question.
    EXPECT_TRUE(h->WriteHeader(false));
    EXPECT_TRUE(Confirmations().empty());
    h->State = THeaderState::ReadFromFile;  // as if read, with the file's version
    h->ReadFormatVersion = 257;
    EXPECT_TRUE(h->WriteHeader(true));  // creating never asks
    EXPECT_TRUE(Confirmations().empty());
}

// ---- the header region in memory --------------------------------------------------------------

// Files whose records do not end within the region a header may take: each
// fails at the limit with the box that names it, without walking the file.
struct RegionCase {
    const char* name;
    // Writes the complete test file at the path it is given, preamble included where the case has
    // one.
    std::function<void(const std::string&)> make;
};

class RegionLimitTest : public HeaderTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionLimitTest, ReadingStopsAtTheLimitWithItsBox) {
    GetParam().make(path);
    auto h = NewHeader(path);
    EXPECT_FALSE(h->ReadHeader());
    EXPECT_EQ(Errors(), std::vector<std::string>{HeaderRegionLimitText});
    // The box names the limit in bytes, 1 MiB. Passing it counts as a failure of the field stage,
    // so LastError becomes -1.
    EXPECT_NE(Errors()[0].find("1048576"), std::string::npos);
    EXPECT_EQ(h->LastError, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegionLimitTest,
    ::testing::Values(
        // Zero bytes are empty records of an unknown tag, 4 bytes each.
        RegionCase{"FourMegabytesOfZeros", [](const std::string& p) { WriteAll(p, ByteVector(4'000'000, 0)); }},
        RegionCase{"SparseHundredGigabytes",
                   [](const std::string& p) {
                       WriteAll(p, {});
                       // The added length reads as zeros. At 4 bytes a record, a walk to the end
                       // would take about 26.8 billion records, so this case finishes only if
                       // reading stops at the limit.
                       ResizeFile(p, 100ull << 30);
                   }},
        // An unknown block skipped to beyond the limit, in a longer file.
        RegionCase{"SkipBeyondTheLimit",
                   [](const std::string& p) {
                       Bytes b = PreambleBytes();
                       // The block's data starts at 136 + 2 + 4 = 142 and ends at 1100142, beyond
                       // 1048576. A valid record and an end tag follow, so the skip stays inside
                       // the file and has to be reported as the limit, not as the file's end.
                       b.U16(0xB001).U32(1'100'000).Zeros(1'100'000).U16(tags::ChannelCount).I16(3).U16(0x0FFF);
                       WriteAll(p, b.Data);
                   }},
        // A record that starts in front of the limit and ends behind it.
        RegionCase{"RecordAcrossTheLimit",
                   [](const std::string& p) {
                       Bytes b = PreambleBytes();
                       // Preamble, tag, length and data end 2 bytes before the limit. The next tag
                       // fills those 2 bytes and its value lies behind them.
                       const std::uint32_t n = 1048576 - 136 - 2 - 4 - 2;
                       b.U16(0xB001).U32(n).Zeros(n).U16(tags::ChannelCount).I16(3).U16(0x0FFF);
                       WriteAll(p, b.Data);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaderTest, RecordsUpToTheLimitAndAnEndingFileReadAsBefore) {
    // The last record ends exactly at the limit.
    Bytes b = PreambleBytes();
    // Leaves 4 bytes before the limit, just enough for a 2 byte tag and a 2 byte value. The file
    // then ends without an end tag, which is accepted.
    const std::uint32_t n = 1048576 - 136 - 2 - 4 - 4;
    b.U16(0xB001).U32(n).Zeros(n).U16(tags::ChannelCount).I16(3);
    WriteAll(path, b.Data);
    auto h = NewHeader(path);
    EXPECT_TRUE(h->ReadHeader());
    EXPECT_EQ(V(h->Fields.ChannelCount), 3);
    // A skip past the end of a file below the limit ends the records.
    WriteHeaderFile(path, Bytes().U16(tags::ChannelCount).I16(4).U16(0xB001).U32(5000).Data);
    // Skipping an unknown block past the end of the file just ends the records, and the count read
    // before it is kept.
    EXPECT_TRUE(h->ReadHeader());
    EXPECT_EQ(V(h->Fields.ChannelCount), 4);
    // A record cut by the end of the file, also where the file ends at the limit.
    WriteHeaderFile(path, Bytes().U16(tags::ChannelCount).U8(5).Data);
    // A value cut in half is an error, unlike the skip above: the count needs 2 bytes and only 1
    // is there.
    EXPECT_FALSE(h->ReadHeader());
    // One byte less than a whole record fits, so the file ends in the middle of the value exactly
    // at the limit. As no bytes lie beyond, the box must speak of the end of the file and not of
    // the limit.
    const std::uint32_t m = 1048576 - 136 - 2 - 4 - 3;
    b = PreambleBytes();
    b.U16(0xB001).U32(m).Zeros(m).U16(tags::ChannelCount).U8(6);
    ASSERT_EQ(b.size(), 1048576u);
    WriteAll(path, b.Data);
    EXPECT_FALSE(h->ReadHeader());
    EXPECT_EQ(Errors(), (std::vector<std::string>{"Unexpected end of file.", "Unexpected end of file."}));
}

// ---- writing in one piece ----------------------------------------------------------------------

TEST_F(HeaderTest, EncodedSizeIsWhatAWriteWrites) {
    auto h = NewHeader(path);
    const std::int32_t empty = h->EncodedSize();
    ASSERT_TRUE(h->WriteHeader(true));
    EXPECT_EQ(static_cast<std::size_t>(empty), ReadAll(path).size());
    EXPECT_LT(empty, h->MeasureHeader());  // texts go with their length, not their capacity
    h->Fields.Comment.Set("twelve chars");
    // The text is 12 characters long and replaces an empty comment, so the size grows by exactly
    // that much.
    EXPECT_EQ(h->EncodedSize(), empty + 12);
    // Working out the size leaves no tag table behind, but it does bring the preamble's checksum
    // up to date.
    EXPECT_EQ(h->TagFile.Table, nullptr);
    EXPECT_EQ(V(h->Preamble.Checksum), TTagFile::PreambleChecksum(h->Preamble));
}

TEST_F(HeaderTest, AFailedRewriteShowsOneBoxAndKeepsTheOldHeader) {
    if (!FileSizeLimit::Available()) GTEST_SKIP() << "no limit on the size of a process's files here";
    auto h = NewHeader(path);
    ASSERT_TRUE(h->WriteHeader(true));
    const ByteVector before = ReadAll(path);
    // A longer comment moves every record behind it and grows the file.
    h->Fields.Comment.Set(std::string(30, 'c'));
    h->Fields.ChannelCount = 7;
    {
        // The 30 character comment makes the header 30 bytes longer and the limit allows only 10
        // more. The write breaks off partway, after old records could already be overwritten, so
        // the original content must be put back.
        FileSizeLimit limit(before.size() + 10);
        EXPECT_FALSE(h->WriteHeader(false));
    }
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unexpected end of file."});
    EXPECT_EQ(h->LastError, -1);
    EXPECT_EQ(ReadAll(path), before);
    auto reread = NewHeader(path);
    ASSERT_TRUE(reread->ReadHeader());
    // The object still holds 7 after the failure; a fresh read shows that the file kept the old 1.
    EXPECT_EQ(V(reread->Fields.ChannelCount), 1);
}

// A header encoded again and again (as a writer rewrites it for each new
// sample count) may write unchanged member records as an earlier encoding on
// the same thread wrote them; whatever changed in between, every encoding is
// the one that a fresh object with the same values gives on a thread that
// has encoded nothing before.
TEST_F(HeaderTest, EveryEncodingIsWhatAFreshObjectEncodes) {
    // The steps run in order on one object and their changes add up, so a step may undo or build
    // on an earlier one; moving one changes what the later ones test.
    struct Step {
        const char* Name;
        std::function<void(TTestHeader&)> Change;
        bool Throws = false;
    };
    // Taken from an untouched object, so the later step can restore exactly the name that was
    // first encoded.
    const std::string originalName = TTaggedHeader::Init<TTestHeader>(-1, path)->Fields.Channels[200].Name.Get();
    const std::vector<Step> steps = {
        {"nothing", [](TTestHeader&) {}},
        {"a scalar", [](TTestHeader& h) { h.Fields.ChannelCount = 5; }},
        {"a counted member", [](TTestHeader& h) { h.Fields.Channels[200].Name.Set("renamed"); }},
        {"a fixed member", [](TTestHeader& h) { h.Fields.Channels[0].Gain = -2.5; }},
        {"a counted member back", [&](TTestHeader& h) { h.Fields.Channels[200].Name.Set(originalName); }},
        {"the last raw byte", [](TTestHeader& h) { h.Fields.Channels[255].Raw[4] = 0x7E; }},
        {"a text member", [](TTestHeader& h) { std::strcpy(h.Fields.Channels[17].Label, "mV"); }},
        {"a cell of the nested arrays", [](TTestHeader& h) { h.SetGridCell(100 + 8, 321); }},
        {"fewer channel records",
         [](TTestHeader& h) {
             h.Schema = [](TTestHeader& s) {
                 // The new schema has 40 channel records with the name as their only member, so
                 // nothing kept from the full schema's encoding may be reused blindly.
                 s.DeclareArray(tags::Channels, -1, ChannelStride, 40);
                 s.DeclareChannelMember(tags::Name, 16, offsetof(TTestChannel, Name));
             };
         }},
        {"a member outside the record, after a changed one",
         [](TTestHeader& h) {
             // The name changes together with a schema that cannot be encoded. The two steps after
             // it bring back the full schema, then the old name, to show that the aborted encoding
             // left nothing wrong behind.
             h.Fields.Channels[1].Name.Set("one");
             h.Schema = [](TTestHeader& s) {
                 s.DeclareChannels();
                 // Placed at the last byte of the fields, so the member runs over their end and
                 // the encoding throws.
                 s.DeclareMember(tags::Cell, static_cast<std::int16_t>(tags::Channels), 0, sizeof(TTestFields) - 1);
             };
         },
         true},
        {"the full schema again", [](TTestHeader& h) { h.Schema = nullptr; }},
        {"a member changed back after the failure", [](TTestHeader& h) { h.Fields.Channels[1].Name.Set("Channel 1"); }},
    };
    auto h = NewHeader(path);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Change(*h);
        if (step.Throws) {
            EXPECT_THROW(h->Encode(), ERangeError);
            // There is no encoding to compare, but h is kept and goes into the next step as the
            // failed call left it.
            continue;
        }
        (void)h->MeasureHeader();  // a counting pass in between changes nothing
        const ByteVector encoded = h->Encode();
        auto fresh = NewHeader(path);
        // Fields, preamble and schema together determine the encoding. The preamble has to be
        // copied too, because the clock is not fixed here and the fresh object may carry a
        // different creation time.
        fresh->Fields = h->Fields;
        fresh->Preamble = h->Preamble;
        fresh->Schema = h->Schema;
        ByteVector expected;
        // Joined at once, so the fresh object and expected are not used by two threads at the same
        // time.
        std::thread([&] { expected = fresh->Encode(); }).join();
        ASSERT_FALSE(encoded.empty());
        EXPECT_EQ(encoded, expected);
        // A second object of the same values on this thread encodes the same.
        EXPECT_EQ(fresh->Encode(), expected);
    }
}

// ---- where the header's values come from ------------------------------------------------------

TEST_F(HeaderTest, StateTellsWhereTheValuesComeFrom) {
    auto h = NewHeader(path);
    EXPECT_EQ(h->State, THeaderState::NotRead);
    // A failed preamble read must leave the state alone. Only a successful create or read below
    // moves it.
    WriteAll(path, ByteVector(100, 1));
    EXPECT_FALSE(h->ReadHeader());  // too short for a preamble
    EXPECT_EQ(h->State, THeaderState::NotRead);
    ASSERT_TRUE(h->WriteHeader(true));
    EXPECT_EQ(h->State, THeaderState::Created);
    EXPECT_TRUE(h->ReadHeader());
    EXPECT_EQ(h->State, THeaderState::ReadFromFile);
}

// A container version with all bits set is a legal value on disk; its file
// still counts as read, and a newer format version still asks.
TEST_F(HeaderTest, ContainerVersionAllBitsSetCountsAsRead) {
    Bytes b = PreambleBytes(257);
    // Bytes 80 and 81 come right after the 80 byte identification and hold the container version.
    b.Data[80] = 0xFF;
    b.Data[81] = 0xFF;
    WriteAll(path, b.U16(0x0FFF).Data);
    auto h = NewHeader(path);
    ASSERT_TRUE(h->ReadHeader());
    // The value read equals the -1 that Init sets for a file not yet read, so only State can tell
    // the two apart.
    EXPECT_EQ(h->ReadContainerVersion, -1);
    EXPECT_EQ(h->State, THeaderState::ReadFromFile);
    // No answer was queued, and the unanswered box counts as No, so the write returns false.
    EXPECT_FALSE(h->WriteHeader(false));
    EXPECT_EQ(Confirmations(), std::vector<std::string>{NewerFormatText});
}

TEST_F(HeaderTest, AnExceptionClosesTheFile) {
    auto h = NewHeader(path);
    // A Kind value of 9 makes the field stage throw, after the file has been opened and the tag
    // table built.
    WriteHeaderFile(path, Bytes().U16(tags::Kind).U8(9).Data);
    EXPECT_THROW(h->ReadHeader(), ERangeError);
    EXPECT_EQ(h->Handle, platform::InvalidHandle);
    EXPECT_EQ(h->TagFile.Table, nullptr);
    // Opens are exclusive, so this one succeeds only if the handle was really released while the
    // exception passed through ReadHeader.
    platform::File again(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessReadWrite));
    EXPECT_TRUE(again.valid());
}

}  // namespace
}  // namespace qtx::test
