// The window with stand-in services: texts and layout at start-up, adding and
// removing rows, and the run as the window shows it.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QtTest>
#include <sstream>

#include "WindowBoxes.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "support/TestSupport.h"

using qtx::TStdFileTS;
using qtx::batch::TExportServices;
using qtx::gui::TMainForm;

namespace {

// What the stand-ins saw of the window while the run was going on.
struct Probe {
    // Stays null unless a test wants the snapshot. It can be set only after the window is built,
    // since the window's session is itself made from this probe.
    TMainForm* form = nullptr;
    QStringList messagesAtFirstFile;  // every row's message when the first file is looked up
    QString panelAtFirstFile;
    bool processEnabledAtFirstFile = true;
    // Also the trigger for the snapshot, which is taken when this is 0. Setting it back to 0 asks
    // for a new snapshot in the next run.
    int lookups = 0;
    int filesAlive = 0;
    std::vector<qtx::TExportOptions> exports;  // the options of each export
};

// Counts its own lifetime in the probe, so a test can tell how many file objects the window still
// holds. It keeps a reference to that count, so the probe has to outlive the window. The boxes go
// to the base class, which is how a file left behind by a run can still report to its window.
class FakeFile : public TStdFileTS {
public:
    FakeFile(const std::string& name, int& alive, qtx::platform::IDialogs* boxes)
        : TStdFileTS(qtx::ModeRead, name, true, boxes), alive_(alive) {
        ++alive_;
    }
    ~FakeFile() override { --alive_; }

private:
    int& alive_;
};

// Extensions QTD and QTX are known (any case); others show the library's box.
// A name containing "fatal" makes the open throw; one containing "garbled"
// shows the header's box and opens nothing.
TExportServices FakeServices(Probe& probe) {
    // The three functions hold the probe by reference. Tests declare the probe before the form, so
    // the form, which may still own a FakeFile, is destroyed first.
    TExportServices s;
    s.FileTypeFromName = [&probe](const std::string& name, std::int16_t& type, bool show,
                                  qtx::platform::IDialogs* boxes) {
        // The increment comes first in the condition, so lookups are counted even when no form is
        // set. The snapshot is taken on the first lookup alone, while the run is still going on.
        if (probe.lookups++ == 0 && probe.form != nullptr) {
            for (int r = 0; r < probe.form->lvFiles->rowCount(); ++r)
                probe.messagesAtFirstFile << probe.form->RowMessage(r);
            probe.panelAtFirstFile = probe.form->panFile->text();
            probe.processEnabledAtFirstFile = probe.form->tbProcess->isEnabled();
        }
        // The text after the last dot, in upper case: "/d/c.qtd" gives "QTD" and type 1. Without a
        // dot, section returns the whole name, so the search for a dot below keeps a file simply
        // called "QTD" from being recognised.
        const QString ext = QString::fromStdString(name).section(QChar('.'), -1).toUpper();
        if (name.find('.') != std::string::npos && (ext == "QTD" || ext == "QTX")) {
            type = ext == "QTD" ? 1 : 2;
            return true;
        }
        // The box depends on show, but the result does not: an unknown extension gives false
        // either way and leaves type as it was.
        if (show) boxes->ErrorBox("bad name " + name);
        return false;
    };
    s.OpenTimeSeriesFile = [&probe](std::unique_ptr<TStdFileTS>& obj, const std::string& name, std::int16_t type,
                                    std::int16_t, bool, qtx::platform::IDialogs* boxes, qtx::platform::IFileBackend&) {
        // The previous file's object goes before anything else is tried, so a failed or throwing
        // open leaves the caller with a null pointer.
        obj.reset();
        if (type != 1 && type != 2) return false;
        // The way to a "Fatal error" row: no box is shown, and the exception's text becomes the
        // reason of the row.
        if (name.find("fatal") != std::string::npos) throw qtx::EFileTS("constructor failed");
        // The way to a "Processing error" after a successful lookup: one box, then false without
        // an object.
        if (name.find("garbled") != std::string::npos) {
            boxes->ErrorBox("The header does not end within the first 1048576 bytes of the file.");
            return false;
        }
        obj = std::make_unique<FakeFile>(name, probe.filesAlive, boxes);
        return true;
    };
    s.ExportHeader = [&probe](const std::string&, TStdFileTS* file, const qtx::TExportOptions& options,
                              qtx::platform::IDialogs*, qtx::TMatStaging*) {
        // The options are copied at the time of the call, so later clicks on the export boxes do
        // not change what was recorded.
        probe.exports.push_back(options);
        return file != nullptr;
    };
    return s;
}

QStringList Paths(const TMainForm& form) {
    QStringList out;
    // Reads the text shown in the File column. The path a run really uses is stored apart from it,
    // in the item's user data.
    for (int r = 0; r < form.lvFiles->rowCount(); ++r) out << form.lvFiles->item(r, 0)->text();
    return out;
}

QStringList Messages(const TMainForm& form) {
    QStringList out;
    for (int r = 0; r < form.lvFiles->rowCount(); ++r) out << form.RowMessage(r);
    return out;
}

QStringList Reasons(const TMainForm& form) {
    QStringList out;
    for (int r = 0; r < form.lvFiles->rowCount(); ++r) out << form.RowReason(r);
    return out;
}

// Empty files of the given names in dir (sub-folders made as needed).
void Touch(const QTemporaryDir& dir, const QStringList& names) {
    for (const QString& name : names) {
        // Opening a file for writing does not create its folder, so "rec/sub/deep.QTD" needs
        // "rec/sub" made first.
        QDir().mkpath(QFileInfo(dir.filePath(name)).absolutePath());
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

// Drags urls onto the list and drops them; gives whether the drag was taken.
bool DropOnList(TMainForm& form, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // In a scroll area such as the table, mouse and drag events arrive at the viewport and not at
    // the table itself.
    QWidget* target = form.lvFiles->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A target that refuses the enter event gets no drop in a real drag either, so none is sent.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// Answers every message box with its default button, noting title and text.
class BoxWatcher {
public:
    struct Seen {
        QString title;
        QString text;
    };
    QList<Seen> seen;

    // A modal box runs an event loop of its own while the caller waits in it. The timer fires
    // inside that loop every 10 ms and closes whatever message box is on top, so the test does not
    // hang.
    BoxWatcher() {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            // Title and text are noted before the box is closed, since it may not exist for long
            // afterwards.
            seen.append({box->windowTitle(), box->text()});
            // Ends the box with Ok as its result, whatever buttons it has.
            box->done(QMessageBox::Ok);
        });
        poll_.start();
    }

private:
    QTimer poll_;
};

// Answers the open dialog with the given paths (an empty answer: cancelled).
void AnswerDialog(TMainForm& form, const QStringList& answer, int* shown = nullptr) {
    // The answer is captured by value because the runner stays in the form after this function
    // returns. The counter behind shown belongs to the test and must live as long as the dialog
    // can be opened. A cancelled dialog is counted too.
    form.OpenDialog.SetRunner([answer, shown](qtx::gui::TOpenDialog& d, QWidget*) {
        if (shown) ++*shown;
        d.Files = answer;
        return !answer.isEmpty();
    });
}

}  // namespace

// Each test builds its own windows over the fake services and looks at the widgets directly. The
// settings directory is shared by all of them, and windows store options there, so a test that
// changes a kept option puts it back or clears it. Otherwise later tests would start from other
// values than the defaults.
class MainFormTest : public QObject {
    Q_OBJECT

private:
    // Every window of this program keeps its settings here, never in the user's.
    QTemporaryDir settingsDir_;

private slots:
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        // Comes before any window is made: QSettings objects that exist already would keep the
        // user's own path.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    }

