/*
 * Decides from a ConsoleStart snapshot alone, without asking the system, whether a program waits
 * for a key at its end.
 */
#include "platform/Console.h"

#include <cstddef>
#include <string_view>

namespace qtx::platform {

bool PausesAtEnd(const ConsoleStart& Start) {
    if (Start.Processes != 1 || !Start.InputIsConsole || !Start.OutputIsConsole) return false;
    // File names are compared as Windows compares them: without case.
    constexpr std::string_view Explorer = "explorer.exe";
    // Equal lengths keep the index into Parent within range below and rule out longer names that
    // merely begin alike.
    if (Start.Parent.size() != Explorer.size()) return false;
    for (std::size_t i = 0; i < Explorer.size(); ++i) {
        char c = Start.Parent[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != Explorer[i]) return false;
    }
    return true;
}

}  // namespace qtx::platform
