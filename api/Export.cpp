/*
 * Runs the batch exporter and returns what happened as one ExportResult per recording, in the
 * order given. RunFront plays each role the run expects of a front end: the run takes its paths
 * from it, and the messages, causes, boxes and warnings that come back fill the results while
 * ExportEvents is told as things happen. ExportThrough drives a run owned by its caller;
 * exportBatch makes a run for a single call, and exportMat is a batch of one.
 */
#include "qtx/Export.h"

#include <optional>
#include <string_view>

#include "api/Engine.h"
#include "api/ExportRun.h"
#include "app/batch/BatchExport.h"
#include "matexport/ExportHeader.h"
#include "platform/Dialogs.h"

namespace qtx {

namespace {

// substr shortens the piece when text is shorter than prefix, so the comparison is then simply
// false.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The run gives its causes as texts; the code is read back from the text it
// chose, the system's own words being those that match no text of the run.
ExportCause CauseOf(ExportOutcome outcome, const std::string& text) {
    using namespace qtx::batch;
    // The outcome decides first: an exported row has no cause and a fatal one is Unexpected
    // whatever its text says. Only a processing error has its text compared.
    if (outcome == ExportOutcome::Exported) return ExportCause::None;
    if (outcome == ExportOutcome::FatalError) return ExportCause::Unexpected;
    if (text == CauseUnknownExtension) return ExportCause::UnknownExtension;
    if (text == CauseHeaderTooShort) return ExportCause::HeaderTooShort;
    // This cause and CauseMatWrite are matched by prefix, so further words may follow them; the
    // other constants must match the whole text.
    if (StartsWith(text, CauseHeaderUnreadable)) return ExportCause::HeaderUnreadable;
    if (text == CauseHeaderUnfit) return ExportCause::HeaderUnfit;
    if (text == CauseSamples) return ExportCause::Samples;
    if (text == CauseMatReadOnly) return ExportCause::MatReadOnly;
    if (text == CauseMatHeld) return ExportCause::MatHeld;
    if (StartsWith(text, CauseMatWrite)) return ExportCause::MatWrite;
    // A cause constant added to the run needs its own branch above, or its rows end up here as
    // Recording.
    return ExportCause::Recording;
}

std::optional<ExportOutcome> OutcomeOf(const std::string& message) {
    if (message == batch::MsgExported) return ExportOutcome::Exported;
    if (message == batch::MsgProcessingError) return ExportOutcome::ProcessingError;
    if (message == batch::MsgFatalError) return ExportOutcome::FatalError;
    return std::nullopt;
}

// The batch run's front end: its rows become results, everything else an event.
class RunFront final : public batch::IRowList,
                       public batch::IProgressSink,
                       public batch::IStartCommand,
                       public platform::IDialogs {
public:
    // All results are made up front, so a row index of the run is also the index into results_,
    // and a recording listed twice gets two separate rows.
    RunFront(std::span<const std::filesystem::path> recordings, ExportEvents& events) : events_(events) {
        results_.reserve(recordings.size());
        for (const std::filesystem::path& p : recordings) {
            ExportResult r;
            r.recording = p;
            r.matFile = matPathFor(p);
            results_.push_back(std::move(r));
        }
    }

    // Call this last: it empties results_, and a row method called afterwards would throw from
    // at().
    std::vector<ExportResult> Take() { return std::move(results_); }

    std::size_t Count() const override { return results_.size(); }
    // The run asks for a row's path when it starts on its file (and again to
    // name a row in a warning): only the first ask starts the file.
    std::string Path(std::size_t index) const override {
        // started_ is the highest row begun so far. Asks for rows 0, 0, 1, 0 send fileStarted for
        // 0 and 1 only, and the last ask leaves current_ at 1. This relies on the run taking its
        // rows in ascending order.
        const ExportResult& r = results_.at(index);
        if (!started_.has_value() || *started_ < index) {
            started_ = index;
            current_ = index;
            events_.fileStarted(index, r.recording);
        }
        return api::PathText(r.recording);
    }
    void SetMessage(std::size_t index, const std::string& message) override {
        ExportResult& r = results_.at(index);
        // An empty message is a row being cleared, not a result. Only row 0 sends started, so
        // clearing three rows announces the batch once, with a count of 3.
        if (message.empty()) {
            // The run clears all rows once before its first file.
            if (index == 0) events_.started(results_.size());
            return;
        }
        const std::optional<ExportOutcome> outcome = OutcomeOf(message);
        // A message that is none of the three known ones counts as a fatal error, so the row does
        // not finish without an outcome.
        r.outcome = outcome.value_or(ExportOutcome::FatalError);
        if (r.outcome == ExportOutcome::Exported) r.causeText.clear();
        // The cause text has to arrive before the message, because the code is derived from it
        // here and the row is handed to finished right away.
        r.cause = CauseOf(r.outcome, r.causeText);
        events_.finished(index, r);
    }
    void SetCause(std::size_t index, const std::string& cause) override {
        results_.at(index).causeText = platform::BoxTextAsLine(cause);
    }
    void AddBox(std::size_t index, const std::string& text) override {
        results_.at(index).reports.push_back(platform::BoxTextAsLine(text));
    }
    void AddWarning(std::size_t index, const std::string& warning) override {
        results_.at(index).warnings.push_back(warning);
    }
    void Repaint() override { events_.filesShown(); }

    void ShowProgress(const std::string& text) override { events_.progress(text); }
    void SetStartEnabled(bool enabled) override {
        // After a row, the run's next box belongs to no row until the next starts.
        events_.startEnabled(enabled);
    }

    void ErrorBox(const std::string& text) override {
        // The row keeps the box as a single line, while the events get the text unchanged. Before
        // the first row starts there is no current row, and only the events hear of it.
        if (current_) results_.at(*current_).reports.push_back(platform::BoxTextAsLine(text));
        events_.report(text);
    }
    bool ConfirmBox(const std::string& text) override { return events_.confirm(text); }

private:
    ExportEvents& events_;
    std::vector<ExportResult> results_;
    // Mutable because Path is const in the row interface, yet it is the place where the start of a
    // file is noticed.
    mutable std::optional<std::size_t> started_;
    mutable std::optional<std::size_t> current_;
};

}  // namespace

ExportEvents::~ExportEvents() = default;
void ExportEvents::started(std::size_t /*count*/) {}
void ExportEvents::progress(const std::string& /*text*/) {}
void ExportEvents::startEnabled(bool /*enabled*/) {}
void ExportEvents::fileStarted(std::size_t /*index*/, const std::filesystem::path& /*recording*/) {}
void ExportEvents::report(const std::string& /*text*/) {}
// Unless overridden, a question is answered No, which is also what a caller without events gets.
bool ExportEvents::confirm(const std::string& /*text*/) { return false; }
void ExportEvents::finished(std::size_t /*index*/, const ExportResult& /*result*/) {}
void ExportEvents::filesShown() {}

const char* outcomeText(ExportOutcome outcome) noexcept {
    // FatalError leaves the switch on purpose, so a value outside the enumeration gets the same
    // text and the function always returns one.
    switch (outcome) {
        case ExportOutcome::Exported: return batch::MsgExported;
        case ExportOutcome::ProcessingError: return batch::MsgProcessingError;
        case ExportOutcome::FatalError: break;
    }
    return batch::MsgFatalError;
}

std::string ExportResult::message() const { return outcomeText(outcome); }

std::filesystem::path matPathFor(const std::filesystem::path& recording) {
    return api::PathFromText(MatFileName(api::PathText(recording)));
}

namespace api {

std::vector<ExportResult> ExportThrough(batch::TBatchExport& Run, std::span<const std::filesystem::path> Recordings,
                                        const ExportOptions& Options, ExportEvents& Events) {
    RunFront front(Recordings, Events);
    Run.ExportOptions.Extended = Options.full;
    // Asking for doubles implies asking for data: data false with dataDouble true still sets Data.
    Run.ExportOptions.Data = Options.data || Options.dataDouble;
    Run.ExportOptions.DataDouble = Options.dataDouble;
    // One object fills all four roles, which is how a box can be filed under the row that Path
    // last started.
    Run.Process(front, front, front, front);
    return front.Take();
}

}  // namespace api

std::vector<ExportResult> exportBatch(std::span<const std::filesystem::path> recordings, const ExportOptions& options,
                                      ExportEvents* events) {
    // Stands in when the caller passes no events; its default handlers ignore what they are told.
    ExportEvents quiet;
    ExportEvents& to = events != nullptr ? *events : quiet;
    batch::TBatchExport run(batch::LibraryServices());
    run.BoxesWithRows = true;
    // The file object's last words (when it is released) go where the
    // run's reports went.
    RunFront last({}, to);
    // last has no rows, so no row is ever current in it and its boxes go only to the events.
    run.SetIdleDialogs(&last);
    std::vector<ExportResult> results = api::ExportThrough(run, recordings, options, to);
    // Released here while last still exists: it is declared after run and is therefore destroyed
    // before it.
    run.ReleaseFile();
    return results;
}

std::vector<std::string> expandFolders(const std::vector<std::string>& names) { return batch::ExpandFolders(names); }

ExportResult exportMat(const std::filesystem::path& recording, const ExportOptions& options) {
    std::vector<ExportResult> results = exportBatch(std::span(&recording, 1), options);
    // One recording in gives one result out, so front() has an element to move from.
    return std::move(results.front());
}

}  // namespace qtx
