// Takes as a real camera makes them give the delay put in: noise in every picture, a camera slower than the file
// (each picture stored two or more times, then encoded with loss), someone walking by, hand shake, exposure that
// dips while the screen flashes; alone and together, at 15 to 60 fps. Also the still takes that were right
// before: a picture without any noise, where the last dark frame is the latest dark moment.
#include "CameraTakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

constexpr double kToleranceMs = 1.0;

// A take of a camera whose rhythm is known gives its true delay, each pair within two tolerances and the camera's
// picture rate. Where pictures were stamped as they arrived, which frame shows a picture first is in doubt where
// the frames cannot tell: the result is right, or the printed spread of the mean covers its error.
void expectTruth(const camera::Take& take, const camera::Outcome& o)
{
    ASSERT_TRUE(o.failure.empty()) << o.failure;
    const ondrix::MeasureResult& r = o.result;
    std::printf("%-100s error %+.3f ms, mean +- %.3f ms, pictures %.2f/s\n", take.name().c_str(), o.errorMs,
                o.stdErrMs, r.pictureRate);
    // The printed picture rate counts the camera's pictures, also where they were stamped as they arrived.
    EXPECT_NEAR(r.pictureRate, o.cameraRate, o.cameraRate * 0.02);
    if (take.jitterMs > 0) {
        EXPECT_LE(std::fabs(o.errorMs), std::max(kToleranceMs, o.stdErrMs)) << "measured " << r.delayMs;
        return;
    }
    EXPECT_NEAR(o.errorMs, 0.0, kToleranceMs) << "measured " << r.delayMs << " ms, true " << o.expectedMs;
    EXPECT_LE(o.worstPairMs, 2 * kToleranceMs);
}

} // namespace

TEST(CameraTakes, DelayWithinAMillisecond)
{
    // Width, height, frames a second, pictures the camera takes a second (0: one every frame), noise, people
    // walking by, hand shake, exposure dip, delay.
    const camera::Take takes[] = {
        // A picture every frame; noise alone (a still scene but for the noise), at every rate.
        {640, 360, 15, 0, 2, 0, 0, 0, 30},
        {1280, 720, 25, 0, 2, 0, 0, 0, 80},
        {1280, 720, 30, 0, 2, 0, 0, 0, 45},
        {640, 360, 50, 0, 1, 0, 0, 0, -120},
        {1280, 720, 60, 0, 4, 0, 0, 0, 0},
        // A camera slower than the file.
        {1280, 720, 60, 30, 2, 0, 0, 0, 45},
        {640, 360, 30, 15, 2, 0, 0, 0, 30},
        {640, 360, 50, 25, 1, 0, 0, 0, 200},
        {1280, 720, 60, 20, 4, 0, 0, 0, -40},
        {640, 360, 60, 15, 2, 0, 0, 0, 15},
        {640, 360, 25, 12.5, 4, 0, 0, 0, 60},
        // A camera whose rate does not divide the file's: 3, 2, 3, 2, 2 frames a picture; 3, 2, 3, 2.
        {1280, 720, 60, 25, 2, 0, 0, 0, -70},
        {1280, 720, 50, 20, 2, 0, 0, 0, 35},
        {1280, 720, 30, 25, 4, 1, 0, 0, 20},
        // No noise at all: the picture is entirely still between flashes.
        {640, 360, 25, 0, 0, 0, 0, 0, 45},
        {640, 360, 60, 0, 0, 0, 0, 0, -15},
        // What else a camera adds, alone and together.
        {640, 360, 30, 0, 2, 2, 0, 0, -15},
        {640, 360, 60, 0, 2, 0, 2, 0, 10},
        {640, 360, 25, 0, 2, 0, 0, 0.25, 100},
        {640, 360, 30, 0, 2, 2, 2, 0.2, -15},
        {640, 360, 60, 30, 2, 2, 2, 0.2, 45},
        {1280, 720, 50, 25, 1, 1, 0, 0.15, 70},
        {640, 360, 15, 0, 4, 1, 3, 0.2, 250},
    };

    std::vector<camera::Take> list;
    for (camera::Take take : takes) {
        // Flash onsets at different places between the pictures from take to take.
        take.clipStart = 0.2 + 0.0137 * double(list.size());
        list.push_back(take);
    }
    recgen::TempDir dir;
    const std::vector<camera::Outcome> outcomes = camera::measureAll(list, dir, "take");
    for (size_t i = 0; i < list.size(); ++i) {
        const camera::Take& take = list[i];
        const camera::Outcome& o = outcomes[i];
        SCOPED_TRACE(take.name());
        ASSERT_TRUE(o.failure.empty()) << o.failure;
        const ondrix::MeasureResult& r = o.result;
        EXPECT_NEAR(o.errorMs, 0.0, kToleranceMs) << "measured " << r.delayMs << " ms, true " << o.expectedMs;
        EXPECT_LE(o.worstPairMs, 2 * kToleranceMs);
        // A slow camera puts each flash up to half its picture away from the onset, a different amount for each
        // flash: pairs off the median by more than that are not counted, but most are.
        EXPECT_GE(r.pairs.inliers, 5);
        // The printed picture rate counts the camera's pictures.
        EXPECT_NEAR(r.pictureRate, o.cameraRate, o.cameraRate * 0.02);
        // How the printed spread of the mean compares with the true error.
        std::printf("%-70s error %+.3f ms, mean +- %.3f ms, pictures %.2f/s\n", take.name().c_str(), o.errorMs,
                    o.stdErrMs, r.pictureRate);
    }
}

