/*
 * Keeps one batch run, with the file object it leaves behind, across several exports. Boxes shown
 * outside an export go to the idle events when these are set, otherwise to the process-wide
 * dialogs. A session that has been moved from holds no run: it may be released, assigned to or
 * destroyed, but not run.
 */
#include <utility>

#include "api/ExportRun.h"
#include "qtx/Export.h"

namespace qtx {

void ExportSession::Impl::IdleBoxes::ErrorBox(const std::string& Text) {
    if (Events != nullptr) {
        Events->report(Text);
        return;
    }
    platform::Dialogs().ErrorBox(Text);
}

bool ExportSession::Impl::IdleBoxes::ConfirmBox(const std::string& Text) {
    return Events != nullptr ? Events->confirm(Text) : platform::Dialogs().ConfirmBox(Text);
}

ExportSession ExportSession::Impl::Make(batch::TExportServices Services) {
    return ExportSession(std::make_unique<Impl>(std::move(Services)));
}

ExportSession::ExportSession() : ExportSession(std::make_unique<Impl>(batch::LibraryServices())) {}

ExportSession::ExportSession(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

// Impl declares Idle after Run, so Idle is destroyed first. Releasing the file here lets its last
// boxes still reach Idle.
ExportSession::~ExportSession() { release(); }

ExportSession::ExportSession(ExportSession&&) noexcept = default;

ExportSession& ExportSession::operator=(ExportSession&& other) noexcept {
    if (this != &other) {
        // The old run gives up its file before its Impl is replaced, as in the destructor. Without
        // the self-assignment test, this would release the file the session goes on using.
        release();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

std::vector<ExportResult> ExportSession::run(std::span<const std::filesystem::path> recordings,
                                             const ExportOptions& options, ExportEvents& events) {
    return api::ExportThrough(impl_->Run, recordings, options, events);
}

// The events are not owned and must outlive their use here; passing null sends the boxes back to
// the process-wide dialogs.
void ExportSession::setIdleEvents(ExportEvents* events) noexcept { impl_->Idle.Events = events; }

void ExportSession::release() noexcept {
    if (impl_) impl_->Run.ReleaseFile();
}

namespace api {

ExportSession SessionWith(batch::TExportServices Services) { return ExportSession::Impl::Make(std::move(Services)); }

batch::TBatchExport& RunOf(ExportSession& Session) { return ExportSession::Impl::Of(Session); }

}  // namespace api

}  // namespace qtx
