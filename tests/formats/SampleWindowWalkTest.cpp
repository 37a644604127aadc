// Reading through the sample window: positioning, loading, stepping, and the
// save or discard of changed values before the window moves.  Every case runs
// over TFileQTD and TFileQTX in 16-bit, 32-bit and single sample formats.
#include <gtest/gtest.h>

#include <filesystem>

#include "SampleWindowFixtures.h"
#include "platform/Numeric.h"

namespace qtx::enginetest {
namespace {

const std::string SaveQuestion = "File was changed, save it?";

template <class C>
class WindowWalk : public EngineTest<C> {
protected:
    // 2 selected channels: 16000 frames per window.
    static constexpr int Channels = 2;
    static constexpr std::int64_t Frames = 40000;

    void SetUp() override {
        path = this->Path("walk");
        offset = MakeRecording<C>(path, Channels, Frames);
    }

    std::vector<std::uint8_t> Frame(std::int64_t n) { return FrameBytes(n, Channels, C::Bytes); }
    std::int64_t FrameSize() const { return Channels * C::Bytes; }
    std::vector<std::uint8_t> FileFrame(std::int64_t n) {
        return FileBytes(path, offset + n * FrameSize(), static_cast<std::size_t>(FrameSize()));
    }

    std::string path;
    std::int64_t offset = 0;
};
TYPED_TEST_SUITE(WindowWalk, AllCases, CaseNames);

TYPED_TEST(WindowWalk, StepsThroughTheRecordingWindowByWindow) {
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    ASSERT_TRUE(f.IsOpen);
    ASSERT_EQ(f.FramesPerWindow, 16000);

    f.SeekSample(0);
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 0, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 0), this->Frame(0));
    EXPECT_EQ(WindowFrame(f, 15999), this->Frame(15999));

    for (int i = 0; i < 15999; ++i) f.SkipFrames(1);
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 15999, 15999, 31998, false, false}));
    f.SkipFrames(1);  // from the window's last frame into the next window
    EXPECT_EQ(StateOf(f), (WindowState{16000, 31999, 16000, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 0), this->Frame(16000));

    for (int i = 0; i < 16000; ++i) f.SkipFrames(1);
    EXPECT_EQ(StateOf(f), (WindowState{32000, 39999, 32000, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 7999), this->Frame(39999));

    // One step back from a window's first frame: the last frame of the window before.
    f.SkipFrames(-1);
    EXPECT_EQ(StateOf(f), (WindowState{16000, 31999, 31999, 15999, 31998, false, false}));
    EXPECT_EQ(WindowFrame(f, 15999), this->Frame(31999));

    f.SeekSample(16000);
    f.SkipFrames(-1);
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 15999, 15999, 31998, false, false}));
    EXPECT_EQ(WindowFrame(f, 15999), this->Frame(15999));
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWalk, SteppingPastTheLastFrameEndsTheWindow) {
    typename TypeParam::File f(ModeRead, this->path, true);
    f.SeekSample(39999);
    EXPECT_EQ(StateOf(f), (WindowState{39999, 39999, 39999, 0, 0, false, false}));
    f.SkipFrames(1);
    EXPECT_EQ(f.WindowEnd, -1);
    EXPECT_EQ(f.CurrentFrame, 40000);
    EXPECT_TRUE(f.EndOfData);  // a reader stepping frame by frame learns that it is done
    const auto after = StateOf(f);
    f.SkipFrames(1);
    f.SkipFrames(-1);
    EXPECT_EQ(StateOf(f), after);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWalk, SkipsOfSeveralFramesKeepTheCurrentFrameInTheWindow) {
    typename TypeParam::File f(ModeRead, this->path, true);
    f.SeekSample(0);
    f.SkipFrames(100);  // inside the window
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 100, 100, 200, false, false}));

    // Forward past the window: the new window starts at the frame reached.
    f.SkipFrames(19900);
    EXPECT_EQ(StateOf(f), (WindowState{20000, 35999, 20000, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 0), this->Frame(20000));

    // Back by less than a window from inside it: one window back.
    f.SkipFrames(5);
    f.SkipFrames(-10);
    EXPECT_EQ(StateOf(f), (WindowState{4000, 19999, 19995, 15995, 31990, false, false}));
    EXPECT_EQ(WindowFrame(f, 15995), this->Frame(19995));

    // Back by more than a window: the window starts at the frame reached.
    f.SeekSample(39000);
    f.SkipFrames(-30000);
    EXPECT_EQ(StateOf(f), (WindowState{9000, 24999, 9000, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 0), this->Frame(9000));

    // Back to frame 0 exactly.
    f.SkipFrames(-9000);
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 0, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 0), this->Frame(0));
}

