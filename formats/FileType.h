// Choosing the file class by the name's extension, and opening a recording.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tsfile/StdFileTS.h"

namespace qtx {

// Indexed by file type code: 0 "TEM" (no class), 1 "QTD", 2 "QTX".
extern const std::array<std::string, 3> FileTypeExtensions;

// True and FileType := the code when the extension (upper-cased, a..z only) is
// in the table; otherwise false, FileType unchanged, and with ShowError the box
// "Invalid time series filename:\r<name>\rCheck the filename extension and the file type."
// The box goes to Boxes (none: the process default).
bool FileTypeFromName(const std::string& FileName, std::int16_t& FileType, bool ShowError,
                      platform::IDialogs* Boxes = nullptr);

// Destroys the object in FileObj, then creates a TFileQTD (code 1) or TFileQTX
// (code 2) with Mode, ShowErrors, Boxes and Files (where the file is opened).
// Mode 0 deletes an existing file first.  True when an object was created; exceptions of the constructor pass
// through with FileObj empty.
bool OpenTimeSeriesFile(std::unique_ptr<TStdFileTS>& FileObj, const std::string& FileName, std::int16_t FileType,
                        std::int16_t Mode, bool ShowErrors, platform::IDialogs* Boxes = nullptr,
                        platform::IFileBackend& Files = platform::SystemFiles());

}  // namespace qtx
