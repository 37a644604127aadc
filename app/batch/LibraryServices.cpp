#include "app/batch/BatchExport.h"
#include "matexport/ExportHeader.h"
#include "formats/FileType.h"

namespace qtx::batch {

TExportServices LibraryServices() {
    return {&qtx::FileTypeFromName, &qtx::OpenTimeSeriesFile, &qtx::ExportHeader};
}

}  // namespace qtx::batch
