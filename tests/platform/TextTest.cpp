/*
 * Checks the conversions between Windows-1252 and UTF-8 and the escaping of control characters in
 * text meant for a terminal. The mapping cases run through both converters, so one table states
 * both directions. Characters the code page lacks and malformed UTF-8 turn into question marks in
 * the conversion, while the escaper passes malformed bytes on unchanged.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace qtx::platform;

TEST(Windows1252, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    // Zero is left out. The counter is an int because a byte would wrap from 255 to 0 and never
    // end the loop.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(Windows1252, MapsTheHighBlockAndLatin1) {
    struct Case {
        std::string ansi, utf8;
    };
    const Case cases[] = {
        {"\x80", "\xE2\x82\xAC"},  // euro sign
        {"\x81", "\xC2\x81"},      // unassigned: its C1 code
        {"\x9F", "\xC5\xB8"},      // Y with diaeresis
        {"\xB5V", "\xC2\xB5V"},    // micro sign
        {"\xB0"
         "C",
         "\xC2\xB0"
         "C"},  // degree
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Windows1252ToUtf8(c.ansi), c.utf8) << c.ansi;
        EXPECT_EQ(Utf8ToWindows1252(c.utf8), c.ansi) << c.utf8;
    }
}

TEST(Windows1252, WhatItCannotHoldBecomesAQuestionMark) {
    EXPECT_EQ(Utf8ToWindows1252("\xE2\x88\x9E"), "?");        // infinity sign
    EXPECT_EQ(Utf8ToWindows1252("\xF0\x9F\x98\x80x"), "?x");  // outside the BMP
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    EXPECT_EQ(Utf8ToWindows1252("a\xFF"
                                "b"),
              "a?b");                                // not UTF-8
    EXPECT_EQ(Utf8ToWindows1252("\xC3"), "?");       // cut sequence
    EXPECT_EQ(Utf8ToWindows1252("\xC0\xAF"), "??");  // overlong
}

TEST(EscapeControls, NoTextCanDriveTheTerminal) {
    struct Case {
        std::string in, out;
    };
    // Bytes without a short escape become three octal digits: 0x7F gives \177, and the pair C2 9B
    // gives \302\233.
    const Case cases[] = {
        {"a.QTD: exported\nb.QTD", "a.QTD: exported\\nb.QTD"},
        {"\x1B]0;title\x07\x1B[2J", "\\e]0;title\\007\\e[2J"},
        {"tab\there\r", "tab\\there\\r"},
#ifdef _WIN32
        {"back\\slash", "back\\slash"},  // the path separator
#else
        {"back\\slash", "back\\\\slash"},
#endif
        {"del\x7F", "del\\177"},
        {"\xC2\x9B"
         "31m",
         "\\302\\23331m"},                                     // C1 CSI in UTF-8
        {"\xC2\xB5V \xE2\x82\xAC", "\xC2\xB5V \xE2\x82\xAC"},  // printable UTF-8 unchanged
        {"\x80\xFF", "\x80\xFF"},                              // bytes that are not UTF-8 pass
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}
