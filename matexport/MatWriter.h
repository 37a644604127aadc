// MATLAB Level 4 MAT-file writer.
//
// A Level 4 file is a plain sequence of variable records: a 20-byte header
// (type, rows, columns, imaginary flag, name length), the zero-terminated name,
// then rows x columns elements column after column, with no padding.  All
// numbers are little-endian whatever the host.
//
// The records are built in memory (a header export is a few hundred bytes) and
// saved in one piece with SaveMatFile, so that a failure part-way never leaves
// a half-written MAT-file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "matexport/MatStream.h"

namespace qtx {

// Type codes.  The thousands and hundreds digits stay 0: IEEE little-endian
// numbers, no imaginary part.
enum : std::int32_t {
    MatTypeDouble = 0,   // IEEE double, 8 bytes
    MatTypeSingle = 10,  // IEEE single, 4 bytes
    MatTypeInt32 = 20,   // signed 32-bit, 4 bytes
    MatTypeInt16 = 30,   // signed 16-bit, 2 bytes
    MatTypeUInt16 = 40,  // unsigned 16-bit, 2 bytes
    MatTypeText = 51,    // one Windows-1252 character byte per element
};

// The bytes of one MAT-file under construction.  Every write is checked: the
// whole content must stay addressable with a signed 32-bit count, beyond that
// a write raises ERangeError (the in-memory form of a failed write).
class TMatOutput {
public:
    void PutBytes(const void* Data, std::size_t Count);
    void PutInt32(std::int32_t Value);
    void PutInt16(std::int16_t Value);
    void PutUInt16(std::uint16_t Value);
    void PutSingle(float Value);
    void PutDouble(double Value);
    // Text as one fixed-width column: cut to Width or padded with zero bytes.
    void PutFixedText(const std::string& Text, std::size_t Width);

    const std::vector<std::uint8_t>& Bytes() const noexcept { return Data_; }

private:
    std::vector<std::uint8_t> Data_;
};

// The 20-byte record header (imaginary flag 0, name length = length + 1), then
// the name and one zero byte.  The elements follow from the caller; negative
// dimensions raise ERangeError.
void WriteMatHeader(TMatOutput& Out, std::int32_t Type, std::int32_t Rows, std::int32_t Columns,
                    const std::string& Name);

// Scalars: a 1 x 1 record of the matching type.
void WriteMatInt32(TMatOutput& Out, const std::string& Name, std::int32_t Value);
void WriteMatSingle(TMatOutput& Out, const std::string& Name, float Value);
void WriteMatDouble(TMatOutput& Out, const std::string& Name, double Value);
void WriteMatInt16(TMatOutput& Out, const std::string& Name, std::int16_t Value);
void WriteMatUInt16(TMatOutput& Out, const std::string& Name, std::uint16_t Value);

// A text of L characters as an L x 1 character column (the text is cut to 255
// characters, the capacity of the counted strings it comes from).  An empty
// text is written as a 1 x 1 column holding one zero byte.
void WriteMatText(TMatOutput& Out, const std::string& Name, const std::string& Text);

// Writes Data to Path as a whole or not at all (platform::ReplaceFile): the
// bytes go to a fresh temporary file in the same folder, which is made durable
// and then renamed over Path.  On any failure the temporary file is removed,
// Path is left exactly as it was, and the result is false.  A Path that exists
// but may not be replaced (read-only, not writable for the caller, held open by
// someone else, not a regular file) is refused the same way.  A replaced file
// keeps its permission bits.  With a Staging receiver the file goes to it
// instead (true: staged, not yet in place).  The file is one of Files.  Never
// throws.
bool SaveMatFile(const std::string& Path, std::span<const std::uint8_t> Data, TMatStaging* Staging = nullptr,
                 platform::IFileBackend& Files = platform::SystemFiles()) noexcept;

}  // namespace qtx
