#include "app/batch/BatchExport.h"
#include "formats/FileType.h"
#include "formats/HeaderChecks.h"
#include "matexport/ExportHeader.h"

namespace qtx::batch {

TExportServices LibraryServices() {
    return {[](const std::string& FileName, std::int16_t& FileType, bool ShowError, platform::IDialogs& Boxes) {
                return qtx::FileTypeFromName(FileName, FileType, ShowError, &Boxes);
            },
            [](std::unique_ptr<TStdFileTS>& FileObj, const std::string& FileName, std::int16_t FileType,
               std::int16_t Mode, bool ShowErrors, platform::IDialogs& Boxes) {
                return qtx::OpenTimeSeriesFile(FileObj, FileName, FileType, Mode, ShowErrors, &Boxes);
            },
            [](const std::string& FileName, TStdFileTS* File, const TExportOptions& Options,
               platform::IDialogs& Boxes) { return qtx::ExportHeader(FileName, File, Options, &Boxes); },
            &qtx::HeaderContradictions};
}

}  // namespace qtx::batch
