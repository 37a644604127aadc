// How a command-line program meets its console: arguments as UTF-8 whatever
// the system's code page, output as UTF-8, and, for a program that Explorer
// started by a drop (a console of its own that closes with it), a pause before
// the console goes so that the user can read the result.
#pragma once

#include <string>
#include <vector>

namespace qtx::platform {

class ConsoleSession {
public:
    // Takes over the arguments of main.  PauseInOwnConsole: wait for a key at
    // the end when Explorer started the program in a console of its own.
    ConsoleSession(int& argc, char**& argv, bool PauseInOwnConsole = false);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // Whether the program has a console of its own (Windows: no other process
    // is attached to it, as when it was started from Explorer).
    static bool OwnConsole();

private:
    std::vector<std::string> Arguments_;
    std::vector<char*> Pointers_;
    bool Pause_ = false;
};

}  // namespace qtx::platform
