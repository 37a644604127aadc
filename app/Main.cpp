// The program entry of the window: one main window, run until it is closed.
#include <QApplication>
#include <iostream>

#include "app/CommandLine.h"
#include "app/MainForm.h"

int main(int argc, char** argv) {
    // Before the toolkit: it aborts when no display can be had.
    if (const auto code = qtx::gui::AnswerInfoOption(argc, argv, std::cout)) return *code;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qtx2mat-gui"));
    qtx::gui::TMainForm MainForm;
    MainForm.AddFiles(qtx::gui::CommandLineFiles(QApplication::arguments()));
    MainForm.show();
    return QApplication::exec();
}
