// The batch run: exports the header of every file in a list to its MAT-file.
//
// Both front ends (the window and the command-line exporter) drive the same
// run.  It needs no toolkit: it sees the list as ordered rows (path, message),
// writes its progress text into a sink, switches the start command off and on,
// and shows its boxes through a platform::IDialogs.  The three library
// functions it calls are reached through TExportServices, so the run can be
// exercised with stand-ins instead of real recordings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "matexport/ExportHeader.h"
#include "platform/Dialogs.h"
#include "platform/OneFile.h"
#include "tsfile/StdFileTS.h"

namespace qtx::batch {

// Row messages and box texts of the run.
inline constexpr const char* MsgExported = "exported";
inline constexpr const char* MsgProcessingError = "Processing error";
inline constexpr const char* MsgFatalError = "Fatal error";
inline constexpr const char* MsgEmptyList = "File list is empty!";
inline constexpr const char* MsgExporting = "exporting...";

// Causes of a failed row, for a person (the row message stays one of the three
// above).  A system's own cause ("No such file or directory", "Is a directory",
// "Permission denied", "held by another process", ...) is used as it is for
// the recording, and after CauseMatWrite for the MAT-file.
inline constexpr const char* CauseUnknownExtension = "unknown extension";
inline constexpr const char* CauseHeaderTooShort = "header too short";
inline constexpr const char* CauseHeaderUnreadable = "cannot read the header";
inline constexpr const char* CauseHeaderUnfit = "a header value does not fit the MAT-file";
inline constexpr const char* CauseSamples = "the samples could not be exported";
inline constexpr const char* CauseMatReadOnly = "MAT-file is read-only";
inline constexpr const char* CauseMatHeld = "MAT-file is held by another process";
inline constexpr const char* CauseMatWrite = "cannot write the MAT-file: ";
inline constexpr const char* CauseUnexpected = "unexpected failure";

// The MAT-files of a run are made durable together, a group at a time: when
// this many wait, or when the oldest has waited this long.
inline constexpr std::size_t GroupFiles = 256;
inline constexpr double GroupSeconds = 0.5;

// "File <Index> of <Count> exported"
std::string ProgressText(std::int32_t Index, std::int32_t Count);

// The library functions the run calls, with the signatures of
// formats/FileType.h and matexport/ExportHeader.h.  Each is given the boxes
// its reports go to (never null); a file object keeps them (they outlive it).
// The open is given the backend its file object opens through, the export the
// receiver its MAT-file goes to.
struct TExportServices {
    std::function<bool(const std::string& FileName, std::int16_t& FileType, bool ShowError, platform::IDialogs* Boxes)>
        FileTypeFromName;
    std::function<bool(std::unique_ptr<TStdFileTS>& FileObj, const std::string& FileName, std::int16_t FileType,
                       std::int16_t Mode, bool ShowErrors, platform::IDialogs* Boxes, platform::IFileBackend& Files)>
        OpenTimeSeriesFile;
    std::function<bool(const std::string& FileName, TStdFileTS* File, const TExportOptions& Options,
                       platform::IDialogs* Boxes, TMatStaging* Staging)>
        ExportHeader;
    // Optional, as formats/HeaderChecks.h: what contradicts itself in the
    // header of an opened recording, one warning each.  Unset, no header is
    // checked.
    std::function<std::vector<std::string>(const TStdFileTS& File)> HeaderContradictions;
};

// The real functions.  Defined apart from the run, so that a program which
// passes its own services does not need the format classes and the MAT export.
TExportServices LibraryServices();

// The ordered rows of the list.  Index runs from 0 to Count() - 1.
class IRowList {
public:
    virtual ~IRowList() = default;
    virtual std::size_t Count() const = 0;
    virtual std::string Path(std::size_t Index) const = 0;
    virtual void SetMessage(std::size_t Index, const std::string& Message) = 0;
    // Why a row failed, set just before its message (empty for a row that did
    // not fail, and when the run clears the rows).
    virtual void SetCause(std::size_t /*Index*/, const std::string& /*Cause*/) {}
    // Something a row's user should know although it succeeded.
    virtual void AddWarning(std::size_t /*Index*/, const std::string& /*Warning*/) {}
    // A box the library showed while the row was processed, when the run
    // keeps boxes with their rows (TBatchExport::BoxesWithRows); set before
    // the row's cause and message.
    virtual void AddBox(std::size_t /*Index*/, const std::string& /*Text*/) {}
    // Shows the rows as they are now; called after each file.
    virtual void Repaint() {}
};

// Where the progress text goes.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void ShowProgress(const std::string& Text) = 0;
    // Shows the whole front end as it is now; called once when the run starts.
    virtual void RepaintAll() {}
};

// The command that starts a run.
class IStartCommand {
public:
    virtual ~IStartCommand() = default;
    virtual void SetStartEnabled(bool Enabled) = 0;
};

// The list a front end makes of the names it is given: a folder stands for
// the QTD and QTX recordings directly in it (extension in any case; not its
// subfolders), sorted by name without regard to case, each as Folder/name;
// a folder without any, and any other name, stands for itself.
std::vector<std::string> ExpandFolders(const std::vector<std::string>& Names);

