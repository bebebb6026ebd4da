// Auto-Sync on a row: the page, the job's progress and result, older runs, failures, the result window and
// taking the result into the row.
#include "SyncFixture.h"

#include "IconButton.h"
#include "IconButtons.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// A recording with a delay of 40 ms, the value the first test expects back, kept together with the
// temporary folder it lies in.
struct Clip {
    recgen::TempDir dir;
    std::string path;
    Clip() { path = writeSyncRecording(dir, "cam.mp4", 40, 0.3); }
};

Clip& clip()
{
    // Written on first use and shared from then on, so no test may change the file.
    static Clip c;
    return c;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The row's Auto-Sync button on the main page.
velk::IconButton* autoSyncButton(Menu* m)
{
    for (velk::IconButton* b : iconButtons(m))
        if (b->icon == velk::Icon::AutoSync && b->isEnabled())
            return b;
    return nullptr;
}

QStringList labelTexts(QWidget* w)
{
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>())
        texts.append(l->text());
    return texts;
}

QPushButton* buttonWithText(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Loads the clip into row 0 and enters its Auto-Sync page through the row's button.
void enterPage(SyncWindows& w)
{
    Menu* m = w.menu;
    m->onLoad(0, q(clip().path), 0);
    // The end of loading says nothing about its outcome, hence the separate check of loaded after
    // it.
    ASSERT_TRUE(waitUntil([&] { return !m->rows[0].loading; }));
    ASSERT_TRUE(m->rows[0].loaded);
    velk::IconButton* b = autoSyncButton(m);
    ASSERT_TRUE(b);
    b->click();
    ASSERT_TRUE(waitUntil([&] { return m->autoGoButton != nullptr; }, 2000));
    EXPECT_EQ(m->autoRow, 0);
    EXPECT_EQ(m->title(), QStringLiteral("Auto-Sync · Video 1"));
}

} // namespace

