#include "matexport/MatStream.h"

namespace qtx {

namespace {

thread_local TMatStaging* g_staging = nullptr;

}  // namespace

bool SaveMatFileWith(const std::string& Path, const platform::FileProducer& Produce) noexcept {
    try {
        if (g_staging != nullptr) return g_staging->Stage(Path, Produce);
        return platform::ReplaceFileWith(Path, Produce).Ok();
    } catch (...) {
        return false;
    }
}

TScopedMatStaging::TScopedMatStaging(TMatStaging& Staging) noexcept : Previous_(g_staging) { g_staging = &Staging; }

TScopedMatStaging::~TScopedMatStaging() { g_staging = Previous_; }

}  // namespace qtx