    void startupTextsAndLayout() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.show();
        // Position and size are final only once the window system has shown the window, so the
        // checks of geometry wait for that.
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QCOMPARE(form.windowTitle(), QStringLiteral("Export QTX File Header to Matlab File"));
        const QRect desktop = form.screen()->availableGeometry();
        // Large enough for both tabs, never larger than the screen.
        const QSize opening(TMainForm::OpeningWidth, TMainForm::OpeningHeight);
        // The exact opening size is expected only where the screen has room for it. On a smaller
        // one the window has to lie inside the available area.
        if (desktop.width() >= 1280 && desktop.height() >= 760)
            QCOMPARE(form.size(), opening);
        else
            QVERIFY(desktop.contains(form.geometry()));
        // Centred within a tolerance, because geometry() leaves out the window frame. The vertical
        // limit is the wider one, as a title bar moves the contents down.
        QVERIFY(qAbs(form.geometry().center().x() - desktop.center().x()) <= 16);
        QVERIFY(qAbs(form.geometry().center().y() - desktop.center().y()) <= 40);
        QCOMPARE(form.PageControl->count(), 2);
        QCOMPARE(form.PageControl->tabText(0), QStringLiteral("&Input Files"));
        QCOMPARE(form.PageControl->tabText(1), QStringLiteral("Preview"));
        QCOMPARE(form.PageControl->currentIndex(), 0);
        QCOMPARE(form.tbAdd->toolTip(), QStringLiteral("Add files"));
        QCOMPARE(form.tbRemove->toolTip(), QStringLiteral("Remove selected files"));
        QCOMPARE(form.tbProcess->toolTip(), QStringLiteral("Convert files"));
        QVERIFY(form.cbStopAtFailure->isChecked());
        for (QToolButton* b : {form.tbAdd, form.tbRemove, form.tbProcess}) {
            QVERIFY(!b->icon().isNull());
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }
        QVERIFY(form.tbProcess->isEnabled());
        QVERIFY(form.panFile->text().isEmpty());
        QCOMPARE(form.panFile->size(), QSize(376, 22));
        // panFile sits on a row of its own below the buttons.
        QVERIFY(form.panFile->geometry().top() >= form.tbAdd->geometry().bottom());

        QCOMPARE(form.lvFiles->columnCount(), 3);
        QCOMPARE(form.lvFiles->horizontalHeaderItem(0)->text(), QStringLiteral("File"));
        QCOMPARE(form.lvFiles->horizontalHeaderItem(1)->text(), QStringLiteral("Message"));
        QCOMPARE(form.lvFiles->horizontalHeaderItem(2)->text(), QStringLiteral("Reason"));
        QVERIFY(form.lvFiles->columnWidth(0) >= 200);
        QCOMPARE(form.lvFiles->columnWidth(1), 160);
        QVERIFY(form.lvFiles->showGrid());
        QCOMPARE(form.lvFiles->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(form.lvFiles->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(form.lvFiles->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(form.lvFiles->rowCount(), 0);

        QCOMPARE(form.StatusPanel->width(), 400);
        QVERIFY(form.StatusPanel->text().isEmpty());
        QVERIFY(form.StatusBar->currentMessage().isEmpty());

        QCOMPARE(form.OpenDialog.Title, QStringLiteral("Time Series File to Be Exported"));
        QCOMPARE(form.OpenDialog.Filter, QStringLiteral("Time series files|*.QTD;*.QTX|Time series files [*.QTD]|*.QTD|"
                                                        "Time series files [*.QTX]|*.QTX"));
        // The filter is a list of name and pattern pairs parted by bars. NameFilters joins each
        // pair in Qt's form and turns semicolons into spaces: "Time series files|*.QTD;*.QTX"
        // becomes "Time series files (*.QTD *.QTX)".
        QCOMPARE(qtx::gui::TOpenDialog::NameFilters(form.OpenDialog.Filter),
                 QStringList({"Time series files (*.QTD *.QTX)", "Time series files [*.QTD] (*.QTD)",
                              "Time series files [*.QTX] (*.QTX)"}));
        QCOMPARE(form.OpenDialog.DefaultExt, QStringLiteral("QTD"));
        QVERIFY(form.OpenDialog.AllowMultiSelect);
        QVERIFY(form.OpenDialog.FileMustExist);
        // There is no file object until a run has opened something.
        QVERIFY(qtx::test::CurrentFile(form) == nullptr);
        QVERIFY(boxes.Errors.empty());
    }

    void libraryBoxesGoToTheWindowNeverToTheProcess() {
        qtx::test::RecordingDialogs outer;
        qtx::test::WindowBoxes inner;
        // Makes outer the dialogs of the whole process until the end of the test. Anything that
        // reached the process instead of the window would end up in its list.
        qtx::platform::ScopedDialogs outerScope(outer);
        Probe probe;
        {
            TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &inner);
            // Building a window with boxes of its own does not replace the dialogs of the process.
            QCOMPARE(&qtx::platform::Dialogs(), static_cast<qtx::platform::IDialogs*>(&outer));
            form.AddRow(QStringLiteral("/d/a.QTD"));
            form.tbProcessClick();
            // The run is over, yet its last file object is still there. It is checked for null
            // before the next statement calls it.
            QVERIFY(qtx::test::CurrentFile(form) != nullptr);
            // The file object left behind reports to the window.
            qtx::test::CurrentFile(form)->Dialogs().ErrorBox("from the file");
        }
        // The run itself showed nothing, so the file's box is the single entry, and it went to the
        // window's boxes.
        QCOMPARE(inner.Errors, std::vector<std::string>{"from the file"});
        QVERIFY(outer.Errors.empty());
        // Checked again after the window is gone: neither the run nor the destructor changed the
        // process's dialogs.
        QCOMPARE(&qtx::platform::Dialogs(), static_cast<qtx::platform::IDialogs*>(&outer));
    }

    void windowBoxesAreModalMessageBoxes() {
        Probe probe;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)));  // its own boxes

