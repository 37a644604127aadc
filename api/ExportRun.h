// The batch behind qtx::exportBatch, on a run that the caller owns: the
// window keeps its run (its services, and the file object a run leaves
// behind) and still exports as every other front end does.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/batch/BatchExport.h"
#include "qtx/Export.h"

namespace qtx::api {

// Exports Recordings through Run, telling Events as exportBatch does.  Run's
// file object stays alive after the call, and its boxes outside a run go
// where the caller set them.
std::vector<ExportResult> ExportThrough(batch::TBatchExport& Run, std::span<const std::filesystem::path> Recordings,
                                        const ExportOptions& Options, ExportEvents& Events);

}  // namespace qtx::api
