#include "platform/Dialogs.h"

#include <cstdio>

#include "platform/Text.h"

namespace qtx::platform {

namespace {
StderrDialogs& DefaultDialogs() {
    static StderrDialogs d;
    return d;
}
IDialogs* g_dialogs = nullptr;
}  // namespace

void InstallDialogs(IDialogs* dialogs) { g_dialogs = dialogs == &DefaultDialogs() ? nullptr : dialogs; }

IDialogs& Dialogs() { return g_dialogs ? *g_dialogs : DefaultDialogs(); }

std::string BoxTextAsLine(const std::string& text) {
    std::string out;
    bool inBreak = false;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            inBreak = true;
            continue;
        }
        if (inBreak && !out.empty()) out += ' ';
        inBreak = false;
        out += c;
    }
    return out;
}

// A box that cannot be written to standard error has nowhere else to go, so
// the results of the writes are dropped on purpose.
void StderrDialogs::ErrorBox(const std::string& text) {
    (void)std::fprintf(stderr, "%s%s\n", prefix_.c_str(), EscapeControls(BoxTextAsLine(text)).c_str());
    (void)std::fflush(stderr);
}

bool StderrDialogs::ConfirmBox(const std::string& text) {
    (void)std::fprintf(stderr, "%s%s [%s]\n", prefix_.c_str(), EscapeControls(BoxTextAsLine(text)).c_str(),
                       answerYes_ ? "Yes" : "No");
    (void)std::fflush(stderr);
    return answerYes_;
}

}  // namespace qtx::platform