TEST(CameraTakes, CamerasWhoseRateDoesNotDivideTheFiles)
{
    // A camera at any rate against the file's: 2.5 frames a picture (24 in 60), 2.4, 1.5, 1.25, 1.2, 3.33, a clock
    // that drifts (23.976 in 60); in small pictures with faint noise (most of it smoothed away by the encoder) and
    // at 1280x720; stored from the first frame at or after each picture's time or from the nearest frame; and
    // stamped as the pictures arrive, a few ms early or late.
    struct Row {
        int width, height, fps;
        double camera, noise;
        bool nearest;
        double jitterMs, seconds, delayMs;
    };
    const Row rows[] = {
        // Faint noise in small pictures: every frame tells little, the rhythm over 30 s tells it surely. A camera
        // that repeats only every sixth frame (50 in 60) shows from noise of 1.5 codes on.
        {640, 360, 60, 24, 1, false, 0, 30, 45},
        {640, 360, 30, 24, 1, false, 0, 30, -20},
        {640, 360, 60, 25, 1, false, 0, 30, 110},
        {640, 360, 30, 25, 1, false, 0, 30, 60},
        {640, 360, 30, 20, 1, false, 0, 30, 15},
        {640, 360, 50, 20, 1, false, 0, 30, -65},
        {640, 360, 50, 15, 1, false, 0, 30, 30},
        {640, 360, 60, 50, 1.5, false, 0, 30, 80},
        {640, 360, 60, 23.976, 1, false, 0, 30, 25},
        {640, 360, 60, 24, 1, true, 0, 30, 70},
        {640, 360, 30, 25, 1, true, 0, 30, -35},
        // Larger pictures.
        {1280, 720, 60, 24, 2, false, 0, 20, 40},
        {1280, 720, 60, 25, 2, false, 0, 20, -10},
        {1280, 720, 30, 20, 2, false, 0, 20, 95},
        {1280, 720, 50, 15, 2, false, 0, 20, 5},
        {1280, 720, 60, 50, 2, false, 0, 20, 55},
        {1280, 720, 30, 24, 2, true, 0, 20, 20},
        {1280, 720, 30, 24, 2, false, 0, 20, -60},
        // Stamped as they arrive (25 in 60 up to 6 ms off: no faster rhythm of the copies).
        {640, 360, 60, 25, 1, false, 4, 30, 50},
        {640, 360, 60, 25, 1, false, 6, 30, 40},
        {640, 360, 30, 20, 1, false, 6, 30, -5},
        {1280, 720, 60, 24, 2, false, 4, 20, 35},
        {1280, 720, 50, 20, 2, true, 3, 20, 75},
        {1280, 720, 30, 25, 2, false, 4, 20, 10},
    };
    std::vector<camera::Take> takes;
    for (const Row& r : rows) {
        camera::Take t = camera::take(r.width, r.height, r.fps, r.camera, r.noise);
        t.nearest = r.nearest;
        t.jitterMs = r.jitterMs;
        t.seconds = r.seconds;
        t.delayMs = r.delayMs;
        // Flash onsets and the camera's first picture at different places between the frames from take to take.
        t.clipStart = 0.2 + 0.0137 * double(takes.size());
        t.cameraStart = 0.0031 + 0.0019 * double(takes.size());
        takes.push_back(t);
    }
    // Four pictures in five frames, placed so that a slower rhythm (three in five) with a little jitter holds every
    // step and leaves the frames it would call wrongly out: the frames it calls repeats and the faster one new
    // change the picture like new ones, so the faster one stands.
    camera::Take fourInFive = camera::take(640, 360, 30, 24, 1);
    fourInFive.seconds = 30;
    fourInFive.delayMs = -63;
    fourInFive.clipStart = 1.2001;
    fourInFive.cameraStart = 0.0164;
    takes.push_back(fourInFive);

    recgen::TempDir dir;
    const std::vector<camera::Outcome> outcomes = camera::measureAll(takes, dir, "uneven");

    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(takes[i].name());
        expectTruth(takes[i], outcomes[i]);
    }
}

