// The sync measurement end to end: generated recordings with known flashes and beeps go through the sound
// loader, the beep detector, the luma scan and the pairing; the measured delay must be the one put in.
#include "SyncCore.h"
#include "AudioLoad.h"
#include "LumaScan.h"

#include "Localize.h"
#include "Media.h"
#include "RecGen.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace ondrix;

namespace {

// Flash onsets lie halfway between two pictures and the pictures are sharp (instant exposure), so the
// half-frame interpolation of the flash finder gives the onset itself. A small patch inside the measured
// region alternates by a few luma codes from picture to picture: a real camera's noise does the same, and
// without it a flat picture would be dropped as a repeat. Its swing is symmetric around every onset, so it
// cancels out of the interpolation. What remains is coding noise of the picture (a fraction of a luma code,
// i.e. well below 0.01 frame) and the sub-sample error of the beep peak (noisy sound, AAC): single pairs stay
// within 0.02 ms, and the tolerance below is 0.05 ms.
constexpr double kToleranceMs = 0.05;

struct Scene {
    int fpsNum = 60;
    int fpsDen = 1;
    recgen::AudioCodec audio = recgen::AudioCodec::Aac;
    recgen::Container container = recgen::Container::Mp4;
    double delayMs = 0;
    double clipStart = 0;
    std::vector<double> marks;
};

double fps(const Scene& s)
{
    return double(s.fpsNum) / s.fpsDen;
}

// Picture frame times are k / fps; a time halfway between two of them.
double midFrame(double t, double rate)
{
    return (std::floor(t * rate) + 0.5) / rate;
}

// Clip times of a stretch of the schedule, moved so that every onset lies halfway between two pictures.
std::vector<double> snappedMarks(const Scene& s, int first, int count)
{
    const std::vector<double>& p = patternTimes();
    std::vector<double> m;
    for (int j = first; j < first + count && j < int(p.size()); ++j)
        m.push_back(midFrame(p[j] + s.clipStart, fps(s)) - s.clipStart);
    return m;
}

// Flash area: a centred patch of half the picture; the alternating patch sits in the middle of its inner half.
recgen::Recording makeRecording(const Scene& s, recgen::SyncPattern p)
{
    p.marks = s.marks;
    p.clipStart = s.clipStart;
    p.delayMs = s.delayMs;
    p.areaX = 0.25;
    p.areaY = 0.25;
    p.areaW = 0.5;
    p.areaH = 0.5;
    p.pictureNoise = 0;
    p.exposure = recgen::Exposure::Instant;
    p.soundNoise = 0.01;
    recgen::Recording desc;
    desc.container = s.container;
    desc.picture.fpsNum = s.fpsNum;
    desc.picture.fpsDen = s.fpsDen;
    recgen::SoundTrack track;
    track.codec = s.audio;
    track.channels = 2;
    desc.tracks.push_back(track);
    double last = 1.0;
    for (double m : p.marks)
        last = std::max({last, p.clipStart + m + p.flashLength, p.clipStart + m + p.delayMs / 1000 + 0.03});
    for (double m : p.extraBeeps)
        last = std::max(last, p.clipStart + m + p.delayMs / 1000 + 0.03);
    desc.duration = last + 0.3;
    recgen::applySync(desc, p);

    recgen::Patch flicker;
    flicker.w = desc.picture.width / 16;
    flicker.h = desc.picture.height / 9;
    flicker.x = desc.picture.width / 2 - flicker.w / 2;
    flicker.y = desc.picture.height / 2 - flicker.h / 2;
    flicker.dark = 40;
    flicker.bright = 64;
    const double step = 1.0 / fps(s);
    for (int k = 1; k * step < desc.duration + 1; k += 2)
        flicker.lit.push_back({(k - 0.25) * step, (k + 0.25) * step});
    desc.picture.patches.push_back(flicker);
    return desc;
}

struct Measured {
    std::vector<double> beeps;
    AudioData audio;
    MeasureResult result;
};

class SyncMeasure : public ::testing::Test {
protected:
    recgen::TempDir dir;
    velk::MfThread mf;
    int serial = 0;

