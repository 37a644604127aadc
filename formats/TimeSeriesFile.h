// What TFileQTD and TFileQTX share: one implementation over the header type.
//
// The two formats differ only in their header record (single or double limits
// and rate, sample format and scale in QTX), in the QTX sample formats with
// their window block, and in a few details of scaling and sample access; those
// rules are the format's traits (FormatTraits.h), which the engine asks
// wherever the formats part ways.  Everything else (construction, channel maps,
// scale pairs, reference partners, accessors, header copies, selection, open
// with retry, the sample window engine and the append cache) exists once.
//
// The definitions live in the .cpp files of this folder and are instantiated
// there for the two header types.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "formats/FormatTraits.h"
#include "formats/QTDHeader.h"
#include "formats/QTXHeader.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "tsfile/StdFileTS.h"

namespace qtx {

namespace bulk_read {
class TBulkFile;
}

inline constexpr std::int32_t WindowValues = 32000;  // values in the sample window

struct TScalePair {
    float Gain = 0;
    float Offset = 0;
};

template <class THeader>
class TTimeSeriesFile : public TStdFileTS {
public:
    using Header = THeader;
    using ChannelRecord = typename THeader::Channel;
    using Traits = TFormatTraits<THeader>;
    // For callers that name the format; the engine asks Traits.
    static constexpr bool IsQTX = THeader::IsQTX;

    TTimeSeriesFile(std::int16_t Mode, const std::string& FileName, bool ShowErrors,
                    platform::IDialogs* Boxes = nullptr, platform::IFileBackend& Files = platform::SystemFiles());
    ~TTimeSeriesFile() override;

    // ---- fields ----
    platform::FileHandle FHandle = platform::InvalidHandle;
    std::unique_ptr<THeader> FHeader;
    std::int16_t SelectedCount = 0;
    std::array<std::int16_t, 256> PositionOf{};   // logical channel -> frame position, -1 none
    std::array<std::int16_t, 256> ChannelAt{};    // frame position -> logical channel
    std::array<std::int16_t, 256> ReferenceOf{};  // logical channel -> its reference junction
    std::int16_t SampleBytes = 2;                 // bytes per stored sample
    std::array<TScalePair, 256> Scale{};          // per frame position
    bool Modified = false;
    // From BeginWriteAt until the window is reset or read: PendingFrames then
    // counts filled frames that are not in the file yet.
    bool Appending = false;
    std::int32_t BufferSize = 0;             // bytes in the window block
    std::unique_ptr<std::uint8_t[]> Buffer;  // the sample window (WindowValues values)
    // Nothing has reached Buffer since it was cleared: every way into it but
    // the tests' own clears this, and a new clear can then be left out.
    mutable bool BufferClean = false;
    std::int32_t FramesPerWindow = 0;
    std::int64_t WindowStart = -1, WindowEnd = -1, CurrentFrame = -1;
    std::int32_t PendingFrames = 0, FrameBase = 0;

    // ---- channel and event accessors ----
    std::string GetChannelDescription(std::int16_t Channel) override;
    double GetChannelMax(std::int16_t Channel) override;
    double GetChannelMin(std::int16_t Channel) override;
    std::string GetChannelName(std::int16_t Channel) override;
    std::uint8_t GetChannelKind(std::int16_t Channel) override;
    std::string GetChannelKindName(std::int16_t Channel) override;
    std::string GetChannelUnit(std::int16_t Channel) override;
    std::int16_t GetChannelWord(std::int16_t Channel) override;
    std::int64_t GetEventPosition(std::int16_t Event) override;
    std::string GetEventText(std::int16_t Event) override;
    std::string GetNote(std::int16_t Index) override;
    void SetChannelDescription(std::int16_t Channel, const std::string& Text) override;
    void SetChannelMax(std::int16_t Channel, double Value) override;
    void SetChannelMin(std::int16_t Channel, double Value) override;
    void SetChannelName(std::int16_t Channel, const std::string& Text) override;
    void SetChannelKind(std::int16_t Channel, std::uint8_t Kind) override;
    void SetChannelUnit(std::int16_t Channel, const std::string& Text) override;
    void SetChannelWord(std::int16_t Channel, std::int16_t Value) override;
    void SetEventPosition(std::int16_t Event, std::int64_t Position) override;
    void SetEventText(std::int16_t Event, const std::string& Text) override;
    void SetNote(std::int16_t Index, const std::string& Text) override;
    void SetSampleFormat(std::int32_t Format) override;

