/*
 * Routes a MAT-file's producer to the staging receiver or the platform's atomic replace, and
 * reports any exception as false.
 */
#include "matexport/MatStream.h"

namespace qtx {

bool SaveMatFileWith(const std::string& Path, const platform::FileProducer& Produce, TMatStaging* Staging,
                     platform::IFileBackend& Files) noexcept {
    try {
        if (Staging != nullptr) return Staging->Stage(Path, Produce);
        return platform::ReplaceFileWith(Path, Produce, Files).Ok();
    } catch (...) {
        return false;
    }
}

}  // namespace qtx
