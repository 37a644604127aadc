// Opening recordings through the API: the header value, the failures that
// become exceptions, and the read arguments that are refused before anything
// is written to the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/Win32.h"
#else
#include <sys/stat.h>
#endif

#include "formats/FileQTD.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

using test::TempDir;

// Names a shared recording in place, without a copy. Tests that change a file, or need it
// writable, copy its bytes to a scratch folder first.
std::filesystem::path Input(const std::string& name) {
    return std::filesystem::path(test::TestDataDir()) / "inputs" / name;
}

// One file stands for the whole set of inputs. Tests that write their own recordings do not ask
// this and run without the shared data.
bool HaveTestData() { return std::filesystem::exists(Input("plain.QTD")); }

// ---- the header value ----------------------------------------------------------------------

struct HeaderCase {
    const char* File;
    FileType Type;
    SampleFormat Format;
    int SampleBytes;
    // A negative value means that the frame count is not checked, as for gaps.QTD.
    std::int64_t Frames;
    std::vector<int> Numbers;  // frame-position order
    // Left empty, the kinds are not checked. Numbers has no such exception and is compared for
    // every row.
    std::vector<ChannelKind> Kinds;
    std::size_t Events;
};

TEST(RecordingHeaderTest, SharedRecordingsGiveTheirLayout) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    using K = ChannelKind;
    const HeaderCase cases[] = {
        {"plain.QTD",
         FileType::QTD,
         SampleFormat::Int16,
         2,
         60,
         {0, 1, 2, 3},
         {K::Linear, K::Linear, K::ReferenceJunction, K::Reciprocal},
         3},
        {"format0.QTX", FileType::QTX, SampleFormat::Int16, 2, 40, {0, 1, 2}, {}, 1},
        {"format1.QTX", FileType::QTX, SampleFormat::Int32, 4, 300, {0, 1}, {}, 0},
        {"format2.QTX", FileType::QTX, SampleFormat::Float32Linear, 4, 300, {0, 1}, {}, 2},
        {"format3.QTX", FileType::QTX, SampleFormat::Float32Normalized, 4, 300, {0, 1}, {}, 0},
        {"gaps.QTD", FileType::QTD, SampleFormat::Int16, 2, -1, {5, 0, 9}, {}, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.File);
        Recording rec(Input(c.File));
        const Header& h = rec.header();
        EXPECT_EQ(h.fileType, c.Type);
        EXPECT_EQ(h.sampleFormat, c.Format);
        EXPECT_EQ(h.sampleBytes, c.SampleBytes);
        if (c.Frames >= 0) {
            EXPECT_EQ(h.frameCount, c.Frames);
        }
        std::vector<int> numbers;
        std::vector<ChannelKind> kinds;
        // Position and number are different things. The position is the place in the frame and
        // always equals the index; the number is the logical channel and may come in any order. In
        // gaps.QTD the positions 0, 1 and 2 hold the channels 5, 0 and 9.
        for (std::size_t p = 0; p < h.channels.size(); ++p) {
            EXPECT_EQ(h.channels[p].position, static_cast<int>(p));
            numbers.push_back(h.channels[p].number);
            kinds.push_back(h.channels[p].kind);
        }
        EXPECT_EQ(numbers, c.Numbers);
        if (!c.Kinds.empty()) {
            EXPECT_EQ(kinds, c.Kinds);
        }
        // The list is in frame order and not sorted by number, so for gaps.QTD it is 5, 0, 9.
        EXPECT_EQ(rec.allChannels(), c.Numbers);
        EXPECT_EQ(h.events.size(), c.Events);
        // A frame is one sample of each channel with nothing between: plain.QTD has 4 channels of
        // 2 bytes, so 8 bytes, and format1.QTX has 2 channels of 4 bytes, also 8.
        EXPECT_EQ(h.frameBytes(), static_cast<std::int64_t>(c.Numbers.size()) * c.SampleBytes);
        EXPECT_TRUE(rec.warnings().empty());
    }
}

