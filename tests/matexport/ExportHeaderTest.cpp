/*
 * Tests the export of a recording's header to a MAT-file: the records and bytes written, the
 * rounding and cutting of values, the inputs that must fail, and the naming and replacement of the
 * output. A typical test adjusts the fixture's fake file object, runs the export into a scratch
 * folder, then parses the result or compares raw bytes. The parameterised suites build on the same
 * fixture and run one body over a table of cases. Failure tests look at the folder listing and at
 * the old target's bytes, because a failed export has to leave both as they were.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "MatTestSupport.h"
#include "matexport/ExportHeader.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Known content put at the target before an export that should fail; comparing it afterwards shows
// whether the old file was touched.
const ByteVec Sentinel = {'o', 'l', 'd', ' ', 'M', 'A', 'T', 0, 1, 2};

// An exporter for one recording in a scratch folder.  The recording itself
// never exists on disk: the export reads only the file object.
class ExportTest : public ::testing::Test {
protected:
    // Must be declared before Input and Target: members are initialised in declaration order, and
    // both paths are made by calling Dir.File.
    TempDir Dir;
    TFakeFile File;
    std::string Input = Dir.File("rec.QTD");
    std::string Target = Dir.File("rec.MAT");

    // Starts from two active channels and a matching ChannelCount, so a test needs to set just the
    // values it is about. Tests that need a different channel table clear this one first.
    ExportTest() {
        File.ChannelCount = 2;
        File.Channels[0] = {KindLinear, "Pressure", "bar", 0.0, 5.0};
        File.Channels[1] = {KindLinear, "Flow", "l/min", -10.0, 10.0};
    }

    // Reads Input at the time of the call, so a test may point it elsewhere. Target does not
    // follow such a change.
    bool Export() { return ExportHeader(Input, &File); }
    std::vector<MatVariable> Vars() { return ParseMat(ReadAll(Target)); }
    // Lists the names directly inside the scratch folder, without descending into subfolders.
    // Comparing the whole set also reveals a temporary file left behind, which a check of the
    // target alone would miss.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir.Path())) names.insert(e.path().filename().string());
        return names;
    }
};

// ---- layout ------------------------------------------------------------------------

TEST_F(ExportTest, FileStartsWithTheDataOffsetRecordOf34Bytes) {
    // Four different bytes make the byte order visible: stored little-endian they appear as 4, 3,
    // 2, 1 at the end of the record.
    File.DataOffset = 0x01020304;
    ASSERT_TRUE(Export());
    const ByteVec bytes = ReadAll(Target);
    // Five 32-bit header fields take 20 bytes: type 20, 1 row, 1 column, imaginary flag 0 and name
    // length 10. The length counts the zero byte after the nine letters of l_FileOfs. With 10 name
    // bytes and a 4-byte value the record has 34 bytes.
    const ByteVec expected = {20, 0, 0, 0,   1,   0,   0,   0,   1,   0,   0,   0,   0, 0, 0, 0, 10,
                              0,  0, 0, 'l', '_', 'F', 'i', 'l', 'e', 'O', 'f', 's', 0, 4, 3, 2, 1};
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(ByteVec(bytes.begin(), bytes.begin() + 34), expected);
}

// The header fields expected of one record, without its data.
struct VarShape {
    const char* Name;
    std::int32_t Type, Rows, Columns;
};

TEST_F(ExportTest, WritesTheVariablesInOrderWithTheirTypesAndShapes) {
    File.SetEvents({4, 8, 15});
    ASSERT_TRUE(Export());
    // Readers depend on this order as well as on the names. Text is stored by column, one string
    // each, so the fixture's two channels give l_name 15 rows by 2 columns, while the three events
    // give l_ev 1 row by 3 columns.
    const std::vector<VarShape> expected = {
        {"l_FileOfs", 20, 1, 1},    {"l_fs", 10, 1, 1},       {"l_ns", 20, 1, 1},       {"l_nc", 30, 1, 1},
        {"SampleFormat", 51, 5, 1}, {"SampleSize", 40, 1, 1}, {"BinRange", 0, 1, 1},    {"l_year", 40, 1, 1},
        {"l_month", 40, 1, 1},      {"l_day", 40, 1, 1},      {"l_hour", 40, 1, 1},     {"l_min", 40, 1, 1},
        {"l_sec", 40, 1, 1},        {"l_msec", 40, 1, 1},     {"l_comment", 51, 30, 1}, {"l_name", 51, 15, 2},
        {"l_unit", 51, 7, 2},       {"l_inf", 10, 1, 2},      {"l_sup", 10, 1, 2},      {"l_ne", 30, 1, 1},
        {"l_ev", 20, 1, 3}};
    const auto vars = Vars();
    // Has to stop the test on a mismatch, because the loop and the checks after it index both
    // lists by position.
    ASSERT_EQ(vars.size(), expected.size());
    for (std::size_t i = 0; i < vars.size(); ++i) {
        SCOPED_TRACE(expected[i].Name);
        EXPECT_EQ(vars[i].Name, expected[i].Name);
        EXPECT_EQ(vars[i].Type, expected[i].Type);
        EXPECT_EQ(vars[i].Rows, expected[i].Rows);
        EXPECT_EQ(vars[i].Columns, expected[i].Columns);
        EXPECT_EQ(vars[i].Imaginary, 0);
    }
    // Index 20 is l_ev, the last of the 21 variables.
    EXPECT_EQ(vars[20].Element<std::int32_t>(0), 4);
    EXPECT_EQ(vars[20].Element<std::int32_t>(2), 15);
}

TEST_F(ExportTest, NoEventsEndsTheFileAfterEventCount) {
    File.EventCount = 0;
    ASSERT_TRUE(Export());
    const auto vars = Vars();  // the parser insists that the records fill the file exactly
    // One fewer than with events: l_ev is left out altogether instead of being written with zero
    // columns, while l_ne still records the count 0.
    ASSERT_EQ(vars.size(), 20u);
    EXPECT_EQ(vars.back().Name, "l_ne");
    EXPECT_EQ(vars.back().Element<std::int16_t>(0), 0);
}

TEST_F(ExportTest, ScalarValues) {
    File.DataOffset = 29320;
    File.SampleRate = 0.1;  // not exact in single: rounded to nearest
    File.SampleCount = 123456789;
    File.StartTime = platform::EncodeDateTime({2016, 12, 31, 23, 59, 59, 999});
    ASSERT_TRUE(Export());
    const auto vars = Vars();
    EXPECT_EQ(FindVariable(vars, "l_FileOfs").Element<std::int32_t>(0), 29320);
    // Comparing with the literal 0.1f demands the nearest single exactly, with no tolerance.
    EXPECT_EQ(FindVariable(vars, "l_fs").Element<float>(0), 0.1f);
    EXPECT_EQ(FindVariable(vars, "l_ns").Element<std::int32_t>(0), 123456789);
    EXPECT_EQ(FindVariable(vars, "l_nc").Element<std::int16_t>(0), 2);
    // The last millisecond of a leap year's last day: a rounding error of one millisecond upwards
    // would change all seven fields.
    const std::vector<std::pair<const char*, std::uint16_t>> date = {{"l_year", 2016}, {"l_month", 12}, {"l_day", 31},
                                                                     {"l_hour", 23},   {"l_min", 59},   {"l_sec", 59},
                                                                     {"l_msec", 999}};
    for (const auto& [name, value] : date) EXPECT_EQ(FindVariable(vars, name).Element<std::uint16_t>(0), value) << name;
}

// ---- sample format table -----------------------------------------------------------

struct FormatCase {
    std::uint16_t Code;
    std::string Text;
    std::uint16_t Size;
    double BinRange;
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SampleFormatTest : public ExportTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SampleFormatTest, NameSizeAndRangeFollowTheFormat) {
    const auto& c = GetParam();
    File.SampleFormat = c.Code;
    ASSERT_TRUE(Export());
    const auto vars = Vars();
    const auto& text = FindVariable(vars, "SampleFormat");
    EXPECT_EQ(text.Type, 51);
    // The row count follows the text, 5 for int16 and 7 for float32, with neither padding nor a
    // terminating zero.
    EXPECT_EQ(text.Rows, static_cast<std::int32_t>(c.Text.size()));
    EXPECT_EQ(text.Columns, 1);
    EXPECT_EQ(text.TextColumn(0), c.Text);
    EXPECT_EQ(FindVariable(vars, "SampleSize").Element<std::uint16_t>(0), c.Size);
    // The ranges are powers of two, which a double holds exactly, so plain equality is correct
    // here.
    EXPECT_EQ(FindVariable(vars, "BinRange").Element<double>(0), c.BinRange);
}

// Codes 4 and 65535 lie outside 0 to 3 and must give the same three values as format 0. The
// integer ranges are the number of distinct values, 2^16 = 65536 and 2^32 = 4294967296, while both
// float formats use 2.
INSTANTIATE_TEST_SUITE_P(All, SampleFormatTest,
                         ::testing::Values(FormatCase{0, "int16", 2, 65536.0}, FormatCase{1, "int32", 4, 4294967296.0},
                                           FormatCase{2, "float32", 4, 2.0}, FormatCase{3, "float32", 4, 2.0},
                                           FormatCase{4, "int16", 2, 65536.0}, FormatCase{65535, "int16", 2, 65536.0}),
                         [](const auto& info) { return "Format" + std::to_string(info.param.Code); });

TEST_F(ExportTest, Format0TextRecordBytes) {
    File.SampleFormat = 0;
    ASSERT_TRUE(Export());
    const ByteVec bytes = ReadAll(Target);
    // The name length 13 is the 12 letters of SampleFormat plus its zero byte. The text int16
    // follows with its 5 bytes and no terminator.
    const ByteVec expected = Bytes().I32(51).I32(5).I32(1).I32(0).I32(13).Str("SampleFormat").U8(0).Str("int16").Data;
    // Each record is 20 header bytes, the name with its zero byte, and the data: l_fs and l_ns
    // take 20 + 5 + 4 = 29, l_nc takes 20 + 5 + 2 = 27. The text record therefore starts at byte
    // 119.
    const std::size_t at = 34 + 29 + 29 + 27;  // after l_FileOfs, l_fs, l_ns, l_nc
    // Guards the iterator range below, which would otherwise run past the end of a short file.
    ASSERT_GE(bytes.size(), at + expected.size());
    EXPECT_EQ(ByteVec(bytes.begin() + at, bytes.begin() + at + expected.size()), expected);
}

// ---- texts -------------------------------------------------------------------------

struct CommentCase {
    const char* What;
    std::string Comment;
    std::string Column;  // the 30 bytes written
};

class CommentTest : public ExportTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(CommentTest, IsCutOrZeroPaddedTo30Bytes) {
    File.Comment = GetParam().Comment;
    ASSERT_TRUE(Export());
    const auto vars = Vars();
    const auto& v = FindVariable(vars, "l_comment");
    ASSERT_EQ(v.Rows, 30);
    ASSERT_EQ(v.Columns, 1);
    // Compares the whole column, padding included, so stray bytes after a short comment would be
    // noticed.
    EXPECT_EQ(v.TextColumn(0), GetParam().Column);
}

// The short comment has 9 bytes, with each accented letter as a single byte, so 21 zeros fill it
// to 30. A comment of exactly 30 bytes has no terminating zero, so a reader must go by the row
// count.
INSTANTIATE_TEST_SUITE_P(All, CommentTest,
                         ::testing::Values(CommentCase{"Empty", "", std::string(30, '\0')},
                                           CommentCase{"Short", "Bench \xE9t\xE9",
                                                       "Bench \xE9t\xE9" + std::string(21, '\0')},
                                           CommentCase{"Exactly30", std::string(30, 'c'), std::string(30, 'c')},
                                           CommentCase{"Forty", "0123456789012345678901234567890123456789",
                                                       "012345678901234567890123456789"},
                                           CommentCase{"Capacity", std::string(255, 'z'), std::string(30, 'z')}),
                         [](const auto& info) { return std::string(info.param.What); });

TEST_F(ExportTest, ChannelNamesAndUnitsAreFixedWidthColumns) {
    File.ChannelCount = 3;
    File.Channels[0] = {KindLinear, "ABCDEFGHIJKLMNO", "mV/Pa.s", -1, 1};        // 15 and 7: no zero byte
    File.Channels[1] = {KindLinear, "abc", "V", -1, 1};                          // zero-padded
    File.Channels[2] = {KindLinear, "ABCDEFGHIJKLMNOPQRST", "kg/m^3.s", -1, 1};  // longer than the columns: cut
    ASSERT_TRUE(Export());
    const auto vars = Vars();
    const auto& names = FindVariable(vars, "l_name");
    const auto& units = FindVariable(vars, "l_unit");
    ASSERT_EQ(names.Columns, 3);
    ASSERT_EQ(units.Columns, 3);
    EXPECT_EQ(names.TextColumn(0), "ABCDEFGHIJKLMNO");
    // 3 letters and 12 zeros make up the 15 rows.
    EXPECT_EQ(names.TextColumn(1), "abc" + std::string(12, '\0'));
    EXPECT_EQ(names.TextColumn(2), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(units.TextColumn(0), "mV/Pa.s");
    EXPECT_EQ(units.TextColumn(1), "V" + std::string(6, '\0'));
    // The unit has 8 characters and loses its last one to the 7 rows.
    EXPECT_EQ(units.TextColumn(2), "kg/m^3.");
}

// ---- channels ----------------------------------------------------------------------

TEST_F(ExportTest, OnlyActiveChannelsInLogicalOrder) {
    // Removes the fixture's channels; its channel 1 would otherwise appear as an extra column.
    File.Channels.clear();
    // Entered in the order 9, 7, 0, 5, 255 to show that columns follow the channel number. Channel
    // 7 has KindNone and gets no column, so columns 0 to 3 are channels 0, 5, 9 and 255.
    File.Channels[9] = {KindRefJunction, "nine", "Hz", 0.0, 50.0};
    File.Channels[7] = {KindNone, "seven", "off", -7.0, 7.0};
    File.Channels[0] = {KindLinear, "zero", "A", 0.0, 2.0};
    File.Channels[5] = {KindReciprocal, "five", "V", 0.001, 10.0};
    File.Channels[255] = {20, "last", "C", -1.0, 1.0};  // highest channel, sensor kind
    File.ChannelCount = 4;
    ASSERT_TRUE(Export());
    const auto vars = Vars();
    const auto& names = FindVariable(vars, "l_name");
    ASSERT_EQ(names.Columns, 4);
    EXPECT_EQ(names.TextColumn(0).substr(0, 4), "zero");
    EXPECT_EQ(names.TextColumn(1).substr(0, 4), "five");
    EXPECT_EQ(names.TextColumn(2).substr(0, 4), "nine");
    EXPECT_EQ(names.TextColumn(3).substr(0, 4), "last");
    EXPECT_EQ(FindVariable(vars, "l_unit").TextColumn(2).substr(0, 2), "Hz");
    const auto& inf = FindVariable(vars, "l_inf");
    const auto& sup = FindVariable(vars, "l_sup");
    // Column 1 is channel 5. The limits have to follow the same column order as the names, or a
    // reader would scale the wrong channel.
    EXPECT_EQ(inf.Element<float>(1), 0.001f);  // rounded to single
    EXPECT_EQ(inf.Element<float>(2), 0.0f);
    EXPECT_EQ(sup.Element<float>(0), 2.0f);
    EXPECT_EQ(sup.Element<float>(2), 50.0f);
    EXPECT_EQ(sup.Element<float>(3), 1.0f);
}

TEST_F(ExportTest, ChannelsAtOrAboveMaxChannelsAreNotExported) {
    // The limit is exclusive: with 6, channel 5 is still exported and channel 6 is not.
    File.MaxChannels = 6;
    File.Channels[5] = {KindLinear, "in", "V", -1, 1};
    File.Channels[6] = {KindLinear, "out", "V", -1, 1};
    ASSERT_TRUE(Export());
    // The three columns are channels 0 and 1 from the fixture and channel 5.
    EXPECT_EQ(FindVariable(Vars(), "l_name").Columns, 3);
}

// Pairs the count the header claims with the number of channels that are really active.
struct CountCase {
    const char* What;
    std::int16_t ChannelCount;
    int Active;  // channels 0.. with kind 1
};

class DeclaredColumnsTest : public ExportTest, public ::testing::WithParamInterface<CountCase> {};

// The lists declare the columns that are written, also where ChannelCount says
// otherwise; "l_nc" keeps ChannelCount.  ParseMat fails on any mismatch.
TEST_P(DeclaredColumnsTest, ListsDeclareTheColumnsWritten) {
    const auto& c = GetParam();
    File.Channels.clear();
    for (int i = 0; i < c.Active; ++i)
        File.Channels[static_cast<std::int16_t>(i)] = {KindLinear, "c" + std::to_string(i), "V", -1, 1};
    File.ChannelCount = c.ChannelCount;
    // An event makes l_ev follow the channel lists. If a list declared more or fewer columns than
    // it wrote, the parser would look for the next record at the wrong place and not reach l_ev.
    File.SetEvents({1});
    ASSERT_TRUE(Export());
    std::vector<MatVariable> vars;
    // The result is declared outside and assigned inside, because the macro puts its statement in
    // a block of its own.
    ASSERT_NO_THROW(vars = Vars());
    EXPECT_EQ(FindVariable(vars, "l_nc").Element<std::int16_t>(0), c.ChannelCount);
    for (const char* name : {"l_name", "l_unit", "l_inf", "l_sup"})
        EXPECT_EQ(FindVariable(vars, name).Columns, c.Active) << name;
    EXPECT_EQ(vars.back().Name, "l_ev");
}

// Covers a claimed count above, below and equal to the active one. With no active channel the four
// lists are still present, each with zero columns.
INSTANTIATE_TEST_SUITE_P(All, DeclaredColumnsTest,
                         ::testing::Values(CountCase{"Fewer", 4, 2}, CountCase{"None", 3, 0}, CountCase{"More", 1, 3},
                                           CountCase{"NoChannels", 0, 0}),
                         [](const auto& info) { return std::string(info.param.What); });

// ---- values at the edge of their fields ----------------------------------------------

struct EdgeCase {
    // Used by both the fitting and the failing suite. Set changes the fixture's file object, which
    // already has channels 0 and 1, so a case may alter a channel without creating it.
    const char* What;
    std::function<void(TFakeFile&)> Set;
};

class FittingValueTest : public ExportTest, public ::testing::WithParamInterface<EdgeCase> {};

// Checks that the export succeeds and the file parses, not what value was stored; the event limits
// have a test of their own for that.
TEST_P(FittingValueTest, IsExported) {
    GetParam().Set(File);
    EXPECT_TRUE(Export());
    EXPECT_NO_THROW(Vars());
}

INSTANTIATE_TEST_SUITE_P(
    All, FittingValueTest,
    ::testing::Values(EdgeCase{"SampleCountMax", [](TFakeFile& f) { f.SampleCount = 2147483647; }},
                      EdgeCase{"SampleCountMin", [](TFakeFile& f) { f.SampleCount = -2147483647LL - 1; }},
                      EdgeCase{"EventPositionMax",
                               [](TFakeFile& f) {
                                   f.SetEvents({0, 2147483647});
                               }},
                      EdgeCase{"EventPositionMin", [](TFakeFile& f) { f.SetEvents({-2147483647LL - 1}); }},
                      EdgeCase{"SampleRateSingleMax", [](TFakeFile& f) { f.SampleRate = FLT_MAX; }},
                      EdgeCase{"LimitSingleMax",
                               [](TFakeFile& f) {
                                   // Both signs are needed, since the range check has to accept
                                   // the largest magnitude on either side of zero.
                                   f.Channels[1].Max = FLT_MAX;
                                   f.Channels[1].Min = -FLT_MAX;
                               }},
                      EdgeCase{"EarliestDate",
                               [](TFakeFile& f) {
                                   f.StartTime = platform::EncodeDateTime({1, 1, 1, 0, 0, 0, 0});
                               }},
                      EdgeCase{"LatestDate",
                               [](TFakeFile& f) {
                                   f.StartTime = platform::EncodeDateTime({9999, 12, 31, 23, 59, 59, 999});
                               }}),
    [](const auto& info) { return std::string(info.param.What); });

// A successful export alone would not show a position that was clamped or wrapped, so the two
// extremes are read back.
TEST_F(ExportTest, EventPositionsAtTheLimitsKeepTheirValues) {
    File.SetEvents({-2147483647LL - 1, 0, 2147483647});
    ASSERT_TRUE(Export());
    const auto vars = Vars();
    const auto& ev = FindVariable(vars, "l_ev");
    EXPECT_EQ(ev.Element<std::int32_t>(0), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(ev.Element<std::int32_t>(2), std::numeric_limits<std::int32_t>::max());
}

class FailingValueTest : public ExportTest, public ::testing::WithParamInterface<EdgeCase> {};

// A value that does not fit, or a failing accessor, fails the export without
// writing anything: no new file, and an existing MAT-file keeps every byte.
TEST_P(FailingValueTest, FailsWithoutTouchingTheFolder) {
    // Applied once but in force for both exports below, including an OnCall hook that throws.
    GetParam().Set(File);
    EXPECT_FALSE(Export());
    // Looks at the folder before the target is created, so a new MAT-file or a leftover temporary
    // file would show up.
    EXPECT_TRUE(Entries().empty());

    // Second round, with an old MAT-file in place: it must survive byte for byte and remain the
    // sole entry.
    WriteAll(Target, Sentinel);
    EXPECT_FALSE(Export());
    EXPECT_EQ(ReadAll(Target), Sentinel);
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

// Builds a case in which the named accessor throws an E. The name is captured by value in both
// lambdas, because they run long after the argument of ThrowIn is gone.
template <class E>
std::function<void(TFakeFile&)> ThrowIn(const std::string& accessor) {
    return [accessor](TFakeFile& f) {
        // Gives the file an event, so that there is a position to ask for and a hook on
        // GetEventPosition is reached.
        f.SetEvents({3});
        f.OnCall = [accessor](const std::string& name) {
            if (name == accessor) throw E("failure in " + name);
        };
    };
}

// Integer cases lie one step outside the 32-bit range, such as 2147483648 against a maximum of
// 2147483647. Real cases exceed the largest single, about 3.4028e38, so 3.5e38 fails although a
// double holds it easily. The accessor cases throw several exception types, std::runtime_error
// among them, and each has to end as a false result instead of escaping to the caller.
INSTANTIATE_TEST_SUITE_P(
    All, FailingValueTest,
    ::testing::Values(EdgeCase{"SampleCountAboveInt32", [](TFakeFile& f) { f.SampleCount = 2147483648LL; }},
                      EdgeCase{"SampleCountBelowInt32", [](TFakeFile& f) { f.SampleCount = -2147483649LL; }},
                      EdgeCase{"EventPositionAboveInt32",
                               [](TFakeFile& f) {
                                   // The first position fits and the second does not, so every
                                   // position has to be checked, not just the first.
                                   f.SetEvents({5, 2147483648LL});
                               }},
                      EdgeCase{"EventPositionBelowInt32", [](TFakeFile& f) { f.SetEvents({-2147483649LL}); }},
                      EdgeCase{"SampleRateBeyondSingle", [](TFakeFile& f) { f.SampleRate = 1e39; }},
                      EdgeCase{"NegativeSampleRateBeyondSingle", [](TFakeFile& f) { f.SampleRate = -DBL_MAX; }},
                      EdgeCase{"ChannelMinBeyondSingle", [](TFakeFile& f) { f.Channels[1].Min = -1e39; }},
                      EdgeCase{"ChannelMaxBeyondSingle", [](TFakeFile& f) { f.Channels[0].Max = 3.5e38; }},
                      EdgeCase{"StartTimeAfterYear9999", [](TFakeFile& f) { f.StartTime = 1e7; }},
                      EdgeCase{"StartTimeBeforeYear1", [](TFakeFile& f) { f.StartTime = -700000.0; }},
                      EdgeCase{"StartTimeNotANumber", [](TFakeFile& f) { f.StartTime = std::nan(""); }},
                      EdgeCase{"StartTimeInfinite", [](TFakeFile& f) { f.StartTime = HUGE_VAL; }},
                      EdgeCase{"KindAccessorRangeFailure", ThrowIn<ERangeError>("GetChannelKind")},
                      EdgeCase{"NameAccessorRangeFailure", ThrowIn<ERangeError>("GetChannelName")},
                      EdgeCase{"UnitAccessorFileError", ThrowIn<EFileTS>("GetChannelUnit")},
                      EdgeCase{"MinAccessorFloatError", ThrowIn<EFloatError>("GetChannelMin")},
                      EdgeCase{"MaxAccessorOtherError", ThrowIn<std::runtime_error>("GetChannelMax")},
                      EdgeCase{"EventAccessorRangeFailure", ThrowIn<ERangeError>("GetEventPosition")}),
    [](const auto& info) { return std::string(info.param.What); });

TEST_F(ExportTest, AbstractOperationOfABaseObjectFailsTheExport) {
    TStdFileTS base(ModeRead, Input, false);
    // Marks the object as open; otherwise the export would be refused for that reason and never
    // reach the abstract operation.
    base.IsOpen = true;
    EXPECT_FALSE(ExportHeader(Input, &base));
    EXPECT_TRUE(Entries().empty());
}

// ---- no file object, no header ---------------------------------------------------------

TEST_F(ExportTest, MissingObjectOrUnreadHeaderCreatesNoFile) {
    // With IsOpen false the object counts as having no header. The null pointer is tried alongside
    // it, first in an empty folder and then over an existing file.
    File.IsOpen = false;
    EXPECT_FALSE(ExportHeader(Input, nullptr));
    EXPECT_FALSE(ExportHeader(Input, &File));
    EXPECT_TRUE(Entries().empty());

    WriteAll(Target, Sentinel);
    EXPECT_FALSE(ExportHeader(Input, nullptr));
    EXPECT_FALSE(ExportHeader(Input, &File));
    EXPECT_EQ(ReadAll(Target), Sentinel);
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

// ---- the output file ------------------------------------------------------------------

TEST_F(ExportTest, ExportingTwiceOverwritesAndLeavesNoTemporaryFile) {
    // The first file must be the longer one, so that bytes surviving from it would be noticed
    // after the second export.
    File.Comment = "first run with a long comment";
    File.SetEvents({1, 2, 3, 4, 5});
    ASSERT_TRUE(Export());
    const ByteVec first = ReadAll(Target);

    File.Comment = "second";
    File.SetEvents({});
    ASSERT_TRUE(Export());
    const ByteVec second = ReadAll(Target);
    // The comment takes 30 bytes either way; the difference is the l_ev record, 20 + 5 + 5 * 4 =
    // 45 bytes that the second file lacks.
    EXPECT_LT(second.size(), first.size());
    const auto vars = ParseMat(second);
    // The explicit length 7 keeps the zero byte in the string, so the check also shows that
    // padding follows the text directly.
    EXPECT_EQ(FindVariable(vars, "l_comment").TextColumn(0).substr(0, 7), std::string("second\0", 7));
    EXPECT_EQ(vars.back().Name, "l_ne");
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

TEST_F(ExportTest, ReplacesAnExistingMatFile) {
    // Longer than the new file, which takes 681 bytes for the fixture's two channels without
    // events. Any old bytes left at the end would make the parse fail.
    WriteAll(Target, ByteVec(4096, 0x55));
    ASSERT_TRUE(Export());
    EXPECT_NO_THROW(Vars());
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

TEST_F(ExportTest, LeftoverFileOfTheTemporaryNameIsNeitherUsedNorChanged) {
    // The target name followed by .~ and this process's id. The export has to get by with a
    // different temporary name when this one is taken.
    const std::string leftover = Target + ".~" + std::to_string(::getpid());
    WriteAll(leftover, Sentinel);
    ASSERT_TRUE(Export());
    EXPECT_NO_THROW(Vars());
    EXPECT_EQ(ReadAll(leftover), Sentinel);
    // The leftover and rec.MAT, with no further temporary file.
    EXPECT_EQ(Entries().size(), 2u);
}

TEST_F(ExportTest, TargetThatCannotBeReplacedFailsAndStaysAsItWas) {
    WriteAll(Target, Sentinel);
    {
        // Held open exclusively by someone else.
        platform::File held(platform::SystemFiles(), platform::SystemFiles().Open(Target, platform::AccessRead));
        // Without a valid handle the refusal below would prove nothing about a held target.
        ASSERT_TRUE(held.valid());
        EXPECT_FALSE(Export());
    }
    // A second, separate obstacle: the target is no longer held but is marked read-only, and the
    // export must respect that too.
    ASSERT_TRUE(platform::SystemFiles().SetReadOnly(Target, true));
    EXPECT_FALSE(Export());
    // Cleared again before the final checks, so the file is not left read-only in the scratch
    // folder.
    ASSERT_TRUE(platform::SystemFiles().SetReadOnly(Target, false));
    EXPECT_EQ(ReadAll(Target), Sentinel);
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

TEST_F(ExportTest, TargetThatIsAFolderFailsWithoutLeftovers) {
    // A folder occupies the output name, so the finished file cannot take its place. The listing
    // shows that the temporary file was removed as well.
    fs::create_directory(Target);
    EXPECT_FALSE(Export());
    EXPECT_TRUE(fs::is_directory(Target));
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

TEST_F(ExportTest, MissingFolderFails) {
    // The export does not create the folder of its output, so the scratch folder stays empty.
    EXPECT_FALSE(ExportHeader(Dir.File("absent/rec.QTD"), &File));
    EXPECT_TRUE(Entries().empty());
}

// The file size limit makes the write of the temporary file fail part-way, the
// way a full disk would.
TEST_F(ExportTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheOldMatFile) {
    if (!FileSizeLimit::Available()) GTEST_SKIP() << "no limit on the size of a process's files here";
    // Written before the limit applies, so the old file is complete when the export starts.
    WriteAll(Target, Sentinel);
    // Starts as true so that the expectation below depends on the export's own answer, and is
    // checked outside the block once the limit has been lifted.
    bool result = true;
    {
        // 100 bytes fall inside the fourth record, l_nc, which spans bytes 92 to 119, so the
        // output is cut off well before its end.
        const FileSizeLimit limit(100);
        result = Export();
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(ReadAll(Target), Sentinel);
    EXPECT_EQ(Entries(), std::set<std::string>{"rec.MAT"});
}

// ---- output names -----------------------------------------------------------------------

TEST(MatFileName, ReplacesOrAppendsTheExtension) {
    // Only a dot in the last path component starts an extension: /data.v2/rec has none and gets
    // one appended, while a.b.QTD loses just the part after its last dot. A bare trailing dot
    // counts as an empty extension. A name that already ends in .MAT maps to itself.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/rec.QTD", "/data/rec.MAT"},
        {"rec.qtx", "rec.MAT"},
        {"/data/rec", "/data/rec.MAT"},
        {"/data.v2/rec", "/data.v2/rec.MAT"},
        {"/data.v2/rec.QTX", "/data.v2/rec.MAT"},
        {"a.b.QTD", "a.b.MAT"},
        {"rec.", "rec.MAT"},
        {"rec.MAT", "rec.MAT"},
        {"./rec", "./rec.MAT"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MatFileName(in), out) << in;
}

TEST_F(ExportTest, InputWithoutExtensionInAFolderWithADot) {
    fs::create_directory(Dir.Path() / "run.2");
    // Target still names the file in the scratch folder itself, so the result is looked up by its
    // full path instead of through Vars.
    Input = Dir.File("run.2/rec");
    ASSERT_TRUE(Export());
    EXPECT_TRUE(fs::is_regular_file(Dir.Path() / "run.2" / "rec.MAT"));
    // One entry means the MAT-file alone: no temporary file stayed behind, and the input was never
    // created.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path() / "run.2"), {}), 1);
}

}  // namespace
}  // namespace qtx::test
