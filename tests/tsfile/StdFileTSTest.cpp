/*
 * Checks the base class for time series files on its own, without a concrete file format behind
 * it. The tests construct an object on a path that often does not exist, set its public fields by
 * hand, call one operation and compare fields, return values, exception texts or captured message
 * boxes. Where an operation needs channel data, TTestFile supplies kinds and limits from plain
 * arrays; where the route between error operations matters, TRoutedFile records the calls. The
 * clock hook and the linearization tables are shared by the whole program, so tests that change
 * them put them back before the next one runs.
 */
#include "tsfile/StdFileTS.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "support/TestSupport.h"
#include "tsfile/LinTables.h"

namespace qtx {
namespace {

using platform::File;
using test::DialogScope;
using test::TempDir;
using test::WriteAll;

// Goes into the clamp tables, where the target type decides which end a NaN lands on: -32768 for
// int16, but the upper limit for int32 and single.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A base object whose channels are given by the test.
class TTestFile : public TStdFileTS {
public:
    using TStdFileTS::TStdFileTS;
    // Zero-initialized, so a new object has 256 channels of kind 0 with limits 0 and 0 until a
    // test fills in the ones it needs.
    std::array<std::uint8_t, 256> Kinds{};
    std::array<double, 256> Max{}, Min{};

    // The bounds check is needed because tests pass channels such as -1 and 32767, which would
    // index outside the arrays. Outside 0 to 255 the answer is kind 0.
    std::uint8_t GetChannelKind(std::int16_t c) override { return c >= 0 && c < 256 ? Kinds[c] : 0; }
    // Out of range this gives 10, and GetChannelMin gives -10, the same pair the display range
    // tests expect for an invalid channel.
    double GetChannelMax(std::int16_t c) override { return c >= 0 && c < 256 ? Max[c] : 10.0; }
    double GetChannelMin(std::int16_t c) override { return c >= 0 && c < 256 ? Min[c] : -10.0; }
};

// Restores the real clock however a test ends.
struct FixedClock {
    // The hook captures its own copy of the parts, so the caller's struct may change or go away
    // while the clock stays fixed.
    explicit FixedClock(const platform::DateTimeParts& p) {
        platform::SetClockHook([p] { return p; });
    }
    // Installs an empty hook and not the one that was there before, so two of these objects must
    // not be nested: the inner one would end the fixing for the outer one too.
    ~FixedClock() { platform::SetClockHook({}); }
};

// Runs f and returns the text of the EFileTS it throws. If nothing is thrown, the marker text
// comes back and fails the comparison with the expected message; an exception of another type
// passes through to the test framework.
template <class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const EFileTS& e) {
        return e.what();
    }
    return "(no EFileTS)";
}

// ---- construction ----------------------------------------------------------------

TEST(Construction, SetsTheDocumentedDefaults) {
    platform::DateTimeParts when;
    when.Year = 2020;
    when.Month = 2;
    when.Day = 29;
    when.Hour = 13;
    when.Minute = 14;
    when.Second = 15;
    when.MSec = 16;
    // Must be in place before the object is constructed, because the constructor takes StartTime
    // from the clock and the test compares it with exactly these parts.
    FixedClock clock(when);
    // The folder does not exist either, which shows that construction in mode 1 needs no file. The
    // error state is still clear at the end of the test.
    const std::string name = "/no/such/folder/recording.TEM";
    TStdFileTS f(1, name, true);

    EXPECT_EQ(f.RequestedMode, 1);
    EXPECT_EQ(f.FileName, name);
    EXPECT_TRUE(f.ShowErrors);
    EXPECT_EQ(f.ErrorPrefix, "Time Series File:\r");
    EXPECT_EQ(f.SampleFormat, 0);
    EXPECT_EQ(f.BinRange, 32768.0);
    EXPECT_EQ(f.SampleScale, 1);
    EXPECT_EQ(f.SupportedFormats.count(), 1u);
    EXPECT_TRUE(f.SupportedFormats.test(0));
    EXPECT_EQ(f.SupportedScales.count(), 1u);
    EXPECT_TRUE(f.SupportedScales.test(1));
    EXPECT_TRUE(f.Cache.empty());
    EXPECT_EQ(f.CacheUsed, 0);
    EXPECT_EQ(f.OpenMode, 0);
    EXPECT_TRUE(f.ReadOnly);
    EXPECT_EQ(f.PendingError, 0);
    EXPECT_FALSE(f.EndOfData);
    EXPECT_FALSE(f.HasRefJunction);
    EXPECT_FALSE(f.IsOpen);
    EXPECT_FALSE(f.UpdateHeaderOnFlush);
    EXPECT_EQ(f.OpenError, 0);
    EXPECT_EQ(f.Comment, "");
    EXPECT_EQ(f.StartTime, platform::EncodeDateTime(when));
    EXPECT_EQ(f.DataOffset, 0);
    EXPECT_EQ(f.DefaultExt, "TEM");
    EXPECT_EQ(f.FileFilter, "Time Series File (*.TEM)");
    EXPECT_EQ(f.MaxChannels, 32);
    EXPECT_EQ(f.MaxEvents, 32);
    EXPECT_EQ(f.EventCount, 0);
    EXPECT_EQ(f.ChannelCount, 0);
    EXPECT_EQ(f.SampleCount, 0);
    EXPECT_EQ(f.AuxByte, 0);
    EXPECT_EQ(f.SampleRate, 100.0);
    EXPECT_TRUE(f.ConfirmSave);
    EXPECT_FALSE(f.HasError());
}

