// What a recording's bulk reads keep from one call to the next.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/FileSystem.h"

namespace qtx::bulk_read {

// The read handle of a stream of bulk reads, opened by the first read and
// kept until the owner ends, so that a program working through a recording
// in pieces pays for one open instead of one per piece.  The file is held
// (as its open holds it: shared by readers) only while a read runs: between
// reads others may open, replace or delete it, and the handle goes on reading
// the file it opened.
//
// It also keeps the scale tables that reads of whole int16 frames work out
// from the channels' scaling, with the scaling they were made for.
class TBulkFile {
public:
    TBulkFile() = default;
    ~TBulkFile() { Close(); }
    TBulkFile(const TBulkFile&) = delete;
    TBulkFile& operator=(const TBulkFile&) = delete;

    // The kept handle, with the backend it came from: a file object of
    // another backend opens its own.
    platform::File Handle;

    // Where the handle stands in the file, or -1 when that is not known (a
    // new handle, a failed seek or read).
    std::int64_t Position = -1;

    void Close() noexcept {
        Handle.Close();
        Position = -1;
    }

    struct TScaleTables {
        // The scaling the tables were made for: gain, offset and kind of each
        // frame position, and the sample format.
        int Format = -1;
        std::vector<float> KeyGain, KeyOffset;
        std::vector<std::uint16_t> KeyKind;
        // Scale pairs repeated over Period values (whole frames and whole
        // vector blocks) and on for one more block (TableRunOn), so that a loop
        // may start anywhere in the period; in double and for int16 codes in
        // single too; empty when some position needs another path.  Fused:
        // every int16 sum is exact in a double (TInt16Scale).
        std::size_t Period = 0;
        std::vector<double> Gain, Offset;
        std::vector<float> SingleGain, SingleOffset;
        bool Fused = false;
        // Normalised singles: what their loop needs to know of each pair.
        std::vector<std::int32_t> GainExp, GainZero, OffsetLow, OffsetTop, FieldLow, FieldSpan;
    };
    TScaleTables Tables;
};

}  // namespace qtx::bulk_read
