#pragma once
// Folder trees for the tests that guard the user's files: random contents, where each content lies, leftovers
// of cut-short copies, a second file system (a tmpfs mount, root only) and a file size limit.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trees {

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char(gen.generate() & 0xFF);
    return b;
}

// Names of our temporary and roll-back files.
inline bool leftoverName(const QString& path)
{
    return path.endsWith(".velk-part") || path.endsWith(".new") || path.endsWith(".old");
}

// Every regular file below the folders (links not followed), by path.
inline QStringList filesBelow(const QStringList& dirs)
{
    QStringList files;
    for (const QString& d : dirs) {
        QDirIterator it(d, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            struct stat st {};
            // Regular files only: opening a pipe would wait for a writer.
            if (::lstat(QFile::encodeName(f).constData(), &st) == 0 && S_ISREG(st.st_mode))
                files << f;
        }
    }
    return files;
}

inline QStringList leftovers(const QStringList& dirs)
{
    QStringList found;
    for (const QString& f : filesBelow(dirs)) {
        if (leftoverName(f))
            found << f;
    }
    return found;
}

inline QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray digest(const QByteArray& b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Sha1);
}

// The contents (by digest) of every file below the folders that is not one of our temporary files.
inline QSet<QByteArray> contentsBelow(const QStringList& dirs)
{
    QSet<QByteArray> all;
    for (const QString& f : filesBelow(dirs)) {
        if (!leftoverName(f))
            all.insert(digest(read(f)));
    }
    return all;
}

// The names of the user's files whose bytes are nowhere below the folders as a whole file.
inline QStringList lostFiles(const QMap<QString, QByteArray>& files, const QStringList& dirs)
{
    const QSet<QByteArray> present = contentsBelow(dirs);
    QStringList lost;
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!present.contains(digest(it.value())))
            lost << it.key();
    }
    return lost;
}

// Path -> bytes of every file below a folder, for a before/after comparison.
inline QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> all;
    for (const QString& f : filesBelow({dir}))
        all.insert(f, read(f));
    return all;
}

// The paths whose bytes differ between two snapshots, or that are only in one of them.
inline QStringList changed(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
{
    QStringList paths;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            paths << it.key();
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!before.contains(it.key()))
            paths << it.key();
    }
    return paths;
}

// A tmpfs mounted for the life of the object: a second file system, or with a small size a nearly full one.
class Tmpfs {
public:
    Tmpfs(const QString& dir, const QString& size) : path(dir)
    {
        QDir().mkpath(dir);
        const QByteArray options = "size=" + size.toLatin1() + ",mode=0755";
        if (::geteuid() != 0) {
            why = "not running as root";
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0) {
            why = QString("mount failed: %1").arg(std::strerror(errno));
            return;
        }
        mounted = true;
    }
    ~Tmpfs()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    QString path;
    QString why;
    bool mounted = false;
};

// Whether a test that needs a mount must fail rather than skip: on CI as root the facility is expected.
inline bool mountExpected()
{
    return ::geteuid() == 0 && qEnvironmentVariableIsSet("CI");
}

} // namespace trees

// Mounts a tmpfs of that size at `dir` into `var`, or skips the test (fails on CI as root).
#define NEED_TMPFS(var, dir, size)                                                                             \
    trees::Tmpfs var((dir), (size));                                                                          \
    if (!var.mounted) {                                                                                        \
        if (trees::mountExpected())                                                                            \
            FAIL() << "no second file system: " << var.why.toStdString();                                      \
        GTEST_SKIP() << "no second file system (" << var.why.toStdString() << ")";                             \
    }
