// The signals of one recording over time: one lane per channel with its name
// and unit, a time axis in seconds, event marks, zoom and pan by mouse (wheel,
// drag, double click for the whole recording) and keys (+ / - zoom, arrows pan,
// Home shows everything).
//
// What is drawn is a min/max envelope per pixel column of the frames in view.
// It is computed on a worker thread; any change of recording, view or width
// cancels the running computation and starts a new one, so the window never
// waits for a large recording.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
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

    // Shows a recording from its first to its last frame.
    void SetRecording(const std::filesystem::path& Path, const Header& Info);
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
    void wheelEvent(QWheelEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void ScheduleCompute();
    void StartCompute();
    void Deliver(std::uint64_t Generation, std::optional<TEnvelope> Result, QString Failure);
    void StopWorker();
    double SecondsOf(double Frame) const;

    ReaderFactory factory_;
    std::filesystem::path path_;
    Header header_;
    bool hasRecording_ = false;
    std::int64_t viewFirst_ = 0;
    std::int64_t viewCount_ = 0;

    QTimer pending_;  // gathers the changes of one pass of the event loop
    std::jthread worker_;
    std::uint64_t generation_ = 0;
    bool busy_ = false;
    std::optional<TEnvelope> shown_;
    QString failure_;

    std::optional<QPoint> dragFrom_;
    std::int64_t dragFirst_ = 0;
};

}  // namespace qtx::gui
