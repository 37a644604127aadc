// The sample window: positioning, loading, writing back, appending and block
// reads over the frames that follow the header.  One implementation for both
// formats; the frame size is SelectedCount x SampleBytes and the window values
// are the BufferSize bytes of Buffer.
//
// Every operation that touches the file opens it itself and closes it before
// it returns, also when an exception passes (a platform::File).  Frame numbers below
// 0 are refused as range failures wherever a position is computed from them:
// they would address the header in front of the data.
#pragma once

#include <algorithm>
#include <cstring>

#include "formats/TimeSeriesFile.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"

namespace qtx {

// ---- positions and sizes ------------------------------------------------------------

template <class THeader>
std::int32_t TTimeSeriesFile<THeader>::FrameSize() const {
    // A header whose channel count is below 0 would put frames in front of
    // the data offset, into the header.
    if (SelectedCount < 0) throw ERangeError("Channel count below 0");
    return CheckedMul<std::int32_t>(SelectedCount, SampleBytes);
}

template <class THeader>
std::int64_t TTimeSeriesFile<THeader>::FramePosition(std::int64_t Frame) {
    if (Frame < 0) throw ERangeError();
    // A new file gets its final data offset before the first frame is placed,
    // so that the header written later says where these frames are.
    FixDataOffset();
    const std::int64_t start = FHeader->Fields.DataOffset;
    if (start < 0) throw ERangeError();
    return CheckedAdd<std::int64_t>(start, CheckedMul<std::int64_t>(Frame, FrameSize()));
}

template <class THeader>
bool TTimeSeriesFile<THeader>::SeekTo(std::int64_t Position) {
    return Kept(Files().Seek(FHandle, Position, platform::SeekOrigin::Begin)) == Position;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::PositionAt(std::int64_t Frame) {
    return SeekTo(FramePosition(Frame));
}

template <class THeader>
std::uint8_t* TTimeSeriesFile<THeader>::WindowBytes(std::int32_t Count) {
    // The window is sized for the sample format; a frame count that no longer
    // matches the selection must not reach past it.
    if (Count < 0 || !Buffer || Count > BufferSize) throw ERangeError();
    BufferClean = false;
    return Buffer.get();
}

template <class THeader>
void TTimeSeriesFile<THeader>::SeekData(std::int64_t Frame) {
    if (!PositionAt(Frame)) IsOpen = false;
}

// ---- moving the current frame ---------------------------------------------------------

template <class THeader>
void TTimeSeriesFile<THeader>::LeaveWindow() {
    SaveIfModified();
    // A save that could not open the file leaves the values behind: they
    // belong to the frames they came from and must not land in the next window.
    Modified = false;
}

template <class THeader>
void TTimeSeriesFile<THeader>::SeekSample(std::int64_t Frame) {
    if (Frame < 0) throw ERangeError();
    if (Frame >= FHeader->Fields.SampleCount) {
        EndOfData = true;
        return;
    }
    EndOfData = false;
    if (Frame < WindowStart || Frame > WindowEnd || WindowStart < 0) {
        LeaveWindow();
        WindowStart = Frame;
        LoadWindow();
    }
    CurrentFrame = Frame;
    PendingFrames = RangeCast<std::int32_t>(CheckedSub<std::int64_t>(Frame, WindowStart));
    FrameBase = CheckedMul<std::int32_t>(PendingFrames, SelectedCount);
}

template <class THeader>
void TTimeSeriesFile<THeader>::SkipFrames(std::int32_t Count) {
    if (WindowEnd == -1) return;
    const std::int64_t target = CheckedAdd<std::int64_t>(CurrentFrame, Count);
    if (Count < 0 && target < 0) throw ERangeError();  // before frame 0 lies the header

    if (Count > 0 && target > WindowEnd) {
        // The new window starts at the frame reached, so that the current
        // frame and the window agree also after a skip of more than one frame.
        LeaveWindow();
        CurrentFrame = target;
        WindowStart = target;
        PendingFrames = 0;
        FrameBase = 0;
        LoadWindow();
        return;
    }
    if (Count < 0 && target < WindowStart) {
        LeaveWindow();
        // One window back, so that stepping backwards reads whole windows; a
        // skip further back than that starts the window at the frame reached.
        WindowStart = std::max<std::int64_t>(WindowStart - FramesPerWindow, 0);
        if (target < WindowStart) WindowStart = target;
        WindowEnd = CheckedSub<std::int64_t>(CheckedAdd<std::int64_t>(WindowStart, FramesPerWindow), 1);
        CurrentFrame = target;
        LoadWindow();
        PendingFrames = RangeCast<std::int32_t>(CheckedSub<std::int64_t>(CurrentFrame, WindowStart));
        FrameBase = CheckedMul<std::int32_t>(PendingFrames, SelectedCount);
        return;
    }
    FrameBase = CheckedAdd<std::int32_t>(FrameBase, CheckedMul<std::int32_t>(Count, SelectedCount));
    PendingFrames = CheckedAdd<std::int32_t>(PendingFrames, Count);
    CurrentFrame = target;
}

template <class THeader>
void TTimeSeriesFile<THeader>::NextFrame() {
    FrameBase = CheckedAdd<std::int32_t>(FrameBase, SelectedCount);
}

template <class THeader>
void TTimeSeriesFile<THeader>::RewindFrame() {
    FrameBase = 0;
}

// ---- loading and saving the window ------------------------------------------------------

template <class THeader>
void TTimeSeriesFile<THeader>::LoadWindow() {
    if (WindowStart < 0) throw ERangeError();
    Appending = false;
    if (WindowStart >= SampleCount) {
        WindowEnd = -1;
        EndOfData = true;
        return;
    }
    SaveIfModified();

    const bool opened = OpenWithRetry(3, true);
    EndOfData = !opened;
    if (!opened) {
        WindowStart = WindowEnd = CurrentFrame = -1;
        PendingFrames = FramesPerWindow;
        return;
    }
    const platform::File file(Files(), FHandle);
    Modified = false;

    if (!PositionAt(WindowStart)) {
        ReportSystemError(SystemError);
        EndOfData = true;
        return;
    }
    const std::int32_t available =
        RangeCast<std::int32_t>(CheckedSub<std::int64_t>(FHeader->Fields.SampleCount, WindowStart));
    const std::int32_t frames = std::min(available, FramesPerWindow);
    if (frames <= 0) {
        // The header counts no frames from here on (the object's count ran
        // ahead of it while appending): nothing to load.
        WindowEnd = -1;
        EndOfData = true;
        return;
    }
    WindowEnd = WindowStart + frames - 1;
    const std::int32_t frameSize = FrameSize();
    const std::int32_t bytes = CheckedMul(frames, frameSize);
    const std::int32_t got = Kept(file.Read(WindowBytes(bytes), bytes));
    if (got == bytes) {
        EndOfData = false;
        return;
    }
    // A recording cut short (inside its last frame, say) keeps every complete
    // frame readable: the window ends with the last of them, and the load
    // that finds none reports the end.
    const std::int32_t complete = got > 0 && frameSize > 0 ? got / frameSize : 0;
    if (complete > 0) {
        WindowEnd = WindowStart + complete - 1;
        EndOfData = false;
        return;
    }
    WindowEnd = -1;
    ReportReadError(got);
    EndOfData = true;
}

template <class THeader>
void TTimeSeriesFile<THeader>::SaveIfModified() {
    if (!Modified) return;
    if (!ConfirmSave || Dialogs().ConfirmBox("File was changed, save it?"))
        WriteWindow();
    else
        Modified = false;
}

template <class THeader>
void TTimeSeriesFile<THeader>::WriteWindow() {
    // Without a window position the values have no place in the file.
    if (WindowStart < 0 || WindowEnd < 0) return;
    if (!OpenWithRetry(3, true)) return;
    const platform::File file(Files(), FHandle);
    SeekData(WindowStart);
    if (!IsOpen) return;
    const std::int64_t frames = CheckedAdd<std::int64_t>(CheckedSub<std::int64_t>(WindowEnd, WindowStart), 1);
    const std::int32_t bytes = RangeCast<std::int32_t>(CheckedMul<std::int64_t>(frames, FrameSize()));
    if (Kept(file.Write(WindowBytes(bytes), bytes)) != bytes) IsOpen = false;
    Modified = false;
}

// ---- writing new frames ------------------------------------------------------------------

template <class THeader>
void TTimeSeriesFile<THeader>::BeginWriteAt(std::int64_t Frame) {
    if (Frame < 0) throw ERangeError();
    PrepareChannels();
    Modified = false;
    Appending = true;
    WindowStart = Frame;
    WindowEnd = CheckedSub<std::int64_t>(CheckedAdd<std::int64_t>(Frame, FramesPerWindow), 1);
    PendingFrames = 0;
    FrameBase = 0;
    IsOpen = true;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::WritePendingFrames(std::int32_t Frames) {
    if (!OpenWithRetry(3, true)) return false;
    const platform::File file(Files(), FHandle);
    SeekData(WindowStart);
    if (IsOpen) {
        const std::int32_t bytes = CheckedMul(Frames, FrameSize());
        if (Kept(file.Write(WindowBytes(bytes), bytes)) != bytes) IsOpen = false;
    }
    return true;
}

template <class THeader>
void TTimeSeriesFile<THeader>::AppendFrame() {
    FrameBase = CheckedAdd<std::int32_t>(FrameBase, SelectedCount);
    PendingFrames = CheckedAdd<std::int32_t>(PendingFrames, 1);
    if (PendingFrames < FramesPerWindow) return;  // room for the next frame
    if (!IsOpen) return;
    if (!WritePendingFrames(FramesPerWindow)) return;
    if (UpdateHeaderOnFlush) SetSampleCount(CheckedAdd<std::int64_t>(WindowEnd, 1));
    WindowStart = CheckedAdd<std::int64_t>(WindowEnd, 1);
    WindowEnd = CheckedSub<std::int64_t>(CheckedAdd<std::int64_t>(WindowStart, FramesPerWindow), 1);
    PendingFrames = 0;
    FrameBase = 0;
    if (UpdateHeaderOnFlush && IsOpen) WriteHeader();
}

template <class THeader>
void TTimeSeriesFile<THeader>::FlushWindow() {
    if (PendingFrames <= 0) return;
    if (!WritePendingFrames(PendingFrames)) return;
    const std::int64_t next = CheckedAdd<std::int64_t>(WindowStart, PendingFrames);
    if (UpdateHeaderOnFlush) SetSampleCount(next);
    WindowStart = next;
    WindowEnd = CheckedSub<std::int64_t>(CheckedAdd<std::int64_t>(WindowStart, FramesPerWindow), 1);
    PendingFrames = 0;
    FrameBase = 0;
    if (IsOpen && UpdateHeaderOnFlush) WriteHeader();
}

// ---- reading blocks -------------------------------------------------------------------------

template <class THeader>
std::int32_t TTimeSeriesFile<THeader>::ReadFrames(std::int32_t Count, std::int64_t Frame) {
    if (Count > FramesPerWindow) {
        EndOfData = true;
        return 0;
    }
    if (Count < 0 || Frame < 0) throw ERangeError();
    const std::int32_t frameSize = FrameSize();
    const std::int32_t bytes = CheckedMul(Count, frameSize);
    std::uint8_t* window = WindowBytes(bytes);

    if (!OpenWithRetry(3, true)) {
        EndOfData = true;
        return 0;
    }
    const platform::File file(Files(), FHandle);
    EndOfData = false;
    if (!PositionAt(Frame)) {
        ReportSystemError(SystemError);
        EndOfData = true;
        return 0;
    }
    const std::int32_t got = Kept(file.Read(window, bytes));
    if (got < 0) {
        ReportReadError(got);
        return 0;
    }
    // No channel selected: no frame has any bytes to count.
    return frameSize > 0 ? got / frameSize : 0;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadBlock(std::int32_t& Count, std::span<std::uint8_t> Out, std::int64_t Frame) {
    if (Frame < 0) throw ERangeError();
    if (Count > FramesPerWindow) Count = FramesPerWindow;
    if (CheckedAdd<std::int64_t>(Count, Frame) > SampleCount)
        Count = RangeCast<std::int32_t>(CheckedSub<std::int64_t>(SampleCount, Frame));
    if (Count <= 0) return false;
    const std::int32_t bytes = CheckedMul(Count, FrameSize());
    if (Out.size() < static_cast<std::size_t>(bytes)) throw ERangeError();

    if (!OpenWithRetry(3, true)) return false;
    const platform::File file(Files(), FHandle);
    if (!PositionAt(Frame)) {
        ReportSystemError(SystemError);
        return false;
    }
    const std::int32_t got = Kept(file.Read(Out.data(), bytes));
    if (got == bytes) return true;
    // The file ends early: the complete frames that came are the result.
    Count = got > 0 ? got / FrameSize() : 0;
    return Count > 0;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadInt16Block(std::int32_t& Count, std::span<std::uint8_t> Out, std::int64_t Frame) {
    if (Traits::SampleFormatInHeader && SampleFormat != 0) return false;
    return ReadBlock(Count, Out, Frame);
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadStoredBlock(std::int32_t& Count, std::span<std::uint8_t> Out, std::int64_t Frame) {
    if constexpr (!Traits::ReadsStoredBlocks) {
        (void)Count, (void)Out, (void)Frame;
        return false;
    } else {
        return ReadBlock(Count, Out, Frame);
    }
}

// ---- the frame count from the file length ---------------------------------------------------

template <class THeader>
std::int64_t TTimeSeriesFile<THeader>::FramesAvailable() {
    const std::int32_t frameSize = FrameSize();
    const std::int64_t counted = FHeader->Fields.SampleCount;
    if (!OpenWithRetry(3, true)) return -1;
    const platform::File file(Files(), FHandle);
    const std::int64_t size = Kept(file.Seek(0, platform::SeekOrigin::End));
    if (size < 0) {
        ReportSystemError(SystemError);
        return -1;
    }
    if (frameSize == 0 || counted <= 0) return 0;
    const std::int64_t data = CheckedSub(size, FramePosition(0));
    return std::clamp<std::int64_t>(data / frameSize, 0, counted);
}

template <class THeader>
bool TTimeSeriesFile<THeader>::RecountSamples() {
    if (!OpenWithRetry(3, true)) return false;
    const platform::File file(Files(), FHandle);
    const std::int64_t size = Kept(file.Seek(0, platform::SeekOrigin::End));
    if (size < 0) {
        ReportSystemError(SystemError);
        return false;
    }
    // Counted with the header's channel count, whatever the selection.
    const std::int64_t frameSize = static_cast<std::int64_t>(ChannelCount) * SampleBytes;
    if (frameSize <= 0) return false;
    FixDataOffset();
    const std::int64_t data = CheckedSub<std::int64_t>(size, FHeader->Fields.DataOffset);
    const std::int64_t frames = data > 0 ? data / frameSize : 0;
    if (frames == SampleCount) return false;
    SetSampleCount(frames);
    return true;
}

}  // namespace qtx
