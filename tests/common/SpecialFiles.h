#pragma once
// Things that are not regular files, to put where the program expects a small file of its own.
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace specialfiles {

// A character device that reads like /dev/zero, made inside `dir`, so that a program that wrongly replaced
// it could only hit the test's folder. Without the right to make devices the system's own is used: such a
// process cannot replace it either. Empty when neither is safe (root in a container without mknod).
inline QString zeroDevice(const QString& dir)
{
    const QString path = dir + QStringLiteral("/zero");
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 5)) == 0)
        return path;
    return ::geteuid() != 0 ? QStringLiteral("/dev/zero") : QString();
}

inline bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool isFifo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace specialfiles
