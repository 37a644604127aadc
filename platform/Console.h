// How a command-line program meets its console: arguments as UTF-8 whatever
// the system's code page, output as UTF-8, and, for a program that Explorer
// started by a drop (a console of its own that closes with it), a pause before
// the console goes so that the user can read the result.
#pragma once

#include <string>
#include <vector>

namespace qtx::platform {

// How the program met its console when it started, as the system tells it.
struct ConsoleStart {
    unsigned long Processes = 0;  // attached to the console, this one included
    bool InputIsConsole = false;
    bool OutputIsConsole = false;
    std::string Parent;  // the file name of the program that started this one
};

// Whether a program that asked for the pause waits for a key at its end: only
// when Explorer opened a console for it alone and both ends are that console.
// A run from a command prompt, a script, or with its input or output in a file
// or a pipe never waits.
bool PausesAtEnd(const ConsoleStart& Start);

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