    std::string write(const recgen::Recording& desc, const char* suffix)
    {
        const std::string path = dir.file("rec" + std::to_string(++serial) + suffix);
        std::string error;
        EXPECT_TRUE(recgen::write(desc, path, &error)) << error;
        return path;
    }

    // The road of the tools: sound, beeps, then the picture measurement with those beeps.
    Measured run(const std::string& path, const QPolygonF* quad = nullptr, int keepBeeps = -1)
    {
        Measured m;
        QString error;
        const QString file = QString::fromStdString(path);
        EXPECT_TRUE(loadAudio(file, 0, m.audio, &error, {})) << error.toStdString();
        m.beeps = findChirps(m.audio.mono(), m.audio.t0, {});
        if (keepBeeps >= 0 && int(m.beeps.size()) > keepBeeps)
            m.beeps.resize(keepBeeps);
        m.result = measure(file, m.beeps, quad, {});
        return m;
    }
};

const char* suffixOf(recgen::Container c)
{
    switch (c) {
    case recgen::Container::Mov: return ".mov";
    case recgen::Container::Mkv: return ".mkv";
    default: return ".mp4";
    }
}

} // namespace

TEST_F(SyncMeasure, DelayIsRecoveredAtEveryFrameRate)
{
    struct Case {
        int fpsNum;
        recgen::AudioCodec audio;
        recgen::Container container;
        double delayMs;
    };
    const Case cases[] = {
        {25, recgen::AudioCodec::Aac, recgen::Container::Mp4, 45},
        {30, recgen::AudioCodec::Pcm, recgen::Container::Mov, -300},
        {50, recgen::AudioCodec::Aac, recgen::Container::Mp4, 500},
        {60, recgen::AudioCodec::Pcm, recgen::Container::Mov, 0},
        {60, recgen::AudioCodec::Aac, recgen::Container::Mp4, -300},
        {120, recgen::AudioCodec::Aac, recgen::Container::Mp4, 45},
        {120, recgen::AudioCodec::Pcm, recgen::Container::Mov, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fpsNum << " fps, delay " << c.delayMs << " ms, "
                                        << suffixOf(c.container));
        Scene s;
        s.fpsNum = c.fpsNum;
        s.audio = c.audio;
        s.container = c.container;
        s.delayMs = c.delayMs;
        s.marks = snappedMarks(s, 3, 8); // two in the lead-in, six measured
        recgen::SyncPattern p;
        const std::string path = write(makeRecording(s, p), suffixOf(c.container));
        const Measured m = run(path);
        const MeasureResult& r = m.result;
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.width, 320);
        EXPECT_EQ(r.height, 180);
        EXPECT_NEAR(r.fps, c.fpsNum, 1e-6);
        EXPECT_NEAR(r.pictureRate, c.fpsNum, c.fpsNum * 0.02);
        EXPECT_TRUE(r.areaFound);
        EXPECT_EQ(r.flashes, 8);
        EXPECT_EQ(r.beeps, 8);
        EXPECT_EQ(r.pairs.early, 2);
        EXPECT_EQ(r.pairs.used, 6);
        EXPECT_EQ(r.pairs.inliers, 6);
        EXPECT_NEAR(r.delayMs, c.delayMs, kToleranceMs);
        for (const PairLine& l : r.pairs.lines)
            EXPECT_NEAR(l.delayMs, c.delayMs, kToleranceMs) << "flash at " << l.time;
        ASSERT_EQ(r.pairs.lines.size(), s.marks.size());
        for (std::size_t i = 0; i < s.marks.size(); ++i)
            EXPECT_NEAR(r.pairs.lines[i].time, s.marks[i], kToleranceMs / 1000) << i;
        EXPECT_GE(r.seconds, 0.0);
    }
}

