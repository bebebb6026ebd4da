/*
 * Converts between Qt types and the raw little-endian bytes of registry values, and builds two
 * tasks on that: finding a registered program and removing tray icon entries. Writes and deletions
 * go to the current user's hive only, while reads can name another hive. Both removal functions
 * share walkNotifyIconSettings and differ only in the test they pass to it.
 */
#include "RegistryHelper.h"

#include "Logger.h"
#include "RegistryStore.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <functional>

namespace vistrel::registry {
namespace {

using velk::os::RegHive;

RegHive osHive(Hive hive)
{
    switch (hive) {
    case LocalMachine: return RegHive::LocalMachine;
    case ClassesRoot: return RegHive::ClassesRoot;
    default: return RegHive::CurrentUser;
    }
}

// String values: size / 2 units, trailing zero units dropped; anything but the two string types is absent.
std::optional<QString> readString(RegHive hive, const QString& keyPath, const QString& name)
{
    std::optional<velk::os::RegValue> v = velk::os::regQuery(hive, keyPath, name);
    if (!v || (v->type != velk::os::RegSz && v->type != velk::os::RegExpandSz))
        return std::nullopt;
    // The bytes 61 00 62 00 00 00 give three units, and dropping the final zero leaves "ab"; an
    // odd last byte is ignored.
    qsizetype units = v->data.size() / 2;
    QString s(units, QChar(0));
    for (qsizetype i = 0; i < units; ++i)
        s[i] = QChar(qFromLittleEndian<quint16>(v->data.constData() + 2 * i));
    while (!s.isEmpty() && s.back() == QChar(0))
        s.chop(1);
    return s;
}

// Portable separators for a path that came out of the registry.
QString slashes(QString path)
{
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

using RemovalTest = std::function<bool(const QString& exePath)>;

// Lists the subkeys once, before anything is deleted, and asks the test about each stored program
// path. Entries without a readable path are kept, and a failed deletion is logged without stopping
// the walk or adding to the count.
int walkNotifyIconSettings(const RemovalTest& shouldRemove)
{
    const QString parent = QStringLiteral("Control Panel\\NotifyIconSettings");
    if (!velk::os::regKeyExists(RegHive::CurrentUser, parent))
        return 0;
    const QStringList names = velk::os::regSubKeys(RegHive::CurrentUser, parent);
    int removed = 0;
    for (const QString& name : names) {
        std::optional<QString> exe =
            readString(RegHive::CurrentUser, parent + QLatin1Char('\\') + name, QStringLiteral("ExecutablePath"));
        if (!exe || exe->isEmpty() || !shouldRemove(*exe))
            continue;
        quint32 error = 0;
        if (velk::os::regDeleteTree(RegHive::CurrentUser, parent, name, &error)) {
            ++removed;
            logMessage(LogLevel::Info, QStringLiteral("tray-icon-cleanup"),
                       QStringLiteral("Removed stale NotifyIconSettings entry for %1").arg(*exe));
        } else {
            // The error code is padded to eight hex digits, so 5 is logged as 0x00000005.
            logMessage(LogLevel::Warn, QStringLiteral("tray-icon-cleanup"),
                       QStringLiteral("RegDeleteTree failed for %1 (0x%2)")
                           .arg(*exe)
                           .arg(error, 8, 16, QLatin1Char('0')));
        }
    }
    return removed;
}

} // namespace

// Stores UTF-16 units with a closing zero unit, as string values expect: "ab" takes (2 + 1) * 2 =
// 6 bytes, an empty string 2.
bool setString(const QString& keyPath, const QString& name, const QString& value)
{
    QByteArray data;
    data.reserve((value.size() + 1) * 2);
    for (QChar c : value) {
        char b[2];
        qToLittleEndian<quint16>(c.unicode(), b);
        data.append(b, 2);
    }
    data.append(2, '\0');
    return velk::os::regSetValue(RegHive::CurrentUser, keyPath, name, velk::os::RegSz, data);
}

bool setDword(const QString& keyPath, const QString& name, int value)
{
    char b[4];
    // Negative numbers survive the round trip: -1 is stored as FF FF FF FF, and getDword casts it
    // back to -1.
    qToLittleEndian<quint32>(static_cast<quint32>(value), b);
    return velk::os::regSetValue(RegHive::CurrentUser, keyPath, name, velk::os::RegDword, QByteArray(b, 4));
}

bool removeValue(const QString& keyPath, const QString& name)
{
    return velk::os::regDeleteValue(RegHive::CurrentUser, keyPath, name);
}

std::optional<int> getDword(const QString& keyPath, const QString& name)
{
    std::optional<velk::os::RegValue> v = velk::os::regQuery(RegHive::CurrentUser, keyPath, name);
    // At most 4 bytes are read: a longer value does not fit and counts as absent.
    if (!v || v->data.size() > 4 || v->type != velk::os::RegDword)
        return std::nullopt;
    // The zeros fill the high bytes when the stored data is shorter, so the two bytes 01 02 read
    // as 0x0201 = 513.
    char b[4] = {0, 0, 0, 0};
    std::copy(v->data.constBegin(), v->data.constEnd(), b);
    return static_cast<int>(qFromLittleEndian<quint32>(b));
}

std::optional<QString> getString(const QString& keyPath, const QString& name)
{
    return readString(RegHive::CurrentUser, keyPath, name);
}

std::optional<QString> getString(Hive hive, const QString& keyPath, const QString& name)
{
    return readString(osHive(hive), keyPath, name);
}

// Tries the machine's registration, then the user's, and returns the first that names an existing
// file; a stale machine entry therefore does not hide a good user entry.
QString appPath(const QString& exeName)
{
    const QString exe = exeName.trimmed();
    if (exe.isEmpty())
        return {};
    const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
    for (Hive hive : {LocalMachine, CurrentUser}) {
        std::optional<QString> value = getString(hive, key, QString());
        if (!value)
            continue;
        // Registered paths may be wrapped in quotes, which would make the file check fail.
        QString path = QString(*value).remove(QLatin1Char('"')).trimmed();
        if (path.contains(QLatin1Char('%'))) {
            QString expanded;
            int n = velk::os::expandEnvironmentStrings(path, &expanded, 4096);
            // A result outside 1 to 4096 counts as a failed expansion, and the path keeps its %
            // markers.
            if (n >= 1 && n <= 4096)
                path = expanded;
        }
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return slashes(path);
    }
    return {};
}

// An entry goes only when its file name matches one of the names, ignoring case, and the program
// no longer exists at the stored path; an installed copy keeps its icon entry.
int pruneStaleTrayIconEntries(const QStringList& exeNames)
{
    if (exeNames.isEmpty())
        return 0;
    return walkNotifyIconSettings([&exeNames](const QString& exePath) {
        const QString path = slashes(exePath);
        const QString file = QFileInfo(path).fileName();
        for (const QString& name : exeNames) {
            if (file.compare(name, Qt::CaseInsensitive) == 0)
                return !QFileInfo::exists(path);
        }
        return false;
    });
}

// Removes entries whether or not the program still exists, but only for programs directly in the
// folder: with C:/App as dir, an entry for C:/App/bin/x.exe stays.
int removeTrayIconEntriesForDir(const QString& dir)
{
    // An empty path would make QDir stand for the current working directory and match programs
    // there.
    if (dir.isEmpty())
        return 0;
    const QDir target(QDir::cleanPath(slashes(dir)));
    return walkNotifyIconSettings([&target](const QString& exePath) {
        const QString folder = QDir::cleanPath(QFileInfo(slashes(exePath)).absolutePath());
        return QDir(folder) == target;
    });
}

} // namespace vistrel::registry
