/*
 * Checks that an extension is looked for only after the last folder separator, and that changing
 * it replaces it or appends one where there is none.
 */
#include "platform/FileName.h"

#include <gtest/gtest.h>

#include <string>

using namespace qtx::platform;

TEST(FileName, ExtensionOfTheLastComponentOnly) {
    struct Case {
        std::string name, ext, changed;  // changed: with the extension ".MAT"
    };
    const Case cases[] = {
        {"rec.QTD", ".QTD", "rec.MAT"},
        {"/data/rec.qtx", ".qtx", "/data/rec.MAT"},
        {"a.b.QTD", ".QTD", "a.b.MAT"},
        {"/data/rec", "", "/data/rec.MAT"},
        {"/data.v2/rec", "", "/data.v2/rec.MAT"},  // a dot in a folder is no extension
        {"/data.v2/rec.QTX", ".QTX", "/data.v2/rec.MAT"},
        {"./rec", "", "./rec.MAT"},
        {"rec.", ".", "rec.MAT"},
        {"/data/.QTD", ".QTD", "/data/.MAT"},  // a name that is all extension
        {"/data/", "", "/data/.MAT"},
        {"", "", ".MAT"},
    };
    for (const Case& c : cases) {
        // The extension includes its dot, so "rec." has the extension "." and changes to "rec.MAT"
        // without a double dot.
        EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
        EXPECT_EQ(ChangeFileExt(c.name, ".MAT"), c.changed) << c.name;
    }
}

TEST(FileName, ChangeToNoExtensionDropsIt) {
    // An empty extension removes the dot as well, and the dot in the folder name stays untouched.
    EXPECT_EQ(ChangeFileExt("/data.v2/rec.QTD", ""), "/data.v2/rec");
    EXPECT_EQ(ChangeFileExt("/data.v2/rec", ""), "/data.v2/rec");
}
