/*
 * Builds the tab's labels, tables and plot once and refills them for each selected path. ShowFile
 * empties everything first, then opens the recording, writes its header into the labels and tables
 * and hands path and header to the plot, which reads the samples itself; an exception on the way
 * turns the stack to the reason instead. The check boxes in the channel table drive the plot's
 * lanes by row number, so rows, header channels and lanes must stay in the same order.
 */
#include "app/PreviewPage.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "app/SignalPlot.h"
#include "qtx/Recording.h"

namespace qtx::gui {

namespace {

QTableWidget* Table(QWidget* parent, const char* name, const QStringList& columns) {
    auto* table = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(columns);
    // Stops text editing only: a check box in an item that is user-checkable still reacts to
    // clicks.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    return table;
}

// The row must exist already, so callers set the row count first. The table owns the items and
// deletes them when its rows go.
void SetRow(QTableWidget* table, int row, const QStringList& cells) {
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(row, column, new QTableWidgetItem(cells[column]));
}

// The shortest text that reads back as the value; a value that the file held
// as a single (limits, rates) as the single, so that 0.001 is not shown as
// the double nearest to its single, 0.001000000047.
QString Number(double v) {
    char text[64];
    const auto single = static_cast<float>(v);
    // The single nearest to 0.1 is not equal to the double 0.1, so that value is written as a
    // double and still reads 0.1. A value that came from a single passes the test and gets the
    // single's shorter text. The buffer has room for the shortest form of any double, so the error
    // code is not looked at.
    const std::to_chars_result r = std::isfinite(v) && static_cast<double>(single) == v
                                       ? std::to_chars(std::begin(text), std::end(text), single)
                                       : std::to_chars(std::begin(text), std::end(text), v);
    return QString::fromLatin1(text, static_cast<int>(r.ptr - text));
}

}  // namespace

TPreviewPage::TPreviewPage(QWidget* Parent) : QWidget(Parent) {
    setObjectName(QStringLiteral("SheetPreview"));

    auto* headerBox = new QWidget(this);
    auto* form = new QFormLayout(headerBox);
    form->setContentsMargins(4, 4, 4, 4);
    // Takes the label member by reference, so that one call creates the widget, stores it in its
    // member and adds its row to the form.
    const auto value = [&](QLabel*& label, const char* name, const QString& caption) {
        label = new QLabel(headerBox);
        label->setObjectName(QLatin1String(name));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(caption, label);
    };
    value(lblFileType, "lblFileType", QStringLiteral("File type:"));
    value(lblSampleFormat, "lblSampleFormat", QStringLiteral("Sample format:"));
    value(lblSampleRate, "lblSampleRate", QStringLiteral("Sample rate:"));
    value(lblFrames, "lblFrames", QStringLiteral("Frames:"));
    value(lblDuration, "lblDuration", QStringLiteral("Duration:"));
    value(lblStart, "lblStart", QStringLiteral("Start:"));
    value(lblComment, "lblComment", QStringLiteral("Comment:"));

    tblChannels = Table(this, "tblChannels",
                        {QStringLiteral("No."), QStringLiteral("Name"), QStringLiteral("Unit"), QStringLiteral("Kind"),
                         QStringLiteral("Min"), QStringLiteral("Max"), QStringLiteral("Position")});
    tblEvents =
        Table(this, "tblEvents", {QStringLiteral("Position"), QStringLiteral("Time (s)"), QStringLiteral("Text")});

    Plot = new TSignalPlot(this);
    lblPlotNote = new QLabel(this);
    lblPlotNote->setObjectName(QStringLiteral("lblPlotNote"));
    lblPlotNote->setWordWrap(true);
    lblPlotNote->setStyleSheet(QStringLiteral("QLabel { color: #8a4b00; padding: 2px 4px; }"));
    lblPlotNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblPlotNote->hide();
    auto* plotBox = new QWidget(this);
    auto* plotLayout = new QVBoxLayout(plotBox);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotLayout->setSpacing(0);
    plotLayout->addWidget(lblPlotNote);
    plotLayout->addWidget(Plot, 1);
    lblReason = new QLabel(this);
    lblReason->setObjectName(QStringLiteral("lblReason"));
    lblReason->setAlignment(Qt::AlignCenter);
    lblReason->setWordWrap(true);
    lblReason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Page 0 holds the note and the plot, page 1 the reason. ShowFile picks the plot by its index,
    // so the order of these two calls matters.
    plotOrReason_ = new QStackedWidget(this);
    plotOrReason_->addWidget(plotBox);
    plotOrReason_->addWidget(lblReason);

    auto* facts = new QSplitter(Qt::Horizontal, this);
    facts->addWidget(headerBox);
    facts->addWidget(tblChannels);
    facts->addWidget(tblEvents);
    facts->setStretchFactor(0, 1);
    facts->setStretchFactor(1, 2);
    facts->setStretchFactor(2, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(facts);
    split->addWidget(plotOrReason_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // The signal comes for changes made by code as well as by the user, and for each column. Only
    // column 0 carries a check box, and filling_ marks the changes that ShowHeader makes itself.
    connect(tblChannels, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != 0) return;
        Plot->SetLaneVisible(item->row(), item->checkState() == Qt::Checked);
    });

    // Starts in the state without a file. This has to come last, since it touches the labels, both
    // tables, the plot and the stack.
    ShowFile({});
}

QString TPreviewPage::SampleFormatText(SampleFormat Format) {
    // The number is kept apart from the switch because a file may hold a code that no enumerator
    // has: 7 then reads "7 (unknown)".
    const auto code = static_cast<unsigned>(Format);
    switch (Format) {
        case SampleFormat::Int16: return QStringLiteral("0 (16-bit integer)");
        case SampleFormat::Int32: return QStringLiteral("1 (32-bit integer)");
        case SampleFormat::Float32Linear: return QStringLiteral("2 (32-bit float, linear value)");
        case SampleFormat::Float32Normalized: return QStringLiteral("3 (32-bit float, normalized)");
    }
    return QStringLiteral("%1 (unknown)").arg(code);
}

QString TPreviewPage::KindText(ChannelKind Kind) {
    const auto code = static_cast<unsigned>(Kind);
    QString name;
    // Asked before the switch, so that the sensor kinds share one name while the number in front
    // still tells them apart. A code that neither test knows is named as linear, with a remark.
    if (IsSensorKind(Kind)) {
        name = QStringLiteral("linearized sensor");
    } else {
        switch (Kind) {
            case ChannelKind::None: name = QStringLiteral("off"); break;
            case ChannelKind::Linear: name = QStringLiteral("linear"); break;
            case ChannelKind::Reciprocal: name = QStringLiteral("reciprocal"); break;
            case ChannelKind::ReferenceJunction: name = QStringLiteral("reference junction"); break;
            default: name = QStringLiteral("linear (unknown kind)"); break;
        }
    }
    return QStringLiteral("%1 %2").arg(code).arg(name);
}

QString TPreviewPage::StartText(const Header& Info) {
    if (!Info.start) return QStringLiteral("(no valid date)");
    const DateTime& t = *Info.start;
    // Each arg fills the lowest marker still open, so the calls must follow the order of the text.
    // The padding with zeros gives, for example, "2024-03-05 07:08:09.012".
    return QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
        .arg(t.year, 4, 10, QChar('0'))
        .arg(t.month, 2, 10, QChar('0'))
        .arg(t.day, 2, 10, QChar('0'))
        .arg(t.hour, 2, 10, QChar('0'))
        .arg(t.minute, 2, 10, QChar('0'))
        .arg(t.second, 2, 10, QChar('0'))
        .arg(t.millisecond, 3, 10, QChar('0'));
}

void TPreviewPage::ShowFile(const std::string& Path) {
    path_ = Path;
    // Emptied before the file is opened, so that a recording that fails to open does not stand
    // beside the facts of the one before it.
    for (QLabel* label : {lblFileType, lblSampleFormat, lblSampleRate, lblFrames, lblDuration, lblStart, lblComment})
        label->clear();
    tblChannels->setRowCount(0);
    tblEvents->setRowCount(0);
    Plot->Clear();
    lblPlotNote->clear();
    lblPlotNote->hide();
    if (Path.empty()) {
        ShowReason(QStringLiteral("Select a file in the list to see it here."));
        return;
    }
    try {
        // Lives only until the end of this block. The plot keeps copies of the path and the header
        // and opens the file again for its samples.
        const Recording recording{std::filesystem::path(Path)};
        ShowHeader(recording.header());
        // Follows ShowHeader, which ticks all the check boxes; SetRecording makes all lanes
        // visible, so the two agree. It also works out the note before it returns, which is why
        // the note can be read right after it.
        Plot->SetRecording(recording.path(), recording.header());
        lblPlotNote->setText(Plot->Note());
        lblPlotNote->setVisible(!Plot->Note().isEmpty());
        plotOrReason_->setCurrentIndex(0);
    } catch (const Error& e) {
        ShowReason(QStringLiteral("This recording cannot be read: ") + QString::fromStdString(e.reason()));
    } catch (const std::exception& e) {
        ShowReason(QStringLiteral("This recording cannot be read: ") + QString::fromStdString(e.what()));
    }
}

void TPreviewPage::ShowReason(const QString& Reason) {
    lblReason->setText(Reason);
    // Turning the page hides the plot, and its hideEvent stops whatever it was still computing.
    plotOrReason_->setCurrentWidget(lblReason);
}

void TPreviewPage::ShowHeader(const Header& Info) {
    lblFileType->setText(Info.fileType == FileType::QTX ? QStringLiteral("QTX") : QStringLiteral("QTD"));
    lblSampleFormat->setText(SampleFormatText(Info.sampleFormat));
    lblSampleRate->setText(Number(Info.sampleRate) + QStringLiteral(" Hz"));
    // A negative count is a broken header, not a duration.
    const bool validCount = Info.frameCount >= 0;
    lblFrames->setText(validCount ? QString::number(Info.frameCount)
                                  : QStringLiteral("%1 (invalid)").arg(Info.frameCount));
    // 96000 frames at 48000 Hz give "2 s". Without a positive rate there is nothing to divide by,
    // and the field stays blank.
    lblDuration->setText(!validCount ? QStringLiteral("(invalid)")
                         : Info.sampleRate > 0
                             ? Number(static_cast<double>(Info.frameCount) / Info.sampleRate) + QStringLiteral(" s")
                             : QString());
    lblStart->setText(StartText(Info));
    lblComment->setText(QString::fromStdString(Info.comment));

    // Setting flags, check state or colour of an item in the table emits itemChanged. Without the
    // flag these would reach the plot as clicks, before it has the lanes of this recording.
    filling_ = true;
    tblChannels->setRowCount(static_cast<int>(Info.channels.size()));
    for (int row = 0; row < tblChannels->rowCount(); ++row) {
        const Channel& c = Info.channels[static_cast<std::size_t>(row)];
        SetRow(tblChannels, row,
               {QString::number(c.number), QString::fromStdString(c.name), QString::fromStdString(c.unit),
                KindText(c.kind), Number(c.min), Number(c.max), QString::number(c.position)});
        // The lane's colour stands for a legend; the check box shows or hides it.
        QTableWidgetItem* number = tblChannels->item(row, 0);
        number->setFlags(number->flags() | Qt::ItemIsUserCheckable);
        number->setCheckState(Qt::Checked);
        // The plot colours a lane by its channel index through the same function, so the row
        // number gives the matching colour.
        number->setData(Qt::DecorationRole, TSignalPlot::LaneColour(row));
        number->setToolTip(QStringLiteral("Show or hide this channel's lane in the plot"));
    }
    filling_ = false;
    tblEvents->setRowCount(static_cast<int>(Info.events.size()));
    for (int row = 0; row < tblEvents->rowCount(); ++row) {
        const Event& e = Info.events[static_cast<std::size_t>(row)];
        // An event at frame 24000 of a 48000 Hz recording stands at 0.5; without a rate the time
        // is blank and the position alone tells where it is.
        const QString time =
            Info.sampleRate > 0 ? Number(static_cast<double>(e.position) / Info.sampleRate) : QString();
        SetRow(tblEvents, row, {QString::number(e.position), time, QString::fromStdString(e.text)});
    }
    // Comes after the filling because the widths are taken from the cells' contents.
    tblChannels->resizeColumnsToContents();
    tblEvents->resizeColumnsToContents();
}

}  // namespace qtx::gui