// The state of the path just before the constructor runs. HeldHere means the test itself has the
// file open for reading at that moment; Folder means a directory has the file's name.
enum class Prepared { Missing, MissingFolder, Writable, ReadOnly, HeldHere, Folder };

// One row of the mode table: the requested mode, what lies at the path, and the OpenMode the
// constructor must settle on. The name becomes part of the test name, so it has to be unique and
// made of letters and digits.
struct ModeCase {
    const char* name;
    std::int16_t mode;
    Prepared file;
    std::uint16_t openMode;
};

class OpenModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OpenModes, DecideTheAccessOfEveryLaterOpen) {
    const ModeCase& c = GetParam();
    TempDir dir;
    std::string path = dir.File("rec.QTD");
    const std::vector<std::uint8_t> content = {1, 2, 3, 4};
    // Declared outside the switch so that the handle opened in the HeldHere case is still open
    // while the constructor looks at the file.
    File holder;
    switch (c.file) {
        case Prepared::Missing: break;
        case Prepared::MissingFolder: path = dir.File("none/rec.QTD"); break;
        case Prepared::Writable: WriteAll(path, content); break;
        case Prepared::ReadOnly:
            WriteAll(path, content);
            // Set only after the content is written, since the attribute would stop the write. A
            // failure ends the test here, because the case would otherwise run against a writable
            // file.
            ASSERT_TRUE(platform::SystemFiles().SetReadOnly(path, true));
            break;
        case Prepared::HeldHere:
            WriteAll(path, content);
            holder = File(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessRead));
            ASSERT_TRUE(holder.valid());
            break;
        case Prepared::Folder: std::filesystem::create_directory(path); break;
    }

    TStdFileTS f(c.mode, path, false);
    EXPECT_EQ(f.RequestedMode, c.mode);
    EXPECT_EQ(f.OpenMode, c.openMode);
    // ReadOnly follows the settled mode and not the requested one: mode 3 on a read-only file ends
    // with OpenMode 0 and ReadOnly true, on a writable file with 2 and false.
    EXPECT_EQ(f.ReadOnly, c.openMode == 0);
    // The write cache takes memory only once a held file makes a writer keep
    // a block (which mode may do so: WriteCacheTest).
    EXPECT_TRUE(f.Cache.empty());
    // An empty vector could still have reserved memory, so the capacity is checked as well as the
    // size.
    EXPECT_EQ(f.Cache.capacity(), 0u);
    EXPECT_EQ(f.CacheUsed, 0);

    // The constructor leaves no file behind, open or new, and changes none.
    holder.Close();
    // Even the modes that settle on OpenMode 2 must not create the file during construction. A
    // folder at the path gets neither check, as it exists but has no content to compare.
    if (c.file == Prepared::Missing || c.file == Prepared::MissingFolder) {
        EXPECT_FALSE(platform::SystemFiles().Exists(path));
    } else if (c.file != Prepared::Folder) {
        EXPECT_EQ(test::ReadAll(path), content);
        File again(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessRead));
        EXPECT_TRUE(again.valid());
    }
}

