// The window with the library's own functions, over copies of the shared
// recordings: what the user sees after one run, and what it wrote.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cstring>

#include "WindowBoxes.h"
#include "app/MainForm.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

using qtx::gui::TMainForm;

// Runs the real export over recordings copied to a temporary directory, so that the .MAT files
// land beside the copies and can be compared with the expected ones. The tests that need
// recordings are skipped when there are none.
class MainFormExportTest : public QObject {
    Q_OBJECT

private:
    // The window's settings live here, never in the user's.
    QTemporaryDir settingsDir_;

    // A file that cannot be opened reads as an empty array, just like an empty file, so a caller
    // that needs the file to exist has to check the result.
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static QString SharedData() { return QString::fromStdString(qtx::test::TestDataDir()); }

    // A copy of a shared recording in dir; empty when there is none to copy.
    static QString CopyRecording(const QTemporaryDir& dir, const QString& name) {
        const QString to = dir.filePath(name);
        // QFile::copy never overwrites and gives false on failure. The empty string it then leads
        // to makes the calling test skip.
        return dir.isValid() && QFile::copy(SharedData() + "/inputs/" + name, to) ? to : QString();
    }

    static std::vector<qtx::test::MatVariable> Variables(const QByteArray& bytes) {
        return qtx::test::ParseMat(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }

private slots:
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        // Has to come before the first window is built, because setPath has no effect on QSettings
        // objects that already exist.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    }

    void runOverRecordings() {
        const QString data = QString::fromStdString(qtx::test::TestDataDir());
        const QDir inputs(data + "/inputs");
        if (!inputs.exists("plain.QTD")) QSKIP("no test recordings");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"plain.QTD", "format3.QTX", "short.QTD"}) {
            const QString to = dir.filePath(QString::fromLatin1(name));
            QVERIFY(QFile::copy(inputs.filePath(QString::fromLatin1(name)), to));
            // QFile::copy carries the permissions over, so a read-only recording gives a read-only
            // copy. The owner's write bit is added to the ones already there.
            QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner);
        }
        // An output from an earlier export, beside the one recording that will fail. Its content
        // shows at the end whether a failed export touches it.
        QFile old(dir.filePath("short.MAT"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::ExportSession(), &boxes);
        const QStringList chosen = {dir.filePath("plain.QTD"), dir.filePath("notes.txt"), dir.filePath("format3.QTX"),
                                    dir.filePath("short.QTD")};
        // Stands in for the modal dialog, which would block the test. Returning true means the
        // user accepted; chosen is held by reference and outlives the click.
        form.OpenDialog.SetRunner([&chosen](qtx::gui::TOpenDialog& d, QWidget*) {
            d.Files = chosen;
            return true;
        });
        QTest::mouseClick(form.tbAdd, Qt::LeftButton);
        // notes.txt gets a row although it does not exist and has an unknown extension: files
        // picked in the dialog are not filtered, and the failure comes in the run.
        QCOMPARE(form.lvFiles->rowCount(), 4);
        QTest::mouseClick(form.tbProcess, Qt::LeftButton);

        QStringList messages;
        for (int r = 0; r < form.lvFiles->rowCount(); ++r) messages << form.RowMessage(r);
        QCOMPARE(messages, QStringList({"exported", "Processing error", "exported", "Processing error"}));
        // The panel tells how far the run got, not how the row ended: row 4 failed and it still
        // reads 4 of 4. The outcomes are counted in StatusPanel.
        QCOMPARE(form.panFile->text(), QStringLiteral("File 4 of 4 exported"));
        QCOMPARE(form.StatusPanel->text(), QStringLiteral("2 exported, 2 failed"));
        QStringList reasons;
        for (int r = 0; r < form.lvFiles->rowCount(); ++r) reasons << form.RowReason(r);
        QCOMPARE(reasons, QStringList({"",
                                       "unknown extension: Invalid time series filename: " + dir.filePath("notes.txt") +
                                           " Check the filename extension and the file type.",
                                       "", "header too short: Unexpected end of file."}));
        QVERIFY(form.tbProcess->isEnabled());
        QVERIFY(!boxes.Errors.empty());
        // The box keeps the library's carriage returns, while the row's reason above has the same
        // text with spaces in their place and the cause in front.
        QCOMPARE(QString::fromStdString(boxes.Errors.front()), "Invalid time series filename:\r" +
                                                                   dir.filePath("notes.txt") +
                                                                   "\rCheck the filename extension and the file type.");

        QCOMPARE(Read(dir.filePath("plain.MAT")), Read(data + "/expected/plain_qtd.MAT"));
        QCOMPARE(Read(dir.filePath("format3.MAT")), Read(data + "/expected/qtx_format3.MAT"));
        QVERIFY(!QFile::exists(dir.filePath("notes.MAT")));
        // The failed export left the earlier output as it was.
        QCOMPARE(Read(dir.filePath("short.MAT")), QByteArray("old"));
        // The object of the last row stays with the window after the run, but its file is closed,
        // even though that row failed.
        QVERIFY(qtx::test::CurrentFile(form) != nullptr);
        QVERIFY(!qtx::test::CurrentFile(form)->IsOpen);
    }

    // Each box adds its part after the standard variables, which stay as
    // they are; the precision box counts only with the samples.
    void exportBoxes_data() {
        QTest::addColumn<bool>("extended");
        QTest::addColumn<bool>("samples");
        QTest::addColumn<bool>("inDouble");
        QTest::addColumn<QStringList>("added");  // names after the standard variables
        // A type of -1 marks the cases that write no qtx_data, and exportBoxes then stops before
        // it looks at a matrix.
        QTest::addColumn<int>("dataType");       // MAT type of qtx_data: 10 single, 0 double
        const QStringList extended = {"qtx_layout", "qtx_format", "qtx_frame_values", "qtx_channel", "qtx_position",
                                      "qtx_kind",   "qtx_gain",   "qtx_offset",       "qtx_ev_text", "qtx_source"};
        QTest::newRow("none") << false << false << false << QStringList() << -1;
        QTest::newRow("double alone is ignored") << false << false << true << QStringList() << -1;
        QTest::newRow("qtx_ variables") << true << false << false << extended << -1;
        QTest::newRow("samples") << false << true << false << QStringList({"qtx_data"}) << 10;
        QTest::newRow("samples in double") << false << true << true << QStringList({"qtx_data"}) << 0;
        // qtx_data comes after the other added variables, which is why exportBoxes can take the
        // matrix from the end of the list.
        QTest::newRow("all") << true << true << true << (extended + QStringList({"qtx_data"})) << 0;
    }

    void exportBoxes() {
        QFETCH(bool, extended);
        QFETCH(bool, samples);
        QFETCH(bool, inDouble);
        QFETCH(QStringList, added);
        QFETCH(int, dataType);
        QTemporaryDir dir;
        const QString recording = CopyRecording(dir, "plain.QTD");
        if (recording.isEmpty()) QSKIP("no test recordings");

        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::ExportSession(), &boxes);
        // All three boxes are set in every case, since a new window starts with the values the
        // previous one stored.
        form.cbExtended->setChecked(extended);
        form.cbSamples->setChecked(samples);
        form.cbDouble->setChecked(inDouble);
        form.AddRow(recording);
        form.tbProcessClick();
        QCOMPARE(form.RowMessage(0), QStringLiteral("exported"));
        QVERIFY(boxes.Errors.empty());

        const QByteArray written = Read(dir.filePath("plain.MAT"));
        const QByteArray standard = Read(SharedData() + "/expected/plain_qtd.MAT");
        // Without this check an empty expected file would pass the next comparison, as the first 0
        // bytes of anything equal it.
        QVERIFY(!standard.isEmpty());
        QCOMPARE(written.left(standard.size()), standard);
        const auto vars = Variables(written);
        // The standard variables come first, so their count is the index of the first added one.
        const std::size_t first = Variables(standard).size();
        QStringList names;
        for (std::size_t i = first; i < vars.size(); ++i) names << QString::fromStdString(vars[i].Name);
        QCOMPARE(names, added);
        if (dataType < 0) return;
        const qtx::test::MatVariable& matrix = vars.back();
        QCOMPARE(matrix.Type, dataType);
        QCOMPARE(matrix.Rows, 60);    // frames
        QCOMPARE(matrix.Columns, 4);  // channels
    }

    // The same samples either way: the double matrix rounds to the single one.
    void samplesInBothPrecisions() {
        QTemporaryDir dir;
        const QString recording = CopyRecording(dir, "format3.QTX");
        if (recording.isEmpty()) QSKIP("no test recordings");
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::ExportSession(), &boxes);
        form.AddRow(recording);
        form.cbSamples->setChecked(true);
        std::vector<qtx::test::MatVariable> matrices;
        for (bool inDouble : {false, true}) {
            form.cbDouble->setChecked(inDouble);
            form.tbProcessClick();
            QCOMPARE(form.RowMessage(0), QStringLiteral("exported"));
            // Read inside the loop, because the second pass writes to the same format3.MAT. The
            // single matrix ends up at index 0 and the double one at index 1.
            matrices.push_back(Variables(Read(dir.filePath("format3.MAT"))).back());
        }
        // References are taken once the vector is full; another push_back could move its elements.
        const qtx::test::MatVariable &single = matrices[0], &twice = matrices[1];
        QCOMPARE(single.Name, std::string("qtx_data"));
        QCOMPARE(twice.Type, 0);
        QCOMPARE(single.Type, 10);
        QCOMPARE(twice.Rows, single.Rows);
        QCOMPARE(twice.Columns, single.Columns);
        QVERIFY(single.Rows > 0 && single.Columns > 0);
        // Data holds raw bytes, 4 to a single and 8 to a double. Sample 3 starts at byte 12 in one
        // matrix and at byte 24 in the other. memcpy avoids reading through a pointer that may be
        // misaligned.
        for (std::size_t i = 0; i < single.Data.size() / 4; ++i) {
            float s = 0;
            double d = 0;
            std::memcpy(&s, single.Data.data() + 4 * i, 4);
            std::memcpy(&d, twice.Data.data() + 8 * i, 8);
            // QCOMPARE compares floats with a small relative tolerance, not bit for bit.
            QCOMPARE(s, static_cast<float>(d));
        }
    }
};

// Makes the QApplication that widgets need before any test runs.
QTEST_MAIN(MainFormExportTest)
#include "MainFormExportTest.moc"
