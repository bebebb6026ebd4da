// Takes as a real camera makes them give the delay put in: noise in every picture, a camera slower than the file
// (each picture stored two or more times, then encoded with loss), someone walking by, hand shake, exposure that
// dips while the screen flashes; alone and together, at 15 to 60 fps. Also the still takes that were right
// before: a picture without any noise, where the last dark frame is the latest dark moment.
#include "CameraTakes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr double kToleranceMs = 1.0;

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

    recgen::TempDir dir;
    int serial = 0;
    for (camera::Take take : takes) {
        // Flash onsets at different places between the pictures from take to take.
        take.clipStart = 0.2 + 0.0137 * serial;
        SCOPED_TRACE(take.name());
        const camera::Outcome o = camera::measure(take, dir.file("take" + std::to_string(++serial) + ".mp4"));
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
