// Holds a file as a Windows acquisition program does while it records: open
// for writing, shared with nobody.  Prints "held" once it holds the file (or
// the cause when it cannot) and lets go when its standard input ends.
//
// Usage: hold_file PATH
#include <cstdio>
#include <string>

#include "platform/Console.h"
#include "platform/FileSystem.h"

int main(int argc, char** argv) {
    const qtx::platform::ConsoleSession console(argc, argv);
    if (argc != 2) {
        std::fputs("usage: hold_file PATH\n", stderr);
        return 2;
    }
    const qtx::platform::OpenResult opened = qtx::platform::SystemFiles().Open(argv[1], qtx::platform::AccessReadWrite);
    if (!opened.Ok()) {
        std::printf("%s\n", qtx::platform::SysErrorMessage(opened.Error).c_str());
        return 1;
    }
    const qtx::platform::File guard(qtx::platform::SystemFiles(), opened);
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
