// The beep search's bounded road against the full envelope: the bounds hold at every position, exact zeros
// are known as such, and the beeps found are the same to the bit, on sound of every kind the search meets.
#include "SyncCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace ondrix;

namespace {

constexpr double kPi = 3.14159265358979323846;

void addChirp(std::vector<float>& x, double at, float amp)
{
    for (long k = long(std::floor(at)); k < long(at) + 2402; ++k) {
        const double kk = double(k) - at;
        if (k < 0 || k >= long(x.size()) || kk < 0 || kk > 2399)
            continue;
        const double t = kk / 48000.0;
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * kk / 2399.0);
        x[k] += float(amp * w * std::sin(2 * kPi * (3000 * t * t / 0.1 + 1000 * t)));
    }
}

void addBeeps(std::vector<float>& x, float amp, double every = 43217.3)
{
    for (double at = 3000.25; at + 2402 < double(x.size()); at += every)
        addChirp(x, at, amp);
}

void addNoise(std::vector<float>& x, float sigma, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, sigma);
    for (float& v : x)
        v += g(rng);
}

void addTone(std::vector<float>& x, double hz, float amp, double wobbleHz = 0)
{
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double t = double(k) / 48000.0;
        const double a = wobbleHz > 0 ? 0.5 + 0.5 * std::sin(2 * kPi * wobbleHz * t) : 1.0;
        x[k] += float(amp * a * std::sin(2 * kPi * hz * t));
    }
}

struct Sound {
    std::string name;
    std::vector<float> x;
    bool decidedByBounds = true; // false: too many near-equal values, the full envelope decides
};

std::vector<Sound> sounds()
{
    const std::size_t tenSeconds = 48000 * 10;
    std::vector<Sound> out;
    auto make = [&](const std::string& name, std::size_t n, const std::function<void(std::vector<float>&)>& f) {
        Sound s{name, std::vector<float>(n, 0.0f)};
        f(s.x);
        out.push_back(std::move(s));
    };
    make("beeps in room noise", tenSeconds, [](auto& x) {
        addBeeps(x, 0.3f);
        addNoise(x, 0.01f, 1);
    });
    // Exact zeros between the beeps, with a few single steps of the smallest 16-bit value.
    make("beeps in digital silence", tenSeconds, [](auto& x) {
        addBeeps(x, 0.3f);
        for (std::size_t k = 100000; k < x.size(); k += 77777)
            x[k] = 1.0f / 32768;
    });
    make("noise 6 dB above the beeps", tenSeconds, [](auto& x) {
        addBeeps(x, 0.1f);
        addNoise(x, 0.14f, 2);
    });
    make("faint sound", tenSeconds, [](auto& x) {
        addBeeps(x, 1e-4f);
        addNoise(x, 1e-7f, 3);
    });
    make("hum under the beeps", tenSeconds, [](auto& x) {
        addTone(x, 50, 0.5f);
        addBeeps(x, 0.05f);
    });
    make("music at the beeps' level", tenSeconds, [](auto& x) {
        for (double hz : {1318.5, 1760.0, 2349.3, 3136.0})
            addTone(x, hz, 0.08f, 0.7);
        addBeeps(x, 0.3f);
    });
    make("clipped loud noise", tenSeconds, [](auto& x) {
        addNoise(x, 0.6f, 4);
        addBeeps(x, 0.5f);
        for (float& v : x)
            v = std::clamp(v, -1.0f, 1.0f);
    });
    make("steady tone in the band", 48000 * 3, [](auto& x) { addTone(x, 2000, 0.3f); });
    out.back().decidedByBounds = false; // one envelope value almost everywhere
    // A loud tone for a part of the recording: its blocks' levels all lie close together.
    make("loud tone for a while", tenSeconds, [](auto& x) {
        addBeeps(x, 0.2f);
        addNoise(x, 0.005f, 7);
        for (std::size_t k = 48000 * 3; k < 48000 * 7; ++k)
            x[k] += float(0.5 * std::sin(2 * kPi * 2500.0 * double(k) / 48000.0));
    });
    out.back().decidedByBounds = false; // the floor reaches the threshold there and ties everywhere
    make("all zeros", 48000 * 3, [](auto&) {});
    // Lengths at the ends of one transform block, and the shortest sounds with an envelope.
    for (std::size_t n : {2401, 2402, 2403, 2400 + 13985 - 1, 2400 + 13985, 2400 + 13985 + 1, 3 * 16384 + 17})
        make("noise of " + std::to_string(n) + " samples", n, [](auto& x) {
            addNoise(x, 0.05f, 5);
            addChirp(x, 10.5, 0.4f);
        });
    return out;
}

} // namespace

