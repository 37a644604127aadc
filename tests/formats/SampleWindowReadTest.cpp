// Reads that leave the window position alone (ReadFrames), block reads into
// the caller's memory (ReadInt16Block, ReadStoredBlock), and the frame count
// derived from the file length (RecountSamples).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "SampleWindowFixtures.h"
#include "platform/Numeric.h"

namespace qtx::enginetest {
namespace {

// Checks three ways of getting at a recording's data without moving the window: block reads into
// caller memory, ReadFrames into the window block, and the recount of frames from the file length.
// Each test writes a recording whose frames can be recomputed from their number, opens it, and
// compares what was read with Frames. Window state is captured before a call and compared
// afterwards, and OpenError is preset to 12345 so that a call which never reached the file can be
// told from one that did. Several tests delete the file midway, which relies on the object not
// holding it open between calls.
template <class C>
class WindowRead : public EngineTest<C> {
protected:
    static constexpr int Channels = 2;
    // 4 bytes in the 16-bit cases and 8 in the 32-bit ones. Channels has to agree with the 2 that
    // the tests pass to MakeRecording.
    static constexpr std::int64_t FrameSize = Channels * C::Bytes;

    // The block read that suits the case's sample format.
    static bool Block(typename C::File& f, std::int32_t& n, std::span<std::uint8_t> out, std::int64_t frame) {
        // Both methods can be called on both classes, but the unsuitable one answers false, so the
        // choice depends on the format.
        if constexpr (C::Format == 0)
            return f.ReadInt16Block(n, out, frame);
        else
            return f.ReadStoredBlock(n, out, frame);
    }

