/// @file
/// @brief The texts of recordings for the rest of the world.
///
/// Recordings and MAT-files hold Windows-1252 bytes (channel names, units,
/// comments, event texts); terminals, Python and toolkits want UTF-8.  A
/// program that prints what a recording or the library says makes it safe for
/// a terminal line with escapeControls() and oneLine().
///
/// @code
///   qtx::Recording rec("run1.QTX");
///   std::string comment = qtx::windows1252ToUtf8(rec.header().comment);
///   std::cout << qtx::escapeControls(comment) << "\n";   // stays on its line
/// @endcode
#pragma once

#include <string>
#include <string_view>

#include "qtx/Visibility.h"

namespace qtx {

/// Windows-1252 bytes as UTF-8.  The five bytes that Windows-1252 leaves
/// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 control of the same
/// number, so that every byte survives the way back.
QTX_API std::string windows1252ToUtf8(std::string_view text);

/// UTF-8 as Windows-1252 bytes.  A character that Windows-1252 cannot hold,
/// and a byte that is not valid UTF-8, become '?'.
QTX_API std::string utf8ToWindows1252(std::string_view text);

/// A text for one line of a terminal: control characters (below 0x20, 0x7F,
/// and U+0080..U+009F) and the backslash written as C escapes (\\n, \\r, \\t,
/// \\e, \\\\, else \\ooo octal of each byte), so that no text from a file can
/// move the cursor or start a new line.  Other bytes pass unchanged.  On
/// Windows the backslash is the path separator and passes unchanged too.
QTX_API std::string escapeControls(std::string_view text);

/// A report of the library (ExportEvents::report(), which may break its text
/// with '\\r') on one line: each run of '\\r' and '\\n' becomes one space.
QTX_API std::string oneLine(std::string_view text);

}  // namespace qtx
