// The menu's row controls and the Auto-Sync page's corner state, start guard and take-over, driven through
// their widgets.
#include "SyncFixture.h"

#include "IconButton.h"
#include "IconButtons.h"
#include "Style.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void fakeLoaded(Menu* m, int i, bool withSound)
{
    SRow& r = m->rows[i];
    r.loaded = true;
    r.path = QStringLiteral("/clips/%1.mp4").arg(i);
    r.info.width = 320;
    r.info.height = 180;
    r.info.duration = 10;
    r.marks = testMarks();
    if (withSound)
        r.audio = std::make_shared<ondrix::AudioData>();
}

velk::IconButton* iconIn(velk::Cell* cell, velk::Icon icon)
{
    for (velk::IconButton* b : iconButtons(cell))
        if (b->icon == icon)
            return b;
    return nullptr;
}

// The source cell of row i: the cell whose corner holds the row's "Show video" toggle.
velk::Cell* sourceCell(Menu* m, int i)
{
    return m->rows[i].showButton ? dynamic_cast<velk::Cell*>(m->rows[i].showButton->parentWidget()) : nullptr;
}

// The delay box that shows a value no other row has.
QSpinBox* spinWithValue(Menu* m, int value)
{
    for (QSpinBox* s : m->findChildren<QSpinBox*>())
        if (s->value() == value)
            return s;
    return nullptr;
}

ondrix::MeasureResult goodMeasure(const std::vector<double>& beeps)
{
    ondrix::MeasureResult r;
    r.ok = true;
    r.beeps = int(beeps.size());
    r.pairs.used = 12;
    r.pairs.inliers = 12;
    r.pairs.inlierSd = 2.6;
    r.delayMs = 51.0;
    return r;
}

} // namespace

TEST(RowControls, ListenStaysOnASecondClickAndMovesToAnotherRow)
{
    SyncWindows w;
    Menu* m = w.menu;
    fakeLoaded(m, 0, true);
    fakeLoaded(m, 1, true);
    m->listenRow = 0;
    m->rebuild();
    m->show();
    velk::IconButton* listen0 = iconIn(sourceCell(m, 0), velk::Icon::Speaker);
    ASSERT_TRUE(listen0);
    ASSERT_TRUE(listen0->isChecked());
    listen0->click();
    settle(30);
    EXPECT_EQ(m->listenRow, 0);
    listen0 = iconIn(sourceCell(m, 0), velk::Icon::Speaker);
    EXPECT_TRUE(listen0->isChecked());

    iconIn(sourceCell(m, 1), velk::Icon::Speaker)->click();
    settle(30);
    EXPECT_EQ(m->listenRow, 1);
    EXPECT_FALSE(iconIn(sourceCell(m, 0), velk::Icon::Speaker)->isChecked());
    EXPECT_TRUE(iconIn(sourceCell(m, 1), velk::Icon::Speaker)->isChecked());
}

TEST(RowControls, ShowVideoTogglesKeepTheirOrder)
{
    SyncWindows w;
    Menu* m = w.menu;
    for (int i = 0; i < 3; ++i)
        fakeLoaded(m, i, false);
    m->rebuild();
    m->show();
    m->rows[2].showButton->click();
    m->rows[0].showButton->click();
    EXPECT_EQ(m->shownRows, (QList<int>{2, 0}));
    m->rows[2].showButton->click();
    EXPECT_EQ(m->shownRows, QList<int>{0});
}