TEST(RecordingHeaderTest, TextsAreCutAsStored) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    Recording rec(Input("comment40.QTD"));
    const Header& h = rec.header();
    EXPECT_EQ(h.comment.size(), 30u);
    ASSERT_EQ(h.channels.size(), 2u);
    EXPECT_EQ(h.channels[0].name.size(), 15u);
    // A name of 3 characters beside one of 15 shows that a short text comes back at its own length
    // and is not padded to the longest.
    EXPECT_EQ(h.channels[1].name.size(), 3u);
    EXPECT_EQ(h.channels[0].unit.size(), 7u);
}

TEST(RecordingHeaderTest, TypeGivenOverridesTheExtension) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const auto copy = dir.Path() / "plain.dat";
    std::filesystem::copy_file(Input("plain.QTD"), copy);
    // The braces are needed. Written as Recording(copy); the statement would declare a new
    // variable called copy instead of opening the file.
    EXPECT_THROW(Recording{copy}, Error);
    Recording rec(copy, FileType::QTD);
    // Compares the complete header value. The two files have different names, so the header must
    // hold nothing that depends on the path.
    EXPECT_EQ(rec.header(), Recording(Input("plain.QTD")).header());
}

// A header that contradicts itself still opens; the reader is told which part
// is doubtful, as qtx2mat tells it.
TEST(RecordingHeaderTest, AContradictingHeaderOpensWithAWarning) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const auto x = dir.Path() / "x.QTD";
    // A QTX recording under a QTD name. The extension decides how the header is read, and the
    // content that disagrees with it gives the warning, not an exception.
    std::filesystem::copy_file(Input("format1.QTX"), x);
    const Recording rec(x);
    EXPECT_EQ(rec.warnings(), std::vector<std::string>{
                                  "the header is a QTX header, read as QTD (sample rate and sample format as QTD)"});
    EXPECT_TRUE(Recording(Input("plain.QTD")).warnings().empty());
}

// ---- failures to open ---------------------------------------------------------------------

TEST(RecordingOpenTest, FailuresCarryTheReasonAndThePath) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::string dat = dir.File("run.dat");
    test::WriteAll(dat, {1, 2, 3});
    // A folder with a valid extension gets past the check of the name, so that the failure comes
    // from the file system.
    std::filesystem::create_directory(dir.Path() / "folder.QTX");
#ifndef _WIN32
    // A plain open of a pipe for reading waits until somebody writes to it, and nobody does here.
    // The pipe has to be recognized without such a wait, or the test would hang.
    ASSERT_EQ(::mkfifo(dir.File("pipe.QTD").c_str(), 0600), 0);
    // The link points to itself, so following it never ends and the system gives ELOOP.
    std::filesystem::create_symlink("loop.QTD", dir.Path() / "loop.QTD");
