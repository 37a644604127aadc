// The abstract time-series file.
//
// Callers hold every recording through this class: the header export reads its
// fields and channel accessors, writers use the sample operations.  The virtual
// operations below form one table in a fixed order; the format classes replace
// entries of it.  An operation that a class does not supply raises
// EAbstractError (calling it is a programming error, as on the base class
// itself).
//
// Texts are single-byte Windows-1252 strings.  Fixed capacities are enforced
// by the setters (longer text is cut, never refused).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace qtx::platform {
class IDialogs;
class IFileBackend;
IFileBackend& SystemFiles() noexcept;
}  // namespace qtx::platform

namespace qtx {

// The library's exception: carries only a message text.
class EFileTS : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation that the object's class does not supply.
class EAbstractError : public std::logic_error {
public:
    EAbstractError() : std::logic_error("Abstract error") {}
};

// Open modes given to the constructors.
enum : std::int16_t { ModeCreate = 0, ModeRead = 1, ModeReadWrite = 2, ModeReadWriteIfAllowed = 3 };

// Channel kinds.
enum : std::uint8_t {
    KindNone = 0,
    KindLinear = 1,
    KindReciprocal = 2,
    KindRefJunction = 3,
    KindFirstSensor = 4,
    KindLastSensor = 20
};

inline constexpr std::int32_t CacheCapacity = 10'240'000;
inline constexpr std::size_t TextCapacity = 255;

// Cuts a text to a capacity (counted strings keep at most that many characters).
inline std::string CutText(const std::string& s, std::size_t capacity) {
    return s.size() > capacity ? s.substr(0, capacity) : s;
}

class TStdFileTS {
public:
    // Boxes: where the object's boxes go (not owned, must outlive it); none
    // means the process default (platform::Dialogs()).  Files: where the
    // object opens its file (not owned, must outlive it).
    TStdFileTS(std::int16_t Mode, const std::string& FileName, bool ShowErrors, platform::IDialogs* Boxes = nullptr,
               platform::IFileBackend& Files = platform::SystemFiles());
    virtual ~TStdFileTS();
    TStdFileTS(const TStdFileTS&) = delete;
    TStdFileTS& operator=(const TStdFileTS&) = delete;

    // ---- fields (in the order of the original record) ----
    std::uint16_t OpenMode = 0;       // 0 read-only, 2 read-write: used for every open
    std::int16_t RequestedMode = 0;   // the Mode argument
    std::int16_t PendingError = 0;    // shown by ShowPendingError
    bool HasRefJunction = false;      // a channel of kind 3 exists (set by PrepareChannels)
    std::int32_t CacheUsed = 0;       // bytes held in Cache (mode 0 only)
    std::vector<std::uint8_t> Cache;  // grows with what it holds, up to CacheCapacity
    std::bitset<256> SupportedFormats;
    std::bitset<256> SupportedScales;
    bool IsOpen = false;
    std::int32_t OpenError = 0;  // system error code of the last open, 0 after success
    // The code of the last file call that failed, for the box that reports it
    // (a later call may succeed in between: a close, a retried open).
    std::uint32_t SystemError = 0;
    int SystemErrno = 0;  // the system's own number for SystemError (0 when it gave none)
    bool EndOfData = false;
    bool ShowErrors = false;
    std::string ErrorPrefix;
    bool ReadOnly = false;
    bool UpdateHeaderOnFlush = false;
    std::string Comment;   // capacity 255
    double StartTime = 0;  // day-number date-time
    std::string FileName;  // the path, kept whole
    std::int32_t DataOffset = 0;
    std::string DefaultExt;
    std::string FileFilter;
    std::int16_t EventCount = 0;
    std::int16_t MaxEvents = 0;
    std::int16_t MaxChannels = 0;
    std::int16_t ChannelCount = 0;
    std::int64_t SampleCount = 0;
    std::uint8_t AuxByte = 0;
    double SampleRate = 0;
    bool ConfirmSave = true;
    std::uint16_t SampleFormat = 0;
    double BinRange = 0;
    std::int16_t SampleScale = 0;

    // The boxes the object reports through.
    platform::IDialogs& Dialogs() const;
    platform::IDialogs* GivenDialogs() const noexcept { return Boxes_; }
    // Where the object's file is opened; every handle it holds is of this backend.
    platform::IFileBackend& Files() const noexcept { return *Files_; }

    // ---- conversions and checks for the format classes ----
    static float ClampToSingle(double v);
    static std::int16_t ClampToInt16(double v);
    static std::int32_t ClampToInt32(double v);
    static std::int16_t ClampIntToInt16(std::int32_t v);
    void CheckSampleFormat(std::int32_t code) const;
    void CheckSampleScale(std::int32_t code) const;