TYPED_TEST(WindowWalk, SeekToTheSampleCountOnlySetsEndOfData) {
    typename TypeParam::File f(ModeRead, this->path, true);
    f.SeekSample(5);
    auto before = StateOf(f);
    for (std::int64_t frame : {this->Frames, this->Frames + 1, std::int64_t{1} << 40}) {
        f.SeekSample(frame);
        before.EndOfData = true;
        EXPECT_EQ(StateOf(f), before) << frame;
    }
    f.SeekSample(6);  // a valid frame again clears it
    EXPECT_FALSE(f.EndOfData);
    EXPECT_EQ(f.CurrentFrame, 6);
}

TYPED_TEST(WindowWalk, MovesInsideTheLoadedWindowDoNotTouchTheFile) {
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    f.SeekSample(0);
    f.OpenError = 12345;  // any open would overwrite it
    HeldHere hold(this->path);
    ASSERT_TRUE(hold.Held());

    f.SeekSample(100);
    f.SkipFrames(50);
    f.SkipFrames(-20);
    f.SeekSample(15999);
    f.SeekSample(7);
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 7, 7, 14, false, false}));
    f.NextFrame();
    f.NextFrame();
    EXPECT_EQ(f.FrameBase, 18);
    EXPECT_EQ(f.PendingFrames, 7);  // NextFrame moves only FrameBase
    EXPECT_EQ(f.CurrentFrame, 7);
    f.RewindFrame();
    EXPECT_EQ(f.FrameBase, 0);

    // Even a deleted file is not missed while the window holds the frames.
    hold.Release();
    ASSERT_TRUE(platform::SystemFiles().Delete(this->path));
    f.SeekSample(9000);
    f.SkipFrames(1);
    EXPECT_EQ(StateOf(f), (WindowState{0, 15999, 9001, 9001, 18002, false, false}));
    EXPECT_EQ(WindowFrame(f, 9001), this->Frame(9001));

    EXPECT_EQ(f.OpenError, 12345);
    EXPECT_TRUE(this->sleeps.Waits.empty());
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWalk, SkipFramesWithoutAWindowDoesNothing) {
    typename TypeParam::File f(ModeRead, this->path, true);
    ASSERT_TRUE(platform::SystemFiles().Delete(this->path));  // any load would fail loudly
    const auto fresh = StateOf(f);
    EXPECT_EQ(fresh, (WindowState{-1, -1, -1, 0, f.FrameBase, false, false}));
    for (std::int32_t n : {1, -1, 100000, -100000, 0}) {
        f.SkipFrames(n);
        EXPECT_EQ(StateOf(f), fresh) << n;
    }
    f.ResetWindow();
    f.SkipFrames(1);
    EXPECT_EQ(StateOf(f), fresh);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWalk, LoadWindowAtTheSampleCountReadsNothing) {
    typename TypeParam::File f(ModeRead, this->path, true);
    ASSERT_TRUE(platform::SystemFiles().Delete(this->path));
    f.WindowStart = this->Frames;
    f.WindowEnd = this->Frames + 5;
    f.Modified = true;
    f.LoadWindow();
    EXPECT_EQ(f.WindowEnd, -1);
    EXPECT_EQ(f.WindowStart, this->Frames);
    EXPECT_TRUE(f.Modified);  // nothing saved or discarded
    EXPECT_TRUE(f.EndOfData);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
    EXPECT_TRUE(this->boxes.Boxes.Confirmations.empty());
}

TYPED_TEST(WindowWalk, LoadWindowThatCannotOpenTheFileDropsTheWindow) {
    typename TypeParam::File f(ModeRead, this->path, true);
    f.SeekSample(10);
    ASSERT_TRUE(platform::SystemFiles().Delete(this->path));
    f.SeekSample(30000);
    EXPECT_EQ(f.WindowStart, -1);
    EXPECT_EQ(f.WindowEnd, -1);
    EXPECT_TRUE(f.EndOfData);
    EXPECT_EQ(f.OpenError, 2);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], f.ErrorPrefix + platform::SysErrorMessage(2));
    EXPECT_TRUE(this->sleeps.Waits.empty());  // only a sharing violation is retried

    // Straight through LoadWindow: every position -1 and PendingFrames at the capacity.
    f.WindowStart = 5;
    f.LoadWindow();
    EXPECT_EQ(StateOf(f), (WindowState{-1, -1, -1, f.FramesPerWindow, f.FrameBase, true, false}));
    // Without a window, stepping does nothing; seeking tries to load again.
    f.SkipFrames(1);
    EXPECT_EQ(f.CurrentFrame, -1);
}

