/*
 * Checks the pan measurement from its parts up to whole recordings. The pairing tests hand-write
 * lists of picture and sound changes and let panPairs match them and derive the statistics. The
 * detector tests feed brightness samples or synthetic stereo sound straight into panVideoFlips and
 * panAudioFlips. The last tests write generated MP4 files to a temporary directory, run analysePan
 * on them and compare the result with the times the generator reports. Times are in seconds and
 * delays in milliseconds, positive when the sound comes after the picture.
 */
#include "PanCore.h"

#include "Localize.h"
#include "RecGen.h"

#include <gtest/gtest.h>

#include <cmath>

using ondrix::AudioData;
using ondrix::PanFlip;
using ondrix::PanResult;

namespace {

// panPairs works in place, so just the two lists are set here and the rest of the result keeps its
// defaults. Both lists are taken by value, which lets a caller change its own copies and call
// again.
PanResult withFlips(std::vector<PanFlip> video, std::vector<PanFlip> audio)
{
    PanResult r;
    r.videoFlips = std::move(video);
    r.audioFlips = std::move(audio);
    ondrix::panPairs(r);
    return r;
}

// Stereo sound from windows of 240 frames, each given as (left amplitude, right amplitude).
AudioData windows(const std::vector<std::pair<double, double>>& levels, double t0 = 0.0)
{
    // No sample rate is set here. The expected times in the tests divide by 48000, which makes a
    // window of 240 frames 5 ms long.
    AudioData a;
    a.channels = 2;
    a.t0 = t0;
    for (const auto& [l, r] : levels)
        for (int f = 0; f < 240; ++f) {
            const double s = (f % 2) ? 1.0 : -1.0;  // square wave: energy is amplitude squared per frame
            // Rounding to whole sample values shifts the levels slightly: 2018.4 becomes 2018,
            // still about 6.1 dB above 1000, so the threshold cases stay on their intended sides.
            a.samples.push_back(static_cast<int16_t>(std::lround(s * l)));
            a.samples.push_back(static_cast<int16_t>(std::lround(s * r)));
        }
    return a;
}

} // namespace

