#include "app/batch/BatchExport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>

#include "formats/FileType.h"
#include "matexport/MatWriter.h"
#include "platform/AtomicFile.h"
#include "platform/Numeric.h"
#include "tagheader/TagFile.h"

namespace qtx::batch {

namespace {

std::string MatCause(const platform::FileStatus& Status) {
    switch (Status.Fault) {
        case platform::FileFault::ReadOnly: return CauseMatReadOnly;
        case platform::FileFault::Held: return CauseMatHeld;
        default: return CauseMatWrite + Status.Cause();
    }
}

// Why the recording of a row gave no header; Source is the row's one open of it.
std::string RecordingCause(const platform::OneFileBackend& Source, const std::vector<std::string>& Boxes) {
    if (const platform::OpenResult& opened = Source.Opened(); !opened.Ok()) return platform::FailureText(opened);
    for (const std::string& box : Boxes)
        if (box == UnexpectedEndOfFileText) return CauseHeaderTooShort;
    if (Boxes.empty()) return CauseHeaderUnreadable;
    return std::string(CauseHeaderUnreadable) + ": " + platform::BoxTextAsLine(Boxes.back());
}

// The MAT-files of the run: given to every export, committed a group at a time.
class RunStaging : public TMatStaging {
public:
    RunStaging(IRowList& Rows, platform::IFileBackend& Files) : Rows_(Rows), Group_(Files) {}

    void BeginRow(std::size_t Row) {
        Row_ = Row;
        Tickets_.clear();
        Failure_ = {};
    }

    bool Stage(const std::string& Path, const platform::FileProducer& Produce) noexcept override {
        try {
            std::size_t ticket = 0;
            const platform::FileStatus s = Group_.StageWith(Path, Produce, ticket);
            if (!s.Ok()) {
                Failure_ = s;
                return false;
            }
            if (Pending_.empty() && Tickets_.empty()) GroupStart_ = std::chrono::steady_clock::now();
            Tickets_.push_back(ticket);
            // The same recording twice writes the same content again; only the
            // export of another recording is lost.
            const std::string recording = Keys_(Rows_.Path(Row_));
            auto [it, first] = Writers_.try_emplace(Keys_(Path), Row_, recording);
            if (!first && it->second.second != recording)
                Rows_.AddWarning(Row_, "overwrites " + Path + ", exported from " + Rows_.Path(it->second.first) +
                                           " earlier in this run");
            it->second = {Row_, recording};
            return true;
        } catch (const std::bad_alloc&) {
            Failure_ = platform::FileStatus::FromErrno(ENOMEM);
            return false;
        } catch (...) {
            // The producer failed on the content, not on the file; it says why.
            return false;
        }
    }

    // The current row's files wait for the group's commit.
    bool RowStaged() const { return !Tickets_.empty(); }
    const platform::FileStatus& RowFailure() const { return Failure_; }
    void KeepRow() {
        Pending_.push_back({Row_, Tickets_});
        Tickets_.clear();
    }
    void DropRow() noexcept {
        for (const std::size_t t : Tickets_) Group_.Discard(t);
        Tickets_.clear();
    }

    bool Due() const {
        if (Pending_.empty()) return false;
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - GroupStart_;
        return Group_.Pending() >= GroupFiles || waited.count() >= GroupSeconds;
    }