TYPED_TEST(WindowWalk, FramesTheHeaderDoesNotCountYetAreNotLoaded) {
    // A writer has counted frames that its header does not carry yet.
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    f.SetSampleCount(this->Frames + 100);
    f.SeekSample(39990);
    f.SkipFrames(50);
    EXPECT_EQ(f.WindowStart, 40040);
    EXPECT_EQ(f.WindowEnd, -1);
    EXPECT_TRUE(f.EndOfData);
    f.SeekSample(this->Frames + 10);  // the header's count decides
    EXPECT_TRUE(f.EndOfData);
    EXPECT_EQ(f.WindowStart, 40040);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWalk, ShortDataIsReportedAsUnexpectedEnd) {
    const std::string shortPath = this->Path("short");
    MakeRecording<TypeParam>(shortPath, 2, 100, 60);
    typename TypeParam::File f(ModeRead, shortPath, true);
    f.SeekSample(0);
    EXPECT_EQ(f.WindowEnd, 59);  // the frames that are there
    EXPECT_FALSE(f.EndOfData);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
    EXPECT_EQ(WindowFrame(f, 59), FrameBytes(59, 2, TypeParam::Bytes));
    EXPECT_EQ(f.FramesAvailable(), 60);
    f.SeekSample(60);  // beyond them
    EXPECT_TRUE(f.EndOfData);
    EXPECT_EQ(f.WindowEnd, -1);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], "Time Series File:\rUnexpected end of file.");
}

// A recording cut inside its last frame: every complete frame is read, window
// by window, and the step onto the cut frame ends the data with one box.
struct CutCase {
    std::int64_t Frames;
};

TYPED_TEST(WindowWalk, ARecordingCutInsideItsLastFrameKeepsEveryCompleteFrame) {
    for (const CutCase c : {CutCase{1000}, CutCase{40000}, CutCase{16001}}) {
        SCOPED_TRACE(c.Frames);
        this->boxes.Boxes.Errors.clear();
        const std::string cut = this->Path("cut" + std::to_string(c.Frames));
        MakeRecording<TypeParam>(cut, 2, c.Frames, c.Frames - 1, static_cast<int>(this->FrameSize()) - 1);
        typename TypeParam::File f(ModeRead, cut, true);
        EXPECT_EQ(f.SampleCount, c.Frames);  // what the header says
        EXPECT_EQ(f.FramesAvailable(), c.Frames - 1);

        std::int64_t read = 0;
        for (std::int64_t frame = 0; frame < f.SampleCount; ++frame) {
            if (frame == 0)
                f.SeekSample(0);
            else
                f.SkipFrames(1);
            if (f.EndOfData) break;
            if (frame % 997 == 0 || frame == c.Frames - 2) {
                ASSERT_EQ(WindowFrame(f, f.PendingFrames), FrameBytes(frame, 2, TypeParam::Bytes)) << frame;
            }
            ++read;
        }
        EXPECT_EQ(read, c.Frames - 1);
        EXPECT_EQ(this->boxes.Boxes.Errors, std::vector<std::string>{"Time Series File:\rUnexpected end of file."});
    }
}

TYPED_TEST(WindowWalk, NegativeFramesAreRangeFailures) {
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    f.SeekSample(3);
    const auto before = StateOf(f);
    const auto bytes = test::ReadAll(this->path);
    std::vector<std::uint8_t> out(1000, 0);
    std::int32_t n = 1;

    EXPECT_THROW(f.SeekSample(-1), ERangeError);
    EXPECT_THROW(f.SkipFrames(-4), ERangeError);  // frame 3 - 4
    EXPECT_THROW(f.SkipFrames(-2147483647 - 1), ERangeError);
    EXPECT_THROW(f.ReadFrames(1, -1), ERangeError);
    EXPECT_THROW(f.SeekData(-1), ERangeError);
    if constexpr (TypeParam::Format == 0) {
        EXPECT_THROW(f.ReadInt16Block(n, out, -1), ERangeError);
    }
    if constexpr (TypeParam::File::IsQTX) {
        EXPECT_THROW(f.ReadStoredBlock(n, out, -1), ERangeError);
    }
    EXPECT_EQ(StateOf(f), before);
    EXPECT_THROW(f.BeginWriteAt(-1), ERangeError);
    EXPECT_EQ(StateOf(f), before);

    EXPECT_EQ(test::ReadAll(this->path), bytes);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
    // No handle was left open by the refused operations.
    platform::File check(platform::SystemFiles(), platform::SystemFiles().Open(this->path, platform::AccessReadWrite));
    EXPECT_TRUE(check.valid());
}

