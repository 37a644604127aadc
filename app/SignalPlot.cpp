/*
 * Draws a recording's channels as stacked lanes over a time axis, from an envelope that holds a
 * minimum and a maximum per channel and pixel column. A new recording or view starts a
 * zero-interval timer, which calls StartCompute on the GUI thread; that takes the envelope from
 * the pyramid in memory, has the pyramid built first, or reads the file in a worker. The threads
 * work on copies and a shared progress counter, and send results back as queued calls to Deliver
 * and DeliverPyramid, which ignore a result whose generation number is no longer current.
 */
#include "app/SignalPlot.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "qtx/Recording.h"

namespace qtx::gui {

namespace {

constexpr int NameWidth = 96;  // names and units at the left of the lanes
constexpr int TickWidth = 52;  // the lanes' value ticks, between names and traces
constexpr int LabelWidth = NameWidth + TickWidth;
constexpr int AxisHeight = 30;
constexpr int Margin = 6;
// The closest zoom; only a recording shorter than this is shown with fewer.
constexpr std::int64_t FewestFramesInView = 10;

// 1, 2 or 5 times a power of ten, so that span / step gives about `ticks` ticks.
double NiceStep(double span, int ticks) {
    // Written as a negation so that NaN is caught too. The result 1 keeps callers, which divide
    // and count by the step, away from a step of zero.
    if (!(span > 0) || ticks < 1) return 1;
    const double raw = span / ticks;
    // A span of 7 with 5 ticks gives raw 1.4, power 1 and a step of 2. A span of 0.3 with 4 ticks
    // gives raw 0.075 and power 0.01; even 0.05 is too small, so the step is 0.1.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

QString Number(double v) { return QString::number(v, 'g', 6); }

// The value range of lane c in an envelope: [lo, hi], lo > hi when it holds none.
std::pair<double, double> LaneRange(const TEnvelope& e, std::size_t c) {
    // The range starts inside out, so a lane without a usable value comes back with lo > hi, which
    // paintEvent tests for.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const auto width = static_cast<std::size_t>(e.Channels);
    for (int col = 0; col < e.Columns; ++col) {
        // The channels of one column lie side by side: with 3 channels, channel 1 of column 2 is
        // entry 7. Min > Max marks a column without values, and infinite ones are left out so that
        // they do not ruin the scale.
        const std::size_t i = static_cast<std::size_t>(col) * width + c;
        if (e.Min[i] > e.Max[i]) continue;
        if (std::isfinite(e.Min[i])) lo = std::min(lo, static_cast<double>(e.Min[i]));
        if (std::isfinite(e.Max[i])) hi = std::max(hi, static_cast<double>(e.Max[i]));
    }
    return {lo, hi};
}

}  // namespace

FrameReader TSignalPlot::RecordingReader(const std::filesystem::path& Path, const std::vector<int>& Channels) {
    // Copies of the reader share one open recording, which lives as long as the last of them. A
    // file that cannot be opened throws here, that is, in the thread that calls the factory.
    auto recording = std::make_shared<Recording>(Path);
    return [recording, Channels](std::int64_t first, std::int64_t count, std::span<float> out) {
        recording->readPhysical(first, count, Channels, out);
    };
}

// The number of whole frames really present, at most the header's count. With data from byte 1000,
// frames of 8 bytes and a file of 5000 bytes it is 500, even if the header says 600; a partial
// frame at the end is not counted.
std::int64_t TSignalPlot::FramesInFile(const std::filesystem::path& Path, const Header& Info) {
    if (Info.frameCount <= 0) return 0;
    const std::int64_t frameBytes = Info.frameBytes();
    if (frameBytes <= 0) return Info.frameCount;
    std::error_code error;
    const auto size = std::filesystem::file_size(Path, error);
    // Unknown size: the reads will say what is wrong.
    if (error) return Info.frameCount;
    // Limited before the conversion, so that a huge size cannot turn negative.
    const auto bytes = static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX));
    if (bytes <= Info.dataOffset) return 0;
    return std::min(Info.frameCount, (bytes - Info.dataOffset) / frameBytes);
}

