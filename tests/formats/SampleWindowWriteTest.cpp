// Writing new frames through the window: BeginWriteAt, AppendFrame,
// FlushWindow, the header's sample count, and where frames of a new file land
// whether its header is written before or after them.
#include <gtest/gtest.h>

#include <algorithm>

#include "SampleWindowFixtures.h"
#include "platform/Numeric.h"

namespace qtx::enginetest {
namespace {

template <class C>
class WindowWrite : public EngineTest<C> {
protected:
    // Fills window frame k with the bytes of frame `frame` and appends it.
    void Append(typename C::File& f, std::int64_t k, std::int64_t frame) {
        // k is the place in the window and must equal PendingFrames, because AppendFrame only
        // counts a frame whose bytes are already there. The two numbers part after a flush: k
        // starts again at 0 while frame goes on, for example k = 0 with frame = 10.
        FillWindowFrame(f, k, FrameBytes(frame, f.SelectedCount, C::Bytes));
        f.AppendFrame();
    }
};
TYPED_TEST_SUITE(WindowWrite, AllCases, CaseNames);

// One selected channel gives a window of 32000 frames, so the 32000th AppendFrame is the one that
// has to write. Both passes expect the same frame bytes in the file and differ only in the sample
// count.
TYPED_TEST(WindowWrite, AFullWindowIsWrittenInOneGo) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "UpdateHeaderOnFlush" : "header left alone");
        const std::string path = this->Path(update ? "full-update" : "full");
        typename TypeParam::File f(ModeCreate, path, true);
        PrepareWriter<TypeParam>(f, 1);
        ASSERT_TRUE(f.WriteHeader());
        const auto header = test::ReadAll(path);
        // The offset is read after WriteHeader, and the later checks of the file's size and
        // contents are measured from it.
        const std::int64_t offset = f.FHeader->Fields.DataOffset;
        f.UpdateHeaderOnFlush = update;

        f.BeginWriteAt(0);
        // CurrentFrame stays at -1 because BeginWriteAt does not position a reader. It sets only
        // the window's range, here 0 to 0 + 32000 - 1, and empties it.
        EXPECT_EQ(StateOf(f), (WindowState{0, 31999, -1, 0, 0, false, false}));
        for (std::int64_t k = 0; k < 31999; ++k) this->Append(f, k, k);
        EXPECT_EQ(test::ReadAll(path), header);  // nothing written before the window is full
        EXPECT_EQ(f.PendingFrames, 31999);
        // FrameBase counts values, not frames. It equals PendingFrames here only because a frame
        // has one value; with two channels it would be twice as large.
        EXPECT_EQ(f.FrameBase, 31999);
        this->Append(f, 31999, 31999);

        // The write moves the window on by its own length, so the next frame goes to index 0 and
        // stands for frame 32000 of the file.
        EXPECT_EQ(StateOf(f), (WindowState{32000, 63999, -1, 0, 0, false, false}));
        EXPECT_TRUE(f.IsOpen);
        EXPECT_EQ(test::ReadAll(path).size(), static_cast<std::size_t>(offset + 32000 * TypeParam::Bytes));
        EXPECT_EQ(FileBytes(path, offset, 32000 * TypeParam::Bytes), FramesBytes(0, 32000, 1, TypeParam::Bytes));
        // Without UpdateHeaderOnFlush the write leaves SampleCount alone too, so the count stays 0
        // although 32000 frames are in the file. The caller then has to set the count and write
        // the header.
        EXPECT_EQ(f.SampleCount, update ? 32000 : 0);

