#pragma once
#include <QList>
#include <QString>

// Our stand-in for the system's process snapshot, read from /proc.
namespace velk::os {

struct ProcInfo {
    quint32 pid = 0;
    quint32 parentPid = 0;
    QString exeName; // program file name without folder
};

// The running processes in ascending id order. `ok` becomes false only when /proc cannot be listed.
QList<ProcInfo> listProcesses(bool* ok = nullptr);

} // namespace velk::os
