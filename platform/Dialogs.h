// Modal boxes behind one small interface.
//
// The library reports file failures in an error box (OK) and asks before it
// overwrites a newer header or discards changed samples (Yes/No).  Which boxes
// those are depends on who runs the library: the window installs real message
// boxes, command-line programs print to stderr, tests record the texts.
#pragma once

#include <string>
#include <utility>

namespace qtx::platform {

class IDialogs {
public:
    virtual ~IDialogs() = default;
    // An error box with an OK button.  Texts may contain '\r' line breaks.
    virtual void ErrorBox(const std::string& text) = 0;
    // A confirmation box with Yes and No buttons; true for Yes.
    virtual bool ConfirmBox(const std::string& text) = 0;
};

// Installs the boxes used from now on (not owned).  nullptr restores the
// default, which writes to stderr and answers No.
void InstallDialogs(IDialogs* dialogs);
IDialogs& Dialogs();

inline void ShowErrorBox(const std::string& text) { Dialogs().ErrorBox(text); }
inline bool AskYesNo(const std::string& text) { return Dialogs().ConfirmBox(text); }

// Box text as one line: each run of '\r' / '\n' becomes one space.
std::string BoxTextAsLine(const std::string& text);

// Prints every box as "<prefix><text on one line>" to stderr, control
// characters escaped (a file name inside a text cannot move the cursor or
// start a line); confirmations are answered with a fixed answer, never read
// from the terminal.
class StderrDialogs : public IDialogs {
public:
    explicit StderrDialogs(std::string prefix = {}, bool answerYes = false)
        : prefix_(std::move(prefix)), answerYes_(answerYes) {}
    void ErrorBox(const std::string& text) override;
    bool ConfirmBox(const std::string& text) override;

private:
    std::string prefix_;
    bool answerYes_;
};

// Installs a set of boxes for the lifetime of the guard.
class ScopedDialogs {
public:
    explicit ScopedDialogs(IDialogs& d) : previous_(&Dialogs()) { InstallDialogs(&d); }
    ~ScopedDialogs() { InstallDialogs(previous_); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    IDialogs* previous_;
};

}  // namespace qtx::platform
