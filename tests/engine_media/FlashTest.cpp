#include "SyncMedia.h"

#include "RecGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

// ---- Flashes of a camera's recording: which frames show a picture the camera took ----

namespace {

// A 60 fps file of `frames` frames whose camera takes a picture at each frame listed in `taken` (sorted, 0 first).
// The flashing area is bright from each onset frame (which must be a taken one) for 6 frames; a taken picture
// changes the whole picture by `level`, a repeat by `repeat`.
struct Camera {
    std::vector<double> times, luma;
    std::vector<float> changes;
};

Camera camera(size_t frames, const std::vector<size_t>& taken, const std::vector<size_t>& onsets, float level,
              float repeat)
{
    Camera c;
    c.times = steps(frames, 1.0 / 60);
    c.luma.assign(frames, 20.0);
    c.changes.assign(frames, repeat);
    for (size_t k : taken)
        if (k < frames)
            c.changes[k] = level;
    c.changes[0] = 0;
    for (size_t on : onsets) {
        // The area stays bright until the first picture taken 6 frames or more later.
        size_t off = on + 6;
        while (off < frames && !std::binary_search(taken.begin(), taken.end(), off))
            ++off;
        for (size_t k = on; k < off && k < frames; ++k)
            c.luma[k] = 200.0;
    }
    return c;
}

std::vector<size_t> every(size_t frames, size_t n)
{
    std::vector<size_t> v;
    for (size_t k = 0; k < frames; k += n)
        v.push_back(k);
    return v;
}

// Onsets at taken frames about every second, the first after a second, 55 to 67 frames apart (as the clip's
// marks: they fall anywhere in the camera's pattern).
std::vector<size_t> onsetsAt(const std::vector<size_t>& taken, size_t frames)
{
    std::vector<size_t> v;
    size_t next = 60;
    for (size_t k : taken)
        if (k >= next && k + 12 < frames) {
            v.push_back(k);
            next = k + 55 + (v.size() * 5) % 13;
        }
    return v;
}

} // namespace

TEST(CameraFlashes, FlashLiesAfterTheFirstAppearanceOfTheLastDarkPicture)
{
    const size_t frames = 600;
    struct Case {
        const char* name;
        std::vector<size_t> taken;
        float level, repeat;
        double rate;       // the camera's pictures per second
        size_t stored;     // frames the last dark picture lies before each first bright one
    };
    const Case cases[] = {
        {"full rate, noise", every(frames, 1), 0.3f, 0.3f, 60, 1},
        {"half rate", every(frames, 2), 0.3f, 0.002f, 30, 2},
        // Faint noise: the encoder refines the repeats to within a factor of two of the camera's pictures.
        {"third, faint", every(frames, 3), 0.06f, 0.03f, 20, 3},
        {"quarter", every(frames, 4), 0.5f, 0.01f, 15, 4},
        // A still picture: every frame is the latest dark moment.
        {"still", every(frames, 1), 0.0f, 0.0f, 60, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<size_t> onsets = onsetsAt(c.taken, frames);
        Camera cam = camera(frames, c.taken, onsets, c.level, c.repeat);
        double rate = 0;
        const std::vector<double> f = findFlashes(cam.times, cam.luma, cam.changes, &rate, nullptr);
        ASSERT_EQ(f.size(), onsets.size());
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], (onsets[i] - c.stored / 2.0) / 60, 1e-9) << i;
        EXPECT_NEAR(rate, c.rate, c.rate * 0.01);
    }

    // A camera whose rate does not divide the file's: the flash lies after the first appearance of whichever
    // picture came last, 2 or 3 frames back. 25 pictures a second in 60 frames are stored 3, 2, 3, 2, 2 frames
    // each; 24 pictures 3, 2, 3, 2, ..., which also repeat every 5 frames: that count holds for two pictures.
    for (size_t pictures : {25, 24}) {
        SCOPED_TRACE(pictures);
        std::vector<size_t> taken;
        for (size_t k = 0; k < frames; ++k)
            if (k == 0 || k * pictures / 60 != (k - 1) * pictures / 60)
                taken.push_back(k);
        const std::vector<size_t> onsets = onsetsAt(taken, frames);
        Camera cam = camera(frames, taken, onsets, 0.3f, 0.002f);
        double rate = 0;
        const std::vector<double> f = findFlashes(cam.times, cam.luma, cam.changes, &rate, nullptr);
        ASSERT_EQ(f.size(), onsets.size());
        std::set<size_t> stored;
        for (size_t i = 0; i < f.size(); ++i) {
            const size_t last = *(std::lower_bound(taken.begin(), taken.end(), onsets[i]) - 1);
            stored.insert(onsets[i] - last);
            EXPECT_NEAR(f[i], (onsets[i] + last) / 2.0 / 60, 1e-9) << i;
        }
        EXPECT_EQ(stored, (std::set<size_t>{2, 3}));
        EXPECT_NEAR(rate, double(pictures), 0.5);
    }
}

TEST(CameraFlashes, RegularityDecidesNotSingleQuietFrames)
{
    // A full-rate camera whose faint noise the encoder mostly wipes out: now and then a frame changes, at random.
    // Those are no cadence, and the frame before each flash stays the latest dark moment.
    const size_t frames = 600;
    std::vector<size_t> refreshed{0};
    uint32_t s = 12345;
    for (size_t k = 1; k < frames; ++k) {
        s = s * 1664525u + 1013904223u;
        if ((s >> 16) % 7 == 0)
            refreshed.push_back(k);
    }
    const std::vector<size_t> onsets = onsetsAt(every(frames, 1), frames);
    Camera cam = camera(frames, refreshed, onsets, 0.05f, 0.0005f);
    double rate = 0;
    const std::vector<double> f = findFlashes(cam.times, cam.luma, cam.changes, &rate, nullptr);
    ASSERT_EQ(f.size(), onsets.size());
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_NEAR(f[i], (onsets[i] - 0.5) / 60, 1e-9) << i;
    EXPECT_NEAR(rate, 60, 0.6);

    // Damaged frames: no flash is taken across them, and they tell nothing about the camera.
    Camera half = camera(frames, every(frames, 2), onsetsAt(every(frames, 2), frames), 0.3f, 0.002f);
    std::vector<uint8_t> damaged(frames, 0);
    const size_t b = onsetsAt(every(frames, 2), frames)[2];
    damaged[b - 1] = 1;
    const std::vector<double> g = findFlashes(half.times, half.luma, half.changes, &rate, &damaged);
    EXPECT_EQ(g.size(), onsetsAt(every(frames, 2), frames).size() - 1);
    for (double t : g)
        EXPECT_GT(std::fabs(t - (b - 1.0) / 60), 0.1);
    EXPECT_NEAR(rate, 30, 0.5);
}
