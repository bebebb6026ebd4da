// The host's start context, the stand-alone rows, the command-line context, the pan start and chat loads.
#include "HostRoad.h"

#include "Channel.h"
#include "FileRead.h"
#include "Locale.h"
#include "Localize.h"
#include "PanWindow.h"
#include "Style.h"
#include "ToolRuntime.h"
#include "FullView.h"
#include "SettingsPanel.h"
#include "Widgets.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A whole number from the host, held to lo..hi; `fallback` when it is not a number.
int hostInt(const QJsonValue& v, int fallback, int lo, int hi)
{
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    if (std::isnan(d))
        return fallback;
    return int(std::clamp(std::round(d), double(lo), double(hi)));
}

void log(SyncRun& run, const QString& level, const QString& text)
{
    if (run.runtime && run.runtime->channel)
        run.runtime->channel->log(level, text);
}

// Sends a pan chat load to the pan window on a later turn of the event loop, if the window is still there.
void postPanLoad(SyncRun& run, const QJsonObject& m)
{
    ondrix::PanWindow* w = run.panWindow;
    const QString group = m.value(QStringLiteral("group")).toString();
    const QString path = m.value(QStringLiteral("path")).toString();
    // The window is the timer's context: a window deleted meanwhile gets nothing.
    QTimer::singleShot(0, w, [w, group, path] { w->loadRecording(group, path); });
}

void stopAutoSyncForChat(SyncRun& run)
{
    stopAutoSync(run);
    log(run, QStringLiteral("info"),
        QStringLiteral("Ondrix: a chat sync recording came in -- the running Auto-Sync was stopped"));
}

int findRow(const Menu* m, const QString& source, bool gs)
{
    if (gs != m->gs)
        return -1;
    for (int i = 0; i < m->rowCount && i < 4; ++i)
        if (m->rows[i].id == source)
            return i;
    return -1;
}

void loadInto(SyncRun& run, int row, const QString& path, const QString& source)
{
    log(run, QStringLiteral("info"),
        QStringLiteral("Ondrix: load %1 -> %2").arg(QDir::toNativeSeparators(path), source));
    if (run.menu->onLoad)
        run.menu->onLoad(row, path, 0);
}

// A render-delay chat load: into the source's row, or into the rows of the message's context.
void chatLoad(SyncRun& run, const QJsonObject& m)
{
    if (run.hostClosed)
        return;
    Menu* menu = run.menu;
    const QString source = m.value(QStringLiteral("source")).toString();
    const bool gs = m.value(QStringLiteral("gs")).toBool(false);
    const QString path = velk::expandRoot(m.value(QStringLiteral("path")).toString(), run.hostRoot);
    if (source.isEmpty() || path.isEmpty())
        return;
    const QString native = QDir::toNativeSeparators(path);

    int row = findRow(menu, source, gs);
    if (row >= 0) {
        if (menu->rows[row].recording) {
            log(run, QStringLiteral("warn"), QStringLiteral("Ondrix: load %1 -- the row is recording, ignored").arg(native));
            return;
        }
        if (run.autoJob.running)
            stopAutoSyncForChat(run);
        loadInto(run, row, path, source);
        return;
    }

    if (run.autoJob.running)
        stopAutoSyncForChat(run);
    const QJsonObject c = m.value(QStringLiteral("context")).toObject();
    if (c.isEmpty()) {
        log(run, QStringLiteral("warn"), QStringLiteral("Ondrix: load %1 -- no row and no context, ignored").arg(native));
        return;
    }
    bool busy = false;
    for (int i = 0; i < menu->rowCount && i < 4; ++i) {
        const SRow& r = menu->rows[i];
        busy = busy || r.loaded || r.recording || (r.job && r.job->running);
    }
    if (busy
        && !velk::askYesNo(menu, velk::L("Sync recording"),
                           velk::L("A sync recording for %1%2 came in via chat.\n\nSwitch the view? The loaded "
                                   "recordings will be closed.")
                               .arg(velk::hostShown(source), gs ? QStringLiteral(" (Green Screen)") : QString())))
        return;
    menu->stopPlayback();
    applyContext(run, c);
    row = findRow(menu, source, gs);
    if (row >= 0)
        loadInto(run, row, path, source);
}

} // namespace

