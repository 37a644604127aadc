// The "Preview" tab over the shared recordings and generated ones: header and
// channel table against the expected MAT-files, the envelope against a direct
// computation, cancellation on a selection change, zoom and pan, and the
// reasons shown for recordings that cannot be read.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "app/Envelope.h"
#include "app/MainForm.h"
#include "app/PreviewPage.h"
#include "app/SignalPlot.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

using qtx::gui::FrameReader;
using qtx::gui::TEnvelope;
using qtx::gui::TMainForm;
using qtx::gui::TSignalPlot;

namespace {

// A recording of sines: channel c has period 1000 + 337 c frames and
// amplitude 4 + c, with an event every quarter of the recording.
void WriteSines(const QString& path, std::int64_t frames, int channels, qtx::SampleFormat format,
                double rate = 1000.0) {
    qtx::RecordingSetup setup;
    setup.sampleFormat = format;
    setup.sampleRate = rate;
    setup.comment = "sines";
    for (int c = 0; c < channels; ++c)
        setup.channels.push_back({.number = c,
                                  .name = "sine " + std::to_string(c),
                                  .unit = "V",
                                  .kind = qtx::ChannelKind::Linear,
                                  .min = -10,
                                  .max = 10});
    for (int e = 1; e < 4; ++e) setup.events.push_back({frames * e / 4, "mark " + std::to_string(e)});
    qtx::RecordingWriter writer(path.toStdString(), setup);
    std::vector<double> block;
    const std::int64_t step = 1 << 16;
    for (std::int64_t f0 = 0; f0 < frames; f0 += step) {
        const std::int64_t n = std::min(step, frames - f0);
        block.resize(static_cast<std::size_t>(n * channels));
        for (std::int64_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c)
                block[static_cast<std::size_t>(k * channels + c)] =
                    (4 + c) * std::sin(2 * M_PI * static_cast<double>(f0 + k) / (1000 + 337 * c));
        writer.appendPhysical(block);
    }
    writer.commit();
}

// The envelope by the definition: every frame of [first, first + count) into
// column (frame - first) * columns / count.
TEnvelope DirectEnvelope(const std::vector<float>& all, int channels, std::int64_t first, std::int64_t count,
                         int columns) {
    TEnvelope e;
    e.First = first;
    e.Count = count;
    e.Columns = columns;
    e.Channels = channels;
    e.Min.assign(static_cast<std::size_t>(columns * channels), std::numeric_limits<float>::infinity());
    e.Max.assign(e.Min.size(), -std::numeric_limits<float>::infinity());
    for (std::int64_t k = 0; k < count; ++k) {
        const auto col = static_cast<std::size_t>(k * columns / count);
        for (int c = 0; c < channels; ++c) {
            const float v = all[static_cast<std::size_t>((first + k) * channels + c)];
            float& lo = e.Min[col * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            float& hi = e.Max[col * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return e;
}

void CompareEnvelopes(const TEnvelope& got, const TEnvelope& want) {
    QCOMPARE(got.First, want.First);
    QCOMPARE(got.Count, want.Count);
    QCOMPARE(got.Columns, want.Columns);
    QCOMPARE(got.Channels, want.Channels);
    QVERIFY(got.Min == want.Min);
    QVERIFY(got.Max == want.Max);
}

std::vector<float> ReadAll(const QString& path) {
    qtx::Recording rec(path.toStdString());
    std::vector<float> all(qtx::Recording::valuesFor(rec.header().frameCount, rec.header().channels.size()));
    rec.readPhysical(0, rec.header().frameCount, all);
    return all;
}

QStringList Column(const QTableWidget* table, int column) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, column)->text();
    return out;
}

// Text column j of a MAT text matrix, without its zero padding.
QString MatText(const qtx::test::MatVariable& v, int j) {
    std::string s = v.TextColumn(j);
    s.erase(s.find_last_not_of('\0') + 1);
    return QString::fromLatin1(s.c_str());
}

class Window {
public:
    qtx::test::RecordingDialogs boxes;
    TMainForm form{qtx::batch::LibraryServices(), &boxes};
    TSignalPlot* plot() { return form.SheetPreview->Plot; }

    Window() {
        form.resize(900, 640);
        form.show();
        form.PageControl->setCurrentWidget(form.SheetPreview);
    }
    // Selects row r and waits for its plot (when it can be plotted).
    bool Select(int r, bool waitForPlot = true) {
        QSignalSpy ready(plot(), &TSignalPlot::EnvelopeReady);
        form.lvFiles->setCurrentCell(r, 0);
        return !waitForPlot || ready.wait(20000);
    }
};

}  // namespace

class PreviewTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        QVERIFY(dir_.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    }

    void envelopeOfASineEqualsTheDirectComputation_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qint64>("chunk");
        const qint64 all = 200003;
        QTest::newRow("whole, int16, chunks not on columns") << 0 << qint64(0) << all << 641 << qint64(1000);
        QTest::newRow("whole, float, default chunks") << 2 << qint64(0) << all << 800 << qint64(1 << 16);
        QTest::newRow("a middle stretch") << 0 << qint64(12345) << qint64(54321) << 333 << qint64(777);
        QTest::newRow("fewer frames than columns") << 1 << qint64(1000) << qint64(97) << 500 << qint64(10);
        QTest::newRow("one frame") << 0 << all - 1 << qint64(1) << 100 << qint64(1 << 16);
        QTest::newRow("no frames") << 0 << qint64(5) << qint64(0) << 10 << qint64(1 << 16);
    }

