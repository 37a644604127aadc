// Construction, channel maps, scale pairs, accessors and header copies of the
// two format classes.  Included by FileQTD.cpp and FileQTX.cpp, which
// instantiate it for their header type.
#pragma once

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <vector>

#include "formats/TimeSeriesFile.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Numeric.h"
#include "tsfile/LinTables.h"

namespace qtx {

// Runs Attempt (the Windows code of its failure, 0 for success) up to
// Attempts times while another process holds the file, waiting 500 ms,
// 1000 ms, ... in between; the code of the last attempt.
template <class F>
std::uint32_t RetryWhileHeld(std::int16_t Attempts, F&& Attempt) {
    std::uint32_t error = platform::ErrorSuccess;
    for (std::int16_t i = 1; i <= Attempts; ++i) {
        error = Attempt();
        if (error != platform::ErrorSharingViolation || i == Attempts) break;
        platform::SleepMs(static_cast<std::uint32_t>(i) * 500u);
    }
    return error;
}

inline constexpr std::int32_t DefaultDataOffset = 26240;
// Room kept between the header and the first frame of a new file.
inline constexpr std::int64_t HeaderSlack = 4096;

template <class THeader>
TTimeSeriesFile<THeader>::TTimeSeriesFile(std::int16_t Mode, const std::string& FileName_, bool ShowErrors_,
                                          platform::IDialogs* Boxes, platform::IFileBackend& Files)
    : TStdFileTS(Mode, FileName_, ShowErrors_, Boxes, Files) {
    // An open that fails on a damaged header hands its window block on as a
    // closed object does (the destructor does not run for it).
    struct TBlockOnFailure {
        TTimeSeriesFile& File;
        bool Opened = false;
        ~TBlockOnFailure() {
            if (!Opened) File.FreeBuffer();
        }
    } blockOnFailure{*this};

    SupportedFormats = std::bitset<256>(Traits::SampleFormats);
    MaxChannels = 256;
    MaxEvents = 32;
    DefaultExt = Traits::DefaultExt;
    FileFilter = Traits::FileFilter;

    IsOpen = false;
    FHeader = TTaggedHeader::Init<THeader>(static_cast<std::int16_t>(OpenMode), FileName, Boxes, Files);
    DataOffset = DefaultDataOffset;

    if (Mode != ModeCreate) {
        IsOpen = TTimeSeriesFile::ReadHeader();
    } else {
        const platform::File created(Files, Kept(Files.Create(FileName)));
        if (created.valid()) {
            IsOpen = true;
            FHeader->State = THeaderState::Created;
        }
    }

    CopyFromHeader();

    // Channel maps from the recorded channel records.
    SelectedCount = FHeader->Fields.ChannelCount;
    PositionOf.fill(-1);
    ChannelAt.fill(0);
    if (SelectedCount > static_cast<std::int32_t>(ChannelAt.size()))
        throw ERangeError(HeaderRangeText("channel count", SelectedCount, "more than 256"));
    for (std::int32_t j = 0; j < SelectedCount; ++j) {
        const auto pos = static_cast<std::size_t>(j);
        const std::int16_t n = FHeader->Fields.Channels[pos].Number;
        if (n < 0 || static_cast<std::size_t>(n) >= PositionOf.size())
            throw ERangeError(HeaderRangeText("channel number of record " + std::to_string(j), n, "outside 0..255"));
        PositionOf[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(j);
        ChannelAt[pos] = n;
    }

    TTimeSeriesFile::ResetWindow();
    blockOnFailure.Opened = true;
}

template <class THeader>
TTimeSeriesFile<THeader>::~TTimeSeriesFile() {
    // Appended bytes still cached would be lost with the object: one last try.
    FlushCacheOnClose();
    FreeBuffer();
}

// ---- header copies -------------------------------------------------------------

template <class THeader>
void TTimeSeriesFile<THeader>::CopyFromHeader() {
    const auto& h = FHeader->Fields;
    Comment = h.Comment.Get();
    StartTime = h.StartTime;
    EventCount = h.EventCount;
    ChannelCount = h.ChannelCount;
    SampleCount = h.SampleCount;
    AuxByte = h.AuxByte;
    // A rate below 1e-30 (zero, negative, not a number) would make every
    // time computation meaningless; 1 frame per second stands in for it.
    const double rate = h.SampleRate;
    SampleRate = rate >= 1e-30 ? rate : 1.0;
    Traits::ReadSampleFormat(h, SampleFormat, SampleScale);
    SizeSamples();
}

template <class THeader>
void TTimeSeriesFile<THeader>::CopyToHeader() {
    auto& h = FHeader->Fields;
    // Rounded first, so that an overflow leaves the header as it was.
    const auto rate = Traits::Stored(SampleRate);
    h.Comment.Set(Comment);
    h.StartTime = StartTime;
    h.EventCount = EventCount;
    h.ChannelCount = ChannelCount;
    h.SampleCount = SampleCount;
    h.AuxByte = AuxByte;
    h.SampleRate = rate;
    Traits::WriteSampleFormat(h, SampleFormat, SampleScale);
}

template <class THeader>
bool TTimeSeriesFile<THeader>::ReadHeader() {
    const bool ok = FHeader->ReadHeader();
    IsOpen = ok;
    const auto offset = FHeader->Fields.DataOffset;
    if (!FitsIn<std::int32_t>(offset)) throw ERangeError(HeaderRangeText("data offset", offset, "past 2 GiB"));
    DataOffset = static_cast<std::int32_t>(offset);
    return ok;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::HeaderFromFile() const {
    return FHeader->State == THeaderState::ReadFromFile;
}

template <class THeader>
void TTimeSeriesFile<THeader>::FixDataOffset() {
    // Only a header that this object made itself gets its final size here: the
    // data offset of a header read from a file is where that file's samples are.
    auto& h = FHeader->Fields;
    if (HeaderFromFile() || h.HeaderSize != THeader::DefaultHeaderSize) return;
    h.HeaderSize = FHeader->MeasureHeader();
    h.DataOffset = h.HeaderSize + HeaderSlack;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::WriteHeader() {
    const bool exists = Files().Exists(FileName);
    // A header that was neither read from the file nor made it holds defaults
    // (an open that failed, a file that could not be read): written, it would
    // replace the file's channels and texts and move its samples.
    if (exists && FHeader->State == THeaderState::NotRead) {
        if (ShowErrors) Dialogs().ErrorBox(ErrorPrefix + "The header was not read from this file; it was not written.");
        return false;
    }
    FixDataOffset();
    // The header as it would be written must end in front of the samples that
    // follow it; a header that does not fit is left as it was.
    const auto before = FHeader->Fields;
    CopyToHeader();
    if (!exists) return FHeader->WriteHeader(true);
    // Encoded once: measured here, then written as it is.
    const std::vector<std::uint8_t> encoded = FHeader->Encode();
    if (static_cast<std::int64_t>(encoded.size()) > FHeader->Fields.DataOffset) {
        FHeader->Fields = before;
        if (ShowErrors)
            Dialogs().ErrorBox(ErrorPrefix +
                               "The header does not fit in front of the sample data; it was not written.");
        return false;
    }
    return FHeader->WriteEncoded(encoded);
}

// ---- channel maps and scaling ----------------------------------------------------

template <class THeader>
std::int16_t TTimeSeriesFile<THeader>::PositionOfChannel(std::int16_t Channel) {
    if (!IsValidChannel(Channel)) return -1;
    return PositionOf[CheckIndex(Channel, PositionOf.size())];
}

template <class THeader>
bool TTimeSeriesFile<THeader>::GetChannelScale(std::int16_t Channel, double& Gain, double& Offset) {
    Gain = Offset = 0;
    const std::int16_t j = PositionOfChannel(Channel);
    if (j < 0) return false;
    const TScalePair& s = Scale[CheckIndex(j, Scale.size())];
    Gain = s.Gain;
    Offset = s.Offset;
    return true;
}

template <class THeader>
std::int16_t TTimeSeriesFile<THeader>::ReferenceOfChannel(std::int16_t Channel) {
    if (!IsValidChannel(Channel)) return 0;
    return ReferenceOf[CheckIndex(Channel, ReferenceOf.size())];
}

template <class THeader>
typename TTimeSeriesFile<THeader>::ChannelRecord* TTimeSeriesFile<THeader>::RecordOf(std::int16_t Channel) {
    const std::int16_t j = PositionOfChannel(Channel);
    if (j < 0) return nullptr;
    return &FHeader->Fields.Channels[CheckIndex(j, 256)];
}

template <class THeader>
void TTimeSeriesFile<THeader>::PrepareChannels() {
    if (SelectedCount > 0) FramesPerWindow = WindowValues / SelectedCount;
    HasRefJunction = false;
    std::int16_t last = -1, first = 0;
    const std::int16_t count = std::min<std::int16_t>(MaxChannels, 256);
    for (std::int16_t n = 0; n < count; ++n) {
        // GetChannelKind(n) without its checks and calls, run at every open
        // and window reset for every possible channel: n is a valid channel
        // here, and most of them are not recorded.
        const std::int16_t j = PositionOf[static_cast<std::size_t>(n)];
        std::uint8_t kind = KindNone;
        if (j >= 0) {
            const auto stored = FHeader->Fields.Channels[CheckIndex(j, 256)].Kind;
            if (!FitsIn<std::uint8_t>(stored))
                throw ERangeError(HeaderRangeText("kind of channel " + std::to_string(n), stored, "outside 0..255"));
            kind = static_cast<std::uint8_t>(stored);
        }
        if (kind != KindNone) {
            ComputeScale(n);
            if (kind == KindRefJunction) {
                if (last == -1) first = n;
                HasRefJunction = true;
                last = n;
            }
        }
        ReferenceOf[static_cast<std::size_t>(n)] = last;
    }
    for (std::int16_t n = 0; n < count; ++n)
        if (ReferenceOf[static_cast<std::size_t>(n)] == -1) ReferenceOf[static_cast<std::size_t>(n)] = first;
}

template <class THeader>
void TTimeSeriesFile<THeader>::ComputeScale(std::int16_t Channel) {
    const std::int16_t j = PositionOfChannel(Channel);
    if (j < 0) return;
    const auto& rec = FHeader->Fields.Channels[CheckIndex(j, 256)];
    const Extended max = rec.Max, min = rec.Min;
    TScalePair& s = Scale[static_cast<std::size_t>(j)];
    // Codes of +-half span min..max.
    const Extended half = Traits::HalfRange(SampleFormat, BinRange);
    const float gain = ToSingle(FDiv(FSub(max, min), FMul(2, half)));
    s.Offset = ToSingle(FAdd(FMul(gain, half), min));
    s.Gain = Traits::GuardsFlatGain && std::fabs(gain) < 1e-30f ? (gain < 0 ? -1e-30f : 1e-30f) : gain;
}

template <class THeader>
void TTimeSeriesFile<THeader>::ResetWindow() {
    if constexpr (Traits::ClearsWindowOnReset) AllocateBuffer();
    EndOfData = false;
    PrepareChannels();
    Modified = false;
    Appending = false;
    WindowStart = WindowEnd = CurrentFrame = -1;
    PendingFrames = 0;
}

template <class THeader>
void TTimeSeriesFile<THeader>::ClearChannelSelection() {
    SelectedCount = 0;
    const auto count = static_cast<std::size_t>(std::clamp<std::int16_t>(MaxChannels, 0, 256));
    std::fill_n(PositionOf.begin(), count, std::int16_t{-1});
    std::fill_n(ChannelAt.begin(), count, std::int16_t{0});
}

template <class THeader>
void TTimeSeriesFile<THeader>::SelectChannel(std::int16_t Channel) {
    if (SelectedCount >= MaxChannels || SelectedCount >= 256 || Channel < 0 || Channel >= MaxChannels) return;
    const auto pos = static_cast<std::size_t>(SelectedCount);
    ChannelAt[pos] = Channel;
    PositionOf[CheckIndex(Channel, PositionOf.size())] = SelectedCount;
    FHeader->Fields.Channels[pos].Number = Channel;
    ++SelectedCount;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::OpenWithRetry(std::int16_t Attempts, bool Report) {
    if (Attempts <= 0) return false;
    const std::uint32_t error = RetryWhileHeld(Attempts, [&] {
        const platform::OpenResult opened = Files().Open(FileName, OpenMode);
        FHandle = opened.Value;
        if (!opened.Ok()) {
            SystemError = opened.Error;
            SystemErrno = opened.Errno;
        }
        return opened.Error;
    });
    OpenError = static_cast<std::int32_t>(error);
    if (error != platform::ErrorSuccess && Report) ReportSystemError(error);
    return error == platform::ErrorSuccess;
}

// ---- the window block -------------------------------------------------------------

namespace window_block {

// The blocks of file objects that went away, one of each size, kept for the
// next object on the same thread: a batch opens one recording after another,
// and each would otherwise take fresh memory for its block (and fault its
// pages in again while clearing it).  A block that nothing reached since it
// was cleared goes on without another clear.
struct TSpare {
    std::unique_ptr<std::uint8_t[]> Bytes;
    bool Clean = false;
};

inline TSpare* SpareOf(std::int32_t Size) {
    thread_local TSpare int16, int32;  // WindowValues x 2 and x 4 bytes
    if (Size == WindowValues * 2) return &int16;
    if (Size == WindowValues * 4) return &int32;
    return nullptr;
}

}  // namespace window_block

template <class THeader>
void TTimeSeriesFile<THeader>::SizeSamples() {
    SampleBytes = SampleFormat == 0 ? 2 : 4;
    BinRange = SampleFormat == 0 ? 32768.0 : 2147483648.0;
    AllocateBuffer();
}

template <class THeader>
void TTimeSeriesFile<THeader>::AllocateBuffer() {
    const std::int32_t size = SampleFormat == 0 ? WindowValues * 2 : WindowValues * 4;
    // Cleared, so that a window read after a failed load never shows stale
    // bytes; a block of the right size is cleared where it is.
    if (Buffer && BufferSize == size) {
        if (!BufferClean) std::memset(Buffer.get(), 0, static_cast<std::size_t>(size));
        BufferClean = true;
        return;
    }
    FreeBuffer();
    BufferSize = size;
    window_block::TSpare* spare = window_block::SpareOf(size);
    if (spare && spare->Bytes) {
        // Whatever another object left in it goes.
        Buffer = std::move(spare->Bytes);
        if (!spare->Clean) std::memset(Buffer.get(), 0, static_cast<std::size_t>(size));
    } else {
        Buffer.reset(new std::uint8_t[static_cast<std::size_t>(BufferSize)]());
    }
    BufferClean = true;
}

template <class THeader>
void TTimeSeriesFile<THeader>::FreeBuffer() {
    if (!Buffer) return;
    window_block::TSpare* spare = window_block::SpareOf(BufferSize);
    if (spare && !spare->Bytes) {
        spare->Bytes = std::move(Buffer);
        spare->Clean = BufferClean;
    } else {
        Buffer.reset();
    }
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetSampleFormat(std::int32_t Format) {
    CheckSampleFormat(Format);
    // The same format keeps the window block and what it holds.
    if (Format == SampleFormat) return;
    // The window's values are in the old format and frame size: a new block
    // would later be written, zeroed or read as another format, over the
    // frames they belong to.
    if (Modified || (Appending && PendingFrames > 0))
        throw EFileTS("The sample format cannot change while the window holds unsaved samples.");
    TStdFileTS::SetSampleFormat(Format);
    SizeSamples();
    // A window read in the old format went with its block; the next
    // positioning reads it again.  An empty window for new frames stays.
    if (!Appending) {
        WindowStart = WindowEnd = CurrentFrame = -1;
        PendingFrames = 0;
    }
}

// ---- accessors ----------------------------------------------------------------------

template <class THeader>
std::string TTimeSeriesFile<THeader>::GetChannelDescription(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? r->Description.Get() : std::string();
}

template <class THeader>
double TTimeSeriesFile<THeader>::GetChannelMax(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? static_cast<double>(r->Max) : 10.0;
}

template <class THeader>
double TTimeSeriesFile<THeader>::GetChannelMin(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? static_cast<double>(r->Min) : -10.0;
}

template <class THeader>
std::string TTimeSeriesFile<THeader>::GetChannelName(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? r->Name.Get() : std::string();
}

template <class THeader>
std::uint8_t TTimeSeriesFile<THeader>::GetChannelKind(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? RangeCast<std::uint8_t>(r->Kind) : std::uint8_t{KindNone};
}

template <class THeader>
std::string TTimeSeriesFile<THeader>::GetChannelKindName(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? KindNameOf(r->Kind) : std::string();
}

template <class THeader>
std::string TTimeSeriesFile<THeader>::GetChannelUnit(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? r->Unit.Get() : std::string();
}

template <class THeader>
std::int16_t TTimeSeriesFile<THeader>::GetChannelWord(std::int16_t Channel) {
    const auto* r = RecordOf(Channel);
    return r ? r->Word : std::int16_t{0};
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelDescription(std::int16_t Channel, const std::string& Text) {
    if (auto* r = RecordOf(Channel)) r->Description.Set(Text);
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelMax(std::int16_t Channel, double Value) {
    if (auto* r = RecordOf(Channel)) r->Max = Traits::Stored(Value);
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelMin(std::int16_t Channel, double Value) {
    if (auto* r = RecordOf(Channel)) r->Min = Traits::Stored(Value);
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelName(std::int16_t Channel, const std::string& Text) {
    if (auto* r = RecordOf(Channel)) r->Name.Set(Text);
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelKind(std::int16_t Channel, std::uint8_t Kind) {
    if (auto* r = RecordOf(Channel)) r->Kind = Kind;
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelUnit(std::int16_t Channel, const std::string& Text) {
    if (auto* r = RecordOf(Channel)) r->Unit.Set(Text);
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetChannelWord(std::int16_t Channel, std::int16_t Value) {
    if (auto* r = RecordOf(Channel)) r->Word = Value;
}

// Events are numbered from 1; the getters compare with the header's count.
template <class THeader>
std::int64_t TTimeSeriesFile<THeader>::GetEventPosition(std::int16_t Event) {
    if (Event < 1 || Event > FHeader->Fields.EventCount) return 0;
    return FHeader->Fields.Events[CheckIndex(Event - 1, 32)].Position;
}

template <class THeader>
std::string TTimeSeriesFile<THeader>::GetEventText(std::int16_t Event) {
    if (Event < 1 || Event > FHeader->Fields.EventCount) return {};
    return FHeader->Fields.Events[CheckIndex(Event - 1, 32)].Text.Get();
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetEventPosition(std::int16_t Event, std::int64_t Position) {
    if (Event >= 1 && Event <= 32 && Position <= 2147483647) FHeader->Fields.Events[Event - 1].Position = Position;
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetEventText(std::int16_t Event, const std::string& Text) {
    if (Event >= 1 && Event <= 32) FHeader->Fields.Events[Event - 1].Text.Set(Text);
}

template <class THeader>
std::string TTimeSeriesFile<THeader>::GetNote(std::int16_t Index) {
    return Index == 1 ? FHeader->Fields.Note.Get() : std::string();
}

template <class THeader>
void TTimeSeriesFile<THeader>::SetNote(std::int16_t Index, const std::string& Text) {
    if (Index == 1) FHeader->Fields.Note.Set(Text);
}

}  // namespace qtx
