// The independently made recordings: each opens with the values it was made
// with and exports to exactly the expected MAT-file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "formats/FileType.h"
#include "matexport/ExportHeader.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

// Takes recordings through opening and export, with the expected results held in a table whose
// rows each drive two tests. The fixture copies a row's input into a temporary directory and opens
// that copy by its name, so both tests start from the same path. One test compares the opened
// object's fields with the row; the other exports the object and compares the result with a stored
// MAT-file. Two single tests at the end open an input directly, to look at the channel map and at
// text fields.
struct Recording {
    const char* file;
    const char* expected;  // nullptr: no MAT-file may be written
    bool timeNow;          // the start time is the moment of opening
    bool isOpen;
    std::int16_t channels;
    std::int16_t events;
    std::int64_t samples;
    std::uint16_t sampleFormat;
    std::int32_t dataOffset;
};

// DataOffset follows the class here: 26240 in the QTD rows and 29320 in the QTX rows. The last row
// stays closed, yet its header values are still compared.
const Recording kRecordings[] = {
    {"plain.QTD", "plain_qtd.MAT", false, true, 4, 3, 60, 0, 26240},
    {"format0.QTX", "qtx_format0.MAT", false, true, 3, 1, 40, 0, 29320},
    {"format1.QTX", "qtx_format1.MAT", false, true, 2, 0, 300, 1, 29320},
    {"format2.QTX", "qtx_format2.MAT", false, true, 2, 2, 300, 2, 29320},
    {"format3.QTX", "qtx_format3.MAT", false, true, 2, 0, 300, 3, 29320},
    {"comment40.QTD", "comment40.MAT", false, true, 2, 0, 0, 0, 26240},
    {"preamble_only.QTD", "preamble_only.MAT", true, true, 1, 0, 0, 0, 26240},
    {"unknown_tags.QTX", "unknown_tags.MAT", false, true, 2, 1, 0, 1, 29320},
    {"no_terminator.QTD", "no_terminator.MAT", false, true, 1, 1, 5, 0, 26240},
    {"gaps.QTD", "channel_gaps.MAT", false, true, 3, 0, 0, 0, 26240},
    {"short.QTD", nullptr, false, false, 1, 0, 0, 0, 26240},
};

class RecordingTest : public ::testing::TestWithParam<Recording> {
protected:
    void SetUp() override {
        input = dir.File(GetParam().file);
        std::filesystem::copy_file(test::TestDataDir() + "/inputs/" + GetParam().file, input);
        // A copied file can take over a read-only mode from its source; add keeps the other
        // permission bits as they are.
        std::filesystem::permissions(input, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    // For short.QTD this still expects true and an object, although IsOpen is then false, so a
    // true result does not mean the recording is usable. The checks are EXPECT because ASSERT
    // returns without a value and cannot stand in a function that has a result.
    std::unique_ptr<TStdFileTS> Open() {
        std::int16_t type = -1;
        EXPECT_TRUE(FileTypeFromName(input, type, true));
        std::unique_ptr<TStdFileTS> f;
        EXPECT_TRUE(OpenTimeSeriesFile(f, input, type, ModeRead, true));
        return f;
    }
    test::TempDir dir;
    test::DialogScope boxes;
    std::string input;
};

TEST_P(RecordingTest, OpensWithItsValues) {
    const Recording& r = GetParam();
    auto f = Open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->IsOpen, r.isOpen);
    EXPECT_EQ(f->ChannelCount, r.channels);
    EXPECT_EQ(f->EventCount, r.events);
    EXPECT_EQ(f->SampleCount, r.samples);
    EXPECT_EQ(f->SampleFormat, r.sampleFormat);
    EXPECT_EQ(f->DataOffset, r.dataOffset);
}

TEST_P(RecordingTest, ExportsTheExpectedMatFile) {
    const Recording& r = GetParam();
    auto f = Open();
    const std::string mat = MatFileName(input);
    // Read after Open, so a start time taken at opening lies before this value; the lower bound
    // below therefore allows 10 seconds.
    const double before = platform::Now();
    const bool ok = ExportHeader(input, f.get());
    const double after = platform::Now();
    // This branch must return before the expected path is built, since a null pointer cannot be
    // appended to a string.
    if (!r.expected) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(std::filesystem::exists(mat));
        return;
    }
    ASSERT_TRUE(ok);
    const auto written = test::ReadAll(mat);
    const auto expected = test::ReadAll(test::TestDataDir() + "/expected/" + r.expected);
    if (!r.timeNow) {
        EXPECT_EQ(written, expected);
        return;
    }
    // Everything but the date and time must match; those give the moment of opening.
    const auto got = test::ParseMat(written), want = test::ParseMat(expected);
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(got.size(), want.size());
    platform::DateTimeParts t;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].Name);
        EXPECT_EQ(got[i].Type, want[i].Type);
        std::uint16_t v = 0;
        // Only two-byte data is taken as a number; a date field of another size leaves v at 0.
        // Names and types are compared for the date fields too.
        if (got[i].Data.size() == 2) std::memcpy(&v, got[i].Data.data(), 2);
        if (got[i].Name == "l_year")
            t.Year = v;
        else if (got[i].Name == "l_month")
            t.Month = v;
        else if (got[i].Name == "l_day")
            t.Day = v;
        else if (got[i].Name == "l_hour")
            t.Hour = v;
        else if (got[i].Name == "l_min")
            t.Minute = v;
        else if (got[i].Name == "l_sec")
            t.Second = v;
        else if (got[i].Name == "l_msec")
            t.MSec = v;
        else
            EXPECT_EQ(got[i].Data, want[i].Data) << got[i].Name;
    }
    const double stamp = platform::EncodeDateTime(t);
    // Times count in days, so one millisecond is 1/86,400,000.
    const double ms = 1.0 / 86'400'000;
    EXPECT_GE(stamp, before - 10'000 * ms);  // opened shortly before the export
    EXPECT_LE(stamp, after + ms);
}