    void envelopeOfASineEqualsTheDirectComputation() {
        QFETCH(int, format);
        QFETCH(qint64, first);
        QFETCH(qint64, count);
        QFETCH(int, columns);
        QFETCH(qint64, chunk);
        const QString path = dir_.filePath(QStringLiteral("sine%1.QTX").arg(format));
        if (!QFile::exists(path)) WriteSines(path, 200003, 3, static_cast<qtx::SampleFormat>(format));
        const std::vector<float> all = ReadAll(path);
        const FrameReader read = TSignalPlot::RecordingReader(path.toStdString(), {0, 1, 2});
        const auto got = qtx::gui::ComputeEnvelope(read, 3, first, count, columns, {}, chunk);
        QVERIFY(got.has_value());
        CompareEnvelopes(*got, DirectEnvelope(all, 3, first, count, columns));
        // Every column has frames exactly when there are at least as many frames as columns.
        for (int col = 0; col < columns; ++col)
            if (count >= columns) QVERIFY(got->HasData(col));
    }

    void envelopeRefusesBadArguments() {
        const FrameReader none = [](std::int64_t, std::int64_t, std::span<float>) {};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::gui::ComputeEnvelope(none, 0, 0, 10, 10, {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::gui::ComputeEnvelope(none, 1, 0, 10, 0, {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::gui::ComputeEnvelope(none, 1, -1, 10, 10, {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::gui::ComputeEnvelope(none, 1, 0, -1, 10, {}));
    }

    void stopEndsTheEnvelopeBeforeTheNextChunk() {
        std::stop_source stop;
        int reads = 0;
        const FrameReader read = [&](std::int64_t, std::int64_t, std::span<float> out) {
            std::fill(out.begin(), out.end(), 1.0f);
            if (++reads == 2) stop.request_stop();
        };
        QVERIFY(!qtx::gui::ComputeEnvelope(read, 2, 0, 100000, 100, stop.get_token(), 1000).has_value());
        QCOMPARE(reads, 2);
    }

    void previewOfEachSharedRecording() {
        const QString data = QString::fromStdString(qtx::test::TestDataDir());
        QFile manifestFile(data + "/manifest.json");
        if (!manifestFile.open(QIODevice::ReadOnly)) QSKIP("no test recordings");
        const QJsonArray cases = QJsonDocument::fromJson(manifestFile.readAll()).object()["cases"].toArray();

        Window w;
        QList<QJsonObject> shown;
        for (const QJsonValue& v : cases) {
            const QJsonObject c = v.toObject();
            if (c["kind"].toString() != "file") continue;
            w.form.AddRow(data + "/inputs/" + c["file"].toString());
            shown << c;
        }
        QVERIFY(shown.size() >= 10);
        for (int r = 0; r < shown.size(); ++r) {
            const QJsonObject c = shown[r];
            const QString id = c["id"].toString();
            qtx::gui::TPreviewPage* page = w.form.SheetPreview;
            if (c["mat"].isNull()) {
                // No header to show: its reason takes the plot's place.
                w.Select(r, false);
                QVERIFY2(page->lblReason->isVisible(), qPrintable(id));
                QVERIFY2(page->lblReason->text().startsWith("This recording cannot be read: "), qPrintable(id));
                QVERIFY(page->lblReason->text().size() > 32);
                QCOMPARE(page->tblChannels->rowCount(), 0);
                QVERIFY(page->lblFrames->text().isEmpty());
                continue;
            }
            QVERIFY2(w.Select(r), qPrintable(id));
            QVERIFY2(!page->lblReason->isVisible(), qPrintable(id));
            const auto vars =
                qtx::test::ParseMat(qtx::test::ReadAll((data + "/" + c["expected"].toString()).toStdString()));

            QCOMPARE(page->lblFrames->text(),
                     QString::number(qtx::test::FindVariable(vars, "l_ns").Element<std::int32_t>(0)));
            QCOMPARE(page->lblSampleRate->text().section(' ', 0, 0).toFloat(),
                     qtx::test::FindVariable(vars, "l_fs").Element<float>(0));
            QCOMPARE(page->lblComment->text(), MatText(qtx::test::FindVariable(vars, "l_comment"), 0));
            QCOMPARE(page->lblFileType->text(), c["file"].toString().right(3).toUpper());
            if (c.contains("samples"))
                QVERIFY(page->lblSampleFormat->text().startsWith(
                    QString::number(c["samples"].toObject()["format"].toInt()) + " ("));
            if (c["mat_check"].toString() == "exact") {
                const auto u16 = [&](const char* name) {
                    return qtx::test::FindVariable(vars, name).Element<std::uint16_t>(0);
                };
                QCOMPARE(page->lblStart->text(),
                         QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u.%03u", u16("l_year"), u16("l_month"),
                                           u16("l_day"), u16("l_hour"), u16("l_min"), u16("l_sec"), u16("l_msec")));
            }

            // The MAT-file lists the channels by logical number; the table by
            // frame position, with both numbers.
            const auto& names = qtx::test::FindVariable(vars, "l_name");
            QTableWidget* t = page->tblChannels;
            QCOMPARE(t->rowCount(), int(qtx::test::FindVariable(vars, "l_nc").Element<std::int16_t>(0)));
            QMap<int, int> rowOfNumber;
            for (int row = 0; row < t->rowCount(); ++row) {
                rowOfNumber[t->item(row, 0)->text().toInt()] = row;
                QCOMPARE(t->item(row, 6)->text(), QString::number(row));
            }
            int j = 0;
            for (auto it = rowOfNumber.cbegin(); it != rowOfNumber.cend(); ++it, ++j) {
                const int row = it.value();
                QCOMPARE(t->item(row, 1)->text(), MatText(names, j));
                QCOMPARE(t->item(row, 2)->text(), MatText(qtx::test::FindVariable(vars, "l_unit"), j));
                QCOMPARE(t->item(row, 4)->text().toFloat(), qtx::test::FindVariable(vars, "l_inf").Element<float>(j));
                QCOMPARE(t->item(row, 5)->text().toFloat(), qtx::test::FindVariable(vars, "l_sup").Element<float>(j));
                QVERIFY(t->item(row, 3)->text().contains(' '));
            }
            QStringList events;
            for (int e = 0; e < qtx::test::FindVariable(vars, "l_ne").Element<std::int16_t>(0); ++e)
                events << QString::number(
                    qtx::test::FindVariable(vars, "l_ev").Element<std::int32_t>(static_cast<std::size_t>(e)));
            QCOMPARE(Column(page->tblEvents, 0), events);

            // The plot covers the whole recording, one lane per channel; a
            // recording whose frames are not all in the file says so instead.
            const qtx::Recording rec((data + "/inputs/" + c["file"].toString()).toStdString());
            const qtx::Header& h = rec.header();
            if (h.frameCount > 0 && QFileInfo(data + "/inputs/" + c["file"].toString()).size() <
                                        h.dataOffset + h.frameCount * h.frameBytes()) {
                QVERIFY2(w.plot()->Failure().contains("Unexpected end of file."), qPrintable(id));
                continue;
            }
            const TEnvelope* e = w.plot()->Shown();
            QVERIFY2(e != nullptr, qPrintable(id));
            QCOMPARE(e->Count, page->lblFrames->text().toLongLong());
            QCOMPARE(e->Channels, t->rowCount());
            QVERIFY2(w.plot()->Failure().isEmpty(), qPrintable(w.plot()->Failure()));
        }
    }

    void kindsAndFormatsAreNamed() {
        using P = qtx::gui::TPreviewPage;
        QCOMPARE(P::KindText(qtx::ChannelKind::Linear), QStringLiteral("1 linear"));
        QCOMPARE(P::KindText(qtx::ChannelKind::Reciprocal), QStringLiteral("2 reciprocal"));
        QCOMPARE(P::KindText(qtx::ChannelKind::ReferenceJunction), QStringLiteral("3 reference junction"));
        QCOMPARE(P::KindText(static_cast<qtx::ChannelKind>(7)), QStringLiteral("7 linearized sensor"));
        QCOMPARE(P::KindText(static_cast<qtx::ChannelKind>(0)), QStringLiteral("0 off"));
        QCOMPARE(P::SampleFormatText(static_cast<qtx::SampleFormat>(9)), QStringLiteral("9 (unknown)"));
    }

    void selectionChangeCancelsTheRunningEnvelope() {
        const QString big = dir_.filePath("big.QTD");
        const QString small = dir_.filePath("small.QTD");
        WriteSines(big, 40 * qtx::gui::EnvelopeChunkFrames, 1, qtx::SampleFormat::Int16);
        WriteSines(small, 5000, 2, qtx::SampleFormat::Int16);

        Window w;
        std::atomic<int> bigReads{0};
        std::atomic<bool> bigDone{false};
        w.plot()->SetReaderFactory([&](const std::filesystem::path& path, const std::vector<int>& channels) {
            FrameReader real = TSignalPlot::RecordingReader(path, channels);
            if (path.filename() != "big.QTD") return real;
            return FrameReader([&, real](std::int64_t first, std::int64_t count, std::span<float> out) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                real(first, count, out);
                if (first + count == 40 * qtx::gui::EnvelopeChunkFrames) bigDone = true;
                ++bigReads;
            });
        });
        w.form.AddRow(big);
        w.form.AddRow(small);
        w.Select(0, false);
        QTRY_VERIFY_WITH_TIMEOUT(bigReads >= 2, 10000);
        QVERIFY(w.plot()->Busy());
        QVERIFY(w.Select(1));
        const int readsAtChange = bigReads;
        QCOMPARE(w.plot()->Shown()->Count, qint64(5000));
        QCOMPARE(w.plot()->Shown()->Channels, 2);
        QTest::qWait(200);
        QCOMPARE(int(bigReads), readsAtChange);  // the big recording's worker has stopped
        QVERIFY(readsAtChange < 40);
        QVERIFY(!bigDone);
    }

    void zoomAndPanByKeysAndMouse() {
        const QString path = dir_.filePath("zoom.QTX");
        WriteSines(path, 100000, 2, qtx::SampleFormat::Float32Linear);
        const std::vector<float> all = ReadAll(path);
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        TSignalPlot* plot = w.plot();
        plot->setFocus();
        const auto waitFor = [&](qint64 first, qint64 count) {
            QCOMPARE(plot->ViewFirst(), first);
            QCOMPARE(plot->ViewCount(), count);
            QTRY_VERIFY(plot->Shown() && plot->Shown()->First == first && plot->Shown()->Count == count);
            CompareEnvelopes(*plot->Shown(), DirectEnvelope(all, 2, first, count, plot->PlotColumns()));
        };
        waitFor(0, 100000);
        QTest::keyClick(plot, Qt::Key_Plus);
        waitFor(25000, 50000);
        QTest::keyClick(plot, Qt::Key_Right);
        waitFor(37500, 50000);
        QTest::keyClick(plot, Qt::Key_Minus);
        waitFor(0, 100000);  // twice the view is the whole recording: kept inside it
        QTest::keyClick(plot, Qt::Key_Home);
        waitFor(0, 100000);

        // The wheel zooms about the frame under the cursor: at the left edge
        // the first frame stays first.
        const QRect area = plot->PlotArea();
        QWheelEvent wheel(QPointF(area.left(), area.center().y()), plot->mapToGlobal(QPointF(area.left(), 10)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        waitFor(0, 80000);
        // Dragging to the left moves later frames into view.
        QTest::mousePress(plot, Qt::LeftButton, {}, area.center());
        QTest::mouseMove(plot, area.center() - QPoint(area.width() / 4, 0));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, area.center() - QPoint(area.width() / 4, 0));
        QVERIFY(plot->ViewFirst() > 0);
        QCOMPARE(plot->ViewCount(), qint64(80000));
        QTest::mouseDClick(plot, Qt::LeftButton, {}, area.center());
        waitFor(0, 100000);
    }

    void samplesCutShortShowTheReason() {
        const QString path = dir_.filePath("cut.QTD");
        WriteSines(path, 10000, 2, qtx::SampleFormat::Int16);
        QFile f(path);
        QVERIFY(f.resize(f.size() - 4 * 5000));
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        QVERIFY(!w.plot()->Failure().isEmpty());
        QVERIFY(!w.form.SheetPreview->lblReason->isVisible());
        QCOMPARE(w.form.SheetPreview->lblFrames->text(), QStringLiteral("10000"));
    }

    // Under a real display server (the build runs it under xvfb): the window
    // with a plotted recording, saved where QTX_SCREENSHOT says.
    void screenshot() {
        const QString target = qEnvironmentVariable("QTX_SCREENSHOT");
        if (target.isEmpty()) QSKIP("QTX_SCREENSHOT not set");
        const QString path = dir_.filePath("run 7.QTX");
        WriteSines(path, 60000, 3, qtx::SampleFormat::Int32, 2000.0);
        Window w;
        w.form.resize(960, 640);
        w.form.AddRow(path);
        w.form.AddRow(dir_.filePath("missing.QTD"));
        QVERIFY(QTest::qWaitForWindowExposed(&w.form));
        QVERIFY(w.Select(0));
        w.plot()->ZoomBy(3, 0.5);
        QSignalSpy ready(w.plot(), &TSignalPlot::EnvelopeReady);
        QVERIFY(ready.wait(20000));
        QTest::qWait(100);
        QVERIFY(w.form.grab().save(target, "PNG"));
        QVERIFY(QFileInfo(target).size() > 10000);
    }

    void removingTheRowsEmptiesThePreview() {
        const QString path = dir_.filePath("gone.QTD");
        WriteSines(path, 1000, 1, qtx::SampleFormat::Int16);
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        w.form.lvFiles->selectAll();
        w.form.tbRemoveClick();
        QVERIFY(w.form.SheetPreview->ShownPath().empty());
        QVERIFY(w.plot()->Shown() == nullptr);
        QCOMPARE(w.form.SheetPreview->tblChannels->rowCount(), 0);
    }
};

QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