TEST(PanPairs, SearchWindowAroundEachPictureChange)
{
    struct Case {
        const char* name;
        std::vector<PanFlip> audio;
        bool matched;
        double delayMs;
    };
    // The picture change is at 10.0 s and to the left. 11.5 is exact in binary, so that case tests
    // the late limit itself and shows it is inclusive. In the last case the right change at 10.02
    // is skipped and the left one at 10.04 gives 40 ms.
    const Case cases[] = {
        {"50 ms before still matches", {{9.95, true}}, true, -50},
        {"110 ms before is too early", {{9.89, true}}, false, 0},
        {"1.5 s after still matches", {{11.5, true}}, true, 1500},
        {"1.6 s after does not", {{11.6, true}}, false, 0},
        {"nothing searched beyond 1.5 s", {{11.6, false}, {11.7, true}}, false, 0},
        {"other side passed over", {{10.02, false}, {10.04, true}}, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanResult r = withFlips({{10.0, true}}, c.audio);
        ASSERT_EQ(r.pairs.size(), 1u);
        EXPECT_EQ(r.pairs[0].matched, c.matched);
        EXPECT_NEAR(r.pairs[0].delayMs, c.delayMs, 1e-6);
        // An unmatched pair has audioTime -1 but delay 0, which is also a valid delay, so matched
        // must be read before delayMs.
        EXPECT_DOUBLE_EQ(r.pairs[0].audioTime, c.matched ? 10.0 + c.delayMs / 1000 : -1.0);
        EXPECT_EQ(r.hits, c.matched ? 1 : 0);
        EXPECT_EQ(r.videoFlipCount, 1);
    }
}

TEST(PanPairs, SideStatistics)
{
    // Right changes at 1, 3, 5, 7 s with 40, 42, 44, 46 ms; left changes at 2, 4, 6, 8 s with 51 ms, one 90 ms.
    std::vector<PanFlip> video, audio;
    const double right[] = {40, 42, 44, 46};
    const double left[] = {51, 51, 90, 51};
    for (int i = 0; i < 4; ++i) {
        video.push_back({1.0 + 2 * i, false});
        audio.push_back({1.0 + 2 * i + right[i] / 1000, false});
        video.push_back({2.0 + 2 * i, true});
        audio.push_back({2.0 + 2 * i + left[i] / 1000, true});
    }
    PanResult r = withFlips(video, audio);
    EXPECT_EQ(r.hits, 8);
    EXPECT_TRUE(r.measurable);
    EXPECT_EQ(r.hitsRight, 4);
    EXPECT_EQ(r.hitsLeft, 4);
    EXPECT_NEAR(r.medianRight, 43, 1e-6);  // true median of an even count
    EXPECT_NEAR(r.medianLeft, 51, 1e-6);
    EXPECT_NEAR(r.rightMinusLeft, -8, 1e-6);
    EXPECT_EQ(r.outliers, 1);                // 90 ms is 40 ms off the left median
    EXPECT_NEAR(r.spread, 3, 1e-6);          // right half range; the left without its outlier has none
    // Median over both sides together: 40, 42, 44, 46, 51, 51, 51, 90 gives (46 + 51) / 2.
    EXPECT_NEAR(r.median, 48.5, 1e-6);
    EXPECT_NEAR(r.min, 40, 1e-6);
    // The outlier is left out of the spread but still counts for the maximum.
    EXPECT_NEAR(r.max, 90, 1e-6);
    // The reported value is the mean of the two side medians, (43 + 51) / 2 = 47, not the joint
    // median of 48.5, so neither side outweighs the other by having more hits.
    EXPECT_EQ(r.valueMs, 47);
    EXPECT_FALSE(r.oneSided);

    // Seven hits are not measurable.
    video.pop_back();
    // The left sound change at 8.051 s is still in the list but has no picture change to pair
    // with. This pins the limit for measurable at eight hits.
    r = withFlips(video, audio);
    EXPECT_EQ(r.hits, 7);
    EXPECT_FALSE(r.measurable);
}

TEST(PanPairs, OneSidedAndNoHits)
{
    // The left change at 2 s has just the right sound at 3.04 s within reach, so it stays
    // unmatched. The value is then the right median alone, not an average with an empty side.
    const PanResult r = withFlips({{1, false}, {2, true}, {3, false}}, {{1.04, false}, {3.04, false}});
    EXPECT_TRUE(r.oneSided);
    EXPECT_EQ(r.hitsRight, 2);
    EXPECT_EQ(r.hitsLeft, 0);
    EXPECT_EQ(r.valueMs, 40);
    EXPECT_EQ(r.rightMinusLeft, 0);
    EXPECT_FALSE(r.pairs[1].matched);

    // With no hits at all the result is not one-sided, yet each picture change still gets its pair
    // entry.
    const PanResult none = withFlips({{1, false}, {2, true}}, {});
    EXPECT_EQ(none.hits, 0);
    EXPECT_FALSE(none.oneSided);
    EXPECT_FALSE(none.measurable);
    EXPECT_EQ(none.valueMs, 0);
    EXPECT_EQ(none.pairs.size(), 2u);
}

TEST(PanFlips, PictureSides)
{
    double lo = -1, hi = -1;
    // The first sample sets the starting side without reporting a change. 200 then turns left at 2
    // s, 110 lies exactly on the middle and turns right at 3 s, and 100 stays right.
    const std::vector<PanFlip> f =
        ondrix::panVideoFlips({0, 1, 2, 3, 4}, {20, 20, 200, 110, 100}, &lo, &hi);
    EXPECT_EQ(lo, 20);
    EXPECT_EQ(hi, 200);
    // mid 110: strictly above is left.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].time, 2);
    EXPECT_TRUE(f[0].left);
    EXPECT_EQ(f[1].time, 3);
    EXPECT_FALSE(f[1].left);

    // Empty input leaves the caller's lo untouched, while a single sample sets it although no
    // change can follow.
    lo = hi = -1;
    EXPECT_TRUE(ondrix::panVideoFlips({}, {}, &lo, &hi).empty());
    EXPECT_EQ(lo, -1);
    EXPECT_TRUE(ondrix::panVideoFlips({5}, {80}, &lo, &hi).empty());
    EXPECT_EQ(lo, 80);
}

TEST(PanFlips, SoundBalanceThreshold)
{
    // Energy ratio for a balance of b dB is 10^(b / 10); amplitudes scale with its square root.
    const double r59 = 1000 * std::pow(10.0, 5.9 / 20), r61 = 1000 * std::pow(10.0, 6.1 / 20);
    int nWindows = 0, nLoud = 0;
    double peak = 0;
    // Unlike the picture side, the first decided window counts as a change, hence right at 0 s.
    // The undecided and the quiet window keep the current side, the fifth window is left again and
    // adds nothing, and the last turns right.
    std::vector<PanFlip> f = ondrix::panAudioFlips(
        windows({{0, 1000}, {r59, 1000}, {r61, 1000}, {10, 10}, {1000, 0}, {1000, r61}}), &nWindows, &nLoud,
        &peak);
    EXPECT_EQ(nWindows, 6);
    EXPECT_EQ(nLoud, 5);  // amplitude 10 is about 23 dB
    // The level of a window is the mean energy of both channels plus 1, in dB, which keeps silence
    // finite. The third and sixth windows share this peak of about 64 dB.
    EXPECT_NEAR(peak, 10 * std::log10((r61 * r61 + 1e6) / 2 + 1), 0.01);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FALSE(f[0].left);
    EXPECT_DOUBLE_EQ(f[0].time, 0.0);
    EXPECT_TRUE(f[1].left);  // 6.1 dB decides, 5.9 dB does not
    EXPECT_DOUBLE_EQ(f[1].time, 480 / 48000.0);
    EXPECT_FALSE(f[2].left);
    EXPECT_DOUBLE_EQ(f[2].time, 1200 / 48000.0);

    AudioData mono;
    mono.channels = 1;
    mono.samples.assign(4800, 20000);
    // Preset to 7 to show that the mono refusal resets the outputs to zero.
    nWindows = nLoud = 7;
    peak = 7;
    EXPECT_TRUE(ondrix::panAudioFlips(mono, &nWindows, &nLoud, &peak).empty());
    EXPECT_EQ(nWindows, 0);
    EXPECT_EQ(nLoud, 0);
    EXPECT_EQ(peak, 0);
}

TEST(PanFlips, WindowGridFollowsTheTimeLine)
{
    // t0 = 0.0021 s: round(-100.8) = -101, so the first window starts at frame 139.
    std::vector<std::pair<double, double>> levels(4, {0, 3000});
    AudioData a = windows(levels, 0.0021);
    // A grid starting at frame 0 would mix 139 right frames with 101 left ones in its first
    // window, only about 1.4 dB apart, and would find the change at frame 240 instead.
    for (size_t f = 139; f < a.samples.size() / 2; ++f)
        std::swap(a.samples[2 * f], a.samples[2 * f + 1]);  // left from frame 139 on
    int nWindows = 0;
    const std::vector<PanFlip> f = ondrix::panAudioFlips(a, &nWindows);
    EXPECT_EQ(nWindows, 3);  // 960 frames hold three whole windows after frame 139
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].left);
    EXPECT_NEAR(f[0].time, 0.0021 + 139 / 48000.0, 1e-12);
}

