/*
 * Turns each doubtful part of a header into a readable line. HeaderContradictions finds the
 * concrete file class by dynamic_cast and hands the object to the Contradictions template, which
 * compares format code, counts, data offset and sample format in turn. No test ends the run, so
 * one header can yield several lines.
 */
#include "formats/HeaderChecks.h"

#include <algorithm>
#include <cstdint>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"

namespace qtx {

namespace {

// The preamble's format code of each class, from a default header of it.
template <class THeader>
std::int16_t FormatCodeOf() {
    // The static runs Init once per header type, on first use; later calls return the kept number.
    static const std::int16_t code = TTaggedHeader::Init<THeader>(ModeRead, "")->OwnFormatCode;
    return code;
}

void CheckCount(std::vector<std::string>& Out, std::int64_t Count, const char* What) {
    if (Count < 0)
        Out.push_back("the header gives a negative " + std::string(What) + " count (" + std::to_string(Count) + ")");
}

template <class TFile>
std::vector<std::string> Contradictions(const TFile& File) {
    using THeader = typename TFile::Header;
    using Traits = typename TFile::Traits;
    using TOther = typename Traits::Other;
    std::vector<std::string> out;
    // Null is tested first, as State is read through the pointer.
    if (!File.FHeader || File.FHeader->State != THeaderState::ReadFromFile) return out;
    const THeader& h = *File.FHeader;
    const auto& f = h.Fields;

    if (h.ReadFormatCode != h.OwnFormatCode) {
        const char* own = Traits::Name;
        if (h.ReadFormatCode == FormatCodeOf<TOther>())
            out.push_back(std::string("the header is a ") + TFormatTraits<TOther>::Name + " header, read as " + own +
                          " (sample rate and sample format as " + own + ")");
        else
            out.push_back("the header's format code " + std::to_string(h.ReadFormatCode) +
                          " is neither QTD's nor QTX's, read as " + own);
    }

    CheckCount(out, f.ChannelCount, "channel");
    CheckCount(out, f.SampleCount, "sample");
    CheckCount(out, f.EventCount, "event");

    // The header's own size, and at least its preamble, lies in front of the samples.
    // The fields are packed: copied first, as std::max binds references.
    const std::int64_t headerSize = f.HeaderSize;
    // A zero or negative HeaderSize cannot pull the bound below PreambleSize. If HeaderSize is
    // 22144 and the larger of the two, a DataOffset of 22144 passes and 22143 is reported.
    const std::int64_t end = std::max<std::int64_t>(headerSize, PreambleSize);
    if (f.DataOffset < end)
        out.push_back("the data offset " + std::to_string(f.DataOffset) + " lies in front of the end of the header (" +
                      std::to_string(end) + " bytes)");

    // Must be decided at compile time: TQTDFields has no SampleFormat member, so this block would
    // not compile for QTD.
    if constexpr (Traits::SampleFormatInHeader) {
        const std::int32_t format = f.SampleFormat;
        // The range comes before test(), which throws for a position outside the set; a negative
        // format would become a huge one in the cast.
        if (format < 0 || format >= static_cast<std::int32_t>(File.SupportedFormats.size()) ||
            !File.SupportedFormats.test(static_cast<std::size_t>(format)))
            out.push_back("sample format " + std::to_string(format) + " is not known to the " + Traits::Name +
                          " class");
    }
    return out;
}

}  // namespace

std::vector<std::string> HeaderContradictions(const TStdFileTS& File) {
    if (const auto* qtd = dynamic_cast<const TFileQTD*>(&File)) return Contradictions(*qtd);
    if (const auto* qtx = dynamic_cast<const TFileQTX*>(&File)) return Contradictions(*qtx);
    return {};
}

}  // namespace qtx
