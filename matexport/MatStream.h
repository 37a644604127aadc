// Saving a MAT-file whose content is too large to build in memory first (the
// samples matrix): the content is written into a temporary file beside the
// target, at the offsets the producer chooses, and takes the target's name
// only when all of it was written, as SaveMatFile does for content in memory.
// Both go through the platform's atomic replace, or to the staging receiver
// the caller gives (the batch's group commit).
#pragma once

#include <span>
#include <string>

#include "platform/AtomicFile.h"

namespace qtx {

// The temporary file of a MAT-file being saved.  Writes go to a given offset,
// so that a matrix, stored column after column, can be filled from data that
// arrive row after row; a gap left behind reads as zero bytes.
using TMatFileSink = platform::FileSink;

// Receives MAT-files instead of putting each in place on its own, so that a
// batch run can make many of them durable together.
class TMatStaging {
public:
    virtual ~TMatStaging() = default;
    // True when the file was taken (it is in place only after the receiver
    // commits it); false when it was refused or Produce failed, the target
    // left as it was.
    virtual bool Stage(const std::string& Path, const platform::FileProducer& Produce) noexcept = 0;
};

// The content written by Produce goes to a fresh temporary file in Path's
// folder, which is made durable and renamed over Path; with a Staging
// receiver it goes to the receiver instead.  The temporary and the target are
// files of Files (the backend the recording was opened through, so that an
// export over an in-memory backend writes its MAT-file there).  An exception from Produce or any
// failure (create, write, flush, rename; a target that may not be replaced)
// removes the temporary file and leaves Path exactly as it was; the result is
// then false.  Never throws.
bool SaveMatFileWith(const std::string& Path, const platform::FileProducer& Produce, TMatStaging* Staging = nullptr,
                     platform::IFileBackend& Files = platform::SystemFiles()) noexcept;

}  // namespace qtx