void defaultRows(SyncRun& run)
{
    SRow fresh[4];
    QList<const SRow*> list;
    for (int n = 0; n < 4; ++n) {
        fresh[n].name = velk::L("Video %1").arg(n + 1);
        list.append(&fresh[n]);
    }
    run.menu->contextLoaded = 0;
    run.menu->setRows(list);
}

void applyContext(SyncRun& run, const QJsonObject& c)
{
    Menu* m = run.menu;
    const QString source = c.value(QStringLiteral("source")).toString();
    // The frame rate comes from outside: a rate beyond any stream's is held to 1000 frames per second.
    const double fps = c.value(QStringLiteral("fps")).toDouble();
    gFpsKnown = fps > 0;
    gStreamFps = fps > 0 ? std::min(fps, 1000.0) : 60.0;
    m->gs = c.value(QStringLiteral("gs")).toBool();
    m->session = c.value(QStringLiteral("session")).toBool();

    SRow fresh[4];
    int count = 0;
    int sourceRow = 0;
    const QString delayKey = m->gs ? QStringLiteral("delayGS") : QStringLiteral("delay");
    for (const QJsonValue& v : c.value(QStringLiteral("rows")).toArray()) {
        if (count == 4)
            break;
        const QJsonObject o = v.toObject();
        const QString id = o.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        SRow& r = fresh[count];
        r.id = id;
        // The name is only shown (the id is what goes back to the host).
        r.name = o.value(QStringLiteral("name")).toString();
        if (r.name.isEmpty())
            r.name = id;
        r.name = velk::hostShown(r.name);
        r.gsAllowed = o.value(QStringLiteral("gsAllowed")).toBool();
        r.pardelGroup = o.value(QStringLiteral("pardelGroup")).toBool();
        r.delay = hostInt(o.value(delayKey), 0, -1000, 500);
        if (id == source)
            sourceRow = count;
        ++count;
    }
    if (count == 0) {
        if (source.isEmpty()) {
            defaultRows(run);
            return;
        }
        fresh[0].id = source;
        fresh[0].name = velk::hostShown(source);
        count = 1;
        sourceRow = 0;
    }
    QList<const SRow*> list;
    for (int i = 0; i < count; ++i)
        list.append(&fresh[i]);
    m->contextLoaded = 1;
    m->sourceRow = sourceRow;
    m->setRows(list);
    refreshViews(run);
}

void applyCommandLineContext(SyncRun& run)
{
    const QStringList& a = run.args;
    const int ci = a.indexOf(QStringLiteral("--context"));
    if (ci >= 0 && ci + 1 < a.size()) {
        // Only a regular file of a sane size: a FIFO without a writer would block the start for good, a
        // device would never end. Anything else changes nothing, as a file that does not open.
        QByteArray bytes;
        const velk::os::SmallFile r = velk::os::readSmallFile(a[ci + 1], &bytes);
        if (r == velk::os::SmallFile::Read)
            applyContext(run, QJsonDocument::fromJson(bytes).object());
        else if (r != velk::os::SmallFile::Missing)
            velk::noteOnce(QStringLiteral("Ondrix: context file %1 ignored -- %2")
                               .arg(QDir::toNativeSeparators(a[ci + 1]), velk::os::smallFileReason(r)));
        return;
    }
    const int si = a.indexOf(QStringLiteral("--source"));
    if (si >= 0 && si + 1 < a.size())
        applyContext(run, QJsonObject{{QStringLiteral("source"), a[si + 1]}});
}

void handleStartContext(SyncRun& run, const QJsonObject& context)
{
    velk::Channel* ch = run.runtime ? run.runtime->channel : nullptr;
    run.hostRoot = ch ? ch->startMessage.value(QStringLiteral("root")).toString() : QString();
    applyContext(run, context);
}

