// The window with the library's own functions, over copies of the shared
// recordings: what the user sees after one run, and what it wrote.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/MainForm.h"
#include "support/TestSupport.h"

using qtx::gui::TMainForm;

class MainFormExportTest : public QObject {
    Q_OBJECT

private:
    static QByteArray Read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void runOverRecordings() {
        const QString data = QString::fromStdString(qtx::test::TestDataDir());
        const QDir inputs(data + "/inputs");
        if (!inputs.exists("plain.QTD")) QSKIP("no test recordings");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"plain.QTD", "format3.QTX", "short.QTD"}) {
            const QString to = dir.filePath(QString::fromLatin1(name));
            QVERIFY(QFile::copy(inputs.filePath(QString::fromLatin1(name)), to));
            QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::WriteOwner);
        }
        QFile old(dir.filePath("short.MAT"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        qtx::test::RecordingDialogs boxes;
        TMainForm form(qtx::batch::LibraryServices(), &boxes);
        const QStringList chosen = {dir.filePath("plain.QTD"), dir.filePath("notes.txt"),
                                    dir.filePath("format3.QTX"), dir.filePath("short.QTD")};
        form.OpenDialog.SetRunner([&chosen](qtx::gui::TOpenDialog& d, QWidget*) {
            d.Files = chosen;
            return true;
        });
        QTest::mouseClick(form.tbAdd, Qt::LeftButton);
        QCOMPARE(form.lvFiles->rowCount(), 4);
        QTest::mouseClick(form.tbProcess, Qt::LeftButton);

        QStringList messages;
        for (int r = 0; r < form.lvFiles->rowCount(); ++r) messages << form.RowMessage(r);
        QCOMPARE(messages, QStringList({"exported", "Processing error", "exported", "Processing error"}));
        QCOMPARE(form.panFile->text(), QStringLiteral("File 4 of 4 exported"));
        QCOMPARE(form.StatusPanel->text(), QStringLiteral("2 exported, 2 failed"));
        QStringList reasons;
        for (int r = 0; r < form.lvFiles->rowCount(); ++r) reasons << form.RowReason(r);
        QCOMPARE(reasons, QStringList({"", "unknown extension: Invalid time series filename: " + dir.filePath("notes.txt") +
                                               " Check the filename extension and the file type.",
                                       "", "header too short: Unexpected end of file."}));
        QVERIFY(form.tbProcess->isEnabled());
        QVERIFY(!boxes.Errors.empty());
        QCOMPARE(QString::fromStdString(boxes.Errors.front()),
                 "Invalid time series filename:\r" + dir.filePath("notes.txt") +
                     "\rCheck the filename extension and the file type.");

        QCOMPARE(Read(dir.filePath("plain.MAT")), Read(data + "/expected/plain_qtd.MAT"));
        QCOMPARE(Read(dir.filePath("format3.MAT")), Read(data + "/expected/qtx_format3.MAT"));
        QVERIFY(!QFile::exists(dir.filePath("notes.MAT")));
        QCOMPARE(Read(dir.filePath("short.MAT")), QByteArray("old"));
        QVERIFY(form.CurrentFile() != nullptr);
        QVERIFY(!form.CurrentFile()->IsOpen);
    }
};

QTEST_MAIN(MainFormExportTest)
#include "MainFormExportTest.moc"
