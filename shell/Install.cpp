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

bool sameBytes(const QString& a, const QString& b)
{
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

QString freeName(const QString& dst)
{
    const QFileInfo fi(dst);
    const QString dir = fi.absolutePath();
    QString base = fi.completeBaseName();
    QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    if (base.isEmpty()) { // ".hidden" has a name, not a suffix
        base = fi.fileName();
        ext.clear();
    }
    for (int k = 2;; ++k) {
        const QString candidate = QStringLiteral("%1/%2 (%3)%4").arg(dir, base).arg(k).arg(ext);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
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
    if (QFileInfo::exists(dst) || QFileInfo(dst).isSymLink()) {
        if (!QFile::remove(dst))
            return false;
    }
    return QFile::copy(src, dst);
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

    for (int i = 0; i < pairs.size(); ++i) {
        if (!QFileInfo(pairs[i].src).isFile() || !copyOver(pairs[i].src, newOf(pairs[i]))) {
            for (int j = 0; j <= i; ++j)
                QFile::remove(newOf(pairs[j]));
            return fail(i);
        }
    }
    for (int i = 0; i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        QFile::remove(oldOf(p));
        p.existed = QFileInfo::exists(p.dst) || QFileInfo(p.dst).isSymLink();
        bool ok = !p.existed || os::replaceFile(p.dst, oldOf(p));
        if (ok)
            ok = os::replaceFile(newOf(p), p.dst);
        if (!ok) {
            if (p.existed && !QFileInfo::exists(p.dst))
                os::replaceFile(oldOf(p), p.dst);
            for (int j = 0; j < i; ++j) {
                if (pairs[j].existed)
                    os::replaceFile(oldOf(pairs[j]), pairs[j].dst);
                else
                    QFile::remove(pairs[j].dst);
            }
            for (int k = i; k < pairs.size(); ++k)
                QFile::remove(newOf(pairs[k]));
            return fail(i);
        }
    }
    for (const Pair& p : pairs)
        QFile::remove(oldOf(p));
    QDir().mkpath(root + QLatin1Char('/') + n);
    const QString standAlone = tr + QLatin1Char('/') + n + QStringLiteral(".json");
    const QString inside = root + QLatin1Char('/') + n + QLatin1Char('/') + n + QStringLiteral(".json");
    if (QFileInfo::exists(standAlone) && !QFileInfo::exists(inside))
        QFile::copy(standAlone, inside);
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
    for (const QString& f : files) {
        const QString rel = base.relativeFilePath(f);
        QString dst = to + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(dst).absolutePath());
        if (QFileInfo::exists(dst)) {
            const QString key = mergeKeyFor(rel);
            if (!key.isEmpty() && mergeJson(f, dst, key)) {
                ++stats.merged;
                if (move)
                    QFile::remove(f);
                continue;
            }
            if (sameBytes(f, dst)) {
                ++stats.identical;
                if (move)
                    QFile::remove(f);
                continue;
            }
            dst = freeName(dst);
            ++stats.renamed;
        }
        const bool ok = move ? QFile::rename(f, dst) : QFile::copy(f, dst);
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
    if (r.isEmpty() || !QFileInfo(r).isDir())
        return false;
    static const QRegularExpression driveRoot(QStringLiteral("^[A-Za-z]:/?$"));
    if (r == QLatin1String("/") || driveRoot.match(r).hasMatch())
        return false;
    if (insideOrSame(os::homeDir(), r) || os::isMountPoint(r) || isSystemFolder(r))
        return false;
    return QFileInfo(r + QLatin1Char('/') + name() + QStringLiteral(".exe")).isFile();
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
    mb.setStyleSheet(QString::fromLatin1(kMessageBoxStyle));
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

bool installInto(const QString& root, QString* err)
{
    const QString r = clean(root);
    const auto failWith = [&](const QString& text) {
        if (err)
            *err = text;
        return false;
    };
    if (r.isEmpty() || !QFileInfo::exists(r + QStringLiteral("/bin/Vistrel.exe")))
        return failWith(L("No Vistrel found in %1.").arg(native(r)));
    if (samePath(toolRoot(), r))
        return failWith(L("%1 already runs from this Vistrel folder.").arg(name()));
    if (!detail::qtCompatible(r, err) || !detail::copyProgram(r, err))
        return false;
    // Data only leaves a folder that is the tool's own; the user's other files stay where they are.
    const QString tr = toolRoot();
    if (!detail::ownToolFolder(tr))
        return true;
    for (const Transfer& t : detail::dataTransfers(tr, ownDir(), r, r + QLatin1Char('/') + name())) {
        TreeStats stats;
        detail::transferTree(t.from, t.to, true, stats, t.filters);
        if (!stats.failed.isEmpty())
            return failWith(L("Some files could not be moved:\n%1").arg(stats.failed.first()));
    }
    return true;
}

bool exportTool(const QString& target, QString* err)
{
    const QString root = toolRoot();
    const QString n = name();
    const auto failWith = [&](const QString& text) {
        if (err)
            *err = text;
        return false;
    };
    if (!insideVistrel())
        return failWith(L("This program does not run from a Vistrel folder."));
    if (target.trimmed().isEmpty())
        return failWith(L("No target folder given."));
    const QString t = clean(target);
    const QString cleanRoot = clean(root);
    if (samePath(t, cleanRoot) || insideOrSame(t, cleanRoot) ||
        t.startsWith(cleanRoot + QLatin1Char('/'), Qt::CaseInsensitive))
        return failWith(L("The target folder lies inside this Vistrel folder:\n%1\nPlease choose a folder outside of it.")
                            .arg(native(t)));
    // A target that does not exist yet can still lead into the host through a link above it.
    const QFileInfo existingAbove = [&] {
        QFileInfo fi(t);
        while (!fi.exists() && fi.absoluteFilePath() != fi.absolutePath())
            fi = QFileInfo(fi.absolutePath());
        return fi;
    }();
    if (existingAbove.exists() && insideOrSame(existingAbove.absoluteFilePath(), cleanRoot))
        return failWith(L("The target folder lies inside this Vistrel folder:\n%1\nPlease choose a folder outside of it.")
                            .arg(native(t)));
    const QString dest = t + QLatin1Char('/') + n;
    if (!QDir().mkpath(dest + QStringLiteral("/bin")))
        return failWith(L("The target folder could not be created:\n%1").arg(native(dest)));

    const auto copyFailed = [&](const QString& src, const QString& dst) {
        return failWith(L("Could not copy:\n%1\n->\n%2").arg(native(src), native(dst)));
    };
    const QString exe = n + QStringLiteral(".exe");
    const QString bin = dest + QStringLiteral("/bin");
    if (!detail::copyOver(root + QLatin1Char('/') + exe, dest + QLatin1Char('/') + exe))
        return copyFailed(root + QLatin1Char('/') + exe, dest + QLatin1Char('/') + exe);
    if (!detail::copyOver(exeDir() + QLatin1Char('/') + exe, bin + QLatin1Char('/') + exe))
        return copyFailed(exeDir() + QLatin1Char('/') + exe, bin + QLatin1Char('/') + exe);
    for (const QString& f : toolInfo().programFiles + toolInfo().exportFiles) {
        if (!detail::copyOver(exeDir() + QLatin1Char('/') + f, bin + QLatin1Char('/') + f))
            return copyFailed(exeDir() + QLatin1Char('/') + f, bin);
    }
    for (const QString& dll : kExportDlls) {
        const QString src = root + QStringLiteral("/bin/") + dll;
        if (QFileInfo(src).isFile() && !detail::copyOver(src, bin + QLatin1Char('/') + dll))
            return copyFailed(src, bin);
    }
    for (const QString& dir : kExportPluginDirs) {
        const QString srcDir = root + QStringLiteral("/bin/") + dir;
        if (!QFileInfo(srcDir).isDir())
            continue;
        QDirIterator it(srcDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& f : files) {
            const QString dst = bin + QLatin1Char('/') + dir + QLatin1Char('/') + QDir(srcDir).relativeFilePath(f);
            if (!detail::copyOver(f, dst))
                return copyFailed(f, dst);
        }
    }
    const QString settings = root + QLatin1Char('/') + n + QLatin1Char('/') + n + QStringLiteral(".json");
    if (QFileInfo::exists(settings))
        detail::copyOver(settings, dest + QLatin1Char('/') + n + QStringLiteral(".json"));
    for (const Transfer& tr : detail::dataTransfers(root, root + QLatin1Char('/') + n, dest, dest)) {
        TreeStats stats;
        detail::transferTree(tr.from, tr.to, false, stats, tr.filters);
        if (!stats.failed.isEmpty())
            return copyFailed(stats.failed.first(), tr.to);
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

    // Data only leaves a folder that is the tool's own; the user's other files stay where they are.
    const QList<Transfer> transfers = detail::ownToolFolder(tr)
                                          ? detail::dataTransfers(tr, tr, root, root + QLatin1Char('/') + n)
                                          : QList<Transfer>();
    if (!transfers.isEmpty()) {
        QStringList from, to;
        for (const Transfer& t : transfers) {
            from << native(t.filters.isEmpty() ? t.from : t.from + QLatin1Char('/') + t.filters.join(QStringLiteral(", ")));
            to << native(t.to);
        }
        if (box(parent, QMessageBox::Question, title,
                L("Move your data to Vistrel as well?\n\n%1\n->\n%2\n\nFiles already there are kept; new files with "
                  "the same name get a suffix like \" (2)\".")
                    .arg(from.join(QLatin1Char('\n')), to.join(QLatin1Char('\n'))),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes) {
            TreeStats stats;
            for (const Transfer& t : transfers)
                detail::transferTree(t.from, t.to, true, stats, t.filters);
            info(parent, title,
                 L("Data moved: %1 files, %2 of them renamed, %3 merged, %4 identical skipped.")
                     .arg(stats.moved)
                     .arg(stats.renamed)
                     .arg(stats.merged)
                     .arg(stats.identical));
            if (!stats.failed.isEmpty())
                warn(parent, title,
                     L("Some files could not be moved:\n%1").arg(stats.failed.mid(0, 12).join(QLatin1Char('\n'))));
        }
    }
    const bool trashOld = box(parent, QMessageBox::Question, title,
                              L("Delete the old folder?\n\n%1\n\nIt goes to the Recycle Bin.").arg(native(tr)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    info(parent, title, L("%1 is now part of Vistrel and restarts from there.").arg(n));

    const QString program = root + QStringLiteral("/bin/") + n + QStringLiteral(".exe");
    QStringList args{QStringLiteral("--after-move"), QString::number(os::currentProcessId())};
    if (trashOld)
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
    // Only the tool's own old folder: it holds both program copies, is not where we run now, and is none of
    // the user's or the system's folders.
    if (!QFileInfo(dir).isDir() || !detail::ownToolFolder(dir) ||
        !QFileInfo(dir + QStringLiteral("/bin/") + n + QStringLiteral(".exe")).isFile() ||
        insideOrSame(toolRoot(), dir) || samePath(dir, toolRoot()))
        return;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (os::moveToTrash(dir))
            return;
        if (attempt < 9)
            pause300();
    }
    warn(parent, n, L("The old folder could not be moved to the Recycle Bin:\n%1").arg(native(dir)));
}

} // namespace velk