    // Uses the same generator that filled the recording, so a read from a wrong position shows up
    // as different bytes.
    std::vector<std::uint8_t> Frames(std::int64_t first, std::int64_t count) {
        return FramesBytes(first, count, Channels, C::Bytes);
    }
};
// Every test below runs once for each of the four class and format pairs, so expected numbers must
// be written in terms of FrameSize or Bytes where they depend on the sample width.
TYPED_TEST_SUITE(WindowRead, AllCases, CaseNames);

// ---- block reads ---------------------------------------------------------------------------

struct BlockCase {
    const char* Name;
    std::int32_t Count;
    std::int64_t Frame;
    // The count is passed by reference and comes back clamped, even when the call returns false.
    std::int32_t CountAfter;
    bool Result;
};

// With 40000 frames and a window of 16000, the count becomes the smallest of the request, 16000
// and 40000 - Frame, and the read goes ahead if that is positive. Frame 39995 leaves 5; frame
// 40005 gives -5, which is returned as it is and not raised to zero.
const BlockCase BlockCases[] = {
    {"MoreThanAWindow", 100000, 0, 16000, true},
    {"FiveBeforeTheEnd", 10, 39995, 5, true},
    {"WindowAtTheEnd", 16000, 30000, 10000, true},
    {"InTheMiddle", 3, 20000, 3, true},
    {"Zero", 0, 0, 0, false},
    {"AtTheSampleCount", 10, 40000, 0, false},
    {"PastTheSampleCount", 10, 40005, -5, false},
    {"NegativeCount", -5, 0, -5, false},
};

TYPED_TEST(WindowRead, BlockReadsClampTheCountToTheWindowAndTheRecording) {
    const std::string path = this->Path("block");
    MakeRecording<TypeParam>(path, 2, 40000);
    typename TypeParam::File f(ModeRead, path, true);
    // Moves the window away from its initial position, so that an accidental reset would be
    // noticed too.
    f.SeekSample(100);
    const auto state = StateOf(f);
    for (const auto& c : BlockCases) {
        SCOPED_TRACE(c.Name);
        // Room for the largest clamped read plus 16 guard bytes; the 0xEE fill reveals any byte
        // written beyond the frames delivered.
        std::vector<std::uint8_t> out(16000 * this->FrameSize + 16, 0xEE);
        std::int32_t n = c.Count;
        f.OpenError = 12345;
        EXPECT_EQ(this->Block(f, n, out, c.Frame), c.Result);
        EXPECT_EQ(n, c.CountAfter);
        // A refused read can leave n negative, so the size is taken from it only on success.
        const std::size_t got = c.Result ? static_cast<std::size_t>(n * this->FrameSize) : 0;
        if (c.Result) {
            const auto want = this->Frames(c.Frame, n);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin()));
            EXPECT_EQ(f.OpenError, 0);
        } else {
            EXPECT_EQ(f.OpenError, 12345);  // the file was not touched
        }
        // After a refused read got is 0, so this covers the whole buffer.
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
    }
    EXPECT_EQ(StateOf(f), state);  // the window is not involved
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowRead, BlockReadsNeverWritePastTheCallersBuffer) {
    const std::string path = this->Path("small");
    MakeRecording<TypeParam>(path, 2, 100);
    typename TypeParam::File f(ModeRead, path, true);
    std::vector<std::uint8_t> backing(static_cast<std::size_t>(10 * this->FrameSize), 0xEE);
    // One byte short of ten frames. The read must throw and leave the buffer alone, not quietly
    // deliver nine frames.
    const std::span<std::uint8_t> tooSmall(backing.data(), backing.size() - 1);
    std::int32_t n = 10;
    EXPECT_THROW(this->Block(f, n, tooSmall, 0), ERangeError);
    EXPECT_TRUE(std::all_of(backing.begin(), backing.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // The recording must be open to others again after the exception.
    platform::File check(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessReadWrite));
    EXPECT_TRUE(check.valid());
    // Closed before the next read, because a handle held here would make the library's own open
    // fail.
    check.Close();

    // Exactly big enough is fine.
    n = 10;
    EXPECT_TRUE(this->Block(f, n, backing, 90));
    EXPECT_EQ(backing, this->Frames(90, 10));
}

TYPED_TEST(WindowRead, BlockReadsOfMissingDataGiveFalse) {
    const std::string path = this->Path("short");
    // The header promises 100 frames, so the requests below pass the clamp against the sample
    // count and it is the file that runs short.
    MakeRecording<TypeParam>(path, 2, 100, 60, static_cast<int>(this->FrameSize) - 1);  // cut inside frame 60
    typename TypeParam::File f(ModeRead, path, true);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(100 * this->FrameSize));
    std::int32_t n = 100;
    EXPECT_TRUE(this->Block(f, n, out, 0));  // the complete frames that are there, without a box
    EXPECT_EQ(n, 60);
    // Cut to the 60 delivered frames for a whole-vector comparison, then grown again because the
    // next calls need the room.
    out.resize(static_cast<std::size_t>(60 * this->FrameSize));
    EXPECT_EQ(out, this->Frames(0, 60));
    out.resize(static_cast<std::size_t>(100 * this->FrameSize));
    n = 10;
    EXPECT_TRUE(this->Block(f, n, out, 55));
    EXPECT_EQ(n, 5);
    n = 10;
    // Frame 60 is below the header's 100, yet the file holds all but one byte of it; an incomplete
    // frame counts as none.
    EXPECT_FALSE(this->Block(f, n, out, 60));  // only part of a frame
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
    n = 10;
    // A read that found no complete frame must not spoil the following ones.
    EXPECT_TRUE(this->Block(f, n, out, 50));

    ASSERT_TRUE(platform::SystemFiles().Delete(path));
    n = 10;
    // Missing data is reported by the count alone, whereas a missing file also raises one error
    // box, with the system text for error 2, file not found.
    EXPECT_FALSE(this->Block(f, n, out, 0));
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], f.ErrorPrefix + platform::SysErrorMessage(2));
}

TYPED_TEST(WindowRead, EachClassOffersTheBlockReadsOfItsFormats) {
    const std::string path = this->Path("kinds");
    MakeRecording<TypeParam>(path, 2, 100);
    typename TypeParam::File f(ModeRead, path, true);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(10 * this->FrameSize), 0xEE);
    const auto untouched = out;
    f.OpenError = 12345;

    std::int32_t n = 10;
    // The first two branches expect a refusal and fall through to the shared checks; format 0 of
    // QTX really reads, so it returns before them.
    if constexpr (!TypeParam::File::IsQTX) {
        EXPECT_FALSE(f.ReadStoredBlock(n, out, 0));  // QTD has no stored-value block read
    } else if constexpr (TypeParam::Format != 0) {
        EXPECT_FALSE(f.ReadInt16Block(n, out, 0));  // 16-bit blocks only in format 0
    } else {
        EXPECT_TRUE(f.ReadStoredBlock(n, out, 5));  // format 0 through the stored-value read
        EXPECT_EQ(out, this->Frames(5, 10));
        return;
    }
    // An unsupported read is turned down before the clamping, so even the count keeps its value.
    EXPECT_EQ(n, 10);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(f.OpenError, 12345);
}

