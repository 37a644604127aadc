#include "matexport/ExportHeader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "matexport/DataMatrix.h"
#include "matexport/MatWriter.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"

namespace qtx {

namespace {

// Fixed widths of the text columns, the capacities of the header records.
constexpr std::size_t CommentWidth = 30;
constexpr std::size_t NameWidth = 15;
constexpr std::size_t UnitWidth = 7;
constexpr std::size_t EventTextWidth = 80;

// Layout number of the "qtx_" variables; raised whenever a reader would have
// to treat them differently.
constexpr std::int32_t ExtendedLayout = 1;

struct TFormatInfo {
    const char* Text;
    std::uint16_t SampleSize;
    double BinRange;  // number of distinct raw codes; 2.0 for the single formats
};

TFormatInfo FormatInfo(std::uint16_t SampleFormat) {
    switch (SampleFormat) {
        case 1: return {"int32", 4, 4294967296.0};
        case 2:
        case 3: return {"float32", 4, 2.0};
        default: return {"int16", 2, 65536.0};
    }
}

// The logical numbers of the exported channels, ascending: those of a
// non-zero kind.  The column order of every per-channel variable.
std::vector<std::int16_t> ActiveChannels(TStdFileTS& F) {
    std::vector<std::int16_t> active;
    for (int i = 0; i < F.MaxChannels; ++i) {
        const auto ch = static_cast<std::int16_t>(i);
        if (F.GetChannelKind(ch) != KindNone) active.push_back(ch);
    }
    return active;
}

// The standard variables, in their fixed order.  Any value that does not fit
// its MAT field raises (ERangeError, EOverflow), as do the file object's own
// failures; the caller turns that into a failed export.
void WriteStandardVariables(TMatOutput& out, TStdFileTS& F) {
    const std::int16_t nc = F.ChannelCount;

    WriteMatInt32(out, "l_FileOfs", F.DataOffset);
    WriteMatSingle(out, "l_fs", ToSingle(F.SampleRate));
    WriteMatInt32(out, "l_ns", RangeCast<std::int32_t>(F.SampleCount));
    WriteMatInt16(out, "l_nc", nc);

    const TFormatInfo format = FormatInfo(F.SampleFormat);
    WriteMatText(out, "SampleFormat", format.Text);
    WriteMatUInt16(out, "SampleSize", format.SampleSize);
    WriteMatDouble(out, "BinRange", format.BinRange);

    const platform::DateTimeParts start = platform::DecodeDateTime(F.StartTime);
    WriteMatUInt16(out, "l_year", start.Year);
    WriteMatUInt16(out, "l_month", start.Month);
    WriteMatUInt16(out, "l_day", start.Day);
    WriteMatUInt16(out, "l_hour", start.Hour);
    WriteMatUInt16(out, "l_min", start.Minute);
    WriteMatUInt16(out, "l_sec", start.Second);
    WriteMatUInt16(out, "l_msec", start.MSec);

    WriteMatHeader(out, MatTypeText, static_cast<std::int32_t>(CommentWidth), 1, "l_comment");
    out.PutFixedText(F.Comment, CommentWidth);

    // The number of channels of a non-zero kind can differ from ChannelCount
    // (a recorded channel switched off, two records with the same channel
    // number).  The channel lists are declared with the number of columns
    // actually written, so the MAT-file always reads back consistently; "l_nc"
    // still reports ChannelCount.
    const std::vector<std::int16_t> active = ActiveChannels(F);
    const auto columns = RangeCast<std::int32_t>(active.size());

    WriteMatHeader(out, MatTypeText, static_cast<std::int32_t>(NameWidth), columns, "l_name");
    for (const std::int16_t ch : active) out.PutFixedText(F.GetChannelName(ch), NameWidth);

    WriteMatHeader(out, MatTypeText, static_cast<std::int32_t>(UnitWidth), columns, "l_unit");
    for (const std::int16_t ch : active) out.PutFixedText(F.GetChannelUnit(ch), UnitWidth);

    WriteMatHeader(out, MatTypeSingle, 1, columns, "l_inf");
    for (const std::int16_t ch : active) out.PutSingle(ToSingle(F.GetChannelMin(ch)));

    WriteMatHeader(out, MatTypeSingle, 1, columns, "l_sup");
    for (const std::int16_t ch : active) out.PutSingle(ToSingle(F.GetChannelMax(ch)));

    const std::int16_t eventCount = F.EventCount;
    WriteMatInt16(out, "l_ne", eventCount);
    if (eventCount >= 1) {
        WriteMatHeader(out, MatTypeInt32, 1, eventCount, "l_ev");
        for (int ev = 1; ev <= eventCount; ++ev)
            out.PutInt32(RangeCast<std::int32_t>(F.GetEventPosition(static_cast<std::int16_t>(ev))));
    }
}

// The "qtx_" variables: what a reader needs besides the standard ones to turn
// the stored frames into physical values.  The standard variables cannot say
// it: both single formats are "float32" with BinRange 2 though one stores the
// linear value and the other the normalised one, the channel kinds are not
// there, and their columns are in channel-number order while the values of a
// frame are in frame-position order.  The per-channel variables have the
// columns of "l_name".  Later variables (a samples matrix) go after these.
void WriteExtendedVariables(TMatOutput& out, TStdFileTS& F) {
    WriteMatInt32(out, "qtx_layout", ExtendedLayout);
    WriteMatUInt16(out, "qtx_format", F.SampleFormat);
    WriteMatInt16(out, "qtx_frame_values", F.GetFrameValues());

    const std::vector<std::int16_t> active = ActiveChannels(F);
    const auto columns = RangeCast<std::int32_t>(active.size());
    std::vector<double> gains, offsets;
    for (const std::int16_t ch : active) {
        double gain = 0, offset = 0;
        // An exported channel without a frame position would have no values.
        if (!F.GetChannelScale(ch, gain, offset)) throw ERangeError("channel without a frame position");
        gains.push_back(gain);
        offsets.push_back(offset);
    }

    WriteMatHeader(out, MatTypeInt16, 1, columns, "qtx_channel");
    for (const std::int16_t ch : active) out.PutInt16(ch);

    WriteMatHeader(out, MatTypeInt16, 1, columns, "qtx_position");
    for (const std::int16_t ch : active) out.PutInt16(F.GetChannelPosition(ch));

    WriteMatHeader(out, MatTypeUInt16, 1, columns, "qtx_kind");
    for (const std::int16_t ch : active) out.PutUInt16(F.GetChannelKind(ch));

    WriteMatHeader(out, MatTypeDouble, 1, columns, "qtx_gain");
    for (const double g : gains) out.PutDouble(g);

    WriteMatHeader(out, MatTypeDouble, 1, columns, "qtx_offset");
    for (const double o : offsets) out.PutDouble(o);

    // Like "l_ev", only when there are events.
    const std::int16_t eventCount = F.EventCount;
    if (eventCount >= 1) {
        WriteMatHeader(out, MatTypeText, static_cast<std::int32_t>(EventTextWidth), eventCount, "qtx_ev_text");
        for (int ev = 1; ev <= eventCount; ++ev)
            out.PutFixedText(F.GetEventText(static_cast<std::int16_t>(ev)), EventTextWidth);
    }
}

// Adler-32 as zlib computes it (RFC 1950), continued from Adler.  Chosen over
// a CRC because a MATLAB or Octave reader can compute it with whole-vector
// sums, where a CRC needs a loop over the bytes (seconds for a header of 30 KB
// in Octave).
std::uint32_t Adler32(std::uint32_t Adler, const std::uint8_t* Data, std::size_t Count) {
    constexpr std::uint32_t Base = 65521;
    // The largest run that cannot overflow the 32-bit sums between reductions.
    constexpr std::size_t Run = 5552;
    std::uint32_t a = Adler & 0xFFFFu, b = Adler >> 16;
    while (Count > 0) {
        const std::size_t n = std::min(Count, Run);
        for (std::size_t i = 0; i < n; ++i) {
            a += Data[i];
            b += a;
        }
        a %= Base;
        b %= Base;
        Data += n;
        Count -= n;
    }
    return (b << 16) | a;
}

// "qtx_source": which recording the variables were taken from, so that a
// reader can tell a MAT-file of another recording, or of this one before its
// header was rewritten, from the right one.  Three doubles: the file's size in
// bytes, the number n of leading bytes checked (the header region up to the
// data offset, or the whole file when it ends before that) and the Adler-32
// of those n bytes.
struct TSourceFingerprint {
    std::int64_t Size = 0;
    std::int64_t Checked = 0;
    std::uint32_t Adler = 1;
};

[[noreturn]] void FailOn(const std::string& Path, std::uint32_t Error) {
    throw std::runtime_error(Path + ": " + platform::SysErrorMessage(Error));
}

// Of the file open as File (Path only names it in a failure).
TSourceFingerprint TakeFingerprint(const platform::File& File, const std::string& Path, std::int32_t DataOffset) {
    TSourceFingerprint print;
    const platform::PositionResult end = File.Seek(0, platform::SeekOrigin::End);
    if (!end.Ok()) FailOn(Path, end.Error);
    print.Size = end.Value;
    print.Checked = std::clamp<std::int64_t>(DataOffset, 0, print.Size);
    const platform::PositionResult start = File.Seek(0, platform::SeekOrigin::Begin);
    if (!start.Ok()) FailOn(Path, start.Error);

    std::array<std::uint8_t, 65536> block{};
    for (std::int64_t left = print.Checked; left > 0;) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(left, block.size()));
        const platform::CountResult got = File.Read(block.data(), want);
        if (!got.Ok()) FailOn(Path, got.Error);
        // The file shrank since its size was taken.
        if (got.Value <= 0) throw std::runtime_error(Path + ": the file ended while it was read");
        print.Adler = Adler32(print.Adler, block.data(), static_cast<std::size_t>(got.Value));
        left -= got.Value;
    }
    return print;
}