TSignalPlot::TSignalPlot(QWidget* Parent) : QWidget(Parent), factory_(&TSignalPlot::RecordingReader) {
    setObjectName(QStringLiteral("SignalPlot"));
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive without a pressed button too, for the cursor line and its readout.
    setMouseTracking(true);
    setMinimumSize(LabelWidth + 120, AxisHeight + 60);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // Starting a running timer only restarts it, so several changes within one turn of the event
    // loop lead to a single computation.
    pending_.setSingleShot(true);
    pending_.setInterval(0);
    connect(&pending_, &QTimer::timeout, this, [this] { StartCompute(); });
    // The builder thread only raises a counter; this regular repaint is what makes the percentage
    // move while the plot is busy.
    busyPaint_.setInterval(100);
    connect(&busyPaint_, &QTimer::timeout, this, [this] { update(); });
}

// Both threads hold a pointer to this widget, so they must have ended before its members go. Calls
// they have queued are dropped by Qt together with the object.
TSignalPlot::~TSignalPlot() { StopWorker(); }

void TSignalPlot::SetReaderFactory(ReaderFactory Factory) {
    factory_ = std::move(Factory);
    // Building from stored codes opens the path directly and would go past a replaced factory, so
    // that way is closed from here on.
    ownReader_ = false;
}

// Whether the pyramid may be built from the stored 16-bit codes: two bytes per sample, 1 to 64
// channels, finite limits, and no reciprocal or sensor channel among them. Otherwise StartPyramid
// reads physical values through the factory.
bool TSignalPlot::PyramidFromCodes(const Header& Info) {
    if (Info.sampleFormat != SampleFormat::Int16 || Info.sampleBytes != 2) return false;
    if (Info.channels.empty() || Info.channels.size() > 64) return false;
    return std::all_of(Info.channels.begin(), Info.channels.end(), [](const Channel& c) {
        return c.kind != ChannelKind::Reciprocal && !IsSensorKind(c.kind) && std::isfinite(c.min) &&
               std::isfinite(c.max);
    });
}

void TSignalPlot::SetRecording(const std::filesystem::path& Path, const Header& Info) {
    // The threads end before the members they were started from are replaced. The new pyramid
    // generation then turns away a pyramid of the old file whose delivery is already queued.
    StopWorker();
    ++pyramidGeneration_;
    pyramid_.reset();
    path_ = Path;
    header_ = Info;
    hasRecording_ = true;
    shown_.reset();
    failure_.clear();
    // View limits and reads go by the frames in the file rather than the header's count, so a file
    // that was cut short can still be shown up to its end.
    total_ = FramesInFile(Path, Info);
    note_.clear();
    if (Info.frameCount > total_)
        note_ =
            QStringLiteral("The file ends after %1 of the %2 frames its header gives: the frames present are shown.")
                .arg(total_)
                .arg(Info.frameCount);
    laneVisible_.assign(Info.channels.size(), true);
    viewFirst_ = 0;
    viewCount_ = total_;
    ScheduleCompute();
    update();
}

void TSignalPlot::Clear() {
    StopWorker();
    ++pyramidGeneration_;
    pyramid_.reset();
    pending_.stop();
    hasRecording_ = false;
    header_ = Header();
    total_ = 0;
    note_.clear();
    laneVisible_.clear();
    shown_.reset();
    failure_.clear();
    viewFirst_ = viewCount_ = 0;
    update();
}

void TSignalPlot::SetView(std::int64_t First, std::int64_t Count) {
    if (!hasRecording_) return;
    // The lower limit is itself capped by the total, because clamp needs its limits in order: a
    // recording of 4 frames is shown with 4. With 1000 frames, a request for 100 from frame 950
    // starts at 900 instead.
    const std::int64_t count = std::clamp(Count, std::min(total_, FewestFramesInView), total_);
    const std::int64_t first = std::clamp<std::int64_t>(First, 0, total_ - count);
    if (first == viewFirst_ && count == viewCount_) return;
    viewFirst_ = first;
    viewCount_ = count;
    // No repaint yet: until the new envelope is there, a paint would draw
    // the last one again (and the busy box, when it comes, repaints).
    ScheduleCompute();
}

void TSignalPlot::ZoomBy(double Factor, double Anchor) {
    if (!(Factor > 0) || viewCount_ <= 0) return;
    Anchor = std::clamp(Anchor, 0.0, 1.0);
    // The frame under the anchor keeps its place on the screen. For a view of frames 0 to 1000,
    // factor 2 and anchor 0.25, that is frame 250; the new view has 500 frames and starts at 250 -
    // 125 = 125.
    const double anchorFrame = static_cast<double>(viewFirst_) + Anchor * static_cast<double>(viewCount_);
    const double count = std::max(1.0, std::round(static_cast<double>(viewCount_) / Factor));
    // The count is capped while it is still a double, since zooming far out could take it beyond
    // the integer's range. SetView then moves the start into the recording.
    SetView(static_cast<std::int64_t>(std::llround(anchorFrame - Anchor * count)),
            static_cast<std::int64_t>(std::min(count, static_cast<double>(total_))));
}