// A QTX window that held frames is cleared when it is reset, so that a later
// failed load cannot show the old samples (a QTD window keeps its block); one
// that held nothing is not cleared again for nothing (only speed, not checked).
TYPED_TEST(WindowRead, AResetWindowHoldsNoOldSamples) {
    // The skip happens at run time: the rest of the body is still compiled for QTD, so it may use
    // just what both classes offer.
    if constexpr (!TypeParam::File::IsQTX) GTEST_SKIP() << "a QTD window keeps its block when reset";
    const std::string path = this->Path("reset");
    MakeRecording<TypeParam>(path, 2, 100, 100);
    typename TypeParam::File f(ModeRead, path, true);
    const auto zero = [&f] {
        return std::all_of(f.Buffer.get(), f.Buffer.get() + f.BufferSize, [](std::uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zero());
    ASSERT_EQ(f.ReadFrames(10, 5), 10);
    // Proves that the load left something in the block; otherwise the check after the reset would
    // show nothing.
    ASSERT_FALSE(zero());
    f.ResetWindow();
    EXPECT_TRUE(zero());
    // Dirties the window through a setter this time, since a reset must notice that path as well
    // as a load.
    f.SetWindowInt16(3, 7);
    f.ResetWindow();
    EXPECT_TRUE(zero());
}

// The window block of an object that went away may serve the next object:
// whatever samples it held, the new window starts clear.
TYPED_TEST(WindowRead, ANewObjectsWindowHoldsNoSamplesOfAnEarlierOne) {
    const std::string path = this->Path("handed_on");
    MakeRecording<TypeParam>(path, 2, 100, 100);
    // The second round is the one that can receive a used block; the first supplies it.
    for (int round = 0; round < 2; ++round) {
        typename TypeParam::File f(ModeRead, path, true);
        EXPECT_TRUE(std::all_of(f.Buffer.get(), f.Buffer.get() + f.BufferSize, [](std::uint8_t b) { return b == 0; }))
            << "round " << round;
        // Left dirty for the next round's object.
        ASSERT_EQ(f.ReadFrames(10, 5), 10);
        // ReadFrames touched ten frames, so the whole block is filled to make any uncleared part
        // visible.
        std::fill_n(f.Buffer.get(), f.BufferSize, std::uint8_t{0x5A});
        // Writing through the pointer bypasses the setters, so the flag has to be dropped by hand
        // or the block would still pass as clean.
        f.BufferClean = false;
    }
}

// ---- ReadFrames ----------------------------------------------------------------------------

struct ReadFramesCase {
    const char* Name;
    std::int32_t Count;
    std::int64_t Frame;
    std::int32_t Result;
    // Not a sign of a short read: 5 of 10 frames, or none at frame 200, leave it false. It is true
    // for a request larger than the window and, further below, for a missing file.
    bool EndOfData;
    bool Opens;
};

// A recording of 100 frames followed by 3 stray bytes.
const ReadFramesCase ReadFramesCases[] = {
    {"Inside", 10, 5, 10, false, true},
    {"AWholeWindow", 16000, 0, 100, false, true},
    {"PartialFrameNotCounted", 10, 95, 5, false, true},
    {"PastTheEnd", 10, 200, 0, false, true},
    {"Nothing", 0, 0, 0, false, true},
    {"AboveTheWindow", 16001, 0, 0, true, false},
};

TYPED_TEST(WindowRead, ReadFramesFillsTheWindowWithoutMovingIt) {
    const std::string path = this->Path("frames");
    MakeRecording<TypeParam>(path, 2, 100, 100, 3);
    typename TypeParam::File f(ModeRead, path, true);
    f.SeekSample(40);
    for (const auto& c : ReadFramesCases) {
        SCOPED_TRACE(c.Name);
        auto state = StateOf(f);
        f.OpenError = 12345;
        // Preset to the opposite of the expected value, so the call has to set it itself.
        f.EndOfData = !c.EndOfData;
        EXPECT_EQ(f.ReadFrames(c.Count, c.Frame), c.Result);
        // EndOfData is the one part of the state that the call may change.
        state.EndOfData = c.EndOfData;
        EXPECT_EQ(StateOf(f), state);
        EXPECT_EQ(f.OpenError, c.Opens ? 0 : 12345);
        if (c.Result > 0) {
            const auto want = this->Frames(c.Frame, c.Result);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), f.Buffer.get()));
        }
    }
    // A negative count is a caller's error and throws, unlike 0 or 16001, which return 0.
    EXPECT_THROW(f.ReadFrames(-1, 0), ERangeError);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());

    ASSERT_TRUE(platform::SystemFiles().Delete(path));
    f.EndOfData = false;
    EXPECT_EQ(f.ReadFrames(10, 0), 0);
    EXPECT_TRUE(f.EndOfData);
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
}