    // ---- header, selection, window reset ----
    bool IsModified() override { return Modified; }
    void ResetWindow() override;
    void ClearChannelSelection() override;
    void SelectChannel(std::int16_t Channel) override;
    bool ReadHeader() override;
    bool WriteHeader() override;

    void CopyFromHeader();
    void CopyToHeader();
    void PrepareChannels();
    void ComputeScale(std::int16_t Channel);
    std::int16_t PositionOfChannel(std::int16_t Channel);
    std::int16_t GetChannelPosition(std::int16_t Channel) override { return PositionOfChannel(Channel); }
    bool GetChannelScale(std::int16_t Channel, double& Gain, double& Offset) override;
    std::int16_t GetFrameValues() override { return SelectedCount; }
    std::int16_t ReferenceOfChannel(std::int16_t Channel);
    // True when the reference junction's term of a sensor channel (recorded,
    // in a recording with a junction) is the same whatever its junction holds,
    // and looking that junction up and rounding its value to single cannot
    // fail: every value of the channel then takes Term, block by block, as
    // GetPhysicalSample and PhysicalToStored take it one at a time.
    bool ConstantReferenceTerm(std::int16_t Channel, float& Term);
    // Opens FileName with OpenMode into FHandle (the caller closes it); retries
    // a sharing violation with waits of 500 ms, 1000 ms, ...
    bool OpenWithRetry(std::int16_t Attempts, bool Report);
    void SizeSamples();
    void AllocateBuffer();
    void FreeBuffer();

    // True once a header was read from the file: its data offset is then where
    // the file's samples are and is never moved.
    bool HeaderFromFile() const;
    // Gives a header that this object created its final size and data offset.
    // Runs before the header is first written and before the first frame of a
    // new file is positioned, so that both agree on where the samples start.
    void FixDataOffset();

    // ---- sample values of the current frame ----
    void PutStoredSample(std::int16_t Channel, std::uint32_t Stored) override;
    void PutPhysicalSample(std::int16_t Channel, double Physical) override;
    void PutRawSample(std::int16_t Channel, std::int32_t Raw) override;
    double RawToPhysical(std::int16_t Channel, std::int32_t Raw) override;
    std::int32_t PhysicalToRaw(std::int16_t Channel, double Physical) override;
    std::uint32_t PhysicalToStored(std::int16_t Channel, double Physical) override;
    double StoredToPhysical(std::int16_t Channel, std::uint32_t Stored) override;
    std::uint32_t GetStoredSample(std::int16_t Channel) override;
    std::int32_t GetRawSample(std::int16_t Channel) override;
    double GetPhysicalSample(std::int16_t Channel) override;
    void SetStoredValue(std::uint32_t Stored, std::int16_t Channel) override;
    void SetRawValue(std::int32_t Raw, std::int16_t Channel) override;
    void SetLinearValue(std::int16_t Channel, double Physical) override;