#endif
    const std::string wide = dir.File("wide.QTD");
    {
        // The file class is used directly to put a chosen channel count into the header. 257 is
        // the first value above the limit of 256. The braces close the file before the cases open
        // it.
        TFileQTD w(ModeCreate, wide, true);
        w.FHeader->Fields.ChannelCount = 257;
        ASSERT_TRUE(w.FHeader->WriteHeader(true));
    }
    struct Case {
        std::filesystem::path Path;
        std::string Reason;
        // Empty means that the extension decides. /dev/zero has no extension, so only a given type
        // brings it as far as the check for a regular file.
        std::optional<FileType> Type;
        // The errno of the failure, or 0 where the reason is the library's own, such as "not a
        // regular file". The Windows rows all expect 0.
        int SystemError = 0;
    };
    // The causes in the operating system's own words, the same as qtx2mat's.
    const Case cases[] = {
#ifdef _WIN32
        // Windows: its own words, and no number of the C library beside them.
        {dir.Path() / "missing.QTD", platform::SysErrorMessage(platform::ErrorFileNotFound), {}, 0},
        {dat, "Invalid time series filename: " + dat + " Check the filename extension and the file type.", {}, 0},
        {dir.Path() / "old.TEM", ".TEM files have no file class; use .QTD or .QTX", {}, 0},
        {Input("short.QTD"), "Unexpected end of file.", {}, 0},
        {dir.Path() / "folder.QTX", platform::SysErrorMessage(platform::ErrorAccessDenied), {}, 0},
        {dir.Path() / "NUL.QTD", platform::SysErrorMessage(platform::win32::ErrorInvalidName), FileType::QTD, 0},
#else
        {dir.Path() / "missing.QTD", "No such file or directory", {}, ENOENT},
        {dat, "Invalid time series filename: " + dat + " Check the filename extension and the file type.", {}, 0},
        {dir.Path() / "old.TEM", ".TEM files have no file class; use .QTD or .QTX", {}, 0},
        {Input("short.QTD"), "Unexpected end of file.", {}, 0},
        {dir.Path() / "folder.QTX", "Is a directory", {}, EISDIR},
        {dir.Path() / "pipe.QTD", "not a regular file", {}, 0},
        {"/dev/zero", "not a regular file", FileType::QTD, 0},
        {dir.Path() / "loop.QTD", "Too many levels of symbolic links", {}, ELOOP},
#endif
        {wide, "Range check error: the header's channel count is 257, more than 256", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.string());
        try {
            // The two constructors are tested through the same checks: with a type where the case
            // has one, otherwise by the extension.
            Recording rec = c.Type ? Recording(c.Path, *c.Type) : Recording(c.Path);
            // Records the failure and goes on with the next case. It throws nothing, so the
            // handler below does not see it.
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Open);
            EXPECT_EQ(e.path(), c.Path);
            EXPECT_EQ(e.reason(), c.Reason);
            EXPECT_EQ(e.systemError(), c.SystemError);
            // what() is put together from the other two parts, so a caller who prints it need not
            // add the path.
            EXPECT_EQ(std::string(e.what()), c.Path.string() + ": " + e.reason());
        }
    }
}

// ---- arguments of the reads ----------------------------------------------------------------

TEST(RecordingReadTest, BadArgumentsAreRefusedWithoutWriting) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    Recording rec(Input("format0.QTX"));  // 3 channels, 40 frames
    struct Case {
        const char* What;
        std::int64_t First, Count;
        std::vector<int> Channels;
        // The size the read is told about, which can be smaller than what it needs: 10 frames of 3
        // channels are 30 values, and the "buffer too small" row offers 29.
        std::size_t Room;  // values the caller's buffer holds
    };
    // The range rows sit at the edge of the 40 frames: 39 + 2 is 41, one too many, and frame 41 is
    // refused even for a count of 0, while 40 with a count of 0 is allowed in a test below. In the
    // last row 3 times 2 to the 62nd does not fit in a signed 64-bit integer, so the check cannot
    // trust a plain product.
    const Case cases[] = {
        {"negative first frame", -1, 2, {0}, 100},
        {"negative count", 0, -1, {0}, 100},
        {"range past the end", 39, 2, {0}, 100},
        {"first frame past the end", 41, 0, {0}, 100},
        {"channel above 255", 0, 2, {0, 256}, 100},
        {"negative channel", 0, 2, {-1}, 100},
        {"buffer too small", 0, 10, {0, 1, 2}, 29},
        {"count beyond any buffer", 0, std::int64_t{1} << 62, {0, 1, 2}, 100},
    };
    // A whole number small enough for a float to hold exactly, so comparing with == is sound.
    constexpr float kSentinel = -12345.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // The buffer is a window into a larger block whose rest must stay as it is.
        std::vector<float> block(c.Room + 16, kSentinel);
        std::vector<std::int32_t> raw(c.Room + 16, -7);
        // The span ends 16 values before the block does. A write beyond the room it was given
        // would land in that rest and be seen.
        const std::span<float> out(block.data(), c.Room);
        try {
            rec.readPhysical(c.First, c.Count, c.Channels, out);
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Argument);
            EXPECT_EQ(e.path(), Input("format0.QTX"));
        }
        // The raw read has to refuse the same arguments as the physical one, here with its own
        // buffer of integers.
        EXPECT_THROW(rec.readRaw(c.First, c.Count, c.Channels, std::span<std::int32_t>(raw.data(), c.Room)), Error);
        // Looks at the whole block, the permitted room included: a refused read must not have
        // written even its first values.
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float v) { return v == kSentinel; }));
        EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::int32_t v) { return v == -7; }));
    }
    // A frame here is 3 channels of 2 bytes, so 10 frames need 60 bytes and the buffer has 59.
    std::vector<std::byte> bytes(6 * 10 - 1);
    EXPECT_THROW(rec.readFrameBytes(0, 10, bytes), Error);
}

