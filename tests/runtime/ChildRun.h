#pragma once
// The built program (or a helper of the tests) run to its end in a process of its own.
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

struct ChildRun {
    int code = -1; // -1: killed or did not end
    QString out;
};

// Runs a program to its end, with no input; `fileLimit` (bytes) caps the size of every file it writes, as a
// full disk would.
inline ChildRun runProgram(const QString& program, const QStringList& args, const QMap<QString, QString>& env = {},
                           qint64 fileLimit = 0, const QString& cwd = QString())
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    if (fileLimit > 0) {
        p.setChildProcessModifier([fileLimit] {
            ::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails instead of ending the process
            const rlimit r{rlim_t(fileLimit), rlim_t(fileLimit)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
    }
    p.start(program, args);
    ChildRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.out = "(did not end)";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

inline QString builtProgram()
{
    return qEnvironmentVariable("ONDRIX_BIN_DIR") + "/Ondrix";
}
