#pragma once
#include <QHash>
#include <QList>
#include <QString>

namespace vistrel::processes {

struct Entry {
    quint32 pid = 0;
    quint32 parentPid = 0;
    QString exeName; // program file name without folder
};

// The running processes; `ok` is false only when no list could be taken.
QList<Entry> snapshot(bool* ok = nullptr);
QHash<quint32, QString> exeByPid();
// Lookups by program file name, ignoring case; an empty name finds nothing.
quint32 firstPidOf(const QString& exeName);
QList<quint32> pidsOf(const QString& exeName);
bool isRunning(const QString& exeName);

} // namespace vistrel::processes
