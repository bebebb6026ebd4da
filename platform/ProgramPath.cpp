#include "ProgramPath.h"

#include <unistd.h>
#include <vector>

namespace velk::os {

QString programFile()
{
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size()) {
            QString path = QString::fromLocal8Bit(buf.data(), static_cast<qsizetype>(n));
            // The program file was replaced or removed while running: keep the path it was started from.
            const QString deleted = QStringLiteral(" (deleted)");
            if (path.endsWith(deleted))
                path.chop(deleted.size());
            return path;
        }
        buf.resize(buf.size() * 2);
    }
}

} // namespace velk::os
