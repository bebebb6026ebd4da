// The host's start context, the stand-alone rows and chat loads (first version: contexts fill the rows; the
// chat and pan road follow).
#include "HostRoad.h"

#include "Localize.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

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
    const double fps = c.value(QStringLiteral("fps")).toDouble();
    gFpsKnown = fps > 0;
    gStreamFps = fps > 0 ? fps : 60.0;
    m->gs = c.value(QStringLiteral("gs")).toBool();
    m->session = c.value(QStringLiteral("session")).toBool();

    SRow fresh[4];
    int count = 0;
    int sourceRow = 0;
    for (const QJsonValue& v : c.value(QStringLiteral("rows")).toArray()) {
        if (count == 4)
            break;
        const QJsonObject o = v.toObject();
        const QString id = o.value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            continue;
        SRow& r = fresh[count];
        r.id = id;
        r.name = o.value(QStringLiteral("name")).toString();
        if (r.name.isEmpty())
            r.name = id;
        r.gsAllowed = o.value(QStringLiteral("gsAllowed")).toBool();
        r.pardelGroup = o.value(QStringLiteral("pardelGroup")).toBool();
        r.delay = std::clamp(o.value(m->gs ? QStringLiteral("delayGS") : QStringLiteral("delay")).toInt(), -1000, 500);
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
        fresh[0].name = source;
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
        QFile f(a[ci + 1]);
        if (f.open(QIODevice::ReadOnly))
            applyContext(run, QJsonDocument::fromJson(f.readAll()).object());
        return;
    }
    const int si = a.indexOf(QStringLiteral("--source"));
    if (si >= 0 && si + 1 < a.size())
        applyContext(run, QJsonObject{{QStringLiteral("source"), a[si + 1]}});
}

void handleStartContext(SyncRun& run, const QJsonObject& context)
{
    applyContext(run, context);
}

void handleStart(SyncRun& run, const std::function<void(const QJsonObject&)>& runtimeStart, const QJsonObject& start)
{
    run.startShown = true;
    if (runtimeStart)
        runtimeStart(start);
}

void handleChatMessage(SyncRun&, const QJsonObject&) {}

void openPanWindow(SyncRun&, const QJsonObject&) {}

void shutdownPanWindow(SyncRun&) {}

void deletePanWindow(SyncRun&) {}