void WriteSourceFingerprint(TMatOutput& out, const std::string& Path, std::int32_t DataOffset,
                            platform::IFileBackend& Files) {
    // Opened as the engine opens the recording, through its backend and by
    // the name the header was read under: where a OneFileBackend serves it (a row of a run, a
    // qtx::Recording), the open is a view of the file the header and samples
    // came from, so the fingerprint is of that file even when the name was
    // renamed over since.  A file held by someone else for a moment is waited for, 500 ms and then
    // 1000 ms, as the file object's own opens wait.
    platform::OpenResult opened = Files.Open(Path, platform::AccessRead);
    for (std::uint32_t wait = 500; opened.Error == platform::ErrorSharingViolation && wait <= 1000; wait += 500) {
        platform::SleepMs(wait);
        opened = Files.Open(Path, platform::AccessRead);
    }
    if (!opened.Ok()) FailOn(Path, opened.Error);
    const platform::File file(Files, opened);
    const TSourceFingerprint print = TakeFingerprint(file, Path, DataOffset);

    WriteMatHeader(out, MatTypeDouble, 1, 3, "qtx_source");
    out.PutDouble(static_cast<double>(print.Size));
    out.PutDouble(static_cast<double>(print.Checked));
    out.PutDouble(static_cast<double>(print.Adler));
}

