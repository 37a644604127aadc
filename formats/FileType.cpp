#include "formats/FileType.h"

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"

namespace qtx {

const std::array<std::string, 3> FileTypeExtensions = {"TEM", "QTD", "QTX"};

namespace {

// The extension with its dot.  Only a..z are upper-cased: the names are
// single-byte ANSI text and other bytes must compare as they are.
std::string UpperExtension(const std::string& name) {
    std::string ext = platform::ExtractFileExt(name);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

}  // namespace

bool FileTypeFromName(const std::string& FileName, std::int16_t& FileType, bool ShowError, platform::IDialogs* Boxes) {
    const std::string ext = UpperExtension(FileName);
    if (!ext.empty()) {
        for (std::size_t code = 0; code < FileTypeExtensions.size(); ++code) {
            if (ext == "." + FileTypeExtensions[code]) {
                FileType = RangeCast<std::int16_t>(code);
                return true;
            }
        }
    }
    if (ShowError)
        platform::DialogsOr(Boxes).ErrorBox("Invalid time series filename:\r" + FileName +
                                            "\rCheck the filename extension and the file type.");
    return false;
}

bool OpenTimeSeriesFile(std::unique_ptr<TStdFileTS>& FileObj, const std::string& FileName, std::int16_t FileType,
                        std::int16_t Mode, bool ShowErrors, platform::IDialogs* Boxes, platform::IFileBackend& Files) {
    // The previous object goes first, whatever follows: it may hold the very
    // file that is about to be opened or replaced.
    FileObj.reset();
    if (FileType != 1 && FileType != 2) return false;

    if (Mode == ModeCreate && Files.Exists(FileName)) (void)Files.Delete(FileName);

    // The name is passed whole: a path cut to a fixed length would name some
    // other file (or none).  FileObj is assigned only once the constructor has
    // returned, so an exception leaves it empty.
    if (FileType == 1)
        FileObj = std::make_unique<TFileQTD>(Mode, FileName, ShowErrors, Boxes, Files);
    else
        FileObj = std::make_unique<TFileQTX>(Mode, FileName, ShowErrors, Boxes, Files);
    return true;
}

}  // namespace qtx