TEST(CameraTakes, RecordersPath)
{
    // Takes as a recorder makes them from a camera's own stream: the camera's take encoded, stored at the file's rate
    // from the nearest picture (as FFmpeg's fps filter does) and encoded again (x264 veryfast, CRF 20), with noise as
    // FFmpeg's noise filter adds it. Cameras at the file's rate give every frame as a picture of its own, with no
    // doubt about any flash; slower ones (faint small pictures with mains flicker of 2 codes) their true delay.
    struct Row {
        int width, height, fpsNum, fpsDen;
        double camera, strength, flicker;
        double jitterMs, seconds;
        uint32_t seed;
    };
    const Row rows[] = {
        // At the file's rate, every rate and size, noise of strength 3 to 10.
        {640, 360, 24, 1, 0, 3, 0, 0, 16, 100},
        {1280, 720, 25, 1, 0, 6, 0, 0, 16, 101},
        {640, 360, 30000, 1001, 0, 10, 0, 0, 16, 102},
        {640, 360, 30, 1, 0, 3, 2, 0, 16, 103},
        {640, 360, 50, 1, 0, 4, 0, 0, 16, 104},
        {1280, 720, 60000, 1001, 0, 6, 0, 0, 12, 105},
        {1920, 1080, 60, 1, 0, 6, 0, 0, 10, 106},
        // Slower cameras whose rate does not divide the file's, and whole-number ones.
        {640, 360, 60, 1, 24, 3, 2, 0, 16, 200},
        {640, 360, 60, 1, 24, 3, 2, 0, 16, 201},
        {640, 360, 60, 1, 23.976, 3, 2, 0, 16, 202},
        {640, 360, 50, 1, 23.976, 3, 2, 0, 16, 203},
        {640, 360, 50, 1, 24, 3, 2, 0, 16, 204},
        {640, 360, 60, 1, 25, 3, 2, 0, 16, 205},
        {640, 360, 50, 1, 30, 3, 2, 0, 16, 206},
        {640, 360, 30, 1, 20, 3, 2, 0, 16, 207},
        {640, 360, 50, 1, 15, 3, 2, 0, 16, 208},
        // Stamped as they arrive.
        {640, 360, 50, 1, 25, 3, 2, 4, 16, 209},
    };
    std::vector<camera::Take> takes;
    for (const Row& r : rows) {
        camera::Take t = camera::take(r.width, r.height, r.fpsNum, r.camera, 0);
        t.fpsDen = r.fpsDen;
        t.reencoded = true;
        t.nearest = true;
        t.noiseStrength = r.strength;
        t.flicker = r.flicker;
        t.jitterMs = r.jitterMs;
        t.seconds = r.seconds;
        t.seed = r.seed;
        t.delayMs = -80 + 23.0 * double(takes.size() % 9);
        t.clipStart = 0.2 + 0.0137 * double(takes.size());
        t.cameraStart = 0.0031 + 0.0019 * double(takes.size());
        takes.push_back(t);
    }
    recgen::TempDir dir;
    const std::vector<camera::Outcome> outcomes = camera::measureAll(takes, dir, "recorder");
    for (size_t i = 0; i < takes.size(); ++i) {
        const camera::Take& take = takes[i];
        const camera::Outcome& o = outcomes[i];
        SCOPED_TRACE(take.name());
        expectTruth(take, o);
        // No flash further from the truth than its doubt; a spread of at most 8 ms where pictures were stamped as
        // they arrived; and no doubt at all at the file's rate.
        EXPECT_EQ(o.placedOff, 0);
        EXPECT_LE(o.stdErrMs, 8.0);
        if (take.camera == 0) {
            for (const ondrix::PairLine& l : o.result.pairs.lines)
                EXPECT_EQ(l.doubtMs, 0.0) << "flash at " << l.time << " s";
        }
    }
}