// A refused range is said as the caller gave it, never as a count the caller
// did not ask for, and with the recording's path.
TEST(RecordingReadTest, ARefusedRangeIsSaidAsAsked) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    Recording rec(Input("plain.QTD"));  // 60 frames
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // The last frame named is first + count - 1, so 70 and 70 give 139. From the largest 64-bit
    // number with a count of 2 that sum cannot be represented, and the text writes it as the
    // maximum "+ 1". One frame, no frames and a negative count each have a wording of their own.
    const struct {
        std::int64_t First, Count;
        std::string Reason;
    } cases[] = {
        {70, 70, "frames 70 to 139 asked; the recording has 60"},
        {50, 20, "frames 50 to 69 asked; the recording has 60"},
        {0, std::int64_t{1} << 62, "frames 0 to 4611686018427387903 asked; the recording has 60"},
        {max, 2, "frames 9223372036854775807 to 9223372036854775807 + 1 asked; the recording has 60"},
        {60, 1, "frame 60 asked; the recording has 60"},
        {-1, 2, "frames -1 to 0 asked; the recording has 60"},
        {0, -5, "-5 frames asked from frame 0; the recording has 60"},
        {61, 0, "no frames asked at frame 61; the recording has 60"},
    };
    // Room for 250 frames of 4 channels, so the small ranges are not refused for lack of room. The
    // count of 2 to the 62nd exceeds this buffer as well, yet the reason must name the range.
    std::vector<double> out(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        try {
            // Without a channel list the read takes all channels.
            rec.readPhysical(c.First, c.Count, std::span<double>(out));
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Argument);
            EXPECT_EQ(e.reason(), c.Reason);
            EXPECT_EQ(std::string(e.what()), Input("plain.QTD").string() + ": " + c.Reason);
        }
    }
}

TEST(RecordingReadTest, OnlyTheRequestedValuesAreWritten) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    Recording rec(Input("format0.QTX"));
    // Filled with 99 so that untouched places can be told apart. The read below gives 4 frames of
    // 2 channels, 8 values, and the other 12 must stay.
    std::vector<double> out(20, 99.0);
    const std::vector<int> channels = {2, 0};
    rec.readPhysical(3, 4, channels, std::span<double>(out));
    EXPECT_TRUE(std::all_of(out.begin() + 8, out.end(), [](double v) { return v == 99.0; }));
    // A read of nothing touches nothing.
    rec.readPhysical(40, 0, channels, std::span<double>(out.data(), 0));
    // No channels means no values, whatever the number of frames, so an empty buffer is large
    // enough.
    rec.readPhysical(0, 5, {}, std::span<double>(out.data(), 0));
}

TEST(RecordingReadTest, FrameBytesAreTheStoredFrames) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    // One recording with samples of 2 bytes and two with samples of 4, since the second half of
    // the test treats the sizes differently.
    for (const char* name : {"plain.QTD", "format1.QTX", "format2.QTX"}) {
        SCOPED_TRACE(name);
        Recording rec(Input(name));
        const Header& h = rec.header();
        const auto file = test::ReadAll(Input(name).string());
        // Leaves out the first two frames and the last one, so that a wrong start or length cannot
        // go unnoticed. For the 60 frames of plain.QTD this reads 57, from frame 2 to frame 58.
        const std::int64_t first = 2, count = h.frameCount - 3;
        std::vector<std::byte> bytes(static_cast<std::size_t>(count * h.frameBytes()));
        rec.readFrameBytes(first, count, bytes);
        // Finds the same frames in the file by hand: the start of the data plus whole frames. In
        // plain.QTD frame 2 begins 16 bytes after dataOffset.
        const auto begin = file.begin() + h.dataOffset + first * h.frameBytes();
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), begin,
                               [](std::byte a, std::uint8_t b) { return a == std::byte{b}; }));
        // Stored values are the same bytes, 32 bits wide.
        std::vector<std::uint32_t> stored(static_cast<std::size_t>(count) * h.channels.size());
        rec.readStored(first, count, stored);
        // Only samples of 4 bytes fill a stored value exactly and can be compared byte for byte.
        // Those of plain.QTD have 2 bytes and are widened to 32 bits.
        if (h.sampleBytes == 4) {
            std::vector<std::byte> again(stored.size() * 4);
            std::memcpy(again.data(), stored.data(), again.size());
            EXPECT_EQ(again, bytes);
        }
    }
}

