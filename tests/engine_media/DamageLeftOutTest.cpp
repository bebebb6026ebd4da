// Damage the decoder reports is left out of the measurement: damaged pictures give no flash and do not shape
// the flashing area, damaged sound gives no beep, and what cannot be told apart any more is refused.
#include "FakeSource.h"
#include "SyncCore.h"
#include "SyncMedia.h"

#include "Localize.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>

using ondrix::AudioData;
using ondrix::LumaScan;
using ondrix::kGridCells;
using ondrix::kGridCols;

namespace {

std::vector<double> steps(size_t n, double dt)
{
    std::vector<double> t(n);
    for (size_t i = 0; i < n; ++i)
        t[i] = i * dt;
    return t;
}

// Light of a flash that is lit in [onset, onset + 0.1 s) as a picture centred on time t at 60 fps sees it.
double lit(double t, double onset)
{
    const double d = 1.0 / 60, a = t - d / 2, b = t + d / 2;
    const double overlap = std::max(0.0, std::min(b, onset + 0.1) - std::max(a, onset));
    return overlap / d;
}

// 15 s at 60 fps: a 4 x 4 block of cells (rows 20-23, columns 40-43) flashes once a second from 1.2 s on. Each
// onset lies halfway between two pictures, so the flash is found where the brightness crosses the middle
// level exactly halfway: any other middle level moves every flash.
struct Flashing {
    LumaScan scan;
    std::vector<double> onsets, beeps;
    static constexpr int kPictures = 900;

    Flashing()
    {
        scan.width = 1920;
        scan.height = 1080;
        scan.fps = 60;
        for (int s = 1; s < 15; ++s)
            onsets.push_back(s + 0.2 + 1.0 / 120);
        for (double o : onsets)
            beeps.push_back(o + 0.030);
        for (int p = 0; p < kPictures; ++p) {
            const double t = p / 60.0;
            scan.times.push_back(t);
            double light = 0;
            for (double o : onsets)
                light += lit(t, o);
            for (int i = 0; i < kGridCells; ++i)
                scan.grid.push_back(16 * 64);
            for (int r = 20; r < 24; ++r)
                for (int c = 40; c < 44; ++c)
                    scan.grid[size_t(p) * kGridCells + size_t(r * kGridCols + c)] =
                        uint16_t(std::lround((16 + 219 * light) * 64));
        }
    }
    // Grey cells (rows [r0, r1), columns [c0, c1)) that turn black for a third of a second once, as pictures
    // the decoder got wrong without noticing, or something passing by.
    void changeOnce(int r0, int r1, int c0, int c1)
    {
        for (int p = 0; p < kPictures; ++p)
            for (int r = r0; r < r1; ++r)
                for (int c = c0; c < c1; ++c)
                    scan.grid[size_t(p) * kGridCells + size_t(r * kGridCols + c)] = (p >= 400 && p < 420 ? 0 : 200) * 64;
    }
    ondrix::MeasureResult measure()
    {
        QElapsedTimer clock;
        clock.start();
        return ondrix::measureScanned(scan, true, QString(), beeps, nullptr, clock);
    }
};

struct English : ::testing::Environment {
    void SetUp() override { velk::g_lang = 1; }
};
const auto* const english = ::testing::AddGlobalTestEnvironment(new English);

} // namespace

TEST(DamagedPictures, GiveNoFlashAndNoCrossingAcrossThem)
{
    // Flashes between pictures 2 and 3 and between 7 and 8.
    const std::vector<double> luma{10, 10, 10, 200, 200, 10, 10, 10, 200, 200};
    const std::vector<double> t = steps(luma.size(), 0.1);
    ASSERT_EQ(ondrix::findFlashes(t, luma).size(), 2u);

    struct Case {
        const char* name;
        std::vector<uint8_t> damaged;
        std::vector<double> flashes;
    };
    const Case cases[] = {
        {"nothing damaged", std::vector<uint8_t>(10, 0), {0.25, 0.75}},
        {"no flags at all", {}, {0.25, 0.75}},
        {"the bright picture of the first flash", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {0.75}},
        {"the dark picture before the second flash", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0.25}},
        // The dark picture after the damage equals the one before it: still no crossing over the damage.
        {"dark pictures between the flashes", {0, 0, 0, 0, 0, 1, 1, 0, 0, 0}, {0.25, 0.75}},
        {"a damaged stretch over the rise", {0, 0, 0, 0, 0, 0, 1, 1, 1, 0}, {0.25}},
        {"every picture", std::vector<uint8_t>(10, 1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double rate = 0;
        const std::vector<double> f = ondrix::findFlashes(t, luma, &rate, &c.damaged);
        ASSERT_EQ(f.size(), c.flashes.size());
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], c.flashes[i], 1e-12);
    }

    // A damaged bright picture would raise the middle level and move every other flash.
    std::vector<double> spike = luma;
    spike[5] = 400;
    EXPECT_NE(ondrix::findFlashes(t, spike)[0], 0.25);
    const std::vector<uint8_t> mask{0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const std::vector<double> f = ondrix::findFlashes(t, spike, nullptr, &mask);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_NEAR(f[0], 0.25, 1e-12);
}