TEST(CameraTakes, FullRateCamerasWhoseChangesSwing)
{
    // Cameras at the file's rate whose frames' changes swing by a few percent with a period of 2 to 5 frames: an
    // encoder that codes every other frame a step finer, a lamp on the mains against the frame rate. Every frame is a
    // picture of its own: the true delay, no flash in doubt, the file's picture rate.
    struct Row {
        int width, height, fpsNum, fpsDen;
        double strength, lamp, lampHz;
        int finerEvery;
        bool twice;
    };
    const Row rows[] = {
        {1280, 720, 50, 1, 4, 0, 0, 2, false},
        {1280, 720, 60000, 1001, 6, 1, 100, 0, false},
        {1280, 720, 60, 1, 10, 1.5, 100, 0, false},
        {1280, 720, 25, 1, 10, 1, 120, 0, true},
        {1280, 720, 30, 1, 10, 0, 0, 3, true},
    };
    std::vector<camera::Take> takes;
    for (const Row& r : rows) {
        camera::Take t = camera::take(r.width, r.height, r.fpsNum, 0, 0);
        t.fpsDen = r.fpsDen;
        t.noiseStrength = r.strength;
        t.flicker = r.lamp;
        t.flickerHz = r.lampHz;
        t.finerEvery = r.finerEvery;
        t.finerQp = 1;
        t.reencoded = r.twice;
        t.nearest = true;
        t.seconds = 16;
        t.seed = uint32_t(500 + takes.size());
        t.delayMs = 12 + 17.0 * double(takes.size());
        t.clipStart = 0.2 + 0.0137 * double(takes.size());
        takes.push_back(t);
    }
    recgen::TempDir dir;
    const std::vector<camera::Outcome> outcomes = camera::measureAll(takes, dir, "swing");
    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(takes[i].name());
        expectTruth(takes[i], outcomes[i]);
        EXPECT_EQ(outcomes[i].inDoubt, 0);
    }
}

