/*
 * Builds MATLAB Level 4 records in memory and hands the finished bytes over for saving. A variable
 * is a header followed directly by its elements, so the order of the calls is the layout of the
 * file. The scalar and text writers keep the two together; whoever calls WriteMatHeader directly
 * must then append exactly the elements it declared, as nothing checks this. Everything passes
 * through TMatOutput::PutBytes, which enforces the size limit.
 */
#include "matexport/MatWriter.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "platform/Numeric.h"
#include "tsfile/StdFileTS.h"

namespace qtx {

namespace {

template <class U>
void PutLittleEndian(TMatOutput& Out, U v) {
    static_assert(std::is_unsigned_v<U>);
    std::uint8_t b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        b[i] = static_cast<std::uint8_t>(v & 0xFFu);
        v = static_cast<U>(v >> 8);
    }
    Out.PutBytes(b, sizeof(U));
}

}  // namespace

// ---- TMatOutput -----------------------------------------------------------------

void TMatOutput::PutBytes(const void* Data, std::size_t Count) {
    constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // Comparing with the room left avoids a sum that could wrap: with 2147483640 bytes held, 7
    // more fit and 8 raise.
    if (Count > limit - Data_.size()) throw ERangeError("MAT-file too large");
    const auto* p = static_cast<const std::uint8_t*>(Data);
    Data_.insert(Data_.end(), p, p + Count);
}

void TMatOutput::PutInt32(std::int32_t Value) { PutLittleEndian(*this, static_cast<std::uint32_t>(Value)); }
void TMatOutput::PutInt16(std::int16_t Value) { PutLittleEndian(*this, static_cast<std::uint16_t>(Value)); }
void TMatOutput::PutUInt16(std::uint16_t Value) { PutLittleEndian(*this, Value); }
void TMatOutput::PutSingle(float Value) { PutLittleEndian(*this, std::bit_cast<std::uint32_t>(Value)); }
void TMatOutput::PutDouble(double Value) { PutLittleEndian(*this, std::bit_cast<std::uint64_t>(Value)); }

// Longer text is cut and shorter text filled with zero bytes, so each column has the same height.
// Text that fills Width gets no terminator. An empty text of width 80 is written as 64 zeros, then
// 16.
void TMatOutput::PutFixedText(const std::string& Text, std::size_t Width) {
    const std::size_t n = std::min(Text.size(), Width);
    PutBytes(Text.data(), n);
    static constexpr std::uint8_t zeros[64] = {};
    for (std::size_t left = Width - n; left > 0;) {
        const std::size_t k = std::min(left, sizeof zeros);
        PutBytes(zeros, k);
        left -= k;
    }
}

// ---- records --------------------------------------------------------------------

void WriteMatHeader(TMatOutput& Out, std::int32_t Type, std::int32_t Rows, std::int32_t Columns,
                    const std::string& Name) {
    if (Rows < 0 || Columns < 0) throw ERangeError("Negative MAT dimension");
    // The length counts the closing zero, so "l_fs" gives 5. It is worked out before the first
    // byte is put, so a name that is too long leaves no half header.
    const std::int32_t nameLength = CheckedAdd(RangeCast<std::int32_t>(Name.size()), std::int32_t{1});
    Out.PutInt32(Type);
    Out.PutInt32(Rows);
    Out.PutInt32(Columns);
    // The imaginary flag: zero means that only real values follow.
    Out.PutInt32(0);
    Out.PutInt32(nameLength);
    Out.PutBytes(Name.data(), Name.size());
    Out.PutBytes("", 1);
}

void WriteMatInt32(TMatOutput& Out, const std::string& Name, std::int32_t Value) {
    WriteMatHeader(Out, MatTypeInt32, 1, 1, Name);
    Out.PutInt32(Value);
}

void WriteMatSingle(TMatOutput& Out, const std::string& Name, float Value) {
    WriteMatHeader(Out, MatTypeSingle, 1, 1, Name);
    Out.PutSingle(Value);
}

void WriteMatDouble(TMatOutput& Out, const std::string& Name, double Value) {
    WriteMatHeader(Out, MatTypeDouble, 1, 1, Name);
    Out.PutDouble(Value);
}

void WriteMatInt16(TMatOutput& Out, const std::string& Name, std::int16_t Value) {
    WriteMatHeader(Out, MatTypeInt16, 1, 1, Name);
    Out.PutInt16(Value);
}

void WriteMatUInt16(TMatOutput& Out, const std::string& Name, std::uint16_t Value) {
    WriteMatHeader(Out, MatTypeUInt16, 1, 1, Name);
    Out.PutUInt16(Value);
}

void WriteMatText(TMatOutput& Out, const std::string& Name, const std::string& Text) {
    // Cut before the header is written, so that the declared rows match the bytes that follow.
    const std::string text = CutText(Text, TextCapacity);
    // An empty text becomes one zero character, so the variable still has an element.
    if (text.empty()) {
        WriteMatHeader(Out, MatTypeText, 1, 1, Name);
        Out.PutBytes("", 1);
        return;
    }
    // One character per row in a single column: "int16" is stored as 5 x 1.
    WriteMatHeader(Out, MatTypeText, static_cast<std::int32_t>(text.size()), 1, Name);
    Out.PutBytes(text.data(), text.size());
}

// ---- saving ---------------------------------------------------------------------

bool SaveMatFile(const std::string& Path, std::span<const std::uint8_t> Data, TMatStaging* Staging,
                 platform::IFileBackend& Files) noexcept {
    try {
        return SaveMatFileWith(Path, platform::WholeContent(Data), Staging, Files);
    } catch (...) {
        return false;  // no memory for the producer
    }
}

}  // namespace qtx
