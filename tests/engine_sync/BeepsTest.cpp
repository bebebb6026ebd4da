// Beep detection and the fit to the clip's schedule, on synthetic sound and synthetic envelopes.
#include "ChirpReference.h"
#include "SyncCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

using namespace ondrix;

namespace {

// The clip's beep, started at sample `at` (fractional positions by evaluating the chirp at shifted times).
void addChirp(std::vector<float>& x, double at, float amp)
{
    const double pi = 3.14159265358979323846;
    const long first = long(std::floor(at));
    for (long k = first; k < first + 2402; ++k) {
        if (k < 0 || k >= long(x.size()))
            continue;
        const double kk = double(k) - at;
        if (kk < 0 || kk > 2399)
            continue;
        const double t = kk / 48000.0;
        const double w = 0.5 - 0.5 * std::cos(2 * pi * kk / 2399.0);
        x[k] += float(amp * w * std::sin(2 * pi * (3000 * t * t / 0.1 + 1000 * t)));
    }
}

std::vector<float> noise(std::size_t n, float amp, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> x(n);
    for (float& v : x)
        v = u(rng);
    return x;
}

} // namespace

TEST(Chirps, TemplatesStartAtZeroAndSweep)
{
    const chirp::Templates t = chirp::makeTemplates();
    ASSERT_EQ(t.s.size(), 2400u);
    ASSERT_EQ(t.c.size(), 2400u);
    EXPECT_EQ(t.s[0], 0.0f);
    EXPECT_EQ(t.c[0], 0.0f);
    // Hann window peaks in the middle.
    EXPECT_NEAR(std::hypot(t.s[1200], t.c[1200]), 1.0, 1e-3);
}

// Each kernel alone and the dispatching one, over ranges that start and end anywhere inside the 16- and
// 4-position groups, on loud noise (large and tiny terms, so that any other summation order shows).
TEST(Chirps, VectorKernelsMatchPlainLoopBitForBit)
{
    const chirp::Templates t = chirp::makeTemplates();
    const std::size_t n = 80;
    const std::vector<float> x = [&] {
        std::vector<float> v = noise(2400 + n, 0.7f, 5);
        for (std::size_t i = 0; i < v.size(); i += 7)
            v[i] *= 1e-4f;
        return v;
    }();
    using Kernel = void (*)(const float*, const float*, const float*, float*, std::size_t, std::size_t);
    const Kernel wideThenRest = [](const float* x, const float* s, const float* c, float* env, std::size_t from,
                                   std::size_t to) {
        const std::size_t done = chirp::envelopeRange16(x, s, c, env, from, to);
        EXPECT_TRUE(done == from || (done - from) % 16 == 0) << done;
        EXPECT_LT(to - done, done == from ? to - from + 1 : std::size_t(16));
    };
    const struct {
        const char* name;
        Kernel fn;
        bool whole; // fills the whole range
    } kernels[] = {{"dispatch", &chirp::envelopeRange, true},
                   {"8 lanes", &chirp::envelopeRange8, true},
                   {"16 lanes", wideThenRest, false}};
    const std::pair<std::size_t, std::size_t> ranges[] = {{0, 41}, {3, 4}, {5, 12}, {17, 40}, {1, 17},
                                                          {3, 3 + 16 * 4 + 5}, {0, n}, {9, 9}};
    for (const auto& k : kernels) {
        for (auto [from, to] : ranges) {
            std::vector<float> env(n, -1.0f);
            k.fn(x.data(), t.s.data(), t.c.data(), env.data(), from, to);
            for (std::size_t p = 0; p < env.size(); ++p) {
                if (p < from || p >= to) {
                    EXPECT_EQ(env[p], -1.0f) << k.name << " wrote outside the range at " << p;
                    continue;
                }
                if (!k.whole && env[p] == -1.0f)
                    continue; // the 16-lane kernel leaves the last partial group (or all, without AVX-512)
                const float ref = scalarEnvelope(x.data() + p, t.s.data(), t.c.data());
                EXPECT_EQ(std::memcmp(&env[p], &ref, sizeof ref), 0) << k.name << " position " << p;
            }
        }
    }
}