    // Puts the group in place and gives its rows their messages; false when
    // there was nothing to commit.
    bool Commit() {
        if (Pending_.empty()) return false;
        const std::vector<platform::FileStatus> results = Group_.Commit();
        for (const PendingRow& p : Pending_) {
            platform::FileStatus failure;
            for (const std::size_t t : p.Tickets)
                if (failure.Ok() && t < results.size()) failure = results[t];
            Rows_.SetCause(p.Row, failure.Ok() ? std::string() : MatCause(failure));
            Rows_.SetMessage(p.Row, failure.Ok() ? MsgExported : MsgProcessingError);
        }
        Pending_.clear();
        return true;
    }

private:
    struct PendingRow {
        std::size_t Row;
        std::vector<std::size_t> Tickets;
    };
    IRowList& Rows_;
    platform::AtomicGroup Group_;
    std::vector<PendingRow> Pending_;
    std::size_t Row_ = 0;
    std::vector<std::size_t> Tickets_;
    platform::FileStatus Failure_;
    std::chrono::steady_clock::time_point GroupStart_;
    // MAT name -> the last row that wrote it and the name of its recording.
    std::map<std::string, std::pair<std::size_t, std::string>> Writers_;
    platform::NameKeys Keys_;
};

}  // namespace

std::vector<std::string> ExpandFolders(const std::vector<std::string>& Names) {
    namespace fs = std::filesystem;
    std::vector<std::string> list;
    for (const std::string& name : Names) {
        std::error_code ec;
        if (name.empty() || !fs::is_directory(name, ec)) {
            list.push_back(name);
            continue;
        }
        std::vector<std::string> found;
        for (fs::directory_iterator it(name, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string file = it->path().filename().string();
            std::int16_t type = -1;
            std::error_code fileEc;
            if (!it->is_regular_file(fileEc) || !FileTypeFromName(file, type, false)) continue;
            if (type == 1 || type == 2) found.push_back(file);
        }
        auto folded = [](const std::string& a) {
            std::string f = a;
            for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return f;
        };
        std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
            const std::string fa = folded(a), fb = folded(b);
            return fa != fb ? fa < fb : a < b;
        });
        // A folder without recordings stays in the list, so that its row says what it is.
        if (found.empty()) list.push_back(name);
        const std::string folder = name.back() == '/' ? name : name + "/";
        for (const std::string& file : found) list.push_back(folder + file);
    }
    return list;
}

std::string ProgressText(std::int32_t Index, std::int32_t Count) {
    return "File " + std::to_string(Index) + " of " + std::to_string(Count) + " exported";
}

TRowVector::TRowVector(const std::vector<std::string>& Paths) {
    Rows.reserve(Paths.size());
    for (const auto& p : Paths) Rows.push_back({p, {}, {}, {}, {}});
}

TBatchExport::TBatchExport(TExportServices Services, platform::IFileBackend& Files)
    : Services_(std::move(Services)), Files_(Files) {
    if (!Services_.FileTypeFromName || !Services_.OpenTimeSeriesFile || !Services_.ExportHeader)
        throw std::invalid_argument("TBatchExport: every export service must be set");
}

// The file object reports through FileBoxes_ to its last breath.
TBatchExport::~TBatchExport() { CurrentFile.reset(); }

void TBatchExport::ReleaseFile() noexcept {
    CurrentFile.reset();
    CurrentSource_.reset();
}

// The texts of the current row are kept: they tell why a header could not be read.
void TBatchExport::RunBoxes::ErrorBox(const std::string& Text) {
    if (Row != nullptr) Row->push_back(Text);
    if (Row != nullptr && KeepWithRow) return;
    platform::DialogsOr(Run != nullptr ? Run : Idle).ErrorBox(Text);
}

bool TBatchExport::RunBoxes::ConfirmBox(const std::string& Text) {
    return platform::DialogsOr(Run != nullptr ? Run : Idle).ConfirmBox(Text);
}