// Runs the real measurement from end to end: the page is opened, the job started, its result
// compared with the known delay, the result window read, and the result taken into row 0 through
// the window's button.
TEST(AutoSync, MeasuresTheKnownDelayAndTakesItIntoTheRow)
{
    SyncWindows w;
    Menu* m = w.menu;
    enterPage(w);
    ASSERT_TRUE(m->cornerLabel);
    EXPECT_EQ(m->cornerLabel->text(), QStringLiteral("automatic"));

    m->autoGoButton->click();
    // Set within the click itself, before the test handles any further event, so the page is
    // already blocked against a second start.
    EXPECT_TRUE(m->autoBusy);
    EXPECT_FALSE(m->autoGoButton->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !m->autoBusy; }, 120000));
    EXPECT_FALSE(m->autoProgressBar->isVisible());

    const SyncResult& r = w.run.lastResult;
    EXPECT_EQ(w.run.lastResultRow, 0);
    EXPECT_TRUE(r.paired);
    EXPECT_TRUE(r.ok);
    // The raw offset has a tolerance of 1.5 ms, the rounded delay has none: 40.6 would pass here
    // but fail the next line as 41.
    EXPECT_NEAR(r.offsetMs, 40, 1.5);
    EXPECT_EQ(r.delayMs, 40);
    EXPECT_EQ(r.marks, kTestMarks);
    EXPECT_FALSE(r.cornersSet);
    EXPECT_LE(r.x1, r.x2);

    // The window's texts.
    const QStringList texts = labelTexts(w.result);
    EXPECT_TRUE(texts.contains(QStringLiteral("Auto-Sync – Video 1")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Success: yes")));
    EXPECT_TRUE(texts.contains(QStringLiteral("40 ms = 2 frames")));
    EXPECT_TRUE(texts.contains(QStringLiteral("%1/%2 marks").arg(r.hits).arg(r.marks)));
    EXPECT_TRUE(texts.contains(areaText(r)));

    saveShot(m, QStringLiteral("autosync-page"));
    saveShot(w.result, QStringLiteral("result"));
    QPushButton* use = buttonWithText(w.result, QStringLiteral("Use result"));
    ASSERT_TRUE(use);
    ASSERT_TRUE(use->isEnabled());
    use->click();
    ASSERT_TRUE(waitUntil([&] { return m->autoGoButton == nullptr; }, 2000));
    const SRow& row = m->rows[0];
    EXPECT_EQ(m->autoRow, -1);
    EXPECT_TRUE(row.autoTaken);
    EXPECT_EQ(row.delay, 40);
    EXPECT_EQ(row.autoHits, r.hits);
    EXPECT_EQ(row.autoMarks, r.marks);
    EXPECT_FALSE(w.result->isVisible());
    saveShot(m, QStringLiteral("menu-taken"));
}

// Progress comes in 0.5 % steps of its own run; a run that was left posts nothing any more.
TEST(AutoSync, ProgressInHalfPercentStepsAndOlderRunsDropped)
{
    SyncWindows w;
    Menu* m = w.menu;
    enterPage(w);

    std::atomic<bool> release{false};
    // Replaces the measurement and reports far finer than the bar moves: 10001 calls, 50 of them
    // for each step of 0.5 %. p returns false once the run is cancelled, and the job then has to
    // return at once, as leaving the page waits for it.
    w.run.measure = [&](const QString&, const std::vector<double>&, const QPolygonF*, const ondrix::Progress& p) {
        for (int k = 0; k <= 10000; ++k)
            if (!p(k / 10000.0))
                return ondrix::MeasureResult{};
        // Holds until the run is cancelled.
        while (!release) {
            if (!p(1.0))
                return ondrix::MeasureResult{};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ondrix::MeasureResult r;
        r.error = QStringLiteral("from the first run");
        return r;
    };
    QList<int> values;
    QObject::connect(m->autoProgressBar, &QProgressBar::valueChanged, [&](int v) { values.append(v); });
    m->autoGoButton->click();
    ASSERT_TRUE(waitUntil([&] { return !values.isEmpty() && values.last() == 1000; }, 20000));
    // The bar counts to 1000, so a step of 0.5 % is 5 and 1000 / 5 = 200 values arrive. The first
    // one is 5: the report of 0 changes nothing, and valueChanged stays silent.
    EXPECT_EQ(values.size(), 200);
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], 5 * (i + 1));
    EXPECT_TRUE(m->autoBusy);

    // Back to the main page: the run is cancelled and joined, its result never shows.
    const int runId = w.run.autoRunId;
    m->exitAuto();
    ASSERT_TRUE(waitUntil([&] { return w.run.autoRunId != runId; }, 2000));
    // Gives a late result time to arrive; without the wait the checks below could pass too early.
    settle(200);
    EXPECT_FALSE(m->autoBusy);
    EXPECT_FALSE(w.result->isVisible());
    EXPECT_EQ(w.run.lastResultRow, -1);
}

// A failure inside the job (here an exception) ends the busy state and shows its text.
TEST(AutoSync, FailureInTheJobEndsTheBusyState)
{
    SyncWindows w;
    Menu* m = w.menu;
    enterPage(w);
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void and would not fit measure.
    w.run.measure = [](const QString&, const std::vector<double>&, const QPolygonF*,
                       const ondrix::Progress&) -> ondrix::MeasureResult { throw std::runtime_error("disk gone"); };
    m->autoGoButton->click();
    ASSERT_TRUE(waitUntil([&] { return !m->autoBusy; }, 10000));
    EXPECT_TRUE(m->autoGoButton->isEnabled());
    EXPECT_FALSE(w.run.lastResult.ok);
    EXPECT_EQ(w.run.lastResult.error, QStringLiteral("disk gone"));
    const QStringList texts = labelTexts(w.result);
    bool found = false;
    // Only the beginning is compared, as a hint can follow the error in the same label.
    for (const QString& t : texts)
        found = found || t.startsWith(QStringLiteral("Success: no - disk gone"));
    EXPECT_TRUE(found) << texts.join(" | ").toStdString();
}

