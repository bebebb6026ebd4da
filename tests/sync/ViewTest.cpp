// The view refresh (tiles, keys, delay shifts, placeholders), replacing the rows, and the menu's row
// toggles.
#include "SyncFixture.h"

#include "IconButton.h"
#include "IconButtons.h"

#include "Style.h"

#include <QJsonArray>
#include <QLabel>
#include <QPushButton>

namespace {

// A loaded row without file: only what the view refresh reads.
void fakeLoaded(Menu* m, int i, int w, int h)
{
    // Sets just the fields the shown tests need; no file is opened and no sound is attached. The
    // 10 s length is a starting value that the transport test replaces with 0.3 s.
    m->rows[i].loaded = true;
    m->rows[i].info.width = w;
    m->rows[i].info.height = h;
    m->rows[i].info.duration = 10;
}

} // namespace

// Takes one set of windows through three states in turn: nothing loaded, two rows shown, the
// Auto-Sync page. Each refresh sees what the steps before it left in the menu, so the order of the
// blocks matters.
TEST(View, TilesKeysAndPlaceholders)
{
    SyncWindows w;
    Menu* m = w.menu;
    refreshViews(w.run);
    EXPECT_TRUE(w.view->tiles.isEmpty());
    EXPECT_TRUE(w.run.viewKey.isEmpty());

    fakeLoaded(m, 0, 1920, 1080);
    fakeLoaded(m, 1, 1280, 720);
    // Listed against row order on purpose: the tiles and the key must follow this list, not the
    // row numbers.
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
    // shownRows still holds 1 and 0 here, so the single tile proves that autoRow takes precedence.
    // The key changes its form too, from "1,0," to "a1".
    refreshViews(w.run);
    ASSERT_EQ(w.view->tiles.size(), 1);
    EXPECT_EQ(w.view->tiles[0].id, 1);
    EXPECT_EQ(w.view->tiles[0].image.size(), QSize(1280, 720));
    EXPECT_EQ(w.view->active, 1);
    EXPECT_TRUE(w.view->editable);
    EXPECT_EQ(w.run.viewKey, QStringLiteral("a1"));
}

// Offers six sources to a menu that keeps four, after giving its state values that differ from the
// reset ones; otherwise the checks for -1, 0 and empty would prove nothing.
TEST(View, SetRowsKeepsTheFirstFourAndResets)
{
    SyncWindows w;
    Menu* m = w.menu;
    SRow src[6];
    // Holds pointers into src, so src has to live at least as long as the list is used.
    QList<const SRow*> list;
    for (int i = 0; i < 6; ++i) {
        src[i].id = QStringLiteral("s%1").arg(i);
        src[i].name = QStringLiteral("Source %1").arg(i);
        // Delays run 0, 10, 20 and so on, so the 30 expected in row 3 shows that the order is
        // kept.
        src[i].delay = 10 * i;
        src[i].path = QStringLiteral("/not/copied.mp4");
        list.append(&src[i]);
    }
    m->shownRows = {0};
    m->listenRow = 0;
    m->autoRow = 2;
    m->pos = 3;
    // Read before the call because only the step matters: replacing the rows must raise the
    // counter by exactly one.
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

    // An empty list is valid input and leaves a menu without rows.
    m->setRows({});
    EXPECT_EQ(m->rowCount, 0);
}

TEST(Windows, LanguageRenamesOnlyStandAloneRows)
{
    SyncWindows w;
    Menu* m = w.menu;
    // Goes through the panel's handler instead of setting g_lang, because the renaming of the rows
    // is what is tested.
    w.panel->onLanguage(2);
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(m->rows[3].name, velk::L("Video %1").arg(4));
    // The line above would also hold if both sides came out untranslated; this one rules that out.
    EXPECT_NE(m->rows[3].name, QStringLiteral("Video 4")); // French

    applyContext(w.run, QJsonObject{{QStringLiteral("source"), QStringLiteral("cam1")}});
    ASSERT_EQ(m->rowCount, 1);
    w.panel->onLanguage(0);
    EXPECT_EQ(m->rows[0].name, QStringLiteral("cam1"));
    // g_lang is global and outlives the windows, so it is put back for the tests that follow.
    velk::g_lang = 1;
}

