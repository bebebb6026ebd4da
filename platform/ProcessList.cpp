#include "ProcessList.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace velk::os {
namespace {

// Name of the program file behind /proc/<pid>/exe; empty when the link cannot be read
// (kernel threads, other users' processes).
QString exeLinkName(const QByteArray& dir)
{
    QByteArray link = dir + "/exe";
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink(link.constData(), buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size()) {
            QString target = QString::fromLocal8Bit(buf.data(), static_cast<qsizetype>(n));
            // A replaced or removed program file is shown with this suffix.
            const QString deleted = QStringLiteral(" (deleted)");
            if (target.endsWith(deleted))
                target.chop(deleted.size());
            return target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

QString commName(const QByteArray& dir)
{
    QFile f(QString::fromLocal8Bit(dir + "/comm"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

// The parent id is the second field after the command name, which is in parentheses and may
// itself hold blanks and parentheses: read from the last ')'.
bool parentOf(const QByteArray& dir, quint32* parent)
{
    QFile f(QString::fromLocal8Bit(dir + "/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray stat = f.readAll();
    qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return false;
    bool ok = false;
    *parent = fields[1].toUInt(&ok);
    return ok;
}

} // namespace

QList<ProcInfo> listProcesses(bool* ok)
{
    QList<ProcInfo> list;
    DIR* d = ::opendir("/proc");
    if (!d) {
        if (ok)
            *ok = false;
        return list;
    }
    std::vector<quint32> pids;
    while (dirent* e = ::readdir(d)) {
        bool num = false;
        quint32 pid = QByteArray(e->d_name).toUInt(&num);
        if (num && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(d);
    std::sort(pids.begin(), pids.end());

    for (quint32 pid : pids) {
        QByteArray dir = "/proc/" + QByteArray::number(pid);
        ProcInfo p;
        p.pid = pid;
        // A process that ended meanwhile has no stat any more: leave it out.
        if (!parentOf(dir, &p.parentPid))
            continue;
        p.exeName = exeLinkName(dir);
        if (p.exeName.isEmpty())
            p.exeName = commName(dir);
        list.append(p);
    }
    if (ok)
        *ok = true;
    return list;
}

} // namespace velk::os