        typename TypeParam::File r(ModeRead, path, true);
        EXPECT_EQ(r.SampleCount, update ? 32000 : 0);
        if (update) {
            // Seeking outside a loaded window starts the new window at the frame sought, so frame
            // 31999 is found at index 0.
            r.SeekSample(31999);
            EXPECT_EQ(WindowFrame(r, 0), FrameBytes(31999, 1, TypeParam::Bytes));
        }
    }
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(WindowWrite, FlushWindowWritesThePartWindowAndMovesOn) {
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "UpdateHeaderOnFlush" : "header left alone");
        const std::string path = this->Path(update ? "part-update" : "part");
        typename TypeParam::File f(ModeCreate, path, true);
        PrepareWriter<TypeParam>(f, 2);
        ASSERT_TRUE(f.WriteHeader());
        const std::int64_t offset = f.FHeader->Fields.DataOffset;
        const std::int64_t frameSize = 2 * TypeParam::Bytes;
        f.UpdateHeaderOnFlush = update;

        f.BeginWriteAt(0);
        for (std::int64_t k = 0; k < 10; ++k) this->Append(f, k, k);
        f.FlushWindow();
        // Only the 10 pending frames are written, and the window starts again right behind them at
        // full length: 10 to 10 + 16000 - 1 = 16009.
        EXPECT_EQ(StateOf(f), (WindowState{10, 16009, -1, 0, 0, false, false}));
        EXPECT_EQ(test::ReadAll(path).size(), static_cast<std::size_t>(offset + 10 * frameSize));
        EXPECT_EQ(FileBytes(path, offset, 10 * frameSize), FramesBytes(0, 10, 2, TypeParam::Bytes));
        EXPECT_EQ(f.SampleCount, update ? 10 : 0);

        // Nothing pending: the file is not even opened.
        {
            // The hold makes an attempt to open the file visible: it would be retried after waits
            // and end in an error box. So the empty lists below prove that FlushWindow returned
            // before opening.
            HeldHere hold(path);
            ASSERT_TRUE(hold.Held());
            f.FlushWindow();
        }
        EXPECT_TRUE(this->sleeps.Waits.empty());
        EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
        EXPECT_EQ(f.WindowStart, 10);

        // Writing goes on after the flushed frames.
        for (std::int64_t k = 0; k < 5; ++k) this->Append(f, k, 10 + k);
        f.FlushWindow();
        EXPECT_EQ(f.WindowStart, 15);
        // The second flush must land at frame 10, directly behind the first. Comparing all 15
        // frames at once catches a gap, an overlap or an overwritten start.
        EXPECT_EQ(FileBytes(path, offset, 15 * frameSize), FramesBytes(0, 15, 2, TypeParam::Bytes));

        typename TypeParam::File r(ModeRead, path, true);
        // The header's count is the end of the written frames, 10 + 5 = 15, and not the size of
        // the last flush.
        EXPECT_EQ(r.SampleCount, update ? 15 : 0);
    }
}

TYPED_TEST(WindowWrite, AFullWindowThatCannotBeWrittenIsTriedAgain) {
    const std::string path = this->Path("retry");
    typename TypeParam::File f(ModeCreate, path, true);
    PrepareWriter<TypeParam>(f, 1);
    ASSERT_TRUE(f.WriteHeader());
    const std::int64_t offset = f.FHeader->Fields.DataOffset;
    const auto header = test::ReadAll(path);

    f.BeginWriteAt(0);
    for (std::int64_t k = 0; k < 31999; ++k) this->Append(f, k, k);
    // The last frame is only filled here, not appended, so that the AppendFrame which completes
    // the window runs while the file is held.
    FillWindowFrame(f, 31999, FrameBytes(31999, 1, TypeParam::Bytes));
    {
        HeldHere hold(path);
        ASSERT_TRUE(hold.Held());
        f.AppendFrame();
    }
    // Three attempts have two waits between them, and the failure is reported once, after the last
    // attempt.
    EXPECT_EQ(this->sleeps.Waits, (std::vector<std::uint32_t>{500, 1000}));
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], f.ErrorPrefix + platform::SysErrorMessage(32));
    // The failed write keeps the window where it was with all 32000 frames pending. PendingFrames
    // is now one past the last index, 31999, so nothing may be filled at that position until a
    // write succeeds.
    EXPECT_EQ(StateOf(f), (WindowState{0, 31999, -1, 32000, 32000, false, false}));
    EXPECT_TRUE(f.IsOpen);
    EXPECT_EQ(test::ReadAll(path), header);

    // The frame filled next has no place in the window; the next AppendFrame
    // writes the full window.
    f.AppendFrame();
    // This call added no frame of its own. The window moved by exactly 32000, and the comparison
    // below shows that the frames kept from the failed attempt are what was written.
    EXPECT_EQ(StateOf(f), (WindowState{32000, 63999, -1, 0, 0, false, false}));
    EXPECT_EQ(FileBytes(path, offset, 32000 * TypeParam::Bytes), FramesBytes(0, 32000, 1, TypeParam::Bytes));

    // An object that is not usable writes nothing and does not open the file.
    f.IsOpen = false;
    f.OpenError = 12345;
    // It takes a whole window of calls to get to the point where AppendFrame would write.
    // PendingFrames then stays at 32000 and the window does not move, as after a failed write.
    for (std::int64_t k = 0; k < 32000; ++k) f.AppendFrame();
    EXPECT_EQ(f.OpenError, 12345);
    EXPECT_EQ(f.PendingFrames, 32000);
    EXPECT_EQ(f.WindowStart, 32000);
    EXPECT_EQ(test::ReadAll(path).size(), static_cast<std::size_t>(offset + 32000 * TypeParam::Bytes));
}