void handleStart(SyncRun& run, const std::function<void(const QJsonObject&)>& runtimeStart, const QJsonObject& m)
{
    const QJsonObject c = m.value(QStringLiteral("context")).toObject();
    if (c.value(QStringLiteral("mode")).toString() != QLatin1String("pan")) {
        // The first start decides the run: a pan run stays one (the sync windows would come up beside the pan
        // window and take no loads).
        if (run.panWindow) {
            log(run, QStringLiteral("warn"),
                QStringLiteral("Ondrix: render-delay start ignored -- Ondrix runs in the pan mode"));
            return;
        }
        run.renderDelayRun = true;
        if (!run.pendingPanLoads.isEmpty()) {
            log(run, QStringLiteral("warn"),
                QStringLiteral("Ondrix: %1 pan load(s) ignored -- Ondrix runs in the render-delay mode")
                    .arg(run.pendingPanLoads.size()));
            run.pendingPanLoads.clear();
        }
        const bool wasShown = run.startShown;
        run.startShown = true;
        if (runtimeStart)
            runtimeStart(m);
        if (!wasShown && run.runtime && run.shell)
            run.runtime->show(*run.shell, run.menu);
        return;
    }

    // A render-delay run stays one: its rows and windows are the host's, and pan loads are refused in it.
    if (run.renderDelayRun) {
        log(run, QStringLiteral("warn"), QStringLiteral("Ondrix: pan start ignored -- Ondrix runs in the render-delay mode"));
        return;
    }
    // Pan mode: the sync windows stay hidden for good and the pan window takes over.
    run.startShown = true;
    if (run.runtime)
        run.runtime->shellSuppressed = true;
    const int lang = velk::langFromCode(m.value(QStringLiteral("lang")).toString());
    if (lang >= 0) {
        velk::g_lang = lang;
        velk::useQtLanguage();
    }
    if (m.contains(QStringLiteral("menuSize")))
        velk::g_level = hostInt(m.value(QStringLiteral("menuSize")), 1, 0, 2);
    if (run.view)
        run.view->hide();
    if (run.menu)
        run.menu->hide();
    if (run.panel)
        run.panel->hide();
    if (run.result)
        run.result->hide();
    if (run.menu)
        run.menu->stopPlayback();
    openPanWindow(run, m);

    log(run, QStringLiteral("info"),
        QStringLiteral("Ondrix: pan mode, setup %1, option %2, session %3, video1 %4")
            .arg(c.value(QStringLiteral("setup")).toString())
            .arg(hostInt(c.value(QStringLiteral("option")), -1, INT_MIN + 1, INT_MAX))
            .arg(c.value(QStringLiteral("session")).toBool(false) ? 1 : 0)
            .arg(c.value(QStringLiteral("video1")).toBool(true) ? 1 : 0));

    for (const QJsonObject& load : run.pendingPanLoads)
        postPanLoad(run, load);
    run.pendingPanLoads.clear();
}

void handleChatMessage(SyncRun& run, const QJsonObject& m)
{
    if (m.value(QStringLiteral("type")).toString() != QLatin1String("load"))
        return;
    if (m.value(QStringLiteral("mode")).toString() == QLatin1String("pan")) {
        velk::Channel* ch = run.runtime ? run.runtime->channel : nullptr;
        if (run.panWindow)
            postPanLoad(run, m);
        else if (ch && ch->started)
            log(run, QStringLiteral("warn"),
                QStringLiteral("Ondrix: pan load %1 ignored -- Ondrix runs in the render-delay mode")
                    .arg(m.value(QStringLiteral("group")).toString()));
        else
            run.pendingPanLoads.append(m);
        return;
    }
    if (run.panWindow)
        return; // a pan run takes no sync loads
    QTimer::singleShot(0, run.menu, [&run, m] { chatLoad(run, m); });
}

void handleHostClosed(SyncRun& run)
{
    run.hostClosed = true;
    run.pendingPanLoads.clear();
    if (run.menu)
        stopEverything(run);
    shutdownPanWindow(run);
}

void openPanWindow(SyncRun& run, const QJsonObject& m)
{
    velk::Channel* ch = run.runtime ? run.runtime->channel : nullptr;
    if (!run.panWindow)
        run.panWindow = new ondrix::PanWindow(ch, m.value(QStringLiteral("root")).toString());
    run.panWindow->setContext(m.value(QStringLiteral("context")).toObject());
    // The host counts monitors from 1 (0 and below: the first); a missing value means the runtime's monitor.
    const int fallback = run.runtime ? run.runtime->monitor + 1 : 1;
    const int k = hostInt(m.value(QStringLiteral("monitor")), fallback, -1000, 1000);
    run.panWindow->placeOnMonitor(std::max(0, k - 1));
}

void shutdownPanWindow(SyncRun& run)
{
    if (run.panWindow)
        run.panWindow->shutdown();
}

void deletePanWindow(SyncRun& run)
{
    delete run.panWindow;
    run.panWindow = nullptr;
}
