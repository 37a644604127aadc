/*
 * Execute empties Files, then asks the installed runner or, without one, a QFileDialog set up from
 * the fields, which puts the chosen paths into Files.
 */
#include "app/OpenDialog.h"

#include <QFileDialog>

namespace qtx::gui {

bool TOpenDialog::Execute(QWidget* Parent) {
    Files.clear();
    const bool confirmed = runner_ ? runner_(*this, Parent) : RunFileDialog(*this, Parent);
    // A runner may have filled Files before it gave false.
    if (!confirmed) Files.clear();
    return confirmed;
}

QStringList TOpenDialog::NameFilters(const QString& Filter) {
    QStringList out;
    const QStringList parts = Filter.split(QChar('|'));
    // Takes whole pairs, so a last description without patterns is dropped. "Text|*.txt;*.csv"
    // gives "Text (*.txt *.csv)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts);
        out << parts[i] + QStringLiteral(" (") + patterns.join(QChar(' ')) + QChar(')');
    }
    return out;
}

bool TOpenDialog::RunFileDialog(TOpenDialog& Dialog, QWidget* Parent) {
    QFileDialog box(Parent, Dialog.Title);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setFileMode(Dialog.AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    box.setNameFilters(NameFilters(Dialog.Filter));
    box.setDefaultSuffix(Dialog.DefaultExt);
    box.setSizeGripEnabled(Dialog.EnableSizing);
    if (!Dialog.InitialDir.isEmpty()) box.setDirectory(Dialog.InitialDir);
    if (box.exec() != QDialog::Accepted) return false;
    Dialog.Files = box.selectedFiles();
    return true;
}

}  // namespace qtx::gui