TEST(Chirps, AllZeroInputQualifiesEveryHoldOff)
{
    const double t0 = 2.5;
    const std::vector<float> x(30000 + 2400, 0.0f); // 30000 envelope values
    const std::vector<double> b = findChirps(x, t0, {});
    const std::vector<double> want = {1, 9602, 19203, 28804};
    ASSERT_EQ(b.size(), want.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        EXPECT_DOUBLE_EQ(b[i], (want[i] + 1200) / 48000.0 + t0);
}

TEST(Chirps, ShortInputs)
{
    EXPECT_TRUE(findChirps({}, 0, {}).empty());
    EXPECT_TRUE(findChirps(std::vector<float>(2400, 0.0f), 0, {}).empty());
    EXPECT_TRUE(findChirps(std::vector<float>(2401, 0.0f), 0, {}).empty()); // one envelope value
    EXPECT_TRUE(findChirps(std::vector<float>(2402, 0.0f), 0, {}).empty()); // two values
    const std::vector<double> three = findChirps(std::vector<float>(2403, 0.0f), 1.0, {});
    ASSERT_EQ(three.size(), 1u);
    EXPECT_DOUBLE_EQ(three[0], 1201 / 48000.0 + 1.0);
}

TEST(Chirps, FindsBeepCentresInNoise)
{
    const double t0 = -0.25;
    std::vector<float> x = noise(48000 * 4, 0.05f, 11);
    const std::vector<double> starts = {4800.0, 30000.25, 61234.5, 100000.75, 150001.0};
    for (double s : starts)
        addChirp(x, s, 0.3f);
    int calls = 0;
    double last = -1;
    const std::vector<double> b = findChirps(x, t0, [&](double f) {
        ++calls;
        EXPECT_GE(f, last);
        EXPECT_LE(f, 1.0);
        last = f;
        return true;
    });
    ASSERT_EQ(b.size(), starts.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        EXPECT_NEAR(b[i], (starts[i] + 1200) / 48000.0 + t0, 0.05e-3) << i;
}

TEST(Chirps, StopThroughProgressGivesEmptyList)
{
    std::vector<float> x = noise(48000 * 30, 0.05f, 3);
    addChirp(x, 48000, 0.5f);
    int calls = 0;
    // Blocks may all be finished by the first call; the stop still wins.
    const std::vector<double> b = findChirps(x, 0, [&](double) {
        ++calls;
        return false;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(b.empty());
}

TEST(Chirps, SameResultOnOneAndManyThreads)
{
    std::vector<float> x = noise(48000 * 2 + 123, 0.05f, 8);
    addChirp(x, 20000, 0.3f);
    const chirp::Templates t = chirp::makeTemplates();
    std::vector<float> one, many;
    ASSERT_TRUE(chirp::envelope(x, t, 1, one, {}));
    ASSERT_TRUE(chirp::envelope(x, t, 16, many, {}));
    ASSERT_EQ(one.size(), x.size() - 2400);
    EXPECT_TRUE(one == many);
}

// A synthetic envelope: a bumpy floor of `floor` with a local maximum every 7 positions, plus triangular
// peaks of height 10 at the given positions.
static std::vector<float> envelopeWith(std::size_t n, const std::vector<std::size_t>& peaks, float floor,
                                       int halfWidth = 100)
{
    std::vector<float> e(n);
    for (std::size_t k = 0; k < n; ++k)
        e[k] = k % 7 == 0 ? 2 * floor : floor;
    for (std::size_t p : peaks)
        for (int d = -halfWidth + 1; d < halfWidth; ++d)
            if (long(p) + d >= 0 && p + d < n)
                e[p + d] = std::max(e[p + d], 10.0f - 10.0f * std::abs(d) / halfWidth);
    return e;
}

TEST(Chirps, HoldOffOf200Milliseconds)
{
    const std::size_t i = 5000;
    struct Case {
        std::size_t second;
        std::size_t found;
    };
    for (Case c : {Case{i + 9600, 1}, Case{i + 9601, 2}, Case{i + 4000, 1}}) {
        const std::vector<double> b = chirp::pickPeaks(envelopeWith(40000, {i, c.second}, 0.001f), 0.0);
        ASSERT_EQ(b.size(), c.found) << c.second - i;
        EXPECT_DOUBLE_EQ(b[0], (i + 1200) / 48000.0);
        if (c.found == 2) {
            EXPECT_DOUBLE_EQ(b[1], (c.second + 1200) / 48000.0);
        }
    }
}

TEST(Chirps, ThresholdOnLongSoundNeedsNoOverflow)
{
    // 4.4 million positions (about 92 s): N x 999 leaves even unsigned 32-bit arithmetic. A wrapped index would
    // pick a floor value as the threshold and let the floor's bumps through.
    std::vector<std::size_t> peaks;
    for (std::size_t p = 100000; p < 4400000; p += 400000)
        peaks.push_back(p);
    const std::vector<double> b = chirp::pickPeaks(envelopeWith(4400000, peaks, 0.001f, 1000), 1.0);
    ASSERT_EQ(b.size(), peaks.size());
    for (std::size_t k = 0; k < b.size(); ++k)
        EXPECT_DOUBLE_EQ(b[k], (peaks[k] + 1200) / 48000.0 + 1.0);
}

TEST(Pattern, ScheduleOf59Marks)
{
    const std::vector<double>& p = patternTimes();
    EXPECT_EQ(&p, &patternTimes());
    ASSERT_EQ(p.size(), 59u);
    const double first[] = {1.55, 154 / 60.0, 215 / 60.0, 270 / 60.0, 335 / 60.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(p[i], first[i]);
    EXPECT_DOUBLE_EQ(p[56], 3421 / 60.0);
    EXPECT_DOUBLE_EQ(p[57], 58.1);
    EXPECT_DOUBLE_EQ(p[58], 59.05);
    for (std::size_t i = 1; i < p.size(); ++i) {
        const double step = std::round((p[i] - p[i - 1]) * 60);
        EXPECT_TRUE(step >= 55 && step <= 65 && int(step) % 2 == 1) << i;
    }
}

TEST(Align, TooFewBeeps)
{
    const AlignResult r = alignToPattern({3.0, 4.0});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.matched, 0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.firstMark, -1);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.sdMs, 0);
}

TEST(Align, ThreeBeepsOnThreeMarks)
{
    const std::vector<double>& p = patternTimes();
    const AlignResult r = alignToPattern({p[4] + 0.7, p[5] + 0.7, p[6] + 0.7});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.matched, 3);
    EXPECT_EQ(r.firstMark, 4);
    EXPECT_NEAR(r.offset, 0.7, 1e-9);
}

TEST(Align, RecoversOffsetAndSpreadWithJitter)
{
    const std::vector<double>& p = patternTimes();
    // Recording starting mid-clip: the first 12 marks were not heard, so the offset is negative.
    const double offset = -5.3;
    std::vector<double> beeps;
    double sum = 0, sq = 0;
    int n = 0;
    for (int j = 12; j < 59; ++j) {
        const double jitter = ((j * 37) % 11 - 5) * 0.001; // -5 .. +5 ms
        beeps.push_back(p[j] + offset + jitter);
        sum += jitter;
        sq += jitter * jitter;
        ++n;
    }
    const AlignResult r = alignToPattern(beeps);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.matched, n);
    EXPECT_EQ(r.count, n);
    EXPECT_EQ(r.firstMark, 12);
    EXPECT_NEAR(r.offset, offset + sum / n, 1e-9);
    EXPECT_NEAR(r.sdMs, 1000 * std::sqrt(sq / n - (sum / n) * (sum / n)), 1e-6);

    // The same times descending give the same fit.
    std::vector<double> down(beeps.rbegin(), beeps.rend());
    const AlignResult d = alignToPattern(down);
    EXPECT_EQ(d.matched, r.matched);
    EXPECT_EQ(d.firstMark, r.firstMark);
    EXPECT_NEAR(d.offset, r.offset, 1e-12);
    EXPECT_EQ(down, std::vector<double>(beeps.rbegin(), beeps.rend())); // argument untouched
}

TEST(Align, ThirtyMillisecondBound)
{
    const std::vector<double>& p = patternTimes();
    // The largest time whose distance to mark 20 still computes as <= 30 ms, and the next double after it.
    double in = p[20] + 0.03;
    while (in - p[20] > 0.03)
        in = std::nextafter(in, 0.0);
    while (std::nextafter(in, 100.0) - p[20] <= 0.03)
        in = std::nextafter(in, 100.0);
    const double out = std::nextafter(in, 100.0);

    const AlignResult a = alignToPattern({p[10], p[11], p[12], in});
    EXPECT_EQ(a.matched, 4);
    const AlignResult b = alignToPattern({p[10], p[11], p[12], out});
    EXPECT_EQ(b.matched, 3);
    EXPECT_TRUE(b.ok);
    // Plainly beyond: 30.001 ms.
    EXPECT_EQ(alignToPattern({p[10], p[11], p[12], p[20] + 0.030001}).matched, 3);
    EXPECT_EQ(alignToPattern({p[10], p[11], p[12], p[20] - 0.029999}).matched, 4);
}

TEST(Align, ExtraBeepsDecideOkByHalfRule)
{
    const std::vector<double>& p = patternTimes();
    // Extra beeps long before the clip, spaced unlike any run of marks.
    auto make = [&](int onMarks, int extras) {
        std::vector<double> b;
        for (int j = 0; j < onMarks; ++j)
            b.push_back(p[30 + j] + 2.0);
        for (int j = 0; j < extras; ++j)
            b.push_back(-60.0 + 9.37 * j + 0.413 * j * j);
        std::sort(b.begin(), b.end());
        return alignToPattern(b);
    };
    const AlignResult four = make(4, 5);
    EXPECT_EQ(four.matched, 4);
    EXPECT_EQ(four.count, 9);
    EXPECT_FALSE(four.ok);
    const AlignResult five = make(5, 4);
    EXPECT_EQ(five.matched, 5);
    EXPECT_TRUE(five.ok);
    EXPECT_NEAR(five.offset, 2.0, 1e-9);
}
