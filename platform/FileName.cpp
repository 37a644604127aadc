/*
 * Splits off or replaces a file name's extension by text alone, without looking at the disk; both
 * functions rely on ExtensionStart.
 */
#include "platform/FileName.h"

namespace qtx::platform {

namespace {

// Where the extension starts, or npos when there is none.
std::size_t ExtensionStart(const std::string& FileName) {
    const std::size_t dot = FileName.rfind('.');
#ifdef _WIN32
    const std::size_t slash = FileName.find_last_of("/\\:");
#else
    const std::size_t slash = FileName.rfind('/');
#endif
    // In "a.b/c" the dot at 1 lies before the slash at 3, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

}  // namespace

std::string ExtractFileExt(const std::string& FileName) {
    const std::size_t start = ExtensionStart(FileName);
    return start == std::string::npos ? std::string() : FileName.substr(start);
}

std::string ChangeFileExt(const std::string& FileName, const std::string& Extension) {
    // With npos, substr keeps the whole name, which is how Extension gets appended.
    return FileName.substr(0, ExtensionStart(FileName)) + Extension;
}

}  // namespace qtx::platform
