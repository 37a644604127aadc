/*
 * Shows each text in a modal message box over the parent widget, under a title built from Subject;
 * the parent is held by a QPointer, so a destroyed one reads as null here.
 */
#include "app/MessageBoxDialogs.h"

#include <QMessageBox>

#include "app/AnsiText.h"

namespace qtx::gui {

QString TMessageBoxDialogs::Title(const QString& kind) const {
    return Subject.isEmpty() ? kind : Subject + QStringLiteral(" - ") + kind;
}

void TMessageBoxDialogs::ErrorBox(const std::string& text) {
    QMessageBox::critical(parent_.data(), Title(QStringLiteral("Error")), DisplayText(text), QMessageBox::Ok);
}

bool TMessageBoxDialogs::ConfirmBox(const std::string& text) {
    // No is the default button.
    return QMessageBox::question(parent_.data(), Title(QStringLiteral("Confirm")), DisplayText(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace qtx::gui
