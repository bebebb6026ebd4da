// Pairing of flash and beep lists and the statistics of the pairs.
#include "SyncCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace ondrix;

namespace {

PairResult judged(const std::vector<double>& delays, double firstTime = 10.0)
{
    PairResult r;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        PairLine l;
        l.time = firstTime + double(i);
        l.delayMs = delays[i];
        l.early = l.time < 6.0;
        r.lines.push_back(l);
    }
    judgePairs(r);
    return r;
}

} // namespace

TEST(Pair, ThreeFlashesThreeBeeps)
{
    const PairResult r = pairMarks({10, 11, 12}, {10.04, 11.04, 12.04});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.used, 3);
    EXPECT_EQ(r.early, 0);
    EXPECT_EQ(r.inliers, 3);
    EXPECT_NEAR(r.median, 40, 1e-9);
    EXPECT_NEAR(r.inlierMean, 40, 1e-9);
    EXPECT_NEAR(r.inlierSd, 0, 1e-6);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].time, 10);
    EXPECT_TRUE(r.lines[2].inlier);
}

TEST(Pair, AllFlashesInLeadInAreNotUsed)
{
    const PairResult r = pairMarks({1, 2, 3}, {1.04, 2.04, 3.04});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.used, 0);
    EXPECT_EQ(r.early, 3);
    EXPECT_EQ(r.lines.size(), 3u);
    for (const PairLine& l : r.lines)
        EXPECT_FALSE(l.inlier);
}

TEST(Pair, TooFewOnEitherSide)
{
    EXPECT_TRUE(pairMarks({10, 11}, {10.1, 11.1, 12.1}).lines.empty());
    EXPECT_TRUE(pairMarks({10, 11, 12}, {10.1, 11.1}).lines.empty());
    EXPECT_FALSE(pairMarks({}, {}).ok);
}

TEST(Pair, ExtraBeepsBeforeTheFirstFlash)
{
    std::vector<double> flashes, beeps = {7.3, 8.1};
    for (int i = 0; i < 12; ++i) {
        const double f = 9.0 + i * 0.95 + (i % 3) * 0.11;
        flashes.push_back(f);
        beeps.push_back(f + 0.120);
    }
    const PairResult r = pairMarks(flashes, beeps);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.lines.size(), flashes.size());
    for (std::size_t m = 0; m < flashes.size(); ++m) {
        EXPECT_EQ(r.lines[m].time, flashes[m]);
        EXPECT_NEAR(r.lines[m].delayMs, 120, 1e-9); // flash m with beep m + 2
    }
    EXPECT_NEAR(r.inlierMean, 120, 1e-9);
}

TEST(Pair, WithinTwoMillisecondsOfBestSpreadSmallestMeanWins)
{
    // Shift 0 has a spread of 1 ms and a mean of 450 ms; shift 1 (flash m with beep m - 1) about 2.5 ms and
    // a mean of -50 ms. Both lie within 2 ms of the best spread, so the smaller |mean| wins.
    const int n = 10;
    std::vector<double> e(n), flashes(n), beeps(n);
    for (int m = 0; m < n; ++m)
        e[m] = m % 2 ? -0.001 : 0.001;
    flashes[0] = 10.0;
    for (int k = 0; k + 1 < n; ++k) {
        const double s = k % 2 ? -0.0025 : 0.0025;
        flashes[k + 1] = flashes[k] + 0.5 + e[k] - s;
    }
    for (int m = 0; m < n; ++m)
        beeps[m] = flashes[m] + 0.45 + e[m];
    const PairResult r = pairMarks(flashes, beeps);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.lines.size(), std::size_t(n - 1));
    EXPECT_EQ(r.lines[0].time, flashes[1]);
    EXPECT_NEAR(r.median, -50, 2.6);
    EXPECT_NEAR(r.inlierSd, 2.5, 0.1);
}

TEST(Pair, AcceptanceRule)
{
    struct Case {
        std::vector<double> delays;
        bool ok;
        int inliers;
        double median;
    };
    const std::vector<Case> cases = {
        {{100, 100, 100, 100, 100, 100, 300, 300, 300, 300}, true, 6, 100}, // 6 of 10
        {{100, 100, 100, 100, 100, 300, 300, 300, 300, 300}, false, 5, 300}, // 5 of 10
        {{2000.0, 2000.0, 2000.0}, true, 3, 2000.0},
        {{2000.1, 2000.1, 2000.1}, false, 3, 2000.1},
        {{-2000.0, -2000.0, -2000.0}, true, 3, -2000.0},
        {{10, 20, 30, 40}, true, 4, 30},  // upper middle: 30, not 25
        {{10, 20, 30, 80}, true, 3, 30},
        {{5, 55, 105}, false, 1, 55},     // a single inlier
        {{0, 25, 50}, true, 3, 25},       // 25 ms is inclusive
    };
    for (const Case& c : cases) {
        const PairResult r = judged(c.delays);
        EXPECT_EQ(r.ok, c.ok) << c.delays[0];
        EXPECT_EQ(r.inliers, c.inliers) << c.delays[0];
        EXPECT_DOUBLE_EQ(r.median, c.median) << c.delays[0];
        EXPECT_EQ(r.used, int(c.delays.size()));
    }
    const PairResult even = judged({10, 20, 30, 80});
    EXPECT_DOUBLE_EQ(even.mean, 35);
    EXPECT_DOUBLE_EQ(even.sd, std::sqrt(725.0));
    EXPECT_DOUBLE_EQ(even.min, 10);
    EXPECT_DOUBLE_EQ(even.max, 80);
    EXPECT_DOUBLE_EQ(even.inlierMean, 20);
    EXPECT_DOUBLE_EQ(even.inlierSd, std::sqrt(200.0 / 3));
    EXPECT_TRUE(even.lines[0].inlier);
    EXPECT_FALSE(even.lines[3].inlier);
}

