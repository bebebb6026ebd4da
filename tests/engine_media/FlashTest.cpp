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
        const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
        const std::vector<double>& f = found.times;
        const double rate = found.pictureRate;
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
        const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
        const std::vector<double>& f = found.times;
        const double rate = found.pictureRate;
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
    Camera cam = camera(frames, every(frames, 1), onsets, 0, 0);
    cam.changes.assign(frames, 0.0005f);
    for (size_t k : refreshed)
        cam.changes[k] = 0.05f;
    cam.changes[0] = 0;
    const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    const std::vector<double>& f = found.times;
    double rate = found.pictureRate;
    ASSERT_EQ(f.size(), onsets.size());
    for (size_t i = 0; i < f.size(); ++i)
        EXPECT_NEAR(f[i], (onsets[i] - 0.5) / 60, 1e-9) << i;
    EXPECT_NEAR(rate, 60, 0.6);

    // Damaged frames: no flash is taken across them, and they tell nothing about the camera.
    Camera half = camera(frames, every(frames, 2), onsetsAt(every(frames, 2), frames), 0.3f, 0.002f);
    std::vector<uint8_t> damaged(frames, 0);
    const size_t b = onsetsAt(every(frames, 2), frames)[2];
    damaged[b - 1] = 1;
    const ondrix::CameraFlashes other = ondrix::findCameraFlashes(half.times, half.luma, half.changes, nullptr, &damaged);
    const std::vector<double>& g = other.times;
    rate = other.pictureRate;
    EXPECT_EQ(g.size(), onsetsAt(every(frames, 2), frames).size() - 1);
    for (double t : g)
        EXPECT_GT(std::fabs(t - (b - 1.0) / 60), 0.1);
    EXPECT_NEAR(rate, 30, 0.5);
}

// ---- The camera's rhythm: any number of frames per picture, drift, jitter, faint and reversed changes ----

namespace {

// A camera whose picture j is due at frame `start + j * perPicture` (a real number), stored from the first frame at
// or after that; moved by up to `jitter` frames either way (a recorder that stamps pictures as they arrive), where
// of two pictures in one frame the later is stored.
std::vector<size_t> cameraFrames(size_t frames, double perPicture, double start, double jitter = 0)
{
    std::vector<size_t> v;
    uint32_t s = 77;
    for (size_t j = 0;; ++j) {
        s = s * 1664525u + 1013904223u;
        const double moved = jitter * (double(s >> 8) / double(1u << 24) * 2 - 1);
        const long long k = (long long)std::ceil(start + double(j) * perPicture + moved - 1e-9);
        if (k >= (long long)frames)
            break;
        while (!v.empty() && k <= (long long)v.back())
            v.pop_back();
        if (k >= 0)
            v.push_back(size_t(k));
    }
    return v;
}

// Changes as a lossy encoder leaves them of faint camera noise: the camera's pictures change the picture a little
// more than the repeats, and both spread widely (one in five repeats left untouched), so that no single frame
// tells which it is.
std::vector<float> faintChanges(size_t frames, const std::vector<size_t>& taken, double level, double repeat,
                                uint32_t seed, double untouched = 0.2)
{
    std::vector<float> c(frames);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto uniform = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return double(s >> 11) / 9007199254740992.0;
    };
    for (size_t k = 0; k < frames; ++k) {
        const bool taken_ = std::binary_search(taken.begin(), taken.end(), k);
        const double spread = -std::log(std::max(1e-12, uniform()));  // exponential, mean 1
        c[k] = float(taken_ ? level * spread : (uniform() < untouched ? 0.0 : repeat * spread));
    }
    c[0] = 0;
    return c;
}

// A camera at the file's rate (60 fps): no slower rhythm, each flash at the frame before its first bright one with no
// doubt, 60 pictures a second.
void expectEveryFrameAPicture(const ondrix::CameraFlashes& found, const std::vector<size_t>& onsets)
{
    EXPECT_FALSE(found.rhythm.slower());
    ASSERT_EQ(found.times.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_NEAR(found.times[i], (onsets[i] - 0.5) / 60, 1e-9) << i;
        EXPECT_EQ(found.doubts[i], 0.0) << i;
    }
    EXPECT_NEAR(found.pictureRate, 60, 0.6);
}

