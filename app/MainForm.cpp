#include "app/MainForm.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/AnsiText.h"
#include "app/MessageBoxDialogs.h"

namespace qtx::gui {

namespace {

constexpr int PathRole = Qt::UserRole;  // the path bytes of a row

// The list as the run sees it.
class ListRows : public batch::IRowList {
public:
    explicit ListRows(TMainForm& form) : form_(form) {}
    std::size_t Count() const override { return static_cast<std::size_t>(form_.lvFiles->rowCount()); }
    std::string Path(std::size_t Index) const override { return form_.RowPath(Row(Index)); }
    void SetMessage(std::size_t Index, const std::string& Message) override {
        QTableWidgetItem* item = form_.lvFiles->item(Row(Index), 1);
        if (item == nullptr) throw std::out_of_range("no such row");
        item->setText(DisplayText(Message));
    }
    void Repaint() override { form_.lvFiles->viewport()->repaint(); }

private:
    int Row(std::size_t Index) const {
        if (Index >= Count()) throw std::out_of_range("no such row");
        return static_cast<int>(Index);
    }
    TMainForm& form_;
};

class PanelProgress : public batch::IProgressSink {
public:
    explicit PanelProgress(TMainForm& form) : form_(form) {}
    void ShowProgress(const std::string& Text) override { form_.panFile->setText(DisplayText(Text)); }
    void RepaintAll() override { form_.repaint(); }

private:
    TMainForm& form_;
};

class ProcessButton : public batch::IStartCommand {
public:
    explicit ProcessButton(TMainForm& form) : form_(form) {}
    void SetStartEnabled(bool Enabled) override { form_.tbProcess->setEnabled(Enabled); }

private:
    TMainForm& form_;
};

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
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

TMainForm::TMainForm(batch::TExportServices Services, platform::IDialogs* Boxes, QWidget* Parent)
    : QMainWindow(Parent), Batch(std::move(Services)) {
    if (Boxes == nullptr) {
        ownBoxes_ = std::make_unique<TMessageBoxDialogs>(this);
        Boxes = ownBoxes_.get();
    }
    boxes_ = Boxes;
    boxScope_.emplace(*boxes_);

    BuildControls();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
    // The file object is gone; now the boxes of the window may go as well.
    boxScope_.reset();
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
    panFile->setFixedSize(376, 22);
    panFile->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panFile->setLineWidth(1);

    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(0);
    for (QWidget* w : {static_cast<QWidget*>(tbAdd), static_cast<QWidget*>(tbRemove),
                       static_cast<QWidget*>(ToolButton12), static_cast<QWidget*>(tbProcess),
                       static_cast<QWidget*>(ToolButton9)})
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

    lvFiles = new QTableWidget(0, 2, SheetFiles);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setHorizontalHeaderLabels({QStringLiteral("Arquivo"), QStringLiteral("Mensagem")});
    lvFiles->setShowGrid(true);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFiles->setWordWrap(false);
    lvFiles->verticalHeader()->hide();
    lvFiles->horizontalHeader()->setHighlightSections(false);
    lvFiles->horizontalHeader()->setStretchLastSection(false);
    lvFiles->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvFiles->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    lvFiles->setColumnWidth(1, 160);
    // Column 0 takes what is left but never less than 200.
    lvFiles->setMinimumWidth(200 + 160 + 2 * lvFiles->frameWidth() +
                             lvFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);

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

    resize(488, 444);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TMainForm::FormCreate() {
    setWindowTitle(QStringLiteral("Export QTX File Header to Matlab File"));
    PageControl->setTabText(PageControl->indexOf(SheetFiles), QStringLiteral("&Input Files"));
    tbAdd->setToolTip(QStringLiteral("Add files"));
    tbRemove->setToolTip(QStringLiteral("Remove selected files"));
    tbProcess->setToolTip(QStringLiteral("Convert files"));
    lvFiles->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Message")});
    OpenDialog.Title = QStringLiteral("Time Series File to Be Exported");
    OpenDialog.Filter = QStringLiteral(
        "Time series files|*.QTD;*.QTX|Time series files [*.QTD]|*.QTD|Time series files [*.QTX]|*.QTX");
    Batch.ReleaseFile();
}

void TMainForm::FormDestroy() { Batch.ReleaseFile(); }

void TMainForm::AddRow(const QString& Path) {
    const int row = lvFiles->rowCount();
    lvFiles->insertRow(row);
    auto* caption = new QTableWidgetItem(Path);
    caption->setData(PathRole, QFile::encodeName(Path));
    caption->setToolTip(Path);
    lvFiles->setItem(row, 0, caption);
    lvFiles->setItem(row, 1, new QTableWidgetItem(QString()));
}

std::string TMainForm::RowPath(int Row) const {
    const QTableWidgetItem* caption = lvFiles->item(Row, 0);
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
}

void TMainForm::tbRemoveClick() {
    QItemSelectionModel* selection = lvFiles->selectionModel();
    int selected = 0;
    for (int row = 0; row < lvFiles->rowCount(); ++row)
        if (selection->isRowSelected(row, QModelIndex())) ++selected;
    if (selected == 0) return;

    lvFiles->setUpdatesEnabled(false);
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
    ListRows rows(*this);
    PanelProgress progress(*this);
    ProcessButton start(*this);
    Batch.Process(rows, progress, start, *boxes_);
}

}  // namespace qtx::gui