void TSignalPlot::PanBy(double Fraction) {
    SetView(viewFirst_ + std::llround(Fraction * static_cast<double>(viewCount_)), viewCount_);
}

void TSignalPlot::ShowAll() { SetView(0, total_); }

void TSignalPlot::SetLaneVisible(int Index, bool Visible) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= laneVisible_.size()) return;
    if (laneVisible_[static_cast<std::size_t>(Index)] == Visible) return;
    // The envelope holds hidden channels too, so a repaint is enough and nothing is read again.
    laneVisible_[static_cast<std::size_t>(Index)] = Visible;
    update();
}

bool TSignalPlot::LaneVisible(int Index) const {
    return Index >= 0 && static_cast<std::size_t>(Index) < laneVisible_.size() &&
           laneVisible_[static_cast<std::size_t>(Index)];
}

QColor TSignalPlot::LaneColour(int Index) {
    // The golden angle apart in hue, so that no two of any run of lanes look
    // alike; three lightness steps in turn set neighbours apart further.
    const int hue = static_cast<int>(std::fmod(Index * 137.50776, 360.0));
    static constexpr int values[] = {170, 120, 200};
    return QColor::fromHsv(hue, 230, values[Index % 3]);
}

QString TSignalPlot::TickText(double Value, double Step) {
    // Ticks are reached by adding steps, so the one at zero may be off by a rounding error and
    // would otherwise print as such.
    if (std::abs(Value) < Step * 1e-6) Value = 0;
    const double magnitude = std::max(std::abs(Value), Step);
    if (!(Step > 0) || magnitude >= 1e7 || Step < 1e-6) return QString::number(Value, 'g', 6);
    // As many decimals as the step needs: 0.05 gives 2, 20 gives 0. The small deduction keeps a
    // step of 0.1 at one decimal when its logarithm comes out slightly too large.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(Step) - 1e-9)));
    return QString::number(Value, 'f', decimals);
}

QRect TSignalPlot::PlotArea() const { return rect().adjusted(LabelWidth, Margin, -Margin, -AxisHeight); }

// At least 1, because the column count is used as a divisor.
int TSignalPlot::PlotColumns() const { return std::max(1, PlotArea().width()); }

double TSignalPlot::SecondsOf(double Frame) const {
    // Without a sample rate the axis counts frames.
    return header_.sampleRate > 0 ? Frame / header_.sampleRate : Frame;
}

std::vector<int> TSignalPlot::ChannelNumbers() const {
    std::vector<int> channels;
    // In header order, so that a channel's place in this list is its lane index and its place
    // within each envelope column.
    for (const Channel& c : header_.channels) channels.push_back(c.number);
    return channels;
}

// A thread stays joinable until it is joined, so one that has finished but whose result is not yet
// delivered counts as running.
bool TSignalPlot::WorkerRunning() const { return worker_.joinable() || builder_.joinable(); }

void TSignalPlot::ScheduleCompute() {
    if (hasRecording_) pending_.start();
}

void TSignalPlot::SetBusy(bool Busy) {
    if (Busy != busy_) update();
    busy_ = Busy;
    if (busy_)
        busyPaint_.start();
    else
        busyPaint_.stop();
}

