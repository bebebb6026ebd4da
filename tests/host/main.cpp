#include "Pipes.h"
#include "TestMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    chantest::takeOverStdout();
    return testmain::runAll<QApplication>(argc, argv);
}