TEST(RecordingReadTest, AShortFileIsAReadFailure) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    auto bytes = test::ReadAll(Input("format1.QTX").string());
    // A frame is 2 channels of 4 bytes, so 80 bytes go and 290 of the 300 frames remain. The
    // header is not touched and still promises 300.
    bytes.resize(bytes.size() - 8 * 10);  // the last 10 frames go
    const std::string path = dir.File("cut.QTX");
    test::WriteAll(path, bytes);
    Recording rec(path);
    std::vector<std::int32_t> out(600);
    rec.readRaw(0, 290, out);  // what is there reads
    try {
        rec.readRaw(0, 300, out);
        ADD_FAILURE() << "read past the end of the file";
    } catch (const Error& e) {
        // Read and not Argument: 300 frames are within what the header says, so the request is
        // valid and only the file fails it.
        EXPECT_EQ(e.code(), Error::Code::Read);
        EXPECT_EQ(e.reason(), "Time Series File: Unexpected end of file.");
        EXPECT_EQ(e.path(), path);
    }
    // The failure's box went into the exception, not into the warnings.
    EXPECT_TRUE(rec.warnings().empty());
}

TEST(RecordingReadTest, AFileHeldByAnotherProgramIsAReadFailure) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::string path = dir.File("held.QTD");
    test::WriteAll(path, test::ReadAll(Input("plain.QTD").string()));  // writable, unlike the shared copy
    // Opened before the other process takes hold, so the failure belongs to the read and not to
    // the open.
    Recording rec(path);
    std::vector<std::uint32_t> waits;
    // Collects the length of each wait between the attempts, in milliseconds, for the check below.
    platform::SetSleepHook([&](std::uint32_t ms) { waits.push_back(ms); });
    {
        test::HeldByOtherProcess other(path);
        ASSERT_TRUE(other.Held());
        // Two frames of 4 channels. The value 5 shows afterwards whether the failed read wrote
        // anything.
        std::vector<double> out(8, 5.0);
        try {
            rec.readPhysical(0, 2, std::span<double>(out));
            ADD_FAILURE() << "read a held file";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Read);
            EXPECT_EQ(e.reason(), "held by another process");
        }
        EXPECT_EQ(out, std::vector<double>(8, 5.0));
    }
    // The hook refers to the local `waits`, so it has to be removed before the test ends.
    platform::SetSleepHook({});
    // Two waits, the second twice as long as the first, and after them the read gives up.
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{500, 1000}));
    // Once the other program lets go, the same object reads.
    std::vector<double> out(8);
    rec.readPhysical(0, 2, std::span<double>(out));
}

// Another reader of the file does not keep a recording from reading it.
TEST(RecordingReadTest, ReadersShareTheFile) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::string path = dir.File("shared.QTD");
    test::WriteAll(path, test::ReadAll(Input("plain.QTD").string()));
    // The second argument sets how the other process opens the file: for reading only. Without it,
    // as in the test above, the hold keeps reads out.
    test::HeldByOtherProcess reader(
        path, [](const std::string& p) { return platform::SystemFiles().Open(p, platform::AccessRead).Value; });
    ASSERT_TRUE(reader.Held());
    Recording a(path), b(path);
    // 60 frames of 4 channels give 240 values.
    std::vector<double> first(240), second(240);
    a.readPhysical(0, 60, std::span<double>(first));
    b.readPhysical(0, 60, std::span<double>(second));
    EXPECT_EQ(first, second);
}

