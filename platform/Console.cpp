#include "platform/Console.h"

// A POSIX terminal already speaks UTF-8 bytes and outlives the program.
namespace qtx::platform {

ConsoleSession::ConsoleSession(int&, char**&, bool) {}
ConsoleSession::~ConsoleSession() = default;
bool ConsoleSession::OwnConsole() { return false; }

}  // namespace qtx::platform