TEST(DamagedPictures, SpreadFromKeyPictureToKeyPicture)
{
    // 30 pictures, key pictures at 0, 10 and 20; the decoder reports picture 13 and, separately, 25.
    FakeSource src(48000, 2);
    src.info.width = 96;
    src.info.height = 54;
    src.info.fps = 60;
    for (int i = 0; i < 30; ++i) {
        src.addPicture(96, 54, 100, i / 60.0);
        src.pictureFlags.push_back({i == 13 || i == 25, i % 10 == 0});
    }
    LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
    ASSERT_EQ(scan.damaged.size(), 30u);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(scan.damaged[size_t(i)], i >= 10 ? 1 : 0) << i;
    EXPECT_EQ(scan.damagedPictures, 20);
    EXPECT_EQ(scan.reportedPictures, 2);

    // Without any key picture after the first, the damage runs to the end; a clean scan has no flags.
    FakeSource open(48000, 2);
    open.info = src.info;
    for (int i = 0; i < 12; ++i) {
        open.addPicture(96, 54, 100, i / 60.0);
        open.pictureFlags.push_back({i == 11 || i == 4, i == 0});
    }
    ASSERT_TRUE(ondrix::scanVideoFrom(open, nullptr, scan));
    EXPECT_EQ(scan.damagedPictures, 12);
    FakeSource clean(48000, 2);
    clean.info = src.info;
    for (int i = 0; i < 12; ++i)
        clean.addPicture(96, 54, 100, i / 60.0);
    ASSERT_TRUE(ondrix::scanVideoFrom(clean, nullptr, scan));
    EXPECT_TRUE(scan.damaged.empty());
    EXPECT_EQ(scan.damagedPictures, 0);

    // Damage of a picture the scan does not use (another size) goes to the next picture it uses.
    FakeSource sized(48000, 2);
    sized.info = src.info;
    for (int i = 0; i < 12; ++i) {
        sized.addPicture(i == 5 ? 48 : 96, 54, 100, i / 60.0);
        sized.pictureFlags.push_back({i == 5, true});
    }
    ASSERT_TRUE(ondrix::scanVideoFrom(sized, nullptr, scan));
    ASSERT_EQ(scan.damaged.size(), 11u);
    EXPECT_EQ(scan.damagedPictures, 1);
    EXPECT_EQ(scan.damaged[5], 1);
}

TEST(DamagedPictures, DoNotShapeTheArea)
{
    Flashing f;
    std::vector<double> series;
    const ondrix::AreaResult clean = ondrix::autoArea(f.scan, series);
    ASSERT_TRUE(clean.found);
    EXPECT_EQ(clean.area, QRect(800, 400, 80, 80));

    // Damaged pictures that whiten half the picture: reported, they are left out.
    for (int p = 500; p < 520; ++p)
        for (int i = 0; i < kGridCells / 2; ++i)
            f.scan.grid[size_t(p) * kGridCells + size_t(i)] = 250 * 64;
    EXPECT_NE(ondrix::autoArea(f.scan, series).area, clean.area);
    f.scan.damaged.assign(Flashing::kPictures, 0);
    std::fill(f.scan.damaged.begin() + 480, f.scan.damaged.begin() + 540, uint8_t(1));
    f.scan.damagedPictures = 60;
    const ondrix::AreaResult r = ondrix::autoArea(f.scan, series);
    EXPECT_EQ(r.area, clean.area);
    EXPECT_EQ(r.lumaSpan, clean.lumaSpan);

    const ondrix::MeasureResult m = f.measure();
    ASSERT_TRUE(m.ok) << m.error.toStdString();
    EXPECT_NEAR(m.delayMs, 30.0, 0.5);
    EXPECT_EQ(m.damagedPictures, 60);
    EXPECT_EQ(m.pictures, Flashing::kPictures);
    EXPECT_LT(m.flashes, int(f.onsets.size())); // the flash inside the damage is gone

    // Every picture damaged: nothing is left, and the error says why.
    std::fill(f.scan.damaged.begin(), f.scan.damaged.end(), uint8_t(1));
    f.scan.damagedPictures = Flashing::kPictures;
    const ondrix::MeasureResult none = f.measure();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error.toStdString(), "The picture is damaged: 900 of 900 pictures could not be decoded cleanly "
                                        "and were left out. No flashing area found in the picture.");
}

TEST(DamagedPictures, UnnoticedChangeThatMovesTheResultIsRefused)
{
    Flashing clean;
    const ondrix::MeasureResult base = clean.measure();
    ASSERT_TRUE(base.ok);
    EXPECT_NEAR(base.delayMs, 30.0, 0.5);

    // Two rows of cells below the flashing block turn black once: the box takes them in, its inner half
    // reaches into them, and their black lowers the middle level of every flash.
    Flashing below;
    below.changeOnce(24, 26, 40, 44);
    std::vector<double> series;
    EXPECT_NE(ondrix::autoArea(below.scan, series).area, ondrix::steadyArea(below.scan, series).area);
    EXPECT_EQ(ondrix::steadyArea(below.scan, series).area, QRect(800, 400, 80, 80));
    const ondrix::MeasureResult moved = below.measure();
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.error.toStdString(), "Parts of the picture that do not flash changed the automatically found "
                                         "area and the result. Please mark the 4 corners of the phone screen.");

    // One row above it widens the box but leaves its inner half to the flashing cells: the result stands.
    Flashing above;
    above.changeOnce(19, 20, 40, 44);
    const ondrix::MeasureResult kept = above.measure();
    ASSERT_TRUE(kept.ok) << kept.error.toStdString();
    EXPECT_NE(kept.area, base.area);
    EXPECT_DOUBLE_EQ(kept.delayMs, base.delayMs);
}