// ---- one file from open to close -------------------------------------------------------------

ChannelSetup Named(int number, const std::string& name) {
    // Only the number and the name are set; everything else keeps the default of ChannelSetup.
    ChannelSetup c;
    c.number = number;
    c.name = name;
    return c;
}

// Two recordings of the same shape and different values, so that a header of
// one and samples of the other would read without a failure.
void WriteRamp(const std::string& path, double offset) {
    RecordingSetup setup;
    setup.sampleRate = 50;
    // The numbers 0 and 3 leave a gap on purpose, so position and number differ for the second
    // channel.
    setup.channels = {Named(0, "a"), Named(3, "b")};
    RecordingWriter w(path, setup);
    std::vector<double> values;
    // Values go in frame by frame, one per channel. With an offset of 1 the first frame is 1.00
    // and -1.00 and the last, k = 99, is 1.99 and -1.99.
    for (int k = 0; k < 100; ++k) {
        values.push_back(offset + k * 0.01);
        values.push_back(-offset - k * 0.01);
    }
    w.appendPhysical(values);
    // The tests open the path as soon as this function returns, so the recording must be complete
    // by then.
    w.commit();
}

std::vector<double> ReadAllValues(Recording& rec) {
    // The size comes from the header and not from the file. It can therefore be worked out after
    // close() as well, which the test of closed recordings relies on.
    std::vector<double> v(static_cast<std::size_t>(rec.header().frameCount) * rec.header().channels.size());
    rec.readPhysical(0, rec.header().frameCount, std::span<double>(v));
    return v;
}

