// Pictures of the sync menu (main page with loaded rows, Auto-Sync page) and of the result window at the scale
// of a 1080-line and a 2160-line screen, written to $ONDRIX_SHOTS for a look; the test checks that every
// window fits on its screen and that its texts can be read.
#include "Shots.h"
#include "SyncFixture.h"
#include "TextCheck.h"

#include "Style.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

namespace {

QScreen* screenNamed(const char* name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    return nullptr;
}

// The window shown on its screen, its texts checked once it has settled, and drawn over a coloured backdrop,
// as its translucent corners would be seen.
void shotOnBackdrop(QWidget* w, const QString& name)
{
    w->show();
    textcheck::expectReadable(name);
    const QString dir = qEnvironmentVariable("ONDRIX_SHOTS");
    if (dir.isEmpty())
        return;
    shots::save(shots::onBackdrop(w), dir, QStringLiteral("%1-%2").arg(name).arg(w->screen()->geometry().height()));
}

void putOn(QWidget* w, QScreen* screen)
{
    w->setScreen(screen);
    w->move(screen->geometry().topLeft() + QPoint(40, 40));
}

} // namespace

TEST(Shots, MenuPagesAndResultWindowAt1080And2160)
{
    recgen::TempDir dir;
    const QString a = QString::fromStdString(writeSyncRecording(dir, "Kamera links.mp4", 40, 0.4));
    const QString b = QString::fromStdString(writeSyncRecording(dir, "b.mp4", 0, 1.1, 30));
    for (const char* name : {"main", "uhd"}) {
        QScreen* screen = screenNamed(name);
        ASSERT_TRUE(screen) << name;
        SyncWindows w;
        Menu* m = w.menu;
        putOn(m, screen);
        w.view->setGeometry(screen->geometry());
        m->onLoad(0, a, 0);
        m->onLoad(1, b, 0);
        ASSERT_TRUE(waitUntil([&] { return !m->rows[0].loading && !m->rows[1].loading; }));
        SRow& r = m->rows[0];
        r.delay = 40;
        r.autoTaken = true;
        r.autoSpread = 2;
        r.autoHits = 52;
        r.autoMarks = 59;
        m->rows[2].status = velk::L("opening") + QStringLiteral(" …");
        m->rows[2].progress = 0.35;
        m->pos = 4.2;
        m->rebuild();
        shotOnBackdrop(m, QStringLiteral("sync-menu"));
        EXPECT_TRUE(screen->geometry().contains(m->frameGeometry())) << name;

        m->autoRow = 0;
        m->cornerCount[0] = 2;
        m->autoBusy = true;
        m->autoProgress = 0.4;
        m->rebuild();
        shotOnBackdrop(m, QStringLiteral("sync-autosync-page"));
        m->autoBusy = false;

        ondrix::MeasureResult mr;
        mr.ok = true;
        mr.beeps = 59;
        mr.pairs.used = 52;
        mr.pairs.inliers = 52;
        mr.pairs.inlierSd = 3.4;
        mr.delayMs = -12.6;
        mr.areaFound = true;
        mr.area = QRect(40, 30, 120, 200);
        putOn(w.result, screen);
        w.result->build(velk::U(screen), syncResultOf(mr, QStringLiteral("Video 1"), false, false, false));
        shotOnBackdrop(w.result, QStringLiteral("sync-result"));
        EXPECT_TRUE(screen->geometry().contains(w.result->frameGeometry())) << name;

        ondrix::MeasureResult few;
        few.beeps = 2;
        few.error = QStringLiteral("Too few marks (beeps) found in the audio.");
        w.result->build(velk::U(screen), syncResultOf(few, QStringLiteral("Video 1"), false, false, true));
        shotOnBackdrop(w.result, QStringLiteral("sync-result-failed"));
    }
}
