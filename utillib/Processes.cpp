/*
 * Turns the system's process list into plain entries and answers lookups from it. Each lookup
 * takes its own snapshot, so two calls in a row can differ and a returned pid may already have
 * ended.
 */
#include "Processes.h"

#include "ProcessList.h"

namespace vistrel::processes {

QList<Entry> snapshot(bool* ok)
{
    QList<Entry> list;
    for (const velk::os::ProcInfo& p : velk::os::listProcesses(ok))
        list.append(Entry{p.pid, p.parentPid, p.exeName});
    return list;
}

QHash<quint32, QString> exeByPid()
{
    QHash<quint32, QString> map;
    for (const Entry& e : snapshot())
        map.insert(e.pid, e.exeName);
    return map;
}

quint32 firstPidOf(const QString& exeName)
{
    if (exeName.isEmpty())
        return 0;
    // With several instances running, the order of the snapshot decides which pid is returned.
    for (const Entry& e : snapshot()) {
        if (e.exeName.compare(exeName, Qt::CaseInsensitive) == 0)
            return e.pid;
    }
    return 0;
}

QList<quint32> pidsOf(const QString& exeName)
{
    QList<quint32> pids;
    if (exeName.isEmpty())
        return pids;
    for (const Entry& e : snapshot()) {
        if (e.exeName.compare(exeName, Qt::CaseInsensitive) == 0)
            pids.append(e.pid);
    }
    return pids;
}

bool isRunning(const QString& exeName)
{
    // Relies on 0 being firstPidOf's answer for "not found".
    return firstPidOf(exeName) != 0;
}

} // namespace vistrel::processes
