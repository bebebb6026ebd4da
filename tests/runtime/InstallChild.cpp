// Runs one install in a process of its own, so that a test can stop it dead at any step of the file work:
//   install_child <host root> <program file> <n>
// stops the process with SIGKILL just before the n-th step that changes the disk (0: never). Without being
// stopped it prints the number of steps and ends with 0 for a successful install, else 1.
#include "Fixture.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
long g_steps = 0;
long g_killAt = 0;

void onStep()
{
    if (++g_steps == g_killAt)
        ::raise(SIGKILL);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    velk::setToolInfo(ondrixInfo());
    velk::detail::setExeFileForTest(QString::fromLocal8Bit(argv[2]));
    g_killAt = std::atol(argv[3]);
    velk::os::detail::onFileStep = &onStep;
    QString err;
    const bool ok = velk::installInto(QString::fromLocal8Bit(argv[1]), &err);
    std::printf("steps %ld\n%s\n", g_steps, err.toUtf8().constData());
    return ok ? 0 : 1;
}
