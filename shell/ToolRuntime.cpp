#include "ToolRuntime.h"

#include "Channel.h"
#include "Install.h"
#include "Localize.h"
#include "Locale.h"
#include "Style.h"
#include "SystemFiles.h"
#include "FileRead.h"

#include "SettingsPanel.h"
#include "ToolShell.h"
#include "Widgets.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace velk {

const QStringList kPathSwitches = {
    QStringLiteral("--convert"), QStringLiteral("--measure"), QStringLiteral("--align"),
    QStringLiteral("--pan"),     QStringLiteral("--export"),  QStringLiteral("--install-into"),
};

namespace {

// One warning per process about a settings file that cannot be written.
bool g_saveWarned = false;

// Every note of the process, and the host link that gets them as log lines while a runtime holds it.
QStringList g_notes;
Channel* g_noteChannel = nullptr;

int langFromSystem()
{
    const int primary = os::uiPrimaryLanguage();
    return primary == 0x07 ? 0 : primary == 0x0C ? 2 : 1;
}

int hostLanguage(const QString& root)
{
    const QString path = root + QStringLiteral("/Vistrel.json");
    QString refused;
    const QJsonObject host = detail::readJson(path, &refused);
    if (!refused.isEmpty())
        noteOnce(QStringLiteral("%1: %2 ignored -- %3").arg(toolInfo().name, QDir::toNativeSeparators(path), refused));
    return langFromCode(host.value(QStringLiteral("Config")).toObject().value(QStringLiteral("Language")).toString());
}

int intOr1(const QJsonValue& v)
{
    return v.isDouble() ? v.toInt(1) : 1;
}

// A monitor counted from 1 (host or settings file) as a 0-based index; the lowest int must not wrap.
int monitorIndex(const QJsonValue& v)
{
    return std::max(intOr1(v), 1) - 1;
}

void quitApp()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

// The box that shows why the host refused the tool: the user must read it, so it outlives the end of input.
const char* const kRefusalBox = "velkRefusal";

// Modal boxes that wait for an answer: rejected, so that their exec() returns. The refusal box stays.
void closeModalBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QDialog*>(w);
            box && box->isVisible() && box->isModal() && box->objectName() != QLatin1String(kRefusalBox))
            box->reject();
}

// The host's refusal in the runtime's warning box; returns when the user has closed it.
void showRefusal(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox mb(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    mb.setObjectName(QLatin1String(kRefusalBox));
    if (QAbstractButton* ok = mb.button(QMessageBox::Ok))
        ok->setText(L("OK"));
    mb.setStyleSheet(messageBoxSheet());
    mb.exec();
}

} // namespace

void noteOnce(const QString& text)
{
    if (g_notes.contains(text))
        return;
    g_notes.append(text);
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
    if (g_noteChannel)
        g_noteChannel->log(QStringLiteral("warn"), text);
}

namespace detail {

QJsonObject readJson(const QString& path, QString* refusedWhy)
{
    if (refusedWhy)
        refusedWhy->clear();
    QByteArray bytes;
    const os::SmallFile r = os::readSmallFile(path, &bytes);
    if (r != os::SmallFile::Read) {
        if (refusedWhy && r != os::SmallFile::Missing)
            *refusedWhy = os::smallFileReason(r);
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    return doc.isObject() ? doc.object() : QJsonObject();
}

void resetSaveWarningForTest()
{
    g_saveWarned = false;
}

} // namespace detail

ToolRuntime::ToolRuntime(const ToolInfo& info) : identity(info), context(std::make_unique<QObject>())
{
    setToolInfo(info);
    loadSettings();
    g_lang = lang;
    useQtLanguage();
    g_level = menuSize;

    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--after-move")))
        afterMove(args, nullptr);
    if (args.contains(QStringLiteral("--integrated"))) {
        channel = new Channel(identity.name, identity.version);
        if (!channel->connected) {
            delete channel;
            channel = nullptr;
        } else {
            channel->onStart = [this](const QJsonObject& start) { applyStart(start); };
            channel->onRefuse = [this](const QString& text) {
                // One box says why; a further refusal while it waits would only stack another on it.
                if (quitting)
                    return;
                quitting = true;
                showRefusal(dialogParent, identity.name, hostShown(text));
                requestQuit();
            };
            channel->onClosed = [this] {
                // Refused: the box waits for the user and its end quits. The host hears "bye" now, and
                // boxes that came up over the refusal go.
                if (quitting) {
                    if (channel)
                        channel->bye();
                    closeModalBoxes();
                    return;
                }
                if (onHostClosed && !onHostClosed())
                    return;
                hostClosed();
            };
            // What was noted before the link existed goes to the host now.
            g_noteChannel = channel;
            for (const QString& note : std::as_const(g_notes))
                channel->log(QStringLiteral("warn"), note);
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QObject::connect(app, &QCoreApplication::aboutToQuit, context.get(), [this] {
                    if (channel)
                        channel->bye();
                });
            }
        }
    }
}

