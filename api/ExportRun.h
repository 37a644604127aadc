// The batch behind qtx::exportBatch and qtx::ExportSession, on a run that
// the caller owns: a session keeps its run (its services, and the file object
// a run leaves behind) and still exports as every other front end does.
// Tests reach a session's run through here to drive it with stand-in
// services and to look at the file object it keeps.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/batch/BatchExport.h"
#include "platform/Dialogs.h"
#include "qtx/Export.h"

namespace qtx::api {

// Exports Recordings through Run, telling Events as exportBatch does.  Run's
// file object stays alive after the call, and its boxes outside a run go
// where the caller set them.
std::vector<ExportResult> ExportThrough(batch::TBatchExport& Run, std::span<const std::filesystem::path> Recordings,
                                        const ExportOptions& Options, ExportEvents& Events);

// A session whose run calls Services instead of the library's functions.
ExportSession SessionWith(batch::TExportServices Services);

// The run a session drives.
batch::TBatchExport& RunOf(ExportSession& Session);

}  // namespace qtx::api

namespace qtx {

// Kept out of the library's exported names: the engine's types are in it.
class
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((visibility("hidden")))
#endif
    ExportSession::Impl {
public:
    explicit Impl(batch::TExportServices Services) : Run(std::move(Services)) { Run.SetIdleDialogs(&Idle); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() = default;

    static ExportSession Make(batch::TExportServices Services);
    static batch::TBatchExport& Of(ExportSession& Session) { return Session.impl_->Run; }

    // The idle events as the run's boxes; without them, the process default.
    class IdleBoxes final : public platform::IDialogs {
    public:
        void ErrorBox(const std::string& Text) override;
        bool ConfirmBox(const std::string& Text) override;
        ExportEvents* Events = nullptr;
    };

    batch::TBatchExport Run;
    IdleBoxes Idle;
};

}  // namespace qtx
