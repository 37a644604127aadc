/*
 * Checks the message boxes of a program without windows: a text with line breaks becomes one line
 * on stderr, and a question gets a fixed answer. Dialogs() gives the boxes now installed, which
 * InstallDialogs sets directly and ScopedDialogs sets for the length of a block. As that choice is
 * shared between tests, each one leaves the default in place when it ends.
 */
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace qtx::platform {
namespace {

TEST(BoxTextAsLine, EachRunOfLineBreaksBecomesOneSpace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"Time Series File:\rAccess is denied.", "Time Series File: Access is denied."},
        {"a\r\nb", "a b"},
        {"a\n\n\r\rb\rc", "a b c"},
        {"\r\nleading", "leading"},
        {"trailing\r\n", "trailing"},
        {"\r\n\r", ""},
        {"two  spaces\tand tab", "two  spaces\tand tab"},
    };
    // A run of breaks at either end vanishes instead of becoming a space, while spaces and tabs
    // already in the text stay as they are.
    for (const auto& c : cases) EXPECT_EQ(BoxTextAsLine(c.in), c.out) << '"' << c.in << '"';
}

TEST(StderrDialogs, PrintsOneLineAndAnswersAsConfigured) {
    for (const bool yes : {false, true}) {
        // The second argument is the answer to every question, and it is also printed in brackets
        // after the question.
        StderrDialogs boxes("qtx: ", yes);
        ::testing::internal::CaptureStderr();
        boxes.ErrorBox("Time Series File:\rUnexpected end of file.");
        const bool answer = boxes.ConfirmBox("File was changed,\rsave it?");
        const std::string out = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, yes);
        EXPECT_EQ(out, std::string("qtx: Time Series File: Unexpected end of file.\n") +
                           "qtx: File was changed, save it? [" + (yes ? "Yes" : "No") + "]\n");
    }
}

TEST(Dialogs, DefaultBoxesWriteToStderrAndAnswerNo) {
    // Null selects the default boxes, so the result does not depend on what was installed before.
    InstallDialogs(nullptr);
    ::testing::internal::CaptureStderr();
    Dialogs().ErrorBox("first\rsecond");
    const bool answer = Dialogs().ConfirmBox("Overwrite?");
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer);
    EXPECT_EQ(out, "first second\nOverwrite? [No]\n");
}

TEST(Dialogs, ScopedDialogsInstallAndRestoreInNestedOrder) {
    IDialogs* const original = &Dialogs();
    test::RecordingDialogs outer, inner;
    {
        ScopedDialogs a(outer);
        Dialogs().ErrorBox("to outer");
        {
            ScopedDialogs b(inner);
            // One scripted answer serves the first question; with the list used up, the second
            // question gets false.
            inner.Answers.push_back(true);
            Dialogs().ErrorBox("to inner");
            EXPECT_TRUE(Dialogs().ConfirmBox("question"));
            EXPECT_FALSE(Dialogs().ConfirmBox("unscripted question"));
        }
        EXPECT_EQ(&Dialogs(), &outer);
        Dialogs().ErrorBox("outer again");
    }
    EXPECT_EQ(&Dialogs(), original);
    EXPECT_EQ(outer.Errors, (std::vector<std::string>{"to outer", "outer again"}));
    EXPECT_EQ(inner.Errors, (std::vector<std::string>{"to inner"}));
    EXPECT_EQ(inner.Confirmations, (std::vector<std::string>{"question", "unscripted question"}));
}

TEST(Dialogs, InstallingNullRestoresTheDefault) {
    IDialogs* const original = &Dialogs();
    test::RecordingDialogs boxes;
    InstallDialogs(&boxes);
    EXPECT_EQ(&Dialogs(), &boxes);
    InstallDialogs(nullptr);
    EXPECT_EQ(&Dialogs(), original);
    // The default is a StderrDialogs object, not merely some object that is not null.
    EXPECT_NE(dynamic_cast<StderrDialogs*>(&Dialogs()), nullptr);
}

}  // namespace
}  // namespace qtx::platform