namespace {

struct PanCase {
    double left;
    double right;
    bool onFrames;  // changes on picture times (regular 1 s spacing), else irregular between pictures
};

} // namespace

TEST(Pan, RecoversPerSideDelaysFromRecording)
{
    recgen::TempDir dir;
    const PanCase cases[] = {{40, 40, true}, {25, 70, true}, {-30, 0, true}, {35, 55, false}};
    int n = 0;
    for (const PanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "left " << c.left << " ms, right " << c.right << " ms");
        recgen::PanPattern p;
        p.delayLeftMs = c.left;
        p.delayRightMs = c.right;
        p.flips = 12;
        // Equal gaps of 1 s put each change on a picture time, so the measured delay equals the
        // one set.
        if (c.onFrames)
            p.minGap = p.maxGap = 1.0;
        const recgen::Recording desc = recgen::panRecording(p);
        const std::string path = dir.file("pan" + std::to_string(n++) + ".mp4");
        ASSERT_TRUE(recgen::write(desc, path));

        std::vector<double> progress;
        const PanResult r = ondrix::analysePan(QString::fromStdString(path), [&](double f) {
            progress.push_back(f);
            return true;
        });
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.channels, 2);
        EXPECT_EQ(r.frames, static_cast<int>(recgen::frameTimes(desc).size()));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

        // Every picture change is seen on the first picture at or after it.
        const std::vector<double> flips = recgen::panFlipTimes(p);
        const std::vector<double> frames = recgen::frameTimes(desc);
        ASSERT_EQ(r.videoFlips.size(), flips.size());
        ASSERT_EQ(r.pairs.size(), flips.size());
        for (size_t i = 0; i < flips.size(); ++i) {
            SCOPED_TRACE(i);
            // The small slack keeps a change that rounding puts just after its picture from being
            // assigned to the next one.
            const double shown = *std::lower_bound(frames.begin(), frames.end(), flips[i] - 1e-9);
            EXPECT_NEAR(r.videoFlips[i].time, shown, 1e-6);
            EXPECT_EQ(r.videoFlips[i].left, i % 2 == 0);
            // The sound change is found on the 5 ms window grid.
            ASSERT_TRUE(r.pairs[i].matched);
            const double sound = flips[i] + (i % 2 == 0 ? c.left : c.right) / 1000;
            // One 5 ms window plus half a millisecond of tolerance.
            EXPECT_NEAR(r.pairs[i].audioTime, sound, 0.0055);
        }
        EXPECT_EQ(r.hits, 12);
        EXPECT_EQ(r.hitsLeft, 6);
        EXPECT_EQ(r.hitsRight, 6);
        EXPECT_TRUE(r.measurable);
        EXPECT_FALSE(r.oneSided);
        // Between pictures, a change is shown late by up to one picture interval, which shortens
        // the measured delay, so the medians are compared for on-frame cases only.
        if (c.onFrames) {
            EXPECT_NEAR(r.medianLeft, c.left, 5.0);
            EXPECT_NEAR(r.medianRight, c.right, 5.0);
            EXPECT_NEAR(r.valueMs, (c.left + c.right) / 2, 5.0);
            EXPECT_EQ(r.outliers, 0);
            EXPECT_LE(r.spread, 5.0);
        }
    }
}

