/*
 * Each function hands its text to one platform helper and returns the result, so the conversion
 * rules live there; only oneLine copies its view first.
 */
#include "qtx/Text.h"

#include "platform/Dialogs.h"
#include "platform/Text.h"

namespace qtx {

std::string windows1252ToUtf8(std::string_view text) { return platform::Windows1252ToUtf8(text); }

std::string utf8ToWindows1252(std::string_view text) { return platform::Utf8ToWindows1252(text); }

std::string escapeControls(std::string_view text) { return platform::EscapeControls(text); }

std::string oneLine(std::string_view text) { return platform::BoxTextAsLine(std::string(text)); }

}  // namespace qtx
