// The QTD and QTX file classes: construction, channel maps, scaling,
// accessors, header copies and header writes.  Behaviour that both formats
// share runs as typed tests over the two classes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Numeric.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

using test::DialogScope;
using test::TempDir;

// Left undefined on purpose of the typed tests: a class without its own specialisation does not
// compile instead of running with wrong numbers.
template <class F>
struct Traits;
template <>
struct Traits<TFileQTD> {
    static constexpr const char* Ext = ".QTD";
    static constexpr const char* Recording = "plain.QTD";  // of the shared test data, with samples
    // The HeaderSize field of a new object before its first write.
    static constexpr std::int64_t DefaultHeaderSize = 22144;
    // The HeaderSize field after the first write. The data offset follows as Measured + 4096:
    // 23450 + 4096 = 27546 for QTD, 28073 + 4096 = 32169 for QTX.
    static constexpr std::int32_t Measured = 23450;
};
template <>
struct Traits<TFileQTX> {
    static constexpr const char* Ext = ".QTX";
    static constexpr const char* Recording = "format1.QTX";
    static constexpr std::int64_t DefaultHeaderSize = 25224;
    static constexpr std::int32_t Measured = 28073;
};

// Shared fixture of the typed tests. Its members depend on the type parameter, so the test bodies
// have to reach them through this->.
template <class F>
class FileClassTest : public ::testing::Test {
protected:
    std::string Name(const std::string& base) { return dir.File(base + Traits<F>::Ext); }

    // A recording with the given channels selected, written through the library.
    std::string MakeRecording(const std::vector<std::int16_t>& numbers, const std::vector<std::uint8_t>& kinds = {}) {
        // The counter gives each recording of a test a name of its own.
        const std::string path = Name("rec" + std::to_string(counter++));
        F f(ModeCreate, path, true);
        // A new file starts with channel 0 selected; without this it would take position 0 in
        // front of the wanted channels.
        f.ClearChannelSelection();
        for (auto n : numbers) f.SelectChannel(n);
        f.SetChannelCount(static_cast<std::int16_t>(numbers.size()));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            // kinds is either empty, which makes all channels linear, or as long as numbers, since
            // kinds[i] is not checked. Kinds and names come after the selection because the
            // setters ignore a channel that is not selected.
            f.SetChannelKind(numbers[i], kinds.empty() ? std::uint8_t{KindLinear} : kinds[i]);
            f.SetChannelName(numbers[i], "ch" + std::to_string(numbers[i]));
        }
        // An ASSERT cannot stand here: it returns without a value, and this function returns the
        // path.
        EXPECT_TRUE(f.WriteHeader());
        return path;
    }

    TempDir dir;
    // Collects the library's message boxes, so a test can check their texts or that there were
    // none.
    DialogScope boxes;
    int counter = 0;
};

using FileClasses = ::testing::Types<TFileQTD, TFileQTX>;
// Runs every TYPED_TEST below once for each class, as TypeParam.
TYPED_TEST_SUITE(FileClassTest, FileClasses);