TEST(Windows, MinimizeHidesAndRestoreBringsOnlyTheMenu)
{
    SyncWindows w;
    w.menu->show();
    w.panel->show();
    w.result->show();
    // Playback is switched on first so that the check after minimizing sees a real change.
    w.menu->playing = true;
    w.view->onMinimized(true);
    EXPECT_FALSE(w.menu->playing);
    EXPECT_FALSE(w.menu->isVisible());
    EXPECT_FALSE(w.panel->isVisible());
    EXPECT_FALSE(w.result->isVisible());
    // Panel and result were visible before minimizing and still must stay hidden now; only the
    // menu returns.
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
    // Changed directly in the row, so updateRange() has to run before duration() is read.
    m->rows[0].info.duration = 0.3;
    m->updateRange();
    ASSERT_NEAR(m->duration(), 0.3, 1e-9);
    m->playing = true;
    // The limit is ten times the clip's length, which leaves room for a slow machine.
    ASSERT_TRUE(waitUntil([&] { return !m->playing; }, 3000));
    // The position must end exactly on the duration, not a tick beyond it.
    EXPECT_DOUBLE_EQ(m->pos, m->duration());
    // Gives a sound thread that starts late the time to show up before the check that there is
    // none.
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
    // Counts over the whole menu; each comparison adds 0 or 1. With one row, a second record
    // button or a leftover load button would show in the sums.
    for (velk::IconButton* b : iconButtons(m)) {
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
    // A QImage whose resource is missing is null and has size 0x0, so this also proves that the
    // picture is built in.
    EXPECT_EQ(QImage(QStringLiteral(":/icons/V-16x16.png")).size(), QSize(16, 16));
    saveShot(m, QStringLiteral("menu-context"));
}

namespace {

void expectNothingClipped(QWidget* w)
{
    for (QLabel* l : w->findChildren<QLabel*>()) {
        // Hidden or blank labels are skipped, as their size says nothing about clipped text.
        if (!l->isVisible() || l->text().trimmed().isEmpty())
            continue;
        // A wrapping label grows downwards, so its height is compared with what the text needs at
        // the present width. Other labels must have their full hint width.
        if (l->wordWrap())
            EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
        else
            EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    }
    for (QAbstractButton* b : w->findChildren<QPushButton*>()) {
        if (b->isVisible() && !b->text().isEmpty()) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
    }
}

} // namespace

// Every text of the menu (both pages, context and stand-alone rows) and of the result window fits in every
// language and menu size.
TEST(Windows, NothingClippedInAnyLanguageOrSize)
{
    for (int lang = 0; lang < 3; ++lang)
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(testing::Message() << "language " << lang << ", size " << level);
            SyncWindows w;
            // Set before defaultRows() and the rebuild, so that texts and sizes are made with
            // these values. The windows themselves already exist, which is why the rebuild below
            // is needed.
            velk::g_lang = lang;
            velk::g_level = level;
            Menu* m = w.menu;
            defaultRows(w.run);
            // A row with everything: loaded, a taken result, a second track, a status.
            SRow& r = m->rows[0];
            fakeLoaded(m, 0, 320, 180);
            r.audio = std::make_shared<ondrix::AudioData>();
            r.trackCount = 2;
            r.align.ok = true;
            r.align.matched = 59;
            r.delay = -20;
            r.autoTaken = true;
            r.autoSpread = 3;
            r.autoHits = 52;
            r.autoMarks = 59;
            r.path = QStringLiteral("/clips/Aufnahme mit langem Namen.mp4");
            // Row 1 stays in the opening state, so one pass measures both a finished and a waiting
            // row.
            m->rows[1].status = velk::L("opening") + QStringLiteral(" …");
            m->rows[1].progress = 0;
            m->updateRange();
            m->rebuild();
            m->show();
            settle(20);
            expectNothingClipped(m);

            // Switches the same menu to the Auto-Sync page with two corners already set.
            m->autoRow = 0;
            m->cornerCount[0] = 2;
            m->rebuild();
            settle(20);
            expectNothingClipped(m);

            ondrix::MeasureResult mr;
            mr.ok = true;
            mr.beeps = 59;
            mr.pairs.used = 50;
            mr.pairs.inliers = 50;
            mr.pairs.inlierSd = 3.4;
            mr.delayMs = -12.6;
            mr.areaFound = true;
            mr.area = QRect(40, 30, 120, 200);
            w.result->build(velk::U(w.result->screen()), syncResultOf(mr, QStringLiteral("Video 1"), true, true, false));
            w.result->show();
            settle(20);
            expectNothingClipped(w.result);
            // A failed run: a long verdict beside a short grid.
            ondrix::MeasureResult few;
            few.beeps = 2;
            few.error = velk::L("Too few marks (beeps) found in the audio.");
            w.result->build(velk::U(w.result->screen()), syncResultOf(few, QStringLiteral("Video 1"), false, false, true));
            settle(20);
            expectNothingClipped(w.result);

            // Comes last in the round because applying a context replaces the rows prepared above.
            QJsonObject row{{QStringLiteral("id"), QStringLiteral("cam1")},
                            {QStringLiteral("pardelGroup"), true},
                            {QStringLiteral("delay"), 40}};
            applyContext(w.run, QJsonObject{{QStringLiteral("fps"), 59.94}, {QStringLiteral("gs"), true},
                                            {QStringLiteral("rows"), QJsonArray{row}}});
            settle(20);
            expectNothingClipped(m);
            // Pictures are taken at the middle size only, one of each window per language.
            if (level == 1) {
                saveShot(w.result, QStringLiteral("result-lang%1").arg(lang));
                saveShot(m, QStringLiteral("menu-context-lang%1").arg(lang));
            }
        }
    velk::g_lang = 1;
    velk::g_level = 1;
}
