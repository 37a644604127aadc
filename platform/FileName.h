// The parts of a file name.  Names are '/'-separated paths; the extension is
// what follows the last dot of the last component, so that a dot in a folder
// name never counts.
#pragma once

#include <string>

namespace qtx::platform {

// The extension of FileName with its dot (".QTD", "." for a name ending in a
// dot), or "" when the last component has no dot.  The case is kept.
std::string ExtractFileExt(const std::string& FileName);

// FileName with its extension replaced by Extension, which brings its own dot
// (or is "" to drop the extension); appended when FileName has none.
std::string ChangeFileExt(const std::string& FileName, const std::string& Extension);

}  // namespace qtx::platform
