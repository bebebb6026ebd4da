#include "FileRead.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::os {

SmallFile readSmallFile(const QString& path, QByteArray* out, qint64 limit)
{
    out->clear();
    if (path.isEmpty())
        return SmallFile::Missing;
    const QByteArray name = QFile::encodeName(path);

    // Look before opening: opening a device can have effects of its own, and a FIFO without a writer blocks.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? SmallFile::Missing : SmallFile::Unreadable;
    if (!S_ISREG(st.st_mode))
        return SmallFile::NotRegular;
    if (st.st_size > limit)
        return SmallFile::TooLarge;

    // Non-blocking, in case the path was swapped for a FIFO since the look; fstat tells what was opened.
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? SmallFile::Missing : SmallFile::Unreadable;
    SmallFile result = SmallFile::Read;
    if (::fstat(fd, &st) != 0) {
        result = SmallFile::Unreadable;
    } else if (!S_ISREG(st.st_mode)) {
        result = SmallFile::NotRegular;
    } else {
        // Files that grow while read, or report no size (/proc), stop one byte beyond the limit.
        QByteArray data;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = SmallFile::Unreadable;
                break;
            }
            if (n == 0)
                break;
            if (data.size() + n > limit) {
                result = SmallFile::TooLarge;
                break;
            }
            data.append(chunk, qsizetype(n));
        }
        if (result == SmallFile::Read)
            *out = std::move(data);
    }
    ::close(fd);
    return result;
}

QString smallFileReason(SmallFile result, qint64 limit)
{
    switch (result) {
    case SmallFile::Read:
        return {};
    case SmallFile::Missing:
        return QStringLiteral("not there");
    case SmallFile::NotRegular:
        return QStringLiteral("not a regular file");
    case SmallFile::TooLarge:
        return QStringLiteral("larger than %1 MB").arg(limit / (1024 * 1024));
    case SmallFile::Unreadable:
        break;
    }
    return QStringLiteral("not readable");
}

bool replaceableFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return true;
    if (!S_ISLNK(st.st_mode))
        return false;
    // A save goes through a link to its target: only a regular file may be there.
    return ::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace velk::os
