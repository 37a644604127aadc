// Texts between the library (single-byte std::string) and the toolkit (QString).
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace qtx::gui {

// A library text for display.  Box texts mix the library's Windows-1252 texts
// with file names in the file system's encoding (UTF-8): valid UTF-8 is taken
// as such, anything else as Windows-1252.  '\r' line breaks become '\n'.
QString DisplayText(const std::string& text);

// Windows-1252 bytes to QString.
QString FromWindows1252(const std::string& text);

// A path as the file system spells it, and back.
std::string PathBytes(const QString& path);
QString PathText(const std::string& bytes);

}  // namespace qtx::gui
