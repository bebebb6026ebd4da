// Loading recordings into rows: the outcome, the time line, generations that drop stale updates, failures
// and the audio-track choice.
#include "SyncFixture.h"

#include <QComboBox>
#include <QPointer>
#include <QProgressBar>

#include "Locale.h"
#include <QFile>
#include <QLabel>

#include <cmath>

namespace {

// Recordings shared by the tests of this file: made once.
struct Clips {
    recgen::TempDir dir;
    std::string a;      // clip at 0.4 s, 60 fps, one track
    std::string b;      // clip at 1.1 s, 30 fps
    std::string twoTracks;
    std::string silent; // picture only
    Clips()
    {
        a = writeSyncRecording(dir, "a.mp4", 30, 0.4);
        b = writeSyncRecording(dir, "b.mp4", 0, 1.1, 30);
        recgen::SyncPattern p;
        p.marks = testMarks();
        p.clipStart = 0.7;
        recgen::Recording desc = recgen::syncRecording(p);
        // Track 1 holds only noise, track 2 the beeps.
        recgen::SoundTrack quiet;
        quiet.noise = 0.01;
        desc.tracks.insert(desc.tracks.begin(), quiet);
        twoTracks = dir.file("two.mp4");
        EXPECT_TRUE(recgen::write(desc, twoTracks));
        recgen::Recording pic;
        pic.duration = 1.0;
        silent = dir.file("silent.mp4");
        EXPECT_TRUE(recgen::write(pic, silent));
    }
};

Clips& clips()
{
    static Clips c;
    return c;
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

bool loadAndWait(Menu* m, int row, const std::string& path, int track = 0)
{
    m->onLoad(row, q(path), track);
    return waitUntil([&] { return !m->rows[row].loading; });
}

} // namespace

TEST(RowLoad, LoadsAlignsAndPlacesOnTheTimeLine)
{
    SyncWindows w;
    Menu* m = w.menu;
    ASSERT_TRUE(loadAndWait(m, 0, clips().a));
    ASSERT_TRUE(loadAndWait(m, 1, clips().b));
    const SRow& a = m->rows[0];
    const SRow& b = m->rows[1];
    ASSERT_TRUE(a.loaded);
    ASSERT_TRUE(b.loaded);
    EXPECT_TRUE(a.audio);
    EXPECT_EQ(int(a.marks.size()), kTestMarks);
    EXPECT_TRUE(a.align.ok);
    EXPECT_NEAR(a.offset, 0.43, 0.002); // the clip start plus the sound's 30 ms delay
    EXPECT_NEAR(b.offset, 1.1, 0.002);
    EXPECT_EQ(a.trackCount, 1);
    // The common time line runs from the earliest start to the latest end on the clip's time.
    EXPECT_NEAR(m->rangeStart, -1.1, 0.002);
    EXPECT_NEAR(m->rangeEnd, std::max(a.info.duration - a.offset, b.info.duration - b.offset), 1e-9);
    // The first one with sound is listened; both are shown in load order.
    EXPECT_EQ(m->listenRow, 0);
    EXPECT_EQ(m->shownRows, (QList<int>{0, 1}));
    ASSERT_TRUE(a.label);
    EXPECT_EQ(a.label->text(), velk::shortName(q(clips().a)));
    EXPECT_FALSE(a.progressBar->isVisible() && a.progress >= 0);
    EXPECT_EQ(a.progress, -1);
}

TEST(RowLoad, ProgressRunsThroughAudioAndMarks)
{
    SyncWindows w;
    Menu* m = w.menu;
    QStringList statuses;
    QList<double> values;
    // Progress updates change the row in place, each with a new value of its bar: every text is recorded as it
    // is set. (Looking from a timer would miss the texts of updates handled together on a busy machine.)
    m->onLoad(0, q(clips().a), 0);
    EXPECT_EQ(m->rows[0].status, QStringLiteral("opening …"));
    QPointer<QProgressBar> bar = m->rows[0].progressBar;
    ASSERT_TRUE(bar);
    QObject::connect(bar, &QProgressBar::valueChanged, [&] {
        const QString s = m->rows[0].status;
        if (!s.isEmpty() && (statuses.isEmpty() || statuses.last() != s)) {
            statuses.append(s);
            values.append(m->rows[0].progress);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return !m->rows[0].loading; }));
    ASSERT_FALSE(statuses.isEmpty());
    bool sawAudio = false, sawMarks = false;
    for (int i = 0; i < statuses.size(); ++i) {
        const QString& s = statuses[i];
        if (s.startsWith(QStringLiteral("Audio … "))) {
            sawAudio = true;
            EXPECT_FALSE(sawMarks) << "audio after marks";
            EXPECT_LE(values[i], 0.6 + 1e-9);
        } else if (s.startsWith(QStringLiteral("Marks … "))) {
            sawMarks = true;
            EXPECT_GE(values[i], 0.6 - 1e-9);
        }
    }
    EXPECT_TRUE(sawAudio);
    // The beep search looks at its workers every 30 ms and owes no report when they are done before its first
    // look (on a busy machine the looking thread may wait that long): its statuses are checked where they come.
}

// A second load of the same row cancels the first: only the second file ends in the row, and nothing the
// first run still posts reaches it.
TEST(RowLoad, LoadOverARunningLoadKeepsOnlyTheNewer)
{
    SyncWindows w;
    Menu* m = w.menu;
    BoxAnswerer boxes;
    m->onLoad(2, q(clips().a), 0);
    const int first = m->rows[2].loadGeneration;
    m->onLoad(2, q(clips().b), 0);
    EXPECT_EQ(m->rows[2].loadGeneration, first + 1);
    ASSERT_TRUE(waitUntil([&] { return !m->rows[2].loading; }));
    settle(200);
    EXPECT_TRUE(m->rows[2].loaded);
    EXPECT_EQ(m->rows[2].path, q(clips().b));
    EXPECT_NEAR(m->rows[2].offset, 1.1, 0.002);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// New rows while a load runs: the job is cancelled and joined and its updates are dropped.
TEST(RowLoad, ReplacedRowsDropALoadInFlight)
{
    SyncWindows w;
    Menu* m = w.menu;
    m->onLoad(0, q(clips().a), 0);
    const int generation = m->rows[0].loadGeneration;
    defaultRows(w.run);
    EXPECT_GT(m->rows[0].loadGeneration, generation);
    EXPECT_FALSE(m->rows[0].loading);
    settle(300);
    EXPECT_FALSE(m->rows[0].loaded);
    EXPECT_TRUE(m->rows[0].path.isEmpty());
    EXPECT_EQ(m->rows[0].progress, -1);
}

TEST(RowLoad, FileThatIsNoRecordingShowsItsBox)
{
    SyncWindows w;
    Menu* m = w.menu;
    recgen::TempDir dir;
    const QString bad = q(dir.file("notes.mp4"));
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is not a video\n");
    }
    BoxAnswerer boxes;
    m->onLoad(1, bad, 0);
    ASSERT_TRUE(waitUntil([&] { return !m->rows[1].loading && !boxes.texts.isEmpty(); }, 20000));
    EXPECT_FALSE(m->rows[1].loaded);
    EXPECT_TRUE(m->rows[1].path.isEmpty());
    ASSERT_TRUE(m->rows[1].label);
    EXPECT_EQ(m->rows[1].label->text(), QStringLiteral("-"));
    EXPECT_TRUE(boxes.texts[0].startsWith(QDir::toNativeSeparators(bad) + QStringLiteral("\n\n")));
}

TEST(RowLoad, PictureOnlyFileLoadsWithoutSound)
{
    SyncWindows w;
    Menu* m = w.menu;
    BoxAnswerer boxes;
    ASSERT_TRUE(loadAndWait(m, 0, clips().silent));
    const SRow& r = m->rows[0];
    EXPECT_TRUE(r.loaded);
    EXPECT_FALSE(r.audio);
    EXPECT_FALSE(r.align.ok);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(m->listenRow, -1);
    EXPECT_EQ(m->shownRows, QList<int>{0});
    settle(100);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// Choosing the other audio track reloads the sound but keeps the row's place: shown, listened, corners.
TEST(RowLoad, AudioTrackChoiceKeepsTheRowsPlace)
{
    SyncWindows w;
    Menu* m = w.menu;
    ASSERT_TRUE(loadAndWait(m, 0, clips().a));
    ASSERT_TRUE(loadAndWait(m, 1, clips().twoTracks));
    SRow& r = m->rows[1];
    EXPECT_EQ(r.trackCount, 2);
    EXPECT_FALSE(r.align.ok); // the first track is noise
    m->listenRow = 1;
    m->cornerCount[1] = 3;
    const QList<int> shown = m->shownRows;
    ondrix::VideoPlayer* player = r.player;

    // The user picks "Track 2" in the row's choice.
    m->rebuild();
    QComboBox* combo = nullptr;
    for (QComboBox* c : m->findChildren<QComboBox*>())
        if (c->count() == 2)
            combo = c;
    ASSERT_TRUE(combo);
    combo->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return r.track == 1 && !r.loading; }));
    EXPECT_TRUE(r.loaded);
    EXPECT_TRUE(r.align.ok);
    EXPECT_NEAR(r.offset, 0.7, 0.002);
    EXPECT_EQ(m->shownRows, shown);
    EXPECT_EQ(m->listenRow, 1);
    EXPECT_EQ(m->cornerCount[1], 3);
    EXPECT_EQ(r.player, player);
}

