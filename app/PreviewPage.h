// The "Preview" tab: the header, channels and events of the selected
// recording, and its signals over time.  Everything is read through the
// public qtx API; a recording that cannot be read shows why instead.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "qtx/Header.h"

class QLabel;
class QStackedWidget;
class QTableWidget;

namespace qtx::gui {

class TSignalPlot;

class TPreviewPage : public QWidget {
    Q_OBJECT

public:
    explicit TPreviewPage(QWidget* Parent = nullptr);

    // Shows the recording at Path (the bytes the file system takes); an empty
    // path shows nothing.
    void ShowFile(const std::string& Path);
    const std::string& ShownPath() const { return path_; }

    // ---- what the tab shows ----
    QLabel* lblFileType = nullptr;
    QLabel* lblSampleFormat = nullptr;
    QLabel* lblSampleRate = nullptr;
    QLabel* lblFrames = nullptr;
    QLabel* lblDuration = nullptr;
    QLabel* lblStart = nullptr;
    QLabel* lblComment = nullptr;
    // No. (with the lane's colour and a check box that shows or hides the
    // lane), Name, Unit, Kind, Min, Max, Position.
    QTableWidget* tblChannels = nullptr;
    QTableWidget* tblEvents = nullptr;  // Position, Time (s), Text
    TSignalPlot* Plot = nullptr;
    QLabel* lblPlotNote = nullptr;  // above the plot: why it shows fewer frames than the header gives
    QLabel* lblReason = nullptr;    // in the plot's place when the recording cannot be read

    // Display texts, shared with whoever shows the same values.
    static QString SampleFormatText(SampleFormat Format);
    static QString KindText(ChannelKind Kind);
    static QString StartText(const Header& Info);

private:
    void ShowHeader(const Header& Info);
    void ShowReason(const QString& Reason);

    std::string path_;
    QStackedWidget* plotOrReason_ = nullptr;
    bool filling_ = false;  // the channel table is being filled: its check boxes are not the user's
};

}  // namespace qtx::gui
