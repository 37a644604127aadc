// Text conversions between the recordings' single-byte texts and the rest of
// the world.
//
// Recordings and MAT-files hold Windows-1252 bytes; terminals, Python and Qt
// want UTF-8.  The five bytes that Windows-1252 leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 control of the same number, as Windows
// itself converts them, so that every byte survives a round trip.
#pragma once

#include <string>
#include <string_view>

namespace qtx::platform {

// Windows-1252 bytes to UTF-8.
std::string Windows1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252 bytes.  A character that Windows-1252 cannot hold, and
// a byte that is not valid UTF-8, become '?'.
std::string Utf8ToWindows1252(std::string_view text);

// A text for one line of a terminal: control characters (below 0x20, 0x7F, and
// the C1 controls U+0080..U+009F) and the backslash are written as C escapes
// (\n, \r, \t, \e, \\, else \ooo octal of each byte), so that no text from a
// file can move the cursor, retitle the terminal or start a new line.  Other
// bytes, UTF-8 or not, pass unchanged.  On Windows the backslash is the path
// separator and passes unchanged too.
std::string EscapeControls(std::string_view text);

}  // namespace qtx::platform
