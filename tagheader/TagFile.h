// The record through which one header operation (read, write or measure) does
// its file work: exact-length transfers with the container's own error boxes,
// the two length-prefixed text encodings, position and skip, the preamble, a
// byte counter with a counting-only mode, and the field table.
//
// Header I/O is done in bulk.  Reading takes the header region from the file
// into memory in a few large reads (64 KiB, then doubling, never past the end
// of the file) and decodes from there; the region is bounded by HeaderRegionLimit, so a file without a
// terminator (a huge file of zeros, a sparse file) fails fast with a box that
// names the limit instead of being walked to its end.  Writing collects the
// bytes in memory and FlushWrites puts them into the file with one write call:
// a failure gives one box, and the file keeps what it held there before.
//
// The handle is opened and closed by the header object; this record only
// borrows it between Attach and Detach.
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
#include <vector>

#include "platform/FileSystem.h"
#include "tagheader/FieldDeclaration.h"
#include "tagheader/Preamble.h"

namespace qtx::platform {
class IDialogs;
}  // namespace qtx::platform

namespace qtx {

inline constexpr const char* UnexpectedEndOfFileText = "Unexpected end of file.";

// The most bytes at the start of a file that a header may occupy.  Real
// headers take a few tens of KiB (23450 and 28073 bytes at most with this
// system's schemas); a record that reaches beyond this limit fails the read.
inline constexpr std::int64_t HeaderRegionLimit = 1048576;
inline constexpr const char* HeaderRegionLimitText =
    "The header does not end within the first 1048576 bytes of the file.";

class TTagFile {
public:
    TTagFile() = default;
    TTagFile(const TTagFile&) = delete;
    TTagFile& operator=(const TTagFile&) = delete;

    // ---- fields ----
    platform::FileHandle Handle = platform::InvalidHandle;  // borrowed
    platform::IDialogs* Boxes = nullptr;                    // where its boxes go; none: the process default
    std::int16_t ErrorCode = 0;            // 0, or -1 once an error was reported (until the next Attach)
    std::uint32_t SystemError = 0;         // code of the last file call that failed, for its box
    bool Found = false;                    // result of the last FindTag
    std::int16_t Count = 0;                // entries in the table (counting pass: declarations seen)
    bool WriteEnabled = true;              // false while measuring: only ByteCount moves
    std::int32_t ByteCount = 0;            // size of the header being written or measured
    std::int16_t Capacity = 0;             // entries the table can hold
    std::unique_ptr<TFieldEntry[]> Table;  // none outside an operation
    std::uint16_t RawElementSize = 0;      // element size of the raw-block member being transferred
    // The header's field record while a table is built; the encoder and
    // decoder touch no byte outside it.
    std::span<std::uint8_t> Record;
    // The backend that Handle belongs to: the header object's.
    platform::IFileBackend* Files = &platform::SystemFiles();

    // ---- the file in memory ----
    std::int64_t Position = 0;          // of the next read or write
    std::vector<std::uint8_t> Image;    // the file's first bytes, as far as read
    bool ImageToEnd = false;            // Image holds the file up to its end
    std::int64_t Size = -1;             // of the file, once asked for
    std::vector<std::uint8_t> Pending;  // bytes written and not yet in the file
    std::int64_t PendingStart = 0;      // their offset in the file

    // ---- lifetime ----
    // Borrows Handle for one operation: no table, writing enabled, no error,
    // position 0, nothing read or pending.
    void Attach(platform::FileHandle h);
    // Releases the table, the record binding and what was read; pending
    // writes that were not flushed are dropped.
    void Detach();

    // ---- raw transfer ----
    // Exactly N bytes at the current position, or the read error box and false
    // (the limit box for bytes beyond HeaderRegionLimit).
    bool ReadBytes(void* Buffer, std::uint16_t N);
    // The N bytes at the current position when the image already holds them
    // (null otherwise, and nothing is read): the decoder's way round a copy.
    // Skip moves past bytes that Peek gave.
    const std::uint8_t* Peek(std::size_t N) const noexcept {
        return Position >= 0 && N <= Image.size() && static_cast<std::size_t>(Position) <= Image.size() - N
                   ? Image.data() + Position
                   : nullptr;
    }
    void Skip(std::size_t N) noexcept { Position += static_cast<std::int64_t>(N); }
    // N bytes at the current position, kept in memory until FlushWrites.  A
    // write that does not continue or overlap the pending bytes flushes them
    // first (and gives that result).
    bool WriteBytes(const void* Buffer, std::uint16_t N);
    // Puts the pending bytes into the file with one write call.  On failure:
    // one "Unexpected end of file." box, false, and the file gets back the
    // bytes and the length it had.
    bool FlushWrites();
    // Puts Bytes into the file at Start as FlushWrites puts the pending bytes
    // (one write call, the same undo and box on failure); Pending is left as it is.
    bool PutBytes(std::int64_t Start, std::span<const std::uint8_t> Bytes);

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
    // The current position.  64-bit so that recordings beyond 2 GiB keep a
    // meaningful size.
    std::int64_t FilePosition();
    // The size of the file (-1 when it cannot be told); taken once per
    // operation, the position is kept.
    std::int64_t FileSize();
    // Moves N bytes forward (N = 0 issues no seek).  Past the end is allowed.
    void SkipBytes(std::int64_t N);
    // ByteCount += N; ERangeError when the sum leaves the int32 range.
    void AddToCount(std::int64_t N);

    // ---- preamble ----
    static std::uint8_t PreambleChecksum(const TPreamble& P);
    // Reads the 136 bytes at offset 0 into P (partly, when the file is shorter).
    bool ReadPreamble(TPreamble& P);
    // Stores the checksum into P and writes P at offset 0 (pending until
    // FlushWrites).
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

private:
    // Reads on from the end of Image until it holds at least End bytes (at
    // least doubling it, at most up to HeaderRegionLimit) or the file ends.
    // False after a failed system call (its code in SystemError).
    bool LoadImage(std::int64_t End);
    // Puts Old (the Had bytes the file held at Start) back after a write of
    // Written bytes at Start failed half way.
    void PutBack(std::int64_t Start, const std::uint8_t* Old, std::int32_t Had, std::int32_t Written);
};

}  // namespace qtx
