// The multi-select file-open dialog of the window.
//
// Its settings live here rather than in a QFileDialog so that the window can
// set them at start-up and tests can read them; how the dialog is shown is a
// replaceable runner, so tests can answer it without a modal window.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace qtx::gui {

class TOpenDialog {
public:
    QString Title;
    // "description|patterns|description|patterns...", patterns separated by ';'.
    QString Filter;
    QString DefaultExt;
    bool AllowMultiSelect = true;
    bool FileMustExist = true;  // and its folder
    bool HideReadOnly = true;
    bool EnableSizing = true;
    // The folder the dialog opens in; empty: the toolkit's choice.
    QString InitialDir;

    // The paths chosen by the last Execute that gave true, in dialog order.
    QStringList Files;

    // Shows the dialog; fills Files and gives true when the user confirmed.
    using Runner = std::function<bool(TOpenDialog& Dialog, QWidget* Parent)>;
    void SetRunner(Runner r) { runner_ = std::move(r); }

    bool Execute(QWidget* Parent);

    // Filter as QFileDialog name filters: "description (pattern pattern)".
    static QStringList NameFilters(const QString& Filter);

private:
    static bool RunFileDialog(TOpenDialog& Dialog, QWidget* Parent);
    Runner runner_;
};

}  // namespace qtx::gui
