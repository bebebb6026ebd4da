// Runs one install in a process of its own, so that a test can stop it dead at any step of the file work:
//   install_child <host root> <program file> <n>
// stops the process with SIGKILL just before the n-th step that changes the disk (0: never). Without being
// stopped it prints the number of steps and ends with 0 for a successful install, else 1.
//   install_child <host root> <program file> copying <name>
// instead pauses itself (SIGSTOP) once, at the first step where it is writing its copy of the file <name>, so
// that a test can run a second install meanwhile and then let this one go on.
#include "Fixture.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
long g_steps = 0;
long g_killAt = 0;
QString g_copying; // pause while a copy of this file is open for writing
bool g_paused = false;

// Whether this process holds a temporary copy of g_copying open.
bool writingCopy()
{
    const QString tag = QLatin1Char('.') + g_copying + QLatin1Char('.');
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        const QString target = fd.symLinkTarget();
        const QString file = QFileInfo(target).fileName();
        if (file.startsWith(tag) && target.contains(QLatin1String(".velk-part")))
            return true;
    }
    return false;
}

void onStep()
{
    ++g_steps;
    if (g_steps == g_killAt)
        ::raise(SIGKILL);
    if (!g_copying.isEmpty() && !g_paused && writingCopy()) {
        g_paused = true;
        ::raise(SIGSTOP);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && QByteArray(argv[3]) == "copying"))
        return 2;
    velk::setToolInfo(ondrixInfo());
    velk::detail::setExeFileForTest(QString::fromLocal8Bit(argv[2]));
    if (argc == 5)
        g_copying = QString::fromLocal8Bit(argv[4]);
    else
        g_killAt = std::atol(argv[3]);
    velk::os::detail::onFileStep = &onStep;
    QString err;
    const bool ok = velk::installInto(QString::fromLocal8Bit(argv[1]), &err);
    std::printf("steps %ld\n%s\n", g_steps, err.toUtf8().constData());
    return ok ? 0 : 1;
}
