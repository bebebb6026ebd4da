#include "TestMain.h"

#include <QApplication>

// Two headless screens, so that placing the shell on a stored monitor can be seen.
int main(int argc, char** argv)
{
    QTemporaryDir tmp;
    testmain::headlessScreens(tmp, {{"main", 0, 0, 1920, 1080}, {"right", 1920, 0, 2560, 1440}});
    return testmain::runAll<QApplication>(argc, argv);
}
