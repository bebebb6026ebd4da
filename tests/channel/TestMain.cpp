/*
 * Takes fd 1 over before the shared runner starts, so the test report already goes through the
 * copy.
 */
#include "Pipes.h"
#include "TestMain.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    chantest::takeOverStdout();
    return testmain::runAll<QCoreApplication>(argc, argv);
}
