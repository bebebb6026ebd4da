#include "ShellTestUtil.h"
#include "TestMain.h"

#include <QApplication>

// Three headless screens: a 1080-line main screen, a 2160-line screen to its right and a second 1080-line
// screen to its left at negative coordinates.
int main(int argc, char** argv)
{
    testmain::quietHeadlessNotes();
    QTemporaryDir tmp;
    testmain::headlessScreens(tmp, {{"uhd", 1920, 0, 3840, 2160}, {"left", -1920, 0, 1920, 1080},
                                    {"main", 0, 0, 1920, 1080}});
    return testmain::runAll<QApplication>(argc, argv);
}