// ---- sound ----

TEST(DamagedSound, StretchesAroundTheDamage)
{
    struct Case {
        const char* name;
        std::vector<double> times;                    // ten blocks of 4800 frames (0.1 s) unless moved here
        std::vector<std::pair<int, int>> damage;       // per block: errors and time errors met before it
        int endErrors;
        std::vector<std::pair<double, double>> stretches;
    };
    const std::vector<double> even{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    const Case cases[] = {
        {"clean", even, {}, 0, {}},
        // Block 4 was lost: its stamp shows the hole, which the silence fills. Only around it is damaged.
        {"a lost block leaves a hole", {0.0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}}, 0, {{0.35, 0.65}}},
        {"a block decoded with errors", even, {{0, 0}, {0, 0}, {1, 0}}, 0, {{0.15, 0.35}}},
        {"damage before the first block", even, {{2, 0}}, 0, {{0.0, 0.15}}},
        {"damage after the last block", even, {}, 1, {{0.95, 1.0}}},
        // After the loss the stamps jump a day: the block cannot be placed, so the hole is not known.
        {"a loss the stamps do not show", {0.0, 0.1, 0.2, 0.3, 86400, 0.6, 0.7, 0.8, 0.9, 1.0},
         {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}}, 0, {{0.35, 1.1}}},
        {"a time table that puts the stamps off", even, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 1}},
         0, {{0.45, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource src(48000, 1);
        src.info.duration = 2.0;
        for (double t : c.times)
            src.add(t, 4800);
        src.blockDamage.assign(c.damage.begin(), c.damage.end());
        src.endErrors = c.endErrors;
        AudioData a;
        ASSERT_TRUE(ondrix::loadAudioFrom(src, 0, a));
        ASSERT_EQ(a.damage.stretches.size(), c.stretches.size());
        for (size_t i = 0; i < c.stretches.size(); ++i) {
            EXPECT_NEAR(a.damage.stretches[i].first, c.stretches[i].first, 1e-9);
            EXPECT_NEAR(a.damage.stretches[i].second, c.stretches[i].second, 1e-9);
        }
        int errors = c.endErrors;
        for (const auto& d : c.damage)
            errors += d.first;
        EXPECT_EQ(a.damage.errors, errors);
    }

    // Stamps that jump without any damage keep the sound whole and mark nothing.
    FakeSource broken(48000, 1);
    broken.info.duration = 2.0;
    for (double t : {0.0, 86400.0, 0.2})
        broken.add(t, 4800);
    AudioData a;
    ASSERT_TRUE(ondrix::loadAudioFrom(broken, 0, a));
    EXPECT_EQ(a.damage.errors, 0);
    EXPECT_TRUE(a.damage.stretches.empty());
}

TEST(DamagedSound, BeepsInItAreLeftOutAndAFailureSaysSo)
{
    ondrix::SoundDamage d;
    d.errors = 3;
    d.stretches = {{1.0, 2.0}, {5.0, 5.5}};
    EXPECT_DOUBLE_EQ(d.seconds(), 1.5);
    // A beep is 50 ms: one that reaches into a stretch by any part is out.
    const std::vector<double> beeps{0.974, 0.976, 1.5, 2.024, 2.026, 4.9, 5.6};
    EXPECT_EQ(ondrix::cleanBeeps(beeps, d), (std::vector<double>{0.974, 2.026, 4.9, 5.6}));
    EXPECT_EQ(ondrix::cleanBeeps(beeps, ondrix::SoundDamage()), beeps);

    ondrix::MeasureResult failed;
    failed.error = QStringLiteral("Picture and audio marks do not match.");
    ondrix::noteSoundDamage(failed, d, 3);
    EXPECT_EQ(failed.damagedBeeps, 3);
    EXPECT_EQ(failed.error.toStdString(), "The sound is damaged (3 errors): 3 beeps lie where it could not be decoded "
                                          "cleanly and were left out. Picture and audio marks do not match.");
    ondrix::MeasureResult fine;
    fine.ok = true;
    ondrix::noteSoundDamage(fine, d, 2);
    EXPECT_TRUE(fine.error.isEmpty());
    EXPECT_EQ(fine.damagedBeeps, 2);
    ondrix::MeasureResult untouched;
    untouched.error = QStringLiteral("Too few flashes found in the picture.");
    ondrix::noteSoundDamage(untouched, d, 0);
    EXPECT_EQ(untouched.error.toStdString(), "Too few flashes found in the picture.");
}
