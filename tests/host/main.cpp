#include "Pipes.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

namespace chantest {
int g_nullOut = -1;
}

int main(int argc, char** argv)
{
    // The tests take fd 1 over as the host's pipe; the test report goes on through a copy of it.
    std::fflush(stdout);
    if (FILE* report = fdopen(dup(1), "w"))
        stdout = report;
    chantest::g_nullOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(chantest::g_nullOut, 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
