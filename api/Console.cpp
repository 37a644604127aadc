/*
 * Hides the platform's console session behind a private implementation, so construction and
 * destruction just pass through to it and the public header needs no platform types.
 */
#include "qtx/Console.h"

#include "platform/Console.h"

namespace qtx {

struct ConsoleSession::Impl {
    Impl(int& argc, char**& argv, bool pauseInOwnConsole) : Session(argc, argv, pauseInOwnConsole) {}
    platform::ConsoleSession Session;
};

ConsoleSession::ConsoleSession(int& argc, char**& argv, bool pauseInOwnConsole)
    : impl_(std::make_unique<Impl>(argc, argv, pauseInOwnConsole)) {}

ConsoleSession::~ConsoleSession() = default;

}  // namespace qtx
