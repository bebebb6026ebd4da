// Starts a private Xvfb with openbox before the application object exists, so that the in-process windows
// and the program's child processes all live under a real window manager. Without Xvfb or openbox every test
// is skipped, or the run fails when it is under CI.
#include "WmDisplay.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace wmtest {
WmDisplay* g_wm = nullptr;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto display = std::make_unique<wmtest::WmDisplay>();
    if (!display->start()) {
        if (!qEnvironmentVariableIsEmpty("CI")) {
            std::fprintf(stderr, "No virtual X server with openbox could be started.\n");
            return 1;
        }
        return RUN_ALL_TESTS(); // every test skips
    }
    qputenv("DISPLAY", display->name.toLatin1());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    wmtest::g_wm = display.get();
    const int rc = RUN_ALL_TESTS();
    wmtest::g_wm = nullptr;
    return rc;
}