// Another file into a shown and listened row: out of the shown rows and no longer listened until its
// result, then appended again at the end of the shown rows.
TEST(RowLoad, AnotherFileResetsTheRow)
{
    SyncWindows w;
    Menu* m = w.menu;
    ASSERT_TRUE(loadAndWait(m, 0, clips().a));
    ASSERT_TRUE(loadAndWait(m, 1, clips().b));
    m->cornerCount[0] = 4;
    m->onLoad(0, q(clips().silent), 0);
    EXPECT_FALSE(m->rows[0].loaded);
    EXPECT_EQ(m->shownRows, QList<int>{1});
    EXPECT_EQ(m->listenRow, -1);
    EXPECT_EQ(m->cornerCount[0], 0);
    ASSERT_TRUE(waitUntil([&] { return !m->rows[0].loading; }));
    EXPECT_EQ(m->shownRows, (QList<int>{1, 0}));
    EXPECT_EQ(m->listenRow, -1); // the new file has no sound to listen to
}

// Two loaded rows are shown side by side at half the view's width with their real pictures, placed on the
// common time line.
TEST(RowLoad, ShownRowsReachTheView)
{
    SyncWindows w;
    Menu* m = w.menu;
    ASSERT_TRUE(loadAndWait(m, 0, clips().a));
    ASSERT_TRUE(loadAndWait(m, 1, clips().b));
    // In the middle of the third flash on the clip's time line: both pictures lit.
    m->pos = ondrix::patternTimes()[2] + 0.05 - m->rangeStart;
    refreshViews(w.run);
    auto served = [&] {
        refreshViews(w.run);
        for (int r : m->shownRows)
            if (!m->rows[r].player || !m->rows[r].player->settled() || m->rows[r].player->image().isNull())
                return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(served, 10000));
    ASSERT_EQ(w.view->tiles.size(), 2);
    for (const velk::Tile& t : w.view->tiles) {
        EXPECT_EQ(t.image.width(), 320); // smaller than half the view: full size
        EXPECT_GT(qGray(t.image.pixel(160, 90)), 200) << "row " << t.id << " not lit";
        const SRow& row = m->rows[t.id];
        // Same clip time in both: their own times differ by their offsets.
        EXPECT_NEAR(row.player->imageTime(), m->pos + m->rangeStart + row.offset, 1.0 / row.info.fps + 1e-6);
    }
    w.view->show();
    saveShot(w.view.get(), QStringLiteral("view-two-rows"));
}