TEST(Pair, EarlyLinesAreCountedButNotUsed)
{
    const PairResult r = judged({500, 40, 41, 42, 43}, 5.0); // the first flash at 5 s lies in the lead-in
    EXPECT_EQ(r.early, 1);
    EXPECT_EQ(r.used, 4);
    EXPECT_FALSE(r.lines[0].inlier);
    EXPECT_DOUBLE_EQ(r.max, 43);
    EXPECT_TRUE(r.ok);
}

TEST(Pair, HistogramFindsPairsAmongManyExtraBeeps)
{
    // A spurious beep after most flashes breaks every index shift; the distances still agree.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.3, 0.7);
    std::vector<double> flashes, beeps;
    for (int i = 0; i < 20; ++i) {
        const double f = 8.0 + i * 1.1;
        flashes.push_back(f);
        beeps.push_back(f + 0.085);
        if (i % 4 != 3)
            beeps.push_back(f + 0.085 + u(rng));
    }
    const PairResult r = pairMarks(flashes, beeps);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.lines.size(), flashes.size());
    EXPECT_NEAR(r.inlierMean, 85, 1e-9);
    EXPECT_EQ(r.inliers, 20);
}

TEST(Pair, UnrelatedMarksAreRejectedWithTheShiftFitLines)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(6.0, 60.0);
    std::vector<double> flashes, beeps;
    for (int i = 0; i < 15; ++i) {
        flashes.push_back(u(rng));
        beeps.push_back(u(rng));
    }
    std::sort(flashes.begin(), flashes.end());
    std::sort(beeps.begin(), beeps.end());
    const PairResult r = pairMarks(flashes, beeps);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.lines.empty());
    EXPECT_GE(r.used, 3);
}

TEST(Pair, HistogramTieKeepsTheNegativeOffset)
{
    // Two beeps per flash, 100 ms before and after it: no index shift fits, and the histogram has two equal
    // peaks at -100 and +100 ms. Of equal counts the smaller |offset| wins and of -m and +m the negative one
    // stays, so every flash goes with the beep before it.
    std::vector<double> flashes, beeps;
    for (int i = 0; i < 12; ++i) {
        const double f = 8.0 + i * 1.3;
        flashes.push_back(f);
        beeps.push_back(f - 0.1);
        beeps.push_back(f + 0.1);
    }
    const PairResult r = pairMarks(flashes, beeps);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.lines.size(), flashes.size());
    for (const PairLine& l : r.lines)
        EXPECT_NEAR(l.delayMs, -100, 1e-9) << l.time;
    EXPECT_EQ(r.inliers, 12);
}

TEST(Pair, DoubtOfTheCountedFlashesWidensTheSpreadOfTheMean)
{
    // Flashes in doubt by 0, 4 and 8 ms (an early one and one off the median by far carry more, but do not count):
    // the spread of the mean is the standard error of the counted pairs plus their mean doubt.
    const std::vector<double> flashes{3, 10, 11, 12, 13};
    const std::vector<double> beeps{3.04, 10.04, 11.042, 12.038, 13.2};
    const std::vector<double> doubts{0.05, 0, 0.004, 0.008, 0.05};
    const PairResult r = pairMarks(flashes, beeps, doubts);
    ASSERT_EQ(r.lines.size(), 5u);
    EXPECT_EQ(r.inliers, 3);
    EXPECT_DOUBLE_EQ(r.lines[3].doubtMs, 8.0);
    EXPECT_NEAR(r.inlierDoubtMs, 4.0, 1e-9);
    EXPECT_NEAR(meanSpreadMs(r), r.inlierSd / std::sqrt(3.0) + 4.0, 1e-9);

    // Without doubts the spread is the standard error alone, and without counted pairs nothing.
    const PairResult sure = pairMarks(flashes, beeps);
    EXPECT_EQ(sure.inlierDoubtMs, 0.0);
    EXPECT_NEAR(meanSpreadMs(sure), sure.inlierSd / std::sqrt(3.0), 1e-12);
    EXPECT_EQ(meanSpreadMs(PairResult()), 0.0);
}
