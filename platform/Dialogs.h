// Modal boxes behind one small interface.
//
// The library reports file failures in an error box (OK) and asks before it
// overwrites a newer header or discards changed samples (Yes/No).  Which boxes
// those are depends on who runs the library: the window shows real message
// boxes, command-line programs print to stderr, the public API collects the
// texts per recording, tests record them.  Every object that can show a box
// is given its boxes when it is made, so that objects of different owners (two
// recordings on two threads, say) never report into each other's boxes.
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

// The process default, for objects made without boxes of their own (tests
// that record what the library shows install theirs here; programs pass
// their boxes to the objects instead).  Installs the boxes used from now on
// (not owned); nullptr restores the default, which writes to stderr and
// answers No.
void InstallDialogs(IDialogs* dialogs);
IDialogs& Dialogs();

// The boxes an object was given, or the process default at the time of the
// box when it was given none.
inline IDialogs& DialogsOr(IDialogs* Given) { return Given != nullptr ? *Given : Dialogs(); }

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

// Installs a process default for the lifetime of the guard.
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
