#include "matexport/MatStream.h"

namespace qtx {

bool SaveMatFileWith(const std::string& Path, const platform::FileProducer& Produce, TMatStaging* Staging) noexcept {
    try {
        if (Staging != nullptr) return Staging->Stage(Path, Produce);
        return platform::ReplaceFileWith(Path, Produce).Ok();
    } catch (...) {
        return false;
    }
}

}  // namespace qtx