TEST_F(SyncMeasure, ClipStartingBeforeAndInsideTheRecording)
{
    // The true schedule at 60 fps: every mark lies on a whole picture, so onsets half a picture later are exact.
    struct Case {
        double clipStart;
        int firstMark;
        int count;
    };
    const double half = 0.5 / 60;
    for (Case c : {Case{1.5 + half, 0, 10}, Case{-40.0 + half, 40, 19}}) {
        SCOPED_TRACE(c.clipStart);
        Scene s;
        s.delayMs = 45;
        s.clipStart = c.clipStart;
        const std::vector<double>& p = patternTimes();
        s.marks.assign(p.begin() + c.firstMark, p.begin() + c.firstMark + c.count);
        recgen::SyncPattern pat;
        const Measured m = run(write(makeRecording(s, pat), ".mp4"));

        const AlignResult a = alignToPattern(m.beeps);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.matched, c.count);
        EXPECT_EQ(a.count, c.count);
        EXPECT_EQ(a.firstMark, c.firstMark);
        EXPECT_NEAR(a.offset, c.clipStart + 0.045, 0.1e-3);
        EXPECT_LT(a.sdMs, 0.1);

        ASSERT_TRUE(m.result.ok) << m.result.error.toStdString();
        EXPECT_NEAR(m.result.delayMs, 45, kToleranceMs);
    }
}

TEST_F(SyncMeasure, MarkedQuadrilateralInsteadOfTheAutomaticArea)
{
    Scene s;
    s.delayMs = 45;
    s.marks = snappedMarks(s, 3, 8);
    recgen::SyncPattern p;
    const std::string path = write(makeRecording(s, p), ".mp4");

    // A tilted quadrilateral inside the flashing patch (80..239 x 45..134).
    const QPolygonF quad({QPointF(95, 55), QPointF(225, 50), QPointF(230, 128), QPointF(88, 125)});
    const Measured m = run(path, &quad);
    ASSERT_TRUE(m.result.ok) << m.result.error.toStdString();
    EXPECT_FALSE(m.result.areaFound);
    EXPECT_TRUE(m.result.area.isNull());
    EXPECT_TRUE(m.result.inner.isNull());
    EXPECT_NEAR(m.result.delayMs, 45, kToleranceMs);

    // The automatic area of the same recording.
    const MeasureResult a = measure(QString::fromStdString(path), m.beeps, nullptr, {});
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.areaFound);
    EXPECT_NEAR(a.lumaSpan, 219, 8); // coding overshoot at the edges
    EXPECT_TRUE(QRect(76, 41, 168, 98).contains(a.area));
    EXPECT_TRUE(a.area.contains(a.inner));
    EXPECT_NEAR(a.delayMs, 45, kToleranceMs);

    // Three or five corners are no quadrilateral: the automatic area steps in.
    for (int n : {3, 5}) {
        QPolygonF odd;
        for (int i = 0; i < n; ++i)
            odd << QPointF(100 + 20 * i, 60 + 10 * (i % 2));
        const MeasureResult r = measure(QString::fromStdString(path), m.beeps, &odd, {});
        ASSERT_TRUE(r.ok) << n;
        EXPECT_TRUE(r.areaFound);
        EXPECT_EQ(r.area, a.area);
        EXPECT_EQ(r.delayMs, a.delayMs);
    }

    // A stop through the progress callback is the scan's "cancelled".
    const MeasureResult stopped = measure(QString::fromStdString(path), m.beeps, nullptr, [](double) { return false; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, velk::L("cancelled"));
}

