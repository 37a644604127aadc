/// @file
/// @brief How a command-line program meets its console.
///
/// @code
///   int main(int argc, char** argv) {
///       const qtx::ConsoleSession console(argc, argv);   // argv is UTF-8 from here on
///       ...
///   }
/// @endcode
#pragma once

#include <memory>

#include "qtx/Visibility.h"

namespace qtx {

/// For the lifetime of main: arguments as UTF-8 whatever the system's code
/// page, output as UTF-8 bytes written unchanged, and, for a program that
/// Explorer started in a console of its own (a file dropped on it), a pause
/// before that console closes, so that the user can read the result.  On
/// systems whose terminals already speak UTF-8 it changes nothing.
class QTX_API ConsoleSession {
public:
    /// Takes over the arguments of main (argv may be replaced by UTF-8 copies
    /// that live as long as the session).  pauseInOwnConsole: wait for a key
    /// at the end when Explorer started the program in a console of its own.
    ConsoleSession(int& argc, char**& argv, bool pauseInOwnConsole = false);
    /// Pauses when the session was asked to and the console is the program's own.
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    /// The library's side of a session (not part of the API).
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qtx