// The true flash by the convention: halfway between the first frames of the last dark and the first bright picture.
double truthAt(const std::vector<size_t>& taken, size_t onset)
{
    const size_t last = *(std::lower_bound(taken.begin(), taken.end(), onset) - 1);
    return (double(onset) + double(last)) / 2.0 / 60.0;
}

} // namespace

TEST(CameraRhythm, AnyNumberOfFramesPerPictureGivesTheTrueFlashes)
{
    // 30 s of a 60 fps file. The changes of the camera's pictures and of the repeats overlap as faint noise leaves
    // them after a lossy encoder (a fifth more on average); only the rhythm over all frames tells them apart.
    const size_t frames = 1800;
    struct Case {
        const char* name;
        double perPicture, start;
        double level, repeat;  // mean change of a picture and of a repeat
        double untouched = 0.2;  // repeats left as they were
        // A camera whose clock drifts has no two pictures in the same place against the frames: those on a
        // frame's edge are in doubt.
        bool drifts = false;
    };
    const Case cases[] = {
        {"24 in 60", 2.5, 0.3, 0.06, 0.04},
        {"25 in 60", 2.4, 0.186, 0.06, 0.04},
        {"20 in 30", 1.5, 0.7, 0.06, 0.03},
        {"50 in 60", 1.2, 0.45, 0.06, 0.02},
        {"15 in 50", 10.0 / 3, 0.9, 0.06, 0.04},
        {"20 in 60", 3.0, 0.0, 0.06, 0.04},
        {"23.976 in 60, its clock drifting against the file's", 60 / 23.976, 0.1, 0.06, 0.04, 0.2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<size_t> taken = cameraFrames(frames, c.perPicture, c.start);
        const std::vector<size_t> onsets = onsetsAt(taken, frames);
        Camera cam = camera(frames, taken, onsets, 0, 0);
        cam.changes = faintChanges(frames, taken, c.level, c.repeat, 7, c.untouched);
        const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
        EXPECT_TRUE(found.rhythm.sure);
        EXPECT_NEAR(found.rhythm.framesPerPicture, c.perPicture, c.perPicture * 1e-3);
        ASSERT_EQ(found.times.size(), onsets.size());
        std::set<size_t> stored;
        size_t inDoubt = 0;
        for (size_t i = 0; i < onsets.size(); ++i) {
            EXPECT_LE(std::fabs(found.times[i] - truthAt(taken, onsets[i])), found.doubts[i] + 1e-9) << i;
            inDoubt += found.doubts[i] > 0 ? 1 : 0;
            stored.insert(onsets[i] - *(std::lower_bound(taken.begin(), taken.end(), onsets[i]) - 1));
        }
        EXPECT_LE(inDoubt, c.drifts ? onsets.size() / 10 : 0u);
        // The flashes meet every length a picture is stored (2 and 3 frames for 24 in 60).
        EXPECT_EQ(stored.size(), std::floor(c.perPicture) == c.perPicture ? 1u : 2u);
        EXPECT_NEAR(found.pictureRate, 60.0 / c.perPicture, 60.0 / c.perPicture * 0.01);
    }
}

TEST(CameraRhythm, TwoPicturesAtOnceLoseToOneWhereTheStepsFitBoth)
{
    // Every flash lights and ends on an even picture of a 24 in 60 camera: the flashing area's steps alone fit a
    // camera at 12 pictures a second (5 frames each) as well. The changes of the odd pictures tell it is not one.
    const size_t frames = 1800;
    const std::vector<size_t> taken = cameraFrames(frames, 2.5, 0.3);
    std::vector<size_t> even;
    for (size_t j = 0; j < taken.size(); j += 2)
        even.push_back(taken[j]);
    std::vector<size_t> onsets = onsetsAt(even, frames);
    Camera cam = camera(frames, even, onsets, 0, 0);  // bright for the even pictures 6 frames on: ends on one
    cam.changes = faintChanges(frames, taken, 0.06, 0.04, 11);
    const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    EXPECT_NEAR(found.rhythm.framesPerPicture, 2.5, 2.5e-3);
    ASSERT_EQ(found.times.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR(found.times[i], truthAt(taken, onsets[i]), 1e-9) << i;
}

TEST(CameraRhythm, NoRhythmWhereTheEncoderHasOne)
{
    // A full-rate camera whose encoder changes every fourth frame less (its own rhythm of frame kinds, started
    // again at every flash): no camera slower than the file, every frame is the latest dark moment.
    const size_t frames = 1800;
    const std::vector<size_t> all = every(frames, 1);
    const std::vector<size_t> onsets = onsetsAt(all, frames);
    Camera cam = camera(frames, all, onsets, 0, 0);
    std::vector<size_t> kinds;  // frames the encoder codes finer
    for (size_t i = 0; i < onsets.size(); ++i)
        for (size_t k = onsets[i] + 4; k < (i + 1 < onsets.size() ? onsets[i + 1] : frames); k += 4)
            kinds.push_back(k);
    std::vector<size_t> others;
    std::set_difference(all.begin(), all.end(), kinds.begin(), kinds.end(), std::back_inserter(others));
    cam.changes = faintChanges(frames, others, 0.06, 0.03, 5);
    const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    EXPECT_FALSE(found.rhythm.sure);
    ASSERT_EQ(found.times.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR(found.times[i], (onsets[i] - 0.5) / 60, 1e-9) << i;
}

TEST(CameraRhythm, PicturesOffTheRhythmPutTheFlashesInDoubt)
{
    // 25 in 60, a picture now and then stored a frame late (a recorder that stamps pictures as they arrive), or a
    // rhythm the changes only hint at (15 s of a very faint camera): each flash lies within its doubt of the truth.
    const size_t frames = 1800;
    const std::vector<size_t> jittered = cameraFrames(frames, 2.4, 0.186, 0.25);
    const std::vector<size_t> onsets = onsetsAt(jittered, frames);
    Camera cam = camera(frames, jittered, onsets, 0, 0);
    cam.changes = faintChanges(frames, jittered, 0.06, 0.02, 3);
    ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    EXPECT_TRUE(found.rhythm.sure);
    EXPECT_GT(found.rhythm.jitter, 0.0);
    ASSERT_EQ(found.times.size(), onsets.size());
    size_t inDoubt = 0;
    for (size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_LE(std::fabs(found.times[i] - truthAt(jittered, onsets[i])), found.doubts[i] + 1e-9) << i;
        inDoubt += found.doubts[i] > 0 ? 1 : 0;
    }
    // Only pictures due near a frame's edge may be stored off the rhythm: the others are not in doubt.
    EXPECT_GT(inDoubt, 0u);
    EXPECT_LT(inDoubt, onsets.size());

    // A short take whose changes barely show the camera and whose few flashes (six) leave it open: the rhythm is
    // only hinted at (beyond what the best of all the rhythms tried reaches by chance, but not by much), the flash
    // stays at the frame before the first bright one, and its doubt reaches the rhythm's frame.
    const size_t shortFrames = 420;
    const std::vector<size_t> taken = cameraFrames(shortFrames, 2.5, 0.3);
    const std::vector<size_t> few = onsetsAt(taken, shortFrames);
    Camera brief = camera(shortFrames, taken, few, 0, 0);
    brief.changes = faintChanges(shortFrames, taken, 0.06, 0.05, 9);
    found = ondrix::findCameraFlashes(brief.times, brief.luma, brief.changes, nullptr, nullptr);
    EXPECT_TRUE(found.rhythm.hint);
    EXPECT_FALSE(found.rhythm.sure);
    ASSERT_EQ(found.times.size(), few.size());
    for (size_t i = 0; i < few.size(); ++i) {
        EXPECT_NEAR(found.times[i], (few[i] - 0.5) / 60, 1e-9) << i;
        EXPECT_LE(std::fabs(found.times[i] - truthAt(taken, few[i])), found.doubts[i] + 1e-9) << i;
    }
}

TEST(CameraRhythm, ClearChangesKeepTheRhythmThatHoldsTheSteps)
{
    // Changes as a well lit camera leaves them: every picture the camera takes changes the picture clearly, every
    // repeat hardly at all. A rhythm at 3 frames in 5 calls some of the camera's pictures repeats and fits the
    // steps but for the ones there; a recorder's jitter that moves nearly half the pictures due next to a frame's
    // edge into the next frame fits 3 in 5 without a step off it. The camera's own rhythm wins both times.
    const size_t frames = 1800;
    struct Case {
        const char* name;
        double perPicture, start, jitter;
    };
    const Case cases[] = {
        {"24 in 30", 1.25, 0.3, 0},
        {"24 in 60, pictures due next to a frame's edge stamped as they arrive", 2.5, 0.466, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<size_t> taken = cameraFrames(frames, c.perPicture, c.start, c.jitter);
        const std::vector<size_t> onsets = onsetsAt(taken, frames);
        Camera cam = camera(frames, taken, onsets, 0, 0);
        cam.changes = faintChanges(frames, taken, 0.34, 0.001, 5, 0.0);
        for (size_t k = 0; k < frames; ++k)
            if (std::binary_search(taken.begin(), taken.end(), k))
                cam.changes[k] = 0.34f + 0.01f * cam.changes[k];  // clearly a picture, whatever the spread
        const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
        EXPECT_TRUE(found.rhythm.sure);
        EXPECT_NEAR(found.rhythm.framesPerPicture, c.perPicture, c.perPicture * 1e-3);
        ASSERT_EQ(found.times.size(), onsets.size());
        // Where nearly half the pictures due at one place are stored a frame late, the flashes after those are in
        // doubt by the frame at stake.
        size_t inDoubt = 0;
        for (size_t i = 0; i < onsets.size(); ++i) {
            EXPECT_LE(std::fabs(found.times[i] - truthAt(taken, onsets[i])), found.doubts[i] + 1e-9) << i;
            inDoubt += found.doubts[i] > 0 ? 1 : 0;
        }
        EXPECT_LE(inDoubt, c.jitter > 0 ? onsets.size() - 1 : 0u);
    }
}

TEST(CameraRhythm, PicturesTheEncoderKeptAreNoSlowerCamera)
{
    // A full-rate camera whose faint noise the encoder keeps for a quarter of the frames, at random: those frames do
    // not change at all, the others clearly. Two classes of changes, but in no rhythm of a camera: every frame is a
    // picture of its own.
    const size_t frames = 1800;
    const std::vector<size_t> all = every(frames, 1);
    const std::vector<size_t> onsets = onsetsAt(all, frames);
    Camera cam = camera(frames, all, onsets, 0, 0);
    uint32_t s = 99;
    for (size_t k = 1; k < frames; ++k) {
        s = s * 1664525u + 1013904223u;
        cam.changes[k] = (s >> 16) % 4 == 0 ? 0.0f : 0.05f + 0.001f * float((s >> 8) % 7);
    }
    const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    expectEveryFrameAPicture(found, onsets);
}

TEST(CameraRhythm, KindsOfFramesTellTheEncoderFromTheCamera)
{
    const size_t frames = 1800;
    struct Case {
        const char* name;
        double perPicture;  // 1: every frame a picture
        bool newAreIntra;   // the encoder codes every new picture by itself ('I'), the repeats from it
    };
    const Case cases[] = {
        // The encoder's own pattern: 'P' then three 'B', the middle one coded finer (it changes the picture less),
        // restarted at every flash. Frames of one place in the pattern are alike: no camera.
        {"full rate, frames coded in a pattern", 1.0, false},
        // Every new picture of a 24 fps camera coded as 'I', the repeats as 'P': no frame of a kind to compare with
        // another of the other class, yet the frames' own changes show the camera.
        {"24 in 60, new pictures coded by themselves", 2.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<size_t> taken = c.perPicture > 1 ? cameraFrames(frames, c.perPicture, 0.3) : every(frames, 1);
        const std::vector<size_t> onsets = onsetsAt(taken, frames);
        Camera cam = camera(frames, taken, onsets, 0, 0);
        std::vector<char> kinds(frames, 'P');
        if (c.newAreIntra) {
            // Mains flicker: every new picture changes the whole picture by about 2 codes, a repeat not at all.
            cam.changes = faintChanges(frames, taken, 0.1, 0.0, 3, 1.0);
            for (size_t k : taken) {
                cam.changes[k] += 2.0f;
                kinds[k] = 'I';
            }
        } else {
            cam.changes = faintChanges(frames, taken, 0.06, 0.06, 3, 0.0);
            size_t place = 0;
            for (size_t k = 0, on = 0; k < frames; ++k, ++place) {
                if (on < onsets.size() && k == onsets[on]) {
                    place = 0;
                    ++on;
                }
                kinds[k] = place % 4 == 0 ? 'P' : 'B';
                if (place % 4 == 2)
                    cam.changes[k] *= 0.5f;
            }
        }
        const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, &kinds, nullptr);
        EXPECT_EQ(found.rhythm.sure, c.perPicture > 1);
        ASSERT_EQ(found.times.size(), onsets.size());
        for (size_t i = 0; i < onsets.size(); ++i) {
            EXPECT_NEAR(found.times[i], truthAt(taken, onsets[i]), 1e-9) << i;
            EXPECT_EQ(found.doubts[i], 0.0) << i;
        }
    }
}

TEST(CameraRhythm, ChangesThatSwingAtTheFilesRateAreNoCamera)
{
    // A camera at the file's rate whose frames' changes swing a little with a period of a few frames (a lamp on the
    // mains against the frame rate, an encoder that codes every other frame finer): each swing orders the frames
    // perfectly over a thousand of them, yet no frame changes the picture as little as a copy. Every frame is a
    // picture of its own, and no flash is in doubt. Also where the recorder would have stored pictures a little off
    // their time (which would let a step fall anywhere on a rhythm of two frames a picture).
    const size_t frames = 1800;
    struct Case {
        const char* name;
        std::vector<float> levels;  // the change of each frame, by its place in the swing
    };
    const Case cases[] = {
        {"1 % every other frame", {1.79f, 1.81f}},
        {"5 % every third frame", {2.0f, 2.0f, 1.9f}},
        {"3 % over five frames", {1.0f, 0.98f, 0.97f, 0.99f, 1.0f}},
    };
    const std::vector<size_t> all = every(frames, 1);
    const std::vector<size_t> onsets = onsetsAt(all, frames);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam = camera(frames, all, onsets, 0, 0);
        uint32_t s = 17;
        for (size_t k = 1; k < frames; ++k) {
            s = s * 1664525u + 1013904223u;
            cam.changes[k] = c.levels[k % c.levels.size()] * (1.0f + 0.002f * (float((s >> 8) % 1001) / 500.0f - 1.0f));
        }
        expectEveryFrameAPicture(ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr), onsets);
    }
}

TEST(CameraRhythm, ADriftingClockIsFollowedFromFlashToFlash)
{
    // A camera whose clock wanders against the file's: from 2.499 to 2.501 frames a picture over 30 s, so that no
    // single rhythm places every picture where it falls (a tenth of a frame off at the ends). At each flash the steps
    // around it show where the camera's pictures fall: every flash lies within its doubt of the truth, and most are in
    // no doubt.
    const size_t frames = 1800;
    std::vector<size_t> taken;
    double due = 0.3;
    for (size_t j = 0; due < double(frames); ++j) {
        taken.push_back(size_t(std::ceil(due - 1e-9)));
        due += 2.499 + 0.002 * due / double(frames);
    }
    const std::vector<size_t> onsets = onsetsAt(taken, frames);
    Camera cam = camera(frames, taken, onsets, 0, 0);
    cam.changes = faintChanges(frames, taken, 0.06, 0.03, 13);
    const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    EXPECT_TRUE(found.rhythm.sure);
    EXPECT_NEAR(found.rhythm.framesPerPicture, 2.5, 0.02);
    ASSERT_EQ(found.times.size(), onsets.size());
    size_t inDoubt = 0;
    for (size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_LE(std::fabs(found.times[i] - truthAt(taken, onsets[i])), found.doubts[i] + 1e-9) << i;
        inDoubt += found.doubts[i] > 0 ? 1 : 0;
    }
    EXPECT_LE(inDoubt, onsets.size() / 4);
}

TEST(CameraRhythm, LightThatMovesIsNoCopy)
{
    // A camera at the file's rate under a lamp whose swing repeats every three frames, the camera's noise wiped by the
    // encoder: the frames of every third place change the picture little beside the others, as copies would, but the
    // light moved in them as in the rest (2 codes). A copy changes nothing, not even its light: every frame is a
    // picture of its own. Where the light of those frames stays put (moved by a code at most, as an encoder that
    // predicts a copy from the pictures around it leaves it), they are the copies of a camera at 40 pictures a second.
    const size_t frames = 1800;
    const std::vector<size_t> all = every(frames, 1);
    for (float still : {2.0f, 1.0f}) {
        SCOPED_TRACE(still);
        std::vector<size_t> taken;
        for (size_t k = 0; k < frames; ++k)
            if (k % 3 != 2)
                taken.push_back(k);
        const std::vector<size_t> onsets = onsetsAt(taken, frames);
        Camera cam = camera(frames, still > 1.5f ? all : taken, onsets, 0, 0);
        cam.changes = faintChanges(frames, taken, 0.4, 0.01, 21, 0.5);
        std::vector<float> shifts(frames, 6.0f);
        for (size_t k = 2; k < frames; k += 3)
            shifts[k] = still;
        shifts[0] = 0;
        const ondrix::CameraFlashes found =
            ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr, &shifts);
        if (still > 1.5f) {
            expectEveryFrameAPicture(found, onsets);
            continue;
        }
        EXPECT_TRUE(found.rhythm.sure);
        EXPECT_NEAR(found.rhythm.framesPerPicture, 1.5, 0.01);
        ASSERT_EQ(found.times.size(), onsets.size());
        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR(found.times[i], truthAt(taken, onsets[i]), 1e-9) << i;
    }
}

TEST(CameraRhythm, InAStillPictureTheStepsTellASlowerCamera)
{
    // Nothing but the flashes changes (a screen captured at 24 pictures a second in a 60 fps file): no frame tells
    // which pictures the camera took, but the flashes' steps fall only on the frames where its pictures first show.
    // The rhythm they tell is given, not used: whether the flashes agree on one delay with every frame a picture is
    // for the measurement, which has the beeps. Given back as the camera's, it places the flashes by its pictures.
    const size_t frames = 1800;
    std::vector<size_t> taken;
    for (size_t k = 0; k < frames; ++k)
        if (k == 0 || k * 24 / 60 != (k - 1) * 24 / 60)
            taken.push_back(k);
    const std::vector<size_t> onsets = onsetsAt(taken, frames);
    Camera cam = camera(frames, taken, onsets, 0, 0);
    const ondrix::CameraFlashes found = ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr);
    EXPECT_TRUE(found.rhythm.bySteps);
    EXPECT_FALSE(found.rhythm.sure);
    EXPECT_NEAR(found.rhythm.framesPerPicture, 2.5, 1e-9);
    ASSERT_EQ(found.times.size(), onsets.size());
    ASSERT_EQ(found.everyFrame.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR(found.times[i], (onsets[i] - 0.5) / 60, 1e-9) << i;
    EXPECT_NEAR(found.pictureRate, 60, 0.6);

    const ondrix::CameraFlashes placed =
        ondrix::findCameraFlashes(cam.times, cam.luma, cam.changes, nullptr, nullptr, nullptr, &found.rhythm);
    ASSERT_EQ(placed.times.size(), onsets.size());
    for (size_t i = 0; i < onsets.size(); ++i)
        EXPECT_NEAR(placed.times[i], truthAt(taken, onsets[i]), 1e-9) << i;
    EXPECT_NEAR(placed.pictureRate, 24, 0.3);
    EXPECT_EQ(placed.everyFrame, found.everyFrame);

    // A camera at the file's rate in the same still picture: its steps fall on no slower camera's frames.
    const std::vector<size_t> all = every(frames, 1);
    const std::vector<size_t> fullOnsets = onsetsAt(all, frames);
    Camera full = camera(frames, all, fullOnsets, 0, 0);
    expectEveryFrameAPicture(ondrix::findCameraFlashes(full.times, full.luma, full.changes, nullptr, nullptr),
                             fullOnsets);
}
