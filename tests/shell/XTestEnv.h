#pragma once
#include <gtest/gtest.h>

extern bool g_haveX;

// Base of the tests that need the virtual X server.
struct OnX : ::testing::Test {
    void SetUp() override
    {
        if (!g_haveX)
            GTEST_SKIP() << "no virtual X server (ONDRIX_XVFB_DISPLAY not set)";
    }
};
