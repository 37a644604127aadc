// The signals of one recording over time: one lane per channel with its name
// and unit, a time axis in seconds, event marks, zoom and pan by mouse (wheel,
// drag, double click for the whole recording) and keys (+ / - zoom, arrows pan,
// Home shows everything).
//
// What is drawn is a min/max envelope per pixel column of the frames in view.
// The first view of a large recording builds a min/max pyramid of it on a
// worker thread in one pass (Envelope.h); later views are drawn from the
// pyramid in memory, and only a view closer than its finest level reads
// frames, again on a worker.  Any change of recording cancels what is running,
// and so does hiding the plot (it starts again when shown), so the window
// never waits for a large recording and no core is kept busy for a plot that
// nobody sees.  A recording whose file ends before the frames its header
// gives is drawn as far as its frames go (FramesPresent, Note).
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/Envelope.h"
#include "qtx/Header.h"

namespace qtx::gui {

class TSignalPlot : public QWidget {
    Q_OBJECT

public:
    explicit TSignalPlot(QWidget* Parent = nullptr);
    ~TSignalPlot() override;

    // Opens a reader of the given channels of a recording; called on the
    // worker thread, once per computation.
    using ReaderFactory =
        std::function<FrameReader(const std::filesystem::path& Path, const std::vector<int>& Channels)>;
    // The default reads through qtx::Recording; tests and benchmarks put their own.
    void SetReaderFactory(ReaderFactory Factory);
    static FrameReader RecordingReader(const std::filesystem::path& Path, const std::vector<int>& Channels);
    // Whether the pyramid of a recording is built from its codes (16-bit
    // samples of kinds whose value only grows or falls with the code, at most
    // 64 channels: their tables of values take 256 KiB each).
    static bool PyramidFromCodes(const Header& Info);

    // Shows a recording from its first to its last frame (of those in the file).
    void SetRecording(const std::filesystem::path& Path, const Header& Info);
    // The frames of a recording that its file holds: the header's count, or
    // fewer when the file ends early; 0 for a negative count.
    static std::int64_t FramesInFile(const std::filesystem::path& Path, const Header& Info);
    // Frames that can be drawn, and why they are fewer than the header's
    // count (empty when they are not).
    std::int64_t FramesPresent() const { return total_; }
    QString Note() const { return note_; }
    // Shows nothing and cancels what is running.
    void Clear();

    // The frames in view: [ViewFirst(), ViewFirst() + ViewCount()).
    std::int64_t ViewFirst() const { return viewFirst_; }
    std::int64_t ViewCount() const { return viewCount_; }
    // Sets the view, kept inside the recording and at least a few frames wide.
    void SetView(std::int64_t First, std::int64_t Count);
    // Zooms by Factor (> 1: in) keeping the frame under Anchor (0..1 across
    // the plot) where it is.
    void ZoomBy(double Factor, double Anchor = 0.5);
    // Moves the view by a fraction of its width (> 0: later).
    void PanBy(double Fraction);
    void ShowAll();

    // The envelope drawn now (null before the first one is ready), whether a
    // computation is running, and the reason the last one failed.
    const TEnvelope* Shown() const { return shown_ ? &*shown_ : nullptr; }
    bool Busy() const { return busy_; }
    QString Failure() const { return failure_; }
    // What stands in the middle of the plot instead of lanes: the failure,
    // "no samples", ...; empty when lanes are drawn.
    QString CentreText() const;
    // The pyramid of the recording, once built (null before, and for a
    // recording small enough to be read whole for every view).
    std::shared_ptr<const TPyramid> Pyramid() const { return pyramid_; }
    // Whether a computation runs on a worker thread now.
    bool WorkerRunning() const;

    // Lanes shown (by index into the header's channels); all at first.
    void SetLaneVisible(int Index, bool Visible);
    bool LaneVisible(int Index) const;
    // The colour of lane Index: neighbours and near neighbours differ in hue.
    static QColor LaneColour(int Index);
    // The lanes whose names the last paint wrote (fewer than all when lanes
    // are lower than a line of text).
    const std::vector<int>& LabelledLanes() const { return labelled_; }

    // What the cursor at x (widget coordinates) reads: the time, then each
    // shown lane's "name: value" (its min and max where the column holds more
    // than one value); empty outside the plot area or without an envelope.
    QStringList Readout(int X) const;
    // The number a tick at Value is written as, given the step between
    // ticks: as many decimals as the step needs.
    static QString TickText(double Value, double Step);
    // Pixel columns of the plot area: the envelope's column count.
    int PlotColumns() const;
    // The plot area inside the widget (lanes; the axis is below it).
    QRect PlotArea() const;

signals:
    // An envelope for the current recording and view is ready (or failed).
    void EnvelopeReady();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void ScheduleCompute();
    void StartCompute();
    void StartPyramid();
    void Deliver(std::uint64_t Generation, std::optional<TEnvelope> Result, QString Failure);
    void DeliverPyramid(std::uint64_t Generation, std::shared_ptr<const TPyramid> Result, QString Failure);
    void StopWorker();
    void SetBusy(bool Busy);
    double SecondsOf(double Frame) const;
    std::vector<int> ChannelNumbers() const;
    void DrawBusy(QPainter& P, const QRect& Area) const;

    ReaderFactory factory_;
    bool ownReader_ = true;  // factory_ is RecordingReader: the pyramid may read codes
    std::filesystem::path path_;
    Header header_;
    bool hasRecording_ = false;
    std::int64_t total_ = 0;  // frames present
    QString note_;
    std::int64_t viewFirst_ = 0;
    std::int64_t viewCount_ = 0;
    std::vector<bool> laneVisible_;
    std::vector<int> labelled_;
    std::optional<int> cursorX_;

    QTimer pending_;        // gathers the changes of one pass of the event loop
    QTimer busyPaint_;      // repaints the progress while a worker runs
    std::jthread worker_;   // the view's frames
    std::jthread builder_;  // the pyramid
    std::uint64_t generation_ = 0;
    std::uint64_t pyramidGeneration_ = 0;
    std::shared_ptr<std::atomic<std::int64_t>> pyramidDone_;
    std::shared_ptr<const TPyramid> pyramid_;
    bool busy_ = false;
    std::optional<TEnvelope> shown_;
    QString failure_;

    std::optional<QPoint> dragFrom_;
    std::int64_t dragFirst_ = 0;
};

}  // namespace qtx::gui
