/*
 * Constructs one TStdFileTS on a path under /nonexistent and checks its MaxChannels.
 */
#include <gtest/gtest.h>
#include "tsfile/StdFileTS.h"
TEST(Smoke, BaseObjectBuilds) {
    qtx::TStdFileTS f(1, "/nonexistent/x.TEM", false);
    EXPECT_EQ(f.MaxChannels, 32);
}
