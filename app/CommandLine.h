// The window's command line: files and folders to start with, and the two
// options that only print (they must work where no display is available, so
// they are answered before the toolkit is started).
#pragma once

#include <QStringList>
#include <optional>
#include <ostream>

namespace qtx::gui {

// When the arguments ask for --help (or -h) or --version, prints the answer to
// out and gives the exit code; otherwise nothing.  Arguments after "--" are
// file names, never options.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::ostream& out);

// The files and folders named on the command line (the toolkit has taken its
// own options out), as absolute paths.  A first "--" is dropped.
QStringList CommandLineFiles(const QStringList& arguments);

}  // namespace qtx::gui