// "Use result" only goes into the recording that was measured.
TEST(AutoSync, UseResultNeedsTheMeasuredRecording)
{
    SyncWindows w;
    Menu* m = w.menu;
    enterPage(w);
    // A successful result with a delay of 33 ms, so that a refusal below comes from the changed
    // row and not from a failed measurement.
    w.run.measure = [](const QString&, const std::vector<double>& beeps, const QPolygonF*,
                       const ondrix::Progress&) {
        ondrix::MeasureResult r;
        r.ok = true;
        r.beeps = int(beeps.size());
        r.pairs.used = 20;
        r.pairs.inliers = 20;
        r.pairs.inlierSd = 2.0;
        r.delayMs = 33.0;
        return r;
    };
    m->autoGoButton->click();
    ASSERT_TRUE(waitUntil([&] { return !m->autoBusy && w.run.lastResultRow == 0; }, 10000));

    // The same file loaded again since: its generation changed, nothing is taken.
    m->onLoad(0, q(clip().path), 0);
    ASSERT_TRUE(waitUntil([&] { return !m->rows[0].loading; }));
    w.result->onUse();
    settle(50);
    EXPECT_FALSE(m->rows[0].autoTaken);
    EXPECT_EQ(m->rows[0].delay, 0);

    // New rows of the same length: nothing is taken either.
    defaultRows(w.run);
    w.result->onUse();
    settle(50);
    EXPECT_FALSE(m->rows[0].autoTaken);
    EXPECT_EQ(m->rows[0].delay, 0);
}

// Checks rounding and wording without a recording or a job: results are filled in by hand, turned
// into a SyncResult and shown in one window, which is rebuilt for each of them.
TEST(AutoSync, ResultTexts)
{
    velk::g_lang = 1;
    gStreamFps = 60;
    struct Case {
        double offset;
        int delay;
    };
    // Rounded to whole milliseconds, with 12.5 going up to 13, and held to the range from -1000 to
    // 500: 700 ends at 500 and -1200 at -1000.
    for (Case c : {Case{-12.6, -13}, Case{12.5, 13}, Case{700, 500}, Case{-1200, -1000}})
        EXPECT_EQ(renderDelayOf(c.offset), c.delay) << c.offset;

    ondrix::MeasureResult m;
    m.ok = true;
    m.beeps = 9;
    m.pairs.used = 9;
    m.pairs.inliers = 9;
    // Gives both spreads: 3.4 is shown as ±3 per mark, and over 9 marks the mean has 3.4 / sqrt(9)
    // = 1.13, shown as ±1.1.
    m.pairs.inlierSd = 3.4;
    m.delayMs = -12.6;
    // The last argument selects the area text: true gives the marked corners expected below, false
    // the automatic search of the next case.
    SyncResult r = syncResultOf(m, QStringLiteral("Cam 1"), false, false, true);
    ResultWindow win;
    win.build(1.0, r);
    QStringList t = labelTexts(&win);
    EXPECT_TRUE(t.contains(QStringLiteral("-13 ms (picture comes later than the audio)"))) << t.join("|").toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("±3 ms per mark, mean ±1.1 ms")));
    EXPECT_TRUE(t.contains(QStringLiteral("marked 4 corners (inner half)")));
    EXPECT_TRUE(t.contains(
        QStringLiteral("Note: negative = delay the audio by this value (e.g. sync offset in the video editor).")));

    // Host rounding: a context row in a Pardel group with a known frame rate.
    m.delayMs = 40;
    r = syncResultOf(m, QStringLiteral("Cam 1"), true, true, false);
    win.build(1.0, r);
    t = labelTexts(&win);
    // contains() compares whole entries, so a frame count behind the value would fail here, unlike
    // in the first test, which expects "40 ms = 2 frames".
    EXPECT_TRUE(t.contains(QStringLiteral("40 ms")));
    EXPECT_TRUE(t.contains(QStringLiteral("automatic - no flashing area found")));

    // Flashes but hardly any beeps: no pairs.
    ondrix::MeasureResult few;
    // pairs stays at its defaults, so the two beeps count as marks without a hit, shown as 0/2.
    few.beeps = 2;
    few.error = QStringLiteral("Too few marks (beeps) found in the audio.");
    r = syncResultOf(few, QStringLiteral("Cam 1"), false, false, false);
    win.build(1.0, r);
    t = labelTexts(&win);
    EXPECT_TRUE(t.contains(QStringLiteral("0/2 marks")));
    EXPECT_TRUE(t.contains(QStringLiteral("Success: no - Too few marks (beeps) found in the audio.\n"
                                          "Is the phone screen clearly in the picture? Otherwise mark the 4 corners.")));
    // A failed result still has the button, only disabled.
    QPushButton* use = buttonWithText(&win, QStringLiteral("Use result"));
    ASSERT_TRUE(use);
    EXPECT_FALSE(use->isEnabled());
}
