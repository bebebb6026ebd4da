/*
 * Writes timestamped lines to one text file under a single mutex and hands each entry on to Qt's
 * message log. After installFileLogger has opened the file, logMessage appends to it and lets
 * rotateIfTooBig swap a full file for a new one first. Between detachFileLogger and
 * reattachFileLogger the file stays closed and entries wait in g_pending. The file-scope state is
 * shared by all of them and guarded by g_mutex, which the helpers expect to be held already.
 */
#include "Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <QSysInfo>

namespace vistrel {

qint64 g_nextRotateTryMs = 0;

namespace {

QMutex g_mutex;
QString g_logPath;
QFile g_logFile;
bool g_fileOpen = false;
bool g_detached = false;
QStringList g_pending;
// Byte offset in the current file where this run's entries begin; detachFileLogger returns what
// lies from here to the end.
qint64 g_sessionStart = 0;

constexpr qint64 kRotateSize = 10 * 1024 * 1024;

QString now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString levelLabel(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO ");
    case LogLevel::Warn: return QStringLiteral("WARN ");
    case LogLevel::Error: return QStringLiteral("ERROR");
    }
    return QStringLiteral("?????");
}

QString rotatedPath()
{
    return g_logPath + QStringLiteral(".1");
}

bool openLog()
{
    if (g_logFile.isOpen())
        g_logFile.close();
    g_logFile.setFileName(g_logPath);
    g_fileOpen = g_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    return g_fileOpen;
}

void closeLog()
{
    if (g_logFile.isOpen()) {
        g_logFile.flush();
        g_logFile.close();
    }
    g_fileOpen = false;
}

void writeLine(const QString& line)
{
    g_logFile.seek(g_logFile.size());
    g_logFile.write(line.toUtf8());
    g_logFile.write("\n");
}

} // namespace

void installFileLogger(const QString& path)
{
    QMutexLocker lock(&g_mutex);
    closeLog();
    QDir().mkpath(QFileInfo(path).absolutePath());
    g_logPath = path;
    // The size right after opening for append is the end of earlier runs' text, so a file that
    // already holds 500 bytes gives 500.
    g_sessionStart = openLog() ? g_logFile.size() : 0;
    g_detached = false;
    g_pending.clear();
    if (g_fileOpen) {
        QString app = QCoreApplication::instance()
                          ? QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()
                          : QStringLiteral("?");
        QString pc = qEnvironmentVariable("COMPUTERNAME");
        if (pc.isEmpty())
            pc = QSysInfo::machineHostName();
        writeLine(QStringLiteral("[%1] INFO  log: %2 on PC '%3' (pid %4)")
                      .arg(now(), app, pc)
                      .arg(QCoreApplication::applicationPid()));
        g_logFile.flush();
    }
}

QString fileLoggerPath()
{
    QMutexLocker lock(&g_mutex);
    return g_logPath;
}

void logMessage(LogLevel level, const QString& category, const QString& text)
{
    // The four-argument arg() replaces its markers in one pass, so a "%1" inside the logged text
    // stays as it is.
    const QString entry = QStringLiteral("[%1] %2 %3: %4").arg(now(), levelLabel(level), category, text);
    {
        QMutexLocker lock(&g_mutex);
        if (g_detached) {
            g_pending.append(entry);
        } else if (g_fileOpen) {
            rotateIfTooBig();
            if (g_fileOpen) {
                writeLine(entry);
                g_logFile.flush();
            }
        }
    }
    // The mutex is released by now; it is not recursive, so a Qt message handler that logs again
    // would otherwise block here.
    switch (level) {
    case LogLevel::Debug: qDebug().noquote() << entry; break;
    case LogLevel::Info: qInfo().noquote() << entry; break;
    case LogLevel::Warn: qWarning().noquote() << entry; break;
    case LogLevel::Error: qCritical().noquote() << entry; break;
    }
}

void rotateIfTooBig()
{
    // The size is checked before the write: at 10485759 bytes the entry still goes in, and the
    // next one rotates.
    if (!g_fileOpen || g_logFile.size() < kRotateSize)
        return;
    if (QDateTime::currentMSecsSinceEpoch() < g_nextRotateTryMs)
        return;
    closeLog();
    // QFile::rename does not overwrite an existing file, so the previous backup has to go first.
    QFile::remove(rotatedPath());
    if (QFile::rename(g_logPath, rotatedPath())) {
        g_nextRotateTryMs = 0;
        // The new file belongs wholly to this run.
        g_sessionStart = 0;
        if (openLog()) {
            writeLine(QStringLiteral("[%1] INFO  log: Continued \u2014 the previous %2 MB are in %3")
                          .arg(now())
                          .arg(10)
                          .arg(QFileInfo(rotatedPath()).fileName()));
            g_logFile.flush();
        }
    } else {
        // The next attempt waits 60 seconds, so that a rename that keeps failing does not close
        // and reopen the file at each entry; meanwhile the file grows past the limit.
        g_nextRotateTryMs = QDateTime::currentMSecsSinceEpoch() + 60000;
        openLog();
    }
}

QByteArray detachFileLogger()
{
    QMutexLocker lock(&g_mutex);
    if (g_detached || g_logPath.isEmpty())
        return {};
    closeLog();
    QByteArray part;
    QFile f(g_logPath);
    if (f.open(QIODevice::ReadOnly)) {
        // The offset is capped in case the file has become shorter than it was at the start.
        f.seek(qMin(g_sessionStart, f.size()));
        part = f.readAll();
        f.close();
    }
    g_detached = true;
    return part;
}

void reattachFileLogger(const QByteArray& carried)
{
    QMutexLocker lock(&g_mutex);
    if (!g_detached)
        return;
    g_detached = false;
    if (!openLog())
        return;
    if (!carried.isEmpty()) {
        // Taken before the carried bytes go in, so a later detach returns them together with the
        // newer entries.
        g_sessionStart = g_logFile.size();
        closeLog();
        // Opened without the Text flag because the bytes were also read without it; text mode
        // would translate their line ends a second time on Windows.
        QFile out(g_logPath);
        if (out.open(QIODevice::WriteOnly | QIODevice::Append)) {
            out.write(carried);
            out.close();
        }
        if (!openLog())
            return;
    }
    // Entries held back come after the carried part, which keeps the file in time order.
    for (const QString& line : std::as_const(g_pending))
        writeLine(line);
    g_logFile.flush();
    g_pending.clear();
}

} // namespace vistrel
