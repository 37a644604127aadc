// The extended export (--full): the standard variables exactly as the default
// export writes them, followed by the frame layout, channel kinds, scale pairs
// and event texts that a reader of the stored frames needs, and last the
// fingerprint of the recording the variables were taken from.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MatTestSupport.h"
#include "formats/FileType.h"
#include "matexport/ExportHeader.h"
#include "matexport/MatWriter.h"
#include "platform/Clock.h"
#include "support/HeldFile.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

struct ExtendedCase {
    const char* Input;     // inputs/<Input>
    const char* Expected;  // expected/<Expected>.MAT: the standard part
    std::uint16_t Format;
    std::int16_t FrameValues;
    std::vector<std::int16_t> Channels;  // columns of l_name
    std::vector<std::int16_t> Positions;
    std::vector<std::uint16_t> Kinds;
    std::vector<std::string> EventTexts;  // empty: no qtx_ev_text
    // qtx_source: file size, bytes checked, their Adler-32 (worked out with
    // zlib, independently of the export).
    std::vector<double> Source;
};

const std::vector<ExtendedCase>& Cases() {
    static const std::vector<ExtendedCase> cases = {
        {"plain.QTD",
         "plain_qtd",
         0,
         4,
         {0, 1, 2, 3},
         {0, 1, 2, 3},
         {1, 1, 3, 2},
         {"start", "valve open", "stop"},
         {26720, 26240, 104791632}},
        // Channel numbers 5, 0, 9 in frame order: the columns are in number
        // order, so the positions are not.  The file ends before its data
        // offset: the whole file is checked.
        {"gaps.QTD", "channel_gaps", 0, 3, {0, 5, 9}, {1, 0, 2}, {3, 1, 2}, {}, {9439, 9439, 2924342435}},
        {"format2.QTX", "qtx_format2", 2, 2, {0, 1}, {0, 1}, {1, 1}, {"a", "b"}, {31720, 29320, 4072851746}},
        {"format3.QTX", "qtx_format3", 3, 2, {0, 1}, {0, 1}, {1, 3}, {}, {31720, 29320, 2895629240}},
    };
    return cases;
}

class ExtendedExportTest : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedExportTest, StandardPartUnchangedThenTheLayout) {
    const ExtendedCase& c = GetParam();
    const std::string source = TestDataDir() + "/inputs/" + c.Input;
    const std::string expectedPath = TestDataDir() + "/expected/" + c.Expected + ".MAT";
    if (!std::filesystem::exists(source) || !std::filesystem::exists(expectedPath))
        GTEST_SKIP() << "no shared test data at " << TestDataDir();
    TempDir dir;
    DialogScope boxes;
    const std::string input = dir.File(c.Input);
    std::filesystem::copy_file(source, input);
    std::int16_t type = -1;
    ASSERT_TRUE(FileTypeFromName(input, type, true));
    std::unique_ptr<TStdFileTS> f;
    ASSERT_TRUE(OpenTimeSeriesFile(f, input, type, ModeRead, true));

    ASSERT_TRUE(ExportHeader(input, f.get(), TExportOptions{.Extended = true}));
    const std::vector<std::uint8_t> bytes = ReadAll(MatFileName(input));
    const std::vector<std::uint8_t> standard = ReadAll(expectedPath);
    ASSERT_GT(bytes.size(), standard.size());
    ASSERT_TRUE(std::equal(standard.begin(), standard.end(), bytes.begin()));