    // ---- the sample window ----
    bool RecountSamples() override;
    std::int64_t FramesAvailable() override;
    void BeginWriteAt(std::int64_t Frame) override;
    void NextFrame() override;
    void SkipFrames(std::int32_t Count) override;
    void AppendFrame() override;
    void FlushWindow() override;
    std::int32_t ReadFrames(std::int32_t Count, std::int64_t Frame) override;
    void LoadWindow() override;
    bool ReadInt16Block(std::int32_t& Count, std::span<std::uint8_t> Buffer, std::int64_t Frame) override;
    bool ReadStoredBlock(std::int32_t& Count, std::span<std::uint8_t> Buffer, std::int64_t Frame) override;
    void RewindFrame() override;
    void SaveIfModified() override;
    void WriteWindow() override;
    void SeekSample(std::int64_t Frame) override;
    void SeekData(std::int64_t Frame) override;

    // ---- bulk reads (BulkRead.ipp) ----
    // Frames [First, First + Count) of the logical channels in Channels, frame-
    // major: Out[k x Channels.size() + c] is channel Channels[c] of frame
    // First + k, each exactly the value that GetPhysicalSample, GetRawSample or
    // GetStoredSample gives for it after SeekSample / SkipFrames(1) (float: that
    // double rounded to single; int16: the stored int16 itself, for 16-bit
    // samples only).  A negative or past-the-end range, a channel outside
    // 0..255, an Out too small or int16 values of 32-bit samples is a range
    // failure before anything is read or written.  The file is opened once, or
    // not at all when Bulk holds its handle from an earlier read (see
    // BulkFile.h).  The window is left (SaveIfModified) and afterwards holds no
    // position.  False when the file did not open or a read came short
    // (reported as LoadWindow reports it); Out is then partly filled.
    bool ReadPhysicalBlock(std::int64_t First, std::int64_t Count, std::span<const std::int16_t> Channels,
                           std::span<float> Out, bulk_read::TBulkFile* Bulk = nullptr);
    bool ReadPhysicalBlock(std::int64_t First, std::int64_t Count, std::span<const std::int16_t> Channels,
                           std::span<double> Out, bulk_read::TBulkFile* Bulk = nullptr);
    bool ReadRawBlock(std::int64_t First, std::int64_t Count, std::span<const std::int16_t> Channels,
                      std::span<std::int32_t> Out, bulk_read::TBulkFile* Bulk = nullptr);
    bool ReadStoredValues(std::int64_t First, std::int64_t Count, std::span<const std::int16_t> Channels,
                          std::span<std::uint32_t> Out, bulk_read::TBulkFile* Bulk = nullptr);
    bool ReadStoredValues(std::int64_t First, std::int64_t Count, std::span<const std::int16_t> Channels,
                          std::span<std::int16_t> Out, bulk_read::TBulkFile* Bulk = nullptr);
    // Frames [First, First + Count) exactly as the file stores them (every
    // selected channel, frame-position order), straight into Out.
    bool ReadFrameBytes(std::int64_t First, std::int64_t Count, std::span<std::uint8_t> Out,
                        bulk_read::TBulkFile* Bulk = nullptr);

    // ---- the append cache ----
    bool AppendRawData(std::span<const std::uint8_t> Data, bool& Cached) override;
    // True when nothing is left in the cache: false while the file is still
    // held (the bytes stay for a later call), for an object that cannot write,
    // and when the write failed.
    bool FlushCache() override;