// Modes 0, 2, 4 and -1 give 2 whatever lies at the path, even a read-only file, and mode 1 gives
// 0. Only mode 3 looks at the file: it falls back to 0 when an existing file is read-only or held
// open, and keeps 2 when the file or its folder is missing or a folder has its name.
INSTANTIATE_TEST_SUITE_P(Cases, OpenModes,
                         ::testing::Values(ModeCase{"CreateMissing", 0, Prepared::Missing, 2},
                                           ModeCase{"CreateOverReadOnly", 0, Prepared::ReadOnly, 2},
                                           ModeCase{"ReadWritable", 1, Prepared::Writable, 0},
                                           ModeCase{"ReadMissing", 1, Prepared::Missing, 0},
                                           ModeCase{"ReadWriteWritable", 2, Prepared::Writable, 2},
                                           ModeCase{"ReadWriteReadOnly", 2, Prepared::ReadOnly, 2},
                                           ModeCase{"IfAllowedWritable", 3, Prepared::Writable, 2},
                                           ModeCase{"IfAllowedReadOnly", 3, Prepared::ReadOnly, 0},
                                           ModeCase{"IfAllowedMissing", 3, Prepared::Missing, 2},
                                           ModeCase{"IfAllowedMissingFolder", 3, Prepared::MissingFolder, 2},
                                           ModeCase{"IfAllowedHeldByAnotherOpen", 3, Prepared::HeldHere, 0},
                                           ModeCase{"IfAllowedFolder", 3, Prepared::Folder, 2},
                                           ModeCase{"OtherModeFour", 4, Prepared::Writable, 2},
                                           ModeCase{"OtherModeNegative", -1, Prepared::ReadOnly, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- counts, formats and scales ------------------------------------------------------

TEST(Counts, ChannelAndEventCountsAreLimitedToTheirCapacity) {
    TStdFileTS f(1, "x.TEM", false);
    const struct {
        std::int16_t in, channels, events;
    } cases[] = {{-5, 0, 0},   {-32768, 0, 0}, {0, 0, 0},     {17, 17, 17},
                 {32, 32, 32}, {33, 32, 32},   {300, 32, 32}, {32767, 32, 32}};
    // Both setters clamp at each end without raising: -5 becomes 0, 32 stays, and 33 becomes 32,
    // the default of MaxChannels and MaxEvents.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        f.SetChannelCount(c.in);
        EXPECT_EQ(f.ChannelCount, c.channels);
        f.SetEventCount(c.in);
        EXPECT_EQ(f.EventCount, c.events);
    }
    // The limits are the object's own, as a format class sets them.
    f.MaxChannels = 256;
    // With the limit raised to 256 the same input of 300, cut to 32 above, now gives 256, so the
    // limit is read at each call.
    f.SetChannelCount(300);
    EXPECT_EQ(f.ChannelCount, 256);
    f.MaxEvents = 5;
    f.SetEventCount(6);
    EXPECT_EQ(f.EventCount, 5);
}

// The count is held in 64 bits but limited only from above: 2147483648 becomes 2147483647, while
// -7 and even INT64_MIN are stored as they are.
TEST(Counts, SampleCountIsCutAtTheInt32LimitButNegativesStay) {
    TStdFileTS f(1, "x.TEM", false);
    const struct {
        std::int64_t in, out;
    } cases[] = {{std::int64_t{1} << 40, 2147483647},
                 {2147483648LL, 2147483647},
                 {2147483647LL, 2147483647},
                 {INT64_MAX, 2147483647},
                 {0, 0},
                 {123456, 123456},
                 {-7, -7},
                 {INT64_MIN, INT64_MIN}};
    for (const auto& c : cases) {
        f.SetSampleCount(c.in);
        EXPECT_EQ(f.SampleCount, c.out) << c.in;
    }
}

TEST(Formats, OnlySupportedFormatCodesAreAccepted) {
    TTestFile f(1, "x.TEM", false);
    f.SetSampleFormat(0);
    EXPECT_EQ(f.SampleFormat, 0);
    // Only code 0 is supported at this point. The codes 256, 65536 and -65536 have a low byte of 0
    // and would pass as format 0 if the check narrowed them first, so they must be refused at full
    // width.
    for (std::int32_t code : {1, 2, 3, 255, 256, -1, 65536, -65536}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MessageOf([&] { f.SetSampleFormat(code); }), "Sample format not supported by this file type.");
        EXPECT_EQ(f.SampleFormat, 0);
    }
    // A class that supports more formats keeps the old code when a new one is refused.
    f.SupportedFormats.set(2);
    // 255 is the highest code the set can hold, so together with 256 below it marks the edge of
    // the accepted range.
    f.SupportedFormats.set(255);
    f.SetSampleFormat(2);
    EXPECT_EQ(f.SampleFormat, 2);
    EXPECT_THROW(f.SetSampleFormat(1), EFileTS);
    EXPECT_THROW(f.SetSampleFormat(256), EFileTS);  // 256 would alias bit 0 of a byte set
    EXPECT_EQ(f.SampleFormat, 2);
    f.SetSampleFormat(255);
    EXPECT_EQ(f.SampleFormat, 255);
    // The check alone neither raises for a supported code nor depends on the current format, which
    // is 255 here.
    EXPECT_NO_THROW(f.CheckSampleFormat(0));
}

TEST(Formats, OnlyScaleCodeOneIsAccepted) {
    TStdFileTS f(1, "x.TEM", false);
    f.SetSampleScale(1);
    EXPECT_EQ(f.SampleScale, 1);
    // 257 has the low byte 1, so it would pass as the valid scale if the code were narrowed to a
    // byte before the comparison.
    for (std::int32_t code : {0, 2, 255, 256, 257, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(MessageOf([&] { f.SetSampleScale(code); }), "Invalid sample scale.");
        EXPECT_EQ(MessageOf([&] { f.CheckSampleScale(code); }), "Invalid sample scale.");
        EXPECT_EQ(f.SampleScale, 1);
    }
}

// ---- saturating conversions ------------------------------------------------------------

TEST(Clamps, ToInt16) {
    // Rounding comes before the limit, and halves go to the even neighbour: 2.5 gives 2, 3.5 gives
    // 4 and -2.5 gives -2. So -32767.6 reaches -32768 by rounding, while 32767.5 would round to
    // 32768 and is held at 32767. NaN falls to the lower limit.
    const struct {
        double in;
        std::int16_t out;
    } cases[] = {{32767.6, 32767},
                 {32767.4, 32767},
                 {32767.5, 32767},
                 {1e300, 32767},
                 {2.5, 2},
                 {3.5, 4},
                 {-2.5, -2},
                 {-0.4, 0},
                 {-40000.0, -32768},
                 {-32768.4, -32768},
                 {-32767.6, -32768},
                 {-1e300, -32768},
                 {NaN, -32768},
                 {std::numeric_limits<double>::infinity(), 32767},
                 {-std::numeric_limits<double>::infinity(), -32768}};
    for (const auto& c : cases) EXPECT_EQ(TStdFileTS::ClampToInt16(c.in), c.out) << c.in;
}

TEST(Clamps, ToInt32) {
    // Halves go to the even neighbour here too: 2147483646.5 gives 2147483646, and -2147483647.5
    // gives -2147483648, which is INT32_MIN. NaN goes to the upper limit, unlike in ClampToInt16,
    // so the two must not be made alike.
    const struct {
        double in;
        std::int32_t out;
    } cases[] = {{2147483647.6, INT32_MAX},
                 {2147483647.4, INT32_MAX},
                 {2147483646.5, 2147483646},
                 {1e300, INT32_MAX},
                 {NaN, INT32_MAX},
                 {2.5, 2},
                 {3.5, 4},
                 {-2.5, -2},
                 {-2147483648.4, INT32_MIN},
                 {-2147483647.5, INT32_MIN},
                 {-3e9, INT32_MIN},
                 {-1e300, INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(TStdFileTS::ClampToInt32(c.in), c.out) << c.in;
}

TEST(Clamps, ToSingle) {
    // The limit is 3.4e38, a little below the largest single, and infinities are brought to it as
    // well, so no infinity comes out. NaN takes the positive limit. Values too small for a single,
    // such as 1e-50, become 0 without an error.
    const struct {
        double in;
        float out;
    } cases[] = {{1e39, 3.4e38f},
                 {NaN, 3.4e38f},
                 {std::numeric_limits<double>::infinity(), 3.4e38f},
                 {-1e39, -3.4e38f},
                 {-std::numeric_limits<double>::infinity(), -3.4e38f},
                 {3.4e38, 3.4e38f},
                 {3.39e38, 3.39e38f},
                 {-3.4e38, -3.4e38f},
                 {0.1, 0.1f},
                 {-0.1, -0.1f},
                 {1e-50, 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(TStdFileTS::ClampToSingle(c.in), c.out) << c.in;
}

TEST(Clamps, IntToInt16) {
    const struct {
        std::int32_t in;
        std::int16_t out;
    } cases[] = {{32767, 32767},   {32768, 32767},   {INT32_MAX, 32767},
                 {-32768, -32768}, {-32769, -32768}, {INT32_MIN, -32768},
                 {0, 0},           {-5, -5}};
    for (const auto& c : cases) EXPECT_EQ(TStdFileTS::ClampIntToInt16(c.in), c.out) << c.in;
}

TEST(Reciprocal, GivesOneOverXOrSaturatesNearZero) {
    TStdFileTS f(1, "x.TEM", false);
    // Inputs closer to zero than 1e-30 give 1e30 with their own sign, except that both zeros give
    // -1e30. The row with 1e-45f, the smallest positive single, would overflow to infinity if it
    // were divided. The expected quotients are computed in long double and rounded to single once,
    // as an exact comparison needs.
    const struct {
        float in, out;
    } cases[] = {{0.0f, -1e30f},
                 {-0.0f, -1e30f},
                 {1e-31f, 1e30f},
                 {-1e-31f, -1e30f},
                 {1e-45f, 1e30f},
                 {4.0f, 0.25f},
                 {-4.0f, -0.25f},
                 {0.5f, 2.0f},
                 {3.0f, static_cast<float>(1.0L / 3.0L)},
                 {1e30f, static_cast<float>(1.0L / 1e30f)}};
    for (const auto& c : cases) EXPECT_EQ(f.Reciprocal(c.in), c.out) << c.in;
    // The single nearest to 1e-30 is above the limit and so has a reciprocal;
    // the next one down is not.
    EXPECT_EQ(f.Reciprocal(1e-30f), static_cast<float>(1.0L / 1e-30f));
    EXPECT_EQ(f.Reciprocal(std::nextafter(1e-30f, 0.0f)), 1e30f);
    // Only the absence of an exception is required for NaN; the returned value is left open.
    EXPECT_NO_THROW(f.Reciprocal(std::numeric_limits<float>::quiet_NaN()));
}

// ---- channels and display ranges ---------------------------------------------------------

TEST(Channels, ValidityFollowsMaxChannels) {
    TTestFile f(1, "x.TEM", false);
    // A channel is valid from 0 up to MaxChannels - 1, so with the default of 32 channel 31 is the
    // last one. Raising the limit to 256 moves that edge to 255.
    const struct {
        std::int16_t channel;
        bool valid;
    } cases[] = {{-1, false}, {0, true}, {31, true}, {32, false}, {-32768, false}, {32767, false}};
    for (const auto& c : cases) EXPECT_EQ(f.IsValidChannel(c.channel), c.valid) << c.channel;
    f.MaxChannels = 256;
    EXPECT_TRUE(f.IsValidChannel(255));
    EXPECT_FALSE(f.IsValidChannel(256));
}

TEST(Channels, FirstActiveChannel) {
    TTestFile f(1, "x.TEM", false);
    // The result 0 has two meanings: channel 0 is active, or no channel is. A caller who must tell
    // them apart has to look at the kind of channel 0.
    EXPECT_EQ(f.FirstActiveChannel(), 0);  // all kinds 0
    // Each step activates a lower channel than the last, 31, then 5, then 0, so the lowest active
    // one must win whatever order they were set in. A reference junction counts as active too.
    f.Kinds[31] = KindLinear;
    EXPECT_EQ(f.FirstActiveChannel(), 31);
    f.Kinds[5] = 17;
    EXPECT_EQ(f.FirstActiveChannel(), 5);
    f.Kinds[0] = KindRefJunction;
    EXPECT_EQ(f.FirstActiveChannel(), 0);
    // Only channels below MaxChannels count.
    TTestFile g(1, "x.TEM", false);
    g.Kinds[40] = KindLinear;
    EXPECT_EQ(g.FirstActiveChannel(), 0);
    g.MaxChannels = 256;
    EXPECT_EQ(g.FirstActiveChannel(), 40);
}

// The kind and limits given to a channel, followed by the display range expected for them. The
// limits may come in either order; the expected pair has the larger value first.
struct RangeCase {
    const char* name;
    std::uint8_t kind;
    double max, min;
    double upper, lower;
};

class DisplayRange : public ::testing::TestWithParam<RangeCase> {
protected:
    // The sensor cases expect empty tables, and the tables outlive the fixture, so they are
    // emptied after each case.
    void TearDown() override { ClearLinTables(); }
};

TEST_P(DisplayRange, OfAChannel) {
    const RangeCase& c = GetParam();
    TTestFile f(1, "x.TEM", false);
    f.Kinds[3] = c.kind;
    f.Max[3] = c.max;
    f.Min[3] = c.min;
    for (bool refJunction : {false, true}) {  // with empty tables the junction adds nothing
        f.HasRefJunction = refJunction;
        double upper = 0, lower = 0;
        ASSERT_NO_THROW(f.GetDisplayRange(3, upper, lower));
        EXPECT_DOUBLE_EQ(upper, c.upper);
        EXPECT_DOUBLE_EQ(lower, c.lower);
        // Holds for every row, including those with swapped limits: whoever draws the range may
        // rely on lower not being above upper.
        EXPECT_LE(lower, upper);
    }
}

// Reciprocal limits on one side of zero are inverted and sorted: 10 and 2 give 0.5 and 0.1. When
// the range touches or crosses zero, the expected values fit an inversion at a hundredth of the
// limit instead: 4 gives 1 / 0.04 = 25 and -50 gives 1 / -0.5 = -2. Two zero limits leave nothing
// to scale by and give 10 and -10. Sensor kinds go through single precision even without tables,
// so 0.1 comes back as 0.1f.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayRange,
                         ::testing::Values(RangeCase{"Linear", KindLinear, 5, -3, 5, -3},
                                           RangeCase{"LinearSwappedLimits", KindLinear, -3, 5, 5, -3},
                                           RangeCase{"NoChannelKeepsLimits", KindNone, 1, 0, 1, 0},
                                           RangeCase{"RefJunctionKeepsLimits", KindRefJunction, 50, -20, 50, -20},
                                           RangeCase{"UnknownKindKeepsLimits", 200, 7, 6, 7, 6},
                                           RangeCase{"ReciprocalFromZero", KindReciprocal, 10, 0, 10.0, 0.1},
                                           RangeCase{"ReciprocalFromZeroSwapped", KindReciprocal, 0, 10, 10.0, 0.1},
                                           RangeCase{"ReciprocalPositive", KindReciprocal, 10, 2, 0.5, 0.1},
                                           RangeCase{"ReciprocalAcrossZero", KindReciprocal, 10, -10, 10.0, -10.0},
                                           RangeCase{"ReciprocalAcrossZeroUneven", KindReciprocal, 4, -50, 25.0, -2.0},
                                           RangeCase{"ReciprocalNegative", KindReciprocal, -2, -10, -0.1, -0.5},
                                           RangeCase{"ReciprocalUpToZero", KindReciprocal, 0, -10, -0.1, -10.0},
                                           RangeCase{"ReciprocalZeroWidthAtZero", KindReciprocal, 0, 0, 10.0, -10.0},
                                           RangeCase{"SensorWithoutTablesRoundsToSingle", 4, 0.1, -0.3,
                                                     static_cast<double>(0.1f), static_cast<double>(-0.3f)},
                                           RangeCase{"SensorKind20Swapped", 20, -1e10, 1e10, static_cast<double>(1e10f),
                                                     static_cast<double>(-1e10f)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayRangeOutside, InvalidChannelsGiveTenAndMinusTen) {
    TTestFile f(1, "x.TEM", false);
    f.Kinds.fill(KindReciprocal);
    // 32 is the first channel past the default MaxChannels and the others are the extremes of the
    // type. The range is fixed for all of them and no exception is raised.
    for (std::int16_t channel : {std::int16_t{-1}, std::int16_t{32}, std::int16_t{-32768}, std::int16_t{32767}}) {
        double upper = 0, lower = 0;
        f.GetDisplayRange(channel, upper, lower);
        EXPECT_EQ(upper, 10.0) << channel;
        EXPECT_EQ(lower, -10.0) << channel;
    }
}

TEST(DisplayRangeOutside, SensorChannelsPassTheLimitsThroughTheTable) {
    // Kind 5: (X, Y) = (4, 40), (2, 20), (0, 0), slopes 10.
    ClearLinTables();
    LinTables[5].SegmentCount = 2;
    LinTables[5].Points[0] = {4, 40, 10};
    LinTables[5].Points[1] = {2, 20, 10};
    LinTables[5].Points[2] = {0, 0, 10};
    // Without this the table would be ignored, since kinds above the count pass their signal
    // through unchanged.
    LinTableCount = 5;
    TTestFile f(1, "x.TEM", false);
    f.Kinds[0] = 5;
    f.Max[0] = 0.5;
    f.Min[0] = -1;
    double upper = 0, lower = 0;
    f.GetDisplayRange(0, upper, lower);
    // 0.5 lies in the lowest segment and gives 0.5 * 10 = 5. The lower limit -1 is below the last
    // point, X = 0, and so saturates at that point's Y, 0.
    EXPECT_EQ(upper, 5.0);
    EXPECT_EQ(lower, 0.0);
    // With a reference junction the limits are shifted by the signal of 30 units (3).
    f.HasRefJunction = true;
    f.GetDisplayRange(0, upper, lower);
    // The shift is added before the table lookup: 0.5 + 3 = 3.5 gives 35, and -1 + 3 = 2 gives 20.
    // Adding 30 to the finished values would give 35 and 30, so the lower limit shows which order
    // is used.
    EXPECT_EQ(upper, 35.0);
    EXPECT_EQ(lower, 20.0);
    ClearLinTables();
}

// ---- error texts and boxes ---------------------------------------------------------------

TEST(ErrorText, GivesTheTableTextForEveryCode) {
    TStdFileTS f(1, "x.TEM", false);
    const struct {
        std::int32_t code;
        const char* text;
    } table[] = {{-1, "Internal error"},
                 {2, "File not found"},
                 {3, "Path not found"},
                 {4, "To many files opened"},
                 {5, "File access denied"},
                 {8, "Insuficient memory"},
                 {12, "Invalid file access"},
                 {15, "Invalid drive"},
                 {100, "Disk read error"},
                 {101, "Disk write error"},
                 {102, "File not specified"},
                 {103, "File was not opened"},
                 {104, "File was not opened for reading"},
                 {105, "File was not opened for writing"},
                 {150, "Disk is write protected"},
                 {152, "Driver is not ready"},
                 {160, "Device write fault"},
                 {161, "Device read fault"},
                 {162, "Device I/O fault"}};
    // The texts are compared character by character, so a change of wording in the class has to be
    // made here as well.
    for (const auto& e : table) EXPECT_EQ(f.GetErrorText(e.code), e.text) << e.code;
    // Codes 153 to 159 share the text of 162, while 160 and 161 in the same stretch have texts of
    // their own.
    for (std::int32_t code = 153; code <= 159; ++code) EXPECT_EQ(f.GetErrorText(code), "Device I/O fault") << code;
    // Includes the direct neighbours of the known codes, such as 99, 106, 151 and 163, so a range
    // drawn too wide is noticed. Code 0 has no text of its own and gets the fallback too.
    for (std::int32_t code : {0, 1, 6, 7, 9, 11, 13, 14, 16, 32, 99, 106, 149, 151, 163, -2, 32767, -32768})
        EXPECT_EQ(f.GetErrorText(code), "Unkown error") << code;
}

TEST(ErrorBoxes, PendingErrorIsShownOnceWhateverShowErrorsSays) {
    for (bool show : {false, true}) {
        DialogScope dialogs;
        TStdFileTS f(1, "C:\\data\\run1.QTD", show);
        // With no error pending the call shows nothing.
        f.ShowPendingError();
        EXPECT_TRUE(dialogs.Boxes.Errors.empty());

        f.PendingError = 2;
        EXPECT_TRUE(f.HasError());
        f.ShowPendingError();
        EXPECT_EQ(f.PendingError, 0);
        EXPECT_FALSE(f.HasError());
        // The call before this one cleared the code, so this one adds no box. That is why four
        // calls leave only two boxes in the list below.
        f.ShowPendingError();
        f.PendingError = 151;
        f.ShowPendingError();
        // These boxes start with the file name and end with an exclamation mark; they do not carry
        // the ErrorPrefix that the Report operations use.
        EXPECT_EQ(dialogs.Boxes.Errors, (std::vector<std::string>{"C:\\data\\run1.QTD: File not found!",
                                                                  "C:\\data\\run1.QTD: Unkown error!"}));
    }
}

TEST(ErrorBoxes, ShownOnlyWhenShowErrorsIsTrue) {
    const std::string prefix = "Time Series File:\r";
    const std::string busy = prefix + platform::SysErrorMessage(platform::ErrorSharingViolation);
    const std::string eof = prefix + "Unexpected end of file.";

    // A result of -1 means the call itself failed and shows the text for the SystemError field.
    // Any other result here, whether 10, 3, 0 or -2, is shown as an unexpected end of file, for
    // writes as well as reads. ReportSystemError uses the code it is given: 5 shows access denied
    // although the field holds a sharing violation.
    const struct {
        const char* name;
        std::function<void(TStdFileTS&)> call;
        std::string text;
    } cases[] = {
        {"SystemError", [](TStdFileTS& f) { f.ReportSystemError(5); },
         prefix + platform::SysErrorMessage(platform::ErrorAccessDenied)},
        {"ReadFailed", [](TStdFileTS& f) { f.ReportReadError(-1); }, busy},
        {"WriteFailed", [](TStdFileTS& f) { f.ReportWriteError(-1); }, busy},
        {"ShortRead", [](TStdFileTS& f) { f.ReportReadError(10); }, eof},
        {"NothingRead", [](TStdFileTS& f) { f.ReportReadError(0); }, eof},
        {"ShortWrite", [](TStdFileTS& f) { f.ReportWriteError(3); }, eof},
        {"OtherNegative", [](TStdFileTS& f) { f.ReportWriteError(-2); }, eof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogScope dialogs;
        TStdFileTS quiet(1, "x.TEM", false);
        quiet.SystemError = platform::ErrorSharingViolation;
        c.call(quiet);
        // Has to be checked before the second object runs, because both objects report into the
        // same list.
        EXPECT_TRUE(dialogs.Boxes.Errors.empty());
        TStdFileTS loud(1, "x.TEM", true);
        loud.SystemError = platform::ErrorSharingViolation;
        c.call(loud);
        EXPECT_EQ(dialogs.Boxes.Errors, std::vector<std::string>{c.text});
    }
}

TEST(ErrorBoxes, ReadErrorShowsTheSystemTextOfTheFailedCall) {
    TempDir dir;
    DialogScope dialogs;
    TStdFileTS f(1, dir.File("missing.QTD"), true);
    // Stores the error of a real failed open in the field, the way the reporting operation expects
    // to find it.
    f.SystemError = platform::SystemFiles().Open(f.FileName, platform::AccessRead).Error;
    f.ReportReadError(-1);
    // Stops the test if there is no box, since the next line reads the first element.
    ASSERT_EQ(dialogs.Boxes.Errors.size(), 1u);
    EXPECT_EQ(dialogs.Boxes.Errors[0], "Time Series File:\r" + platform::SysErrorMessage(platform::ErrorFileNotFound));
}

// The error operations are table entries: a class that replaces one is used by the others.
class TRoutedFile : public TStdFileTS {
public:
    using TStdFileTS::TStdFileTS;
    std::vector<std::string> Calls;
    // Records the code and does not call the base body, so the chain ends here and no box appears.
    void ReportSystemError(std::uint32_t code) override { Calls.push_back("system " + std::to_string(code)); }
    // Records the result and then runs the base body, which is what carries a -1 on to
    // ReportSystemError.
    void ReportReadError(std::int32_t result) override {
        Calls.push_back("read " + std::to_string(result));
        TStdFileTS::ReportReadError(result);
    }
};

TEST(ErrorBoxes, OperationsCallEachOtherThroughTheTable) {
    DialogScope dialogs;
    TRoutedFile f(1, "x.TEM", true);
    f.SystemError = platform::ErrorAccessDenied;
    f.ReportWriteError(-1);
    // ReportWriteError is not overridden, yet its -1 arrives in the replaced ReportReadError,
    // whose base body then calls the replaced ReportSystemError with the SystemError field, 5 for
    // access denied. Were one of these calls bound to the base class, its entry would be missing.
    EXPECT_EQ(f.Calls, (std::vector<std::string>{"read -1", "system 5"}));
    EXPECT_TRUE(dialogs.Boxes.Errors.empty());
}

// ---- the abstract operations ------------------------------------------------------------

TEST(AbstractOperations, RaiseOnABaseObject) {
    TStdFileTS f(1, "x.TEM", false);
    // These variables serve as arguments for the block and cache calls. The lambdas capture them
    // by reference, so they must live until the loop below has finished.
    std::int32_t count = 1;
    std::vector<std::uint8_t> buffer(64);
    bool cached = false;
    // Each call is wrapped separately so that one exception does not hide the rest. A new abstract
    // operation belongs in this list; a failure is reported by its position, counted from 0.
    const std::vector<std::function<void()>> calls = {
        [&] { f.GetChannelMax(0); },
        [&] { f.GetChannelMin(0); },
        [&] { f.GetChannelName(0); },
        [&] { f.GetChannelKind(0); },
        [&] { f.GetChannelKindName(0); },
        [&] { f.GetChannelUnit(0); },
        [&] { f.GetChannelWord(0); },
        [&] { f.GetEventPosition(1); },
        [&] { f.GetEventText(1); },
        [&] { f.GetNote(1); },
        [&] { f.SetChannelMax(0, 1); },
        [&] { f.SetChannelMin(0, 1); },
        [&] { f.SetChannelName(0, "a"); },
        [&] { f.SetChannelKind(0, 1); },
        [&] { f.SetChannelUnit(0, "V"); },
        [&] { f.SetChannelWord(0, 1); },
        [&] { f.SetEventPosition(1, 5); },
        [&] { f.SetEventText(1, "e"); },
        [&] { f.SetNote(1, "n"); },
        [&] { f.PutStoredSample(0, 0); },
        [&] { f.PutPhysicalSample(0, 0); },
        [&] { f.PutRawSample(0, 0); },
        [&] { f.FlushWindow(); },
        [&] { f.RawToPhysical(0, 0); },
        [&] { f.PhysicalToRaw(0, 0); },
        [&] { f.PhysicalToStored(0, 0); },
        [&] { f.StoredToPhysical(0, 0); },
        [&] { f.IsModified(); },
        [&] { f.RecountSamples(); },
        [&] { f.ResetWindow(); },
        [&] { f.BeginWriteAt(0); },
        [&] { f.ClearChannelSelection(); },
        [&] { f.SelectChannel(0); },
        [&] { f.NextFrame(); },
        [&] { f.SkipFrames(1); },
        [&] { f.AppendFrame(); },
        [&] { f.GetStoredSample(0); },
        [&] { f.GetRawSample(0); },
        [&] { f.GetPhysicalSample(0); },
        [&] { f.ReadHeader(); },
        [&] { f.ReadFrames(1, 0); },
        [&] { f.LoadWindow(); },
        [&] { f.ReadInt16Block(count, buffer, 0); },
        [&] { f.ReadStoredBlock(count, buffer, 0); },
        [&] { f.RewindFrame(); },
        [&] { f.SaveIfModified(); },
        [&] { f.WriteWindow(); },
        [&] { f.SeekSample(0); },
        [&] { f.SeekData(0); },
        [&] { f.SetStoredValue(0, 0); },
        [&] { f.SetRawValue(0, 0); },
        [&] { f.SetLinearValue(0, 0); },
        [&] { f.AppendRawData(buffer, cached); },
        [&] { f.FlushCache(); },
        [&] { f.WriteHeader(); },
        // Base bodies that need a channel kind reach an abstract one.
        [&] { f.FirstActiveChannel(); },
        [&] {
            // Left unset on purpose of the case: the call raises while asking for the channel
            // kind, and the values are not read afterwards.
            double u, l;
            f.GetDisplayRange(0, u, l);
        },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_THROW(calls[i](), EAbstractError) << "call " << i;
}

TEST(BaseBodies, DescriptionIsEmptyAndNotStored) {
    // Unlike the operations above, the description has a working base body: the setter accepts the
    // text and drops it, and the getter gives an empty string even for channel -1, so callers need
    // no check for formats without descriptions.
    TStdFileTS f(1, "x.TEM", false);
    f.SetChannelDescription(0, "thermocouple at inlet");
    EXPECT_EQ(f.GetChannelDescription(0), "");
    EXPECT_EQ(f.GetChannelDescription(-1), "");
}

}  // namespace
}  // namespace qtx
