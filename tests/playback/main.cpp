/*
 * Starts the tests under a QCoreApplication, which needs no display.
 */
#include "TestMain.h"

#include <QCoreApplication>

int main(int argc, char** argv) { return testmain::runAll<QCoreApplication>(argc, argv); }
