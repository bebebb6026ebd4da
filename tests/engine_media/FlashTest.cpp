#include "SyncMedia.h"

#include "RecGen.h"

#include <gtest/gtest.h>

using ondrix::findFlashes;

namespace {

std::vector<double> steps(size_t n, double dt)
{
    std::vector<double> t(n);
    for (size_t i = 0; i < n; ++i)
        t[i] = i * dt;
    return t;
}

} // namespace

TEST(Flashes, RepeatedPictureIsDroppedAndTheFallIgnored)
{
    double rate = -1;
    const std::vector<double> f = findFlashes(steps(6, 0.1), {10, 10, 200, 200, 10, 200}, &rate);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_NEAR(f[0], 0.1, 1e-12);   // between kept pictures 0 and 2
    EXPECT_NEAR(f[1], 0.45, 1e-12);
    EXPECT_DOUBLE_EQ(rate, 8.0);     // 4 kept pictures over 0.5 s
}

TEST(Flashes, RunOfRepeatsInterpolatesFromItsLastPicture)
{
    // A static dark screen coded as repeats: the last dark picture at 0.3 s is the latest dark moment, so the
    // flash lies between 0.3 and 0.4 s, not halfway from the start of the run.
    std::vector<double> f = findFlashes(steps(5, 0.1), {10, 10, 10, 10, 200});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0], 0.35, 1e-12);

    // Two repeats form a run as well.
    f = findFlashes(steps(4, 0.1), {10, 10, 10, 200});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0], 0.25, 1e-12);

    // Tiny differences inside the run count as repeats; the run's last picture still leads.
    f = findFlashes(steps(6, 0.1), {20, 20.01, 20.02, 20.02, 20.01, 220});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(f[0], 0.4 + 0.1 * (120 - 20.01) / (220 - 20.01), 1e-12);
}

TEST(Flashes, PictureRateCountsDistinctPictures)
{
    // 60 fps, every picture shown twice.
    std::vector<double> luma;
    for (int k = 0; k < 600; ++k)
        luma.push_back((k / 2) % 2 ? 110.0 : 10.0);
    double rate = 0;
    const std::vector<double> f = findFlashes(steps(600, 1.0 / 60), luma, &rate);
    EXPECT_NEAR(rate, 30.0, 0.1);
    EXPECT_EQ(f.size(), 150u);

    // A constant series keeps picture 0 only.
    EXPECT_TRUE(findFlashes(steps(10, 0.1), std::vector<double>(10, 50.0), &rate).empty());
    EXPECT_NEAR(rate, 1 / 0.9, 1e-12);

    EXPECT_TRUE(findFlashes({}, {}, &rate).empty());
    EXPECT_EQ(rate, 0.0);
    EXPECT_TRUE(findFlashes({1.0}, {80}, &rate).empty());
    EXPECT_EQ(rate, 0.0);
}

TEST(Flashes, Thresholds)
{
    // Steps of 0.04 are repeats (compared with the previous picture, kept or not); steps of 0.06 are not.
    std::vector<double> slow, fast;
    for (int k = 0; k < 20; ++k) {
        slow.push_back(k * 0.04);
        fast.push_back(k * 0.06);
    }
    double rate = 0;
    EXPECT_TRUE(findFlashes(steps(20, 0.1), slow, &rate).empty());
    EXPECT_NEAR(rate, 1 / 1.9, 1e-12);
    findFlashes(steps(20, 0.1), fast, &rate);
    EXPECT_NEAR(rate, 20 / 1.9, 1e-12);

    // Reaching mid exactly is a crossing; leaving from mid is not.
    const std::vector<double> f = findFlashes(steps(3, 0.1), {0, 50, 100});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_DOUBLE_EQ(f[0], 0.1);
}

TEST(Flashes, StaticDarkScreenOnGeneratedRecording)
{
    // No camera noise: the dark screen between flashes is coded as repeated pictures.
    recgen::TempDir dir;
    recgen::Recording desc;
    desc.duration = 3.5;
    desc.picture.width = 320;
    desc.picture.height = 180;
    desc.picture.exposure = recgen::Exposure::Centred;
    const std::vector<double> onsets{1.0051, 2.0123, 3.0071};
    recgen::Patch patch;
    patch.x = 100;
    patch.y = 40;
    patch.w = 96;
    patch.h = 80;
    for (double t : onsets)
        patch.lit.push_back({t, t + 0.1});
    desc.picture.patches.push_back(patch);
    const std::string path = dir.file("static.mp4");
    ASSERT_TRUE(recgen::write(desc, path));

    ondrix::LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideo(QString::fromStdString(path), nullptr, scan));
    std::vector<double> series;
    ASSERT_TRUE(ondrix::autoArea(scan, series).found);
    const std::vector<double> f = findFlashes(scan.times, series);
    ASSERT_EQ(f.size(), onsets.size());
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_NEAR(f[i], onsets[i], 0.0025) << i;
}
