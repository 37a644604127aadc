// The main window: a list of recordings, add / remove / convert buttons, a
// progress panel, and the batch run behind the convert button.
#pragma once

#include <QMainWindow>
#include <memory>
#include <optional>

#include "app/OpenDialog.h"
#include "app/batch/BatchExport.h"
#include "platform/Dialogs.h"

class QFrame;
class QLabel;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QToolButton;

namespace qtx::gui {

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Services: the library functions of the run (the program passes
    // batch::LibraryServices()).  Boxes: the boxes installed while the window
    // lives; null gives the window's own modal message boxes.
    explicit TMainForm(batch::TExportServices Services, platform::IDialogs* Boxes = nullptr,
                       QWidget* Parent = nullptr);
    ~TMainForm() override;

    // ---- controls ----
    QTabWidget* PageControl = nullptr;
    QWidget* SheetFiles = nullptr;
    QWidget* ToolBarFiles = nullptr;
    QToolButton* tbAdd = nullptr;
    QToolButton* tbRemove = nullptr;
    QFrame* ToolButton12 = nullptr;  // separator between tbRemove and tbProcess
    QToolButton* tbProcess = nullptr;
    QFrame* ToolButton9 = nullptr;   // separator that ends the first row
    QLabel* panFile = nullptr;
    QTableWidget* lvFiles = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;   // the one panel; nothing is written into it
    TOpenDialog OpenDialog;

    // ---- the run and what it leaves: CurrentName, CurrentFile, FileCount ----
    batch::TBatchExport Batch;
    const std::string& CurrentName() const { return Batch.CurrentName; }
    TStdFileTS* CurrentFile() const { return Batch.CurrentFile.get(); }
    std::int32_t FileCount() const { return Batch.FileCount; }

    // ---- event handlers ----
    void FormCreate();
    void FormDestroy();
    void tbAddClick();
    void tbRemoveClick();
    void tbProcessClick();

    // Appends one row: the path and an empty message.
    void AddRow(const QString& Path);
    // The path of a row as the file system spells it.
    std::string RowPath(int Row) const;
    QString RowMessage(int Row) const;

private:
    void BuildControls();

    std::unique_ptr<platform::IDialogs> ownBoxes_;
    platform::IDialogs* boxes_ = nullptr;
    std::optional<platform::ScopedDialogs> boxScope_;
};

}  // namespace qtx::gui
