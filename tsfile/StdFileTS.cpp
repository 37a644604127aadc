/*
 * Gives the time-series file classes their common base: starting state, number clamping, checked
 * setters, error boxes and the display range of a channel. The constructor settles the open mode
 * once and fills the fields; the setters and error methods then work on those same public fields.
 * GetDisplayRange and FirstActiveChannel are finished here but draw their data from virtual
 * channel getters, so they work only on a class that supplies those getters. The remaining
 * operations have bodies that just raise EAbstractError.
 */
#include "tsfile/StdFileTS.h"

#include <algorithm>
#include <cmath>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "tsfile/LinTables.h"

namespace qtx {

namespace {

// Mode 3 falls back to read-only for a file that exists but cannot be written.
std::uint16_t DecideOpenMode(std::int16_t mode, const std::string& fileName, platform::IFileBackend& files) {
    switch (mode) {
        // A plain read request never touches the backend here, so a missing file is not noticed at
        // this point.
        case ModeRead: return platform::AccessRead;
        case ModeReadWriteIfAllowed: {
            // A missing file leaves nothing to probe, and read-write is the answer that still
            // allows it to be created.
            if (!files.Exists(fileName)) return platform::AccessReadWrite;
            if (files.IsReadOnly(fileName)) return platform::AccessRead;
            // The read-only check does not prove that a writing open will succeed, so a real trial
            // open decides. The handle is local to this block and is not kept for later use.
            const platform::File test(files, files.Open(fileName, platform::AccessReadWrite));
            return test.valid() ? platform::AccessReadWrite : platform::AccessRead;
        }
        // Modes 0 and 2 land here, and so does any number outside the enumeration.
        default: return platform::AccessReadWrite;
    }
}

}  // namespace

// Leaves IsOpen false and keeps no file handle. With mode 3 the backend is already queried here,
// so Files must be usable when the object is constructed.
TStdFileTS::TStdFileTS(std::int16_t Mode, const std::string& FileName_, bool ShowErrors_, platform::IDialogs* Boxes,
                       platform::IFileBackend& Files)
    : Boxes_(Boxes), Files_(&Files) {
    RequestedMode = Mode;
    FileName = FileName_;
    ShowErrors = ShowErrors_;
    ErrorPrefix = "Time Series File:\r";

    SampleFormat = 0;
    BinRange = 32768.0;
    SampleScale = 1;
    SupportedFormats.reset();
    // The argument of set is a bit position: this allows format code 0, as the later set(1) allows
    // scale code 1. A class that takes further codes must set their bits, or SetSampleFormat and
    // SetSampleScale will refuse them.
    SupportedFormats.set(0);
    SupportedScales.reset();
    SupportedScales.set(1);

    CacheUsed = 0;

    OpenMode = DecideOpenMode(Mode, FileName, Files);
    // True for mode 1 and also for mode 3 after its fallback, so test this field rather than
    // RequestedMode to learn whether writing is possible.
    ReadOnly = OpenMode == platform::AccessRead;

    PendingError = 0;
    EndOfData = HasRefJunction = IsOpen = UpdateHeaderOnFlush = false;
    OpenError = 0;
    Comment.clear();
    StartTime = platform::Now();

    DefaultExt = "TEM";
    FileFilter = "Time Series File (*.TEM)";
    // The limits must be in place before the count setters are used, since those clamp to them.
    // With 32, channels 0..31 pass IsValidChannel.
    MaxChannels = 32;
    MaxEvents = 32;
    EventCount = 0;
    ChannelCount = 0;
    SampleCount = 0;
    AuxByte = 0;
    SampleRate = 100.0;
    ConfirmSave = true;
}

TStdFileTS::~TStdFileTS() = default;

platform::IDialogs& TStdFileTS::Dialogs() const { return platform::DialogsOr(Boxes_); }

// ---- conversions --------------------------------------------------------------

float TStdFileTS::ClampToSingle(double v) {
    // NaN needs its own test because every ordered comparison with it is false, and it would
    // otherwise reach the cast. The limit lies just under the largest single, so the cast stays in
    // range.
    if (std::isnan(v) || v > 3.4e38) return 3.4e38f;
    if (v < -3.4e38) return -3.4e38f;
    return static_cast<float>(v);
}

// NaN becomes the lowest value here, while ClampToSingle and ClampToInt32 turn it into the
// highest. The range tests come before rounding, so 32767.4 gives 32767 and cannot round out of
// range.
std::int16_t TStdFileTS::ClampToInt16(double v) {
    if (v > 32767) return 32767;
    if (std::isnan(v) || v < -32768) return -32768;
    return RoundHalfEven<std::int16_t>(v);
}

std::int32_t TStdFileTS::ClampToInt32(double v) {
    if (std::isnan(v) || v > 2147483647.0) return 2147483647;
    // The minimum is written as a subtraction because 2147483648 does not fit an int literal.
    if (v < -2147483648.0) return -2147483647 - 1;
    return RoundHalfEven<std::int32_t>(v);
}

// Clamps while the value is still 32 bits wide: 40000 gives 32767, where a bare cast would wrap to
// -25536.
std::int16_t TStdFileTS::ClampIntToInt16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

void TStdFileTS::CheckSampleFormat(std::int32_t code) const {
    // The range tests must come first: bitset::test throws std::out_of_range for a position past
    // 255, and a negative code would become a huge position. This way callers see only EFileTS for
    // a bad code.
    if (code < 0 || code > 255 || !SupportedFormats.test(static_cast<std::size_t>(code)))
        throw EFileTS("Sample format not supported by this file type.");
}

void TStdFileTS::CheckSampleScale(std::int32_t code) const {
    if (code < 0 || code > 255 || !SupportedScales.test(static_cast<std::size_t>(code)))
        throw EFileTS("Invalid sample scale.");
}

// ---- operations with a base body ------------------------------------------------

std::string TStdFileTS::GetChannelDescription(std::int16_t) { return {}; }
// Drops the text, matching the getter that returns an empty one, so a format without descriptions
// need not override either.
void TStdFileTS::SetChannelDescription(std::int16_t, const std::string&) {}

void TStdFileTS::SetChannelCount(std::int16_t Count) {
    // The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when
    // its bounds are reversed. With MaxChannels 32, a count of 40 is stored as 32 and -1 as 0.
    ChannelCount = std::clamp<std::int16_t>(Count, 0, std::max<std::int16_t>(MaxChannels, 0));
}

void TStdFileTS::SetEventCount(std::int16_t Count) {
    // An excessive count is cut without notice; a caller that must know reads EventCount back.
    EventCount = std::clamp<std::int16_t>(Count, 0, std::max<std::int16_t>(MaxEvents, 0));
}

// The field has 64 bits but is held to the 32-bit maximum: 3000000000 is stored as 2147483647.
void TStdFileTS::SetSampleCount(std::int64_t Count) { SampleCount = Count > 2147483647 ? 2147483647 : Count; }

void TStdFileTS::SetSampleFormat(std::int32_t Format) {
    // Throws before the assignment, so a refused code leaves SampleFormat as it was.
    CheckSampleFormat(Format);
    SampleFormat = static_cast<std::uint16_t>(Format);
}

void TStdFileTS::SetSampleScale(std::int32_t Scale) {
    CheckSampleScale(Scale);
    SampleScale = static_cast<std::int16_t>(Scale);
}

void TStdFileTS::ReportSystemError(std::uint32_t Code) {
    if (ShowErrors) Dialogs().ErrorBox(ErrorPrefix + platform::SysErrorMessage(Code));
}

// A Result of -1 means the call itself failed, and its code must already be in SystemError. Any
// other value is taken as a transfer that came up short.
void TStdFileTS::ReportReadError(std::int32_t Result) {
    if (!ShowErrors) return;
    if (Result == -1)
        ReportSystemError(SystemError);
    else
        Dialogs().ErrorBox(ErrorPrefix + "Unexpected end of file.");
}

// Goes through the virtual ReportReadError, so overriding that one changes the write reports too.
void TStdFileTS::ReportWriteError(std::int32_t Result) { ReportReadError(Result); }

// Serves the codes kept in PendingError. The codes in SystemError are a separate set, worded by
// platform::SysErrorMessage.
std::string TStdFileTS::GetErrorText(std::int32_t Code) {
    switch (Code) {
        case -1: return "Internal error";
        case 2: return "File not found";
        case 3: return "Path not found";
        case 4: return "To many files opened";
        case 5: return "File access denied";
        case 8: return "Insuficient memory";
        case 12: return "Invalid file access";
        case 15: return "Invalid drive";
        case 100: return "Disk read error";
        case 101: return "Disk write error";
        case 102: return "File not specified";
        case 103: return "File was not opened";
        case 104: return "File was not opened for reading";
        case 105: return "File was not opened for writing";
        case 150: return "Disk is write protected";
        case 152: return "Driver is not ready";
        case 160: return "Device write fault";
        case 161: return "Device read fault";
        default:
            if ((Code >= 153 && Code <= 159) || Code == 162) return "Device I/O fault";
            return "Unkown error";
    }
}

float TStdFileTS::Reciprocal(float X) {
    // The limit is compared in extended precision: the single nearest to 1e-30
    // lies above it and still has a reciprocal.
    if (std::fabs(static_cast<Extended>(X)) > 1e-30L) return ToSingle(FDiv(1.0L, X));
    // Reached when the magnitude is at or below the limit: 1e-31 gives 1e30, while 0 takes the
    // negative branch and gives -1e30.
    return X > 0 ? 1e30f : -1e30f;
}

// Measures against MaxChannels, not ChannelCount, so a slot that is not in use still counts as
// valid.
bool TStdFileTS::IsValidChannel(std::int16_t Channel) { return Channel >= 0 && Channel < MaxChannels; }

void TStdFileTS::ShowPendingError() {
    // Shown whatever ShowErrors says; the code is cleared afterwards, so one error is reported
    // once.
    if (PendingError != 0) Dialogs().ErrorBox(FileName + ": " + GetErrorText(PendingError) + "!");
    PendingError = 0;
}

std::int16_t TStdFileTS::FirstActiveChannel() {
    for (std::int16_t n = 0; n < MaxChannels; ++n)
        if (GetChannelKind(n) != KindNone) return n;
    // 0 is also the answer when no channel is active, so a caller that must tell the cases apart
    // checks the kind of channel 0.
    return 0;
}

bool TStdFileTS::HasError() { return PendingError != 0; }

void TStdFileTS::GetDisplayRange(std::int16_t Channel, double& Upper, double& Lower) {
    // The kind is fetched before the channel is checked, so an override of GetChannelKind also
    // receives channel numbers that are out of range.
    const std::uint8_t kind = GetChannelKind(Channel);
    if (!IsValidChannel(Channel)) {
        Upper = 10.0;
        Lower = -10.0;
        return;
    }
    const double a = GetChannelMax(Channel), b = GetChannelMin(Channel);
    // The stored maximum may be the smaller of the two; sorting here lets the cases below rely on
    // L <= U.
    const double U = std::max(a, b), L = std::min(a, b);
    Upper = U;
    Lower = L;
    if (kind == KindReciprocal) {
        if (U < 0) {
            // A wholly negative range maps like a wholly positive one: the
            // reciprocals of its ends, the far end giving the upper limit.
            Upper = ToDouble(FDiv(1, L));
            // For -10..-2 this gives Upper -0.1 and Lower -0.5.
            Lower = ToDouble(FDiv(1, U));
            return;
        }
        if (U == 0) {
            // A range that ends at 0 from below: mirror of the range that starts at 0.
            if (L < 0) {
                Upper = ToDouble(FDiv(1, L));
                // For -10..0 the result is Upper -0.1 and Lower -10.
                Lower = ToDouble(FDiv(100, L));
            } else {
                // Both ends are 0, so no reciprocal exists and the range of an invalid channel is
                // used.
                Upper = 10.0;
                Lower = -10.0;
            }
            return;
        }
        // The reciprocal grows without bound near 0, so a range touching or crossing 0 is cut at
        // the reciprocal of a hundredth of its end. 0..10 gives 0.1..10, and -5..10 gives -20..10.
        Upper = ToDouble(FDiv(100, U));
        if (L < 0) {
            Lower = ToDouble(FDiv(100, L));
        } else {
            Lower = ToDouble(FDiv(1, U));
            // With both ends above 0 no cut is needed and the provisional upper limit is replaced:
            // 2..10 gives 0.1..0.5.
            if (L > 0) Upper = ToDouble(FDiv(1, L));
        }
    } else if (kind >= KindFirstSensor && kind <= KindLastSensor) {
        // Delinearize raises ERangeError outside kinds 4..20, which the branch condition rules
        // out. The signal belonging to the value 30 is added to both ends before they are
        // linearized. While the tables are empty the offset is 0 and Linearize returns its input,
        // so the range stays as stored.
        const double offset = HasRefJunction ? Delinearize(kind, 30.0f) : 0.0;
        const double x = Linearize(kind, ToSingle(FAdd(U, offset)));
        const double y = Linearize(kind, ToSingle(FAdd(L, offset)));
        // Sorted again after the conversion, so Upper is not below Lower even if a table reverses
        // the order.
        Upper = std::max(x, y);
        Lower = std::min(x, y);
    }
}

// ---- operations the format classes supply -------------------------------------

double TStdFileTS::GetChannelMax(std::int16_t) { throw EAbstractError(); }
// These are ordinary virtual bodies rather than pure ones, so a format class can be instantiated
// while leaving operations out; the gap shows only when such an operation is called.
std::int16_t TStdFileTS::GetChannelPosition(std::int16_t) { throw EAbstractError(); }
// The throw leaves Gain and Offset untouched, so a caller that catches it must not read them.
bool TStdFileTS::GetChannelScale(std::int16_t, double&, double&) { throw EAbstractError(); }
std::int16_t TStdFileTS::GetFrameValues() { throw EAbstractError(); }
std::int64_t TStdFileTS::FramesAvailable() { throw EAbstractError(); }
double TStdFileTS::GetChannelMin(std::int16_t) { throw EAbstractError(); }
std::string TStdFileTS::GetChannelName(std::int16_t) { throw EAbstractError(); }
// FirstActiveChannel and GetDisplayRange both call this, so a format class has to supply it before
// either can work.
std::uint8_t TStdFileTS::GetChannelKind(std::int16_t) { throw EAbstractError(); }
std::string TStdFileTS::GetChannelKindName(std::int16_t) { throw EAbstractError(); }
std::string TStdFileTS::GetChannelUnit(std::int16_t) { throw EAbstractError(); }
std::int16_t TStdFileTS::GetChannelWord(std::int16_t) { throw EAbstractError(); }
std::int64_t TStdFileTS::GetEventPosition(std::int16_t) { throw EAbstractError(); }
std::string TStdFileTS::GetEventText(std::int16_t) { throw EAbstractError(); }
std::string TStdFileTS::GetNote(std::int16_t) { throw EAbstractError(); }
void TStdFileTS::SetChannelMax(std::int16_t, double) { throw EAbstractError(); }
void TStdFileTS::SetChannelMin(std::int16_t, double) { throw EAbstractError(); }
void TStdFileTS::SetChannelName(std::int16_t, const std::string&) { throw EAbstractError(); }
void TStdFileTS::SetChannelKind(std::int16_t, std::uint8_t) { throw EAbstractError(); }
void TStdFileTS::SetChannelUnit(std::int16_t, const std::string&) { throw EAbstractError(); }
void TStdFileTS::SetChannelWord(std::int16_t, std::int16_t) { throw EAbstractError(); }
void TStdFileTS::SetEventPosition(std::int16_t, std::int64_t) { throw EAbstractError(); }
void TStdFileTS::SetEventText(std::int16_t, const std::string&) { throw EAbstractError(); }
void TStdFileTS::SetNote(std::int16_t, const std::string&) { throw EAbstractError(); }
void TStdFileTS::PutStoredSample(std::int16_t, std::uint32_t) { throw EAbstractError(); }
void TStdFileTS::PutPhysicalSample(std::int16_t, double) { throw EAbstractError(); }
void TStdFileTS::PutRawSample(std::int16_t, std::int32_t) { throw EAbstractError(); }
void TStdFileTS::FlushWindow() { throw EAbstractError(); }
double TStdFileTS::RawToPhysical(std::int16_t, std::int32_t) { throw EAbstractError(); }
std::int32_t TStdFileTS::PhysicalToRaw(std::int16_t, double) { throw EAbstractError(); }
std::uint32_t TStdFileTS::PhysicalToStored(std::int16_t, double) { throw EAbstractError(); }
double TStdFileTS::StoredToPhysical(std::int16_t, std::uint32_t) { throw EAbstractError(); }
bool TStdFileTS::IsModified() { throw EAbstractError(); }
bool TStdFileTS::RecountSamples() { throw EAbstractError(); }
void TStdFileTS::ResetWindow() { throw EAbstractError(); }
void TStdFileTS::BeginWriteAt(std::int64_t) { throw EAbstractError(); }
void TStdFileTS::ClearChannelSelection() { throw EAbstractError(); }
void TStdFileTS::SelectChannel(std::int16_t) { throw EAbstractError(); }
void TStdFileTS::NextFrame() { throw EAbstractError(); }
void TStdFileTS::SkipFrames(std::int32_t) { throw EAbstractError(); }
void TStdFileTS::AppendFrame() { throw EAbstractError(); }
std::uint32_t TStdFileTS::GetStoredSample(std::int16_t) { throw EAbstractError(); }
std::int32_t TStdFileTS::GetRawSample(std::int16_t) { throw EAbstractError(); }
double TStdFileTS::GetPhysicalSample(std::int16_t) { throw EAbstractError(); }
bool TStdFileTS::ReadHeader() { throw EAbstractError(); }
std::int32_t TStdFileTS::ReadFrames(std::int32_t, std::int64_t) { throw EAbstractError(); }
void TStdFileTS::LoadWindow() { throw EAbstractError(); }
bool TStdFileTS::ReadInt16Block(std::int32_t&, std::span<std::uint8_t>, std::int64_t) { throw EAbstractError(); }
bool TStdFileTS::ReadStoredBlock(std::int32_t&, std::span<std::uint8_t>, std::int64_t) { throw EAbstractError(); }
void TStdFileTS::RewindFrame() { throw EAbstractError(); }
void TStdFileTS::SaveIfModified() { throw EAbstractError(); }
void TStdFileTS::WriteWindow() { throw EAbstractError(); }
void TStdFileTS::SeekSample(std::int64_t) { throw EAbstractError(); }
void TStdFileTS::SeekData(std::int64_t) { throw EAbstractError(); }
void TStdFileTS::SetStoredValue(std::uint32_t, std::int16_t) { throw EAbstractError(); }
void TStdFileTS::SetRawValue(std::int32_t, std::int16_t) { throw EAbstractError(); }
void TStdFileTS::SetLinearValue(std::int16_t, double) { throw EAbstractError(); }
// Cached is not assigned before the throw and keeps the caller's value.
bool TStdFileTS::AppendRawData(std::span<const std::uint8_t>, bool&) { throw EAbstractError(); }
bool TStdFileTS::FlushCache() { throw EAbstractError(); }
bool TStdFileTS::WriteHeader() { throw EAbstractError(); }

}  // namespace qtx
