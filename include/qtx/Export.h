/// @file
/// @brief Exporting recordings to MATLAB Level 4 MAT-files.
///
/// @code
///   qtx::ExportResult r = qtx::exportMat("run1.QTX");      // writes run1.MAT
///   if (!r.exported()) std::cerr << r.recording << ": " << r.causeText << "\n";
///
///   qtx::ExportOptions full;
///   full.full = true;                                       // as qtx2mat --full
///   std::vector<std::filesystem::path> files = {"a.QTD", "b.QTX"};
///   for (const qtx::ExportResult& r : qtx::exportBatch(files, full))
///       std::cout << r.recording << ": " << r.message() << "\n";
/// @endcode
///
/// The MAT-file of a recording has the recording's path with the extension
/// ".MAT" (matPathFor()).  The standard export holds the header variables only;
/// the options add variables after them, never change them.  A failed export
/// leaves an existing MAT-file of that name as it was and no partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qtx/Visibility.h"

namespace qtx {

/// What an export writes beyond the standard header variables (the options of
/// qtx2mat; all off is the standard MAT-file).
struct ExportOptions {
    /// qtx2mat --full: also the @c qtx_ variables (sample format code, frame
    /// layout, channel kinds and scale pairs, event texts) that a reader needs
    /// for physical values.
    bool full = false;
    /// qtx2mat --data: also @c qtx_data, last: the physical values, one row per
    /// frame and one column per exported channel, single precision.
    bool data = false;
    /// qtx2mat --double: @c qtx_data in double precision (implies #data).
    bool dataDouble = false;
};

/// The outcome of one recording, as the window's row and qtx2mat's line show it.
enum class ExportOutcome : std::uint8_t {
    Exported,         ///< "exported": the MAT-file is in place and durable
    ProcessingError,  ///< "Processing error": the export failed; the cause says why
    FatalError,       ///< "Fatal error": an unexpected exception; the cause is its text
};

/// Why a recording was not exported.
enum class ExportCause : std::uint8_t {
    None,              ///< exported
    UnknownExtension,  ///< the name has neither .QTD nor .QTX as extension
    Recording,         ///< the recording could not be opened: the system's own words
    HeaderTooShort,    ///< the file ends inside its header
    HeaderUnreadable,  ///< the header could not be read (the text gives the library's report)
    HeaderUnfit,       ///< a header value does not fit the MAT-file
    Samples,           ///< the samples could not be read or converted (qtx_data)
    MatReadOnly,       ///< the MAT-file exists and is read-only
    MatHeld,           ///< another process holds the MAT-file
    MatWrite,          ///< the MAT-file could not be written: the system's own words follow
    Unexpected,        ///< an exception escaped the export (ExportOutcome::FatalError)
};

/// The result of exporting one recording.
struct ExportResult {
    std::filesystem::path recording;                         ///< the recording, as given
    std::filesystem::path matFile;                           ///< its MAT-file (matPathFor(recording))
    ExportOutcome outcome = ExportOutcome::ProcessingError;  ///< what happened
    ExportCause cause = ExportCause::None;                   ///< why it failed (None when exported)
    /// The cause for a person, on one line (empty when exported), e.g.
    /// "No such file or directory" or "MAT-file is read-only".
    std::string causeText;
    /// What the user should know although the export may have succeeded:
    /// contradictions in the header, a MAT-file written twice in one batch.
    std::vector<std::string> warnings;
    /// The reports (error boxes of the library) raised while this recording
    /// was processed, oldest first, each on one line; a report that says no
    /// more than causeText is left out.  They stay with the result and do not
    /// reach ExportEvents::report, so that a front end shows them with their
    /// file.
    std::vector<std::string> reports;