TMatOutput BuildVariables(const std::string& FileName, TStdFileTS& F, const TExportOptions& Options) {
    TMatOutput out;
    WriteStandardVariables(out, F);
    if (Options.Extended) {
        WriteExtendedVariables(out, F);
        WriteSourceFingerprint(out, FileName, F.DataOffset, F.Files());
    }
    return out;
}

// The variables, then the samples matrix streamed into the same temporary
// file.  A matrix too large is refused before any file is created; one that
// fails part-way leaves no file either.  Either way the reason goes to a box.
bool SaveWithData(const std::string& MatPath, TStdFileTS& F, bool AsDouble, TMatOutput& Variables,
                  platform::IDialogs& Boxes, TMatStaging* Staging) {
    const std::vector<std::int16_t> active = ActiveChannels(F);
    try {
        const TDataMatrix matrix = BeginDataMatrix(Variables, F, RangeCast<std::int32_t>(active.size()), AsDouble);
        // An exported channel without a frame position would get a column of
        // defaults instead of its values.
        for (const std::int16_t ch : active)
            if (F.GetChannelPosition(ch) < 0) throw ERangeError("channel without a frame position");
        const platform::FileProducer produce = [&](TMatFileSink& sink) {
            sink.WriteAt(0, Variables.Bytes());
            try {
                WriteDataMatrix(sink, matrix, F, active);
            } catch (const EDataExport& e) {
                Boxes.ErrorBox(e.what());
                throw;
            } catch (const std::exception& e) {
                // A failed conversion or write would otherwise only show as
                // the row's "Processing error".
                Boxes.ErrorBox(std::string("MAT-file not written: ") + e.what());
                throw;
            }
        };
        return SaveMatFileWith(MatPath, produce, Staging, F.Files());
    } catch (const EDataExport& e) {
        Boxes.ErrorBox(e.what());
        return false;
    }
}

}  // namespace

std::string MatFileName(const std::string& FileName) { return platform::ChangeFileExt(FileName, ".MAT"); }

bool ExportHeader(const std::string& FileName, TStdFileTS* File, const TExportOptions& Options,
                  platform::IDialogs* Boxes, TMatStaging* Staging) {
    // Without a read header there is nothing trustworthy to export, and an
    // empty or default-filled MAT-file would pass for a real one.
    if (File == nullptr || !File->IsOpen) return false;
    try {
        TMatOutput variables = BuildVariables(FileName, *File, Options);
        if (Options.Data)
            return SaveWithData(MatFileName(FileName), *File, Options.DataDouble, variables,
                                Boxes != nullptr ? *Boxes : File->Dialogs(), Staging);
        return SaveMatFile(MatFileName(FileName), variables.Bytes(), Staging, File->Files());
    } catch (...) {
        return false;
    }
}

}  // namespace qtx