ToolRuntime::~ToolRuntime()
{
    if (g_noteChannel == channel)
        g_noteChannel = nullptr;
    context.reset();
    delete channel;
    channel = nullptr;
}

void ToolRuntime::requestQuit()
{
    quitAsked = true;
    quitApp();
}

void ToolRuntime::hostClosed()
{
    if (channel)
        channel->bye();
    // Inside the event loop the quit closes open boxes itself; before it (the "already open" box, the missing
    // media framework) it would be lost, and the box would wait for ever.
    closeModalBoxes();
    requestQuit();
}

void ToolRuntime::loadSettings()
{
    QString refused;
    settings = detail::readJson(settingsPath(), &refused);
    // A FIFO, a device or a huge file in the settings' place is neither read nor replaced.
    settingsLeftAlone = !refused.isEmpty();
    if (settingsLeftAlone)
        noteOnce(QStringLiteral("%1: settings file %2 ignored -- %3; the defaults are used and the file is left as it is")
                     .arg(identity.name, QDir::toNativeSeparators(settingsPath()), refused));
    lang = langFromCode(settings.value(QStringLiteral("lang")).toString());
    if (lang < 0 && insideVistrel())
        lang = hostLanguage(toolRoot());
    if (lang < 0)
        lang = langFromSystem();
    monitor = monitorIndex(settings.value(QStringLiteral("monitor")));
    menuSize = std::clamp(intOr1(settings.value(QStringLiteral("menuSize"))), 0, 2);
    noMoveAsk = settings.value(QStringLiteral("noMoveAsk")).toBool(false);
}

void ToolRuntime::saveSettings()
{
    QJsonObject s = settings;
    s.insert(QStringLiteral("lang"), langCode(lang));
    s.insert(QStringLiteral("monitor"), monitor + 1);
    s.insert(QStringLiteral("menuSize"), menuSize);
    s.insert(QStringLiteral("noMoveAsk"), noMoveAsk);
    settings = s;

    const QString path = settingsPath();
    // Saving replaces the file (through a link, its target): never a FIFO, a device or a folder, and never a
    // file that was not read. Such a save fails like one into a write-protected folder.
    bool ok = !path.isEmpty() && !settingsLeftAlone && os::replaceableFile(path);
    if (ok) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Written beside the file and renamed over it: a failed write leaves the old file whole.
        QSaveFile file(path);
        ok = file.open(QIODevice::WriteOnly);
        if (ok) {
            file.write(QJsonDocument(s).toJson(QJsonDocument::Indented));
            ok = file.commit();
        }
    }
    if (!ok && !g_saveWarned) {
        g_saveWarned = true;
        warn(dialogParent, identity.name,
             L("Could not save:\n%1\nIs the folder write-protected? The change only lasts until the program is closed.")
                 .arg(QDir::toNativeSeparators(path)));
    }
}