TEST(CameraTakes, StrongLampsAtTheFilesRate)
{
    // A lamp on the mains swings the whole picture's light by several codes at 100 or 120 Hz; against the frame rate
    // the swing repeats every few frames, and where the encoder wiped the camera's faint noise the frames change by
    // the lamp alone, some of them hardly at all. A copy changes nothing, not even its light: every frame is a
    // picture of its own, no flash is in doubt. Slower cameras under the same lamps keep their rhythm.
    struct Row {
        int width, height, fpsNum, fpsDen;
        double camera, lamp, lampHz, phase, noise;
        bool twice;
    };
    const Row rows[] = {
        {640, 360, 30, 1, 0, 10, 100, 0, 3, false},
        {640, 360, 25, 1, 0, 10, 120, 0.3, 2, false},
        {640, 360, 60, 1, 0, 12.5, 100, 0.55, 2, false},
        {640, 360, 30000, 1001, 0, 3, 100, 0.8, 4, false},
        {640, 360, 50, 1, 0, 7.5, 120, 0.1, 2, true},
        {640, 360, 60, 1, 24, 7.5, 100, 0.4, 2, false},
        {640, 360, 30, 1, 20, 10, 100, 0.7, 3, true},
    };
    std::vector<camera::Take> takes;
    for (const Row& r : rows) {
        camera::Take t = camera::take(r.width, r.height, r.fpsNum, r.camera, r.noise);
        t.fpsDen = r.fpsDen;
        t.flicker = r.lamp;
        t.flickerHz = r.lampHz;
        t.flickerPhase = r.phase;
        t.reencoded = r.twice;
        t.nearest = true;
        t.seconds = 16;
        t.seed = uint32_t(700 + takes.size());
        t.delayMs = 24 + 13.0 * double(takes.size());
        t.clipStart = 0.2 + 0.0137 * double(takes.size());
        t.cameraStart = 0.0031 + 0.0019 * double(takes.size());
        takes.push_back(t);
    }
    recgen::TempDir dir;
    const std::vector<camera::Outcome> outcomes = camera::measureAll(takes, dir, "lamp");
    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(takes[i].name());
        expectTruth(takes[i], outcomes[i]);
        if (takes[i].camera == 0) {
            EXPECT_EQ(outcomes[i].inDoubt, 0);
        }
    }
}

TEST(CameraTakes, SlowerCamerasInAStillPicture)
{
    // A picture that holds nothing but the flashes (a screen captured at a lower rate, a camera without noise): the
    // frames tell nothing of the camera, but its pictures first show in some frames only, and the flashes' rises
    // fall on none but those; with every frame a picture the flashes would not agree on one delay. Stored at the
    // file's rate from the nearest picture and encoded again, or encoded once. Cameras at the file's rate in a still
    // picture stay at it (the last dark frame is the latest dark moment).
    struct Row {
        int width, height, fps;
        double camera;
        bool twice;
    };
    const Row rows[] = {
        {1280, 720, 60, 25, true},
        {640, 360, 60, 24, true},
        {640, 360, 60, 20, false},
        {640, 360, 50, 25, true},
        {640, 360, 30, 15, false},
        {640, 360, 30, 0, true},
        {640, 360, 50, 0, false},
    };
    std::vector<camera::Take> takes;
    for (const Row& r : rows) {
        camera::Take t = camera::take(r.width, r.height, r.fps, r.camera, 0);
        t.reencoded = r.twice;
        t.nearest = r.twice;
        t.seconds = 30;
        t.delayMs = -35 + 21.0 * double(takes.size());
        t.clipStart = 0.2 + 0.0137 * double(takes.size());
        t.cameraStart = 0.0031 + 0.0019 * double(takes.size());
        takes.push_back(t);
    }
    recgen::TempDir dir;
    const std::vector<camera::Outcome> outcomes = camera::measureAll(takes, dir, "still");
    for (size_t i = 0; i < takes.size(); ++i) {
        SCOPED_TRACE(takes[i].name());
        expectTruth(takes[i], outcomes[i]);
        if (takes[i].camera == 0) {
            EXPECT_EQ(outcomes[i].inDoubt, 0);
        }
    }
}