// ---- RecountSamples ------------------------------------------------------------------------

TYPED_TEST(WindowRead, RecountSamplesCountsWholeFramesAfterTheDataOffset) {
    const std::string path = this->Path("count");
    MakeRecording<TypeParam>(path, 2, 0, 10, 3);
    typename TypeParam::File f(ModeReadWrite, path, true);
    ASSERT_EQ(f.SampleCount, 0);
    // The result tells whether the count changed, so a second call on the same file gives false.
    EXPECT_TRUE(f.RecountSamples());
    EXPECT_EQ(f.SampleCount, 10);
    EXPECT_FALSE(f.RecountSamples());                                // already 10
    const std::int64_t headerCount = f.FHeader->Fields.SampleCount;  // a packed field: copied
    EXPECT_EQ(headerCount, 0);                                       // the header changes only with WriteHeader

    // The file's channel count decides the frame size, not the selection.
    f.ClearChannelSelection();
    f.SelectChannel(0);
    EXPECT_FALSE(f.RecountSamples());
    f.SetChannelCount(1);
    EXPECT_TRUE(f.RecountSamples());
    // With one channel a frame is a single sample, and stray bytes can complete one: 16-bit data
    // give (40 + 3) / 2 = 21, 32-bit data (80 + 3) / 4 = 20.
    EXPECT_EQ(f.SampleCount, (10 * this->FrameSize + 3) / TypeParam::Bytes);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowRead, RecountSamplesOfAFileEndingBeforeItsDataIsZero) {
    const std::string path = this->Path("nodata");
    MakeRecording<TypeParam>(path, 2, 7, 0);
    typename TypeParam::File f(ModeRead, path, true);
    ASSERT_EQ(f.SampleCount, 7);
    // The header written alone ends before the data offset, so length minus offset is negative and
    // must count as zero frames.
    ASSERT_LT(test::ReadAll(path).size(), static_cast<std::size_t>(f.FHeader->Fields.DataOffset));
    EXPECT_TRUE(f.RecountSamples());
    EXPECT_EQ(f.SampleCount, 0);
    EXPECT_FALSE(f.RecountSamples());
}

TYPED_TEST(WindowRead, RecountSamplesTakesTheFullLengthOfLargeFiles) {
    const std::string path = this->Path("large");
    const std::int64_t offset = MakeRecording<TypeParam>(path, 2, 0, 0);
    // Sparse: beyond 2 GiB and, as a signed 32-bit value, negative.
    const std::int64_t dataBytes = 3'000'000'000;
    // The data offset is added so that exactly 3,000,000,000 bytes count as data: 750,000,000
    // frames of 4 bytes or 375,000,000 of 8.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(offset + dataBytes));
    typename TypeParam::File f(ModeRead, path, true);
    EXPECT_TRUE(f.RecountSamples());
    EXPECT_EQ(f.SampleCount, dataBytes / this->FrameSize);
}

TYPED_TEST(WindowRead, RecountSamplesOfAMissingFileChangesNothing) {
    const std::string path = this->Path("gone");
    MakeRecording<TypeParam>(path, 2, 5);
    typename TypeParam::File f(ModeRead, path, true);
    ASSERT_TRUE(platform::SystemFiles().Delete(path));
    // False here means failure and not an unchanged count; the error box is what tells the two
    // apart, and the old count of 5 stays.
    EXPECT_FALSE(f.RecountSamples());
    EXPECT_EQ(f.SampleCount, 5);
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
}

}  // namespace
}  // namespace qtx::enginetest
