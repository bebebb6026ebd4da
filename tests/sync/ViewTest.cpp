// The view refresh (tiles, keys, delay shifts, placeholders), replacing the rows, and the menu's row
// toggles.
#include "SyncFixture.h"

#include "IconButton.h"

#include <QJsonArray>

namespace {

// A loaded row without file: only what the view refresh reads.
void fakeLoaded(Menu* m, int i, int w, int h)
{
    m->rows[i].loaded = true;
    m->rows[i].info.width = w;
    m->rows[i].info.height = h;
    m->rows[i].info.duration = 10;
}

} // namespace

TEST(View, TilesKeysAndPlaceholders)
{
    SyncWindows w;
    Menu* m = w.menu;
    refreshViews(w.run);
    EXPECT_TRUE(w.view->tiles.isEmpty());
    EXPECT_TRUE(w.run.viewKey.isEmpty());

    fakeLoaded(m, 0, 1920, 1080);
    fakeLoaded(m, 1, 1280, 720);
    m->shownRows = {1, 0};
    refreshViews(w.run);
    ASSERT_EQ(w.view->tiles.size(), 2);
    EXPECT_EQ(w.view->tiles[0].id, 1);
    EXPECT_EQ(w.view->tiles[1].id, 0);
    EXPECT_EQ(w.run.viewKey, QStringLiteral("1,0,"));
    // No picture yet: black placeholders at half the view's width.
    EXPECT_EQ(w.view->tiles[1].image.size(), QSize(960, 540));
    EXPECT_EQ(w.view->tiles[1].image.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_FALSE(w.view->editable);

    // The Auto-Sync page of row 1: one tile, its corners editable.
    m->autoRow = 1;
    refreshViews(w.run);
    ASSERT_EQ(w.view->tiles.size(), 1);
    EXPECT_EQ(w.view->tiles[0].id, 1);
    EXPECT_EQ(w.view->tiles[0].image.size(), QSize(1280, 720));
    EXPECT_EQ(w.view->active, 1);
    EXPECT_TRUE(w.view->editable);
    EXPECT_EQ(w.run.viewKey, QStringLiteral("a1"));
}

TEST(View, SetRowsKeepsTheFirstFourAndResets)
{
    SyncWindows w;
    Menu* m = w.menu;
    SRow src[6];
    QList<const SRow*> list;
    for (int i = 0; i < 6; ++i) {
        src[i].id = QStringLiteral("s%1").arg(i);
        src[i].name = QStringLiteral("Source %1").arg(i);
        src[i].delay = 10 * i;
        src[i].path = QStringLiteral("/not/copied.mp4");
        list.append(&src[i]);
    }
    m->shownRows = {0};
    m->listenRow = 0;
    m->autoRow = 2;
    m->pos = 3;
    const int generation = m->rows[3].loadGeneration;
    m->setRows(list);
    EXPECT_EQ(m->rowCount, 4);
    EXPECT_EQ(m->rows[3].id, QStringLiteral("s3"));
    EXPECT_EQ(m->rows[3].delay, 30);
    EXPECT_TRUE(m->rows[3].path.isEmpty());
    EXPECT_EQ(m->rows[3].loadGeneration, generation + 1);
    EXPECT_TRUE(m->shownRows.isEmpty());
    EXPECT_EQ(m->listenRow, -1);
    EXPECT_EQ(m->autoRow, -1);
    EXPECT_EQ(m->pos, 0);
    EXPECT_EQ(m->duration(), 0);

    m->setRows({});
    EXPECT_EQ(m->rowCount, 0);
}

TEST(Windows, LanguageRenamesOnlyStandAloneRows)
{
    SyncWindows w;
    Menu* m = w.menu;
    w.panel->onLanguage(2);
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(m->rows[3].name, velk::L("Video %1").arg(4));
    EXPECT_NE(m->rows[3].name, QStringLiteral("Video 4")); // French

    applyContext(w.run, QJsonObject{{QStringLiteral("source"), QStringLiteral("cam1")}});
    ASSERT_EQ(m->rowCount, 1);
    w.panel->onLanguage(0);
    EXPECT_EQ(m->rows[0].name, QStringLiteral("cam1"));
    velk::g_lang = 1;
}

TEST(Windows, MinimizeHidesAndRestoreBringsOnlyTheMenu)
{
    SyncWindows w;
    w.menu->show();
    w.panel->show();
    w.result->show();
    w.menu->playing = true;
    w.view->onMinimized(true);
    EXPECT_FALSE(w.menu->playing);
    EXPECT_FALSE(w.menu->isVisible());
    EXPECT_FALSE(w.panel->isVisible());
    EXPECT_FALSE(w.result->isVisible());
    w.view->onMinimized(false);
    EXPECT_TRUE(w.menu->isVisible());
    EXPECT_FALSE(w.panel->isVisible());
    EXPECT_FALSE(w.result->isVisible());
}

TEST(Transport, PlayingWithoutSoundFollowsTheWallClockAndStopsAtTheEnd)
{
    SyncWindows w;
    Menu* m = w.menu;
    fakeLoaded(m, 0, 320, 180);
    m->rows[0].info.duration = 0.3;
    m->updateRange();
    ASSERT_NEAR(m->duration(), 0.3, 1e-9);
    m->playing = true;
    ASSERT_TRUE(waitUntil([&] { return !m->playing; }, 3000));
    EXPECT_DOUBLE_EQ(m->pos, m->duration());
    settle(50);
    EXPECT_FALSE(m->audioOut.thread.joinable());

    // An empty time line stops at the first tick.
    m->rows[0].loaded = false;
    m->updateRange();
    m->playing = true;
    ASSERT_TRUE(waitUntil([&] { return !m->playing; }, 1000));
    EXPECT_EQ(m->pos, 0);
}

// Rows from a context: record and pass buttons instead of load and save; the pass button shows the host logo.
TEST(Menu, ContextRowsShowRecordAndPassButtons)
{
    SyncWindows w;
    Menu* m = w.menu;
    QJsonObject row{{QStringLiteral("id"), QStringLiteral("cam1")}, {QStringLiteral("delay"), 40}};
    applyContext(w.run, QJsonObject{{QStringLiteral("rows"), QJsonArray{row}}});
    ASSERT_EQ(m->rowCount, 1);
    int record = 0, pass = 0, load = 0, save = 0;
    for (velk::IconButton* b : m->findChildren<velk::IconButton*>()) {
        record += b->icon == velk::Icon::Record;
        load += b->icon == velk::Icon::Folder;
        save += b->icon == velk::Icon::Save;
        if (b->icon == velk::Icon::SendToHost) {
            ++pass;
            EXPECT_FALSE(b->image.isNull());
            EXPECT_TRUE(b->isEnabled());
        }
    }
    EXPECT_EQ(record, 1);
    EXPECT_EQ(pass, 1);
    EXPECT_EQ(load, 0);
    EXPECT_EQ(save, 0);
    EXPECT_EQ(QImage(QStringLiteral(":/icons/V-16x16.png")).size(), QSize(16, 16));
    saveShot(m, QStringLiteral("menu-context"));
}
