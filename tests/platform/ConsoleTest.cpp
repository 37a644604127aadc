// The pause of a program that Explorer started by a drop: a person reads the
// result before the console closes, and nothing else ever waits for a key.
#include "platform/Console.h"

#include <gtest/gtest.h>

namespace qtx::platform {
namespace {

TEST(ConsolePause, OnlyAConsoleOfItsOwnFromExplorerWaits) {
    const struct {
        const char* What;
        ConsoleStart Start;
        bool Pauses;
    } cases[] = {
        {"dropped on the program in Explorer", {1, true, true, "explorer.exe"}, true},
        {"Explorer's name in another case", {1, true, true, "EXPLORER.EXE"}, true},
        {"from a command prompt, which shares its console", {2, true, true, "cmd.exe"}, false},
        {"from Explorer onto a console already open", {3, true, true, "explorer.exe"}, false},
        {"a console of its own from another program", {1, true, true, "launcher.exe"}, false},
        {"output to a file", {1, true, false, "explorer.exe"}, false},
        {"input from a file", {1, false, true, "explorer.exe"}, false},
        {"no console at all", {0, false, false, "explorer.exe"}, false},
        {"a parent that has gone", {1, true, true, ""}, false},
        {"a name that only ends like Explorer's", {1, true, true, "myexplorer.exe"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(PausesAtEnd(c.Start), c.Pauses) << c.What;
}

}  // namespace
}  // namespace qtx::platform
