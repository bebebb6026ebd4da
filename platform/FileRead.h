#pragma once
#include <QByteArray>
#include <QString>

// Small files that the tool reads at start-up (settings, context, the host's configuration, the registry
// store) may be anything a user, a damaged disk or a hostile host leaves at their path: a FIFO, a device, a
// file of gigabytes. These calls read only regular files of a sane size and never block.
namespace velk::os {

enum class SmallFile {
    Read,       // whole and within the limit
    Missing,    // nothing at the path (a link to nothing included)
    NotRegular, // a folder, FIFO, socket or device, directly or behind a link
    TooLarge,   // a regular file beyond the limit
    Unreadable, // there, but it cannot be opened or read (permissions, I/O errors, a read that would block)
};

// 16 MB: far beyond any settings or context file, far below what could hurt the process.
constexpr qint64 kSmallFileLimit = 16 * 1024 * 1024;

// Reads the file at `path` whole into `out` (emptied first) when it is a regular file of at most `limit`
// bytes. Never opens anything but a regular file and never waits for a writer.
SmallFile readSmallFile(const QString& path, QByteArray* out, qint64 limit = kSmallFileLimit);

// Why a file was not read, in a few English words for a log line ("not a regular file", ...).
QString smallFileReason(SmallFile result, qint64 limit = kSmallFileLimit);

// A save may replace what is at `path`: nothing is there yet, or a regular file is (directly or as the target
// of a link). False for folders, FIFOs, devices, sockets and links that lead nowhere.
bool replaceableFile(const QString& path);

} // namespace velk::os
