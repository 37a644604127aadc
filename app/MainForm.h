// The main window: a list of recordings, add / remove / convert buttons, a
// progress panel, and the batch run behind the convert button.
//
// Around that first tab, which stays as it was, the window offers what a
// desktop tool is expected to: files and folders dropped on the list or named
// on the command line, the last folder of the file dialog kept between runs,
// keyboard shortcuts, the cause of each failed row and a summary of the run,
// and a row of check boxes for what an export writes beyond the header.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>

#include "app/OpenDialog.h"
#include "qtx/Export.h"

class QAction;
class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QSettings;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QToolButton;

namespace qtx::gui {

class IBoxes;
class TMessageBoxDialogs;
class TPreviewPage;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    // Session: the export behind the convert button (the program's is over
    // the library's recordings).  Boxes: where the window's boxes and those of
    // the library's objects it makes go; null gives the window's own modal
    // message boxes.
    explicit TMainForm(ExportSession Session = ExportSession(), IBoxes* Boxes = nullptr, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // ---- controls ----
    QTabWidget* PageControl = nullptr;
    QWidget* SheetFiles = nullptr;
    TPreviewPage* SheetPreview = nullptr;  // the second tab: the selected row's recording
    QWidget* ToolBarFiles = nullptr;
    QToolButton* tbAdd = nullptr;
    QToolButton* tbRemove = nullptr;
    QFrame* ToolButton12 = nullptr;  // separator between tbRemove and tbProcess
    QToolButton* tbProcess = nullptr;
    QFrame* ToolButton9 = nullptr;  // separator that ends the first row
    QLabel* panFile = nullptr;
    QTableWidget* lvFiles = nullptr;
    // What each export of a run writes besides the standard variables, below
    // the progress panel; kept between runs.
    QCheckBox* cbExtended = nullptr;  // the qtx_ variables
    QCheckBox* cbSamples = nullptr;   // the qtx_data matrix
    QCheckBox* cbDouble = nullptr;    // qtx_data in double precision (only with cbSamples)
    // Checked (the default): each failure of a run shows its box and waits.
    // Unchecked: failures go only to their rows' message and reason, and the
    // run never waits (a question is answered No).
    QCheckBox* cbStopAtFailure = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;  // the one panel: the summary of the last run
    TOpenDialog OpenDialog;

    // ---- keyboard: Ctrl+O adds, Delete removes (on the list's tab), Ctrl+R / F5 convert ----
    QAction* actAdd = nullptr;
    QAction* actRemove = nullptr;
    QAction* actProcess = nullptr;

    // ---- the run and what it leaves: CurrentName, CurrentFile, FileCount ----
    // The session keeps CurrentFile, the last row's recording, until the next
    // run opens another or the window goes.
    ExportSession Batch;
    const std::string& CurrentName() const { return CurrentName_; }
    std::int32_t FileCount() const { return FileCount_; }

    // ---- event handlers ----
    void FormCreate();
    void FormDestroy();
    void tbAddClick();
    void tbRemoveClick();
    void tbProcessClick();

    // Appends one row: the path and an empty message.
    void AddRow(const QString& Path);
    // Appends a row per file; a folder gives one row per QTD and QTX file in
    // it, sorted by name (sub-folders are not searched).
    void AddFiles(const QStringList& Paths);
    // The path of a row as the file system spells it.
    std::string RowPath(int Row) const;
    QString RowMessage(int Row) const;

    // Column "Reason": why the row failed.  A run fills it from the boxes raised
    // while the row's file was processed; SetRowReason puts a cause given by
    // the run in their place.
    QString RowReason(int Row) const;
    void SetRowReason(int Row, const QString& Reason);

    // The options the boxes give to the next run.
    ExportOptions ChosenExportOptions() const;

    // The tool tip shown for a button: its text and its shortcut keys.
    QString ShownToolTip(const QToolButton* Button) const;

    // Where the folder of the file dialog is kept between runs.
    static constexpr const char* LastFolderKey = "files/lastFolder";
    // Where the export check boxes are kept between runs.
    static constexpr const char* ExtendedKey = "export/extended";
    static constexpr const char* SamplesKey = "export/samples";
    static constexpr const char* DoubleKey = "export/double";
    static constexpr const char* StopAtFailureKey = "export/stopAtFailure";
    // Where the window's size and position are kept between runs.
    static constexpr const char* GeometryKey = "window/geometry";
    // The size the window first opens at: both tabs whole on a 1280 x 800 screen.
    static constexpr int OpeningWidth = 1000;
    static constexpr int OpeningHeight = 680;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void BuildControls();
    void BuildShortcuts();
    void BuildPreview();
    QHBoxLayout* BuildExportOptions();
    void LoadExportOptions(QSettings& Stored);
    void RestoreGeometry(QSettings& Stored);
    void SaveGeometry() const;
    void ShowRunSummary();
    std::unique_ptr<QSettings> Settings() const;

    class RunView;
    class IdleEvents;
    std::unique_ptr<TMessageBoxDialogs> ownBoxes_;
    IBoxes* boxes_ = nullptr;
    // Where the recording left open reports between runs: the boxes.
    std::unique_ptr<ExportEvents> idle_;
    std::string CurrentName_;     // path of the row being processed
    std::int32_t FileCount_ = 0;  // rows when the last run started
};

}  // namespace qtx::gui