        struct Seen {
            QString text;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QMessageBox::StandardButtons buttons;
            bool modal = false;
        };
        QList<Seen> seen;
        // The answers still to be given, one for each box expected. While the list is empty the
        // timer leaves an open box alone.
        QList<QMessageBox::StandardButton> clicks;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || clicks.isEmpty()) return;
            seen.append({box->text(), box->icon(), box->standardButtons(), box->isModal()});
            // Clicks the real button instead of ending the box with a value, so the way from
            // button to returned bool is tested too.
            box->button(clicks.takeFirst())->click();
        });
        poll.start();

        clicks = {QMessageBox::Ok};
        // The dialogs the run hands to the library, taken here without a run.
        qtx::platform::IDialogs& library = qtx::api::RunOf(form.Batch).FileDialogs();
        // The byte \xe9 is é in Latin-1 and is not valid UTF-8 here, yet the box has to show é.
        // The carriage return has to become a line break.
        library.ErrorBox("Time Series File:\rCannot open \xe9t\xe9.QTD");
        clicks = {QMessageBox::Yes};
        // Does not return until the timer has clicked, so its answer must be queued before the
        // call.
        const bool yes = library.ConfirmBox("Overwrite?");
        clicks = {QMessageBox::No};
        const bool no = library.ConfirmBox("Discard?");
        poll.stop();

        // Checked before the list is indexed. It also proves that every call brought up exactly
        // one box.
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0].text, QString::fromUtf8("Time Series File:\nCannot open \u00e9t\u00e9.QTD"));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(seen[0].modal);
        QCOMPARE(seen[1].buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
        QVERIFY(yes);
        QVERIFY(!no);
    }

    // Each inner list of answers is what one opening of the dialog returns, and an empty one
    // stands for a cancelled dialog. The rows are what the list holds after all of them.
    void addRows_data() {
        QTest::addColumn<QList<QStringList>>("answers");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("one answer, dialog order") << QList<QStringList>{{"/d/b.QTD", "/d/a.QTX", "/d/c.qtd"}}
                                                  << QStringList{"/d/b.QTD", "/d/a.QTX", "/d/c.qtd"};
        QTest::newRow("rows already there stay, duplicates allowed")
            << QList<QStringList>{{"/d/a.QTD"}, {"/d/b.QTD", "/d/a.QTD"}}
            << QStringList{"/d/a.QTD", "/d/b.QTD", "/d/a.QTD"};
        QTest::newRow("cancel adds nothing") << QList<QStringList>{{"/d/a.QTD"}, {}} << QStringList{"/d/a.QTD"};
        QTest::newRow("non-ASCII path") << QList<QStringList>{{QString::fromUtf8("/d/s\u00e9rie.QTD")}}
                                        << QStringList{QString::fromUtf8("/d/s\u00e9rie.QTD")};
    }

    void addRows() {
        QFETCH(QList<QStringList>, answers);
        QFETCH(QStringList, rows);
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        int shown = 0;
        for (const QStringList& answer : answers) {
            // The runner is replaced before every click, while the same counter goes on, so after
            // two answers shown is 2 even if one of them was a cancel.
            AnswerDialog(form, answer, &shown);
            QTest::mouseClick(form.tbAdd, Qt::LeftButton);
        }
        QCOMPARE(shown, static_cast<int>(answers.size()));
        QCOMPARE(Paths(form), rows);
        for (int r = 0; r < form.lvFiles->rowCount(); ++r) {
            QVERIFY(form.RowMessage(r).isEmpty());
            // RowPath gives UTF-8 bytes: the é of "série" is two bytes there and one character in
            // the list.
            QCOMPARE(form.RowPath(r), std::string(rows[r].toUtf8().constData()));
        }
    }

    void realFileDialogUsesTheSettingsAndGivesTheChosenFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"a.QTD", "b.QTX"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        // A row that is there beforehand, to show that neither the cancelled dialog nor the
        // accepted one disturbs it.
        form.AddRow(QStringLiteral("/d/kept.QTD"));

        // Answers the modal dialog once it is up: first cancel, then choose two files.
        QString title;
        QStringList filters;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        bool choose = false;
        QTimer poll;
        poll.setInterval(10);
        // tbAddClick blocks in the dialog's own event loop, and this timer is what answers it from
        // inside. No runner is set in this test, so a real QFileDialog comes up.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (d == nullptr) return;
            title = d->windowTitle();
            filters = d->nameFilters();
            mode = d->fileMode();
            if (!choose) {
                d->reject();
                return;
            }
            // The folder is set before the names, because the names below have no path and are
            // looked up in it.
            d->setDirectory(dir.path());
            // Quoted names with a space between them are how the dialog's name field takes more
            // than one file.
            d->selectFile(QStringLiteral("\"a.QTD\" \"b.QTX\""));
            // accept is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual.
            static_cast<QDialog*>(d)->accept();  // runs QFileDialog::accept
        });
        poll.start();
        form.tbAddClick();
        // The first dialog was rejected, so only the earlier row is there.
        QCOMPARE(form.lvFiles->rowCount(), 1);
        choose = true;
        form.tbAddClick();
        poll.stop();

        QCOMPARE(title, QStringLiteral("Time Series File to Be Exported"));
        QCOMPARE(filters, qtx::gui::TOpenDialog::NameFilters(form.OpenDialog.Filter));
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QStringList paths = Paths(form);
        QCOMPARE(paths.size(), 3);
        QCOMPARE(paths[0], QStringLiteral("/d/kept.QTD"));
        paths.removeFirst();
        // The order in which the dialog gives its files is not fixed. The earlier row is taken off
        // first, as its place at the top does matter.
        paths.sort();
        QCOMPARE(paths, QStringList({dir.filePath("a.QTD"), dir.filePath("b.QTX")}));
    }

    void removeRows_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("remaining");
        // Shows that removal copes with shifting rows. Taking out row 1 first moves r4 to index 3,
        // so removing index 3 next would lose r4 and keep r3.
        QTest::newRow("rows 1 and 3") << QList<int>{1, 3} << QStringList{"r0.QTD", "r2.QTD", "r4.QTD"};
        QTest::newRow("nothing selected")
            << QList<int>{} << QStringList{"r0.QTD", "r1.QTD", "r2.QTD", "r3.QTD", "r4.QTD"};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4} << QStringList{};
        QTest::newRow("first two") << QList<int>{0, 1} << QStringList{"r2.QTD", "r3.QTD", "r4.QTD"};
        QTest::newRow("last") << QList<int>{4} << QStringList{"r0.QTD", "r1.QTD", "r2.QTD", "r3.QTD"};
    }

    void removeRows() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, remaining);
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        for (int r = 0; r < 5; ++r) form.AddRow(QStringLiteral("r%1.QTD").arg(r));
        form.lvFiles->clearSelection();
        // Select without a clearing flag adds to the selection, so the rows pile up as they do
        // with Ctrl and a click. The Rows flag widens each index to its full row.
        for (int r : selected)
            form.lvFiles->selectionModel()->select(form.lvFiles->model()->index(r, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTest::mouseClick(form.tbRemove, Qt::LeftButton);
        QCOMPARE(Paths(form), remaining);
        // The list must be repainting again after the removal, or it would stay frozen on screen.
        QVERIFY(form.lvFiles->updatesEnabled());
    }

    void runWithUnknownExtensionInTheMiddle() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        // Switches the snapshot on, so the window's state at the first lookup can be checked after
        // the run.
        probe.form = &form;
        for (const char* p : {"/d/one.QTD", "/d/two.txt", "/d/three.QTX"}) form.AddRow(QString::fromLatin1(p));
        QTest::mouseClick(form.tbProcess, Qt::LeftButton);

        QCOMPARE(boxes.Errors, std::vector<std::string>{"bad name /d/two.txt"});
        QCOMPARE(Messages(form), QStringList({"exported", "Processing error", "exported"}));
        // The number in the panel counts rows reached, failed ones included. Row 2 failed and the
        // text still ends at 3 of 3.
        QCOMPARE(form.panFile->text(), QStringLiteral("File 3 of 3 exported"));
        QVERIFY(form.tbProcess->isEnabled());
        QCOMPARE(probe.panelAtFirstFile, QStringLiteral("exporting..."));
        // The button is disabled during the run, so a second run cannot be started from it, and
        // enabled again by the end.
        QVERIFY(!probe.processEnabledAtFirstFile);
        QCOMPARE(form.FileCount(), 3);
        QCOMPARE(form.CurrentName(), std::string("/d/three.QTX"));
        // Only the last file's object is alive, and it stays with the window.
        QCOMPARE(probe.filesAlive, 1);
        // The first file opened an object and the lookup of two.txt failed. Opening the third
        // reset the pointer before filling it, which leaves a count of 1 and not 2.
        QVERIFY(qtx::test::CurrentFile(form) != nullptr);
    }

    void fatalRowDoesNotStopTheRun() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        for (const char* p : {"/d/fatal.QTD", "/d/ok.QTD"}) form.AddRow(QString::fromLatin1(p));
        form.tbProcessClick();
        // The exception is caught for its own row, and the run goes on with the next one.
        QCOMPARE(Messages(form), QStringList({"Fatal error", "exported"}));
        QCOMPARE(form.panFile->text(), QStringLiteral("File 2 of 2 exported"));
        // A throw shows no box, unlike an unknown extension. The row's message and reason are all
        // the user gets.
        QVERIFY(boxes.Errors.empty());
    }

    void emptyListShowsOnlyTheBox() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.AddRow(QStringLiteral("/d/a.QTD"));
        form.tbProcessClick();
        // The first run gives the panel a text and the window a file object, so that the empty run
        // below has something it could disturb.
        QCOMPARE(form.panFile->text(), QStringLiteral("File 1 of 1 exported"));

        form.lvFiles->selectAll();
        form.tbRemoveClick();
        QCOMPARE(form.lvFiles->rowCount(), 0);
        // The first run has already counted a lookup, so the check further down compares with this
        // value and not with 0.
        const int lookups = probe.lookups;
        QTest::mouseClick(form.tbProcess, Qt::LeftButton);
        QCOMPARE(boxes.Errors, std::vector<std::string>{"File list is empty!"});
        QVERIFY(form.tbProcess->isEnabled());
        QCOMPARE(form.panFile->text(), QStringLiteral("File 1 of 1 exported"));
        QCOMPARE(probe.lookups, lookups);
        QVERIFY(qtx::test::CurrentFile(form) != nullptr);  // the previous run's object is untouched
    }

    void secondRunClearsTheMessagesFirst() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        for (const char* p : {"/d/a.QTD", "/d/b.dat", "/d/c.QTD"}) form.AddRow(QString::fromLatin1(p));
        form.tbProcessClick();
        QCOMPARE(Messages(form), QStringList({"exported", "Processing error", "exported"}));

        probe.form = &form;
        // The first run counted its lookups without taking a snapshot, because the form was not
        // set. Back at 0, the next lookup takes one.
        probe.lookups = 0;
        form.tbProcessClick();
        // All three messages are blank at the first lookup, so they are cleared together before
        // the run and not row by row.
        QCOMPARE(probe.messagesAtFirstFile, QStringList({"", "", ""}));
        QCOMPARE(Messages(form), QStringList({"exported", "Processing error", "exported"}));
    }

    // A folder of many recordings with failures among them: with "Stop at
    // each failure" a box per failed row, without it none, and every failed
    // row says why all the same.
    void stopAtEachFailure_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("checked: a box per failure") << true;
        QTest::newRow("unchecked: no box") << false;
    }

    void stopAtEachFailure() {
        QFETCH(bool, stop);
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.cbStopAtFailure->setChecked(stop);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Touch(dir, {"garbled.QTD"});
        QStringList expected;
        int failed = 0;
        // The first branch takes 27 rows, from 5 to 291 in steps of 11. The second matches 9, but
        // row 225 already went to the first, which leaves 8. With row 150 that makes 36 failures
        // and 264 exports.
        for (int r = 0; r < 300; ++r) {
            QString path = QStringLiteral("/d/r%1.QTD").arg(r);
            QString message = QStringLiteral("exported");
            if (r % 11 == 5) {
                path = QStringLiteral("/d/r%1.txt").arg(r);  // the library's box, then the row fails
                message = QStringLiteral("Processing error");
            } else if (r % 37 == 3) {
                path = QStringLiteral("/d/fatal%1.QTX").arg(r);
                message = QStringLiteral("Fatal error");
            } else if (r == 150) {
                path = dir.filePath("garbled.QTD");
                message = QStringLiteral("Processing error");
            }
            // The comparison adds 1 for a failed row and 0 for an exported one.
            failed += message != QLatin1String("exported");
            form.AddRow(path);
            expected << message;
        }
        form.tbProcessClick();

        QCOMPARE(Messages(form), expected);
        const std::size_t boxesShown = boxes.Errors.size();
        // With the option on there are 27 boxes for the names and 1 for the header. The 8 fatal
        // rows fail by exception and add none.
        QCOMPARE(boxesShown, stop ? std::size_t(28) : std::size_t(0));  // 27 names and the header
        // A reason is there exactly when the row failed, in both cases of the option. The path is
        // printed so that a wrong row among the 300 can be found.
        for (int r = 0; r < form.lvFiles->rowCount(); ++r)
            QVERIFY2(form.RowReason(r).isEmpty() == (expected[r] == QLatin1String("exported")),
                     qPrintable(Paths(form)[r]));
        // Even with the box held back, its text still reaches the row.
        QCOMPARE(form.RowReason(5), QStringLiteral("unknown extension: bad name /d/r5.txt"));
        // The cause quotes the header's box; it is not said twice.
        QCOMPARE(form.RowReason(150),
                 QStringLiteral("cannot read the header: The header does not end within the first 1048576 bytes of "
                                "the file."));
        QCOMPARE(form.panFile->text(), QStringLiteral("File 300 of 300 exported"));
        // With the rows above this reads "264 exported, 36 failed".
        QCOMPARE(form.StatusPanel->text(), QStringLiteral("%1 exported, %2 failed").arg(300 - failed).arg(failed));
        // Outside a run the boxes show whatever the option says.
        qtx::api::RunOf(form.Batch).FileDialogs().ErrorBox("after the run");
        QCOMPARE(boxes.Errors.size(), boxesShown + 1);

        // Kept for the next window.
        TMainForm next(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        // The first window is still open here, so the option is stored when it changes and not
        // when the window closes.
        QCOMPARE(next.cbStopAtFailure->isChecked(), stop);
        // Puts the stored option back to its default, since later tests open windows with the same
        // settings.
        next.cbStopAtFailure->setChecked(true);
    }

    // Without "Stop at each failure" the window's own message boxes stay shut too.
    void noMessageBoxWithoutStopAtEachFailure() {
        Probe probe;
        // No boxes are passed in, so this window would show real message boxes. The watcher below
        // records them and also keeps an unexpected one from blocking the test.
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)));
        form.cbStopAtFailure->setChecked(false);
        BoxWatcher watcher;
        for (const char* p : {"/d/one.QTD", "/d/two.txt", "/d/three.dat"}) form.AddRow(QString::fromLatin1(p));
        form.tbProcessClick();
        QCOMPARE(Messages(form), QStringList({"exported", "Processing error", "Processing error"}));
        QVERIFY(watcher.seen.isEmpty());
        QCOMPARE(form.RowReason(2), QStringLiteral("unknown extension: bad name /d/three.dat"));
        // Back to the default for the windows of later tests.
        form.cbStopAtFailure->setChecked(true);
    }

    // The window opens where it was closed, at the size it had.
    void sizeAndPositionAreRemembered() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        QRect closedAt;
        {
            TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            form.resize(720, 530);
            // Measured from the corner of the available area, so the window stays on screen
            // whatever the position of the desktop.
            form.move(form.screen()->availableGeometry().topLeft() + QPoint(40, 30));
            // Window managers apply a move or resize with some delay, so the geometry is read
            // after a short wait.
            QTest::qWait(50);
            // What the window really got, which may differ from what was asked for. The second
            // window is compared with this.
            closedAt = form.geometry();
            QVERIFY(form.close());
        }
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.size(), closedAt.size());
        QCOMPARE(form.geometry().topLeft(), closedAt.topLeft());
        // Removes the stored geometry, or later tests would open their windows at this place and
        // size.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "qtx2mat", "qtx2mat-gui").remove(TMainForm::GeometryKey);
    }

    void closingTheWindowReleasesTheFileObject() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        {
            TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
            form.AddRow(QStringLiteral("/d/a.QTX"));
            form.tbProcessClick();
            QCOMPARE(probe.filesAlive, 1);
        }
        // The run's last file object belongs to the window, so it goes with it when the block
        // ends.
        QCOMPARE(probe.filesAlive, 0);
    }

    void shortcutsAreInTheShownToolTips() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const struct {
            QToolButton* button;
            const char* shown;
        } cases[] = {{form.tbAdd, "Add files (Ctrl+O)"},
                     {form.tbRemove, "Remove selected files (Del)"},
                     {form.tbProcess, "Convert files (Ctrl+R, F5)"}};
        for (const auto& c : cases) {
            // The shortcuts are added to the text when a tip is shown, while toolTip() itself
            // keeps the plain text.
            QCOMPARE(form.ShownToolTip(c.button), QString::fromLatin1(c.shown));
            const QPoint at = c.button->rect().center();
            // Sent straight to the button, so the test need not hover and wait. The event takes
            // the position both within the button and on the screen.
            QHelpEvent help(QEvent::ToolTip, at, c.button->mapToGlobal(at));
            QApplication::sendEvent(c.button, &help);
            QCOMPARE(QToolTip::text(), QString::fromLatin1(c.shown));
            QToolTip::hideText();
        }
        // The tip texts themselves stay the ones set at start-up.
        QCOMPARE(form.tbAdd->toolTip(), QStringLiteral("Add files"));
    }

    void shortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("effect");
        QTest::newRow("Ctrl+O adds") << int(Qt::Key_O) << int(Qt::ControlModifier) << "add";
        QTest::newRow("Delete removes") << int(Qt::Key_Delete) << int(Qt::NoModifier) << "remove";
        QTest::newRow("Ctrl+R converts") << int(Qt::Key_R) << int(Qt::ControlModifier) << "convert";
        QTest::newRow("F5 converts") << int(Qt::Key_F5) << int(Qt::NoModifier) << "convert";
        // The control case: the letter without Ctrl must not open the dialog.
        QTest::newRow("plain O does nothing") << int(Qt::Key_O) << int(Qt::NoModifier) << "";
    }

    void shortcuts() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, effect);
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        int shown = 0;
        // Set for every case, even those that should not open the dialog, so that a wrong shortcut
        // fails the test and does not hang it.
        AnswerDialog(form, {"/d/new.QTD"}, &shown);
        for (const char* p : {"/d/a.QTD", "/d/b.QTD"}) form.AddRow(QString::fromLatin1(p));
        form.show();
        // Shortcuts reach only the active window, and activation takes time, so the test asks for
        // it and waits.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.lvFiles->setFocus();
        // Delete needs a selected row, and with the first one selected it leaves b.QTD. In the
        // other cases the selection must make no difference.
        form.lvFiles->selectRow(0);

        // Sent to the widget with the focus, as a key from the keyboard would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(shown, effect == "add" ? 1 : 0);
        QCOMPARE(Paths(form), effect == "add"      ? QStringList({"/d/a.QTD", "/d/b.QTD", "/d/new.QTD"})
                              : effect == "remove" ? QStringList({"/d/b.QTD"})
                                                   : QStringList({"/d/a.QTD", "/d/b.QTD"}));
        // One lookup per row: converting the two rows gives 2, and the other keys must start no
        // run.
        QCOMPARE(probe.lookups, effect == "convert" ? 2 : 0);
    }

    void deleteOnAnotherTabRemovesNothing() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.AddRow(QStringLiteral("/d/a.QTD"));
        // addTab makes the page a child of the tab widget, which then owns it together with the
        // button on it.
        auto* other = new QWidget;
        auto* field = new QPushButton(QStringLiteral("x"), other);
        form.PageControl->addTab(other, QStringLiteral("Other"));
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // The row stays selected behind the other tab. Delete would therefore have something to
        // remove if it acted on the list from there.
        form.lvFiles->selectRow(0);
        form.PageControl->setCurrentWidget(other);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Delete);
        QCOMPARE(form.lvFiles->rowCount(), 1);
    }

    void dropFilesAndFolders() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The names cover small and capital letters in both name and extension, an unknown
        // extension, a file one folder deeper and a file given by itself.
        Touch(dir, {"rec/b.QTX", "rec/a.qtd", "rec/C.QTD", "rec/notes.txt", "rec/sub/deep.QTD", "one.QTX"});
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.AddRow(QStringLiteral("/d/kept.QTD"));

        QVERIFY(
            DropOnList(form, {QUrl::fromLocalFile(dir.filePath("one.QTX")), QUrl::fromLocalFile(dir.filePath("rec"))}));
        // The folder is replaced by its recordings in place. They are sorted without regard to
        // case, as C would otherwise come before a and b. notes.txt is left out and the sub-folder
        // is not entered, so the folder adds three rows.
        QCOMPARE(Paths(form), QStringList({"/d/kept.QTD", dir.filePath("one.QTX"), dir.filePath("rec/a.qtd"),
                                           dir.filePath("rec/b.QTX"), dir.filePath("rec/C.QTD")}));
        // Nothing local in the drag: refused, nothing added.
        QVERIFY(!DropOnList(form, {QUrl(QStringLiteral("https://example.org/x.QTD"))}));
        // Still the 5 rows from before: one kept, one file and three from the folder.
        QCOMPARE(form.lvFiles->rowCount(), 5);
    }

    void commandLineFiles() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Touch(dir, {"f/b.QTD", "f/a.QTX", "given.QTD"});
        // The current folder belongs to the whole process, so it is remembered and put back for
        // the other tests.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // The program's name is dropped and relative names are completed from the current folder.
        // After "--" a name with a leading dash is a file, and the "--" itself does not appear in
        // the result.
        const QStringList files =
            qtx::gui::CommandLineFiles({"qtx2mat-gui", "given.QTD", "f", "--", "-odd.QTD", "/abs/x.QTX"});
        // Restored before the comparisons, because a failing one leaves the test at once.
        QDir::setCurrent(before);
        QCOMPARE(files,
                 QStringList({dir.filePath("given.QTD"), dir.filePath("f"), dir.filePath("-odd.QTD"), "/abs/x.QTX"}));
        QVERIFY(qtx::gui::CommandLineFiles({"qtx2mat-gui"}).isEmpty());

        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        form.AddFiles(files);
        // The folder came through the command line as one entry and is expanded here, in its place
        // and in sorted order. The last two files do not have to exist to get a row.
        QCOMPARE(Paths(form), QStringList({dir.filePath("given.QTD"), dir.filePath("f/a.QTX"), dir.filePath("f/b.QTD"),
                                           dir.filePath("-odd.QTD"), "/abs/x.QTX"}));
    }

    void infoOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");  // -1: no answer, the window starts
        QTest::addColumn<QString>("printed");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: qtx2mat-gui [FILE | FOLDER]...";
        // An option is recognised after a file name as well, not just as the first argument.
        QTest::newRow("-h after a file") << QStringList{"a.QTD", "-h"} << 0 << "Usage: qtx2mat-gui";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "qtx2mat-gui 1.0.0\n";
        QTest::newRow("files only") << QStringList{"a.QTD", "b"} << -1 << "";
        // Everything after "--" is a file, so this "--help" gets no answer and prints nothing.
        QTest::newRow("after --, a file") << QStringList{"--", "--help"} << -1 << "";
    }

    void infoOptions() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, printed);
        // Owns the text that argv points into, so it has to stay alive until the call is over.
        std::vector<QByteArray> bytes{"qtx2mat-gui"};
        for (const QString& a : args) bytes.push_back(a.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& b : bytes) argv.push_back(b.constData());
        // Ends the array as main's argv ends. The count passed below comes from bytes and leaves
        // this entry out.
        argv.push_back(nullptr);
        std::ostringstream out;
        const auto answer = qtx::gui::AnswerInfoOption(static_cast<int>(bytes.size()), argv.data(), out);
        QCOMPARE(answer.value_or(-1), code);
        // Compares the start only, so the expected texts need not repeat the whole help.
        QVERIFY2(QString::fromStdString(out.str()).startsWith(printed), out.str().c_str());
        // Every text starts with the empty string, so the cases that expect no output need this
        // check of their own.
        if (printed.isEmpty()) QVERIFY(out.str().empty());
    }

    void infoOptionsNeedNoDisplay() {
        for (const char* option : {"--help", "--version"}) {
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // With these gone the program has no display to open. The platform setting goes too,
            // because one such as offscreen would let a window program start without a display and
            // hide a failure.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(QTX_GUI_PROGRAM), {QString::fromLatin1(option)});
            // Gives up after 30 seconds, in case the program opens a window or waits for
            // something.
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 0);
            QVERIFY(program.readAllStandardOutput().startsWith(option == QLatin1String("--help") ? "Usage:"
                                                                                                 : "qtx2mat-gui "));
            // Nothing may appear on the error output either, such as a complaint about a missing
            // display.
            QVERIFY(program.readAllStandardError().isEmpty());
        }
    }

    void dialogOpensInTheLastFolderUsed() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Touch(dir, {"chosen/a.QTD", "chosen/b.QTD"});
        const QString folder = dir.filePath("chosen");
        Probe probe;
        qtx::test::WindowBoxes boxes;
        {
            TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
            AnswerDialog(form, {}, nullptr);  // cancelled: nothing remembered
            form.tbAddClick();
            // Both files lie in the same folder, and that folder is what should be remembered.
            AnswerDialog(form, {folder + "/b.QTD", folder + "/a.QTD"});
            form.tbAddClick();
            QCOMPARE(form.OpenDialog.InitialDir, folder);
        }
        {
            // Opened with the same names as the window's own settings, to read what is really
            // stored. The check of the file name confirms that the user's settings were not used.
            QSettings stored(QSettings::IniFormat, QSettings::UserScope, "qtx2mat", "qtx2mat-gui");
            QVERIFY(stored.fileName().startsWith(settingsDir_.path()));
            QCOMPARE(stored.value(TMainForm::LastFolderKey).toString(), folder);
        }
        // The next window's real dialog starts there.
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        // Read from the settings when the window is built, before any dialog has been opened.
        QCOMPARE(form.OpenDialog.InitialDir, folder);
        QString opened;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (d == nullptr) return;
            // The folder is read from the real dialog before it is rejected. This window has no
            // runner set, so the remembered folder has to get through to QFileDialog.
            opened = d->directory().absolutePath();
            d->reject();
        });
        poll.start();
        form.tbAddClick();
        poll.stop();
        QCOMPARE(opened, folder);
    }

    void reasonOfEachFailedRow() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        for (const char* p : {"/d/one.QTD", "/d/two.txt", "/d/fatal.QTX", "/d/four.dat"})
            form.AddRow(QString::fromLatin1(p));
        form.tbProcessClick();
        QCOMPARE(Messages(form), QStringList({"exported", "Processing error", "Fatal error", "Processing error"}));
        // What the run knows of each failure: its cause, then the boxes (their
        // line breaks become spaces).
        QCOMPARE(Reasons(form), QStringList({"", "unknown extension: bad name /d/two.txt", "constructor failed",
                                             "unknown extension: bad name /d/four.dat"}));
        // The Message cell carries the reason as its tool tip, so it can also be read from there.
        QCOMPARE(form.lvFiles->item(1, 1)->toolTip(), QStringLiteral("unknown extension: bad name /d/two.txt"));

        // The window may set a reason of its own, which replaces what the run gave.
        form.SetRowReason(2, QStringLiteral("not now"));
        QCOMPARE(form.RowReason(2), QStringLiteral("not now"));
        QCOMPARE(form.lvFiles->item(2, 1)->toolTip(), QStringLiteral("not now"));
        // The rows run from 0 to 3, so 4 is the first index out of range, and it throws instead of
        // being ignored.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, form.SetRowReason(4, QStringLiteral("x")));

        // The next run starts with no reasons.
        form.lvFiles->item(1, 0)->setData(Qt::UserRole, QByteArray("/d/two.QTD"));
        // A run takes its path from the item's user data, as UTF-8 bytes, and not from the text
        // shown. Changing the data of the three failed rows is enough to make them succeed.
        form.lvFiles->item(3, 0)->setData(Qt::UserRole, QByteArray("/d/four.QTD"));
        form.lvFiles->item(2, 0)->setData(Qt::UserRole, QByteArray("/d/three.QTX"));
        form.tbProcessClick();
        QCOMPARE(Reasons(form), QStringList({"", "", "", ""}));
    }

    void summaryAfterARun() {
        Probe probe;
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        for (const char* p : {"/d/a.QTD", "/d/b.txt", "/d/fatal.QTD", "/d/c.QTX"}) form.AddRow(QString::fromLatin1(p));
        form.tbProcessClick();
        QCOMPARE(form.StatusPanel->text(), QStringLiteral("2 exported, 2 failed"));
        // The panel beside the buttons keeps its progress text.
        QCOMPARE(form.panFile->text(), QStringLiteral("File 4 of 4 exported"));

        form.lvFiles->selectAll();
        form.tbRemoveClick();
        form.tbProcessClick();  // empty list: only its box, the last summary stays
        QCOMPARE(form.StatusPanel->text(), QStringLiteral("2 exported, 2 failed"));

        form.AddRow(QStringLiteral("/d/only.QTD"));
        form.tbProcessClick();
        // The summary covers the last run alone: 1 and 0, not added to the earlier 2 and 2.
        QCOMPARE(form.StatusPanel->text(), QStringLiteral("1 exported, 0 failed"));
    }

    void boxesNameTheirFile() {
        Probe probe;
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)));  // its own message boxes
        BoxWatcher watcher;
        form.tbProcessClick();  // empty list: a box about no file
        // The bytes \xc3\xa9 are é in UTF-8. The name has to come out right in both the title and
        // the text of its box.
        for (const char* p : {"/d/one.QTD", "/d/s\xc3\xa9rie.txt", "/d/three.QTX", "/e/four.dat"})
            form.AddRow(QString::fromUtf8(p));
        form.tbProcessClick();
        // No run is going on any more, so this box should not carry the name of the last file.
        qtx::api::RunOf(form.Batch).FileDialogs().ErrorBox("after the run");

        // One box for the empty list, two for the unknown extensions and one after the run. The
        // two good rows add none.
        QCOMPARE(watcher.seen.size(), 4);
        QCOMPARE(watcher.seen[0].title, QStringLiteral("Error"));
        QCOMPARE(watcher.seen[0].text, QStringLiteral("File list is empty!"));
        // The title has the file's name without its folder, while the library's text keeps the
        // full path.
        QCOMPARE(watcher.seen[1].title, QString::fromUtf8("s\u00e9rie.txt - Error"));
        QCOMPARE(watcher.seen[1].text, QString::fromUtf8("bad name /d/s\u00e9rie.txt"));
        QCOMPARE(watcher.seen[2].title, QStringLiteral("four.dat - Error"));
        QCOMPARE(watcher.seen[2].text, QStringLiteral("bad name /e/four.dat"));
        QCOMPARE(watcher.seen[3].title, QStringLiteral("Error"));
    }

    // The export boxes: off at first, given to every export of a run, and
    // kept for the next window.
    void exportBoxesAreKeptAndGivenToTheRun() {
        // Drops the whole group of keys, so that the window below starts with the defaults
        // whatever earlier tests stored.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "qtx2mat", "qtx2mat-gui").remove("export");
        // The fourth value tells whether the precision box can be used at all, which depends on
        // the samples box.
        const auto checked = [](const TMainForm& form) {
            return QList<bool>{form.cbExtended->isChecked(), form.cbSamples->isChecked(), form.cbDouble->isChecked(),
                               form.cbDouble->isEnabled()};
        };
        const auto given = [](const qtx::TExportOptions& o) { return QList<bool>{o.Extended, o.Data, o.DataDouble}; };
        Probe probe;
        qtx::test::WindowBoxes boxes;
        {
            TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // With the samples off, the precision box is both unticked and disabled.
            QCOMPARE(checked(form), QList<bool>({false, false, false, false}));
            // The boxes sit on a row of their own below the progress panel.
            QVERIFY(form.cbExtended->geometry().top() >= form.panFile->geometry().bottom());
            QVERIFY(form.cbDouble->geometry().right() <= form.ToolBarFiles->width());
            form.AddRow(QStringLiteral("/d/a.QTD"));
            form.AddRow(QStringLiteral("/d/b.QTX"));
            form.tbProcessClick();

            QTest::mouseClick(form.cbExtended, Qt::LeftButton);
            QTest::mouseClick(form.cbSamples, Qt::LeftButton);
            // The samples box has to be clicked first: a mouse click on a disabled precision box
            // would do nothing.
            QVERIFY(form.cbDouble->isEnabled());
            QTest::mouseClick(form.cbDouble, Qt::LeftButton);
            form.tbProcessClick();
            // Without the samples the precision box is off and counts for nothing.
            QTest::mouseClick(form.cbSamples, Qt::LeftButton);
            // The box is disabled but keeps its tick, so the run must look at the samples box as
            // well before it asks for doubles.
            QVERIFY(!form.cbDouble->isEnabled());
            form.tbProcessClick();
        }
        // Three runs over two rows each.
        QCOMPARE(probe.exports.size(), std::size_t{6});
        const QList<QList<bool>> perRun = {{false, false, false}, {true, true, true}, {true, false, false}};
        // Two exports in a row belong to one run, so dividing by 2 finds the expected options:
        // exports 2 and 3 both belong to the second run.
        for (std::size_t i = 0; i < probe.exports.size(); ++i) QCOMPARE(given(probe.exports[i]), perRun[i / 2]);
        {
            QSettings stored(QSettings::IniFormat, QSettings::UserScope, "qtx2mat", "qtx2mat-gui");
            QVERIFY(stored.fileName().startsWith(settingsDir_.path()));
            QCOMPARE(stored.value(TMainForm::ExtendedKey).toBool(), true);
            QCOMPARE(stored.value(TMainForm::SamplesKey).toBool(), false);
            // The tick is stored as the user left it, although the box was disabled and the last
            // run exported no doubles.
            QCOMPARE(stored.value(TMainForm::DoubleKey).toBool(), true);
        }

        // A new window starts as the last one ended.
        TMainForm form(qtx::api::SessionWith(FakeServices(probe)), &boxes);
        QCOMPARE(checked(form), QList<bool>({true, false, true, false}));
        form.cbSamples->setChecked(true);
        // Ticking the samples makes the precision box usable again with its stored tick, so the
        // export below gets all three options without another click.
        QVERIFY(form.cbDouble->isEnabled());
        // Leaves out the six earlier exports, so that index 0 is this window's run.
        probe.exports.clear();
        form.AddRow(QStringLiteral("/d/a.QTD"));
        form.tbProcessClick();
        QCOMPARE(probe.exports.size(), std::size_t{1});
        QCOMPARE(given(probe.exports[0]), QList<bool>({true, true, true}));
    }
};

// Provides the QApplication that the windows, timers and events of these tests depend on.
QTEST_MAIN(MainFormTest)
#include "MainFormTest.moc"