void TSignalPlot::StartCompute() {
    if (!hasRecording_) return;
    // A hidden plot computes when it is shown (showEvent).
    if (!isVisible()) return;
    // The view has changed while a read was going on. The GUI thread waits here until that read
    // notices the stop request; a result it had already queued is turned away by the new
    // generation number below.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    failure_.clear();
    const std::uint64_t generation = ++generation_;
    const std::vector<int> channels = ChannelNumbers();
    if (channels.empty()) {
        // Goes through Deliver although there is nothing to compute, so that EnvelopeReady is
        // emitted in this case too.
        Deliver(generation, std::nullopt, QString());
        return;
    }
    const int columns = PlotColumns();
    // From memory when the pyramid has a level for the view.
    if (pyramid_) {
        // Gives nothing for a view too close for the pyramid's levels; such a view falls through
        // to the file read below.
        if (auto env = EnvelopeFromPyramid(*pyramid_, viewFirst_, viewCount_, columns)) {
            Deliver(generation, std::move(env), QString());
            return;
        }
    } else if (viewCount_ >= PyramidFinestBlock * columns || builder_.joinable()) {
        // Too many frames to read for one view: the pyramid first, the view
        // from it.  While it is built no other read competes for the file
        // (each read holds it): a close view waits for it too.
        SetBusy(true);
        // A build already under way just goes on. DeliverPyramid calls StartCompute again for the
        // view as it then is, so nothing else needs to remember this request.
        if (!builder_.joinable()) StartPyramid();
        return;
    }
    SetBusy(true);
    worker_ = std::jthread([this, generation, factory = factory_, path = path_, channels, first = viewFirst_,
                            count = viewCount_, columns](std::stop_token stop) {
        // Shared so that the queued call can carry the envelope without copying its arrays.
        auto result = std::make_shared<std::optional<TEnvelope>>();
        QString failure;
        try {
            // The factory is called inside the thread, so opening the file does not hold up the
            // window and its errors end as the failure text.
            const FrameReader read = factory(path, channels);
            *result = ComputeEnvelope(read, static_cast<int>(channels.size()), first, count, columns, stop);
        } catch (const Error& e) {
            failure = QString::fromStdString(e.reason());
        } catch (const std::exception& e) {
            failure = QString::fromStdString(e.what());
        }
        if (stop.stop_requested()) return;
        // Must be queued: Deliver joins this very thread and changes widget state, so it has to
        // run on the GUI thread.
        QMetaObject::invokeMethod(
            this, [this, generation, result, failure] { Deliver(generation, std::move(*result), failure); },
            Qt::QueuedConnection);
    });
}

void TSignalPlot::StartPyramid() {
    const std::uint64_t generation = ++pyramidGeneration_;
    // A fresh counter for each build, owned jointly with the thread, so that DrawBusy can read it
    // at any moment.
    pyramidDone_ = std::make_shared<std::atomic<std::int64_t>>(0);
    builder_ =
        std::jthread([this, generation, factory = factory_, path = path_, channels = ChannelNumbers(), frames = total_,
                      done = pyramidDone_, fromCodes = ownReader_ && PyramidFromCodes(header_)](std::stop_token stop) {
            std::shared_ptr<const TPyramid> result;
            QString failure;
            try {
                std::optional<TPyramid> built;
                if (fromCodes) {
                    // One open recording serves both callbacks below. They hold it by reference,
                    // which holds good because they are used within this call only.
                    Recording recording(path);
                    built = BuildPyramidFromCodes(
                        [&](std::int64_t first, std::int64_t count, std::span<std::int16_t> out) {
                            recording.readStored(first, count, out);
                        },
                        [&](std::int64_t first, std::int64_t count, std::span<float> out) {
                            recording.readPhysical(first, count, out);
                        },
                        static_cast<int>(channels.size()), frames, stop, 0, done.get());
                } else {
                    built = BuildPyramid(factory(path, channels), static_cast<int>(channels.size()), frames, stop, 0,
                                         done.get());
                }
                if (built) result = std::make_shared<const TPyramid>(std::move(*built));
            } catch (const Error& e) {
                failure = QString::fromStdString(e.reason());
            } catch (const std::exception& e) {
                failure = QString::fromStdString(e.what());
            }
            // After a stop request nothing is posted, whatever has been built by then.
            if (stop.stop_requested()) return;
            QMetaObject::invokeMethod(
                this, [this, generation, result, failure] { DeliverPyramid(generation, result, failure); },
                Qt::QueuedConnection);
        });
}

// Blocks until both threads have ended, so the time this takes depends on how soon they notice the
// stop request.
void TSignalPlot::StopWorker() {
    for (std::jthread* t : {&worker_, &builder_}) {
        if (!t->joinable()) continue;
        t->request_stop();
        t->join();
    }
    SetBusy(false);
}

void TSignalPlot::Deliver(std::uint64_t Generation, std::optional<TEnvelope> Result, QString Failure) {
    if (Generation != generation_) return;   // a later computation has taken its place
    if (worker_.joinable()) worker_.join();  // it has finished: only its return is left
    SetBusy(builder_.joinable());
    failure_ = Failure;
    // After a failure the last envelope is kept, but paintEvent shows the failure text in its
    // place.
    if (Result) shown_ = std::move(Result);
    update();
    emit EnvelopeReady();
}