TYPED_TEST(FileClassTest, NewFileHasDefaults) {
    const std::string path = this->Name("new");
    TypeParam f(ModeCreate, path, true);
    EXPECT_TRUE(f.IsOpen);
    EXPECT_TRUE(platform::SystemFiles().Exists(path));
    // Creating makes an empty file; the header reaches the disk only with WriteHeader.
    EXPECT_EQ(test::ReadAll(path).size(), 0u);
    EXPECT_EQ(f.ChannelCount, 1);
    EXPECT_EQ(f.SelectedCount, 1);
    EXPECT_EQ(f.PositionOf[0], 0);
    EXPECT_EQ(f.GetChannelName(0), "Channel 0");
    EXPECT_EQ(f.GetChannelUnit(0), "V");
    EXPECT_EQ(f.GetChannelName(1), "");
    EXPECT_EQ(f.GetChannelMax(1), 10.0);
    EXPECT_EQ(f.GetChannelMin(1), -10.0);
    EXPECT_EQ(f.FramesPerWindow, 32000);
    // 26240 is 22144 + 4096. Both classes start with it, QTX too, although its default header size
    // is 25224.
    EXPECT_EQ(f.DataOffset, 26240);
    EXPECT_EQ(f.SampleRate, 100.0);
    EXPECT_EQ(f.MaxChannels, 256);
    EXPECT_EQ(f.SampleBytes, 2);
    // 32000 frames of 1 channel with 2 bytes each.
    EXPECT_EQ(f.BufferSize, 64000);
    EXPECT_EQ(f.Cache.capacity(), 0u);  // taken when a held file makes it keep a block
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(FileClassTest, UnrecordedAndInvalidChannelsGiveDefaults) {
    TypeParam f(ModeCreate, this->Name("new"), true);
    // -1 and 256 lie outside the channel range; 1 and 255 are valid numbers that are not selected.
    // Both kinds must act alike.
    for (std::int16_t ch : {-1, 1, 255, 256}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(f.GetChannelName(ch), "");
        EXPECT_EQ(f.GetChannelUnit(ch), "");
        EXPECT_EQ(f.GetChannelDescription(ch), "");
        EXPECT_EQ(f.GetChannelKind(ch), 0);
        EXPECT_EQ(f.GetChannelKindName(ch), "");
        EXPECT_EQ(f.GetChannelWord(ch), 0);
        EXPECT_EQ(f.GetChannelMax(ch), 10.0);
        EXPECT_EQ(f.GetChannelMin(ch), -10.0);
        f.SetChannelName(ch, "x");
        f.SetChannelKind(ch, 3);
    }
    // Looks into the header record itself, because the getter would give "" for channel 1 even if
    // a setter had written there.
    EXPECT_EQ(f.FHeader->Fields.Channels[1].Name.Get(), "Channel 1");  // setters reached nothing
}

// Texts that are too long are cut and not refused, each to the capacity of its field.
TYPED_TEST(FileClassTest, SettersCutTextsToCapacity) {
    TypeParam f(ModeCreate, this->Name("new"), true);
    const std::string long90(90, 'x');
    f.SetChannelName(0, long90);
    f.SetChannelUnit(0, long90);
    f.SetChannelDescription(0, long90);
    f.SetEventText(1, long90);
    f.SetNote(1, std::string(300, 'n'));
    EXPECT_EQ(f.GetChannelName(0).size(), 15u);
    EXPECT_EQ(f.GetChannelUnit(0).size(), 7u);
    EXPECT_EQ(f.GetChannelDescription(0).size(), 23u);
    // Events are numbered from 1, so event 1 sits in record 0.
    EXPECT_EQ(f.FHeader->Fields.Events[0].Text.Get().size(), 80u);
    EXPECT_EQ(f.GetNote(1).size(), 255u);
    EXPECT_EQ(f.GetNote(2), "");
    // Notes count from 1 as well; number 0 must not spill into note 1.
    f.SetNote(0, "ignored");
    EXPECT_EQ(f.GetNote(1).size(), 255u);
    // Comment is a member of the file object and has no limit there; WriteHeader carries it into
    // the header, where it is cut to 30 characters.
    f.Comment = std::string(40, 'c');
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(f.FHeader->Fields.Comment.Get(), std::string(30, 'c'));
}

TYPED_TEST(FileClassTest, EventGettersUseTheHeaderCount) {
    const std::string path = this->Name("ev");
    TypeParam f(ModeCreate, path, true);
    // There are 32 events, so number 33 is ignored.
    f.SetEventPosition(33, 5);
    // 2147483648 is 2^31, one more than a signed 32-bit value holds; the setter leaves the
    // position at 0.
    f.SetEventPosition(1, 2147483648LL);
    EXPECT_EQ(test::Val(f.FHeader->Fields.Events[0].Position), 0);
    f.SetEventPosition(1, 100);
    EXPECT_EQ(f.GetEventPosition(1), 0);  // the header's EventCount is still 0
    // The object's count reaches the header with WriteHeader, and the getters go by the header's.
    f.SetEventCount(1);
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(f.GetEventPosition(1), 100);
    f.SetEventPosition(1, -1);
    EXPECT_EQ(f.GetEventPosition(1), -1);
    // With a count of 1 only event 1 exists; the numbers on either side of it give 0.
    EXPECT_EQ(f.GetEventPosition(0), 0);
    EXPECT_EQ(f.GetEventPosition(2), 0);
}

TYPED_TEST(FileClassTest, EventCountAbove32IsARangeFailureForHighEvents) {
    TypeParam f(ModeCreate, this->Name("ev"), true);
    // Set past the setters, as a damaged file could bring it. The count lets events 33 to 40
    // through although there are only 32 records, so the access has to throw instead of reading
    // behind the array.
    f.FHeader->Fields.EventCount = 40;
    EXPECT_NO_THROW(f.GetEventPosition(32));
    EXPECT_THROW(f.GetEventPosition(33), ERangeError);
    EXPECT_THROW(f.GetEventText(40), ERangeError);
}

TYPED_TEST(FileClassTest, SelectionMapsChannelsToPositions) {
    TypeParam f(ModeCreate, this->Name("sel"), true);
    f.ClearChannelSelection();
    EXPECT_EQ(f.GetChannelName(0), "");  // the record is still there, but unrecorded
    // Channel numbers end at 255; a higher one takes no position.
    f.SelectChannel(300);
    EXPECT_EQ(f.SelectedCount, 0);
    f.SelectChannel(5);
    // Selecting a channel twice is not filtered: it takes positions 0 and 1, and PositionOf keeps
    // the later one.
    f.SelectChannel(5);
    EXPECT_EQ(f.SelectedCount, 2);
    EXPECT_EQ(f.ChannelAt[0], 5);
    EXPECT_EQ(f.ChannelAt[1], 5);
    EXPECT_EQ(f.PositionOf[5], 1);
    f.ClearChannelSelection();
    for (std::int16_t n = 0; n < 256; ++n) f.SelectChannel(n);
    // All 256 positions are taken, so one more selection changes nothing.
    f.SelectChannel(0);  // full
    EXPECT_EQ(f.SelectedCount, 256);
    EXPECT_EQ(test::Val(f.FHeader->Fields.Channels[255].Number), 255);
}

TYPED_TEST(FileClassTest, RecordingReadsBackThroughTheChannelMap) {
    // The numbers are out of order on purpose: positions follow the order of selection, not the
    // channel number.
    const std::string path = this->MakeRecording({5, 0, 9}, {KindLinear, KindRefJunction, KindReciprocal});
    TypeParam f(ModeRead, path, true);
    ASSERT_TRUE(f.IsOpen);
    EXPECT_EQ(f.ChannelCount, 3);
    EXPECT_EQ(f.PositionOf[5], 0);
    EXPECT_EQ(f.PositionOf[0], 1);
    EXPECT_EQ(f.PositionOf[9], 2);
    // -1 marks a channel that the recording does not hold.
    EXPECT_EQ(f.PositionOf[1], -1);
    EXPECT_EQ(f.GetChannelName(9), "ch9");
    EXPECT_EQ(f.GetChannelKind(0), KindRefJunction);
    EXPECT_TRUE(f.HasRefJunction);
    EXPECT_EQ(f.DataOffset, test::Val(f.FHeader->Fields.DataOffset));
    // Whole frames only: 32000 / 3 gives 10666.
    EXPECT_EQ(f.FramesPerWindow, 32000 / 3);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

// A file object opens its file only through the backend it was given: a
// recording made and read back in memory leaves the disk untouched and no
// handle open between operations.
TYPED_TEST(FileClassTest, EveryOpenGoesThroughTheGivenBackend) {
    // Declared outside the block, so the recording outlives the object that wrote it and the
    // second object can read it back.
    platform::MemoryFileSystem files;
    const std::string path = this->Name("in-memory");
    const std::vector<std::uint8_t> frames = {1, 0, 2, 0, 3, 0, 4, 0};  // two frames of two int16 values
    {
        TypeParam f(ModeCreate, path, true, nullptr, files);
        ASSERT_TRUE(f.IsOpen);
        f.ClearChannelSelection();
        f.SelectChannel(0);
        f.SelectChannel(1);
        f.SetChannelCount(2);
        f.SetChannelName(1, "in memory");
        // The header goes first, because the first write of a new file fixes the data offset;
        // samples appended before it would not be where the header says.
        ASSERT_TRUE(f.WriteHeader());
        // Starts as true, so the check below proves that AppendRawData set it.
        bool cached = true;
        ASSERT_TRUE(f.AppendRawData(frames, cached));
        EXPECT_FALSE(cached);
        f.SetSampleCount(2);
        // Brings the sample count into the file; this second write leaves the data offset where it
        // is.
        ASSERT_TRUE(f.WriteHeader());
        EXPECT_EQ(files.OpenHandles(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(platform::SystemFiles().Exists(path));
    TypeParam f(ModeRead, path, true, nullptr, files);
    ASSERT_TRUE(f.IsOpen);
    EXPECT_EQ(f.GetChannelName(1), "in memory");
    EXPECT_EQ(f.FramesAvailable(), 2);
    std::vector<std::uint8_t> back(frames.size());
    // Goes in as the number of frames wanted and is checked again after the read.
    std::int32_t count = 2;
    ASSERT_TRUE(f.ReadInt16Block(count, back, 0));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(back, frames);
    EXPECT_EQ(files.OpenHandles(), 0u);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(FileClassTest, ReferencePartnersServeTheChannelsAboveThem) {
    TypeParam f(ModeCreate, this->Name("ref"), true);
    f.ClearChannelSelection();
    // Channels 3 and 9 have kind 3, the reference kind; the others are there to show that the
    // remaining kinds do not count.
    const std::vector<std::pair<std::int16_t, std::uint8_t>> kinds = {{0, 1}, {3, 3}, {7, 5}, {9, 3}, {12, 5}};
    for (auto [n, k] : kinds) f.SelectChannel(n);
    for (auto [n, k] : kinds) f.SetChannelKind(n, k);
    // The reference table is worked out here, so it has to run after the kinds were changed.
    f.ResetWindow();
    EXPECT_TRUE(f.HasRefJunction);
    // Channel 3 also serves the channels below it, as no reference comes before them. From channel
    // 9 on, itself included, the nearer reference takes over.
    for (int n = 0; n <= 8; ++n) EXPECT_EQ(f.ReferenceOf[n], 3) << n;
    for (int n = 9; n <= 255; ++n) EXPECT_EQ(f.ReferenceOf[n], 9) << n;

    f.SetChannelKind(3, 1);
    f.SetChannelKind(9, 1);
    f.ResetWindow();
    EXPECT_FALSE(f.HasRefJunction);
    // With no reference left, the whole table falls back to 0.
    for (int n = 0; n <= 255; ++n) EXPECT_EQ(f.ReferenceOf[n], 0) << n;
}

TYPED_TEST(FileClassTest, SampleRateBelowTinyBecomesOne) {
    struct Case {
        double rate;
        double expected;
    };
    // The limit itself is kept: 1e-30 stays, 1e-31 becomes 1. NAN, zero and negative rates become
    // 1 too.
    const Case cases[] = {{0.0, 1.0}, {-5.0, 1.0}, {1e-31, 1.0}, {NAN, 1.0}, {12.5, 12.5}, {1e-30, 1e-30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string path = this->Name("rate");
        {
            TypeParam w(ModeCreate, path, true);
            w.FHeader->Fields.SampleRate = static_cast<decltype(w.FHeader->Fields.SampleRate)>(c.rate);
            // Writes through the header object, so the field goes to disk as set here, without the
            // file object's own WriteHeader in between.
            ASSERT_TRUE(w.FHeader->WriteHeader(true));
        }
        TypeParam f(ModeRead, path, true);
        // The expected rate takes the same way through the field's type as the stored one;
        // otherwise a field narrower than double would fail on 1e-30.
        EXPECT_EQ(f.SampleRate, static_cast<double>(static_cast<decltype(f.FHeader->Fields.SampleRate)>(c.expected)));
    }
}

// The failure names the header field and its value, so that a person can
// tell what in the file is wrong.
TYPED_TEST(FileClassTest, HeaderRangeFailuresEscapeTheConstructor) {
    struct Case {
        const char* what;
        std::function<void(TypeParam&)> damage;
        const char* text;
    };
    // The first value outside each range is among the cases: 257 channels, and numbers 256 and -1.
    const Case cases[] = {
        {"ChannelCount 257", [](TypeParam& f) { f.FHeader->Fields.ChannelCount = 257; },
         "Range check error: the header's channel count is 257, more than 256"},
        {"ChannelCount 32767", [](TypeParam& f) { f.FHeader->Fields.ChannelCount = 32767; },
         "Range check error: the header's channel count is 32767, more than 256"},
        {"Number 256", [](TypeParam& f) { f.FHeader->Fields.Channels[0].Number = 256; },
         "Range check error: the header's channel number of record 0 is 256, outside 0..255"},
        {"Number -1", [](TypeParam& f) { f.FHeader->Fields.Channels[0].Number = -1; },
         "Range check error: the header's channel number of record 0 is -1, outside 0..255"},
        {"Kind 300", [](TypeParam& f) { f.FHeader->Fields.Channels[0].Kind = 300; },
         "Range check error: the header's kind of channel 0 is 300, outside 0..255"},
        {"DataOffset beyond int32", [](TypeParam& f) { f.FHeader->Fields.DataOffset = 1LL << 33; },
         "Range check error: the header's data offset is 8589934592, past 2 GiB"},
        {"DataOffset 2^62", [](TypeParam& f) { f.FHeader->Fields.DataOffset = 1LL << 62; },
         "Range check error: the header's data offset is 4611686018427387904, past 2 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = this->Name("bad");
        {
            TypeParam w(ModeCreate, path, true);
            c.damage(w);
            ASSERT_TRUE(w.FHeader->WriteHeader(true));
        }
        // Caught by hand because the exact text is checked, which EXPECT_THROW cannot do.
        try {
            TypeParam f(ModeRead, path, true);
            ADD_FAILURE() << "opened";
        } catch (const ERangeError& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TYPED_TEST(FileClassTest, MissingAndUnreadableFilesGiveAnObjectThatIsNotOpen) {
    {
        TypeParam f(ModeRead, this->Name("missing"), true);
        EXPECT_FALSE(f.IsOpen);
        EXPECT_TRUE(this->boxes.Boxes.Errors.empty());  // nothing for a missing file
        // The object that is not open still answers with the defaults of a new file.
        EXPECT_EQ(f.GetChannelName(0), "Channel 0");
    }
    const std::string shortFile = this->Name("short");
    // 100 bytes are too few for a header, so the read runs into the end of the file.
    test::WriteAll(shortFile, std::vector<std::uint8_t>(100, 0));
    TypeParam f(ModeRead, shortFile, false);
    EXPECT_FALSE(f.IsOpen);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);  // the container reports whatever ShowErrors says
    EXPECT_EQ(this->boxes.Boxes.Errors[0], "Unexpected end of file.");
}

// The first write measures the header and places the samples 4096 bytes behind that size. Later
// writes must not move the offset, because samples may already stand there.
TYPED_TEST(FileClassTest, FirstWriteOfANewFileFixesTheDataOffset) {
    const std::string path = this->Name("w");
    TypeParam f(ModeCreate, path, true);
    EXPECT_EQ(test::Val(f.FHeader->Fields.HeaderSize), Traits<TypeParam>::DefaultHeaderSize);
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(test::Val(f.FHeader->Fields.HeaderSize), Traits<TypeParam>::Measured);
    EXPECT_EQ(test::Val(f.FHeader->Fields.DataOffset), Traits<TypeParam>::Measured + 4096);
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(test::Val(f.FHeader->Fields.HeaderSize), Traits<TypeParam>::Measured);
    EXPECT_EQ(f.DataOffset, 26240);  // the object's copy changes only on a read
    // Takes the header from disk, and with it the object's own DataOffset.
    EXPECT_TRUE(f.ReadHeader());
    EXPECT_EQ(f.DataOffset, Traits<TypeParam>::Measured + 4096);
}

// A header read from a file keeps the file's data offset, even when its
// HeaderSize happens to be the default: moving it would move the samples.
TYPED_TEST(FileClassTest, HeaderReadFromAFileKeepsItsDataOffset) {
    const std::string path = this->Name("keep");
    {
        TypeParam w(ModeCreate, path, true);
        // The file object's WriteHeader would measure the size and replace the default; the header
        // object's leaves it, which gives the case this test needs.
        ASSERT_TRUE(w.FHeader->WriteHeader(true));  // default HeaderSize on disk
    }
    const auto defaultOffset = Traits<TypeParam>::DefaultHeaderSize + 4096;
    // Samples behind the header.
    auto bytes = test::ReadAll(path);
    // Pads the file up to the data offset, 26240 for QTD and 29320 for QTX, and puts 16 marked
    // bytes there as samples.
    bytes.resize(static_cast<std::size_t>(defaultOffset) + 16, 0x5A);
    test::WriteAll(path, bytes);

    TypeParam f(ModeReadWrite, path, true);
    ASSERT_TRUE(f.IsOpen);
    f.Comment = "rewritten";
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(test::Val(f.FHeader->Fields.HeaderSize), Traits<TypeParam>::DefaultHeaderSize);
    EXPECT_EQ(test::Val(f.FHeader->Fields.DataOffset), defaultOffset);
    const auto after = test::ReadAll(path);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_TRUE(std::equal(after.end() - 16, after.end(), bytes.end() - 16));
    TypeParam r(ModeRead, path, true);
    EXPECT_EQ(r.Comment, "rewritten");
}

// A rewrite that would reach into the samples is refused as a whole: the file stays byte for byte
// the same and one box tells of it.
TYPED_TEST(FileClassTest, HeaderThatWouldOverrunTheSamplesIsNotWritten) {
    const std::string path = this->Name("tight");
    {
        TypeParam w(ModeCreate, path, true);
        w.FHeader->Fields.HeaderSize = 1000;
        // An offset of 2000 lies inside the space that the encoded header takes.
        w.FHeader->Fields.DataOffset = 2000;
        ASSERT_TRUE(w.FHeader->WriteHeader(true));
    }
    auto bytes = test::ReadAll(path);
    bytes.resize(bytes.size() + 64, 0x77);
    test::WriteAll(path, bytes);

    TypeParam f(ModeReadWrite, path, true);
    f.Comment = "too late";
    EXPECT_FALSE(f.WriteHeader());
    EXPECT_EQ(test::ReadAll(path), bytes);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    // rfind with position 0 tests whether the text begins with this prefix; the rest of the
    // message is left open.
    EXPECT_EQ(this->boxes.Boxes.Errors[0].rfind("Time Series File:\r", 0), 0u);
}

// ---- header writes that would lose the file's header or samples ---------------------------------

// An object whose open failed holds defaults: written, they would replace the
// channels and texts and move the samples.
TYPED_TEST(FileClassTest, AHeaderThatWasNotReadIsNotWrittenOverTheFile) {
    const std::string path = this->MakeRecording({0, 1, 2, 3});
    const auto before = test::ReadAll(path);
    // A pointer, because the object has to be constructed while the file is held and to live on
    // after the hold has ended.
    std::unique_ptr<TypeParam> f;
    {
        test::HeldByOtherProcess other(path);
        ASSERT_TRUE(other.Held());
        f = std::make_unique<TypeParam>(ModeReadWrite, path, true);
    }
    EXPECT_FALSE(f->IsOpen);
    EXPECT_EQ(f->FHeader->State, THeaderState::NotRead);
    // Drops what the failed open may have reported, so that the one box counted below comes from
    // WriteHeader.
    this->boxes.Boxes.Errors.clear();
    // The file is free again by now, so the refusal comes from the state NotRead and not from the
    // other process.
    EXPECT_FALSE(f->WriteHeader());
    EXPECT_EQ(test::ReadAll(path), before);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0],
              "Time Series File:\rThe header was not read from this file; it was not written.");

    // Where there is no file, nothing is lost: the write creates it.
    TypeParam g(ModeReadWrite, this->Name("new"), true);
    EXPECT_EQ(g.FHeader->State, THeaderState::NotRead);
    EXPECT_TRUE(g.WriteHeader());
    // The write turns the state into Created, and the data offset is fixed as for any new file.
    EXPECT_EQ(g.FHeader->State, THeaderState::Created);
    EXPECT_EQ(test::Val(g.FHeader->Fields.DataOffset), Traits<TypeParam>::Measured + 4096);
}

// A preamble container version of 0xFFFF is legal on disk; the header was read
// from the file all the same, and its data offset stays where the samples are.
TYPED_TEST(FileClassTest, ContainerVersionAllBitsSetKeepsTheSamplesWhereTheyAre) {
    const std::string from = test::TestDataDir() + "/inputs/" + Traits<TypeParam>::Recording;
    if (!std::filesystem::exists(from)) GTEST_SKIP() << "no test recordings in " << test::TestDataDir();
    auto bytes = test::ReadAll(from);
    bytes[80] = 0xFF;
    bytes[81] = 0xFF;
    const std::string path = this->Name("ffff");
    test::WriteAll(path, bytes);

    TypeParam f(ModeReadWrite, path, true);
    ASSERT_TRUE(f.IsOpen);
    const std::int64_t offset = f.FHeader->Fields.DataOffset;
    // Makes sure that there are samples behind the offset; otherwise the comparison below would
    // cover nothing.
    ASSERT_LT(offset, static_cast<std::int64_t>(bytes.size()));
    f.Comment = "rewritten";
    ASSERT_TRUE(f.WriteHeader());
    EXPECT_EQ(test::Val(f.FHeader->Fields.DataOffset), offset);

    const auto after = test::ReadAll(path);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_TRUE(std::equal(after.begin() + offset, after.end(), bytes.begin() + offset));
    TypeParam r(ModeRead, path, true);
    EXPECT_EQ(r.DataOffset, offset);
    EXPECT_EQ(r.Comment, "rewritten");
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

// The header that is written must end in front of the samples: measured as it
// is encoded, not by the largest size the schema allows.
TYPED_TEST(FileClassTest, ARewriteThatFitsExactlyInFrontOfTheSamplesIsWritten) {
    const std::string path = this->Name("exact");
    std::int64_t offset = 0;
    {
        TypeParam w(ModeCreate, path, true);
        // Leaves exactly 30 bytes behind the header as it is encoded now; the comment written
        // later fills them.
        offset = w.FHeader->EncodedSize() + 30;
        // The offset is below the largest size the schema allows, so a check against that size
        // would refuse the write.
        ASSERT_LT(offset, Traits<TypeParam>::Measured);
        w.FHeader->Fields.HeaderSize = offset;
        w.FHeader->Fields.DataOffset = offset;
        ASSERT_TRUE(w.FHeader->WriteHeader(true));
    }
    auto bytes = test::ReadAll(path);
    // First zeros up to the data offset, then 64 marked bytes as samples.
    bytes.resize(static_cast<std::size_t>(offset), 0);
    bytes.resize(static_cast<std::size_t>(offset) + 64, 0x77);
    test::WriteAll(path, bytes);

    TypeParam f(ModeReadWrite, path, true);
    f.Comment = std::string(30, 'c');  // exactly the room there is
    ASSERT_TRUE(f.WriteHeader());
    auto after = test::ReadAll(path);
    EXPECT_TRUE(std::equal(after.end() - 64, after.end(), bytes.end() - 64));

    f.SetEventText(1, "!");  // one more byte than the room: refused
    // f.Comment still holds the 30 c's. Had the refused write copied the object's values into the
    // header, this text would be gone, and likewise the event count of 0.
    f.FHeader->Fields.Comment.Set("kept");
    f.EventCount = 3;
    EXPECT_FALSE(f.WriteHeader());
    EXPECT_EQ(test::ReadAll(path), after);
    EXPECT_EQ(f.FHeader->Fields.Comment.Get(), "kept");  // the header object is left as it was
    EXPECT_EQ(test::Val(f.FHeader->Fields.EventCount), 0);
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
}

TYPED_TEST(FileClassTest, ModeThreeFallsBackToReadOnly) {
    const std::string path = this->MakeRecording({0});
    ASSERT_TRUE(platform::SystemFiles().SetReadOnly(path, true));
    TypeParam f(ModeReadWriteIfAllowed, path, true);
    EXPECT_EQ(f.OpenMode, 0);
    EXPECT_TRUE(f.ReadOnly);
    EXPECT_TRUE(f.IsOpen);
    // Takes the flag off again, since Windows does not delete read-only files and the temporary
    // folder has to go.
    platform::SystemFiles().SetReadOnly(path, false);
}

TYPED_TEST(FileClassTest, OpenWithRetryWaitsOnlyForASharingViolation) {
    const std::string path = this->MakeRecording({0});
    TypeParam f(ModeReadWrite, path, true);
    std::vector<std::uint32_t> waits;
    // Records the length of each wait, so the test can check how often and how long the retry
    // waits.
    platform::SetSleepHook([&](std::uint32_t ms) { waits.push_back(ms); });
    {
        test::HeldByOtherProcess other(path);
        ASSERT_TRUE(other.Held());
        EXPECT_FALSE(f.OpenWithRetry(3, true));
    }
    // Three attempts have two waits between them, the second twice as long; no wait follows the
    // last attempt.
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{500, 1000}));
    // 32 is the Windows code for a sharing violation.
    EXPECT_EQ(f.OpenError, 32);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], "Time Series File:\r" + platform::SysErrorMessage(32));

    // Free again: the first attempt succeeds and leaves the handle to the caller.
    waits.clear();
    ASSERT_TRUE(f.OpenWithRetry(3, true));
    EXPECT_EQ(f.OpenError, 0);
    // After a success the open handle belongs to the caller, who has to close it.
    platform::SystemFiles().Close(f.FHandle);
    EXPECT_TRUE(waits.empty());

    // A missing file fails at once, without waiting.
    TypeParam gone(ModeReadWrite, this->Name("gone"), false);
    EXPECT_FALSE(gone.OpenWithRetry(3, true));
    // 2 is the code for a file that was not found, which waiting would not cure.
    EXPECT_EQ(gone.OpenError, 2);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);  // ShowErrors false: no box
    // The hook refers to the local vector waits, so it has to be removed before that goes out of
    // scope.
    platform::SetSleepHook({});
}

TEST(QTDScale, GainAndOffsetFromTheLimits) {
    TempDir dir;
    TFileQTD f(ModeCreate, dir.File("s.QTD"), true);
    // The range over all 16-bit steps: (10 - -10) / 65536.
    EXPECT_EQ(f.Scale[0].Gain, 0.00030517578125f);
    EXPECT_EQ(f.Scale[0].Offset, 0.0f);
    f.SetChannelMax(0, 0.1);
    // QTD keeps its limits as float, so 0.1 comes back as the nearest float, widened to double.
    EXPECT_EQ(f.GetChannelMax(0), static_cast<double>(0.1f));
    f.SetChannelMax(0, 5);
    f.SetChannelMin(0, 5);
    f.ResetWindow();
    // Equal limits give (5 - 5) / 65536 = 0, and the offset is their middle, 5.
    EXPECT_EQ(f.Scale[0].Gain, 0.0f);  // no floor in QTD
    EXPECT_EQ(f.Scale[0].Offset, 5.0f);
    // 1e39 is more than a float holds, about 3.4e38. The setter throws before it stores anything,
    // so the limit stays 5.
    EXPECT_THROW(f.SetChannelMax(0, 1e39), EOverflow);
    EXPECT_EQ(f.GetChannelMax(0), 5.0);
}

TEST(QTXScale, GainAndOffsetPerSampleFormat) {
    struct Case {
        std::int32_t format;
        double max, min;
        float gain, offset;
    };
    // The gain is the range divided by the steps of the format: 65536 for format 0, 2^32 for 1 and
    // 2. Format 3 takes half the range, 20 / 2 = 10. Equal limits give the floor 1e-30 instead of
    // 0, while swapped limits keep their negative gain.
    const Case cases[] = {
        {0, 10, -10, 0.00030517578125f, 0.0f},
        {1, 10, -10, static_cast<float>(20.0 / 4294967296.0), 0.0f},
        {2, 10, -10, static_cast<float>(20.0 / 4294967296.0), 0.0f},
        {3, 10, -10, 10.0f, 0.0f},
        {0, 5, 5, 1e-30f, 5.0f},
        {3, 5, 5, 1e-30f, 5.0f},
        {1, -10, 10, static_cast<float>(-20.0 / 4294967296.0), 0.0f},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TFileQTX f(ModeCreate, dir.File("s.QTX"), true);
        f.SetSampleFormat(c.format);
        f.SetChannelMax(0, c.max);
        f.SetChannelMin(0, c.min);
        // Gain and offset are checked after this call, which works them out from the format and
        // limits just set.
        f.ResetWindow();
        EXPECT_EQ(f.Scale[0].Gain, c.gain);
        EXPECT_EQ(f.Scale[0].Offset, c.offset);
    }
}

TEST(QTXFile, SampleFormatSizesTheWindow) {
    TempDir dir;
    TFileQTX f(ModeCreate, dir.File("f.QTX"), true);
    f.SetSampleFormat(1);
    EXPECT_EQ(f.SampleBytes, 4);
    EXPECT_EQ(f.BinRange, 2147483648.0);
    // 32000 frames of 1 channel with 4 bytes each.
    EXPECT_EQ(f.BufferSize, 128000);
    f.SetSampleFormat(0);
    EXPECT_EQ(f.SampleBytes, 2);
    EXPECT_EQ(f.BinRange, 32768.0);
    EXPECT_EQ(f.BufferSize, 64000);
    // 4 is the first number behind the known formats 0 to 3. The throw leaves the earlier format
    // in place.
    EXPECT_THROW(f.SetSampleFormat(4), EFileTS);
    EXPECT_EQ(f.SampleFormat, 0);
    f.SetChannelMax(0, 0.1);
    EXPECT_EQ(f.GetChannelMax(0), 0.1);  // doubles are kept exactly
}

TEST(QTXFile, UnsupportedFormatFromAHeaderIsTakenOver) {
    TempDir dir;
    const std::string path = dir.File("f7.QTX");
    {
        TFileQTX w(ModeCreate, path, true);
        // Set in the header field directly, because SetSampleFormat would throw.
        w.FHeader->Fields.SampleFormat = 7;
        ASSERT_TRUE(w.FHeader->WriteHeader(true));
    }
    TFileQTX f(ModeRead, path, true);
    // A format read from a file does not stop the open: 7 is kept as it is and sized like the
    // 4-byte format 1. Only the setter refuses unknown numbers.
    EXPECT_EQ(f.SampleFormat, 7);
    EXPECT_EQ(f.SampleBytes, 4);
    EXPECT_EQ(f.BinRange, 2147483648.0);
    EXPECT_EQ(f.BufferSize, 128000);
    EXPECT_THROW(f.SetSampleFormat(9), EFileTS);
    EXPECT_EQ(f.SampleFormat, 7);
}

// QTD takes format 0 alone, whereas QTX also accepts 1.
TEST(QTDFile, RejectsFormatsOtherThanSixteenBit) {
    TempDir dir;
    TFileQTD f(ModeCreate, dir.File("f.QTD"), true);
    EXPECT_THROW(f.SetSampleFormat(1), EFileTS);
    EXPECT_NO_THROW(f.SetSampleFormat(0));
}

}  // namespace
}  // namespace qtx