TEST(BoundedBeepSearch, BoundsHoldAndExactZerosAreKnown)
{
    const chirp::Templates t = chirp::makeTemplates();
    for (const Sound& s : sounds()) {
        std::vector<float> env;
        ASSERT_TRUE(chirp::envelope(s.x, t, chirp::workerCount(), env, {})) << s.name;
        chirp::BoundedEnvelope b(s.x, t);
        ASSERT_TRUE(b.build(chirp::workerCount(), {})) << s.name;
        ASSERT_EQ(b.size(), env.size()) << s.name;
        std::size_t outside = 0;
        for (std::size_t p = 0; p < env.size(); ++p) {
            if (!(b.lower(p) <= env[p] && env[p] <= b.upper(p)))
                ++outside;
            if (b.lower(p) == b.upper(p)) {
                EXPECT_EQ(env[p], 0.0f) << s.name << " at " << p;
                EXPECT_EQ(b.exact(p), 0.0f);
            }
        }
        EXPECT_EQ(outside, 0u) << s.name;
        // Exact values are the filter's own bits, wherever asked.
        for (std::size_t p : {std::size_t(0), env.size() / 3, env.size() - 1}) {
            const float e = b.exact(p);
            EXPECT_EQ(std::memcmp(&e, &env[p], sizeof e), 0) << s.name << " at " << p;
        }
    }
}

TEST(BoundedBeepSearch, SameBeepsAsTheFullEnvelope)
{
    const chirp::Templates t = chirp::makeTemplates();
    for (const Sound& s : sounds()) {
        std::vector<float> env;
        ASSERT_TRUE(chirp::envelope(s.x, t, chirp::workerCount(), env, {})) << s.name;
        const std::vector<double> want = chirp::pickPeaks(env, 0.25);
        chirp::BoundedEnvelope b(s.x, t);
        ASSERT_TRUE(b.build(chirp::workerCount(), {})) << s.name;
        std::vector<double> got;
        const bool decided = chirp::pickPeaks(b, 0.25, got);
        EXPECT_EQ(decided, s.decidedByBounds) << s.name;
        if (decided) {
            EXPECT_EQ(got, want) << s.name << ": " << got.size() << " beeps against " << want.size();
        }
        EXPECT_EQ(findChirps(s.x, 0.25, {}), want) << s.name;
    }
}

TEST(BoundedBeepSearch, FloorIsExactWhereItReachesTheThreshold)
{
    // Noise louder than the beeps: the floor decides, and must be the full envelope's floor there.
    std::vector<float> x(48000 * 10, 0.0f);
    addBeeps(x, 0.1f);
    addNoise(x, 0.14f, 6);
    const chirp::Templates t = chirp::makeTemplates();
    std::vector<float> env;
    ASSERT_TRUE(chirp::envelope(x, t, chirp::workerCount(), env, {}));
    const std::vector<float> want = chirp::noiseFloor(env);
    chirp::BoundedEnvelope b(x, t);
    ASSERT_TRUE(b.build(chirp::workerCount(), {}));
    for (float thr : {0.0f, want[want.size() / 2], 1e30f}) {
        const std::vector<float> got = chirp::noiseFloor(b, thr);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            if (want[k] >= thr || got[k] >= thr)
                EXPECT_EQ(got[k], want[k]) << "block " << k << " threshold " << thr;
            else
                EXPECT_LT(got[k], thr);
        }
    }
}
