#include "Install.h"

#include "Localize.h"
#include "SystemFiles.h"
#include "ToolIdentity.h"
#include "Widgets.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <thread>

namespace velk {

const QStringList kExportDlls = {
    QStringLiteral("Qt6Core.dll"),        QStringLiteral("Qt6Gui.dll"),       QStringLiteral("Qt6Widgets.dll"),
    QStringLiteral("Qt6Svg.dll"),         QStringLiteral("libgcc_s_seh-1.dll"), QStringLiteral("libstdc++-6.dll"),
    QStringLiteral("libwinpthread-1.dll"),
};
const QStringList kExportPluginDirs = {
    QStringLiteral("platforms"), QStringLiteral("styles"), QStringLiteral("imageformats"),
    QStringLiteral("iconengines"), QStringLiteral("generic"),
};

namespace {

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString name()
{
    return toolInfo().name;
}

bool holdsAnyFile(const Transfer& t)
{
    if (!QFileInfo(t.from).isDir())
        return false;
    const QDir::Filters kinds = QDir::Files | QDir::Hidden | QDir::System;
    if (!t.filters.isEmpty())
        return !QDir(t.from).entryList(t.filters, kinds).isEmpty();
    QDirIterator it(t.from, kinds, QDirIterator::Subdirectories);
    return it.hasNext();
}

QJsonObject withoutName(QJsonObject obj)
{
    obj.remove(QStringLiteral("name"));
    return obj;
}

bool readObject(const QString& path, QJsonObject* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &e);
    if (e.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

// Appends the source's array items under `key` to the destination file; false when it cannot merge.
bool mergeJson(const QString& src, const QString& dst, const QString& key)
{
    QJsonObject s, d;
    if (!readObject(src, &s) || !readObject(dst, &d))
        return false;
    QJsonArray target = d.value(key).toArray();
    QSet<QString> names;
    for (const QJsonValue& v : target)
        names.insert(v.toObject().value(QStringLiteral("name")).toString());
    static const QRegularExpression numbered(QStringLiteral("^ \\((\\d+)\\)$"));
    const QJsonArray incoming = s.value(key).toArray();
    for (const QJsonValue& sv : incoming) {
        QJsonObject item = sv.toObject();
        const QString n = item.value(QStringLiteral("name")).toString();
        bool present = false, clash = false;
        for (const QJsonValue& dv : std::as_const(target)) {
            const QJsonObject other = dv.toObject();
            const QString m = other.value(QStringLiteral("name")).toString();
            const bool sameName = m == n;
            const bool numberedName = m.startsWith(n) && numbered.match(m.mid(n.size())).hasMatch();
            if ((sameName || numberedName) && withoutName(item) == withoutName(other)) {
                present = true;
                break;
            }
            if (sameName)
                clash = true;
        }
        if (present)
            continue;
        QString finalName = n;
        if (clash) {
            for (int k = 2;; ++k) {
                finalName = QStringLiteral("%1 (%2)").arg(n).arg(k);
                if (!names.contains(finalName))
                    break;
            }
            item.insert(QStringLiteral("name"), finalName);
        }
        names.insert(finalName);
        target.append(item);
    }
    d.insert(key, target);
    QSaveFile out(dst);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(d).toJson(QJsonDocument::Indented));
    return out.commit();
}

QString mergeKeyFor(const QString& rel)
{
    QString key;
    for (const QString& rule : toolInfo().mergeRules) {
        const qsizetype colon = rule.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        if (rule.left(colon).compare(rel, Qt::CaseInsensitive) == 0)
            key = rule.mid(colon + 1);
    }
    return key;
}

// Whether something of that name is there, also a link that points nowhere.
bool present(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

bool sameBytes(const QString& a, const QString& b)
{
    // Only regular files are opened: a pipe would block the open.
    if (!os::isRegularFile(a) || !os::isRegularFile(b))
        return false;
    QFile fa(a), fb(b);
    if (fa.size() != fb.size() || !fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 chunk = 1048576;
    for (;;) {
        const QByteArray x = fa.read(chunk);
        const QByteArray y = fb.read(chunk);
        if (x != y)
            return false;
        if (x.isEmpty())
            return true;
    }
}

// The first free " (n)" name for `dst`; ".mp4" becomes " (2).mp4". When a numbered name already holds the
// bytes of `src` (a run cut short had stored it there), that name is returned and `already` set.
QString freeName(const QString& dst, const QString& src, bool* already)
{
    const QFileInfo fi(dst);
    const QString dir = fi.absolutePath();
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    *already = false;
    for (int k = 2;; ++k) {
        const QString candidate = QStringLiteral("%1/%2 (%3)%4").arg(dir, base).arg(k).arg(ext);
        if (!present(candidate))
            return candidate;
        if (sameBytes(src, candidate)) {
            *already = true;
            return candidate;
        }
    }
}

// Removes what copies cut short left in a destination folder; never the copy another install is writing.
void tidyParts(const QString& dir)
{
    for (const QFileInfo& fi : QDir(dir).entryInfoList({QStringLiteral(".*.velk-part")}, QDir::Files | QDir::Hidden)) {
        if (!fi.isSymLink() && os::stalePart(fi.filePath()))
            os::removeFile(fi.filePath());
    }
}

bool isSystemFolder(const QString& dir)
{
    static const char* const system[] = {"/",         "/bin",      "/boot",      "/dev",   "/etc",
                                         "/home",     "/lib",      "/lib32",     "/lib64", "/media",
                                         "/mnt",      "/opt",      "/proc",      "/root",  "/run",
                                         "/sbin",     "/srv",      "/sys",       "/tmp",   "/usr",
                                         "/usr/bin",  "/usr/lib",  "/usr/local", "/usr/local/bin",
                                         "/usr/share", "/var",     "/var/tmp"};
    for (const char* s : system) {
        if (samePath(dir, QString::fromLatin1(s)))
            return true;
    }
    return samePath(dir, QDir::tempPath());
}

void pause300()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool isDriveRoot(const QString& dir)
{
    static const QRegularExpression driveRoot(QStringLiteral("^[A-Za-z]:/?$"));
    return dir == QLatin1String("/") || driveRoot.match(dir).hasMatch();
}

// Why nothing of the user's may leave `dir` or go from it to the recycle bin: a translated line; empty when
// the folder is none of the user's or the system's own.
QString protectedFolder(const QString& dir)
{
    const QString d = native(dir);
    if (isDriveRoot(dir) || os::isMountPoint(dir))
        return L("Your data stays in %1: it is the top folder of a drive.").arg(d);
    if (samePath(dir, os::homeDir()))
        return L("Your data stays in %1: it is your home folder.").arg(d);
    if (samePath(dir, QDir::tempPath()))
        return L("Your data stays in %1: it is the folder for temporary files.").arg(d);
    if (insideOrSame(os::homeDir(), dir) || isSystemFolder(dir))
        return L("Your data stays in %1: it is a system folder.").arg(d);
    return {};
}

bool isProgramName(const QString& n)
{
    // The program carries ".exe" in the host's naming; the stand-alone build on this system has none.
    return n == name() || n == name() + QStringLiteral(".exe");
}

bool binHoldsProgram(const QString& dir)
{
    const QString program = dir + QStringLiteral("/bin/") + name();
    return os::isRegularFile(program + QStringLiteral(".exe")) || os::isRegularFile(program);
}

// One entry of the tool's "bin" folder that is the tool's own: the program and the files it takes along,
// programs and libraries (told by their first bytes), and Qt plug-in folders holding nothing but libraries.
// Anything else there (notes, pictures, recordings) is the user's.
bool ownBinEntry(const QFileInfo& e)
{
    if (e.isSymLink())
        return false;
    const QString n = e.fileName();
    if (e.isDir()) {
        if (!kExportPluginDirs.contains(n, Qt::CaseInsensitive))
            return false;
        QDirIterator it(e.filePath(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo f = it.fileInfo();
            if (f.isSymLink() || (!f.isDir() && !os::isProgramFile(f.filePath())))
                return false;
        }
        return true;
    }
    const ToolInfo& info = toolInfo();
    if (isProgramName(n) || info.programFiles.contains(n) || info.exportFiles.contains(n))
        return os::isRegularFile(e.filePath());
    return os::isProgramFile(e.filePath());
}

// The tool's own entries of a "bin" folder; `all` tells whether it holds nothing else.
QFileInfoList ownBinEntries(const QString& bin, bool* all)
{
    QFileInfoList own;
    bool every = true;
    for (const QFileInfo& e :
         QDir(bin).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (ownBinEntry(e))
            own << e;
        else
            every = false;
    }
    if (all)
        *all = every;
    return own;
}

// A "bin" folder of the tool with the program in it (its other entries may be the user's).
bool toolBin(const QString& dir, const QFileInfo& e)
{
    return !e.isSymLink() && e.isDir() && e.fileName() == QLatin1String("bin") && binHoldsProgram(dir);
}

// One entry at the top of a tool folder: the tool's own (program copies, "bin" with the program, the settings
// file, the reference media), its data, or something of the user's.
enum class Entry { Own, Data, Foreign };

Entry classify(const QString& dir, const QFileInfo& e)
{
    const ToolInfo& info = toolInfo();
    const QString n = e.fileName();
    if (e.isSymLink())
        return Entry::Foreign;
    if (e.isDir()) {
        if (toolBin(dir, e)) {
            // Only the tool's own when the user keeps nothing of theirs in it.
            bool all = false;
            ownBinEntries(e.filePath(), &all);
            return all ? Entry::Own : Entry::Foreign;
        }
        if ((!info.dataFolder.isEmpty() && n == info.dataFolder) || info.dataFolders.contains(n))
            return Entry::Data;
        return Entry::Foreign;
    }
    if (!os::isRegularFile(e.filePath()))
        return Entry::Foreign;
    if (isProgramName(n) || n == name() + QStringLiteral(".json") || info.referenceFiles.contains(n))
        return Entry::Own;
    if (QDir::match(info.dataPatterns, n))
        return Entry::Data;
    return Entry::Foreign;
}

QFileInfoList topEntries(const QString& dir)
{
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What happens to the data of the tool folder `dir` on the way into the host `hostRoot`.
enum class DataHome {
    Kept,   // it stays where it is; `note` says why
    Own,    // the folder holds nothing but the tool's files and its data: the data moves
    Shared, // the user keeps other files there too: the data is copied, the originals stay
};

DataHome dataHome(const QString& dir, const QString& hostRoot, QString* note)
{
    const QString n = name();
    if (os::sameFile(dir, hostRoot + QLatin1Char('/') + n)) {
        *note = L("Your data stays in %1: it already is the data folder of %2 in Vistrel.").arg(native(dir), n);
        return DataHome::Kept;
    }
    *note = protectedFolder(dir);
    if (!note->isEmpty())
        return DataHome::Kept;
    if (!os::isRegularFile(dir + QLatin1Char('/') + n + QStringLiteral(".exe"))) {
        *note = L("Your data stays in %1: it is not a folder of %2.").arg(native(dir), n);
        return DataHome::Kept;
    }
    for (const QFileInfo& e : topEntries(dir)) {
        if (classify(dir, e) == Entry::Foreign)
            return DataHome::Shared;
    }
    return DataHome::Own;
}

// What may go to the recycle bin of an old tool folder after the move: the whole folder when it holds nothing
// but the tool's own files, else only those. Nothing at all from a folder that is not the old tool's (both
// program copies), one of the user's or the system's folders, or one a host uses (its root, anything around or
// inside it, its data folder for the tool wherever that link leads).
struct OldFolder {
    bool whole = false;
    QStringList own; // the own entries when not whole
    bool any() const { return whole || !own.isEmpty(); }
};

OldFolder oldFolder(const QString& dir, const QStringList& hostRoots)
{
    if (!detail::ownToolFolder(dir) || QFileInfo(dir).isSymLink() || !binHoldsProgram(dir))
        return {};
    for (const QString& host : hostRoots) {
        if (host.isEmpty())
            continue;
        const QString data = host + QLatin1Char('/') + name();
        if (insideOrSame(host, dir) || insideOrSame(dir, host) || insideOrSame(dir, data) || insideOrSame(data, dir))
            return {};
    }
    OldFolder plan;
    plan.whole = true;
    for (const QFileInfo& e : topEntries(dir)) {
        if (classify(dir, e) == Entry::Own) {
            plan.own << e.filePath();
            continue;
        }
        plan.whole = false;
        // A "bin" where the user keeps files of theirs stays with them; only the tool's own leave it.
        if (toolBin(dir, e)) {
            for (const QFileInfo& b : ownBinEntries(e.filePath(), nullptr))
                plan.own << b.filePath();
        }
    }
    if (plan.whole)
        plan.own.clear();
    return plan;
}

bool trashOld(const QString& dir, const OldFolder& plan)
{
    if (plan.whole)
        return os::moveToTrash(dir);
    bool all = true;
    for (const QString& e : plan.own) {
        if (present(e) && !os::moveToTrash(e))
            all = false;
    }
    return all;
}

// Whether `path` (resolved) is `dir` (resolved) or lies below it; letter case ignored, to be safe.
bool resolvedInside(const QString& path, const QString& dir)
{
    const QString p = os::resolvedPath(path);
    const QString d = os::resolvedPath(dir);
    if (p.isEmpty() || d.isEmpty())
        return false;
    return p.compare(d, Qt::CaseInsensitive) == 0 ||
           p.startsWith(d.endsWith(QLatin1Char('/')) ? d : d + QLatin1Char('/'), Qt::CaseInsensitive);
}

} // namespace

QVersionNumber vistrelQtVersion(const QString& root)
{
    return os::peFileVersion(native(root + QStringLiteral("/bin/Qt6Core.dll")));
}

namespace detail {

bool (*hostRunning)() = &vistrelRunning;

bool copyOver(const QString& src, const QString& dst)
{
    QDir().mkpath(QFileInfo(dst).absolutePath());
    // The copy replaces what is there in one step, never through a link, and only once it is whole; never the
    // same file under another name (replacing the one would destroy the other).
    return os::copyFile(src, dst, true);
}

bool qtCompatible(const QString& root, QString* err)
{
    const QVersionNumber v = vistrelQtVersion(root);
    if (v.isNull()) {
        if (err)
            *err = L("The Qt version of Vistrel could not be determined:\n%1")
                       .arg(native(root + QStringLiteral("/bin/Qt6Core.dll")));
        return false;
    }
    const QVersionNumber need(6, 11, 1);
    if (need > v) {
        if (err)
            *err = L("Vistrel uses Qt %1, %2 needs Qt %3. Please update Vistrel first.")
                       .arg(v.toString(), name(), need.toString());
        return false;
    }
    return true;
}

bool copyProgram(const QString& root, QString* err)
{
    struct Pair {
        QString src, dst;
        bool existed = false;
    };
    const QString n = name();
    const QString tr = toolRoot();
    QList<Pair> pairs;
    pairs.append({tr + QLatin1Char('/') + n + QStringLiteral(".exe"), root + QLatin1Char('/') + n + QStringLiteral(".exe")});
    pairs.append({exeFile(), root + QStringLiteral("/bin/") + n + QStringLiteral(".exe")});
    for (const QString& f : toolInfo().programFiles)
        pairs.append({exeDir() + QLatin1Char('/') + f, root + QStringLiteral("/bin/") + f});

    const auto fail = [&](int i) {
        if (err)
            *err = L("Could not copy:\n%1\n->\n%2").arg(native(pairs[i].src), native(pairs[i].dst));
        return false;
    };
    const auto newOf = [](const Pair& p) { return p.dst + QStringLiteral(".new"); };
    const auto oldOf = [](const Pair& p) { return p.dst + QStringLiteral(".old"); };

    // What an earlier run cut short left behind: a staged or half-written copy goes; a kept old version is put
    // back where its file is missing (a run of an older build renamed it away), else it goes too.
    for (const Pair& p : pairs) {
        tidyParts(QFileInfo(p.dst).absolutePath());
        os::removeFile(newOf(p));
        if (present(oldOf(p)) && !present(p.dst))
            os::replaceFile(oldOf(p), p.dst);
        os::removeFile(oldOf(p));
    }
    for (int i = 0; i < pairs.size(); ++i) {
        if (!os::isRegularFile(pairs[i].src) || !copyOver(pairs[i].src, newOf(pairs[i]))) {
            for (int j = 0; j <= i; ++j)
                os::removeFile(newOf(pairs[j]));
            return fail(i);
        }
    }
    // The old version keeps a second name for the roll-back, and the new one replaces it in one rename: at every
    // moment each program file is either the old or the new version.
    for (int i = 0; i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        p.existed = present(p.dst);
        const bool ok = (!p.existed || os::linkOrCopy(p.dst, oldOf(p))) && os::replaceFile(newOf(p), p.dst);
        if (!ok) {
            if (p.existed && !present(p.dst))
                os::replaceFile(oldOf(p), p.dst);
            os::removeFile(oldOf(p));
            for (int j = 0; j < i; ++j) {
                if (pairs[j].existed)
                    os::replaceFile(oldOf(pairs[j]), pairs[j].dst);
                else
                    os::removeFile(pairs[j].dst);
                os::removeFile(oldOf(pairs[j]));
            }
            for (int k = i; k < pairs.size(); ++k)
                os::removeFile(newOf(pairs[k]));
            return fail(i);
        }
    }
    for (const Pair& p : pairs)
        os::removeFile(oldOf(p));
    QDir().mkpath(root + QLatin1Char('/') + n);
    const QString standAlone = tr + QLatin1Char('/') + n + QStringLiteral(".json");
    const QString inside = root + QLatin1Char('/') + n + QLatin1Char('/') + n + QStringLiteral(".json");
    // Written whole or not at all, and never over settings the host's copy already has.
    if (os::isRegularFile(standAlone) && !present(inside))
        os::copyFile(standAlone, inside, false);
    return true;
}

QList<Transfer> dataTransfers(const QString& fromRoot, const QString& fromOwn, const QString& toRoot,
                              const QString& toOwn)
{
    const ToolInfo& info = toolInfo();
    QList<Transfer> list;
    const auto add = [&](const Transfer& t) {
        if (holdsAnyFile(t))
            list.append(t);
    };
    if (!info.dataFolder.isEmpty())
        add({fromRoot + QLatin1Char('/') + info.dataFolder, toRoot + QLatin1Char('/') + info.dataFolder, {}});
    if (!info.dataPatterns.isEmpty())
        add({fromOwn, toOwn, info.dataPatterns});
    for (const QString& d : info.dataFolders)
        add({fromOwn + QLatin1Char('/') + d, toOwn + QLatin1Char('/') + d, {}});
    return list;
}

void transferTree(const QString& from, const QString& to, bool move, TreeStats& stats, const QStringList& filters)
{
    // One folder under two names (a link, or the tool unpacked into the host's data folder): every file is
    // already where it belongs, and moving it onto itself would remove it.
    if (os::sameFile(from, to))
        return;
    if (filters.isEmpty() && (resolvedInside(to, from) || resolvedInside(from, to)))
        return;
    const QDir::Filters kinds = QDir::Files | QDir::Hidden | QDir::System;
    QStringList files;
    if (!filters.isEmpty()) {
        for (const QFileInfo& fi : QDir(from).entryInfoList(filters, kinds, QDir::Name))
            files << fi.filePath();
    } else {
        QDirIterator it(from, kinds, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
    }
    const QDir base(from);
    QSet<QString> tidied;
    for (const QString& f : files) {
        // A pipe, a socket or a device is no data; opening a pipe would wait for a writer for ever.
        if (!os::isRegularFile(f)) {
            stats.skipped << native(f);
            continue;
        }
        const QString rel = base.relativeFilePath(f);
        QString dst = to + QLatin1Char('/') + rel;
        const QString folder = QFileInfo(dst).absolutePath();
        QDir().mkpath(folder);
        if (!tidied.contains(folder)) {
            tidyParts(folder);
            tidied.insert(folder);
        }
        if (os::sameFile(f, dst)) {
            ++stats.identical;
            continue;
        }
        if (present(dst)) {
            const QString key = mergeKeyFor(rel);
            if (!key.isEmpty() && os::isRegularFile(dst) && mergeJson(f, dst, key)) {
                ++stats.merged;
                if (move)
                    os::removeFile(f);
                continue;
            }
            bool already = sameBytes(f, dst);
            if (!already) {
                dst = freeName(dst, f, &already);
                if (!already)
                    ++stats.renamed;
            }
            if (already) {
                ++stats.identical;
                // Its bytes stay in the other file; never when that name only leads back to this one.
                if (move && !os::sameFile(f, dst) && !os::removeFile(f))
                    stats.failed << native(f);
                continue;
            }
        }
        const bool ok = move ? os::moveFile(f, dst) : os::copyFile(f, dst, false);
        if (ok)
            ++stats.moved;
        else
            stats.failed << native(f);
    }
    if (move && filters.isEmpty()) {
        QStringList dirs;
        QDirIterator it(from, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            dirs << it.next();
        std::sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& d : dirs)
            QDir().rmdir(d);
    }
}

bool ownToolFolder(const QString& root)
{
    const QString r = clean(root);
    if (r.isEmpty() || !QFileInfo(r).isDir() || !protectedFolder(r).isEmpty())
        return false;
    return os::isRegularFile(r + QLatin1Char('/') + name() + QStringLiteral(".exe"));
}

} // namespace detail

QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                const QString& checkText, bool* checked)
{
    QMessageBox mb(icon, title, text, buttons, parent);
    mb.setDefaultButton(defaultButton);
    const struct {
        QMessageBox::StandardButton b;
        const char* key;
    } labels[] = {{QMessageBox::Yes, "Yes"},
                  {QMessageBox::No, "No"},
                  {QMessageBox::Ok, "OK"},
                  {QMessageBox::Cancel, "Cancel"},
                  {QMessageBox::Retry, "Retry"}};
    for (const auto& l : labels) {
        if (QAbstractButton* b = mb.button(l.b))
            b->setText(L(l.key));
    }
    QCheckBox* check = nullptr;
    if (!checkText.isEmpty()) {
        check = new QCheckBox(checkText, &mb);
        mb.setCheckBox(check);
    }
    mb.setStyleSheet(messageBoxSheet());
    mb.exec();
    if (checked)
        *checked = check && check->isChecked();
    QAbstractButton* clicked = mb.clickedButton();
    return clicked ? mb.standardButton(clicked) : QMessageBox::NoButton;
}

void info(QWidget* parent, const QString& title, const QString& text)
{
    box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void warn(QWidget* parent, const QString& title, const QString& text)
{
    box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool installInto(const QString& root, QString* err, QStringList* notes)
{
    const QString r = clean(root);
    const auto failWith = [&](const QString& text) {
        if (err)
            *err = text;
        return false;
    };
    const auto note = [&](const QString& text) {
        if (notes)
            *notes << text;
    };
    if (r.isEmpty() || !QFileInfo::exists(r + QStringLiteral("/bin/Vistrel.exe")))
        return failWith(L("No Vistrel found in %1.").arg(native(r)));
    if (samePath(toolRoot(), r))
        return failWith(L("%1 already runs from this Vistrel folder.").arg(name()));
    if (!detail::qtCompatible(r, err) || !detail::copyProgram(r, err))
        return false;
    const QString tr = toolRoot();
    const QList<Transfer> transfers = detail::dataTransfers(tr, ownDir(), r, r + QLatin1Char('/') + name());
    if (transfers.isEmpty())
        return true;
    QString why;
    const DataHome home = dataHome(tr, r, &why);
    if (home == DataHome::Kept) {
        note(why);
        return true;
    }
    // Data only moves out of a folder that is the tool's alone; from any other it is copied.
    const bool move = home == DataHome::Own;
    for (const Transfer& t : transfers) {
        TreeStats stats;
        detail::transferTree(t.from, t.to, move, stats, t.filters);
        for (const QString& s : std::as_const(stats.skipped))
            note(L("Skipped, not a regular file: %1").arg(s));
        if (!stats.failed.isEmpty())
            return failWith((move ? L("Some files could not be moved:\n%1") : L("Some files could not be copied:\n%1"))
                                .arg(stats.failed.first()));
    }
    if (!move)
        note(L("Your data was copied to Vistrel; the originals stay in %1, because other files are kept there too.")
                 .arg(native(tr)));
    return true;
}

bool exportTool(const QString& target, QString* err, QStringList* notes)
{
    const QString root = toolRoot();
    const QString n = name();
    const auto failWith = [&](const QString& text) {
        if (err)
            *err = text;
        return false;
    };
    const auto liesInside = [&](const QString& path) {
        return failWith(
            L("The target folder lies inside this Vistrel folder:\n%1\nPlease choose a folder outside of it.")
                .arg(native(path)));
    };
    if (!insideVistrel())
        return failWith(L("This program does not run from a Vistrel folder."));
    if (target.trimmed().isEmpty())
        return failWith(L("No target folder given."));
    const QString t = clean(target);
    const QString cleanRoot = clean(root);
    if (samePath(t, cleanRoot) || insideOrSame(t, cleanRoot) || t.startsWith(cleanRoot + QLatin1Char('/'), Qt::CaseInsensitive) ||
        resolvedInside(t, cleanRoot))
        return liesInside(t);

    // The whole export as a list of copies, checked before anything is written.
    struct Copy {
        QString src, dst, shown; // `shown`: the destination the failure message names
    };
    const QString dest = t + QLatin1Char('/') + n;
    const QString bin = dest + QStringLiteral("/bin");
    const QString exe = n + QStringLiteral(".exe");
    QList<Copy> copies;
    QStringList skipped;
    copies.append({root + QLatin1Char('/') + exe, dest + QLatin1Char('/') + exe, dest + QLatin1Char('/') + exe});
    copies.append({exeDir() + QLatin1Char('/') + exe, bin + QLatin1Char('/') + exe, bin + QLatin1Char('/') + exe});
    for (const QString& f : toolInfo().programFiles + toolInfo().exportFiles)
        copies.append({exeDir() + QLatin1Char('/') + f, bin + QLatin1Char('/') + f, bin});
    for (const QString& dll : kExportDlls) {
        const QString src = root + QStringLiteral("/bin/") + dll;
        if (os::isRegularFile(src))
            copies.append({src, bin + QLatin1Char('/') + dll, bin});
        else if (present(src))
            skipped << native(src);
    }
    QStringList folders{dest, bin};
    for (const QString& dir : kExportPluginDirs) {
        const QString srcDir = root + QStringLiteral("/bin/") + dir;
        if (!QFileInfo(srcDir).isDir())
            continue;
        folders << bin + QLatin1Char('/') + dir;
        QDirIterator it(srcDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& f : files) {
            const QString dst = bin + QLatin1Char('/') + dir + QLatin1Char('/') + QDir(srcDir).relativeFilePath(f);
            if (os::isRegularFile(f))
                copies.append({f, dst, dst});
            else
                skipped << native(f);
        }
    }
    const QString settings = root + QLatin1Char('/') + n + QLatin1Char('/') + n + QStringLiteral(".json");
    const QString settingsCopy = dest + QLatin1Char('/') + n + QStringLiteral(".json");
    const QList<Transfer> transfers = detail::dataTransfers(root, root + QLatin1Char('/') + n, dest, dest);
    QStringList written; // every file the export writes
    for (const Copy& c : std::as_const(copies))
        written << c.dst;
    written << settingsCopy;
    for (const Transfer& tr : transfers) {
        folders << tr.to;
        for (const QFileInfo& fi : QDir(tr.from).entryInfoList(tr.filters, QDir::Files | QDir::Hidden | QDir::System))
            written << tr.to + QLatin1Char('/') + fi.fileName();
    }
    // A link inside the target (or a host folder named like the tool, exported into its parent) can lead back
    // into the host: every folder and file written is resolved and must lie outside the host and its sources.
    const QStringList sources{cleanRoot, cleanRoot + QLatin1Char('/') + n, exeDir()};
    for (const QString& path : std::as_const(folders) + written) {
        for (const QString& src : sources) {
            if (resolvedInside(path, src))
                return liesInside(path);
        }
    }
    for (const Copy& c : std::as_const(copies)) {
        if (os::sameFile(c.src, c.dst) || resolvedInside(c.dst, c.src))
            return liesInside(c.dst);
    }

    if (!QDir().mkpath(bin))
        return failWith(L("The target folder could not be created:\n%1").arg(native(dest)));
    for (const Copy& c : std::as_const(copies)) {
        if (!detail::copyOver(c.src, c.dst))
            return failWith(L("Could not copy:\n%1\n->\n%2").arg(native(c.src), native(c.shown)));
    }
    if (os::isRegularFile(settings))
        detail::copyOver(settings, settingsCopy);
    for (const Transfer& tr : transfers) {
        TreeStats stats;
        detail::transferTree(tr.from, tr.to, false, stats, tr.filters);
        skipped << stats.skipped;
        if (!stats.failed.isEmpty())
            return failWith(L("Could not copy:\n%1\n->\n%2").arg(stats.failed.first(), native(tr.to)));
    }
    if (notes) {
        for (const QString& s : std::as_const(skipped))
            *notes << L("Skipped, not a regular file: %1").arg(s);
    }
    return true;
}

bool offerMove(QWidget* parent, bool* noMoveAsk)
{
    const QString root = vistrelRoot();
    const QString tr = toolRoot();
    const QString n = name();
    const QString title = L("Move into Vistrel");
    if (root.isEmpty() || insideVistrel() || integratedIn(root) || (noMoveAsk && *noMoveAsk))
        return false;
    if (QFileInfo(exeDir()).fileName().compare(QLatin1String("bin"), Qt::CaseInsensitive) != 0)
        return false;
    if (!QFileInfo::exists(tr + QLatin1Char('/') + n + QStringLiteral(".exe")))
        return false;

    bool dontAsk = false;
    const auto answer = box(parent, QMessageBox::Question, title,
                            L("Vistrel is installed on this PC:\n%1\n\nMove %2 into Vistrel? %2 then starts from "
                              "Vistrel's folder and can be opened directly from Vistrel.")
                                .arg(native(root), n),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                            L("Don't ask again (can be undone in the settings)"), &dontAsk);
    if (answer != QMessageBox::Yes) {
        if (dontAsk && noMoveAsk)
            *noMoveAsk = true;
        return false;
    }
    while (detail::hostRunning()) {
        if (box(parent, QMessageBox::Warning, title, L("Vistrel is running. Please close Vistrel first."),
                QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry) != QMessageBox::Retry)
            return false;
    }
    QString err;
    if (!detail::qtCompatible(root, &err) || !detail::copyProgram(root, &err)) {
        warn(parent, title, err);
        return false;
    }

    const QList<Transfer> transfers = detail::dataTransfers(tr, tr, root, root + QLatin1Char('/') + n);
    QString note;
    const DataHome home = transfers.isEmpty() ? DataHome::Own : dataHome(tr, root, &note);
    if (home == DataHome::Kept) {
        // Said with the restart below; the data question is not asked.
    } else if (!transfers.isEmpty()) {
        note.clear();
        // Data only moves out of a folder that is the tool's alone; from any other it is copied.
        const bool move = home == DataHome::Own;
        QStringList from, to;
        for (const Transfer& t : transfers) {
            from << native(t.filters.isEmpty() ? t.from : t.from + QLatin1Char('/') + t.filters.join(QStringLiteral(", ")));
            to << native(t.to);
        }
        const QString question =
            move ? L("Move your data to Vistrel as well?\n\n%1\n->\n%2\n\nFiles already there are kept; new files with "
                     "the same name get a suffix like \" (2)\".")
                 : L("Copy your data to Vistrel as well?\n\n%1\n->\n%2\n\nOther files are kept in that folder too, so "
                     "the originals stay there. Files already there are kept; new files with the same name get a "
                     "suffix like \" (2)\".");
        if (box(parent, QMessageBox::Question, title,
                question.arg(from.join(QLatin1Char('\n')), to.join(QLatin1Char('\n'))),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes) {
            TreeStats stats;
            for (const Transfer& t : transfers)
                detail::transferTree(t.from, t.to, move, stats, t.filters);
            QString summary =
                (move ? L("Data moved: %1 files, %2 of them renamed, %3 merged, %4 identical skipped.")
                      : L("Data copied: %1 files, %2 of them renamed, %3 merged, %4 identical skipped."))
                    .arg(stats.moved)
                    .arg(stats.renamed)
                    .arg(stats.merged)
                    .arg(stats.identical);
            for (const QString& s : stats.skipped.mid(0, 12))
                summary += QLatin1Char('\n') + L("Skipped, not a regular file: %1").arg(s);
            info(parent, title, summary);
            if (!stats.failed.isEmpty())
                warn(parent, title,
                     (move ? L("Some files could not be moved:\n%1") : L("Some files could not be copied:\n%1"))
                         .arg(stats.failed.mid(0, 12).join(QLatin1Char('\n'))));
        }
    }
    // Asked only for what the restarted copy will really remove.
    const OldFolder old = oldFolder(tr, {root});
    bool trashOldFolder = false;
    if (old.whole) {
        trashOldFolder = box(parent, QMessageBox::Question, title,
                             L("Delete the old folder?\n\n%1\n\nIt goes to the Recycle Bin.").arg(native(tr)),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    } else if (old.any()) {
        trashOldFolder = box(parent, QMessageBox::Question, title,
                             L("Remove the old copy of %1?\n\n%2\n\nIts program files, settings and reference media go "
                               "to the Recycle Bin; your other files in this folder stay.")
                                 .arg(n, native(tr)),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    QString restarts = L("%1 is now part of Vistrel and restarts from there.").arg(n);
    if (!note.isEmpty())
        restarts += QStringLiteral("\n\n") + note;
    info(parent, title, restarts);

    const QString program = root + QStringLiteral("/bin/") + n + QStringLiteral(".exe");
    QStringList args{QStringLiteral("--after-move"), QString::number(os::currentProcessId())};
    if (trashOldFolder)
        args << QStringLiteral("--trash-old") << native(tr);
    if (!os::startDetached(native(program), args, native(root + QStringLiteral("/bin"))))
        warn(parent, title, L("Could not start %1.").arg(native(program)));
    return true;
}

void afterMove(const QStringList& args, QWidget* parent)
{
    const qsizetype at = args.indexOf(QStringLiteral("--after-move"));
    if (at < 0 || at + 1 >= args.size())
        return;
    bool ok = false;
    quint32 pid = args.at(at + 1).toUInt(&ok, 10);
    if (!ok)
        pid = 0;
    os::waitForProcessEnd(pid, 15000);

    const qsizetype t = args.indexOf(QStringLiteral("--trash-old"));
    if (t < 0 || t + 1 >= args.size())
        return;
    const QString dir = clean(args.at(t + 1));
    const QString n = name();
    // Only the tool's own old folder, never where we run now or a folder a host uses; when the user keeps other
    // files there, only the tool's own files go and the folder stays.
    const OldFolder old = oldFolder(dir, {toolRoot(), vistrelRoot()});
    if (!old.any() || samePath(dir, toolRoot()))
        return;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (trashOld(dir, old))
            return;
        if (attempt < 9)
            pause300();
    }
    if (old.whole)
        warn(parent, n, L("The old folder could not be moved to the Recycle Bin:\n%1").arg(native(dir)));
    else
        warn(parent, n, L("The old copy of %1 could not be moved to the Recycle Bin:\n%2").arg(n, native(dir)));
}

} // namespace velk