// A plain list of rows, for front ends that keep no list of their own.
struct TBatchRow {
    std::string Path;
    std::string Message;
    std::string Cause;
    std::vector<std::string> Warnings;
    std::vector<std::string> Boxes;
};

class TRowVector : public IRowList {
public:
    std::vector<TBatchRow> Rows;

    TRowVector() = default;
    explicit TRowVector(const std::vector<std::string>& Paths);
    std::size_t Count() const override { return Rows.size(); }
    std::string Path(std::size_t Index) const override { return Rows.at(Index).Path; }
    void SetMessage(std::size_t Index, const std::string& Message) override { Rows.at(Index).Message = Message; }
    void SetCause(std::size_t Index, const std::string& Cause) override { Rows.at(Index).Cause = Cause; }
    void AddWarning(std::size_t Index, const std::string& Warning) override {
        Rows.at(Index).Warnings.push_back(Warning);
    }
    void AddBox(std::size_t Index, const std::string& Text) override { Rows.at(Index).Boxes.push_back(Text); }
};

// The run and the file object it leaves behind.
class TBatchExport {
public:
    // Every service must be set (std::invalid_argument otherwise).  Files:
    // where the recordings are opened (must outlive the object).
    explicit TBatchExport(TExportServices Services = LibraryServices(),
                          platform::IFileBackend& Files = platform::SystemFiles());
    ~TBatchExport();
    TBatchExport(const TBatchExport&) = delete;
    TBatchExport& operator=(const TBatchExport&) = delete;

    // One run over all rows, in list order:
    //  - no rows: the error box "File list is empty!" and nothing else;
    //  - otherwise every message and cause is cleared, the progress reads
    //    "exporting...", the start command is disabled and everything
    //    repainted; then for each row the type is found from the name (box
    //    when unknown), the file is opened for reading (boxes enabled) into
    //    CurrentFile, replacing the previous object, and exported; the
    //    progress reads "File i of n exported", the start command is enabled
    //    again and the rows are repainted.
    //  - a row's message becomes "Processing error" (export failed) or "Fatal
    //    error" (an exception), with its cause, at once; "exported" only once
    //    its MAT-file is committed: the MAT-files wait in a group (see
    //    GroupFiles) that is made durable together and then put in place, so a
    //    row may get its message after later rows were processed.  When the
    //    commit refuses a file, its row fails after all.  After a crash or a
    //    kill each MAT-file is the old one or the complete new one; a finished
    //    run leaves no temporary file.
    //  - a row whose MAT-file was already written by an earlier row of the run
    //    gets a warning naming that row.
    //  - a row whose recording opened gets a warning for each contradiction in
    //    its header (when the service is set); the export goes on as before.
    //  - the recording of a row is opened once: its header and its samples
    //    come from that one file, also when its name is replaced or deleted
    //    during the export.
    //  - with BoxesWithRows, the library's boxes of a row go to the row
    //    (IRowList::AddBox) instead of Dialogs, so that a front end prints
    //    them with the row; a row that failed because of its name or because
    //    its recording could not be opened or its header read keeps only its
    //    cause, which says it.
    // Dialogs receives the run's own box and, while the run lasts, every box of
    // the library's objects (they are made with FileDialogs()).
    void Process(IRowList& Rows, IProgressSink& Progress, IStartCommand& Start, platform::IDialogs& Dialogs);

    // Destroys the current file object (the owner calls it when it closes).
    void ReleaseFile() noexcept;

    // The boxes the run gives the library's objects: they pass each box on to
    // the run's Dialogs while a run lasts, and outside a run to Idle (none:
    // the process default), where the file object left behind reports.
    platform::IDialogs& FileDialogs() noexcept { return FileBoxes_; }
    void SetIdleDialogs(platform::IDialogs* Idle) noexcept { FileBoxes_.Idle = Idle; }

    std::string CurrentName;                  // path of the file being processed
    std::unique_ptr<TStdFileTS> CurrentFile;  // alive until the next open or ReleaseFile
    std::int32_t FileCount = 0;               // rows when the run started
    TExportOptions ExportOptions;             // given to every export of a run
    bool BoxesWithRows = false;               // see Process

private:
    class RunBoxes final : public platform::IDialogs {
    public:
        void ErrorBox(const std::string& Text) override;
        bool ConfirmBox(const std::string& Text) override;

        platform::IDialogs* Idle = nullptr;
        platform::IDialogs* Run = nullptr;        // while a run lasts
        std::vector<std::string>* Row = nullptr;  // the box texts of the row being processed
        bool KeepWithRow = false;                 // a row's boxes stay in Row only
    };

    TExportServices Services_;
    platform::IFileBackend& Files_;
    RunBoxes FileBoxes_;
    // The file the current row reads (see Process), alive as long as the file object.
    std::unique_ptr<platform::OneFileBackend> CurrentSource_;
};

}  // namespace qtx::batch
