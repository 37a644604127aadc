#include "app/batch/BatchExport.h"

#include <stdexcept>

#include "platform/Numeric.h"

namespace qtx::batch {

std::string ProgressText(std::int32_t Index, std::int32_t Count) {
    return "File " + std::to_string(Index) + " of " + std::to_string(Count) + " exported";
}

TRowVector::TRowVector(const std::vector<std::string>& Paths) {
    Rows.reserve(Paths.size());
    for (const auto& p : Paths) Rows.push_back({p, {}});
}

TBatchExport::TBatchExport(TExportServices Services) : Services_(std::move(Services)) {
    if (!Services_.FileTypeFromName || !Services_.OpenTimeSeriesFile || !Services_.ExportHeader)
        throw std::invalid_argument("TBatchExport: every export service must be set");
}

TBatchExport::~TBatchExport() = default;

void TBatchExport::Process(IRowList& Rows, IProgressSink& Progress, IStartCommand& Start,
                           platform::IDialogs& Dialogs) {
    // The library shows its boxes through the installed dialogs; during the run
    // they must reach the same place as the run's own.
    platform::ScopedDialogs boxes(Dialogs);

    FileCount = RangeCast<std::int32_t>(Rows.Count());
    if (FileCount == 0) {
        Dialogs.ErrorBox(MsgEmptyList);
        return;
    }

    for (std::int32_t i = 0; i < FileCount; ++i) Rows.SetMessage(static_cast<std::size_t>(i), "");

    Progress.ShowProgress(MsgExporting);
    Start.SetStartEnabled(false);
    Progress.RepaintAll();

    for (std::int32_t i = 0; i < FileCount; ++i) {
        const auto row = static_cast<std::size_t>(i);
        try {
            CurrentName = Rows.Path(row);
            // Stays unknown when the extension is not recognised; the open then
            // only releases the previous object and the export fails.
            std::int16_t fileType = -1;
            Services_.FileTypeFromName(CurrentName, fileType, true);
            Services_.OpenTimeSeriesFile(CurrentFile, CurrentName, fileType, ModeRead, true);
            const bool exported = Services_.ExportHeader(CurrentName, CurrentFile.get(), ExportOptions);
            Rows.SetMessage(row, exported ? MsgExported : MsgProcessingError);
        } catch (...) {
            Rows.SetMessage(row, MsgFatalError);
        }
        Progress.ShowProgress(ProgressText(i + 1, FileCount));
        Start.SetStartEnabled(true);
        Rows.Repaint();
    }
}

}  // namespace qtx::batch
