#include "Pipes.h"
#include "TestMain.h"

#include <QApplication>

// Two headless screens, the 1080-line main screen and a 2160-line screen to its right, so that the pan window
// is built and checked at both scales.
int main(int argc, char** argv)
{
    chantest::takeOverStdout();
    testmain::quietHeadlessNotes();
    QTemporaryDir tmp;
    testmain::headlessScreens(tmp, {{"main", 0, 0, 1920, 1080}, {"uhd", 1920, 0, 3840, 2160}});
    return testmain::runAll<QApplication>(argc, argv);
}
