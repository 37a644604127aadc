/*
 * Builds the window in code and carries a batch export from its table to the session and back. The
 * rows hold the file list: a run copies their paths out, and the session's events return through a
 * per-run view that turns an index into a row and writes its message, its reason, the progress
 * panel and the boxes. Index and row number must therefore stay equal while a run lasts. The
 * constructor makes the controls before it attaches texts, shortcuts, preview and stored settings,
 * because each of those steps uses widgets that must already exist.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/AnsiText.h"
#include "app/MessageBoxDialogs.h"
#include "app/PreviewPage.h"
#include "qtx/Text.h"

namespace qtx::gui {

namespace {

constexpr int PathRole = Qt::UserRole;  // the path bytes of a row
constexpr int ReasonColumn = 2;
constexpr int MinFileColumnWidth = 200;

// The parent owns the line, so callers keep the pointer without deleting it.
QFrame* Separator(QWidget* parent, const char* name) {
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QToolButton* ToolButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(16, 16));
    // With the icon only, the text a caller sets later is not painted; the tool tip is what tells
    // the user the button's purpose.
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    return button;
}

// The local files of a drag, or nothing when it carries none.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    // Null data and a drag without URLs both give an empty list, which the event filter takes as
    // "not for the list". A mixed drag keeps just its local files.
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

// Success is recognised by this text, both when a row ends and when the summary counts rows, so a
// message must equal it exactly to count as exported.
const char* const MsgExported = outcomeText(ExportOutcome::Exported);

}  // namespace

// The window as one batch run sees it: the rows, the progress panel, the
// start button, and the boxes.  Boxes raised while a row's file is processed
// carry the file's name in their title and, unless the run gives a cause,
// become the row's reason when the row fails.
class TMainForm::RunView {
public:
    explicit RunView(TMainForm& form) : form_(form) {}
    // Clears the file name from the box titles, so a box raised after the run does not carry the
    // name of its last file.
    ~RunView() { SetSubject(QString()); }
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    std::size_t Count() const { return static_cast<std::size_t>(form_.lvFiles->rowCount()); }
    // The run asks for a row's path when it starts on that row's file.
    std::string Path(std::size_t Index) const {
        // Row() throws on a bad index before anything is changed. Past this point the row is the
        // current one, and boxes are booked to it until the next call.
        std::string path = form_.RowPath(Row(Index));
        form_.CurrentName_ = path;
        current_ = Index;
        currentName_ = QFileInfo(PathText(path)).fileName();
        return path;
    }
    void SetMessage(std::size_t Index, const std::string& Message) {
        const int row = Row(Index);
        QTableWidgetItem* item = form_.lvFiles->item(row, 1);
        // Checked before anything is written, so a row without its message cell is left as it was.
        if (item == nullptr) throw std::out_of_range("no such row");
        item->setText(DisplayText(Message));
        // An empty message starts a run; any other ends the row.
        if (Message.empty() || Message == MsgExported) {
            // An exported row shows its warnings as the reason. At the start of a run none have
            // been gathered yet, so the same call blanks the old reason.
            form_.SetRowReason(row, Lines(warnings_[Index], std::string()));
        } else {
            // The run's cause is the short answer; the boxes, when there were
            // any, say the rest and follow it.
            const auto cause = causes_.find(Index);
            // Box texts the cause already contains are left out here, so the reason does not say
            // the same thing twice.
            const QString boxes = Lines(boxTexts_[Index], cause == causes_.end() ? std::string() : cause->second);
            // With cause "bad header" and boxes "A" and "B" the reason becomes "bad header: A /
            // B"; with no cause it is "A / B", and with no boxes just "bad header".
            if (cause == causes_.end() || cause->second.empty())
                form_.SetRowReason(row, boxes);
            else if (boxes.isEmpty())
                form_.SetRowReason(row, DisplayText(cause->second));
            else
                form_.SetRowReason(row, DisplayText(cause->second) + QStringLiteral(": ") + boxes);
        }
        if (Message.empty()) {
            // Done after the reason is written, since the code above still reads these maps. It
            // also drops the empty cause that the start of a run has just stored.
            boxTexts_.erase(Index);
            causes_.erase(Index);
            warnings_.erase(Index);
        }
    }
    // The cause and the warnings of a row, for runs that give them.
    void SetCause(std::size_t Index, const std::string& Cause) { causes_[Index] = Cause; }
    // Warnings wait here until SetMessage builds the reason, so they must be added before it. A
    // failed row's reason is built from the cause and the boxes without them.
    void AddWarning(std::size_t Index, const std::string& Warning) { warnings_[Index].push_back(Warning); }
    // repaint() paints at once instead of queueing an update, so a row can change on screen before
    // the click handler has returned to the event loop.
    void Repaint() { form_.lvFiles->viewport()->repaint(); }

    void ShowProgress(const std::string& Text) { form_.panFile->setText(DisplayText(Text)); }
    void RepaintAll() { form_.repaint(); }

    void SetStartEnabled(bool Enabled) {
        // Switching the button back on leaves filesStarted_ set; it lasts as long as this view
        // does.
        form_.tbProcess->setEnabled(Enabled);
        // The run switches the button off once, just before its first file.
        if (!Enabled) filesStarted_ = true;
    }

    // Without "Stop at each failure" a box of a row only goes to the row.
    void ErrorBox(const std::string& text) {
        // Noted before it is shown, because noting also puts the file's name into the title the
        // box is about to use.
        NoteBox(text);
        if (!Quiet()) form_.boxes_->ErrorBox(text);
    }
    bool ConfirmBox(const std::string& text) {
        NoteBox(text);
        // Quiet() comes first, so the short circuit both skips the box and yields No as the
        // answer.
        return !Quiet() && form_.boxes_->ConfirmBox(text);
    }

private:
    int Row(std::size_t Index) const {
        // Checked against the live row count, so an index whose row has gone throws instead of
        // reaching a missing cell.
        if (Index >= Count()) throw std::out_of_range("no such row");
        return static_cast<int>(Index);
    }
    // All three conditions are needed: a box raised before the first file has no row to go to, so
    // it is shown even when "Stop at each failure" is unchecked.
    bool Quiet() const { return filesStarted_ && current_ && !stopAtFailure_; }
    void NoteBox(const std::string& text) {
        // Boxes from before the first file belong to no row; they are neither stored nor given a
        // file name in the title.
        if (!filesStarted_ || !current_) return;
        boxTexts_[*current_].push_back(text);
        SetSubject(currentName_);
    }
    void SetSubject(const QString& subject) {
        // ownBoxes_ is null when the caller supplied the boxes, and then there is no title to set
        // here.
        if (form_.ownBoxes_) form_.ownBoxes_->Subject = subject;
    }
    // The texts as lines, without those the cause already says (the run's
    // cause may quote a box).
    static QString Lines(const std::vector<std::string>& texts, const std::string& cause) {
        QStringList lines;
        for (const std::string& text : texts) {
            const std::string line = oneLine(text);
            // For example, the cause "cannot write: disk full" already contains the box text "disk
            // full", so that box is skipped. The test uses the one-line form of the text, the same
            // form that would be shown.
            if (!cause.empty() && cause.find(line) != std::string::npos) continue;
            lines << DisplayText(line);
        }
        return lines.join(QStringLiteral(" / "));
    }

    // A plain reference: the view must not outlive the window. It is declared before
    // stopAtFailure_, whose initialiser reads through it, and members are initialised in order of
    // declaration.
    TMainForm& form_;
    // Read once when the view is made, so toggling the check box during a run has no effect until
    // the next one.
    const bool stopAtFailure_ = form_.cbStopAtFailure->isChecked();
    bool filesStarted_ = false;
    // Empty means that no file has started; 0 could not say that, being a valid row. It is mutable
    // because Path() is const and still has to move it.
    mutable std::optional<std::size_t> current_;  // the row whose file is being processed
    mutable QString currentName_;
    std::map<std::size_t, std::vector<std::string>> boxTexts_;  // per row
    std::map<std::size_t, std::string> causes_;
    std::map<std::size_t, std::vector<std::string>> warnings_;
};

// Between runs, the recording left open reports to the window's boxes.
class TMainForm::IdleEvents final : public ExportEvents {
public:
    explicit IdleEvents(IBoxes& Boxes) : boxes_(Boxes) {}
    // Goes straight to the boxes: with no run there is no row to note the text on and no quiet
    // mode to hold it back.
    void report(const std::string& Text) override { boxes_.ErrorBox(Text); }
    bool confirm(const std::string& Text) override { return boxes_.ConfirmBox(Text); }

private:
    IBoxes& boxes_;
};

TMainForm::TMainForm(ExportSession Session, IBoxes* Boxes, QWidget* Parent)
    : QMainWindow(Parent), Batch(std::move(Session)) {
    // A caller's boxes are used but not owned; the window deletes only the ones it makes itself.
    if (Boxes == nullptr) {
        ownBoxes_ = std::make_unique<TMessageBoxDialogs>(this);
        Boxes = ownBoxes_.get();
    }
    boxes_ = Boxes;
    idle_ = std::make_unique<IdleEvents>(*boxes_);
    // The session gets a bare pointer while idle_ owns the object, so the destructor has to take
    // the pointer back.
    Batch.setIdleEvents(idle_.get());

    // The order is fixed: FormCreate renames controls that BuildControls made, BuildShortcuts
    // hangs an action on the list's tab, and BuildPreview connects to the table's selection model.
    BuildControls();
    FormCreate();
    BuildShortcuts();
    BuildPreview();
    const std::unique_ptr<QSettings> settings = Settings();
    OpenDialog.InitialDir = settings->value(QLatin1String(LastFolderKey)).toString();
    LoadExportOptions(*settings);
    RestoreGeometry(*settings);
}

TMainForm::~TMainForm() {
    // The file object goes while the boxes it reports to are still there.
    FormDestroy();
    // Members die in reverse order of declaration, so idle_ and ownBoxes_ go before Batch.
    // Clearing the pointer keeps the session from holding one to a destroyed object in between.
    Batch.setIdleEvents(nullptr);
}

void TMainForm::BuildControls() {
    // The settings stored with the window; FormCreate replaces the texts.
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8("Exporta Cabeçalho de Arquivo QTX para Arquivo Matlab"));

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    setCentralWidget(PageControl);

    SheetFiles = new QWidget(PageControl);
    SheetFiles->setObjectName(QStringLiteral("SheetFiles"));
    PageControl->addTab(SheetFiles, style()->standardIcon(QStyle::SP_DirOpenIcon),
                        QStringLiteral("&Arquivos de Entrada"));

    ToolBarFiles = new QFrame(SheetFiles);
    ToolBarFiles->setObjectName(QStringLiteral("ToolBarFiles"));
    tbAdd = ToolButton(ToolBarFiles, "tbAdd", QStyle::SP_DialogOpenButton);
    tbAdd->setText(QStringLiteral("Adiciona"));
    tbAdd->setToolTip(QStringLiteral("Adiciona arquivos na lista"));
    tbRemove = ToolButton(ToolBarFiles, "tbRemove", QStyle::SP_TrashIcon);
    tbRemove->setText(QStringLiteral("Remove"));
    tbRemove->setToolTip(QStringLiteral("Remove arquivos selecionados da lista"));
    ToolButton12 = Separator(ToolBarFiles, "ToolButton12");
    tbProcess = ToolButton(ToolBarFiles, "tbProcess", QStyle::SP_MediaPlay);
    tbProcess->setText(QStringLiteral("Processa"));
    tbProcess->setToolTip(QStringLiteral("Converte os arquivos da lista"));
    ToolButton9 = Separator(ToolBarFiles, "ToolButton9");

    panFile = new QLabel(ToolBarFiles);
    panFile->setObjectName(QStringLiteral("panFile"));
    // The fixed size keeps a long progress text from moving the rest of the layout.
    panFile->setFixedSize(376, 22);
    panFile->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panFile->setLineWidth(1);

    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(0);
    // The casts give the braced list a single element type; QToolButton* and QFrame* mixed would
    // not compile.
    for (QWidget* w :
         {static_cast<QWidget*>(tbAdd), static_cast<QWidget*>(tbRemove), static_cast<QWidget*>(ToolButton12),
          static_cast<QWidget*>(tbProcess), static_cast<QWidget*>(ToolButton9)})
        firstRow->addWidget(w);
    firstRow->addStretch(1);
    auto* secondRow = new QHBoxLayout;
    secondRow->addWidget(panFile);
    secondRow->addStretch(1);
    auto* barLayout = new QVBoxLayout(ToolBarFiles);
    barLayout->setContentsMargins(2, 2, 2, 2);
    barLayout->setSpacing(2);
    barLayout->addLayout(firstRow);
    barLayout->addLayout(secondRow);
    // The check boxes are created as children of ToolBarFiles, so the frame must exist before this
    // call.
    barLayout->addLayout(BuildExportOptions());

    lvFiles = new QTableWidget(0, 3, SheetFiles);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setHorizontalHeaderLabels(
        {QStringLiteral("Arquivo"), QStringLiteral("Mensagem"), QStringLiteral("Motivo")});
    lvFiles->setShowGrid(true);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setWordWrap(false);
    lvFiles->verticalHeader()->hide();
    lvFiles->horizontalHeader()->setHighlightSections(false);
    // Column 0 fits its paths (never less than 200), the reason takes what is left.
    lvFiles->horizontalHeader()->setStretchLastSection(true);
    lvFiles->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    lvFiles->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    lvFiles->setColumnWidth(0, MinFileColumnWidth);
    lvFiles->setColumnWidth(1, 160);
    // Room for both first columns, the frame on each side, a vertical scroll bar and 4 spare
    // pixels. With a frame of 1 and a scroll bar of 16 that is 200 + 160 + 2 + 16 + 4 = 382.
    lvFiles->setMinimumWidth(MinFileColumnWidth + 160 + 2 * lvFiles->frameWidth() +
                             lvFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
    lvFiles->viewport()->setAcceptDrops(true);
    // In a Qt item view drag and drop events arrive at the viewport, not at the table itself, so
    // both the drop flag and the filter are set there.
    lvFiles->viewport()->installEventFilter(this);

    auto* sheetLayout = new QVBoxLayout(SheetFiles);
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->setSpacing(0);
    sheetLayout->addWidget(ToolBarFiles);
    sheetLayout->addWidget(lvFiles, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel->setFixedWidth(400);
    StatusBar->addWidget(StatusPanel);
    setStatusBar(StatusBar);

    OpenDialog.Title = QString::fromUtf8("Arquivos e Série Temporal a Serem Exportados");
    // Pairs of label and patterns separated by "|", with ";" between the patterns of one entry.
    OpenDialog.Filter = QString::fromUtf8(
        "Arquivos de série temporal|*.QTD;*.QTX|Arquivo de sérei temporal (*.QTD)|*.QTD|"
        "Arquivo de sérei temporal (*.QTX)|*.QTX");
    OpenDialog.DefaultExt = QStringLiteral("QTD");
    OpenDialog.AllowMultiSelect = true;
    OpenDialog.FileMustExist = true;
    OpenDialog.HideReadOnly = true;
    OpenDialog.EnableSizing = true;

    connect(tbAdd, &QToolButton::clicked, this, [this] { tbAddClick(); });
    connect(tbRemove, &QToolButton::clicked, this, [this] { tbRemoveClick(); });
    connect(tbProcess, &QToolButton::clicked, this, [this] { tbProcessClick(); });
    // The buttons are filtered for their tool tip event, so that the shortcut keys can be added
    // when the tip is shown.
    for (QToolButton* button : {tbAdd, tbRemove, tbProcess}) button->installEventFilter(this);
}

void TMainForm::RestoreGeometry(QSettings& Stored) {
    // On a first start the key is missing, the byte array is empty and restoreGeometry returns
    // false, which leads to the default size below.
    if (restoreGeometry(Stored.value(QLatin1String(GeometryKey)).toByteArray())) return;
    // First start: a size that shows both tabs whole, within the screen, centred.
    QSize opening(OpeningWidth, OpeningHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        // The margin leaves space for the window's frame and title bar. An available area of 1024
        // x 700 gives a limit of 1008 x 652, so the window opens at 1000 x 652.
        opening = opening.boundedTo(desktop.size() - QSize(16, 48));
        resize(opening);
        // Uses size() rather than the requested size, because resize() respects the window's
        // minimum and may have settled on something larger.
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(desktop.center());
        move(frame.topLeft());
        return;
    }
    resize(opening);
}

void TMainForm::SaveGeometry() const { Settings()->setValue(QLatin1String(GeometryKey), saveGeometry()); }

void TMainForm::closeEvent(QCloseEvent* Event) {
    // Saved while the window is still open, so the stored geometry is the one the user last saw.
    SaveGeometry();
    QMainWindow::closeEvent(Event);
}

QHBoxLayout* TMainForm::BuildExportOptions() {
    const auto box = [this](const char* name, const char* text, const char* tip) {
        auto* b = new QCheckBox(QLatin1String(text), ToolBarFiles);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(QLatin1String(tip));
        return b;
    };
    cbExtended = box("cbExtended", "qtx_ variables",
                     "Also write the qtx_ variables: sample format, frame position, kind and scale of each "
                     "channel, event texts");
    cbSamples = box("cbSamples", "samples", "Also write qtx_data: the physical value of every channel in every frame");
    cbDouble = box("cbDouble", "double", "Write qtx_data in double precision instead of single");
    // Matches the unchecked cbSamples until LoadExportOptions has read the stored choices.
    cbDouble->setEnabled(false);
    cbStopAtFailure = box("cbStopAtFailure", "Stop at each failure",
                          "Show each failure in a box and wait; unchecked, failures go only to the list's Message "
                          "and Reason and the run never waits");

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("Also write:"), ToolBarFiles);
    caption->setObjectName(QStringLiteral("lbExportOptions"));
    row->addWidget(caption);
    for (QCheckBox* b : {cbExtended, cbSamples, cbDouble}) row->addWidget(b);
    row->addSpacing(12);
    row->addWidget(cbStopAtFailure);
    row->addStretch(1);
    return row;
}

void TMainForm::LoadExportOptions(QSettings& Stored) {
    const struct {
        QCheckBox* box;
        const char* key;
        bool initially;
    } boxes[] = {{cbExtended, ExtendedKey, false},
                 {cbSamples, SamplesKey, false},
                 {cbDouble, DoubleKey, false},
                 {cbStopAtFailure, StopAtFailureKey, true}};
    for (const auto& b : boxes) {
        // Set before the signal is connected, so loading a stored value does not write it straight
        // back. The connections are made here as well, so a second call would double them.
        b.box->setChecked(Stored.value(QLatin1String(b.key), b.initially).toBool());
        // The lambda outlives this loop and the local array, so it captures a copy of the pointer,
        // which refers to a static string.
        const char* key = b.key;
        connect(b.box, &QCheckBox::toggled, this,
                [this, key](bool on) { Settings()->setValue(QLatin1String(key), on); });
    }
    // The connection below reports later changes only, so the state just loaded has to be applied
    // by hand.
    cbDouble->setEnabled(cbSamples->isChecked());
    connect(cbSamples, &QCheckBox::toggled, cbDouble, &QWidget::setEnabled);
}

ExportOptions TMainForm::ChosenExportOptions() const {
    ExportOptions options;
    options.full = cbExtended->isChecked();
    options.data = cbSamples->isChecked();
    // Unchecking cbSamples disables cbDouble but leaves its tick, so the tick counts only together
    // with the samples.
    options.dataDouble = options.data && cbDouble->isChecked();
    return options;
}

void TMainForm::FormCreate() {
    setWindowTitle(QStringLiteral("Export QTX File Header to Matlab File"));
    PageControl->setTabText(PageControl->indexOf(SheetFiles), QStringLiteral("&Input Files"));
    tbAdd->setToolTip(QStringLiteral("Add files"));
    tbRemove->setToolTip(QStringLiteral("Remove selected files"));
    tbProcess->setToolTip(QStringLiteral("Convert files"));
    lvFiles->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Message"), QStringLiteral("Reason")});
    OpenDialog.Title = QStringLiteral("Time Series File to Be Exported");
    OpenDialog.Filter =
        QStringLiteral("Time series files|*.QTD;*.QTX|Time series files [*.QTD]|*.QTD|Time series files [*.QTX]|*.QTX");
    Batch.release();
}

void TMainForm::FormDestroy() { Batch.release(); }

void TMainForm::BuildShortcuts() {
    const auto action = [this](QWidget* owner, Qt::ShortcutContext context, const QList<QKeySequence>& keys,
                               void (TMainForm::*handler)()) {
        auto* a = new QAction(owner);
        a->setShortcuts(keys);
        a->setShortcutContext(context);
        // A shortcut works through the widget its action is added to; being a mere child of the
        // owner would not activate it.
        owner->addAction(a);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    actAdd = action(this, Qt::WindowShortcut, {QKeySequence(Qt::CTRL | Qt::Key_O)}, &TMainForm::tbAddClick);
    // Delete acts on the list, not on whatever other tab has the keyboard.
    actRemove =
        action(SheetFiles, Qt::WidgetWithChildrenShortcut, {QKeySequence(Qt::Key_Delete)}, &TMainForm::tbRemoveClick);
    actProcess = action(this, Qt::WindowShortcut, {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)},
                        &TMainForm::tbProcessClick);
}

void TMainForm::BuildPreview() {
    SheetPreview = new TPreviewPage(PageControl);
    PageControl->addTab(SheetPreview, style()->standardIcon(QStyle::SP_FileDialogContentsView),
                        QStringLiteral("Preview"));
    // Follows the current row, not the selection: with several rows selected, the preview shows
    // the one that holds the keyboard position.
    connect(lvFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // No current row, as when the list is emptied, is passed on as an empty path.
                SheetPreview->ShowFile(current.isValid() ? RowPath(current.row()) : std::string());
            });
}

QString TMainForm::ShownToolTip(const QToolButton* Button) const {
    // Buttons other than these three get no shortcut and keep their plain tool tip.
    const QAction* shortcut = Button == tbAdd       ? actAdd
                              : Button == tbRemove  ? actRemove
                              : Button == tbProcess ? actProcess
                                                    : nullptr;
    if (shortcut == nullptr || shortcut->shortcuts().isEmpty()) return Button->toolTip();
    QStringList keys;
    for (const QKeySequence& key : shortcut->shortcuts()) keys << key.toString(QKeySequence::NativeText);
    // For the convert button this gives, for example, "Convert files (Ctrl+R, F5)"; the spelling
    // of the keys follows the platform.
    return Button->toolTip() + QStringLiteral(" (") + keys.join(QStringLiteral(", ")) + QChar(')');
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == lvFiles->viewport()) {
        switch (Event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
                auto* drag = static_cast<QDragMoveEvent*>(Event);
                // Returning false hands the event on to the table's own handling; true, below,
                // ends it here.
                if (DroppedFiles(drag->mimeData()).isEmpty()) return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(Event);
                const QStringList files = DroppedFiles(drop->mimeData());
                if (files.isEmpty()) return false;
                AddFiles(files);
                drop->acceptProposedAction();
                return true;
            }
            default: return false;
        }
    }
    if (Event->type() == QEvent::ToolTip) {
        for (QToolButton* button : {tbAdd, tbRemove, tbProcess}) {
            if (Watched != button) continue;
            // Replaces Qt's default tip, which would show the text without the keys. Returning
            // true keeps that default from appearing as well.
            QToolTip::showText(static_cast<QHelpEvent*>(Event)->globalPos(), ShownToolTip(button), button);
            return true;
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

std::unique_ptr<QSettings> TMainForm::Settings() const {
    // Each call makes a new object, and destroying it writes pending changes out. In a statement
    // such as Settings()->setValue(...) the temporary lives to the semicolon, so the value is
    // saved at once.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qtx2mat"),
                                       QStringLiteral("qtx2mat-gui"));
}

void TMainForm::AddRow(const QString& Path) {
    const int row = lvFiles->rowCount();
    lvFiles->insertRow(row);
    auto* caption = new QTableWidgetItem(Path);
    // The bytes the file system uses are kept apart from the visible text; RowPath returns these,
    // so a run never reads a path back from the caption.
    caption->setData(PathRole, QFile::encodeName(Path));
    caption->setToolTip(Path);
    lvFiles->setItem(row, 0, caption);
    // The message and reason cells are created now, though empty, because SetMessage and
    // SetRowReason throw when a cell is missing.
    lvFiles->setItem(row, 1, new QTableWidgetItem(QString()));
    lvFiles->setItem(row, ReasonColumn, new QTableWidgetItem(QString()));
    const int fit = lvFiles->fontMetrics().horizontalAdvance(Path) + 16;
    // The column only ever grows. A text 180 wide needs 196 and leaves the initial 200 alone; one
    // 300 wide sets it to 316.
    if (fit > lvFiles->columnWidth(0)) lvFiles->setColumnWidth(0, fit);
}

void TMainForm::AddFiles(const QStringList& Paths) {
    for (const QString& path : Paths) {
        // A path that does not exist is no folder either, so it still gets a row. Nothing is
        // checked for duplicates: the same path given twice makes two rows.
        if (!QFileInfo(path).isDir()) {
            AddRow(path);
            continue;
        }
        // Qt matches these patterns without regard to case unless told otherwise, so "A.QTD" is
        // found too. A folder with no match adds no rows.
        const QFileInfoList recordings = QDir(path).entryInfoList({QStringLiteral("*.qtd"), QStringLiteral("*.qtx")},
                                                                  QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& recording : recordings) AddRow(recording.absoluteFilePath());
    }
}

QString TMainForm::RowReason(int Row) const {
    const QTableWidgetItem* reason = lvFiles->item(Row, ReasonColumn);
    return reason ? reason->text() : QString();
}

void TMainForm::SetRowReason(int Row, const QString& Reason) {
    QTableWidgetItem* reason = lvFiles->item(Row, ReasonColumn);
    QTableWidgetItem* message = lvFiles->item(Row, 1);
    // Both cells are checked before either is changed, so a throw leaves the row untouched.
    if (reason == nullptr || message == nullptr) throw std::out_of_range("no such row");
    reason->setText(Reason);
    reason->setToolTip(Reason);
    // The message cell carries the reason as well, so it can be read by hovering there when the
    // last column is cut short.
    message->setToolTip(Reason);
}

std::string TMainForm::RowPath(int Row) const {
    const QTableWidgetItem* caption = lvFiles->item(Row, 0);
    // Throws where RowMessage and RowReason return an empty text, because an empty path would be
    // passed on as if it named a file.
    if (caption == nullptr) throw std::out_of_range("no such row");
    return caption->data(PathRole).toByteArray().toStdString();
}

QString TMainForm::RowMessage(int Row) const {
    const QTableWidgetItem* message = lvFiles->item(Row, 1);
    return message ? message->text() : QString();
}

void TMainForm::tbAddClick() {
    if (!OpenDialog.Execute(this)) return;
    for (const QString& path : OpenDialog.Files) AddRow(path);
    // first() below needs at least one entry.
    if (OpenDialog.Files.isEmpty()) return;
    OpenDialog.InitialDir = QFileInfo(OpenDialog.Files.first()).absolutePath();
    Settings()->setValue(QLatin1String(LastFolderKey), OpenDialog.InitialDir);
}

void TMainForm::tbRemoveClick() {
    QItemSelectionModel* selection = lvFiles->selectionModel();
    int selected = 0;
    for (int row = 0; row < lvFiles->rowCount(); ++row)
        if (selection->isRowSelected(row, QModelIndex())) ++selected;
    // Leaves before updates are switched off, so the pair of calls around the removal stays
    // balanced.
    if (selected == 0) return;

    lvFiles->setUpdatesEnabled(false);
    // Removing a row shifts those below it up, so each pass searches again from the top. With rows
    // 1 and 3 selected, row 1 goes first, the old row 3 is then found at 2, and the count of 2
    // ends the loop.
    for (int n = 0; n < selected; ++n) {
        for (int row = 0; row < lvFiles->rowCount(); ++row) {
            if (selection->isRowSelected(row, QModelIndex())) {
                lvFiles->removeRow(row);
                break;
            }
        }
    }
    lvFiles->setUpdatesEnabled(true);
}

void TMainForm::tbProcessClick() {
    // The shortcuts reach here too; a disabled button means no run.
    if (!tbProcess->isEnabled()) return;
    // The run goes through the library's export, as qtx2mat's does; its
    // events land on the rows, the panel, the button and the boxes.
    class Events final : public ExportEvents {
    public:
        explicit Events(RunView& Run) : run_(Run) {}
        void started(std::size_t Count) override {
            for (std::size_t i = 0; i < Count; ++i) {
                // The cause is emptied before the empty message, which then blanks the row and
                // erases what was gathered for it.
                run_.SetCause(i, "");
                run_.SetMessage(i, "");
            }
        }
        void progress(const std::string& Text) override { run_.ShowProgress(Text); }
        void startEnabled(bool Enabled) override {
            run_.SetStartEnabled(Enabled);
            // Painted at once, so the button already looks disabled when the first file begins.
            if (!Enabled) run_.RepaintAll();
        }
        // Called for its effect, not its result: it makes this row the one that later boxes are
        // booked to.
        void fileStarted(std::size_t Index, const std::filesystem::path&) override { run_.Path(Index); }
        void report(const std::string& Text) override { run_.ErrorBox(Text); }
        bool confirm(const std::string& Text) override { return run_.ConfirmBox(Text); }
        void finished(std::size_t Index, const ExportResult& Result) override {
            // Warnings and cause must be in place before SetMessage, which puts the row's reason
            // together from them.
            for (const std::string& w : Result.warnings) run_.AddWarning(Index, w);
            run_.SetCause(Index, Result.causeText);
            run_.SetMessage(Index, Result.message());
        }
        void filesShown() override { run_.Repaint(); }

    private:
        RunView& run_;
    };
    std::vector<std::filesystem::path> paths;
    // The paths are copied in row order, so a path's position in the list is the row its events
    // refer to.
    for (int row = 0; row < lvFiles->rowCount(); ++row) paths.emplace_back(RowPath(row));
    FileCount_ = static_cast<std::int32_t>(paths.size());
    // Lives on the stack for one run only, so its notes are dropped and the box title is reset
    // even if the run throws. It must outlive events, which refers to it.
    RunView run(*this);
    Events events(run);
    Batch.run(paths, ChosenExportOptions(), events);
    ShowRunSummary();
}

void TMainForm::ShowRunSummary() {
    if (FileCount_ <= 0) return;  // no run: the previous summary stays
    int exported = 0;
    for (int row = 0; row < lvFiles->rowCount(); ++row)
        if (RowMessage(row) == QLatin1String(MsgExported)) ++exported;
    // Failed is the remainder: of 5 rows with 3 marked exported, the panel shows "3 exported, 2
    // failed", whatever the other two messages say.
    StatusPanel->setText(QStringLiteral("%1 exported, %2 failed").arg(exported).arg(FileCount_ - exported));
}

}  // namespace qtx::gui
