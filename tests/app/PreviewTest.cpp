// The "Preview" tab over the shared recordings and generated ones: header and
// channel table against the expected MAT-files, the envelope against a direct
// computation, cancellation on a selection change, zoom and pan, and the
// reasons shown for recordings that cannot be read.
#include <QCheckBox>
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
#include <numeric>
#include <thread>

#include "WindowBoxes.h"
#include "app/Envelope.h"
#include "app/MainForm.h"
#include "app/PreviewPage.h"
#include "app/SignalPlot.h"
#include "formats/FileType.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

using qtx::gui::FrameReader;
using qtx::gui::TEnvelope;
using qtx::gui::TMainForm;
using qtx::gui::TPyramid;
using qtx::gui::TSignalPlot;

namespace {

// A recording of sines: channel c has period 1000 + 337 c frames and
// amplitude 4 + c, with an event every quarter of the recording.
void WriteSines(const QString& path, std::int64_t frames, int channels, qtx::SampleFormat format,
                double rate = 1000.0) {
    // The limits stay at -10 to 10 V while the amplitude grows with the channel number. Channel 6
    // just reaches 10, and channels from 7 on swing beyond their limits, so tests that compare
    // values use few channels.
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
    // Integer division places the marks: 10000 frames give events at 2500, 5000 and 7500, and a
    // recording without frames gets its three events at frame 0.
    for (int e = 1; e < 4; ++e) setup.events.push_back({frames * e / 4, "mark " + std::to_string(e)});
    qtx::RecordingWriter writer(path.toStdString(), setup);
    std::vector<double> block;
    // Blocks of 65536 frames keep the buffer small however long the recording is. 200003 frames go
    // out as three full blocks and a last one of 3395.
    const std::int64_t step = 1 << 16;
    for (std::int64_t f0 = 0; f0 < frames; f0 += step) {
        const std::int64_t n = std::min(step, frames - f0);
        block.resize(static_cast<std::size_t>(n * channels));
        for (std::int64_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c)
                block[static_cast<std::size_t>(k * channels + c)] =
                    (4 + c) * std::sin(2 * M_PI * static_cast<double>(f0 + k) / (1000 + 337 * c));
        // The sine's phase comes from f0 + k, the frame number in the whole recording, so the wave
        // runs on without a jump from one block to the next.
        writer.appendPhysical(block);
    }
    // With no frames the loop above does nothing, and the commit still leaves a readable
    // recording; noSamplesForARecordingWithoutFrames relies on that.
    writer.commit();
}

// The envelope by the definition: every frame of [first, first + count) into
// column (frame - first) * columns / count.
TEnvelope DirectEnvelope(const std::vector<float>& all, int channels, std::int64_t first, std::int64_t count,
                         int columns) {
    // This is the reference for exact comparisons, so it walks the frames one by one and shares no
    // code with the envelope under test. It needs the whole recording in memory, frame-major.
    TEnvelope e;
    e.First = first;
    e.Count = count;
    e.Columns = columns;
    e.Channels = channels;
    // Infinities the wrong way round mark a column without frames: its Min stays above its Max.
    // The envelope under test must leave the same marks, since CompareEnvelopes compares these
    // arrays whole.
    e.Min.assign(static_cast<std::size_t>(columns * channels), std::numeric_limits<float>::infinity());
    e.Max.assign(e.Min.size(), -std::numeric_limits<float>::infinity());
    for (std::int64_t k = 0; k < count; ++k) {
        // With 97 frames in 500 columns, frame 1 lands in column 500 / 97 = 5, so columns 1 to 4
        // stay empty. A count of zero does not divide here because the loop is not entered.
        const auto col = static_cast<std::size_t>(k * columns / count);
        for (int c = 0; c < channels; ++c) {
            const float v = all[static_cast<std::size_t>((first + k) * channels + c)];
            float& lo = e.Min[col * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            float& hi = e.Max[col * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            // The running value is the first argument on purpose: a comparison with not-a-number
            // is false, so std::min and std::max then return the running value and such samples
            // are passed over.
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return e;
}

// The arrays must match bit for bit in meaning, with no tolerance; infinities in empty columns
// compare equal. A failed check returns from this helper alone, so the calling test runs on and is
// reported as failed at its end.
void CompareEnvelopes(const TEnvelope& got, const TEnvelope& want) {
    QCOMPARE(got.First, want.First);
    QCOMPARE(got.Count, want.Count);
    QCOMPARE(got.Columns, want.Columns);
    QCOMPARE(got.Channels, want.Channels);
    QVERIFY(got.Min == want.Min);
    QVERIFY(got.Max == want.Max);
}

// Gives the physical values of all channels, frame after frame: channel c of frame f is at f *
// channels + c. The tests index the result that way.
std::vector<float> ReadAll(const QString& path) {
    qtx::Recording rec(path.toStdString());
    std::vector<float> all(qtx::Recording::valuesFor(rec.header().frameCount, rec.header().channels.size()));
    rec.readPhysical(0, rec.header().frameCount, all);
    return all;
}

// Needs an item in every cell of the column, because a table widget returns null for a cell that
// was never given one.
QStringList Column(const QTableWidget* table, int column) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) out << table->item(r, column)->text();
    return out;
}

// Text column j of a MAT text matrix, without its zero padding.
QString MatText(const qtx::test::MatVariable& v, int j) {
    std::string s = v.TextColumn(j);
    // A column of nothing but zeros makes find_last_not_of return npos. Adding 1 wraps that to 0,
    // so the whole string is erased and the text is empty.
    s.erase(s.find_last_not_of('\0') + 1);
    return QString::fromLatin1(s.c_str());
}

// Rewrites the frame count in a recording's header (the frames stay as they are).
void ClaimFrames(const QString& path, std::int64_t frames) {
    // Both calls below report through these boxes rather than on the screen, so a test run does
    // not stop at a dialog, and the last check sees what they collected.
    qtx::test::RecordingDialogs boxes;
    // The file object is destroyed on return, before the caller changes the file's length.
    std::unique_ptr<qtx::TStdFileTS> f;
    std::int16_t type = -1;
    QVERIFY(qtx::FileTypeFromName(path.toStdString(), type, false, &boxes));
    QVERIFY(qtx::OpenTimeSeriesFile(f, path.toStdString(), type, qtx::ModeReadWrite, false, &boxes));
    f->SetSampleCount(frames);
    QVERIFY(f->WriteHeader());
    QVERIFY(boxes.Errors.empty());
}

// Frames of spikes over noise, frame-major, with not-a-number values where
// nanEvery says (every nanEvery-th value; 0: none) and a run of them that
// fills the third block of channel 0.
std::vector<float> Spiky(std::int64_t frames, int channels, int nanEvery) {
    // The values depend on the arguments alone, so a failing block can be reproduced by running
    // the test again.
    std::vector<float> v(static_cast<std::size_t>(frames * channels));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Unsigned arithmetic wraps at 2^32 by definition, which this generator depends on; a
        // signed state would overflow.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits are reduced to 0..2000 and shifted to -1000..1000, so ordinary values
        // lie within about 142.9 of zero. A spike, a hundred times larger, can reach about 14286
        // and stands out in whichever block or column holds it.
        v[i] = static_cast<float>(static_cast<int>(state >> 16) % 2001 - 1000) / 7.0f;
        if (state % 997 == 0) v[i] *= 100;  // a spike
        // The index counts values, not frames, so with several channels the gaps move from channel
        // to channel unless nanEvery shares a factor with their number.
        if (nanEvery > 0 && i % static_cast<std::size_t>(nanEvery) == 0) v[i] = std::nanf("");
    }
    // With blocks of 256 frames this covers frames 512 to 767. The upper end is cut to the frame
    // count, so a shorter recording is not written past its end.
    if (nanEvery > 0)
        for (std::int64_t f = 2 * qtx::gui::PyramidFinestBlock;
             f < std::min<std::int64_t>(frames, 3 * qtx::gui::PyramidFinestBlock); ++f)
            v[static_cast<std::size_t>(f * channels)] = std::nanf("");
    return v;
}

FrameReader MemoryReader(const std::vector<float>& all, int channels) {
    // The vector is held by reference and must outlive the reader; the channel count is copied.
    // Nothing checks the range, so a request past the last frame would read outside the vector.
    return [&all, channels](std::int64_t first, std::int64_t count, std::span<float> out) {
        std::copy_n(all.begin() + first * channels, count * channels, out.begin());
    };
}

// Min and max of channel c over frames [from, to), numbers only: Min > Max when there is none.
std::pair<float, float> DirectRange(const std::vector<float>& all, int channels, int c, std::int64_t from,
                                    std::int64_t to) {
    // An empty range, or one of nothing but not-a-number values, comes back as infinity and minus
    // infinity, the same mark the pyramid must carry for such a block.
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (std::int64_t f = from; f < to; ++f) {
        const float v = all[static_cast<std::size_t>(f * channels + c)];
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

// A main window ready for preview tests. The usual course is to add rows to the form, select one,
// wait for its plot, and then look at the page's labels and at the plot.
class Window {
public:
    // Declared before the form, which is given its address: members are destroyed in reverse
    // order, so the boxes are still there while the form is taken down.
    qtx::test::WindowBoxes boxes;
    TMainForm form{qtx::ExportSession(), &boxes};
    TSignalPlot* plot() { return form.SheetPreview->Plot; }

    // The window is shown and the Preview tab brought to the front because the plot is computed
    // while its tab is visible, and because isVisible() on the page's labels is false in a hidden
    // window.
    Window() {
        form.resize(900, 640);
        form.show();
        form.PageControl->setCurrentWidget(form.SheetPreview);
    }
    // Selects row r and waits for its plot (when it can be plotted).
    bool Select(int r, bool waitForPlot = true) {
        // The spy exists before the row changes, but wait() counts signals that arrive after it is
        // called. It therefore relies on the envelope being announced from the event loop, not
        // during the selection itself.
        QSignalSpy ready(plot(), &TSignalPlot::EnvelopeReady);
        form.lvFiles->setCurrentCell(r, 0);
        // Pass false for a recording that gives no plot, or when the test wants to act while the
        // worker is still busy; the result is then true at once. Otherwise false means that 20
        // seconds went by without a plot.
        return !waitForPlot || ready.wait(20000);
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// supplies the rows for the slot of the same name without that ending, and the test runs once per
// row.
class PreviewTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir_;
    // Shared by all tests and removed with the object. File names must differ between tests unless
    // the contents are the same: the files named sine0, sine1 and sine2 are written by whichever
    // test comes first and then reused.
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        QVERIFY(dir_.isValid());
        // Done before the first window is made, so windows that keep their settings in the user's
        // INI file read and write in the temporary folder and leave the real settings alone.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    }

    void envelopeOfASineEqualsTheDirectComputation_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<qint64>("chunk");
        const qint64 all = 200003;
        // About 312 frames fall into a column and chunks end every 1000 frames, so many columns
        // are split between two reads and their minimum and maximum must carry over.
        QTest::newRow("whole, int16, chunks not on columns") << 0 << qint64(0) << all << 641 << qint64(1000);
        QTest::newRow("whole, float, default chunks") << 2 << qint64(0) << all << 800 << qint64(1 << 16);
        // The stretch ends at frame 66666, well inside the recording, so the columns must be
        // counted from its first frame and not from frame 0.
        QTest::newRow("a middle stretch") << 0 << qint64(12345) << qint64(54321) << 333 << qint64(777);
        QTest::newRow("fewer frames than columns") << 1 << qint64(1000) << qint64(97) << 500 << qint64(10);
        // Frame 200002 is the last one. It goes to column 0, and the other 99 columns stay empty.
        QTest::newRow("one frame") << 0 << all - 1 << qint64(1) << 100 << qint64(1 << 16);
        // An empty stretch is a valid request: the result is an envelope with ten empty columns,
        // not a refusal.
        QTest::newRow("no frames") << 0 << qint64(5) << qint64(0) << 10 << qint64(1 << 16);
    }

    void envelopeOfASineEqualsTheDirectComputation() {
        QFETCH(int, format);
        QFETCH(qint64, first);
        QFETCH(qint64, count);
        QFETCH(int, columns);
        QFETCH(qint64, chunk);
        const QString path = dir_.filePath(QStringLiteral("sine%1.QTX").arg(format));
        // The pyramid test uses the same file name for its recordings, so both must keep to 200003
        // frames and 3 channels. Changing one of them alone would make the outcome depend on which
        // test ran first.
        if (!QFile::exists(path)) WriteSines(path, 200003, 3, static_cast<qtx::SampleFormat>(format));
        const std::vector<float> all = ReadAll(path);
        const FrameReader read = TSignalPlot::RecordingReader(path.toStdString(), {0, 1, 2});
        // The empty braces are a stop token without a source, which can not ask for a stop, so a
        // missing result here is a failure.
        const auto got = qtx::gui::ComputeEnvelope(read, 3, first, count, columns, {}, chunk);
        QVERIFY(got.has_value());
        CompareEnvelopes(*got, DirectEnvelope(all, 3, first, count, columns));
        // Every column has frames exactly when there are at least as many frames as columns.
        for (int col = 0; col < columns; ++col)
            if (count >= columns) QVERIFY(got->HasData(col));
    }

    void envelopeRefusesBadArguments() {
        // After the reader the arguments are channels, first frame, frame count and columns. Each
        // call below spoils one of them. A frame count of zero is not among them, because it is
        // allowed.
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
            // The stop comes from inside the second of what would be 100 reads, so the test does
            // not depend on timing.
            if (++reads == 2) stop.request_stop();
        };
        // A stopped computation returns nothing at all rather than an envelope of the frames read
        // so far.
        QVERIFY(!qtx::gui::ComputeEnvelope(read, 2, 0, 100000, 100, stop.get_token(), 1000).has_value());
        QCOMPARE(reads, 2);
    }

    // Every entry of every level is the min and max of exactly its frames,
    // whichever way the frames were read.
    void pyramidLevelsEqualADirectMinMax_data() {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<int>("nanEvery");
        QTest::addColumn<int>("format");  // -1: values in memory; else a recording of sines in this format
        // 12287 frames make 48 blocks of 256, the last of 255 frames, and 3 blocks of 4096. Chunks
        // of 1000 frames end inside blocks, so a block's extremes must be carried from one read to
        // the next.
        QTest::newRow("one frame short of three level-1 blocks, chunks not on blocks")
            << qint64(256 * 16 * 3 - 1) << 3 << qint64(1000) << 0 << -1;
        // The first 390 blocks cover 99840 frames, which leaves 197 frames for the last entry.
        QTest::newRow("8 channels, last block partial") << qint64(100037) << 8 << qint64(0) << 0 << -1;
        QTest::newRow("fewer frames than a block") << qint64(100) << 2 << qint64(0) << 0 << -1;
        // The gap at every 13th value falls at different places from block to block. One block has
        // no number in it, so its entry must keep the empty mark while its neighbours do not.
        QTest::newRow("not-a-number values, a block of nothing else") << qint64(70001) << 1 << qint64(4096) << 13 << -1;
        QTest::newRow("5 channels") << qint64(66000) << 5 << qint64(0) << 0 << -1;
        QTest::newRow("no frames") << qint64(0) << 2 << qint64(0) << 0 << -1;
        QTest::newRow("int16 recording") << qint64(200003) << 3 << qint64(0) << 0 << 0;
        QTest::newRow("int32 recording, small chunks") << qint64(200003) << 3 << qint64(300) << 0 << 1;
    }

    void pyramidLevelsEqualADirectMinMax() {
        QFETCH(qint64, frames);
        QFETCH(int, channels);
        QFETCH(qint64, chunk);
        QFETCH(int, nanEvery);
        QFETCH(int, format);
        std::vector<float> all;
        FrameReader read;
        if (format < 0) {
            all = Spiky(frames, channels, nanEvery);
            read = MemoryReader(all, channels);
        } else {
            const QString path = dir_.filePath(QStringLiteral("sine%1.QTX").arg(format));
            if (!QFile::exists(path)) WriteSines(path, frames, channels, static_cast<qtx::SampleFormat>(format));
            all = ReadAll(path);
            std::vector<int> numbers(static_cast<std::size_t>(channels));
            std::iota(numbers.begin(), numbers.end(), 0);
            read = TSignalPlot::RecordingReader(path.toStdString(), numbers);
        }
        // Starts at -1, a value no count of frames can have, so that a build without frames can be
        // seen to leave it untouched.
        std::atomic<std::int64_t> done{-1};
        const auto pyramid = qtx::gui::BuildPyramid(read, channels, frames, {}, chunk, &done);
        QVERIFY(pyramid.has_value());
        QCOMPARE(done.load(), frames == 0 ? qint64(-1) : frames);
        QCOMPARE(pyramid->Frames, frames);
        QVERIFY(!pyramid->Levels.empty());
        // Levels are added until one entry covers the recording. Without frames there is still a
        // level, with no entries, so code that takes the front or back level need not test for
        // none.
        QCOMPARE(pyramid->Levels.back().Entries, frames == 0 ? qint64(0) : qint64(1));
        std::int64_t block = qtx::gui::PyramidFinestBlock;
        for (const qtx::gui::TPyramidLevel& level : pyramid->Levels) {
            QCOMPARE(level.Block, block);
            // Rounded up so that a cut-off last block has its entry: 12287 frames give 48 entries
            // of 256 frames and 3 of 4096.
            QCOMPARE(level.Entries, (frames + block - 1) / block);
            for (std::int64_t j = 0; j < level.Entries; ++j) {
                for (int c = 0; c < channels; ++c) {
                    const auto [lo, hi] =
                        DirectRange(all, channels, c, j * block, std::min<std::int64_t>(frames, (j + 1) * block));
                    const std::size_t i = static_cast<std::size_t>(j * channels + c);
                    // Exact comparison is right here because the minimum and maximum are samples
                    // themselves and not computed from them. A block without numbers has infinity
                    // and minus infinity on both sides, which compare equal.
                    if (lo != level.Min[i] || hi != level.Max[i])
                        QFAIL(qPrintable(QStringLiteral("block %1 of %2 frames, channel %3: %4..%5, wanted %6..%7")
                                             .arg(j)
                                             .arg(block)
                                             .arg(c)
                                             .arg(level.Min[i])
                                             .arg(level.Max[i])
                                             .arg(lo)
                                             .arg(hi)));
                }
            }
            block *= qtx::gui::PyramidFanout;
        }
        // Its memory: at most 1/30 byte per sample (2 % of 16-bit samples), and a few entries.
        QVERIFY(pyramid->Bytes() <= static_cast<std::size_t>(frames * channels / 30 + 64 * channels));
    }

    // A view drawn from the pyramid loses no spike: each frame shows in its
    // column or the one before, and a column shows nothing more than one
    // block of frames beyond its own on either side.
    void viewsFromThePyramidKeepEverySpike_data() {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("columns");
        const qint64 all = 3000000;
        // 4285 frames per column are enough for blocks of 4096, so this row draws from the second
        // level; the next three rows draw from the finest.
        QTest::newRow("everything") << qint64(0) << all << 700;
        QTest::newRow("a stretch, blocks not on columns") << qint64(123457) << qint64(987654) << 333;
        QTest::newRow("the end") << all - 300000 << qint64(300000) << 1000;
        // 256 * 640 frames in 640 columns is the closest view the pyramid can still give. The next
        // row has one frame fewer and must be refused.
        QTest::newRow("just a finest block per column") << qint64(5000) << qint64(256 * 640) << 640;
        QTest::newRow("closer than the finest level") << qint64(5000) << qint64(256 * 640 - 1) << 640;
    }

    void viewsFromThePyramidKeepEverySpike() {
        QFETCH(qint64, first);
        QFETCH(qint64, count);
        QFETCH(int, columns);
        const int channels = 2;
        // Static, so the three million frames and their pyramid are made once and serve all the
        // rows. Nothing below may change them.
        static const std::vector<float> all = Spiky(3000000, channels, 0);
        static const TPyramid pyramid =
            *qtx::gui::BuildPyramid(MemoryReader(all, channels), channels, 3000000, {}, 0, nullptr);
        const auto got = qtx::gui::EnvelopeFromPyramid(pyramid, first, count, columns);
        const qtx::gui::TPyramidLevel* level = pyramid.LevelFor(count, columns);
        // Here a column has fewer frames than a finest block, so an entry would spread over
        // several columns. No level fits, and the caller has to read the frames instead.
        if (count < qtx::gui::PyramidFinestBlock * columns) {
            QVERIFY(level == nullptr);
            QVERIFY(!got.has_value());
            return;
        }
        QVERIFY(got.has_value());
        QVERIFY(level != nullptr);
        // The coarsest level that still gives each column an entry.
        QVERIFY(level->Block * columns <= count);
        // Blocks of the next level would be too large for a column. The coarsest level is left out
        // because there is none above it to compare with.
        if (level != &pyramid.Levels.back()) QVERIFY(level->Block * qtx::gui::PyramidFanout * columns > count);
        const TEnvelope direct = DirectEnvelope(all, channels, first, count, columns);
        for (int col = 0; col < columns; ++col) {
            // The first frame of a column, rounded up: frame k belongs to column col or later
            // exactly when k * columns >= col * count. For 987654 frames in 333 columns, column 1
            // begins at frame 2966, not 2965.
            const std::int64_t from = (col * count + columns - 1) / columns;
            const std::int64_t to = ((col + 1) * count + columns - 1) / columns;
            for (int c = 0; c < channels; ++c) {
                const std::size_t i = static_cast<std::size_t>(col * channels + c);
                // A frame's block starts in its column or the one before.
                const std::size_t before = col > 0 ? i - static_cast<std::size_t>(channels) : i;
                // An entry goes whole into one column although its frames may run on into the
                // next. Looking at two columns together allows for that, and a spike missing from
                // both still fails.
                QVERIFY(std::min(got->Min[before], got->Min[i]) <= direct.Min[i]);
                QVERIFY(std::max(got->Max[before], got->Max[i]) >= direct.Max[i]);
                const auto [lo, hi] =
                    DirectRange(all, channels, c, std::max<std::int64_t>(0, first + from - level->Block),
                                std::min<std::int64_t>(3000000, first + to + level->Block));
                // The other side of the check: without it an envelope that drew the widest range
                // everywhere would pass.
                QVERIFY(got->Min[i] >= lo && got->Max[i] <= hi);
            }
        }
    }

    // The pyramid from int16 codes: the same values as from the physical
    // values, for every kind whose value follows its code one way.
    void pyramidFromCodesEqualsADirectMinMax_data() {
        QTest::addColumn<QList<int>>("kinds");
        // Two numbers per channel, so channel c takes entries 2c and 2c + 1, and the list must be
        // twice as long as the list of kinds.
        QTest::addColumn<QList<double>>("ranges");  // min, max per channel
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<bool>("ramp");  // a slow ramp: a code not seen before in almost every block
        QTest::newRow("linear, 2 channels")
            << QList<int>{1, 1} << QList<double>{-10, 10, 0, 5} << qint64(300001) << false;
        // The minimum is above the maximum, so the largest code gives the smallest value and the
        // extremes of the codes must change places when they become values.
        QTest::newRow("falling scale") << QList<int>{1} << QList<double>{10, -10} << qint64(70000) << false;
        QTest::newRow("reference junction, off, unknown kind, 3 channels")
            << QList<int>{3, 0, 77} << QList<double>{-1, 1, -100, 100, 2, 3} << qint64(100000) << false;
        // With 200003 frames the code goes up by one about every three frames, so a block of 256
        // brings some 84 codes not met before. The last channel falls while the others rise.
        QTest::newRow("ramp, 5 channels")
            << QList<int>{1, 1, 1, 1, 1} << QList<double>{-1, 1, -2, 2, -3, 3, -4, 4, 5, -5} << qint64(200003) << true;
        // Channel counts that fill a vector of codes exactly, twice, and never.
        const auto linear = [](int channels) {
            // Limits differ from channel to channel, for instance -3 to 5 for channel 2, so values
            // taken from the wrong channel do not pass unnoticed.
            QList<double> ranges;
            for (int c = 0; c < channels; ++c) ranges << -1.0 - c << 1.0 + 2 * c;
            return std::pair(QList<int>(channels, 1), ranges);
        };
        for (const int channels : {8, 9, 16}) {
            const auto [kinds, ranges] = linear(channels);
            // The frame counts are 100008, 100009 and 100016. None is a multiple of 256, so these
            // rows end in a cut-off block as well.
            QTest::addRow("linear, %d channels", channels) << kinds << ranges << qint64(100000 + channels) << false;
        }
    }

    void pyramidFromCodesEqualsADirectMinMax() {
        QFETCH(QList<int>, kinds);
        QFETCH(QList<double>, ranges);
        QFETCH(qint64, frames);
        QFETCH(bool, ramp);
        const int channels = static_cast<int>(kinds.size());  // numbered 0, 3, 6, ...
        const QString path = dir_.filePath(QStringLiteral("codes %1.QTD").arg(QTest::currentDataTag()));
        qtx::RecordingSetup setup;
        for (int c = 0; c < channels; ++c)
            setup.channels.push_back({.number = 3 * c,
                                      .name = "c" + std::to_string(c),
                                      .unit = "V",
                                      .kind = static_cast<qtx::ChannelKind>(kinds[c]),
                                      .min = ranges[2 * c],
                                      .max = ranges[2 * c + 1]});
        {
            // The writer lives in a scope of its own, so it is finished and gone before the
            // recording is opened for reading.
            qtx::RecordingWriter writer(path.toStdString(), setup);
            std::vector<std::int32_t> raw(static_cast<std::size_t>(frames * channels));
            // Without the ramp the codes follow sines of amplitude 30000 whose periods grow with
            // the channel number, so the channels reach their extremes in different blocks.
            for (std::int64_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    raw[static_cast<std::size_t>(f * channels + c)] =
                        ramp ? static_cast<std::int32_t>(f * 65535 / frames - 32768 + c)
                             : static_cast<std::int32_t>(30000 * std::sin(static_cast<double>(f) / (700 + 300 * c)));
            writer.appendRaw(raw);
            writer.commit();
        }
        qtx::Recording rec(path.toStdString());
        // Makes sure that the plot itself would take the way through the codes for this header.
        // Otherwise the test would compare something the program does not use.
        QVERIFY(TSignalPlot::PyramidFromCodes(rec.header()));
        const std::vector<float> all = ReadAll(path);
        const TPyramid byValues = *qtx::gui::BuildPyramid(MemoryReader(all, channels), channels, frames, {});
        // Both widths of vector, whatever this processor has.
        for (const bool wide : {true, false}) {
            // A setting for the whole process, not for one call. It is put back straight after the
            // build and before the checks, since a failed check returns from the test and would
            // leave it switched for those that follow.
            qtx::gui::AllowWideCodeVectors(wide);
            std::int64_t valueReads = 0;
            // Codes are what the pass reads. Physical values are asked for so that codes can be
            // turned into values, and the second reader counts those requests. Chunks of 5000
            // frames do not end on blocks.
            const auto pyramid =
                qtx::gui::BuildPyramidFromCodes([&](std::int64_t first, std::int64_t count,
                                                    std::span<std::int16_t> out) { rec.readStored(first, count, out); },
                                                [&](std::int64_t first, std::int64_t count, std::span<float> out) {
                                                    ++valueReads;
                                                    rec.readPhysical(first, count, out);
                                                },
                                                channels, frames, {}, 5000);
            qtx::gui::AllowWideCodeVectors(true);
            QVERIFY(pyramid.has_value());
            QCOMPARE(pyramid->Levels.size(), byValues.Levels.size());
            for (std::size_t l = 0; l < byValues.Levels.size(); ++l) {
                // Equal without tolerance: the way through the codes must end at the very floats
                // that the recording gives as physical values, not at a conversion of its own that
                // is merely close.
                QVERIFY(pyramid->Levels[l].Min == byValues.Levels[l].Min);
                QVERIFY(pyramid->Levels[l].Max == byValues.Levels[l].Max);
            }
            // At most one read of values per block, however many codes are new.
            QVERIFY(valueReads <= (frames + qtx::gui::PyramidFinestBlock - 1) / qtx::gui::PyramidFinestBlock);
        }
    }

    // Level 0 of a recording this large is made ready by a second thread a
    // little ahead of the pass: every entry must still be the pass's own.
    void pyramidOfALargeRecordingHasEveryEntry() {
        constexpr int channels = 4;
        constexpr std::int64_t block = qtx::gui::PyramidFinestBlock;
        // Over a megabyte of level 0 per array, and a last block cut short.
        const std::int64_t frames = ((std::int64_t{1} << 20) / 4 / channels + 2) * block + block / 3;
        // A code depends on the frame and the channel alone. The readers and the check compute it
        // when they need it, so the 67 million samples are not kept in memory.
        const auto code = [](std::int64_t f, int c) {
            const auto wander = (f / block * 37 + c * 1000) % 60000;
            return static_cast<std::int16_t>(wander - 30000 + static_cast<std::int64_t>((f * 2654435761u) >> 29));
        };
        // A quarter of a 16-bit code plus a small whole number is exact in a float, so the
        // comparison below needs no tolerance. The value rises with its code, as the way through
        // the codes needs.
        const auto value = [&](std::int64_t f, int c) { return static_cast<float>(code(f, c)) * 0.25f + c; };
        const qtx::gui::CodeReader codes = [&](std::int64_t first, std::int64_t count, std::span<std::int16_t> out) {
            for (std::int64_t k = 0; k < count; ++k)
                for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(k * channels + c)] = code(first + k, c);
        };
        const FrameReader values = [&](std::int64_t first, std::int64_t count, std::span<float> out) {
            for (std::int64_t k = 0; k < count; ++k)
                for (int c = 0; c < channels; ++c)
                    out[static_cast<std::size_t>(k * channels + c)] = value(first + k, c);
        };
        // Both ways of building are checked against the function that makes the samples and not
        // against each other, so a mistake they share would show too.
        const std::optional<TPyramid> built[] = {qtx::gui::BuildPyramid(values, channels, frames, {}),
                                                 qtx::gui::BuildPyramidFromCodes(codes, values, channels, frames, {})};
        for (const std::optional<TPyramid>& pyramid : built) {
            QVERIFY(pyramid.has_value());
            const qtx::gui::TPyramidLevel& finest = pyramid->Levels.front();
            // Guards the test itself: if the block size or the entry layout changed, the level
            // could fall under a megabyte and the case this test is for would no longer be
            // reached.
            QVERIFY(finest.Min.size() * sizeof(float) > (std::size_t{1} << 20));
            for (std::int64_t j = 0; j < finest.Entries; ++j) {
                for (int c = 0; c < channels; ++c) {
                    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
                    // The last block ends at the frame count, so its extremes come from 85 frames.
                    for (std::int64_t f = j * block; f < std::min(frames, (j + 1) * block); ++f)
                        lo = std::min(lo, value(f, c)), hi = std::max(hi, value(f, c));
                    const std::size_t i = static_cast<std::size_t>(j * channels + c);
                    if (lo != finest.Min[i] || hi != finest.Max[i])
                        QFAIL(qPrintable(QStringLiteral("block %1, channel %2: %3..%4, wanted %5..%6")
                                             .arg(j)
                                             .arg(c)
                                             .arg(finest.Min[i])
                                             .arg(finest.Max[i])
                                             .arg(lo)
                                             .arg(hi)));
                }
            }
        }
    }

    void pyramidRefusesBadArgumentsAndStops() {
        const FrameReader none = [](std::int64_t, std::int64_t, std::span<float> out) {
            std::fill(out.begin(), out.end(), 0.0f);
        };
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::gui::BuildPyramid(none, 0, 10, {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qtx::gui::BuildPyramid(none, 1, -1, {}));
        std::stop_source stop;
        int reads = 0;
        const FrameReader counted = [&](std::int64_t, std::int64_t, std::span<float> out) {
            std::fill(out.begin(), out.end(), 1.0f);
            if (++reads == 2) stop.request_stop();
        };
        // Chunks of 1024 frames would need 98 reads. Exactly two show that the token is looked at
        // before each further read, and the partly built pyramid is not handed out.
        QVERIFY(!qtx::gui::BuildPyramid(counted, 2, 100000, stop.get_token(), 1024).has_value());
        QCOMPARE(reads, 2);
        // From codes: a stop between chunks, and a failed read passed on to
        // the caller.
        std::atomic<int> codeReads{0};
        std::stop_source stopCodes;
        const qtx::gui::CodeReader codes = [&](std::int64_t, std::int64_t, std::span<std::int16_t> out) {
            std::fill(out.begin(), out.end(), std::int16_t{7});
            if (++codeReads == 2) stopCodes.request_stop();
        };
        QVERIFY(!qtx::gui::BuildPyramidFromCodes(codes, none, 2, 1000000, stopCodes.get_token(), 1024).has_value());
        // One read more than above is allowed, since another chunk may already be on its way when
        // the stop is asked for. The whole recording would take 977.
        QVERIFY(codeReads <= 3);
        // The first chunk is delivered and later ones fail, so the error comes while the work is
        // under way. It must arrive in the calling thread as the same exception: one that left a
        // thread uncaught would end the program.
        const qtx::gui::CodeReader failing = [&](std::int64_t first, std::int64_t, std::span<std::int16_t> out) {
            std::fill(out.begin(), out.end(), std::int16_t{7});
            if (first > 0) throw std::runtime_error("the disk went away");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 qtx::gui::BuildPyramidFromCodes(failing, none, 2, 1000000, {}, 1024));
        const TPyramid empty = *qtx::gui::BuildPyramid(none, 1, 1000, {});
        QVERIFY(!qtx::gui::EnvelopeFromPyramid(empty, 900, 200, 1).has_value());  // beyond its frames
    }

    void previewOfEachSharedRecording() {
        const QString data = QString::fromStdString(qtx::test::TestDataDir());
        QFile manifestFile(data + "/manifest.json");
        // A checkout without the recordings skips this test instead of failing it.
        if (!manifestFile.open(QIODevice::ReadOnly)) QSKIP("no test recordings");
        const QJsonArray cases = QJsonDocument::fromJson(manifestFile.readAll()).object()["cases"].toArray();

        Window w;
        QList<QJsonObject> shown;
        for (const QJsonValue& v : cases) {
            const QJsonObject c = v.toObject();
            if (c["kind"].toString() != "file") continue;
            // Rows and the list of cases grow together, so row r of the window belongs to
            // shown[r]. A case left out must be left out of both.
            w.form.AddRow(data + "/inputs/" + c["file"].toString());
            shown << c;
        }
        // A manifest that does not parse gives an empty list, and the loop below would then pass
        // without checking anything.
        QVERIFY(shown.size() >= 10);
        for (int r = 0; r < shown.size(); ++r) {
            const QJsonObject c = shown[r];
            const QString id = c["id"].toString();
            qtx::gui::TPreviewPage* page = w.form.SheetPreview;
            // A case without an expected MAT-file is one that must be refused.
            if (c["mat"].isNull()) {
                // No header to show: its reason takes the plot's place.
                w.Select(r, false);
                QVERIFY2(page->lblReason->isVisible(), qPrintable(id));
                QVERIFY2(page->lblReason->text().startsWith("This recording cannot be read: "), qPrintable(id));
                // The fixed words before the reason take 31 characters, so this asks for a reason
                // that is not empty.
                QVERIFY(page->lblReason->text().size() > 32);
                QCOMPARE(page->tblChannels->rowCount(), 0);
                QVERIFY(page->lblFrames->text().isEmpty());
                continue;
            }
            QVERIFY2(w.Select(r), qPrintable(id));
            QVERIFY2(!page->lblReason->isVisible(), qPrintable(id));
            // This ReadAll is the one in qtx::test, which takes a file name for the MAT-file; the
            // function of the same name above reads recordings.
            const auto vars =
                qtx::test::ParseMat(qtx::test::ReadAll((data + "/" + c["expected"].toString()).toStdString()));

            QCOMPARE(page->lblFrames->text(),
                     QString::number(qtx::test::FindVariable(vars, "l_ns").Element<std::int32_t>(0)));
            // The label carries the unit after a space, so "1000 Hz" is cut to "1000" before it is
            // compared with the single-precision rate in the MAT-file.
            QCOMPARE(page->lblSampleRate->text().section(' ', 0, 0).toFloat(),
                     qtx::test::FindVariable(vars, "l_fs").Element<float>(0));
            QCOMPARE(page->lblComment->text(), MatText(qtx::test::FindVariable(vars, "l_comment"), 0));
            QCOMPARE(page->lblFileType->text(), c["file"].toString().right(3).toUpper());
            if (c.contains("samples"))
                QVERIFY(page->lblSampleFormat->text().startsWith(
                    QString::number(c["samples"].toObject()["format"].toInt()) + " ("));
            // The start time is compared just for the cases whose manifest entry asks for an exact
            // match.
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
            // A QMap is walked in ascending order of its keys, so the j-th entry is the channel
            // with the j-th smallest logical number, which is column j in the MAT-file. An
            // unordered map would break the pairing below.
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
                // Both sides are singles. The table shows a short decimal text, which must read
                // back as the float in the MAT-file.
                QCOMPARE(t->item(row, 4)->text().toFloat(), qtx::test::FindVariable(vars, "l_inf").Element<float>(j));
                QCOMPARE(t->item(row, 5)->text().toFloat(), qtx::test::FindVariable(vars, "l_sup").Element<float>(j));
                QVERIFY(t->item(row, 3)->text().contains(' '));
            }
            QStringList events;
            for (int e = 0; e < qtx::test::FindVariable(vars, "l_ne").Element<std::int16_t>(0); ++e)
                events << QString::number(
                    qtx::test::FindVariable(vars, "l_ev").Element<std::int32_t>(static_cast<std::size_t>(e)));
            // Compares the whole list, so the number of events and their order are checked along
            // with the frame numbers.
            QCOMPARE(Column(page->tblEvents, 0), events);

            // The plot covers the whole recording, one lane per channel; a
            // recording whose frames are not all in the file, the frames it
            // holds, with a note above.
            const qtx::Recording rec((data + "/inputs/" + c["file"].toString()).toStdString());
            const qtx::Header& h = rec.header();
            const qint64 size = QFileInfo(data + "/inputs/" + c["file"].toString()).size();
            // A recording is cut when its header promises more bytes than the file has after the
            // data offset. The tests for positive numbers leave out counts that are zero or
            // negative, which need no note.
            const bool cut =
                h.frameCount > 0 && h.frameBytes() > 0 && size < h.dataOffset + h.frameCount * h.frameBytes();
            QCOMPARE(page->lblPlotNote->isVisible(), cut);
            const TEnvelope* e = w.plot()->Shown();
            QVERIFY2(e != nullptr, qPrintable(id));
            // Whole frames only: a broken last frame is dropped by the division, and a file that
            // ends inside its header counts as zero frames. A label such as "-1 (invalid)" does
            // not parse as a number and gives 0, which is what the plot then shows.
            QCOMPARE(e->Count, cut ? std::max<qint64>(0, size - h.dataOffset) / h.frameBytes()
                                   : page->lblFrames->text().toLongLong());
            QCOMPARE(e->Channels, t->rowCount());
            QVERIFY2(w.plot()->Failure().isEmpty(), qPrintable(w.plot()->Failure()));
        }
    }

    // Channel limits are shown as they were written, not as the double
    // nearest to the single the file holds.
    void limitsAreShownAsWritten_data() {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("minText");
        QTest::addColumn<QString>("maxText");
        // As a single, 0.001 is about 0.00100000004749745. Printed with all the digits of a double
        // it would look nothing like what was written.
        QTest::newRow("thousandth and almost six") << 0.001 << 5.99999 << "0.001"
                                                   << "5.99999";
        QTest::newRow("whole") << -10.0 << 10.0 << "-10"
                               << "10";
        // The file holds 123456.703125 for the upper limit, yet the shortest text that leads back
        // to that single is 123456.7.
        QTest::newRow("tiny and large") << -1e-7 << 123456.7 << "-1e-07"
                                        << "123456.7";
    }

    void limitsAreShownAsWritten() {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, minText);
        QFETCH(QString, maxText);
        // The row's name is part of the file name, so each row writes and reads a recording of its
        // own.
        const QString path = dir_.filePath(QStringLiteral("limits %1.QTD").arg(QTest::currentDataTag()));
        qtx::RecordingSetup setup;
        setup.sampleRate = 1000;
        setup.channels.push_back(
            {.number = 0, .name = "a", .unit = "V", .kind = qtx::ChannelKind::Linear, .min = min, .max = max});
        {
            qtx::RecordingWriter writer(path.toStdString(), setup);
            // Three frames of one channel are enough: Select waits for a plot, and the checks look
            // at the header alone.
            writer.appendRaw(std::vector<std::int32_t>{1, 2, 3});
            writer.commit();
        }
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        QCOMPARE(w.form.SheetPreview->tblChannels->item(0, 4)->text(), minText);
        QCOMPARE(w.form.SheetPreview->tblChannels->item(0, 5)->text(), maxText);
        QCOMPARE(w.form.SheetPreview->lblSampleRate->text(), QStringLiteral("1000 Hz"));
    }

    void kindsAndFormatsAreNamed() {
        using P = qtx::gui::TPreviewPage;
        // The texts put the number stored in the file first and its meaning after it. The last
        // three checks cast numbers to the enumerations, since a file may hold any number and the
        // text must cope with it.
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
        // Forty chunks, each slowed by a tenth of a second below, keep the worker busy for
        // seconds, so the change of row comes well before its end.
        WriteSines(big, 40 * qtx::gui::EnvelopeChunkFrames, 1, qtx::SampleFormat::Int16);
        WriteSines(small, 5000, 2, qtx::SampleFormat::Int16);

        Window w;
        // Counted on the worker's thread and read on the test's, hence atomic.
        std::atomic<int> bigReads{0};
        std::atomic<bool> bigDone{false};
        // Set before a row is selected, so that the very first read goes through it. The small
        // recording gets the plain reader and is not slowed.
        w.plot()->SetReaderFactory([&](const std::filesystem::path& path, const std::vector<int>& channels) {
            FrameReader real = TSignalPlot::RecordingReader(path, channels);
            if (path.filename() != "big.QTD") return real;
            return FrameReader([&, real](std::int64_t first, std::int64_t count, std::span<float> out) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                real(first, count, out);
                if (first + count == 40 * qtx::gui::EnvelopeChunkFrames) bigDone = true;
                ++bigReads;
            });
        });
        w.form.AddRow(big);
        w.form.AddRow(small);
        w.Select(0, false);
        // Two finished reads prove that the worker is in the middle of its pass. The macro keeps
        // the event loop running while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(bigReads >= 2, 10000);
        QVERIFY(w.plot()->Busy());
        QVERIFY(w.Select(1));
        const int readsAtChange = bigReads;
        QCOMPARE(w.plot()->Shown()->Count, qint64(5000));
        QCOMPARE(w.plot()->Shown()->Channels, 2);
        // Twice the delay of one read: a worker that was still going would have finished another
        // by then and changed the count.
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
        // The view changes at once while its envelope arrives later from the worker. The first two
        // checks are therefore immediate, and the third waits until what is shown has caught up
        // with the view.
        const auto waitFor = [&](qint64 first, qint64 count) {
            QCOMPARE(plot->ViewFirst(), first);
            QCOMPARE(plot->ViewCount(), count);
            QTRY_VERIFY(plot->Shown() && plot->Shown()->First == first && plot->Shown()->Count == count);
            CompareEnvelopes(*plot->Shown(), DirectEnvelope(all, 2, first, count, plot->PlotColumns()));
        };
        waitFor(0, 100000);
        // Plus halves the view about its middle: 50000 of 100000 frames, from 25000 to 75000.
        QTest::keyClick(plot, Qt::Key_Plus);
        waitFor(25000, 50000);
        // Right moves by a quarter of the view, here 12500 frames, from 25000 to 37500.
        QTest::keyClick(plot, Qt::Key_Right);
        waitFor(37500, 50000);
        // The middle is now frame 62500. Doubling about it would give 12500 to 112500, which runs
        // past the end.
        QTest::keyClick(plot, Qt::Key_Minus);
        waitFor(0, 100000);  // twice the view is the whole recording: kept inside it
        QTest::keyClick(plot, Qt::Key_Home);
        waitFor(0, 100000);

        // The wheel zooms about the frame under the cursor: at the left edge
        // the first frame stays first.
        const QRect area = plot->PlotArea();
        // One notch of the wheel is 120 units and shrinks the view to four fifths, from 100000 to
        // 80000 frames.
        QWheelEvent wheel(QPointF(area.left(), area.center().y()), plot->mapToGlobal(QPointF(area.left(), 10)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        waitFor(0, 80000);
        // Dragging to the left moves later frames into view.
        QTest::mousePress(plot, Qt::LeftButton, {}, area.center());
        QTest::mouseMove(plot, area.center() - QPoint(area.width() / 4, 0));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, area.center() - QPoint(area.width() / 4, 0));
        // Where the view starts depends on the plot's width in pixels, so just the direction is
        // checked. A drag must leave the number of frames in view as it was.
        QVERIFY(plot->ViewFirst() > 0);
        QCOMPARE(plot->ViewCount(), qint64(80000));
        QTest::mouseDClick(plot, Qt::LeftButton, {}, area.center());
        waitFor(0, 100000);
    }

    // A file that ends before the frames its header gives: the frames present
    // are drawn and the reason stands above the plot.  A negative count is
    // shown as invalid, with no samples.
    void framesTheFileDoesNotHold_data() {
        QTest::addColumn<qint64>("claimed");  // frame count written into the header; 0: keep it
        QTest::addColumn<qint64>("cutBytes");
        QTest::addColumn<qint64>("present");
        QTest::addColumn<QString>("framesText");
        QTest::addColumn<QString>("durationText");
        QTest::addColumn<QString>("note");
        // Two channels of 16 bits make 4 bytes per frame, so taking off 4 * 5000 bytes leaves 5000
        // frames.
        QTest::newRow("cut in half") << qint64(0) << qint64(4 * 5000) << qint64(5000) << "10000"
                                     << "10 s"
                                     << "The file ends after 5000 of the 10000 frames its header gives";
        // One byte more breaks frame 4999, counted from 0, and a broken frame does not count as
        // present.
        QTest::newRow("cut within a frame") << qint64(0) << qint64(4 * 5000 + 1) << qint64(4999) << "10000"
                                            << "10 s"
                                            << "The file ends after 4999 of the 10000 frames";
        // The largest 32-bit count, at 1000 frames per second. Reserving memory or columns by the
        // header's count instead of the frames in the file would fail here.
        QTest::newRow("2^31 - 1 claimed") << qint64(2147483647) << qint64(0) << qint64(10000) << "2147483647"
                                          << "2147483.647 s"
                                          << "The file ends after 10000 of the 2147483647 frames";
        QTest::newRow("negative count") << qint64(-1) << qint64(0) << qint64(0) << "-1 (invalid)"
                                        << "(invalid)"
                                        << "";
        QTest::newRow("as many as it says") << qint64(0) << qint64(0) << qint64(10000) << "10000"
                                            << "10 s"
                                            << "";
    }

    void framesTheFileDoesNotHold() {
        QFETCH(qint64, claimed);
        QFETCH(qint64, cutBytes);
        QFETCH(qint64, present);
        QFETCH(QString, framesText);
        QFETCH(QString, durationText);
        QFETCH(QString, note);
        const QString path = dir_.filePath(QStringLiteral("claims %1.QTD").arg(QTest::currentDataTag()));
        WriteSines(path, 10000, 2, qtx::SampleFormat::Int16);
        if (claimed != 0) ClaimFrames(path, claimed);
        QFile f(path);
        // The cut comes after the header was rewritten, because ClaimFrames opens the file as a
        // recording. Zero bytes leave the length as it was.
        QVERIFY(f.resize(f.size() - cutBytes));

        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        qtx::gui::TPreviewPage* page = w.form.SheetPreview;
        QCOMPARE(page->lblFrames->text(), framesText);
        QCOMPARE(page->lblDuration->text(), durationText);
        // A short file is a case for the note above the plot and not a failed read, so the plot
        // must report no failure.
        QVERIFY2(w.plot()->Failure().isEmpty(), qPrintable(w.plot()->Failure()));
        QCOMPARE(w.plot()->FramesPresent(), present);
        QVERIFY(w.plot()->Shown() != nullptr);
        QCOMPARE(w.plot()->Shown()->Count, present);
        QCOMPARE(page->lblPlotNote->isVisible(), !note.isEmpty());
        QVERIFY2(note.isEmpty() ? page->lblPlotNote->text().isEmpty() : page->lblPlotNote->text().startsWith(note),
                 qPrintable(page->lblPlotNote->text()));
        if (present > 0) {
            // The last frames present are drawn: the last column has a value.
            QVERIFY(w.plot()->Shown()->HasData(w.plot()->Shown()->Columns - 1));
            QCOMPARE(w.plot()->CentreText(), QString());
        } else {
            QCOMPARE(w.plot()->CentreText(), QStringLiteral("no samples"));
        }
    }

    void noSamplesForARecordingWithoutFrames() {
        const QString path = dir_.filePath("empty.QTX");
        WriteSines(path, 0, 2, qtx::SampleFormat::Float32Linear);
        Window w;
        w.form.AddRow(path);
        // The plot announces an envelope for an empty recording too, so waiting for the signal
        // works here as elsewhere.
        QVERIFY(w.Select(0));
        QCOMPARE(w.form.SheetPreview->lblFrames->text(), QStringLiteral("0"));
        QCOMPARE(w.plot()->CentreText(), QStringLiteral("no samples"));
        QVERIFY(w.plot()->Failure().isEmpty());
        QVERIFY(!w.form.SheetPreview->lblPlotNote->isVisible());
    }

    // A large recording: the first view builds the pyramid in one pass, and
    // zooms and pans draw from it without reading, until a view is closer
    // than its finest level.
    void zoomAndPanReadOnlyBelowTheFinestLevel() {
        const QString path = dir_.filePath("pyramid.QTD");
        const std::int64_t frames = 2000000;
        WriteSines(path, frames, 2, qtx::SampleFormat::Int16);
        Window w;
        std::atomic<std::int64_t> framesRead{0};
        w.plot()->SetReaderFactory([&](const std::filesystem::path& p, const std::vector<int>& channels) {
            FrameReader real = TSignalPlot::RecordingReader(p, channels);
            return FrameReader([&, real](std::int64_t first, std::int64_t count, std::span<float> out) {
                real(first, count, out);
                // Counts frames and not calls, so the checks below hold whatever the size of the
                // chunks.
                framesRead += count;
            });
        });
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        TSignalPlot* plot = w.plot();
        QCOMPARE(framesRead.load(), frames);  // one pass
        QVERIFY(plot->Pyramid() != nullptr);
        // The samples take 8000000 bytes at 2 bytes each, so the pyramid may use 160000, or 2 %.
        QVERIFY(plot->Pyramid()->Bytes() <= static_cast<std::size_t>(frames * 2 * 2 / 50));
        QCOMPARE(plot->Shown()->Count, frames);

        // Being idle is not enough: the check also asks that the envelope shown belongs to the
        // current view, since a finished one could still be that of the view before.
        const auto settle = [&] {
            QTRY_VERIFY(!plot->Busy() && plot->Shown() && plot->Shown()->First == plot->ViewFirst() &&
                        plot->Shown()->Count == plot->ViewCount());
        };
        plot->ZoomBy(4);
        settle();
        plot->PanBy(0.5);
        settle();
        // A pan that would go far past the beginning is held at frame 0.
        plot->PanBy(-3);
        settle();
        QCOMPARE(plot->ViewFirst(), qint64(0));
        QCOMPARE(framesRead.load(), frames);  // from memory

        // Closer than a finest block per column: the view's frames are read.
        const std::int64_t close = qtx::gui::PyramidFinestBlock * plot->PlotColumns() / 2;
        plot->SetView(500000, close);
        settle();
        // Exactly the frames in view are read on top of the first pass; chunks rounded out to
        // whole blocks would show as a larger sum.
        QCOMPARE(framesRead.load(), frames + close);
        const std::vector<float> all = ReadAll(path);
        CompareEnvelopes(*plot->Shown(), DirectEnvelope(all, 2, 500000, close, plot->PlotColumns()));
    }

    // The Preview tab left while a large plot is computed: its worker stops at
    // once, and the plot is computed when the tab is shown again.
    void leavingThePreviewTabStopsTheWorker() {
        const QString path = dir_.filePath("slow.QTD");
        WriteSines(path, 3000000, 1, qtx::SampleFormat::Int16);
        Window w;
        std::atomic<int> reads{0};
        w.plot()->SetReaderFactory([&](const std::filesystem::path& p, const std::vector<int>& channels) {
            FrameReader real = TSignalPlot::RecordingReader(p, channels);
            return FrameReader([&, real](std::int64_t first, std::int64_t count, std::span<float> out) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                real(first, count, out);
                ++reads;
            });
        });
        w.form.AddRow(path);
        w.Select(0, false);
        QTRY_VERIFY_WITH_TIMEOUT(reads >= 1, 10000);
        QVERIFY(w.plot()->WorkerRunning());
        w.form.PageControl->setCurrentWidget(w.form.SheetFiles);
        // Checked straight after the change of tab, with no event loop between, so the worker must
        // have ended by the time the call returns.
        QVERIFY(!w.plot()->WorkerRunning());
        const int stoppedAt = reads;
        // Four times the delay of one read, long enough for a worker still running to be noticed.
        QTest::qWait(200);
        QCOMPARE(int(reads), stoppedAt);
        QVERIFY(w.plot()->Shown() == nullptr);

        // The selection does not change here; showing the tab again has to be enough to start the
        // computation from the beginning.
        QSignalSpy ready(w.plot(), &TSignalPlot::EnvelopeReady);
        w.form.PageControl->setCurrentWidget(w.form.SheetPreview);
        QVERIFY(ready.wait(20000));
        QVERIFY(w.plot()->Shown() != nullptr);
        QCOMPARE(w.plot()->Shown()->Count, qint64(3000000));
    }

    // Lanes lower than a line of text get every few names, never two that
    // overlap; lanes with room get all of them.
    void laneNamesNeverOverlap_data() {
        QTest::addColumn<int>("channels");
        QTest::newRow("256 lanes") << 256;
        QTest::newRow("40 lanes") << 40;
        QTest::newRow("3 lanes") << 3;
    }

    void laneNamesNeverOverlap() {
        QFETCH(int, channels);
        const QString path = dir_.filePath(QStringLiteral("lanes%1.QTX").arg(channels));
        WriteSines(path, 2000, channels, qtx::SampleFormat::Int16);
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        // The picture is thrown away: it is taken to make the plot paint itself, so that the list
        // of named lanes read next belongs to the plot at its present size.
        w.plot()->grab();
        const std::vector<int>& named = w.plot()->LabelledLanes();
        // A fraction on purpose, since 256 lanes get little more than a pixel or two each and
        // whole pixels would distort the distances.
        const double laneHeight = static_cast<double>(w.plot()->PlotArea().height()) / channels;
        const int textHeight = QFontMetrics(w.plot()->font()).height();
        QVERIFY(!named.empty());
        QCOMPARE(named.front(), 0);
        if (laneHeight >= textHeight) QCOMPARE(int(named.size()), channels);
        // Named lanes must be at least a line of text apart, measured from one to the next.
        for (std::size_t i = 1; i < named.size(); ++i) QVERIFY((named[i] - named[i - 1]) * laneHeight >= textHeight);
        // Spread over the whole plot, not bunched at its top.
        QVERIFY((channels - 1 - named.back()) * laneHeight < 2 * textHeight + laneHeight);
    }

    // The cursor reads the time and each shown lane's value; lanes are hidden
    // and shown from the channel table.
    void cursorReadoutAndHiddenLanes() {
        const QString path = dir_.filePath("cursor.QTX");
        WriteSines(path, 300, 3, qtx::SampleFormat::Float32Linear);
        const std::vector<float> all = ReadAll(path);
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        TSignalPlot* plot = w.plot();
        const QRect area = plot->PlotArea();
        QVERIFY(plot->Readout(area.left() - 1).isEmpty());
        // Fewer frames than columns: the column of frame 150 holds that frame alone.
        const int x =
            area.left() + static_cast<int>((150 * static_cast<std::int64_t>(plot->PlotColumns()) + 299) / 300);
        QStringList readout = plot->Readout(x);
        // The time comes first, then one line for each visible lane. At 1000 frames per second
        // frame 150 is at 0.15 s.
        QCOMPARE(readout.size(), 4);
        QCOMPARE(readout[0], QStringLiteral("t = 0.15 s"));
        for (int c = 0; c < 3; ++c)
            QCOMPARE(readout[c + 1],
                     QStringLiteral("sine %1: %2").arg(c).arg(QString::number(all[150 * 3 + c], 'g', 6)));

        QTableWidgetItem* lane1 = w.form.SheetPreview->tblChannels->item(1, 0);
        QCOMPARE(lane1->checkState(), Qt::Checked);
        lane1->setCheckState(Qt::Unchecked);
        QVERIFY(!plot->LaneVisible(1));
        readout = plot->Readout(x);
        QCOMPARE(readout.size(), 3);
        // Hidden lanes leave no empty line behind, so channel 2 moves up from the fourth line to
        // the third.
        QVERIFY(readout[2].startsWith("sine 2: "));
        lane1->setCheckState(Qt::Checked);
        QVERIFY(plot->LaneVisible(1));
        // Each lane its own colour, for any number of lanes.
        QSet<QRgb> colours;
        for (int c = 0; c < 256; ++c) colours.insert(TSignalPlot::LaneColour(c).rgb());
        // A set keeps equal colours once, so its size falls short of 256 as soon as two lanes
        // share one.
        QCOMPARE(colours.size(), 256);
    }

    void ticksAreWrittenToThePrecisionTheyNeed_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("text");
        QTest::newRow("step 1") << 6.0000001 << 1.0 << "6";
        QTest::newRow("step 0.5") << 1.5 << 0.5 << "1.5";
        // The sum is 0.30000000000000004 as a double; one decimal, as the step needs, brings back
        // the number that was meant.
        QTest::newRow("step 0.1, sum of tenths") << 0.1 + 0.2 << 0.1 << "0.3";
        QTest::newRow("a single's 0.001") << double(0.001f) << 0.001 << "0.001";
        QTest::newRow("step 0.002") << 0.004 << 0.002 << "0.004";
        // A tick that misses zero through rounding must read as zero, with as many decimals as the
        // other ticks at a step of 0.2.
        QTest::newRow("almost zero") << 1e-17 << 0.2 << "0.0";
        QTest::newRow("step 20") << 5.99999e2 << 20.0 << "600";
        // Large numbers change to an exponent, which keeps the text short enough for the axis.
        QTest::newRow("large") << 2e9 << 5e8 << "2e+09";
    }

