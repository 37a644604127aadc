// What the window's tests share: recorded boxes in the window's place, and a
// look at the file object that the window's session keeps.
#pragma once

#include <string>

#include "api/ExportRun.h"
#include "app/MainForm.h"
#include "app/MessageBoxDialogs.h"
#include "support/TestSupport.h"

namespace qtx::test {

// The boxes of a test, given to the window and to the library alike.
class WindowBoxes final : public RecordingDialogs, public gui::IBoxes {
public:
    void ErrorBox(const std::string& text) override { RecordingDialogs::ErrorBox(text); }
    bool ConfirmBox(const std::string& text) override { return RecordingDialogs::ConfirmBox(text); }
};

// The window's CurrentFile: the last row's file object, kept by its session.
inline TStdFileTS* CurrentFile(gui::TMainForm& form) { return api::RunOf(form.Batch).CurrentFile.get(); }

}  // namespace qtx::test