// Changing the delay of a row with a taken result blanks the result line, hides its badge and clears applied.
TEST(RowControls, DelayChangeDropsTheTakenResult)
{
    SyncWindows w;
    Menu* m = w.menu;
    fakeLoaded(m, 1, true);
    SRow& r = m->rows[1];
    r.autoTaken = true;
    r.autoSpread = 3;
    r.autoHits = 12;
    r.autoMarks = 15;
    r.applied = true;
    r.delay = 17;
    m->rebuild();
    m->show();
    settle(20);
    QSpinBox* spin = spinWithValue(m, 17);
    ASSERT_TRUE(spin);
    QLabel* result = nullptr;
    for (QLabel* l : m->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Auto ±3 ms · 12/15"))
            result = l;
    ASSERT_TRUE(result);
    spin->stepBy(1);
    EXPECT_EQ(r.delay, 34);
    EXPECT_FALSE(r.autoTaken);
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(result->text(), QStringLiteral(" "));
    EXPECT_EQ(r.effLabel->text(), QStringLiteral("effective 33.3 ms (2 frames)"));
}

// Corners: two give the 1..3 text without badge and an automatic measurement; four give the badge and the
// marked quadrilateral; a second start while busy does nothing.
TEST(AutoSyncPage, CornersAndTheStartGuard)
{
    SyncWindows w;
    Menu* m = w.menu;
    fakeLoaded(m, 0, true);
    m->autoRow = 0;
    m->rebuild();
    m->show();
    ASSERT_TRUE(m->cornerLabel && m->cornerBadge);

    w.view->onQuadChanged(0, 2);
    EXPECT_EQ(m->cornerLabel->text(), QStringLiteral("2/4 corners - otherwise automatic"));
    EXPECT_FALSE(m->cornerBadge->isVisible());

    std::atomic<int> calls{0};
    std::atomic<bool> gotQuad{false};
    std::atomic<bool> release{false};
    w.run.measure = [&](const QString&, const std::vector<double>& beeps, const QPolygonF* quad,
                        const ondrix::Progress& p) {
        ++calls;
        gotQuad = quad != nullptr && quad->size() == 4;
        while (!release && p(0.5))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return goodMeasure(beeps);
    };
    m->autoGoButton->click();
    EXPECT_TRUE(m->autoBusy);
    m->onAutoSync(); // busy: ignored
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !m->autoBusy; }, 10000));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(gotQuad);
    EXPECT_FALSE(w.run.lastResult.cornersSet);

    // Four corners bound on the picture.
    velk::QuadView::Quad& q = w.view->quads[0];
    q.isSet = true;
    const QPointF pts[4] = {{100, 40}, {220, 40}, {220, 140}, {100, 140}};
    for (int c = 0; c < 4; ++c) {
        q.imagePts[c] = pts[c];
        q.bound[c] = true;
    }
    w.view->onQuadChanged(0, 4);
    EXPECT_TRUE(m->cornerLabel->text().isEmpty());
    EXPECT_TRUE(m->cornerBadge->isVisible());
    EXPECT_TRUE(m->cornerBadge->checked);
    m->autoGoButton->click();
    ASSERT_TRUE(waitUntil([&] { return !m->autoBusy; }, 10000));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(gotQuad);
    EXPECT_TRUE(w.run.lastResult.cornersSet);
    EXPECT_EQ(areaText(w.run.lastResult), QStringLiteral("marked 4 corners (inner half)"));
}

// The result window follows a language change while it is open; "Use result" into rows that were replaced by
// a shorter list takes nothing.
TEST(AutoSyncPage, LanguageChangeAndShorterRows)
{
    SyncWindows w;
    Menu* m = w.menu;
    fakeLoaded(m, 3, true);
    m->autoRow = 3;
    m->rebuild();
    m->show();
    w.run.measure = [](const QString&, const std::vector<double>& beeps, const QPolygonF*,
                       const ondrix::Progress&) { return goodMeasure(beeps); };
    m->autoGoButton->click();
    ASSERT_TRUE(waitUntil([&] { return !m->autoBusy; }, 10000));
    w.result->show(); // as the result handler does on a screen
    EXPECT_EQ(w.run.lastResultRow, 3);

    w.panel->onLanguage(0);
    EXPECT_EQ(w.run.lastResult.name, velk::L("Video %1").arg(4));
    bool german = false;
    for (QLabel* l : w.result->findChildren<QLabel*>())
        german = german || l->text() == velk::L("Success: yes");
    EXPECT_TRUE(german);
    EXPECT_NE(velk::L("Success: yes"), QStringLiteral("Success: yes"));
    w.panel->onLanguage(1);

    QList<const SRow*> two{&m->rows[0], &m->rows[1]};
    m->setRows(two);
    ASSERT_EQ(m->rowCount, 2);
    w.result->onUse();
    settle(30);
    for (const SRow& r : m->rows)
        EXPECT_FALSE(r.autoTaken);
}

// A rebuild while a box is open over the menu (a host answer arriving meanwhile) leaves the box alone: it is a
// window of its own, here on the stack of the code that opened it.
TEST(RowControls, RebuildWhileABoxIsOpenKeepsTheBox)
{
    SyncWindows w;
    Menu* m = w.menu;
    m->show();
    bool rebuilt = false;
    QTimer::singleShot(50, m, [&] {
        QPointer<QWidget> box = QApplication::activeModalWidget();
        if (!box)
            return;
        m->rebuild();
        rebuilt = !box.isNull();
        box->close();
    });
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ondrix"), QStringLiteral("open"), QMessageBox::Ok, m);
    box.exec();
    EXPECT_TRUE(rebuilt);
}
