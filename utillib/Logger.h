#pragma once
#include <QByteArray>
#include <QString>

// Process-wide file logger: one append-only text file, rotated at 10 MiB; every entry of the four
// levels also goes to the Qt message log.
namespace vistrel {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// Earliest time (ms since the epoch) of the next rotation attempt after a failed one; 0 when free.
extern qint64 g_nextRotateTryMs;

void installFileLogger(const QString& path);
QString fileLoggerPath();
void logMessage(LogLevel level, const QString& category, const QString& text);
// Expects the caller to hold the logger's lock; logMessage calls it before each write.
void rotateIfTooBig();
// Closes the file, keeps later entries in memory and returns this process's part of the file.
QByteArray detachFileLogger();
// Opens the file again and appends `carried` and the entries kept meanwhile.
void reattachFileLogger(const QByteArray& carried);

} // namespace vistrel