    void ticksAreWrittenToThePrecisionTheyNeed() {
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(QString, text);
        QCOMPARE(TSignalPlot::TickText(value, step), text);
    }

    // Under a real display server (the build runs it under xvfb on a
    // 1280 x 800 screen): both tabs at the size the window opens at, after a
    // run over a folder with failures in it, saved as window-files.png and
    // window-preview.png in the folder QTX_SCREENSHOT_DIR names.
    void screenshot() {
        const QString target = qEnvironmentVariable("QTX_SCREENSHOT_DIR");
        if (target.isEmpty()) QSKIP("QTX_SCREENSHOT_DIR not set");
        QVERIFY(QDir().mkpath(target));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        WriteSines(folder.filePath("run 7.QTX"), 60000, 5, qtx::SampleFormat::Int32, 2000.0);
        WriteSines(folder.filePath("run 8.QTD"), 20000, 2, qtx::SampleFormat::Int16, 500.0);
        QFile bad(folder.filePath("run 9.QTD"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not a recording");
        bad.close();

        // Forgets a window size saved earlier, so the form opens at the size it has by default.
        // The settings are those in the temporary folder that initTestCase chose.
        QSettings(QSettings::IniFormat, QSettings::UserScope, "qtx2mat", "qtx2mat-gui").remove("window");
        qtx::test::WindowBoxes boxes;
        TMainForm form(qtx::ExportSession(), &boxes);
        // The run has to go on past the broken and the missing file so that the pictures show
        // failures beside successes. The box is ticked again afterwards, before the first picture
        // is taken.
        form.cbStopAtFailure->setChecked(false);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.AddFiles({folder.path(), folder.filePath("missing.QTD")});
        form.tbProcessClick();
        form.cbStopAtFailure->setChecked(true);
        QTest::qWait(100);
        QVERIFY(form.grab().save(target + "/window-files.png", "PNG"));

        // The row is selected while the Files tab is still in front, so the plot starts when the
        // Preview tab is shown on the next line but one; the spy is in place before either.
        QSignalSpy ready(form.SheetPreview->Plot, &TSignalPlot::EnvelopeReady);
        form.lvFiles->setCurrentCell(0, 0);
        form.PageControl->setCurrentWidget(form.SheetPreview);
        QVERIFY(ready.wait(20000));
        form.SheetPreview->Plot->ZoomBy(3, 0.5);
        // The second wait needs a signal of its own, so the picture shows the zoomed view and not
        // the one before it.
        QVERIFY(ready.wait(20000));
        // The cursor over the middle of the plot, reading its values.
        const QRect area = form.SheetPreview->Plot->PlotArea();
        QTest::mouseMove(form.SheetPreview->Plot, QPoint(area.left() + area.width() * 2 / 5, area.center().y()));
        QTest::qWait(200);
        QVERIFY(form.grab().save(target + "/window-preview.png", "PNG"));
        // A small file would mean an empty or plain picture.
        QVERIFY(QFileInfo(target + "/window-preview.png").size() > 10000);
    }

    void removingTheRowsEmptiesThePreview() {
        const QString path = dir_.filePath("gone.QTD");
        WriteSines(path, 1000, 1, qtx::SampleFormat::Int16);
        Window w;
        w.form.AddRow(path);
        QVERIFY(w.Select(0));
        w.form.lvFiles->selectAll();
        w.form.tbRemoveClick();
        // With no row left the page must let go of the recording altogether: its path, the
        // envelope on the plot and the channel table.
        QVERIFY(w.form.SheetPreview->ShownPath().empty());
        QVERIFY(w.plot()->Shown() == nullptr);
        QCOMPARE(w.form.SheetPreview->tblChannels->rowCount(), 0);
    }
};

// Makes the QApplication that widgets need, then runs the slots. The class with Q_OBJECT is
// defined in a source file, so the moc output has to be included after it.
QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
