// The independently made MAT-files of the shared test recordings, reproduced
// from the header values those recordings hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MatTestSupport.h"
#include "matexport/ExportHeader.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

// Set receives a newly made TFakeFile and gives it the header values of one recording. Id names
// both the expected MAT-file and the test instance, so it must be unique and consist of letters,
// digits and underscores, as GoogleTest requires of parameter names.
struct ExpectedCase {
    const char* Id;  // expected/<Id>.MAT
    std::function<void(TFakeFile&)> Set;
};

// Fills the header values that are not tied to a single channel. It empties the channel table
// first, so a case exports just the channels it adds afterwards. Events are left alone; a case
// that wants them calls SetEvents itself.
void Common(TFakeFile& f, std::int32_t offset, double rate, std::int64_t samples, std::int16_t nc, std::uint16_t format,
            const platform::DateTimeParts& start, const std::string& comment) {
    f.Channels.clear();
    f.DataOffset = offset;
    f.SampleRate = rate;
    f.SampleCount = samples;
    f.ChannelCount = nc;
    f.SampleFormat = format;
    f.StartTime = platform::EncodeDateTime(start);
    f.Comment = comment;
}

const std::vector<ExpectedCase>& Cases() {
    static const std::vector<ExpectedCase> cases = {
        {"plain_qtd",
         [](TFakeFile& f) {
             Common(f, 26240, 250.0, 60, 4, 0, {2023, 6, 15, 14, 3, 27, 512}, "Bench test run 7");
             f.Channels[0] = {KindLinear, "Pressure", "bar", 0.0, 5.0};
             f.Channels[1] = {KindLinear, "Flow", "l/min", -10.0, 10.0};
             f.Channels[2] = {KindRefJunction, "RefJ", "V", -5.0, 15.0};
             f.Channels[3] = {KindReciprocal, "Period", "s", 0.001, 1.0};
             // With 60 samples, 59 is the highest zero-based position.
             f.SetEvents({0, 25, 59});
         }},
        {"comment40",
         [](TFakeFile& f) {
             // The comment has 40 characters and l_comment holds 30, so the export must cut it
             // after the third 9.
             Common(f, 26240, 100.0, 0, 2, 0, {2018, 3, 4, 5, 6, 7, 8}, "0123456789012345678901234567890123456789");
             f.Channels[0] = {KindLinear, "ABCDEFGHIJKLMNO", "mV/Pa.s", -10.0, 10.0};
             f.Channels[1] = {KindLinear, "abc", "V", -10.0, 10.0};
         }},
        {"channel_gaps",
         [](TFakeFile& f) {
             Common(f, 26240, 20.0, 0, 3, 0, {2015, 5, 5, 5, 5, 5, 5}, "gaps");
             // The channels are entered out of number order and 7 has KindNone, so the export
             // writes columns for 0, 5 and 9, which agrees with the declared count of 3.
             f.Channels[5] = {KindLinear, "five", "V", -10.0, 10.0};
             f.Channels[0] = {KindLinear, "zero", "A", 0.0, 2.0};
             f.Channels[9] = {KindLinear, "nine", "Hz", 0.0, 50.0};
             f.Channels[7] = {KindNone, "seven", "W", 0.0, 1.0};
         }},
        {"no_terminator",
         [](TFakeFile& f) {
             Common(f, 26240, 10.0, 5, 1, 0, {2016, 12, 31, 23, 59, 59, 999}, "no terminator");
             f.Channels[0] = {KindLinear, "only", "Pa", -100.0, 100.0};
             f.SetEvents({3});
         }},
        {"qtx_format1",
         [](TFakeFile& f) {
             Common(f, 29320, 2048.0, 300, 2, 1, {2021, 11, 30, 23, 59, 58, 999}, "format 1");
             f.Channels[0] = {KindLinear, "strain", "ue", -10.0, 10.0};
             f.Channels[1] = {KindLinear, "load", "kN", 0.0, 5.0};
         }},
        {"qtx_format2",
         [](TFakeFile& f) {
             Common(f, 29320, 12.5, 300, 2, 2, {2020, 2, 29, 12, 0, 0, 0}, "format 2");
             f.Channels[0] = {KindLinear, "volt", "V", -10.0, 10.0};
             f.Channels[1] = {KindLinear, "curr", "A", 0.0, 5.0};
             f.SetEvents({1, 299});
         }},
    };
    return cases;
}

class ExpectedFileTest : public ::testing::TestWithParam<ExpectedCase> {};

TEST_P(ExpectedFileTest, SameBytes) {
    const std::string expectedPath = TestDataDir() + "/expected/" + GetParam().Id + ".MAT";
    // The shared data may be absent, in which case the test is skipped rather than failed.
    if (!std::filesystem::exists(expectedPath)) GTEST_SKIP() << "no shared test data at " << expectedPath;
    TempDir dir;
    TFakeFile file;
    GetParam().Set(file);
    // No rec.QTD is created: the path serves to derive rec.MAT, and the contents come from the
    // fake object.
    ASSERT_TRUE(ExportHeader(dir.File("rec.QTD"), &file));
    EXPECT_EQ(ReadAll(dir.File("rec.MAT")), ReadAll(expectedPath));
}

INSTANTIATE_TEST_SUITE_P(Shared, ExpectedFileTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Id); });

}  // namespace
}  // namespace qtx::test
