// Saving a MAT-file whose content is too large to build in memory first (the
// samples matrix): the content is written into a temporary file beside the
// target, at the offsets the producer chooses, and takes the target's name
// only when all of it was written, as SaveMatFile does for content in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qtx {

// The temporary file of a MAT-file being saved.  Writes go to a given offset,
// so that a matrix, stored column after column, can be filled from data that
// arrive row after row; a gap left behind reads as zero bytes.
class TMatFileSink {
public:
    virtual ~TMatFileSink() = default;
    // Writes all of Data at Offset; std::system_error on failure.
    virtual void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) = 0;
};

// The content written by Produce goes to a fresh temporary file in Path's
// folder, which is flushed to disk, closed and renamed over Path.  An
// exception from Produce or any failure (create, write, flush, close, rename;
// a target that may not be replaced) removes the temporary file and leaves
// Path exactly as it was; the result is then false.  Never throws.
bool SaveMatFileWith(const std::string& Path, const std::function<void(TMatFileSink&)>& Produce) noexcept;

}  // namespace qtx
