/*
 * Works out the folders of the running tool from the path of its program, and finds the host
 * program through the registry. The path functions form a chain from program file to folder to
 * tool root, and the tool's own folder, settings file and data folder build on that root, so an
 * unreadable program path travels down as an empty result. Results are not cached; a call asks the
 * system again. The names in these paths come from the tool record, which therefore has to be set
 * before they are asked for.
 */
#include "ToolIdentity.h"

#include "ProgramPath.h"
#include "Processes.h"
#include "RegistryHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

namespace velk {
namespace {

ToolInfo g_toolInfo;

QMutex g_exeOverrideMutex;
QString g_exeOverride;

bool isBinFolder(const QString& dir)
{
    return QFileInfo(dir).fileName().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0;
}

// Joins a folder and a relative part without doubling the separator after a root folder.
QString join(const QString& dir, const QString& rest)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + rest : dir + QLatin1Char('/') + rest;
}

} // namespace

void setToolInfo(const ToolInfo& info)
{
    g_toolInfo = info;
}

const ToolInfo& toolInfo()
{
    return g_toolInfo;
}

QString clean(const QString& path)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return p;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A drive root keeps its slash; a bare drive ("C:") gets none.
    static const QRegularExpression driveRoot(QStringLiteral("^[A-Za-z]:/"));
    const bool fromDriveRoot = driveRoot.match(p).hasMatch();
    p = QDir::cleanPath(p);
    // The length limit leaves "C:/" alone, which is three characters long and would otherwise
    // become a bare drive.
    while (p.size() > 3 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (fromDriveRoot && p.size() == 2 && p.at(1) == QLatin1Char(':'))
        p += QLatin1Char('/');
    return p;
}

bool samePath(const QString& a, const QString& b)
{
    QFileInfo fa(a), fb(b);
    // Canonical paths resolve links, so two spellings of one folder match, but they are empty for
    // something that does not exist. Hence both must exist; otherwise the cleaned texts are
    // compared, and two empty paths count as the same.
    if (!a.isEmpty() && !b.isEmpty() && fa.exists() && fb.exists())
        return fa.canonicalFilePath().compare(fb.canonicalFilePath(), Qt::CaseInsensitive) == 0;
    return clean(a).compare(clean(b), Qt::CaseInsensitive) == 0;
}

bool insideOrSame(const QString& path, const QString& dir)
{
    if (path.isEmpty() || dir.isEmpty())
        return false;
    QFileInfo fp(path), fd(dir);
    if (!fp.exists() || !fd.exists())
        return false;
    const QString p = fp.canonicalFilePath();
    const QString d = fd.canonicalFilePath();
    if (p.compare(d, Qt::CaseInsensitive) == 0)
        return true;
    // The separator belongs to the prefix: without it "C:/Tools2" would count as inside
    // "C:/Tools".
    return p.startsWith(join(d, QString()), Qt::CaseInsensitive);
}

QString exeFile()
{
    {
        QMutexLocker lock(&g_exeOverrideMutex);
        if (!g_exeOverride.isEmpty())
            return clean(g_exeOverride);
    }
    return clean(velk::os::programFile());
}

QString exeDir()
{
    const QString exe = exeFile();
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

QString toolRoot()
{
    const QString dir = exeDir();
    // A program in "D:/Tool/bin" has the root "D:/Tool"; in a folder of another name, that folder
    // itself is the root.
    if (dir.isEmpty() || !isBinFolder(dir))
        return dir;
    return QFileInfo(dir).absolutePath();
}

bool insideVistrel()
{
    const QString dir = exeDir();
    return !dir.isEmpty() && isBinFolder(dir) && QFileInfo::exists(join(toolRoot(), QStringLiteral("bin/Vistrel.exe")));
}

bool integratedIn(const QString& root)
{
    if (root.isEmpty())
        return false;
    return QFileInfo(join(root, QStringLiteral("bin/") + toolInfo().name + QStringLiteral(".exe"))).isFile();
}

QString settingsPath()
{
    const QString dir = ownDir();
    return dir.isEmpty() ? QString() : join(dir, toolInfo().name + QStringLiteral(".json"));
}

QString ownDir()
{
    const QString root = toolRoot();
    if (root.isEmpty())
        return root;
    return insideVistrel() ? join(root, toolInfo().name) : root;
}

QString dataDir()
{
    const QString root = toolRoot();
    if (root.isEmpty() || toolInfo().dataFolder.isEmpty())
        return {};
    // Built on the tool root, not on ownDir(), so inside the host this folder lies beside the
    // tool's own sub-folder.
    return join(root, toolInfo().dataFolder);
}

QString vistrelRoot()
{
    std::optional<QString> value =
        vistrel::registry::getString(QStringLiteral("Software\\Vistrel"), QStringLiteral("InstallPath"));
    if (!value)
        return {};
    const QString root = clean(*value);
    // The registry entry counts only while the host's program exists there, so an entry left
    // behind by a removed install gives an empty result.
    if (root.isEmpty() || !QFileInfo::exists(join(root, QStringLiteral("bin/Vistrel.exe"))))
        return {};
    return root;
}

bool vistrelRunning()
{
    return vistrel::processes::isRunning(QStringLiteral("Vistrel.exe"));
}

QString expandRoot(const QString& path, const QString& root)
{
    QString host = clean(!root.isEmpty() ? root : vistrelRoot());
    if (host.isEmpty() && insideVistrel())
        host = toolRoot();
    QString result = path;
    result.replace(QStringLiteral("%VistrelRoot%"), host, Qt::CaseInsensitive);
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

namespace detail {

void setExeFileForTest(const QString& path)
{
    QMutexLocker lock(&g_exeOverrideMutex);
    g_exeOverride = path;
}

} // namespace detail

} // namespace velk