    const std::vector<std::uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(standard.size()), bytes.end());
    const std::vector<MatVariable> vars = ParseMat(tail);
    std::vector<std::string> names;
    for (const auto& v : vars) names.push_back(v.Name);
    std::vector<std::string> expectedNames = {"qtx_layout",   "qtx_format", "qtx_frame_values", "qtx_channel",
                                              "qtx_position", "qtx_kind",   "qtx_gain",         "qtx_offset"};
    if (!c.EventTexts.empty()) expectedNames.push_back("qtx_ev_text");
    expectedNames.push_back("qtx_source");
    EXPECT_EQ(names, expectedNames);

    EXPECT_EQ(FindVariable(vars, "qtx_layout").Elements<std::int32_t>(), std::vector<std::int32_t>{1});
    EXPECT_EQ(FindVariable(vars, "qtx_format").Type, MatTypeUInt16);
    EXPECT_EQ(FindVariable(vars, "qtx_format").Elements<std::uint16_t>(), std::vector<std::uint16_t>{c.Format});
    EXPECT_EQ(FindVariable(vars, "qtx_frame_values").Elements<std::int16_t>(),
              std::vector<std::int16_t>{c.FrameValues});

    const auto n = static_cast<std::int32_t>(c.Channels.size());
    for (const char* name : {"qtx_channel", "qtx_position", "qtx_kind", "qtx_gain", "qtx_offset"}) {
        EXPECT_EQ(FindVariable(vars, name).Rows, 1) << name;
        EXPECT_EQ(FindVariable(vars, name).Columns, n) << name;
    }
    EXPECT_EQ(FindVariable(vars, "qtx_channel").Elements<std::int16_t>(), c.Channels);
    EXPECT_EQ(FindVariable(vars, "qtx_position").Elements<std::int16_t>(), c.Positions);
    EXPECT_EQ(FindVariable(vars, "qtx_kind").Elements<std::uint16_t>(), c.Kinds);

    // The scale pairs exactly as the sample engine uses them.
    const auto gains = FindVariable(vars, "qtx_gain").Elements<double>();
    const auto offsets = FindVariable(vars, "qtx_offset").Elements<double>();
    for (std::size_t k = 0; k < c.Channels.size(); ++k) {
        double gain = 0, offset = 0;
        ASSERT_TRUE(f->GetChannelScale(c.Channels[k], gain, offset));
        EXPECT_EQ(gains[k], gain) << k;
        EXPECT_EQ(offsets[k], offset) << k;
        EXPECT_NE(gain, 0.0) << k;
    }

    if (!c.EventTexts.empty()) {
        const MatVariable& ev = FindVariable(vars, "qtx_ev_text");
        EXPECT_EQ(ev.Type, MatTypeText);
        ASSERT_EQ(ev.Rows, 80);
        ASSERT_EQ(ev.Columns, static_cast<std::int32_t>(c.EventTexts.size()));
        for (std::size_t k = 0; k < c.EventTexts.size(); ++k)
            EXPECT_EQ(ev.TextColumn(static_cast<std::int32_t>(k)),
                      c.EventTexts[k] + std::string(80 - c.EventTexts[k].size(), '\0'));
    }

    const MatVariable& fingerprint = FindVariable(vars, "qtx_source");
    EXPECT_EQ(fingerprint.Type, MatTypeDouble);
    EXPECT_EQ(fingerprint.Rows, 1);
    EXPECT_EQ(fingerprint.Elements<double>(), c.Source);

    // The default export of the same object is the standard part alone.
    ASSERT_TRUE(ExportHeader(input, f.get()));
    EXPECT_EQ(ReadAll(MatFileName(input)), standard);
}

INSTANTIATE_TEST_SUITE_P(Shared, ExtendedExportTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = info.param.Input;
    name.erase(name.find('.'));
    return name;
});

// A file object that cannot tell its frame layout fails the extended export
// as a whole: the MAT-file that stood there before is left as it was.
TEST(ExtendedExport, FailureLeavesThePreviousFile) {
    TempDir dir;
    TFakeFile file;  // supplies the header accessors only
    file.ChannelCount = 1;
    file.Channels[0] = {KindLinear, "a", "V", -1.0, 1.0};
    const std::string input = dir.File("rec.QTD");
    ASSERT_TRUE(ExportHeader(input, &file));
    const std::vector<std::uint8_t> before = ReadAll(MatFileName(input));

    EXPECT_FALSE(ExportHeader(input, &file, TExportOptions{.Extended = true}));
    EXPECT_EQ(ReadAll(MatFileName(input)), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 1);
}

// The fingerprint reads the recording itself: one that another process holds
// for a moment is waited for as the file object's opens wait; one held
// throughout fails the export and leaves the previous MAT-file.
TEST(ExtendedExport, FingerprintWaitsForAHeldRecording) {
    const std::string source = TestDataDir() + "/inputs/plain.QTD";
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no shared test data at " << TestDataDir();
    struct Case {
        int ReleaseAtWait;  // 0: never
        bool Exported;
        std::vector<std::uint32_t> Waits;
    };
    for (const Case& c : {Case{1, true, {500}}, Case{2, true, {500, 1000}}, Case{0, false, {500, 1000}}}) {
        SCOPED_TRACE(c.ReleaseAtWait);
        TempDir dir;
        DialogScope boxes;
        const std::string input = dir.File("plain.QTD");
        std::filesystem::copy_file(source, input);
        // The other process holds it as a writer does, which excludes readers.
        std::filesystem::permissions(input, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        std::unique_ptr<TStdFileTS> f;
        ASSERT_TRUE(OpenTimeSeriesFile(f, input, 1, ModeRead, true));
        ASSERT_TRUE(ExportHeader(input, f.get()));
        const std::vector<std::uint8_t> before = ReadAll(MatFileName(input));

        HeldByOtherProcess other(input);
        ASSERT_TRUE(other.Held());
        std::vector<std::uint32_t> waits;
        platform::SetSleepHook([&](std::uint32_t ms) {
            waits.push_back(ms);
            if (static_cast<int>(waits.size()) == c.ReleaseAtWait) other.Release();
        });
        const bool exported = ExportHeader(input, f.get(), TExportOptions{.Extended = true});
        platform::SetSleepHook({});

        EXPECT_EQ(exported, c.Exported);
        EXPECT_EQ(waits, c.Waits);
        if (c.Exported) {
            EXPECT_GT(ReadAll(MatFileName(input)).size(), before.size());
        } else {
            EXPECT_EQ(ReadAll(MatFileName(input)), before);
        }
    }
}

}  // namespace
}  // namespace qtx::test