void TSignalPlot::DeliverPyramid(std::uint64_t Generation, std::shared_ptr<const TPyramid> Result, QString Failure) {
    if (Generation != pyramidGeneration_) return;
    if (builder_.joinable()) builder_.join();
    // The signal is emitted here as well, so that a listener waiting for an envelope learns that
    // this attempt is over.
    if (!Failure.isEmpty() || !Result) {
        SetBusy(worker_.joinable());
        failure_ = Failure;
        update();
        emit EnvelopeReady();
        return;
    }
    // Stored before StartCompute looks for it. The builder has been joined by now, so the Deliver
    // that follows can turn the busy state off.
    pyramid_ = std::move(Result);
    // The view as it is now, which may have moved while the pyramid was built.
    StartCompute();
}

void TSignalPlot::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // The envelope depends on the width alone; a new height needs no more than the repaint.
    if (shown_ && shown_->Columns != PlotColumns()) ScheduleCompute();
}

void TSignalPlot::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    // Showing the tab again computes only if the envelope at hand does not fit the view and width,
    // and no computation is on its way.
    const bool current =
        shown_ && shown_->First == viewFirst_ && shown_->Count == viewCount_ && shown_->Columns == PlotColumns();
    if (!current && !busy_) ScheduleCompute();
}

void TSignalPlot::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    // Nobody sees the result: stop, and start again when shown.
    if (WorkerRunning()) {
        StopWorker();
        // A result may already be queued when its thread is joined; the new numbers turn it away.
        // Dropping the envelope as well makes showEvent start the computation again.
        ++generation_;
        ++pyramidGeneration_;
        shown_.reset();
    }
    pending_.stop();
}

void TSignalPlot::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    cursorX_.reset();
    update();
}

QStringList TSignalPlot::Readout(int X) const {
    const QRect area = PlotArea();
    if (!shown_ || shown_->Count <= 0 || X < area.left() || X > area.right()) return {};
    // The columns may differ from the pixels while a resized plot waits for its new envelope: with
    // 400 columns on 800 pixels, pixel 200 reads column 100.
    const int col = std::clamp((X - area.left()) * shown_->Columns / std::max(1, area.width()), 0, shown_->Columns - 1);
    // The first frame of the column. Column 100 of 500, over 5000 frames from frame 1000, stands
    // for frame 2000.
    const double frame = static_cast<double>(shown_->First) +
                         static_cast<double>(col) * static_cast<double>(shown_->Count) / shown_->Columns;
    QStringList out{QStringLiteral("t = %1 s").arg(Number(SecondsOf(frame)))};
    for (std::size_t c = 0; c < header_.channels.size(); ++c) {
        if (!LaneVisible(static_cast<int>(c))) continue;
        const QString name = QString::fromStdString(header_.channels[c].name);
        const std::size_t i = static_cast<std::size_t>(col) * static_cast<std::size_t>(shown_->Channels) + c;
        if (shown_->Min[i] > shown_->Max[i])
            out << name + QStringLiteral(": -");
        else if (shown_->Min[i] == shown_->Max[i])
            out << name + QStringLiteral(": ") + Number(shown_->Min[i]);
        else
            out << name + QStringLiteral(": ") + Number(shown_->Min[i]) + QStringLiteral(" .. ") +
                       Number(shown_->Max[i]);
    }
    return out;
}

QString TSignalPlot::CentreText() const {
    if (!hasRecording_) return {};
    // The failure comes first, as it explains more than the states below. An empty text means that
    // there is at least one visible lane, which paintEvent relies on when it divides the height by
    // their number.
    if (!failure_.isEmpty()) return failure_;
    if (header_.channels.empty()) return QStringLiteral("No recorded channels");
    if (total_ <= 0) return QStringLiteral("no samples");
    if (std::none_of(laneVisible_.begin(), laneVisible_.end(), [](bool v) { return v; }))
        return QStringLiteral("All channels are hidden");
    return {};
}

void TSignalPlot::DrawBusy(QPainter& P, const QRect& Area) const {
    QString text = QStringLiteral("Reading...");
    if (builder_.joinable() && pyramidDone_ && total_ > 0)
        text = QStringLiteral("Computing the plot: %1 %")
                   .arg(static_cast<int>(100 * pyramidDone_->load(std::memory_order_relaxed) / total_));
    const QFontMetrics fm(font());
    QRect box(0, 0, fm.horizontalAdvance(text) + 16, fm.height() + 8);
    box.moveTopRight(Area.topRight() + QPoint(-4, 4));
    P.fillRect(box, QColor(0xff, 0xf4, 0xc0));
    P.setPen(QColor(0x60, 0x50, 0x10));
    P.drawRect(box.adjusted(0, 0, -1, -1));
    P.drawText(box, Qt::AlignCenter, text);
}

void TSignalPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = PlotArea();
    const QFontMetrics fm(font());
    labelled_.clear();
    if (!hasRecording_) return;
    std::vector<std::size_t> lanes;
    for (std::size_t c = 0; c < header_.channels.size(); ++c)
        if (LaneVisible(static_cast<int>(c))) lanes.push_back(c);
    if (const QString centre = CentreText(); !centre.isEmpty()) {
        p.setPen(failure_.isEmpty() ? QColor(Qt::gray) : QColor(Qt::darkRed));
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, centre);
        return;
    }
    p.setPen(QColor(0xd0, 0xd0, 0xd0));
    p.drawRect(area.adjusted(0, 0, -1, -1));

    // Everything is drawn for the frames of the envelope at hand, so that the
    // axis, the marks and the traces agree while a new one is computed.
    const std::int64_t first = shown_ ? shown_->First : viewFirst_;
    const std::int64_t count = shown_ ? shown_->Count : viewCount_;
    const double laneHeight = static_cast<double>(area.height()) / static_cast<double>(lanes.size());
    const int textHeight = fm.height();
    // Lanes lower than a line of text get every stride-th name only, so that
    // no two names overlap; their value ticks need room for two lines each.
    const int stride = std::max(1, static_cast<int>(std::ceil(textHeight / std::max(laneHeight, 1e-9))));
    const bool ticks = laneHeight >= 2.5 * textHeight;

    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
        const std::size_t c = lanes[lane];
        // Both edges come from the lane's number rather than from the previous lane, so rounding
        // does not add up: 100 pixels for 3 lanes give tops at 0, 33 and 67 and bottoms at 32, 66
        // and 99.
        const int top = area.top() + static_cast<int>(std::lround(laneHeight * static_cast<double>(lane)));
        const int bottom =
            std::max(top, area.top() + static_cast<int>(std::lround(laneHeight * static_cast<double>(lane + 1))) - 1);
        const Channel& channel = header_.channels[c];
        const QColor colour = LaneColour(static_cast<int>(c));
        if (lane > 0 && laneHeight >= 4) {
            p.setPen(QColor(0xe0, 0xe0, 0xe0));
            p.drawLine(0, top, area.right(), top);
        }

        // The name (and unit when there is room for it) in the name column.
        if (lane % static_cast<std::size_t>(stride) == 0) {
            const QString name = QString::fromStdString(channel.name);
            const QString unit = QString::fromStdString(channel.unit);
            const QString unitText = unit.isEmpty() ? QString() : QStringLiteral("[") + unit + QChar(']');
            p.setPen(colour);
            const int labelWidth = (ticks ? NameWidth : LabelWidth) - Margin - 2;  // no ticks: all the room
            if (laneHeight >= 2 * textHeight) {
                const QRect box(Margin, (top + bottom) / 2 - textHeight, labelWidth, 2 * textHeight);
                p.drawText(box, Qt::AlignLeft | Qt::AlignTop, fm.elidedText(name, Qt::ElideRight, labelWidth));
                p.drawText(box, Qt::AlignLeft | Qt::AlignBottom, fm.elidedText(unitText, Qt::ElideRight, labelWidth));
            } else {
                const QString line = unitText.isEmpty() ? name : name + QChar(' ') + unitText;
                const QRect box(Margin, (top + bottom + 1) / 2 - textHeight / 2, labelWidth, textHeight);
                p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(line, Qt::ElideRight, labelWidth));
            }
            labelled_.push_back(static_cast<int>(c));
        }
        if (!shown_) continue;

        // The lane's value range: what the envelope holds.
        auto [lo, hi] = LaneRange(*shown_, c);
        if (lo > hi) continue;
        // A constant lane at 5 gets the range 4 to 6. That puts its trace in the middle and avoids
        // a division by zero in the scale.
        if (hi - lo < 1e-12 * std::max(1.0, std::abs(hi))) {
            lo -= 1;
            hi += 1;
        }
        // With room for ticks, the range widens to whole steps, so that the
        // ticks stand at its edges too.
        double step = 0;
        if (ticks) {
            step = NiceStep(hi - lo, std::max(1, (bottom - top) / (2 * textHeight)));
            // For values from -0.3 to 7.2 and a step of 2 the range becomes -2 to 8. The small
            // allowance keeps an edge that already lies on a step from being pushed out by a whole
            // one through rounding.
            lo = std::floor(lo / step + 1e-9) * step;
            hi = std::ceil(hi / step - 1e-9) * step;
        }
        // Leaves 2 pixels free at either edge. A lane too low for that gets scale 0 and shows a
        // flat line.
        const double scale = std::max(0, bottom - top - 4) / (hi - lo);
        const auto yOf = [&](double v) {
            const double clamped = std::clamp(v, lo, hi);
            // Screen rows grow downwards, so lo lands near the bottom and hi near the top;
            // infinite values have been clamped to those edges.
            return bottom - 2 - static_cast<int>(std::lround((clamped - lo) * scale));
        };
        if (ticks) {
            p.setPen(Qt::gray);
            // The allowance saves the last tick, which summing the steps may carry just past hi.
            for (double v = lo; v <= hi + step * 1e-9; v += step) {
                const int y = yOf(v);
                p.drawLine(area.left() - 4, y, area.left() - 1, y);
                // Labels at the lane's edges are moved inwards, so that they do not run into those
                // of the next lane.
                const int textTop = std::clamp(y - textHeight / 2, top, std::max(top, bottom - textHeight));
                p.drawText(QRect(NameWidth, textTop, TickWidth - 6, textHeight), Qt::AlignRight | Qt::AlignVCenter,
                           TickText(v, step));
            }
        }

        const auto width = static_cast<std::size_t>(shown_->Channels);
        QVector<QLine> lines;
        lines.reserve(shown_->Columns * 2);
        int previous = -1;
        for (int col = 0; col < shown_->Columns; ++col) {
            const std::size_t i = static_cast<std::size_t>(col) * width + c;
            if (shown_->Min[i] > shown_->Max[i]) continue;
            const int x = area.left() + col * area.width() / shown_->Columns;
            const int yMax = yOf(shown_->Max[i]), yMin = yOf(shown_->Min[i]);
            lines.append(QLine(x, yMax, x, yMin));
            if (previous >= 0) {
                // Joins this column to the last one that had frames, so that a
                // steep edge or a sparse view reads as one line.
                const std::size_t j = static_cast<std::size_t>(previous) * width + c;
                const int px = area.left() + previous * area.width() / shown_->Columns;
                // Only ranges that do not overlap need a join: after a column of 1 to 2, one of 5
                // to 6 gets a line from 2 to 5, while 1 to 3 and 2 to 4 already meet.
                if (shown_->Min[i] > shown_->Max[j])
                    lines.append(QLine(px, yOf(shown_->Max[j]), x, yMin));
                else if (shown_->Max[i] < shown_->Min[j])
                    lines.append(QLine(px, yOf(shown_->Min[j]), x, yMax));
            }
            previous = col;
        }
        p.setPen(colour);
        p.drawLines(lines);
    }

    // Time axis in seconds.
    p.setPen(Qt::black);
    p.drawLine(area.left(), area.bottom() + 1, area.right(), area.bottom() + 1);
    if (count > 0) {
        const double t0 = SecondsOf(static_cast<double>(first));
        const double t1 = SecondsOf(static_cast<double>(first + count));
        const double step = NiceStep(t1 - t0, std::max(2, area.width() / 90));
        // Starts at the first multiple of the step inside the view: from 3.2 seconds with a step
        // of 2, at 4.
        for (double t = std::ceil(t0 / step) * step; t <= t1 + step * 1e-9; t += step) {
            const int x = area.left() + static_cast<int>(std::lround((t - t0) / (t1 - t0) * area.width()));
            p.drawLine(x, area.bottom() + 1, x, area.bottom() + 5);
            p.drawText(QRect(x - 45, area.bottom() + 6, 90, textHeight), Qt::AlignHCenter, TickText(t, step));
        }
        // Clear of the first tick's label, which may sit on the left edge.
        p.drawText(QRect(0, area.bottom() + 6, LabelWidth - 40, textHeight), Qt::AlignRight,
                   QStringLiteral("Time (s)"));

        // Event marks; each label inside the plot, on the side of its line
        // that has room, and a row lower where it would meet the last one.
        QPen mark(QColor(0xc0, 0x20, 0x20));
        mark.setStyle(Qt::DashLine);
        int lastRight = std::numeric_limits<int>::min(), row = 0;
        for (const Event& e : header_.events) {
            if (e.position < first || e.position >= first + count) continue;
            // Multiplied before the integer division, which would otherwise give 0 inside the
            // view: frame 250 of 1000 on 800 pixels stands at 200.
            const int x = area.left() + static_cast<int>((e.position - first) * area.width() / count);
            p.setPen(mark);
            p.drawLine(x, area.top(), x, area.bottom());
            const QString text = fm.elidedText(QString::fromStdString(e.text), Qt::ElideRight, 160);
            const int w = fm.horizontalAdvance(text);
            int left = x + 3;
            if (left + w > area.right() - 2) left = std::max(area.left() + 2, x - 3 - w);
            // Compared with the label drawn just before. One that would touch it goes a row lower,
            // through three rows in turn; one that is clear of it returns to the top row.
            row = left <= lastRight ? (row + 1) % 3 : 0;
            lastRight = left + w + 4;
            p.setPen(QColor(0xc0, 0x20, 0x20));
            p.drawText(left, area.top() + fm.ascent() + row * textHeight, text);
        }
    }

    // The cursor: a line and what it reads.
    if (cursorX_ && !dragFrom_) {
        const QStringList readout = Readout(*cursorX_);
        if (!readout.isEmpty()) {
            p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1, Qt::DotLine));
            p.drawLine(*cursorX_, area.top(), *cursorX_, area.bottom());
            int w = 0;
            for (const QString& line : readout) w = std::max(w, fm.horizontalAdvance(line));
            // Lines that do not fit the height of the plot are left out from the end.
            const int shownLines = std::min<int>(static_cast<int>(readout.size()), area.height() / textHeight);
            QRect box(0, 0, w + 10, shownLines * textHeight + 6);
            box.moveTopLeft(QPoint(*cursorX_ + 8, area.top() + 4 + textHeight));  // below the event labels
            if (box.right() > area.right()) box.moveRight(*cursorX_ - 8);
            p.fillRect(box, QColor(255, 255, 255, 225));
            p.setPen(QColor(0x80, 0x80, 0x80));
            p.drawRect(box.adjusted(0, 0, -1, -1));
            for (int i = 0; i < shownLines; ++i) {
                p.setPen(i == 0 ? QColor(Qt::black)
                                : LaneColour(static_cast<int>(lanes[static_cast<std::size_t>(i - 1)])));
                p.drawText(box.left() + 5, box.top() + 3 + fm.ascent() + i * textHeight, readout[i]);
            }
        }
    }
    // Drawn last so that it lies over traces and labels.
    if (busy_) DrawBusy(p, area);
}

