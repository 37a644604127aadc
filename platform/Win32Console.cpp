// The console on Windows.  Arguments come from the UTF-16 command line (the
// narrow argv of main holds them in the ANSI code page, which loses every
// character outside it); output is UTF-8 bytes, passed through unchanged
// (no "\n" to "\r\n"), as on the other systems, with the console told to show
// them as UTF-8.
#include "platform/Console.h"

#include <cstdio>

#include "platform/Win32.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, which they need.
#include <shellapi.h>
#include <tlhelp32.h>

namespace qtx::platform {

namespace {

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// The file name of the program that started this one ("explorer.exe"), empty
// when it has gone or cannot be seen.
std::wstring ParentProgram() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    const DWORD self = ::GetCurrentProcessId();
    DWORD parent = 0;
    std::wstring name;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more && parent != 0;
         more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == parent) name = entry.szExeFile;
    ::CloseHandle(snapshot);
    return name;
}

}  // namespace

ConsoleSession::ConsoleSession(int& argc, char**& argv, bool PauseInOwnConsole) {
    int count = 0;
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) Arguments_.push_back(win32::Narrow(wide[i]));
        ::LocalFree(wide);
    }
    if (!Arguments_.empty()) {
        for (std::string& a : Arguments_) Pointers_.push_back(a.data());
        Pointers_.push_back(nullptr);
        argc = static_cast<int>(Arguments_.size());
        argv = Pointers_.data();
    }
    ::SetConsoleOutputCP(CP_UTF8);
    (void)::_setmode(::_fileno(stdout), _O_BINARY);
    (void)::_setmode(::_fileno(stderr), _O_BINARY);
    if (PauseInOwnConsole) {
        DWORD processes[2] = {};
        const ConsoleStart start{::GetConsoleProcessList(processes, 2), IsConsole(STD_INPUT_HANDLE),
                                 IsConsole(STD_OUTPUT_HANDLE), win32::Narrow(ParentProgram())};
        Pause_ = PausesAtEnd(start);
    }
}

ConsoleSession::~ConsoleSession() {
    if (!Pause_) return;
    (void)std::fflush(stdout);
    (void)std::fputs("\nPress any key to close this window.", stderr);
    (void)std::fflush(stderr);
    (void)::_getch();
}

bool ConsoleSession::OwnConsole() {
    DWORD processes[2] = {};
    return ::GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace qtx::platform