    // ---- sample engine helpers (SampleWindow.ipp, WriteCache.ipp) ----
    // Bytes still in the append cache when the object goes away are written by
    // one last FlushCache; bytes that do not get into the file are never
    // dropped without an error box (shown whatever ShowErrors says: they are
    // lost).  Never throws.
    void FlushCacheOnClose() noexcept;
    // Bytes of one frame in the file and the window: SelectedCount x SampleBytes.
    std::int32_t FrameSize() const;
    // Byte position of a frame (range failure below frame 0 or on overflow).
    std::int64_t FramePosition(std::int64_t Frame);
    // Moves the open handle to a byte position or a frame; false when the
    // positioning failed.
    bool SeekTo(std::int64_t Position);
    bool PositionAt(std::int64_t Frame);
    // The window block, checked to hold Count bytes.
    std::uint8_t* WindowBytes(std::int32_t Count);
    // Saves or discards the changed window before the window moves.
    void LeaveWindow();
    // Writes the first Frames frames of the window at WindowStart; false when
    // the file did not open.
    bool WritePendingFrames(std::int32_t Frames);
    // The block read behind ReadInt16Block and ReadStoredBlock.
    bool ReadBlock(std::int32_t& Count, std::span<std::uint8_t> Out, std::int64_t Frame);
    // Where the cached bytes go: the frames in front of SampleCount (range
    // failure for a negative frame size or frames the writer has not counted).
    std::int64_t CachePosition();
    // Writes the cache at Position on the open handle and empties it.
    bool WriteCachedBytes(std::int64_t Position);
    // The value of a file call; a failure's code is kept in SystemError (and
    // the system's number in SystemErrno).
    template <class T>
    T Kept(const platform::FileResult<T>& Result) {
        if (!Result.Ok()) {
            SystemError = Result.Error;
            SystemErrno = Result.Errno;
        }
        return Result.Value;
    }

    // ---- checked access to single values of the window block ----
    // Index counts values of the 16-bit or of the 32-bit view of Buffer (the
    // 32-bit view holds int32 codes or IEEE single bits, by sample format).  An
    // index outside 0..WindowValues-1, or a value that would reach past the
    // allocated block, is a range failure and touches nothing.
    std::int16_t WindowInt16(std::int64_t Index) const {
        std::int16_t v;
        std::memcpy(&v, WindowValueAt(Index, 2), sizeof v);
        return v;
    }
    void SetWindowInt16(std::int64_t Index, std::int16_t Value) {
        std::memcpy(WindowValueAt(Index, 2), &Value, sizeof Value);
    }
    std::uint32_t WindowBits32(std::int64_t Index) const {
        std::uint32_t v;
        std::memcpy(&v, WindowValueAt(Index, 4), sizeof v);
        return v;
    }
    void SetWindowBits32(std::int64_t Index, std::uint32_t Value) {
        std::memcpy(WindowValueAt(Index, 4), &Value, sizeof Value);
    }

protected:
    std::uint8_t* WindowValueAt(std::int64_t Index, std::int64_t Width) const {
        if (Index < 0 || Index >= WindowValues || !Buffer || (Index + 1) * Width > BufferSize) throw ERangeError();
        BufferClean = false;
        return Buffer.get() + Index * Width;
    }

    // The header record of a recorded channel, or null for an unrecorded one.
    ChannelRecord* RecordOf(std::int16_t Channel);

    // The walk behind the bulk reads: checks the request, then loads the
    // frames a window at a time and hands each window to Decode.
    // When the checked request is one of whole frames whose values are at
    // least as wide as the stored ones (direct() true), each piece is read into
    // the tail of its part of Out and handed to tail to decode in place, front
    // to back; otherwise every window goes to decode.
    template <class T, class Direct, class Decode, class Tail>
    bool ReadBlocks(std::int64_t First, std::int64_t Count, std::span<const std::int16_t> Channels, std::span<T> Out,
                    bulk_read::TBulkFile* Bulk, Direct&& direct, Decode&& decode, Tail&& tail);
    // FHandle for one bulk read: Bulk's handle, held again, or a new one that
    // Bulk keeps when there is a Bulk.  False when the file did not open
    // (reported).  BulkClose gives the hold up or closes the new handle.
    bool BulkOpen(bulk_read::TBulkFile* Bulk);
    void BulkClose(bulk_read::TBulkFile* Bulk) noexcept;
    // Positioning at a frame and reading for a bulk read: a kept handle that
    // stands where the frame begins (a program reading a recording piece
    // after piece) needs no seek.
    bool BulkPositionAt(bulk_read::TBulkFile* Bulk, std::int64_t Frame);
    std::int32_t BulkReadBytes(bulk_read::TBulkFile* Bulk, std::uint8_t* To, std::int32_t Count);
};

}  // namespace qtx