void TSignalPlot::wheelEvent(QWheelEvent* Event) {
    // A usual wheel notch is 120 units; finer devices give fractions of a step, which the power
    // turns into equally finer zooming. The frame under the pointer stays where it is.
    const double steps = Event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const QRect area = PlotArea();
    ZoomBy(std::pow(1.25, steps), (Event->position().x() - area.left()) / std::max(1, area.width()));
    Event->accept();
}

void TSignalPlot::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
    dragFrom_ = Event->position().toPoint();
    dragFirst_ = viewFirst_;
}

void TSignalPlot::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint at = Event->position().toPoint();
    if (!dragFrom_) {
        if (PlotArea().contains(at))
            cursorX_ = at.x();
        else
            cursorX_.reset();
        update();
        return;
    }
    const int dx = at.x() - dragFrom_->x();
    // Measured from where the button went down, not from the last move, so that rounding does not
    // add up. Dragging 100 pixels to the right on 1000 columns with 5000 frames in view starts the
    // view 500 frames earlier.
    SetView(dragFirst_ - dx * viewCount_ / PlotColumns(), viewCount_);
}

void TSignalPlot::mouseReleaseEvent(QMouseEvent*) { dragFrom_.reset(); }

void TSignalPlot::mouseDoubleClickEvent(QMouseEvent*) { ShowAll(); }

void TSignalPlot::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
        case Qt::Key_Plus:
        // On many keyboards plus shares its key with the equals sign, so zooming in works without
        // Shift.
        case Qt::Key_Equal: ZoomBy(2); break;
        case Qt::Key_Minus: ZoomBy(0.5); break;
        case Qt::Key_Left: PanBy(-0.25); break;
        case Qt::Key_Right: PanBy(0.25); break;
        case Qt::Key_Home: ShowAll(); break;
        default: QWidget::keyPressEvent(Event);
    }
}

}  // namespace qtx::gui