TYPED_TEST(WindowWrite, FlushWindowNeverReachesPastTheWindow) {
    const std::string path = this->Path("past");
    typename TypeParam::File f(ModeCreate, path, false);
    PrepareWriter<TypeParam>(f, 3);  // 10666 frames, 31998 values
    ASSERT_TRUE(f.WriteHeader());
    const auto header = test::ReadAll(path);
    f.BeginWriteAt(0);
    // One frame too many means 10667 * 3 = 32001 values, while the block holds 32000. FlushWindow
    // has to refuse before it writes, since it would otherwise read beyond the block.
    f.PendingFrames = f.FramesPerWindow + 1;  // as after a full window that was not written
    EXPECT_THROW(f.FlushWindow(), ERangeError);
    EXPECT_EQ(test::ReadAll(path), header);
    // Opening for reading and writing succeeds only if the exception left no handle open on the
    // file.
    platform::File check(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessReadWrite));
    EXPECT_TRUE(check.valid());
}

TYPED_TEST(WindowWrite, BeginWriteAtStartsAnEmptyWindowAnywhere) {
    const std::string path = this->Path("middle");
    const std::int64_t offset = MakeRecording<TypeParam>(path, 2, 20);
    typename TypeParam::File f(ModeReadWrite, path, true);
    // This seek leaves CurrentFrame at 3, which shows below that BeginWriteAt does not touch it.
    // Modified and IsOpen are set to the opposite of what BeginWriteAt must leave behind.
    f.SeekSample(3);
    f.Modified = true;
    f.IsOpen = false;
    // A third channel selected since the last reset: BeginWriteAt sizes the window for it.
    f.SelectChannel(2);
    f.BeginWriteAt(7);
    EXPECT_EQ(f.FramesPerWindow, 10666);
    // The range follows from three channels: 32000 / 3 gives 10666 whole frames, so the window
    // runs from 7 to 10672.
    EXPECT_EQ(StateOf(f), (WindowState{7, 7 + 10666 - 1, 3, 0, 0, false, false}));
    EXPECT_TRUE(f.IsOpen);

    // Back to the file's two channels: one frame written over frame 7.
    f.ClearChannelSelection();
    f.SelectChannel(0);
    f.SelectChannel(1);
    // The selection has to be complete before this call, because the window's length is computed
    // here. Without it FramesPerWindow would still be 10666.
    f.BeginWriteAt(7);
    EXPECT_EQ(f.FramesPerWindow, 16000);
    const auto changed = FrameBytes(5555, 2, TypeParam::Bytes);
    FillWindowFrame(f, 0, changed);
    f.AppendFrame();
    f.FlushWindow();
    const std::int64_t frameSize = 2 * TypeParam::Bytes;
    EXPECT_EQ(FileBytes(path, offset + 7 * frameSize, frameSize), changed);
    EXPECT_EQ(FileBytes(path, offset + 6 * frameSize, frameSize), FrameBytes(6, 2, TypeParam::Bytes));
    EXPECT_EQ(FileBytes(path, offset + 8 * frameSize, frameSize), FrameBytes(8, 2, TypeParam::Bytes));
    // Only the one pending frame is written although the window reaches far beyond frame 19. The
    // file must keep its 20 frames, neither cut after frame 7 nor extended.
    EXPECT_EQ(test::ReadAll(path).size(), static_cast<std::size_t>(offset + 20 * frameSize));
}

// ---- a new file: header and frames in either order ------------------------------------

enum class Order {
    HeaderThenFramesUpdating,  // WriteHeader, frames, FlushWindow rewrites the header
    FramesThenHeader,          // frames, FlushWindow, SetSampleCount, WriteHeader
    FramesUpdating,            // no WriteHeader at all: the flush writes the first header
    WindowThenMoreFrames,      // frames, header, more frames with UpdateHeaderOnFlush
    RawThenHeader,             // AppendRawData, SetSampleCount, WriteHeader
    HeaderRawHeader,           // WriteHeader, AppendRawData twice, WriteHeader
    FullWindowUpdating,        // no header: a full window from AppendFrame writes it
};

struct OrderCase {
    const char* Name;
    Order How;
    int Channels;
    std::int64_t Frames;
};

// With 3 channels a window holds 10666 frames, so 50 frames reach the file only through
// FlushWindow. With 250 channels it holds 32000 / 250 = 128: AppendFrame writes after frames 128
// and 256, and FlushWindow writes the remaining 44.
const OrderCase OrderCases[] = {
    {"HeaderThenFramesUpdating", Order::HeaderThenFramesUpdating, 3, 50},
    {"FramesThenHeader", Order::FramesThenHeader, 3, 50},
    {"FramesUpdating", Order::FramesUpdating, 3, 50},
    {"WindowThenMoreFrames", Order::WindowThenMoreFrames, 3, 50},
    {"RawThenHeader", Order::RawThenHeader, 3, 50},
    {"HeaderRawHeader", Order::HeaderRawHeader, 3, 50},
    {"FullWindowUpdating", Order::FullWindowUpdating, 250, 300},
};

