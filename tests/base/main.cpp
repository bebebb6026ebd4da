/*
 * Notes whether the tool's identity is still blank when main starts, then sets up the screens and
 * hands over to the shared test runner.
 */
#include "TestMain.h"
#include "ToolIdentity.h"

#include <QGuiApplication>

bool g_toolInfoEmptyAtStart = false;

int main(int argc, char** argv)
{
    // Read before runAll, so that no test has run when the flag is set.
    const velk::ToolInfo& info = velk::toolInfo();
    g_toolInfoEmptyAtStart = info.name.isEmpty() && info.version.isEmpty() && info.dataFolder.isEmpty()
        && info.mergeRules.isEmpty() && info.dataPatterns.isEmpty() && info.dataFolders.isEmpty()
        && info.programFiles.isEmpty() && info.exportFiles.isEmpty();

    // Two headless screens of known height for the scale tests.
    QTemporaryDir tmp;
    testmain::headlessScreens(tmp, {{"qhd", 0, 0, 2560, 1440}, {"uhd", 2560, 0, 3840, 2160}});
    return testmain::runAll<QGuiApplication>(argc, argv);
}
