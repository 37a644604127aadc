// The rules in which QTD and QTX differ, one entry per format.
//
// The sample engine (TTimeSeriesFile and its .ipp files) is written once and
// asks TFormatTraits<THeader> wherever the formats part ways; everything a
// format prescribes beyond its header schema is read here, next to it.
#pragma once

#include <cstdint>

#include "formats/QTDHeader.h"
#include "formats/QTXHeader.h"
#include "platform/Numeric.h"

namespace qtx {

template <class THeader>
struct TFormatTraits;

// QTD: 16-bit codes only, limits and rate in single precision.
template <>
struct TFormatTraits<TQTDHeader> {
    using Other = TQTXHeader;  // the header a foreign format code most likely belongs to
    static constexpr const char* Name = "QTD";
    static constexpr const char* DefaultExt = "QTD";
    static constexpr const char* FileFilter = "Qorv Time Domain (*.QTD)|*.QTD";

    // Bit f set: sample format f may be chosen.
    static constexpr std::uint32_t SampleFormats = 1u << 0;
    // The header carries no sample format or scale: every file holds int16
    // codes, and the object's format stays 0.
    static constexpr bool SampleFormatInHeader = false;
    static void ReadSampleFormat(const TQTDFields&, std::uint16_t&, std::int16_t&) {}
    static void WriteSampleFormat(TQTDFields&, std::uint16_t, std::int16_t) {}

    // Rate and limits as the header stores them: rounded to single, a value
    // beyond its range raising.
    static float Stored(double Value) { return ToSingle(Value); }

    // Codes span +-32768 whatever the object's bin range; a flat channel
    // keeps its zero gain (its only code is 0).
    static Extended HalfRange(int /*Format*/, double /*BinRange*/) { return 32768; }
    static constexpr bool GuardsFlatGain = false;

    // A reset keeps the window block and what it holds.
    static constexpr bool ClearsWindowOnReset = false;
    // A value past the window reads as code 0, scaled.
    static constexpr bool PastWindowIsLinearZero = false;
    // Put* test the channel as a valid channel only: any number is accepted
    // and ignored when it is not one.
    static constexpr bool PutChecksChannelNumber = false;
    // Only int16 blocks are handed out as stored; there is no stored-block read.
    static constexpr bool ReadsStoredBlocks = false;
};

// QTX: int16, int32, single and normalised single samples, limits and rate in
// double precision.
template <>
struct TFormatTraits<TQTXHeader> {
    using Other = TQTDHeader;
    static constexpr const char* Name = "QTX";
    static constexpr const char* DefaultExt = "QTX";
    static constexpr const char* FileFilter = "Qorv Time Domain (*.QTX)|*.QTX";

    // 0 int16 codes, 1 int32 codes, 2 singles (the linear value), 3 singles
    // normalised to -1..+1.
    static constexpr std::uint32_t SampleFormats = 0xFu;
    static constexpr bool SampleFormatInHeader = true;
    static void ReadSampleFormat(const TQTXFields& h, std::uint16_t& Format, std::int16_t& Scale) {
        Format = static_cast<std::uint16_t>(h.SampleFormat);
        Scale = h.SampleScale;
    }
    static void WriteSampleFormat(TQTXFields& h, std::uint16_t Format, std::int16_t Scale) {
        h.SampleFormat = static_cast<std::int16_t>(Format);
        h.SampleScale = Scale;
    }

    static double Stored(double Value) { return Value; }

    // Format 3 stores values normalised to -1..+1; the others codes of
    // +-BinRange.  A flat channel would make every conversion back to a code
    // divide by zero: its gain is kept at +-1e-30.
    static Extended HalfRange(int Format, double BinRange) { return Format == 3 ? 1 : static_cast<Extended>(BinRange); }
    static constexpr bool GuardsFlatGain = true;

    // A reset gives the window a cleared block of the current format's size.
    static constexpr bool ClearsWindowOnReset = true;
    // A value past the window reads as the linear value 0.
    static constexpr bool PastWindowIsLinearZero = true;
    // An impossible channel number given to Put* is a range failure.
    static constexpr bool PutChecksChannelNumber = true;
    static constexpr bool ReadsStoredBlocks = true;
};

}  // namespace qtx
