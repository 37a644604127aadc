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

#include "qtx/Recording.h"

namespace qtx::gui {

namespace {

constexpr int LabelWidth = 112;  // names, units and value ranges at the left
constexpr int AxisHeight = 30;
constexpr int Margin = 6;
constexpr std::int64_t FewestFramesInView = 10;

// 1, 2 or 5 times a power of ten, so that span / step gives about `ticks` ticks.
double NiceStep(double span, int ticks) {
    if (!(span > 0) || ticks < 1) return 1;
    const double raw = span / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

QString Number(double v) { return QString::number(v, 'g', 6); }

}  // namespace

FrameReader TSignalPlot::RecordingReader(const std::filesystem::path& Path, const std::vector<int>& Channels) {
    auto recording = std::make_shared<Recording>(Path);
    return [recording, Channels](std::int64_t first, std::int64_t count, std::span<float> out) {
        recording->readPhysical(first, count, Channels, out);
    };
}

TSignalPlot::TSignalPlot(QWidget* Parent) : QWidget(Parent), factory_(&TSignalPlot::RecordingReader) {
    setObjectName(QStringLiteral("SignalPlot"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(LabelWidth + 120, AxisHeight + 60);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    pending_.setSingleShot(true);
    pending_.setInterval(0);
    connect(&pending_, &QTimer::timeout, this, [this] { StartCompute(); });
}

TSignalPlot::~TSignalPlot() { StopWorker(); }

void TSignalPlot::SetReaderFactory(ReaderFactory Factory) { factory_ = std::move(Factory); }

void TSignalPlot::SetRecording(const std::filesystem::path& Path, const Header& Info) {
    StopWorker();
    path_ = Path;
    header_ = Info;
    hasRecording_ = true;
    shown_.reset();
    failure_.clear();
    viewFirst_ = 0;
    viewCount_ = Info.frameCount;
    ScheduleCompute();
    update();
}

void TSignalPlot::Clear() {
    StopWorker();
    pending_.stop();
    hasRecording_ = false;
    header_ = Header();
    shown_.reset();
    failure_.clear();
    viewFirst_ = viewCount_ = 0;
    update();
}

void TSignalPlot::SetView(std::int64_t First, std::int64_t Count) {
    if (!hasRecording_) return;
    const std::int64_t total = header_.frameCount;
    const std::int64_t count = std::clamp(Count, std::min(total, FewestFramesInView), total);
    const std::int64_t first = std::clamp<std::int64_t>(First, 0, total - count);
    if (first == viewFirst_ && count == viewCount_) return;
    viewFirst_ = first;
    viewCount_ = count;
    ScheduleCompute();
    update();
}

void TSignalPlot::ZoomBy(double Factor, double Anchor) {
    if (!(Factor > 0) || viewCount_ <= 0) return;
    Anchor = std::clamp(Anchor, 0.0, 1.0);
    const double anchorFrame = static_cast<double>(viewFirst_) + Anchor * static_cast<double>(viewCount_);
    const double count = std::max(1.0, std::round(static_cast<double>(viewCount_) / Factor));
    SetView(static_cast<std::int64_t>(std::llround(anchorFrame - Anchor * count)),
            static_cast<std::int64_t>(std::min(count, static_cast<double>(header_.frameCount))));
}

void TSignalPlot::PanBy(double Fraction) {
    SetView(viewFirst_ + std::llround(Fraction * static_cast<double>(viewCount_)), viewCount_);
}

void TSignalPlot::ShowAll() { SetView(0, header_.frameCount); }

QRect TSignalPlot::PlotArea() const { return rect().adjusted(LabelWidth, Margin, -Margin, -AxisHeight); }

int TSignalPlot::PlotColumns() const { return std::max(1, PlotArea().width()); }

double TSignalPlot::SecondsOf(double Frame) const {
    return header_.sampleRate > 0 ? Frame / header_.sampleRate : Frame;
}

void TSignalPlot::ScheduleCompute() {
    if (hasRecording_) pending_.start();
}

void TSignalPlot::StartCompute() {
    if (!hasRecording_) return;
    // A hidden plot computes when it is shown (showEvent).
    if (!isVisible()) return;
    StopWorker();
    busy_ = true;
    failure_.clear();
    const std::uint64_t generation = ++generation_;
    std::vector<int> channels;
    for (const Channel& c : header_.channels) channels.push_back(c.number);
    if (channels.empty()) {
        Deliver(generation, std::nullopt, QString());
        return;
    }
    worker_ = std::jthread([this, generation, factory = factory_, path = path_, channels, first = viewFirst_,
                            count = viewCount_, columns = PlotColumns()](std::stop_token stop) {
        auto result = std::make_shared<std::optional<TEnvelope>>();
        QString failure;
        try {
            const FrameReader read = factory(path, channels);
            *result = ComputeEnvelope(read, static_cast<int>(channels.size()), first, count, columns, stop);
        } catch (const Error& e) {
            failure = QString::fromStdString(e.reason());
        } catch (const std::exception& e) {
            failure = QString::fromStdString(e.what());
        }
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            this, [this, generation, result, failure] { Deliver(generation, std::move(*result), failure); },
            Qt::QueuedConnection);
    });
}

void TSignalPlot::StopWorker() {
    if (!worker_.joinable()) return;
    worker_.request_stop();
    worker_.join();
    busy_ = false;
}

void TSignalPlot::Deliver(std::uint64_t Generation, std::optional<TEnvelope> Result, QString Failure) {
    if (Generation != generation_) return;   // a later computation has taken its place
    if (worker_.joinable()) worker_.join();  // it has finished: only its return is left
    busy_ = false;
    failure_ = Failure;
    if (Result) shown_ = std::move(Result);
    update();
    emit EnvelopeReady();
}

void TSignalPlot::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    if (shown_ && shown_->Columns != PlotColumns()) ScheduleCompute();
}

void TSignalPlot::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    const bool current =
        shown_ && shown_->First == viewFirst_ && shown_->Count == viewCount_ && shown_->Columns == PlotColumns();
    if (!current && !busy_) ScheduleCompute();
}

void TSignalPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = PlotArea();
    const QFontMetrics fm(font());
    if (!hasRecording_) return;
    if (!failure_.isEmpty()) {
        p.setPen(Qt::darkRed);
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, failure_);
        return;
    }
    const std::size_t lanes = header_.channels.size();
    if (lanes == 0) {
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No recorded channels"));
        return;
    }

    // Everything is drawn for the frames of the envelope at hand, so that the
    // axis, the marks and the traces agree while a new one is computed.
    const std::int64_t first = shown_ ? shown_->First : viewFirst_;
    const std::int64_t count = shown_ ? shown_->Count : viewCount_;
    const double laneHeight = static_cast<double>(area.height()) / static_cast<double>(lanes);

    p.setPen(QColor(0xd0, 0xd0, 0xd0));
    p.drawRect(area.adjusted(0, 0, -1, -1));
    static const QColor traceColours[] = {QColor(0x1f, 0x4e, 0x9c), QColor(0x2a, 0x8a, 0x2a), QColor(0xb0, 0x40, 0x10),
                                          QColor(0x70, 0x30, 0x90), QColor(0x10, 0x80, 0x90), QColor(0x80, 0x60, 0x10)};
    for (std::size_t c = 0; c < lanes; ++c) {
        const int top = area.top() + static_cast<int>(std::lround(laneHeight * static_cast<double>(c)));
        const int bottom = area.top() + static_cast<int>(std::lround(laneHeight * static_cast<double>(c + 1))) - 1;
        const Channel& channel = header_.channels[c];
        if (c > 0) {
            p.setPen(QColor(0xe0, 0xe0, 0xe0));
            p.drawLine(0, top, area.right(), top);
        }

        // The lane's value range: what the envelope holds.
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        if (shown_) {
            for (int col = 0; col < shown_->Columns; ++col) {
                const std::size_t i = static_cast<std::size_t>(col) * lanes + c;
                if (shown_->Min[i] > shown_->Max[i]) continue;
                if (std::isfinite(shown_->Min[i])) lo = std::min(lo, static_cast<double>(shown_->Min[i]));
                if (std::isfinite(shown_->Max[i])) hi = std::max(hi, static_cast<double>(shown_->Max[i]));
            }
        }
        const bool ranged = lo <= hi;
        if (ranged && hi - lo < 1e-12 * std::max(1.0, std::abs(hi))) {
            lo -= 1;
            hi += 1;
        }

        const QString name = QString::fromStdString(channel.name);
        const QString unit = QString::fromStdString(channel.unit);
        p.setPen(traceColours[c % std::size(traceColours)]);
        const QRect label(Margin, top + 1, LabelWidth - 2 * Margin, bottom - top - 1);
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(name, Qt::ElideRight, label.width()) +
                       (unit.isEmpty() ? QString() : QStringLiteral("\n[") + unit + QChar(']')));
        if (!ranged || !shown_) continue;
        p.setPen(Qt::gray);
        p.drawText(label, Qt::AlignLeft | Qt::AlignTop, Number(hi));
        p.drawText(label, Qt::AlignLeft | Qt::AlignBottom, Number(lo));

        const double scale = (bottom - top - 4) / (hi - lo);
        const auto y = [&](float v) {
            const double clamped = std::clamp(static_cast<double>(v), lo, hi);
            return bottom - 2 - static_cast<int>(std::lround((clamped - lo) * scale));
        };
        QVector<QLine> lines;
        lines.reserve(shown_->Columns * 2);
        int previous = -1;
        for (int col = 0; col < shown_->Columns; ++col) {
            const std::size_t i = static_cast<std::size_t>(col) * lanes + c;
            if (shown_->Min[i] > shown_->Max[i]) continue;
            const int x = area.left() + col * area.width() / shown_->Columns;
            const int yMax = y(shown_->Max[i]), yMin = y(shown_->Min[i]);
            lines.append(QLine(x, yMax, x, yMin));
            if (previous >= 0) {
                // Joins this column to the last one that had frames, so that a
                // steep edge or a sparse view reads as one line.
                const std::size_t j = static_cast<std::size_t>(previous) * lanes + c;
                const int px = area.left() + previous * area.width() / shown_->Columns;
                if (shown_->Min[i] > shown_->Max[j])
                    lines.append(QLine(px, y(shown_->Max[j]), x, yMin));
                else if (shown_->Max[i] < shown_->Min[j])
                    lines.append(QLine(px, y(shown_->Min[j]), x, yMax));
            }
            previous = col;
        }
        p.setPen(traceColours[c % std::size(traceColours)]);
        p.drawLines(lines);
    }

    // Time axis in seconds.
    p.setPen(Qt::black);
    p.drawLine(area.left(), area.bottom() + 1, area.right(), area.bottom() + 1);
    if (count > 0) {
        const double t0 = SecondsOf(static_cast<double>(first));
        const double t1 = SecondsOf(static_cast<double>(first + count));
        const double step = NiceStep(t1 - t0, std::max(2, area.width() / 90));
        for (double t = std::ceil(t0 / step) * step; t <= t1 + step * 1e-9; t += step) {
            const int x = area.left() + static_cast<int>(std::lround((t - t0) / (t1 - t0) * area.width()));
            p.drawLine(x, area.bottom() + 1, x, area.bottom() + 5);
            const QString text = Number(std::abs(t) < step * 1e-6 ? 0.0 : t);
            p.drawText(QRect(x - 45, area.bottom() + 6, 90, fm.height()), Qt::AlignHCenter, text);
        }
        // Clear of the first tick's label, which may sit on the left edge.
        p.drawText(QRect(0, area.bottom() + 6, LabelWidth - 40, fm.height()), Qt::AlignRight,
                   QStringLiteral("Time (s)"));

        // Event marks.
        QPen mark(QColor(0xc0, 0x20, 0x20));
        mark.setStyle(Qt::DashLine);
        for (const Event& e : header_.events) {
            if (e.position < first || e.position >= first + count) continue;
            const int x = area.left() + static_cast<int>((e.position - first) * area.width() / count);
            p.setPen(mark);
            p.drawLine(x, area.top(), x, area.bottom());
            p.setPen(QColor(0xc0, 0x20, 0x20));
            p.drawText(x + 3, area.top() + fm.ascent(),
                       fm.elidedText(QString::fromStdString(e.text), Qt::ElideRight, 120));
        }
    }
    if (busy_) {
        p.setPen(Qt::gray);
        p.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("reading..."));
    }
}

void TSignalPlot::wheelEvent(QWheelEvent* Event) {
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
    if (!dragFrom_) return;
    const int dx = Event->position().toPoint().x() - dragFrom_->x();
    SetView(dragFirst_ - dx * viewCount_ / PlotColumns(), viewCount_);
}

void TSignalPlot::mouseReleaseEvent(QMouseEvent*) { dragFrom_.reset(); }

void TSignalPlot::mouseDoubleClickEvent(QMouseEvent*) { ShowAll(); }

void TSignalPlot::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal: ZoomBy(2); break;
        case Qt::Key_Minus: ZoomBy(0.5); break;
        case Qt::Key_Left: PanBy(-0.25); break;
        case Qt::Key_Right: PanBy(0.25); break;
        case Qt::Key_Home: ShowAll(); break;
        default: QWidget::keyPressEvent(Event);
    }
}

}  // namespace qtx::gui