    // ---- the operation table, in its fixed order ----
    virtual std::string GetChannelDescription(std::int16_t Channel);
    virtual double GetChannelMax(std::int16_t Channel);
    virtual double GetChannelMin(std::int16_t Channel);
    virtual std::string GetChannelName(std::int16_t Channel);
    virtual std::uint8_t GetChannelKind(std::int16_t Channel);
    virtual std::string GetChannelKindName(std::int16_t Channel);
    virtual std::string GetChannelUnit(std::int16_t Channel);
    virtual std::int16_t GetChannelWord(std::int16_t Channel);
    virtual std::int64_t GetEventPosition(std::int16_t Event);
    virtual std::string GetEventText(std::int16_t Event);
    virtual std::string GetNote(std::int16_t Index);
    virtual void SetChannelDescription(std::int16_t Channel, const std::string& Text);
    virtual void SetChannelMax(std::int16_t Channel, double Value);
    virtual void SetChannelMin(std::int16_t Channel, double Value);
    virtual void SetChannelName(std::int16_t Channel, const std::string& Text);
    virtual void SetChannelKind(std::int16_t Channel, std::uint8_t Kind);
    virtual void SetChannelUnit(std::int16_t Channel, const std::string& Text);
    virtual void SetChannelWord(std::int16_t Channel, std::int16_t Value);
    virtual void SetEventPosition(std::int16_t Event, std::int64_t Position);
    virtual void SetEventText(std::int16_t Event, const std::string& Text);
    virtual void SetNote(std::int16_t Index, const std::string& Text);
    virtual void SetChannelCount(std::int16_t Count);
    virtual void SetEventCount(std::int16_t Count);
    virtual void SetSampleCount(std::int64_t Count);
    virtual void SetSampleFormat(std::int32_t Format);
    virtual void SetSampleScale(std::int32_t Scale);
    virtual void ReportSystemError(std::uint32_t Code);
    virtual void ReportReadError(std::int32_t Result);
    virtual void ReportWriteError(std::int32_t Result);
    virtual std::string GetErrorText(std::int32_t Code);
    virtual float Reciprocal(float X);
    virtual bool IsValidChannel(std::int16_t Channel);
    virtual void PutStoredSample(std::int16_t Channel, std::uint32_t Stored);
    virtual void PutPhysicalSample(std::int16_t Channel, double Physical);
    virtual void PutRawSample(std::int16_t Channel, std::int32_t Raw);
    virtual void FlushWindow();
    virtual double RawToPhysical(std::int16_t Channel, std::int32_t Raw);
    virtual std::int32_t PhysicalToRaw(std::int16_t Channel, double Physical);
    virtual std::uint32_t PhysicalToStored(std::int16_t Channel, double Physical);
    virtual double StoredToPhysical(std::int16_t Channel, std::uint32_t Stored);
    virtual void ShowPendingError();
    virtual bool IsModified();
    virtual std::int16_t FirstActiveChannel();
    virtual bool RecountSamples();
    virtual void ResetWindow();
    virtual void BeginWriteAt(std::int64_t Frame);
    virtual void ClearChannelSelection();
    virtual void SelectChannel(std::int16_t Channel);
    virtual bool HasError();
    virtual void NextFrame();
    virtual void SkipFrames(std::int32_t Count);
    virtual void AppendFrame();
    virtual std::uint32_t GetStoredSample(std::int16_t Channel);
    virtual std::int32_t GetRawSample(std::int16_t Channel);
    virtual double GetPhysicalSample(std::int16_t Channel);
    virtual bool ReadHeader();
    virtual std::int32_t ReadFrames(std::int32_t Count, std::int64_t Frame);
    virtual void LoadWindow();
    // Count is in and out; Buffer must hold Count x frame size bytes (checked).
    // A file that ends early gives the complete frames that came (Count) and
    // true when there was at least one.
    virtual bool ReadInt16Block(std::int32_t& Count, std::span<std::uint8_t> Buffer, std::int64_t Frame);
    virtual bool ReadStoredBlock(std::int32_t& Count, std::span<std::uint8_t> Buffer, std::int64_t Frame);
    virtual void RewindFrame();
    virtual void SaveIfModified();
    virtual void WriteWindow();
    virtual void SeekSample(std::int64_t Frame);
    virtual void SeekData(std::int64_t Frame);
    virtual void GetDisplayRange(std::int16_t Channel, double& Upper, double& Lower);
    virtual void SetStoredValue(std::uint32_t Stored, std::int16_t Channel);
    virtual void SetRawValue(std::int32_t Raw, std::int16_t Channel);
    virtual void SetLinearValue(std::int16_t Channel, double Physical);
    virtual bool AppendRawData(std::span<const std::uint8_t> Data, bool& Cached);
    virtual bool FlushCache();
    virtual bool WriteHeader();

    // ---- beyond the operation table: the frame layout that readers of the
    // stored frames need (bulk readers, extended exports) ----
    // Frame position of a logical channel: the index of its value in every
    // frame, -1 for a channel that is not recorded.
    virtual std::int16_t GetChannelPosition(std::int16_t Channel);
    // The scale pair of a recorded channel: linear value = code x Gain + Offset
    // (sample format 3: the normalised value in place of the code; format 2
    // stores the linear value itself).  False, and both 0, when not recorded.
    virtual bool GetChannelScale(std::int16_t Channel, double& Gain, double& Offset);
    // Values in one stored frame.
    virtual std::int16_t GetFrameValues();
    // How many frames a reader gets: the frames the header counts, or fewer
    // when the recording ends early (cut inside a frame, say), counting whole
    // frames only.  -1 when the file cannot be opened (reported as any open).
    virtual std::int64_t FramesAvailable();

private:
    platform::IDialogs* Boxes_ = nullptr;
    platform::IFileBackend* Files_;
};

}  // namespace qtx