    /// True when the MAT-file was written.
    bool exported() const noexcept { return outcome == ExportOutcome::Exported; }
    /// "exported", "Processing error" or "Fatal error".
    QTX_API std::string message() const;
};

/// The text of an outcome: "exported", "Processing error" or "Fatal error".
QTX_API const char* outcomeText(ExportOutcome outcome) noexcept;

/// The MAT-file path of a recording: its extension replaced by ".MAT", or
/// ".MAT" appended when the name has none.
QTX_API std::filesystem::path matPathFor(const std::filesystem::path& recording);

/// What a batch tells its caller while it runs, in this order: started(),
/// progress("exporting..."), startEnabled(false); then per recording
/// fileStarted(), any report() and confirm() of its file, progress("File i of n
/// exported"), startEnabled(true) and filesShown(); finished() of a recording
/// comes when its outcome is final, which for an exported file is when its
/// group of MAT-files has been made durable (possibly after later recordings
/// were processed).  Every call is made on the thread that runs the batch.
/// Every member has a default that does nothing (confirm() answers No).
class QTX_API ExportEvents {
public:
    virtual ~ExportEvents();
    /// The batch starts on count recordings (never called for an empty list).
    virtual void started(std::size_t count);
    /// The batch's progress text: "exporting...", then "File i of n exported".
    virtual void progress(const std::string& text);
    /// Whether a front end should let the user start another batch now.
    virtual void startEnabled(bool enabled);
    /// The recording at index is about to be opened.
    virtual void fileStarted(std::size_t index, const std::filesystem::path& recording);
    /// An error report (an error box of the library, or "File list is empty!").
    /// Texts may hold '\\r' line breaks.
    virtual void report(const std::string& text);
    /// A question of the library (Yes or No); true answers Yes.
    virtual bool confirm(const std::string& text);
    /// The outcome of the recording at index is final.
    virtual void finished(std::size_t index, const ExportResult& result);
    /// A recording was processed: a front end may show its rows now.
    virtual void filesShown();
};

/// Exports one recording to matPathFor(recording) and makes the MAT-file
/// durable before it returns.  Never throws for a failed export (the result
/// says why); throws std::bad_alloc when memory runs out.
QTX_API ExportResult exportMat(const std::filesystem::path& recording, const ExportOptions& options = {});

/// Exports every recording in list order, as qtx2mat and the window do.  The
/// MAT-files are made durable in groups (up to 256 files, or half a second):
/// after a crash or a kill each MAT-file is either the old one or the complete
/// new one.  Returns one result per recording, in list order.  An empty list
/// reports "File list is empty!" through events and returns no result.
/// Events (optional) must outlive the call.
QTX_API std::vector<ExportResult> exportBatch(std::span<const std::filesystem::path> recordings,
                                              const ExportOptions& options = {}, ExportEvents* events = nullptr);

/// A batch export for a front end that runs batch after batch on a list the
/// user keeps (the window): the recording a batch opened last stays open until
/// the next batch opens another or release() is called, as the window keeps
/// it; reports and questions of the library reach ExportEvents::report() and
/// ExportEvents::confirm() when they happen, and are also kept in the result of
/// the recording being processed.
///
/// @code
///   qtx::ExportSession session;
///   MyWindowEvents events;                  // rows, progress, boxes
///   session.setIdleEvents(&events);         // the recording left open reports there too
///   session.run(files, options, events);    // the same run as exportBatch()
///   ...
///   session.release();                      // the window closes
/// @endcode
class QTX_API ExportSession {
public:
    /// A session over the library's own recordings and MAT export.
    ExportSession();
    /// Lets the recording left open go, with the idle events (if any) still there.
    ~ExportSession();
    ///@{
    /// Takes over the other's recording; the other may then only be destroyed
    /// or assigned to.
    ExportSession(ExportSession&&) noexcept;
    ExportSession& operator=(ExportSession&&) noexcept;
    ///@}
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    /// Exports every recording in list order, in the order of events and with
    /// the results of exportBatch(); the recording of the last row opened stays
    /// open afterwards.  An empty list reports "File list is empty!" through
    /// events, changes nothing else and returns no result.
    std::vector<ExportResult> run(std::span<const std::filesystem::path> recordings, const ExportOptions& options,
                                  ExportEvents& events);

    /// Where the recording left open reports between batches (only report()
    /// and confirm() are called); null: standard error, questions answered No.
    /// Events (when set) must outlive the session or the next call.
    void setIdleEvents(ExportEvents* events) noexcept;

    /// Closes the recording left open by the last batch, if any.
    void release() noexcept;

    /// The library's side of a session (not part of the API).
    class Impl;

private:
    explicit ExportSession(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

/// The recordings a list of names stands for, as qtx2mat takes them: a folder
/// stands for the QTD and QTX files directly in it (sorted by name, ignoring
/// case; not recursive), any other name for itself.  A folder without
/// recordings stays in the list, so that its export says why it failed.
QTX_API std::vector<std::string> expandFolders(const std::vector<std::string>& names);

}  // namespace qtx