QString ToolRuntime::instanceName() const
{
    QString root = toolRoot();
    if (!root.isEmpty())
        root = clean(QFileInfo(root).absoluteFilePath());
    const QByteArray digest = QCryptographicHash::hash(root.toLower().toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("Local\\Velk.%1.%2").arg(identity.name, QString::fromLatin1(digest.left(16)));
}

bool ToolRuntime::claimSingleInstance()
{
    std::unique_ptr<os::InstanceLock> lock;
    if (os::takeNamedLock(instanceName(), &lock) != os::LockResult::HeldElsewhere) {
        instanceLock = std::move(lock);
        return true;
    }
    QMessageBox mb(QMessageBox::Information, identity.name,
                   L("%1 is already open. Please use the open window or close it first.").arg(identity.name),
                   QMessageBox::Ok);
    mb.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (QAbstractButton* ok = mb.button(QMessageBox::Ok))
        ok->setText(L("OK"));
    mb.setStyleSheet(messageBoxSheet());
    mb.exec();
    return false;
}

void ToolRuntime::wire(ToolShell& s, SettingsPanel* p)
{
    shell = &s;
    panel = p;
    if (panel) {
        panel->setLanguage(lang);
        panel->setLevel(menuSize);
        panel->setLanguageEnabled(channel == nullptr);
        const QString root = vistrelRoot();
        const bool movable = channel == nullptr && !root.isEmpty() && !insideVistrel() && !integratedIn(root);
        panel->setMoveOption(movable, !noMoveAsk);
        panel->onMoveOption = [this](bool checked) {
            noMoveAsk = !checked;
            saveSettings();
        };
        auto kept = panel->onLanguage;
        panel->onLanguage = [this, kept](int i) {
            if (kept)
                kept(i);
            else
                g_lang = i;
            lang = i;
            useQtLanguage();
            if (panel) {
                panel->relocalize();
                // The texts of another language make the panel (and the menu) wider or narrower: it goes beside
                // the menu again instead of growing over it.
                if (shell && panel->isVisible())
                    shell->placeSettings();
            }
            saveSettings();
        };
    }
    shell->onSettingsChanged = [this] {
        monitor = shell->monitor;
        menuSize = g_level;
        saveSettings();
    };
}

void ToolRuntime::place()
{
    if (!shell)
        return;
    shown = true;
    g_level = menuSize;
    if (panel)
        panel->setLevel(menuSize);
    shell->placeOnScreen(monitor);
}

void ToolRuntime::show(ToolShell& s, QWidget* parent)
{
    if (!shell)
        shell = &s;
    dialogParent = parent;
    if (channel) {
        QTimer::singleShot(3000, context.get(), [this] {
            if (!shown && !shellSuppressed)
                place();
        });
        return;
    }
    place();
    QTimer::singleShot(300, context.get(), [this] {
        bool flag = noMoveAsk;
        if (offerMove(dialogParent, &flag)) {
            requestQuit();
            return;
        }
        if (flag != noMoveAsk) {
            noMoveAsk = flag;
            saveSettings();
            if (panel)
                panel->setMoveOption(true, false);
        }
    });
}

void ToolRuntime::applyStart(const QJsonObject& start)
{
    const int l = langFromCode(start.value(QStringLiteral("lang")).toString());
    if (start.contains(QStringLiteral("monitor")))
        monitor = monitorIndex(start.value(QStringLiteral("monitor")));
    if (start.contains(QStringLiteral("menuSize")))
        menuSize = std::clamp(intOr1(start.value(QStringLiteral("menuSize"))), 0, 2);
    const int wanted = monitor;
    if (l >= 0) {
        lang = l;
        if (panel)
            panel->setLanguage(l);
        if (l != g_lang) {
            if (shown && panel && panel->onLanguage) {
                panel->onLanguage(l);
            } else {
                g_lang = l;
                useQtLanguage();
                if (panel)
                    panel->relocalize();
            }
        }
    }
    if (!shown) {
        place();
    } else if (shell) {
        shell->setLevel(menuSize);
        if (shell->monitor != wanted) {
            shell->placeOnScreen(wanted);
            if (shell->onRelayout)
                shell->onRelayout();
        }
        monitor = wanted;
    }
    saveSettings();
    if (onStartContext)
        onStartContext(start.value(QStringLiteral("context")).toObject());
}


int earlyCommandLine(const ToolInfo& info)
{
    return earlyCommandLine(info, os::processArguments());
}

int earlyCommandLine(const ToolInfo& info, const QStringList& args)
{
    setToolInfo(info);

    const bool pathSwitch =
        std::any_of(kPathSwitches.begin(), kPathSwitches.end(), [&](const QString& s) { return args.contains(s); });
    const QString caller = os::callerWorkingDir();
    if (pathSwitch && !caller.isEmpty() && QFileInfo(caller).isDir())
        QDir::setCurrent(caller);

    const qsizetype install = args.indexOf(QStringLiteral("--install-into"));
    const qsizetype exportAt = args.indexOf(QStringLiteral("--export"));
    const auto after = [&](qsizetype at) { return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString(); };

    QString root;
    if (install >= 0)
        root = after(install);
    else if (insideVistrel())
        root = toolRoot();
    int l = root.trimmed().isEmpty() ? 1 : hostLanguage(root.trimmed());
    g_lang = l < 0 ? 1 : l;

    if (args.contains(QStringLiteral("--version"))) {
        writeStdoutLine(info.version.toUtf8());
        return 0;
    }
    if (install < 0 && exportAt < 0)
        return -1;

    const QString target = install >= 0 ? after(install) : after(exportAt);
    QString message;
    if (target.trimmed().isEmpty()) {
        message = L("No target folder given.");
    } else {
        QStringList notes;
        const bool ok = install >= 0 ? installInto(target, &message, &notes) : exportTool(target, &message, &notes);
        if (ok) {
            for (const QString& note : std::as_const(notes))
                writeStdoutLine(note.simplified().toUtf8());
            return 0;
        }
    }
    writeStdoutLine(message.simplified().toUtf8());
    return 1;
}

} // namespace velk