TYPED_TEST(WindowWalk, ADataOffsetBelowZeroIsARangeFailure) {
    typename TypeParam::File f(ModeRead, this->path, true);
    f.FHeader->Fields.DataOffset = -100;
    EXPECT_THROW(f.SeekSample(60), ERangeError);
    platform::File check(platform::SystemFiles(), platform::SystemFiles().Open(this->path, platform::AccessReadWrite));
    EXPECT_TRUE(check.valid());
}

TYPED_TEST(WindowWalk, AWindowLargerThanTheBlockIsRefused) {
    typename TypeParam::File f(ModeRead, this->path, true);
    // A second channel selected without a window reset: FramesPerWindow still
    // counts frames of one channel, twice what the block can hold.
    f.ClearChannelSelection();
    f.SelectChannel(0);
    f.ResetWindow();
    ASSERT_EQ(f.FramesPerWindow, 32000);
    f.SelectChannel(1);
    EXPECT_THROW(f.SeekSample(0), ERangeError);
    EXPECT_THROW(f.ReadFrames(32000, 0), ERangeError);
    platform::File check(platform::SystemFiles(), platform::SystemFiles().Open(this->path, platform::AccessReadWrite));
    EXPECT_TRUE(check.valid());
}

// ---- saving or discarding a changed window ------------------------------------------

struct SaveCase {
    const char* Name;
    bool ConfirmSave;
    bool Answer;       // the user's answer when asked
    bool LeaveBySkip;  // SkipFrames instead of SeekSample
    bool Asked;
    bool Written;
};

const SaveCase SaveCases[] = {
    {"NoQuestionWritesSeek", false, false, false, false, true},
    {"NoQuestionWritesSkip", false, false, true, false, true},
    {"YesWrites", true, true, false, true, true},
    {"NoDiscardsSeek", true, false, false, true, false},
    {"NoDiscardsSkip", true, false, true, true, false},
};

TYPED_TEST(WindowWalk, LeavingAChangedWindowSavesOrDiscardsIt) {
    for (const auto& c : SaveCases) {
        SCOPED_TRACE(c.Name);
        MakeRecording<TypeParam>(this->path, 2, this->Frames);
        this->boxes.Boxes.Confirmations.clear();
        this->boxes.Boxes.Answers = {c.Answer};
        typename TypeParam::File f(ModeReadWrite, this->path, true);
        f.ConfirmSave = c.ConfirmSave;
        f.SeekSample(0);
        const auto changed = FrameBytes(777777, 2, TypeParam::Bytes);
        FillWindowFrame(f, 3, changed);
        f.Modified = true;

        if (c.LeaveBySkip)
            f.SkipFrames(16000);
        else
            f.SeekSample(20000);
        EXPECT_FALSE(f.Modified);
        EXPECT_EQ(WindowFrame(f, 0), this->Frame(c.LeaveBySkip ? 16000 : 20000));
        EXPECT_EQ(this->boxes.Boxes.Confirmations,
                  c.Asked ? std::vector<std::string>{SaveQuestion} : std::vector<std::string>{});
        EXPECT_EQ(this->FileFrame(3), c.Written ? changed : this->Frame(3));
        EXPECT_EQ(this->FileFrame(2), this->Frame(2));  // the rest written back unchanged
        EXPECT_EQ(this->FileFrame(15999), this->Frame(15999));
        EXPECT_EQ(this->FileFrame(16000), this->Frame(16000));

        // The next window comes from the file.
        f.SeekSample(3);
        EXPECT_EQ(WindowFrame(f, 0), c.Written ? changed : this->Frame(3));
        EXPECT_EQ(this->boxes.Boxes.Confirmations.size(), c.Asked ? 1u : 0u);
    }
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWalk, ReloadingAChangedWindowWritesItFirst) {
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    f.ConfirmSave = false;
    f.SeekSample(100);
    const auto changed = FrameBytes(4242, 2, TypeParam::Bytes);
    FillWindowFrame(f, 1, changed);
    f.Modified = true;
    f.LoadWindow();
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(this->FileFrame(101), changed);
    EXPECT_EQ(WindowFrame(f, 1), changed);
    EXPECT_TRUE(this->boxes.Boxes.Confirmations.empty());
}

