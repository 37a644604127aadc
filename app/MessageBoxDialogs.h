// The library's boxes as modal message boxes of the window.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/Dialogs.h"

namespace qtx::gui {

class TMessageBoxDialogs : public platform::IDialogs {
public:
    explicit TMessageBoxDialogs(QWidget* parent) : parent_(parent) {}
    // An error box with an OK button.
    void ErrorBox(const std::string& text) override;
    // A question with Yes and No; closing the box counts as No.
    bool ConfirmBox(const std::string& text) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace qtx::gui
