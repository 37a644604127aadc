// The program entry of the window: one main window, run until it is closed.
#include <QApplication>

#include "app/MainForm.h"
#include "app/batch/BatchExport.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qtx2mat-gui"));
    qtx::gui::TMainForm MainForm(qtx::batch::LibraryServices());
    MainForm.show();
    return QApplication::exec();
}