TYPED_TEST(WindowWrite, HeaderAndFramesAgreeInEveryCallingOrder) {
    for (const auto& c : OrderCases) {
        SCOPED_TRACE(c.Name);
        const std::string path = this->Path(c.Name);
        const int B = TypeParam::Bytes;
        const auto data = FramesBytes(0, c.Frames, c.Channels, B);
        {
            typename TypeParam::File f(ModeCreate, path, true);
            PrepareWriter<TypeParam>(f, c.Channels);
            auto appendFrames = [&](std::int64_t first, std::int64_t count) {
                for (std::int64_t k = 0; k < count; ++k) {
                    const std::int64_t frame = first + k;
                    // PendingFrames gives the right index even when AppendFrame has just written a
                    // full window, because it is 0 again by then.
                    FillWindowFrame(f, f.PendingFrames, FrameBytes(frame, c.Channels, B));
                    f.AppendFrame();
                }
            };
            auto raw = [&](std::int64_t first, std::int64_t count) {
                const auto block = FramesBytes(first, count, c.Channels, B);
                // Starts as true so that the check below proves the call itself set it to false.
                bool cached = true;
                EXPECT_TRUE(f.AppendRawData(block, cached));
                EXPECT_FALSE(cached);
                // AppendRawData does not count frames. If it did, adding count here would give 100
                // instead of 50 in the RawThenHeader case.
                f.SetSampleCount(f.SampleCount + count);
            };
            switch (c.How) {
                case Order::HeaderThenFramesUpdating:
                    ASSERT_TRUE(f.WriteHeader());
                    f.UpdateHeaderOnFlush = true;
                    f.BeginWriteAt(0);
                    appendFrames(0, c.Frames);
                    f.FlushWindow();
                    break;
                case Order::FramesThenHeader:
                    f.BeginWriteAt(0);
                    appendFrames(0, c.Frames);
                    f.FlushWindow();
                    // WriteHeader stores the count as it stands, so the count must be set first.
                    f.SetSampleCount(c.Frames);
                    ASSERT_TRUE(f.WriteHeader());
                    break;
                case Order::FramesUpdating:
                case Order::FullWindowUpdating:
                    f.UpdateHeaderOnFlush = true;
                    f.BeginWriteAt(0);
                    appendFrames(0, c.Frames);
                    f.FlushWindow();
                    break;
                case Order::WindowThenMoreFrames:
                    f.BeginWriteAt(0);
                    appendFrames(0, 20);
                    f.FlushWindow();
                    f.SetSampleCount(20);
                    ASSERT_TRUE(f.WriteHeader());
                    f.UpdateHeaderOnFlush = true;
                    // No second BeginWriteAt is needed: the flush left an empty window at frame
                    // 20, and writing the header did not move it.
                    appendFrames(20, c.Frames - 20);
                    f.FlushWindow();
                    break;
                case Order::RawThenHeader:
                    raw(0, c.Frames);
                    ASSERT_TRUE(f.WriteHeader());
                    break;
                // The second WriteHeader carries the final count of 30 + 20 frames and must leave
                // the frames behind the first header in place.
                case Order::HeaderRawHeader:
                    ASSERT_TRUE(f.WriteHeader());
                    raw(0, 30);
                    raw(30, c.Frames - 30);
                    ASSERT_TRUE(f.WriteHeader());
                    break;
            }
            EXPECT_EQ(f.SampleCount, c.Frames);
        }

        typename TypeParam::File r(ModeRead, path, true);
        ASSERT_TRUE(r.IsOpen);
        const std::int64_t offset = r.FHeader->Fields.DataOffset;
        // The same distance is expected in each order, so frames written before a header must
        // already have left exactly this much room for it.
        EXPECT_EQ(offset, r.FHeader->Fields.HeaderSize + 4096);
        EXPECT_EQ(r.SampleCount, c.Frames);
        // An exact size rules out a gap between header and frames as well as anything left over
        // behind them.
        EXPECT_EQ(test::ReadAll(path).size(), static_cast<std::size_t>(offset) + data.size());
        EXPECT_EQ(FileBytes(path, offset, data.size()), data);
        // One read cannot exceed the window: n is 50 for the 3-channel cases but 128 of the 300
        // frames with 250 channels. The comparison of the file's bytes above covers the rest.
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(c.Frames, r.FramesPerWindow));
        EXPECT_EQ(r.ReadFrames(n, 0), n);
        EXPECT_TRUE(std::equal(r.Buffer.get(), r.Buffer.get() + n * c.Channels * B, data.begin()));
    }
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

}  // namespace
}  // namespace qtx::enginetest
