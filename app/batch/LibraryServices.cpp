/*
 * Supplies the batch run's default services from the library's own functions, with header checking
 * switched on.
 */
#include "app/batch/BatchExport.h"
#include "formats/FileType.h"
#include "formats/HeaderChecks.h"
#include "matexport/ExportHeader.h"

namespace qtx::batch {

TExportServices LibraryServices() {
    // Filled by position, so the order must match the member order of TExportServices.
    return {&qtx::FileTypeFromName, &qtx::OpenTimeSeriesFile, &qtx::ExportHeader, &qtx::HeaderContradictions};
}

}  // namespace qtx::batch