void TBatchExport::Process(IRowList& Rows, IProgressSink& Progress, IStartCommand& Start, platform::IDialogs& Dialogs) {
    // During the run the library's boxes reach the same place as the run's own.
    struct RunScope {
        RunBoxes& Boxes;
        RunScope(RunBoxes& B, platform::IDialogs& To) : Boxes(B) { Boxes.Run = &To; }
        ~RunScope() {
            Boxes.Run = nullptr;
            Boxes.Row = nullptr;
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    } runScope(FileBoxes_, Dialogs);
    FileBoxes_.KeepWithRow = BoxesWithRows;

    FileCount = RangeCast<std::int32_t>(Rows.Count());
    if (FileCount == 0) {
        Dialogs.ErrorBox(MsgEmptyList);
        return;
    }

    for (std::int32_t i = 0; i < FileCount; ++i) {
        Rows.SetCause(static_cast<std::size_t>(i), "");
        Rows.SetMessage(static_cast<std::size_t>(i), "");
    }

    Progress.ShowProgress(MsgExporting);
    Start.SetStartEnabled(false);
    Progress.RepaintAll();

    // Declared after the boxes: a staged file that outlives the run (an
    // exception out of a front end) is removed, the target left as it was.
    RunStaging staging(Rows, Files_);

    for (std::int32_t i = 0; i < FileCount; ++i) {
        const auto row = static_cast<std::size_t>(i);
        staging.BeginRow(row);
        std::string message, cause;
        std::vector<std::string> rowBoxes;
        bool causeSaysAll = false;  // the cause tells what the row's boxes told
        {
            FileBoxes_.Row = &rowBoxes;
            try {
                CurrentName = Rows.Path(row);
                // Stays unknown when the extension is not recognised; the open then
                // only releases the previous object and the export fails.
                std::int16_t fileType = -1;
                Services_.FileTypeFromName(CurrentName, fileType, true, &FileBoxes_);
                // Every open of the row's file by the engine is served from this one
                // open, which outlives the file object; a source that did not open
                // serves nothing, and the engine's own open fails as it would.
                auto source = std::make_unique<platform::OneFileBackend>(CurrentName, Files_);
                Services_.OpenTimeSeriesFile(CurrentFile, CurrentName, fileType, ModeRead, true, &FileBoxes_, *source);
                CurrentSource_ = std::move(source);
                if (CurrentFile && CurrentFile->IsOpen && Services_.HeaderContradictions)
                    for (const std::string& w : Services_.HeaderContradictions(*CurrentFile)) Rows.AddWarning(row, w);
                const std::size_t boxesBefore = rowBoxes.size();
                const bool exported =
                    Services_.ExportHeader(CurrentName, CurrentFile.get(), ExportOptions, &FileBoxes_, &staging);
                if (exported) {
                    message = staging.RowStaged() ? "" : MsgExported;
                } else {
                    message = MsgProcessingError;
                    if (fileType < 0) {
                        // A folder is no recording, whatever its name.
                        const platform::OpenResult& opened = CurrentSource_->Opened();
                        cause = opened.Errno == EISDIR ? platform::FailureText(opened) : CauseUnknownExtension;
                        causeSaysAll = true;
                    } else if (!CurrentFile || !CurrentFile->IsOpen) {
                        cause = RecordingCause(*CurrentSource_, rowBoxes);
                        causeSaysAll = true;
                    } else if (!staging.RowFailure().Ok())
                        cause = MatCause(staging.RowFailure());
                    else if (rowBoxes.size() > boxesBefore)
                        // The export said why (the samples could not be read or converted).
                        cause = CauseSamples;
                    else
                        cause = CauseHeaderUnfit;
                }
            } catch (const std::exception& e) {
                message = MsgFatalError;
                cause = e.what();
            } catch (...) {
                message = MsgFatalError;
                cause = CauseUnexpected;
            }
            FileBoxes_.Row = nullptr;
        }
        if (BoxesWithRows && !causeSaysAll)
            for (const std::string& box : rowBoxes) Rows.AddBox(row, box);
        if (message.empty()) {
            staging.KeepRow();
        } else {
            staging.DropRow();
            if (!cause.empty()) Rows.SetCause(row, cause);
            Rows.SetMessage(row, message);
        }
        Progress.ShowProgress(ProgressText(i + 1, FileCount));
        Start.SetStartEnabled(true);
        if (staging.Due()) staging.Commit();
        Rows.Repaint();
    }
    if (staging.Commit()) Rows.Repaint();
}

}  // namespace qtx::batch
