// Window tests on a real X server: the private Xvfb that tools/test.sh starts and names in
// ONDRIX_XVFB_DISPLAY. Without it the tests are skipped, or fail when running under CI.
#include "XTestEnv.h"

#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>

bool g_haveX = false;

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const QByteArray display = qgetenv("ONDRIX_XVFB_DISPLAY");
    if (display.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("CI")) {
            fprintf(stderr, "No virtual X server could be started (ONDRIX_XVFB_DISPLAY is not set).\n");
            return 1;
        }
        return RUN_ALL_TESTS(); // every test skips
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    g_haveX = true;
    return RUN_ALL_TESTS();
}
