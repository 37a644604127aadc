// The record through which one header operation (read, write or measure) does
// its file work: exact-length transfers with the container's own error boxes,
// the two length-prefixed text encodings, position and skip, the preamble, a
// byte counter with a counting-only mode, and the field table.
//
// There is no buffering: every primitive is one read, write or seek on the
// handle.  The handle is opened and closed by the header object; this record
// only borrows it between Attach and Detach.
//
// Failures show their box at once ("Unexpected end of file." or the system's
// message) whatever the file object's ShowErrors says, set ErrorCode to -1 and
// unwind through false / empty results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "tagheader/FieldDeclaration.h"
#include "tagheader/Preamble.h"

namespace qtx {

inline constexpr const char* UnexpectedEndOfFileText = "Unexpected end of file.";

class TTagFile {
public:
    TTagFile() = default;
    TTagFile(const TTagFile&) = delete;
    TTagFile& operator=(const TTagFile&) = delete;

    // ---- fields ----
    platform::FileHandle Handle = platform::InvalidHandle;  // borrowed
    std::int16_t ErrorCode = 0;        // 0, or -1 once an error was reported (until the next Attach)
    bool Found = false;                // result of the last FindTag
    std::int16_t Count = 0;            // entries in the table (counting pass: declarations seen)
    bool WriteEnabled = true;          // false while measuring: only ByteCount moves
    std::int32_t ByteCount = 0;        // size of the header being written or measured
    std::int16_t Capacity = 0;         // entries the table can hold
    std::unique_ptr<TFieldEntry[]> Table;  // none outside an operation
    std::uint16_t RawElementSize = 0;  // element size of the raw-block member being transferred
    // The header's field record while a table is built; the encoder and
    // decoder touch no byte outside it.
    std::span<std::uint8_t> Record;

    // ---- lifetime ----
    // Borrows Handle for one operation: no table, writing enabled, no error.
    void Attach(platform::FileHandle h);
    // Releases the table and the record binding.
    void Detach();

    // ---- raw transfer ----
    // Exactly N bytes at the current position, or the read error box and false.
    bool ReadBytes(void* Buffer, std::uint16_t N);
    // Exactly N bytes, or "Unexpected end of file." and false.
    bool WriteBytes(const void* Buffer, std::uint16_t N);

    // ---- counted strings: a length byte, then the characters ----
    // An empty S (also "no string") is written as the single byte 0x00.
    // ERangeError for more than 255 characters.
    bool WriteCounted(std::string_view S);
    // The characters, or nothing: for a length of 0 (ErrorCode stays 0) and
    // after a failed read (box shown, ErrorCode -1).
    std::optional<std::string> ReadCounted();

    // ---- texts: a uint16 length, then the characters (no terminator on disk) ----
    // T is taken up to its first zero character; an empty T writes 00 00.
    // ERangeError for more than 65535 characters.
    bool WriteText(std::string_view T);
    // As ReadCounted, with a uint16 length.
    std::optional<std::string> ReadText();

    // ---- position ----
    // The current position, or -1 when the seek fails.  64-bit so that
    // recordings beyond 2 GiB keep a meaningful size.
    std::int64_t FilePosition();
    // The size of the file; the position is kept.
    std::int64_t FileSize();
    // Moves N bytes forward (N = 0 issues no seek).  Past the end is allowed.
    void SkipBytes(std::int64_t N);
    // ByteCount += N; ERangeError when the sum leaves the int32 range.
    void AddToCount(std::int64_t N);

    // ---- preamble ----
    static std::uint8_t PreambleChecksum(const TPreamble& P);
    // Reads the 136 bytes at offset 0 into P (partly, when the file is shorter).
    bool ReadPreamble(TPreamble& P);
    // Stores the checksum into P and writes P at offset 0.
    bool WritePreamble(TPreamble& P);

    // ---- field table ----
    bool AllocateTable(std::int16_t N);
    void ClearTable();
    // Index of the first entry with exactly this tag, or -1.  Without a
    // table Found is left as it is.
    std::int16_t FindTag(std::uint16_t Tag);

    // ---- bound record ----
    // The Size bytes at Offset of the bound record; ERangeError when any of
    // them lies outside it.
    std::uint8_t* RecordBytes(std::int64_t Offset, std::int64_t Size);

    // ---- error reporting ----
    void ReportSystemError();
    // R = -1: the system's message; otherwise "Unexpected end of file.".
    void ReportReadError(std::int32_t R);
    void ReportWriteError();
};

}  // namespace qtx