TEST(RecordingOneFileTest, AReplacedOrDeletedNameDoesNotChangeWhatIsRead) {
#ifdef _WIN32
    // Skipping returns from the test here; the rest is still compiled on Windows.
    GTEST_SKIP() << "Windows replaces no file that is open";
#endif
    TempDir dir;
    const std::string path = dir.File("run.QTD"), newer = dir.File("newer.QTD");
    WriteRamp(path, 1.0);
    WriteRamp(newer, 5.0);
    // The recording lives only inside the lambda, so it is closed before the file is replaced or
    // deleted below.
    const std::vector<double> expected = [&] {
        Recording r(path);
        return ReadAllValues(r);
    }();
    const std::vector<double> other = [&] {
        Recording r(newer);
        return ReadAllValues(r);
    }();
    // If both files held the same values, reading the wrong one could not be noticed and the cases
    // would prove nothing.
    ASSERT_NE(expected, other);

    const struct {
        const char* What;
        std::function<void()> Change;
    } cases[] = {
        {"replaced by rename",
         [&] {
             std::filesystem::copy_file(newer, dir.File("tmp"));
             // The replacement is made 64 bytes longer, so that fileSize() also shows whether it
             // asks the open file or the name.
             std::filesystem::resize_file(dir.File("tmp"), std::filesystem::file_size(newer) + 64);
             // The rename puts another file under the name in one step. The file already open
             // keeps its content, although no name leads to it any more.
             std::filesystem::rename(dir.File("tmp"), path);
         }},
        {"deleted", [&] { std::filesystem::remove(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Written anew for each case, because the case before left other values under this name.
        WriteRamp(path, 1.0);
        const auto opened = static_cast<std::int64_t>(std::filesystem::file_size(path));
        Recording rec(path);
        c.Change();  // between the open and the first read
        // The size must be that of the file opened, also when the name now leads to a longer file
        // or to none.
        EXPECT_EQ(rec.fileSize(), opened);
        EXPECT_EQ(ReadAllValues(rec), expected);
        // And between reads, after the first one.
        WriteRamp(path, 9.0);
        std::vector<std::byte> bytes(static_cast<std::size_t>(100 * rec.header().frameBytes()));
        // Only has to succeed: a read that opened the name again would now meet the file written
        // with offset 9. The values are checked by the next line.
        rec.readFrameBytes(0, 100, bytes);
        EXPECT_EQ(ReadAllValues(rec), expected);
    }
}

TEST(RecordingOneFileTest, CloseLetsTheFileGoAndLaterReadsSaySo) {
    TempDir dir;
    const std::string path = dir.File("run.QTD");
    WriteRamp(path, 1.0);
    Recording rec(path);
    // A copy and not a reference, so that the comparison after close() has something independent
    // to compare with.
    const Header header = rec.header();
    (void)ReadAllValues(rec);
    EXPECT_TRUE(rec.isOpen());
    rec.close();
    // Closing twice is allowed and the second call changes nothing.
    rec.close();
    EXPECT_FALSE(rec.isOpen());
    // The size is asked of the open file, so it is gone after close(), while the header and the
    // path are kept in the object and stay available.
    EXPECT_THROW((void)rec.fileSize(), Error);
    EXPECT_EQ(rec.header(), header);
    EXPECT_EQ(rec.path(), path);
    std::vector<std::byte> bytes(16);
    // Both kinds of read, by values and by frame bytes, must refuse in the same way.
    const std::function<void()> reads[] = {
        [&] { (void)ReadAllValues(rec); },
        [&] { rec.readFrameBytes(0, 1, bytes); },
    };
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "read after close";
        } catch (const Error& e) {
            // The arguments are valid, so a closed recording counts as a failed read and not as a
            // bad argument.
            EXPECT_EQ(e.code(), Error::Code::Read);
            EXPECT_EQ(std::string(e.what()), path + ": the recording is closed");
        }
    }
}

// ---- channels by name -------------------------------------------------------------------------

TEST(RecordingChannelsTest, NamesGiveTheLogicalNumbers) {
    TempDir dir;
    const std::string path = dir.File("named.QTX");
    RecordingSetup setup;
    // Numbers out of order, a name used twice and a name outside ASCII. That last literal is split
    // in two because a hex escape takes every hex digit that follows, and the C would become part
    // of it.
    setup.channels = {Named(7, "Flow"), Named(2, "Period"), Named(4, "Twin"), Named(9, "Twin"),
                      Named(5,
                            "\xC2\xB0"
                            "C")};
    {
        RecordingWriter w(path, setup);
        // One frame, with values in the order of the setup and not of the numbers: Flow, channel
        // 7, gets 1 and Period, channel 2, gets 2.
        w.appendPhysical(std::vector<double>{1, 2, 3, 4, 5});
        w.commit();
    }
    Recording rec(path);
    EXPECT_EQ(rec.channelNumber("Flow"), 7);
    EXPECT_EQ(rec.channelNumber("\xC2\xB0"
                                "C"),
              5);
    const std::vector<std::string> names = {"Period", "Flow", "Period"};
    // Each name gives one number in the order asked, and a repeated name is allowed: Period, Flow,
    // Period becomes 2, 7, 2.
    EXPECT_EQ(rec.channelNumbers(names), (std::vector<int>{2, 7, 2}));
    std::vector<double> byName(3), byNumber(3);
    // The numbers found can go straight into a read, which gives the same channel twice when it is
    // listed twice.
    rec.readPhysical(0, 1, rec.channelNumbers(names), std::span<double>(byName));
    rec.readPhysical(0, 1, std::vector<int>{2, 7, 2}, std::span<double>(byNumber));
    EXPECT_EQ(byName, byNumber);

    // Names must match exactly, so "flow" does not find "Flow". A name with two channels is
    // refused rather than settled by taking the first, and the reason lists both numbers so that
    // the caller can choose.
    const struct {
        const char* Name;
        const char* Reason;
    } refused[] = {
        {"flow", "no channel is named \"flow\""},
        {"", "no channel is named \"\""},
        {"Twin", "channel name \"Twin\" is shared by channels 4 and 9; use the number"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Name);
        try {
            (void)rec.channelNumber(c.Name);
            ADD_FAILURE() << "found";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Argument);
            EXPECT_EQ(e.reason(), c.Reason);
            EXPECT_EQ(e.path(), path);
        }
    }
}

}  // namespace
}  // namespace qtx