INSTANTIATE_TEST_SUITE_P(SharedRecordings, RecordingTest, ::testing::ValuesIn(kRecordings), [](const auto& info) {
    std::string n = info.param.file;
    // GoogleTest accepts only letters, digits and underscores in a test name: plain.QTD becomes
    // plain_QTD.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST(SharedRecordings, GapsMapLogicalChannelsToTheirRecords) {
    test::TempDir dir;
    test::DialogScope boxes;
    TFileQTD f(ModeRead, test::TestDataDir() + "/inputs/gaps.QTD", true);
    ASSERT_TRUE(f.IsOpen);
    EXPECT_EQ(f.PositionOf[5], 0);
    EXPECT_EQ(f.PositionOf[0], 1);
    EXPECT_EQ(f.PositionOf[9], 2);
    EXPECT_EQ(f.PositionOf[7], -1);  // record 3 lies beyond ChannelCount
    EXPECT_EQ(f.GetChannelName(5), "five");
    EXPECT_EQ(f.GetChannelKind(7), 0);

    // Through the base class, as bulk readers and extended exports see it.
    TStdFileTS& base = f;
    EXPECT_EQ(base.GetFrameValues(), 3);
    EXPECT_EQ(base.GetChannelPosition(5), 0);
    EXPECT_EQ(base.GetChannelPosition(9), 2);
    EXPECT_EQ(base.GetChannelPosition(7), -1);
    // Non-zero start values make it visible that the failed call sets the gain to 0.
    double gain = 1, offset = 1;
    EXPECT_FALSE(base.GetChannelScale(7, gain, offset));
    EXPECT_EQ(gain, 0);
    ASSERT_TRUE(base.GetChannelScale(0, gain, offset));
    // Scale is indexed by position in the frame, not by channel number: channel 0 sits at position
    // 1.
    EXPECT_EQ(gain, f.Scale[1].Gain);
    EXPECT_EQ(offset, f.Scale[1].Offset);
}

TEST(SharedRecordings, LongCommentIsCutToThirty) {
    test::DialogScope boxes;
    TFileQTD f(ModeRead, test::TestDataDir() + "/inputs/comment40.QTD", true);
    EXPECT_EQ(f.Comment, "012345678901234567890123456789");
    EXPECT_EQ(f.GetChannelName(0), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(f.GetChannelUnit(0), "mV/Pa.s");
}

}  // namespace
}  // namespace qtx