TEST(Pan, RefusalsAndFewHits)
{
    recgen::TempDir dir;
    recgen::PanPattern p;
    p.flips = 6;
    recgen::Recording desc = recgen::panRecording(p);
    const std::string few = dir.file("few.mp4");
    ASSERT_TRUE(recgen::write(desc, few));
    PanResult r = ondrix::analysePan(QString::fromStdString(few));
    // Too few hits is not an error: ok stays true and only measurable is false.
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.hits, 6);
    EXPECT_FALSE(r.measurable);

    // Mono: refused, with the picture side already measured.
    for (recgen::SoundTrack& t : desc.tracks)
        t.channels = 1;
    const std::string mono = dir.file("mono.mp4");
    ASSERT_TRUE(recgen::write(desc, mono));
    r = ondrix::analysePan(QString::fromStdString(mono));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, velk::L("The recording is mono - the pan measurement needs stereo."));
    EXPECT_EQ(r.channels, 1);
    EXPECT_GT(r.frames, 10);
    EXPECT_EQ(r.videoFlips.size(), 6u);
    EXPECT_LT(r.lumaMin, 30);
    EXPECT_GT(r.lumaMax, 200);

    // Stop during the pictures.
    r = ondrix::analysePan(QString::fromStdString(few), [](double) { return false; });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, velk::L("cancelled"));
    EXPECT_EQ(r.frames, 0);

    // Too short.
    recgen::Recording shortRec;
    // A quarter second at 30 pictures per second is only about seven pictures.
    shortRec.duration = 0.25;
    shortRec.picture.fpsNum = 30;
    shortRec.tracks.push_back(recgen::SoundTrack{});
    const std::string tiny = dir.file("tiny.mp4");
    ASSERT_TRUE(recgen::write(shortRec, tiny));
    r = ondrix::analysePan(QString::fromStdString(tiny));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, velk::L("Too few frames in the recording."));

    r = ondrix::analysePan(QString::fromStdString(dir.file("missing.mp4")));
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
}