TEST_F(SyncMeasure, FailureTexts)
{
    Scene s;
    s.delayMs = 45;
    s.marks = snappedMarks(s, 3, 8);

    {
        SCOPED_TRACE("flashing area of one grid cell");
        recgen::SyncPattern p;
        recgen::Recording desc = makeRecording(s, p);
        desc.picture.patches.clear();
        recgen::Patch tiny;
        tiny.x = 10;
        tiny.y = 10;
        tiny.w = 2;
        tiny.h = 2;
        for (double m : s.marks)
            tiny.lit.push_back({m, m + 0.1});
        desc.picture.patches.push_back(tiny);
        const Measured m = run(write(desc, ".mp4"));
        EXPECT_FALSE(m.result.ok);
        EXPECT_FALSE(m.result.areaFound);
        EXPECT_EQ(m.result.error, velk::L("No flashing area found in the picture."));
        EXPECT_EQ(m.result.width, 320);
    }
    {
        SCOPED_TRACE("two flashes");
        recgen::SyncPattern p;
        p.missingFlashes = {0, 1, 2, 3, 5, 7};
        const Measured m = run(write(makeRecording(s, p), ".mp4"));
        EXPECT_FALSE(m.result.ok);
        EXPECT_EQ(m.result.error, velk::L("Too few flashes found in the picture."));
        EXPECT_EQ(m.result.flashes, 2);
        EXPECT_EQ(m.result.beeps, 8);
    }
    recgen::SyncPattern plain;
    const std::string good = write(makeRecording(s, plain), ".mp4");
    {
        SCOPED_TRACE("two beeps");
        const Measured m = run(good, nullptr, 2);
        EXPECT_FALSE(m.result.ok);
        EXPECT_EQ(m.result.error, velk::L("Too few marks (beeps) found in the audio."));
        EXPECT_EQ(m.result.flashes, 8);
        EXPECT_EQ(m.result.beeps, 2);
        EXPECT_TRUE(m.result.pairs.lines.empty());
    }
    {
        SCOPED_TRACE("beeps of another clip");
        recgen::SyncPattern p;
        p.missingBeeps = {0, 1, 2, 3, 4, 5, 6, 7};
        for (double t : {6.9, 8.45, 8.9, 10.7, 11.1, 12.85, 13.3, 14.2})
            p.extraBeeps.push_back(t);
        const Measured m = run(write(makeRecording(s, p), ".mp4"));
        EXPECT_EQ(m.beeps.size(), 8u);
        EXPECT_FALSE(m.result.ok);
        EXPECT_EQ(m.result.error, velk::L("Picture and audio marks do not match."));
        EXPECT_FALSE(m.result.pairs.lines.empty()); // what was found is still shown
    }
    {
        SCOPED_TRACE("a missing file");
        const MeasureResult r = measure(QString::fromStdString(dir.file("none.mp4")), {1, 2, 3}, nullptr, {});
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_EQ(r.width, 0);
    }
}

// The end is the check: the right camera makes the flashes agree on one delay. A scan of a camera at the file's rate
// (60 fps) whose frames' changes and steps fit a camera of 40 pictures a second as well: every third frame changes
// the picture as little as a copy, and no flash begins on one of those. By that rhythm the flashes after such a frame
// would lie half a frame earlier than the others; with every frame a picture they agree on one delay to the
// microsecond. The measurement keeps every frame a picture: the delay put in, 60 pictures a second, no doubt.
TEST(SyncMeasureScanned, FlashesThatAgreeOnOneDelayOverruleARhythm)
{
    LumaScan scan;
    scan.width = 640;
    scan.height = 360;
    scan.fps = 60;
    const size_t frames = 1800;
    std::vector<size_t> onsets;
    for (size_t k = 70; k + 12 < frames; k += 55 + onsets.size() % 13)
        onsets.push_back(k % 3 == 1 ? k + 1 : k);
    uint32_t seed = 5;
    for (size_t k = 0; k < frames; ++k) {
        scan.times.push_back(double(k) / 60);
        bool lit = false;
        for (size_t on : onsets)
            lit = lit || (k >= on && k < on + 6);
        for (int cell = 0; cell < kGridCells; ++cell) {
            const int row = cell / kGridCols, col = cell % kGridCols;
            const bool screen = row >= 10 && row < 30 && col >= 20 && col < 40;
            scan.grid.push_back(uint16_t((screen ? (lit ? 200 : 20) : 70) * 64));
        }
        for (int b = 0; b < kChangeBlocks; ++b) {
            seed = seed * 1664525u + 1013904223u;
            const float spread = 0.5f + float(seed >> 8) / float(1u << 24);
            scan.pixelChanges.push_back(k == 0 ? 0.0f : (k % 3 == 1 ? 0.01f : 0.4f) * spread);
        }
    }
    // Each flash begins halfway into the frame before its first bright one; its beep 45 ms later.
    std::vector<double> beeps;
    for (size_t on : onsets)
        beeps.push_back((double(on) - 0.5) / 60 + 0.045);
    QElapsedTimer clock;
    clock.start();
    const MeasureResult r = measureScanned(scan, true, QString(), beeps, nullptr, clock);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_NEAR(r.delayMs, 45.0, 1e-6);
    EXPECT_NEAR(r.pictureRate, 60.0, 0.1);
    for (const PairLine& l : r.pairs.lines)
        EXPECT_EQ(l.doubtMs, 0.0) << "flash at " << l.time << " s";
}
