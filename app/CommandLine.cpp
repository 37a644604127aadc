/*
 * Reads the arguments in two passes: AnswerInfoOption scans the raw argv for an option that only
 * prints, and CommandLineFiles makes paths of the toolkit's list. Both start at index 1, past the
 * program name.
 */
#include "app/CommandLine.h"

#include <QFileInfo>
#include <string_view>

#ifndef QTX_VERSION
#define QTX_VERSION "unknown"
#endif

namespace qtx::gui {

namespace {

constexpr const char* ProgramName = "qtx2mat-gui";

constexpr const char* Usage =
    "Usage: qtx2mat-gui [FILE | FOLDER]...\n"
    "Opens the window that exports the headers of QTD and QTX recordings to\n"
    "MAT-files and shows a recording before it is exported.  The files given are\n"
    "put in the list at start; a folder puts in its QTD and QTX files, sorted.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

}  // namespace

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out) {
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        // The first match wins: "--version -h" prints only the version.
        if (arg == "--help" || arg == "-h") {
            out << Usage;
            return 0;
        }
        if (arg == "--version") {
            out << ProgramName << ' ' << QTX_VERSION << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

QStringList CommandLineFiles(const QStringList& arguments) {
    QStringList files;
    bool sawSeparator = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // Only the first "--" is dropped: "a -- -- b" gives a, a file named "--" and b.
        if (!sawSeparator && arguments[i] == QStringLiteral("--")) {
            sawSeparator = true;
            continue;
        }
        // Resolved against the current directory now, so a later change of directory cannot
        // redirect a relative name.
        files << QFileInfo(arguments[i]).absoluteFilePath();
    }
    return files;
}

}  // namespace qtx::gui
