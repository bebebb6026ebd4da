/*
 * Files are copied, moved, linked and removed through direct Linux calls, with a wrapper for named
 * locks, a reader for version resources and queries about processes, paths and language. Copies
 * run from openRegular, which hands over an open descriptor and its stat snapshot, through
 * copyOpenFile, which fills a partName file, flushes it and renames it into place; copyFile,
 * moveFile and linkOrCopy end there when a plain rename or link will not do. The order write,
 * flush, rename, folder flush is what keeps half-written data from showing under a real name.
 * Failures come back as plain results, and some helpers also leave errno for their caller to
 * branch on. The state shared between calls is small: the language override, the step hook and the
 * running number in partName.
 */
#include "SystemFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace velk::os {
namespace {

// 0 means no override, so uiPrimaryLanguage asks the system.
std::atomic<int> g_uiLanguageOverride{0};

// Runs the hook ahead of a disk change, so a test that stops the process there sees the disk as it
// was before that change. No hook is set by default.
void step()
{
    if (detail::onFileStep)
        detail::onFileStep();
}

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

// Works on the text alone: "/x/a" gives "/x", "/a" gives "/", and a bare "a" gives "." so that the
// folder can still be opened for a flush.
QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArray(".");
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// Flushes through a fresh read-only descriptor, which also covers data written earlier through
// other descriptors. With `directory` set the open fails for anything but a folder.
bool fsyncName(const QByteArray& name, bool directory)
{
    const int fd = ::open(name.constData(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Evaluated before the close, which could overwrite errno.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync folders
    ::close(fd);
    return ok;
}

// Makes a rename or removal in the folder last; best effort.
void syncDir(const QByteArray& dir)
{
    fsyncName(dir, true);
}

// A rename that never replaces an existing name. Where the file system lacks the flag, a hard link (which
// fails on an existing name) and the removal of the old name; where it has no hard links either, a check and a
// plain rename.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    // errno matters to callers after a failure: moveFile looks for EXDEV. Only the three codes
    // that mean the flag or the call is unsupported lead on to the fallbacks; an existing target
    // or a different file system ends here.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // For a moment both names lead to the same file, so a stop between link and unlink leaves two
    // names but loses no data.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    struct stat st {};
    if (::lstat(to.constData(), &st) == 0) {
        // lstat succeeded and set no error, so the code that the other two ways would give for a
        // taken name is set by hand.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// One write may take fewer bytes than asked, so the loop moves on by what was taken: of 100 bytes
// with 60 accepted, the next call offers the last 40. An interrupted call is repeated; a result of
// 0 counts as failure, since repeating it could loop for ever.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Whether a file is as it was: the same file, the same size, not written to or changed since.
bool unchanged(const struct stat& a, const struct stat& b)
{
    // The change time is compared as well because a program can set the modification time back,
    // but not the change time. The access time is left out, since reading the file for the copy
    // may alter it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies the open regular file `in` (of `size` bytes) to a fresh temporary file and renames it to `to`.
bool copyOpenFile(int in, const struct stat& st, const QByteArray& to, bool replace)
{
    // The temporary file lies in the target's folder, so the final rename stays within one file
    // system.
    const QByteArray part = enc(partName(QFile::decodeName(to)));
    step();
    ::unlink(part.constData());
    // O_EXCL demands that this call creates the file, and 0600 keeps it private to the user until
    // the contents are complete and the source's permissions are applied.
    const int out = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    // Shared exit while `out` is open: closes it and removes the temporary file. After the close
    // further down it must not be used, as the descriptor would be closed twice.
    const auto failed = [&] {
        ::close(out);
        ::unlink(part.constData());
        return false;
    };
    constexpr qint64 chunk = 1048576;
    QByteArray buffer(chunk, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), size_t(chunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed();
        }
        if (n == 0)
            break;
        step();
        if (!writeAll(out, buffer.constData(), n))
            return failed();
        copied += n;
    }
    struct stat written {};
    // Applies the source's read, write and execute bits only; set-user-id, set-group-id and sticky
    // bits are masked off. fchmod is not subject to the umask, unlike the mode given to open.
    if (::fchmod(out, st.st_mode & 0777) != 0 || ::fstat(out, &written) != 0)
        return failed();
    step();
    // A file that changed while it was read or flushed (a recording still being written), or a short write the
    // system did not report, is no copy.
    struct stat now {};
    // Three sizes must agree: the bytes counted while reading, the size of the temporary file and
    // the size in the snapshot taken at opening. The source is looked at again after the flush, so
    // a write during that wait is noticed too.
    if (::fsync(out) != 0 || copied != st.st_size || written.st_size != st.st_size || ::fstat(in, &now) != 0 ||
        !unchanged(st, now))
        return failed();
    // The descriptor counts as released even when close reports an error, so only the name is
    // removed here.
    if (::close(out) != 0) {
        ::unlink(part.constData());
        return false;
    }
    step();
    // rename swaps an existing target in one step; the other way fails if the name was taken while
    // the copy ran, even though the caller had checked earlier.
    const bool placed = replace ? ::rename(part.constData(), to.constData()) == 0 : renameNoReplace(part, to);
    if (!placed) {
        ::unlink(part.constData());
        return false;
    }
    syncDir(parentOf(to));
    return true;
}

// Opens a regular file for reading without waiting on a pipe or a device; -1 for anything else.
int openRegular(const QByteArray& path, struct stat* st)
{
    // O_NONBLOCK lets the open of a pipe return without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is then checked on the descriptor, not on the
    // path, so the file checked is the file read.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns an empty string when no usable folder is found; lockFilePath passes that on and
// takeNamedLock turns it into Failed.
QString runtimeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return xdg;
    // A private folder of our own when the session has none.
    const QString dir = QDir::tempPath() + QStringLiteral("/velk-") + QString::number(::getuid());
    // The result of mkdir is ignored because the folder usually exists already. What counts is the
    // check that follows: lstat does not follow links, so a link under this name, or a folder
    // owned by another user, is refused.
    const QByteArray d = QFile::encodeName(dir);
    ::mkdir(d.constData(), 0700);
    struct stat st {};
    if (::lstat(d.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    return dir;
}

bool fsyncPath(const QString& path, bool directory)
{
    return fsyncName(enc(path), directory);
}

// Signal 0 delivers nothing and only tests for existence. ESRCH means no such process; a refusal
// for lack of rights means there is one, so the state in /proc decides.
bool processGone(quint32 pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    // A zombie has ended; only its parent has not collected it yet.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    // The line reads like "123 (name) S 1 ...", and the name may itself contain spaces and
    // parentheses. The last ')' is therefore the real end of the name, and the state letter stands
    // two characters after it.
    const qsizetype close = s.lastIndexOf(')');
    return close >= 0 && close + 2 < s.size() && (s.at(close + 2) == 'Z' || s.at(close + 2) == 'X');
}

// Bounded little-endian reads from one file.
struct PeFile {
    QFile file;
    qint64 size = 0;

    // The range test subtracts instead of adding, so a huge offset or count from a damaged file
    // cannot overflow. With size 100 and offset 90, a count of 10 passes and 11 fails.
    bool read(qint64 offset, qint64 count, QByteArray* out)
    {
        if (offset < 0 || count < 0 || offset > size || count > size - offset)
            return false;
        if (!file.seek(offset))
            return false;
        *out = file.read(count);
        return out->size() == count;
    }
    // Callers must have checked that both bytes exist. The cast to quint8 stops bytes from 0x80 up
    // from being sign-extended; the bytes 34 12 give 0x1234.
    static quint16 u16(const QByteArray& b, int at)
    {
        return quint16(quint8(b[at])) | quint16(quint8(b[at + 1])) << 8;
    }
    static quint32 u32(const QByteArray& b, int at) { return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16; }
};

// The fields of a section header needed to map addresses: where it is loaded and how large it is
// there, then how many bytes it has in the file and where they start.
struct Section {
    quint32 va = 0, vsize = 0, rawSize = 0, rawPtr = 0;
};

// File offset of an address of the loaded image; -1 when no section holds `len` bytes there.
qint64 rvaToOffset(const QList<Section>& sections, quint32 rva, quint32 len)
{
    for (const Section& s : sections) {
        // A section can be larger in memory than in the file. Take va 0x1000, vsize 0x500, rawSize
        // 0x400, rawPtr 0x600: address 0x1010 with length 16 maps to 0x610, while 0x13F8 with
        // length 16 lies inside the section but ends at 0x408, past the file's bytes, so the
        // answer is -1.
        const quint64 extent = std::max(s.vsize, s.rawSize);
        if (rva >= s.va && quint64(rva) - s.va + len <= extent) {
            const quint64 within = quint64(rva) - s.va;
            if (within + len > s.rawSize)
                return -1;
            return qint64(s.rawPtr) + qint64(within);
        }
    }
    return -1;
}

} // namespace

// Closing the descriptor frees the lock. The lock file itself stays on disk for the next holder.
InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close(fd);
}

// Turns "Local\App:1" into "Local_App_1.lock" inside the runtime folder, so a separator in the
// name cannot lead into another folder.
QString lockFilePath(const QString& name)
{
    QString file = name;
    for (QChar& c : file) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + file + QStringLiteral(".lock");
}

LockResult takeNamedLock(const QString& name, std::unique_ptr<InstanceLock>* lock)
{
    const QString path = lockFilePath(name);
    if (path.isEmpty())
        return LockResult::Failed;
    // O_CLOEXEC matters for the lock: it belongs to the open file, so a started program that
    // inherited the descriptor would keep it held after this process has ended.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return LockResult::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close can change it; EWOULDBLOCK is the one code that means another holder.
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? LockResult::HeldElsewhere : LockResult::Failed;
    }
    auto held = std::make_unique<InstanceLock>();
    held->fd = fd;
    held->path = path;
    // With a null `lock`, `held` is destroyed on return and the lock is freed again, so Taken then
    // only says that it was free at that moment.
    if (lock)
        *lock = std::move(held);
    return LockResult::Taken;
}

// Walks from the DOS header to the PE header, the section table, the resource tree and the version
// block. Each offset comes from the file, so each step goes through PeFile::read or rvaToOffset,
// and the first one that does not fit ends in a null version.
QVersionNumber peFileVersion(const QString& path)
{
    // Never opened when it is a pipe (the open would wait for a writer for ever) or a device.
    struct stat st {};
    const int fd = openRegular(enc(path), &st);
    if (fd < 0)
        return {};
    PeFile pe;
    // From a successful open on, the QFile owns the descriptor and closes it on every return
    // below; only a failed open leaves that to us.
    if (!pe.file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    pe.size = st.st_size;
    QByteArray b;
    if (!pe.read(0, 64, &b) || b[0] != 'M' || b[1] != 'Z')
        return {};
    // Occupies the last four of the 64 bytes just read.
    const quint32 peAt = PeFile::u32(b, 0x3C);
    if (!pe.read(peAt, 24, &b) || !b.startsWith(QByteArray("PE\0\0", 4)))
        return {};
    const quint16 sectionCount = PeFile::u16(b, 6);
    const quint16 optSize = PeFile::u16(b, 20);
    QByteArray opt;
    // The optional header follows the 4-byte signature and the 20-byte file header, hence 24.
    if (optSize < 2 || !pe.read(qint64(peAt) + 24, optSize, &opt))
        return {};
    const quint16 magic = PeFile::u16(opt, 0);
    int dirsAt = 0, countAt = 0;
    // The 32-bit and 64-bit layouts differ in where the directory count and the directories stand.
    if (magic == 0x10b) {
        countAt = 92;
        dirsAt = 96;
    } else if (magic == 0x20b) {
        countAt = 108;
        dirsAt = 112;
    } else {
        return {};
    }
    // The resource directory is entry 2.
    if (optSize < dirsAt + 3 * 8 || PeFile::u32(opt, countAt) < 3)
        return {};
    const quint32 resRva = PeFile::u32(opt, dirsAt + 16);
    if (resRva == 0)
        return {};
    QByteArray table;
    // The section table starts right behind the optional header, whatever size that declares, with
    // 40 bytes for each section.
    if (!pe.read(qint64(peAt) + 24 + optSize, qint64(sectionCount) * 40, &table))
        return {};
    QList<Section> sections;
    for (int i = 0; i < sectionCount; ++i) {
        Section s;
        s.vsize = PeFile::u32(table, i * 40 + 8);
        s.va = PeFile::u32(table, i * 40 + 12);
        s.rawSize = PeFile::u32(table, i * 40 + 16);
        s.rawPtr = PeFile::u32(table, i * 40 + 20);
        sections << s;
    }
    const qint64 resBase = rvaToOffset(sections, resRva, 16);
    if (resBase < 0)
        return {};

    // Three levels (type, name, language); the first entry of the version type, then the first of each.
    qint64 dir = resBase;
    for (int level = 0; level < 3; ++level) {
        QByteArray head;
        if (!pe.read(dir, 16, &head))
            return {};
        // Named entries and numbered entries are counted separately but stored in one run. The
        // limit keeps a damaged count from causing a large read.
        const int count = PeFile::u16(head, 12) + PeFile::u16(head, 14);
        if (count <= 0 || count > 4096)
            return {};
        QByteArray entries;
        if (!pe.read(dir + 16, qint64(count) * 8, &entries))
            return {};
        int pick = -1;
        for (int i = 0; i < count; ++i) {
            const quint32 id = PeFile::u32(entries, i * 8);
            // The top bit marks an entry with a name in place of a number, so it is tested before
            // the number is compared. Below the first level the first entry is taken, whatever its
            // language.
            if (level > 0 || (!(id & 0x80000000u) && id == 16)) { // 16: version information
                pick = i;
                break;
            }
        }
        if (pick < 0)
            return {};
        const quint32 target = PeFile::u32(entries, pick * 8 + 4);
        const bool subdir = (target & 0x80000000u) != 0;
        // Offsets inside the tree count from the start of the resource directory, not from the
        // current table and not as image addresses.
        const qint64 next = resBase + (target & 0x7FFFFFFFu);
        if (level < 2) {
            // The first two levels must lead to another table, the third must lead to data.
            if (!subdir || next == dir)
                return {};
            dir = next;
            continue;
        }
        if (subdir)
            return {};
        QByteArray data;
        if (!pe.read(next, 16, &data))
            return {};
        // Unlike the tree's own offsets this is an address in the loaded image, so it has to go
        // through the sections again.
        const quint32 dataRva = PeFile::u32(data, 0);
        const quint32 dataSize = PeFile::u32(data, 4);
        // At least 6 bytes are needed for the three leading 16-bit fields; the upper limit bounds
        // the memory the read can take.
        if (dataSize < 6 || dataSize > 16 * 1024 * 1024)
            return {};
        const qint64 at = rvaToOffset(sections, dataRva, dataSize);
        QByteArray info;
        if (at < 0 || !pe.read(at, dataSize, &info))
            return {};
        // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO", padding to 4 bytes,
        // then the fixed file information.
        const quint16 valueLen = PeFile::u16(info, 2);
        static const QString key = QStringLiteral("VS_VERSION_INFO");
        int pos = 6;
        for (QChar c : key) {
            if (pos + 2 > info.size() || PeFile::u16(info, pos) != c.unicode())
                return {};
            pos += 2;
        }
        pos += 2; // terminating zero
        // Rounds up to a multiple of 4. The key has 15 characters, so pos goes from 6 to 36, to 38
        // past the zero, and then to 40, where the fixed block starts.
        pos = (pos + 3) & ~3;
        if (valueLen < 52 || pos + 52 > info.size() || PeFile::u32(info, pos) != 0xFEEF04BDu)
            return {};
        // Each half holds two 16-bit numbers: ms 0x00020005 and ls 0x00070001 give 2.5.7. The
        // fourth number, here 1, is dropped.
        const quint32 ms = PeFile::u32(info, pos + 8);
        const quint32 ls = PeFile::u32(info, pos + 12);
        return QVersionNumber(int(ms >> 16), int(ms & 0xFFFF), int(ls >> 16));
    }
    return {};
}

quint32 currentProcessId()
{
    return quint32(::getpid());
}

bool waitForProcessEnd(quint32 pid, int timeoutMs)
{
    // Ids above 0x7FFFFFFF would turn negative as pid_t, and kill takes 0 and negative values as
    // process groups, so none of these may reach processGone.
    if (pid == 0 || pid == currentProcessId() || pid > 0x7FFFFFFFu)
        return true;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
#ifdef SYS_pidfd_open
    // A process descriptor becomes readable when the process ends and keeps meaning that process
    // even if its number is given out again. Where the call is not available, the loop at the end
    // polls instead.
    const int pfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (pfd < 0 && errno == ESRCH)
        return true;
    if (pfd >= 0) {
        for (;;) {
            // Worked out anew on each pass, so interrupted polls do not lengthen the wait. A
            // timeout of 0 still polls once.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{pfd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(std::max<long long>(left, 0)));
            if (r > 0 || (r == 0 && processGone(pid))) {
                ::close(pfd);
                return true;
            }
            if (r == 0 || (r < 0 && errno != EINTR)) {
                ::close(pfd);
                return processGone(pid);
            }
        }
    }
#endif
    // The state is tested before the clock, so a process that has already ended gives true even
    // with no time left.
    while (!processGone(pid)) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool moveToTrash(const QString& path)
{
    step();
    // Qt makes the home trash only inside an existing data folder; when it cannot, it moves the file into
    // "files" under the working folder and reports success. So the data folder is made first, and a move
    // that did not end in a trash folder is taken back.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        return false;
    QString where;
    if (!QFile::moveToTrash(path, &where))
        return false;
    // An absolute path, or none reported, counts as a real move to the trash; a relative one is
    // the case that has to be undone.
    if (where.isEmpty() || QFileInfo(where).isAbsolute())
        return true;
    // For "files/a.txt" this gives "info/a.txt.trashinfo", the record written beside the moved
    // file.
    const QFileInfo moved(where);
    const QString info =
        QDir::cleanPath(moved.path() + QStringLiteral("/../info/") + moved.fileName() + QStringLiteral(".trashinfo"));
    if (::rename(QFile::encodeName(where).constData(), QFile::encodeName(path).constData()) == 0) {
        QFile::remove(info);
        // rmdir removes only empty folders, so one that holds other files stays.
        QDir().rmdir(moved.path());
        QDir().rmdir(QFileInfo(info).path());
    }
    return false;
}

bool replaceFile(const QString& from, const QString& to)
{
    const QFileInfo src(from), dst(to);
    if (!src.exists() || src.isDir() || (dst.exists() && dst.isDir()))
        return false;
    // The data must be on disk before the rename; otherwise a power failure could leave the new
    // name with missing contents where the old file had been.
    if (!fsyncPath(from, false))
        return false;
    step();
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    // The result is ignored because the replacement has already happened and cannot be reported as
    // failed.
    fsyncPath(QFileInfo(to).absolutePath(), true);
    return true;
}

bool sameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    struct stat sa {}, sb {};
    if (::stat(enc(a).constData(), &sa) != 0 || ::stat(enc(b).constData(), &sb) != 0)
        return false;
    // Device and inode together identify a file, so two hard links to it count as the same.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool isProgramFile(const QString& path)
{
    struct stat st {};
    const int fd = openRegular(enc(path), &st);
    if (fd < 0)
        return false;
    char head[4] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    const QByteArray b(head, int(std::max<ssize_t>(n, 0)));
    // The literal is split after \x7f because E is a hexadecimal digit and would be read as part
    // of the escape. A failed or short read leaves fewer bytes, which match no prefix they do not
    // fill.
    return b.startsWith("\x7f" "ELF") || b.startsWith("MZ") || b.startsWith("#!");
}

bool isRegularFile(const QString& path)
{
    struct stat st {};
    return !path.isEmpty() && ::stat(enc(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Moves names one by one from `rest` to `done`, which holds the part already resolved. If /a/link
// leads to the folder /b/c, then "/a/link/../x" becomes "/b/c/../x" and ends as "/b/x", where
// cleaning the text first would give "/a/x".
QString resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Not cleaned as text first: ".." after a link goes up from where the link leads.
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QStringList rest = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList done;
    const auto joined = [](const QStringList& parts) { return QLatin1Char('/') + parts.join(QLatin1Char('/')); };
    int links = 0;
    while (!rest.isEmpty()) {
        const QString part = rest.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Going up from the root stays at the root.
            if (!done.isEmpty())
                done.removeLast();
            continue;
        }
        const QString candidate = joined(done + QStringList{part});
        struct stat st {};
        if (::lstat(enc(candidate).constData(), &st) != 0) {
            // Missing from here on: the rest is taken as written.
            done << part;
            for (const QString& p : std::as_const(rest)) {
                if (p == QLatin1String("..")) {
                    if (!done.isEmpty())
                        done.removeLast();
                } else if (p != QLatin1String(".")) {
                    done << p;
                }
            }
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            done << part;
            continue;
        }
        // Ends loops such as two links naming each other. The remaining names are then added
        // unresolved, so the result may still contain links or "..".
        if (++links > 40) {
            done << part << rest;
            break;
        }
        QByteArray target(4096, '\0');
        const ssize_t n = ::readlink(enc(candidate).constData(), target.data(), size_t(target.size()));
        // A target that fills the whole buffer may have been cut off, so it is not followed.
        if (n <= 0 || n >= target.size()) {
            done << part << rest;
            break;
        }
        target.truncate(n);
        const QString t = QFile::decodeName(target);
        // An absolute target starts again from the root. A relative one continues from `done`,
        // which at this point is the folder holding the link.
        if (t.startsWith(QLatin1Char('/')))
            done.clear();
        rest = t.split(QLatin1Char('/'), Qt::SkipEmptyParts) + rest;
    }
    return joined(done);
}

// For "/x/app.bin", process 1234 and number 0 the result is "/x/.app.bin.1234-0.velk-part".
// Without a slash lastIndexOf gives -1, so the folder part is empty and the whole text is the
// name. stalePart takes this form apart again, so the two must change together.
QString partName(const QString& to)
{
    // Our process id and a running number: two installs at once never write into, or rename, each other's copy.
    static std::atomic<quint32> serial{0};
    const qsizetype slash = to.lastIndexOf(QLatin1Char('/'));
    return to.left(slash + 1) + QLatin1Char('.') + to.mid(slash + 1) +
           QStringLiteral(".%1-%2.velk-part").arg(::getpid()).arg(serial++);
}

bool stalePart(const QString& path)
{
    const QString n = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    static const QString suffix = QStringLiteral(".velk-part");
    if (!n.startsWith(QLatin1Char('.')) || !n.endsWith(suffix))
        return false;
    // From ".app.bin.1234-0" the text after the last dot is "1234-0", and its first half is the
    // process id.
    const QString core = n.chopped(suffix.size());
    const QStringList tag = core.mid(core.lastIndexOf(QLatin1Char('.')) + 1).split(QLatin1Char('-'));
    bool ok = false;
    const quint32 pid = tag.size() == 2 ? tag.first().toUInt(&ok) : 0;
    // Without a process id it comes from an older build; with one, it is stale once that process has ended.
    if (!ok || pid == 0 || pid > 0x7FFFFFFFu)
        return true;
    // Our own id is never stale, since another thread may be writing that copy now.
    return pid != currentProcessId() && processGone(pid);
}

namespace {
// copyFile; `copied` receives the state of the source that the copy holds.
bool copyChecked(const QString& from, const QString& to, bool replace, struct stat* copied)
{
    struct stat st {};
    const int in = openRegular(enc(from), &st);
    if (in < 0)
        return false;
    struct stat existing {};
    // lstat makes a link that leads nowhere count as existing, so a copy without `replace` does
    // not take its place. The next check follows links, to find a target that leads back to the
    // source.
    const bool exists = ::lstat(enc(to).constData(), &existing) == 0;
    struct stat target {};
    const bool same = ::stat(enc(to).constData(), &target) == 0 && target.st_dev == st.st_dev &&
                      target.st_ino == st.st_ino;
    const bool ok = !same && (replace || !exists) && copyOpenFile(in, st, enc(to), replace);
    ::close(in);
    // This is the snapshot from before the first byte was read; moveFile compares the source
    // against it before removing anything.
    if (ok && copied)
        *copied = st;
    return ok;
}
} // namespace

bool copyFile(const QString& from, const QString& to, bool replace)
{
    return copyChecked(from, to, replace, nullptr);
}

bool moveFile(const QString& from, const QString& to)
{
    const QByteArray src = enc(from), dst = enc(to);
    struct stat st {};
    if (::stat(src.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    step();
    if (renameNoReplace(src, dst)) {
        // The target's folder goes first, so the new name is on disk before the loss of the old
        // one is.
        syncDir(parentOf(dst));
        syncDir(parentOf(src));
        return true;
    }
    // Only a target on another file system is worth a copy. With any other error, a taken name
    // among them, the move fails here.
    if (errno != EXDEV)
        return false;
    struct stat copied {};
    if (!copyChecked(from, to, false, &copied))
        return false;
    step();
    // Written to since it was copied (a recording still growing), or it cannot be removed: the source stays
    // where it was, so the copy goes again. A file is moved whole or not at all.
    struct stat now {};
    // The order of the conditions matters: unlink runs only after the source is found unchanged
    // since the copy's snapshot.
    if (::stat(src.constData(), &now) != 0 || !unchanged(copied, now) || ::unlink(src.constData()) != 0) {
        ::unlink(dst.constData());
        syncDir(parentOf(dst));
        return false;
    }
    syncDir(parentOf(src));
    return true;
}

bool linkOrCopy(const QString& existing, const QString& name)
{
    const QByteArray src = enc(existing), dst = enc(name);
    step();
    // link fails on an existing name, so the old one goes first; that there was none is fine.
    if (::unlink(dst.constData()) != 0 && errno != ENOENT)
        return false;
    if (::link(src.constData(), dst.constData()) == 0) {
        syncDir(parentOf(dst));
        return true;
    }
    // These codes mean that a link cannot be made here: unsupported or not permitted, another file
    // system, or too many links on the file. Others, such as a missing source, would fail for a
    // copy as well.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EXDEV && errno != EMLINK)
        return false;
    return copyFile(existing, name, true);
}

bool removeFile(const QString& path)
{
    struct stat st {};
    const QByteArray p = enc(path);
    // lstat looks at the name itself, so a link to a folder is removed as a link and the folder
    // stays.
    if (::lstat(p.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    step();
    if (::unlink(p.constData()) != 0)
        return false;
    syncDir(parentOf(p));
    return true;
}

bool startDetached(const QString& program, const QStringList& args, const QString& workingDir)
{
    return QProcess::startDetached(program, args, workingDir);
}

int uiPrimaryLanguage()
{
    if (const int forced = g_uiLanguageOverride.load())
        return forced;
    const QStringList ui = QLocale::system().uiLanguages();
    // The first entry is the user's preferred interface language, which can differ from the
    // language of the number and date formats. Only the language counts, so "de-AT" and "de-DE"
    // both give 0x07; one not listed gives 0.
    const QLocale::Language lang = ui.isEmpty() ? QLocale::system().language() : QLocale(ui.first()).language();
    switch (lang) {
    case QLocale::German: return 0x07;
    case QLocale::French: return 0x0C;
    case QLocale::English: return 0x09;
    default: return 0;
    }
}

QString callerWorkingDir()
{
    return qEnvironmentVariable("VISTREL_CALLER_CWD");
}

QString homeDir()
{
    return QDir::homePath();
}

bool isMountPoint(const QString& dir)
{
    struct stat self {}, parent {};
    const QByteArray d = QFile::encodeName(dir);
    if (::stat(d.constData(), &self) != 0 || !S_ISDIR(self.st_mode))
        return false;
    if (::stat((d + "/..").constData(), &parent) != 0)
        return false;
    // Crossing into another file system changes the device number. The root folder is its own
    // parent, so there the inode comparison answers.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

QStringList processArguments()
{
    QFile f(QStringLiteral("/proc/self/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.readAll();
    // Each argument ends in a zero byte, so exactly one is cut off. An empty last argument
    // survives: "app\0\0" becomes "app\0" and splits into "app" and "".
    if (all.endsWith('\0'))
        all.chop(1);
    QStringList list;
    if (all.isEmpty())
        return list;
    for (const QByteArray& piece : all.split('\0'))
        list << QString::fromUtf8(piece);
    return list;
}

namespace detail {
void (*onFileStep)() = nullptr;

void setUiLanguageForTest(int lang)
{
    g_uiLanguageOverride = lang;
}
} // namespace detail

} // namespace velk::os