TYPED_TEST(WindowWalk, SaveIfModifiedAndWriteWindowWriteInPlace) {
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    f.ConfirmSave = false;
    f.SeekSample(39990);  // a window of 10 frames
    ASSERT_EQ(f.WindowEnd, 39999);
    const auto changed = FrameBytes(1, 2, TypeParam::Bytes);
    FillWindowFrame(f, 9, changed);

    f.SaveIfModified();  // not modified: nothing happens
    EXPECT_EQ(this->FileFrame(39999), this->Frame(39999));

    f.Modified = true;
    f.SaveIfModified();
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(this->FileFrame(39999), changed);
    EXPECT_EQ(test::ReadAll(this->path).size(), static_cast<std::size_t>(this->offset + 40000 * this->FrameSize()));

    // An object that is not usable for writing writes nothing and keeps the change.
    FillWindowFrame(f, 9, this->Frame(39999));
    f.Modified = true;
    f.IsOpen = false;
    f.WriteWindow();
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(this->FileFrame(39999), changed);

    // Without a window position there is nowhere to write: the file is not opened.
    f.IsOpen = true;
    f.ResetWindow();
    f.Modified = true;
    f.OpenError = 12345;
    f.WriteWindow();
    EXPECT_EQ(f.OpenError, 12345);
    EXPECT_EQ(this->FileFrame(39999), changed);
}

TYPED_TEST(WindowWalk, AChangedWindowThatCouldNotBeSavedIsDroppedWhenTheWindowMoves) {
    typename TypeParam::File f(ModeReadWrite, this->path, true);
    f.ConfirmSave = false;
    f.SeekSample(0);
    FillWindowFrame(f, 0, FrameBytes(99999, 2, TypeParam::Bytes));
    f.Modified = true;
    const auto bytes = test::ReadAll(this->path);

    // The save finds the file held (3 attempts); the file is free again by
    // the second attempt of the load that follows.
    HeldHere hold(this->path);
    ASSERT_TRUE(hold.Held());
    this->sleeps.OnWait = [&] {
        if (this->sleeps.Waits.size() == 3) hold.Release();
    };
    f.SeekSample(20000);

    EXPECT_EQ(this->sleeps.Waits, (std::vector<std::uint32_t>{500, 1000, 500}));
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], f.ErrorPrefix + platform::SysErrorMessage(32));
    EXPECT_FALSE(f.Modified);
    EXPECT_EQ(StateOf(f), (WindowState{20000, 35999, 20000, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 0), this->Frame(20000));
    EXPECT_EQ(test::ReadAll(this->path), bytes);  // written neither here nor there

    f.SeekSample(0);  // nothing left to save
    EXPECT_EQ(test::ReadAll(this->path), bytes);
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
}

// ---- odd selections --------------------------------------------------------------------

TYPED_TEST(WindowWalk, NoSelectedChannelReadsNoFrames) {
    typename TypeParam::File f(ModeRead, this->path, true);
    f.ClearChannelSelection();
    EXPECT_EQ(f.ReadFrames(10, 0), 0);
    EXPECT_FALSE(f.EndOfData);
    f.SetChannelCount(0);
    EXPECT_FALSE(f.RecountSamples());
    EXPECT_EQ(f.SampleCount, this->Frames);
}

TYPED_TEST(WindowWalk, ThreeChannelsUseWholeFramesOnly) {
    const std::string p = this->Path("three");
    MakeRecording<TypeParam>(p, 3, 30000);
    typename TypeParam::File f(ModeRead, p, true);
    EXPECT_EQ(f.FramesPerWindow, 10666);
    f.SeekSample(0);
    EXPECT_EQ(f.WindowEnd, 10665);
    f.SkipFrames(10666);
    EXPECT_EQ(StateOf(f), (WindowState{10666, 21331, 10666, 0, 0, false, false}));
    EXPECT_EQ(WindowFrame(f, 10665), FrameBytes(21331, 3, TypeParam::Bytes));
}

}  // namespace
}  // namespace qtx::enginetest
