// Beep detection (quadrature matched filter) and the fit to the reference clip's schedule.
#include "SyncCore.h"

#include "LargePages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

// Fused multiply-adds would round differently from the plain form; keep results the same on every CPU and
// with every -march.
#pragma GCC optimize("fp-contract=off")

namespace ondrix {

namespace chirp {

Templates makeTemplates()
{
    Templates t;
    t.s.resize(kLen);
    t.c.resize(kLen);
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < kLen; ++k) {
        const double time = k / 48000.0;
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * k / 2399.0);
        const double phi = 2.0 * pi * (3000.0 * time * time / 0.1 + 1000.0 * time);
        t.s[k] = float(w * std::sin(phi));
        t.c[k] = float(w * std::cos(phi));
    }
    return t;
}

namespace {

// Eight single-precision partial sums per position: lane l holds the terms k with k mod 8 == l, exactly the
// order of the scalar form. Products are rounded before they are added (no fused multiply-add), so every kernel
// below and the portable one agree bit for bit.
typedef float V8 __attribute__((vector_size(32)));

// The lanes' sums in a fixed order, whatever kernel filled them.
inline float lanesToEnvelope(const float* s, const float* c)
{
    const double S = double(s[0] + s[4]) + double(s[1] + s[5]) + double(s[2] + s[6]) + double(s[3] + s[7]);
    const double C = double(c[0] + c[4]) + double(c[1] + c[5]) + double(c[2] + c[6]) + double(c[3] + c[7]);
    return float(std::sqrt(S * S + C * C));
}

inline float lanesToEnvelope(const V8& s, const V8& c)
{
    float a[8], b[8];
    std::memcpy(a, &s, sizeof a);
    std::memcpy(b, &c, sizeof b);
    return lanesToEnvelope(a, b);
}

// Unaligned load; a macro since passing 32-byte vectors by value would change the ABI between the clones.
#define LOAD8(v, p) std::memcpy(&(v), (p), sizeof(V8))

// Four positions at once share the template loads and give the adder independent chains.
__attribute__((target_clones("avx2", "default"), noinline)) void rangeKernel(const float* x, const float* ts,
                                                                              const float* tc, float* env,
                                                                              std::size_t from, std::size_t to)
{
    std::size_t p = from;
    for (; p + 4 <= to; p += 4) {
        const float* x0 = x + p;
        V8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
        V8 c0 = {}, c1 = {}, c2 = {}, c3 = {};
        for (int k = 0; k < kLen; k += 8) {
            V8 vs, vc, a0, a1, a2, a3, m;
            LOAD8(vs, ts + k);
            LOAD8(vc, tc + k);
            LOAD8(a0, x0 + k);
            LOAD8(a1, x0 + k + 1);
            LOAD8(a2, x0 + k + 2);
            LOAD8(a3, x0 + k + 3);
            m = a0 * vs; s0 += m;
            m = a0 * vc; c0 += m;
            m = a1 * vs; s1 += m;
            m = a1 * vc; c1 += m;
            m = a2 * vs; s2 += m;
            m = a2 * vc; c2 += m;
            m = a3 * vs; s3 += m;
            m = a3 * vc; c3 += m;
        }
        env[p] = lanesToEnvelope(s0, c0);
        env[p + 1] = lanesToEnvelope(s1, c1);
        env[p + 2] = lanesToEnvelope(s2, c2);
        env[p + 3] = lanesToEnvelope(s3, c3);
    }
    for (; p < to; ++p) {
        const float* x0 = x + p;
        V8 s0 = {}, c0 = {};
        for (int k = 0; k < kLen; k += 8) {
            V8 vs, vc, a0, m;
            LOAD8(vs, ts + k);
            LOAD8(vc, tc + k);
            LOAD8(a0, x0 + k);
            m = a0 * vs; s0 += m;
            m = a0 * vc; c0 += m;
        }
        env[p] = lanesToEnvelope(s0, c0);
    }
}

#undef LOAD8

// Sixteen positions at once on 16-lane vectors: one vector per position holds its eight sine lanes low and its
// eight cosine lanes high; the position's eight samples are repeated in both halves and meet the eight sine and
// eight cosine taps in one multiply. Every lane still sums its own terms in the scalar order.
typedef float V16 __attribute__((vector_size(64)));

__attribute__((target("avx512f,avx512dq"), noinline)) void rangeKernel16(const float* x, const float* ts,
                                                                          const float* tc, float* env,
                                                                          std::size_t from, std::size_t to)
{
    for (std::size_t p = from; p + 16 <= to; p += 16) {
        const float* x0 = x + p;
        V16 acc[16] = {};
        for (int k = 0; k < kLen; k += 8) {
            V8 hs, hc;
            std::memcpy(&hs, ts + k, sizeof hs);
            std::memcpy(&hc, tc + k, sizeof hc);
            const V16 taps = __builtin_shufflevector(hs, hc, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
#pragma GCC unroll 16
            for (int j = 0; j < 16; ++j) {
                V8 h;
                std::memcpy(&h, x0 + k + j, sizeof h);
                const V16 a = __builtin_shufflevector(h, h, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
                const V16 m = a * taps;
                acc[j] += m;
            }
        }
        for (int j = 0; j < 16; ++j) {
            float lanes[16];
            std::memcpy(lanes, &acc[j], sizeof lanes);
            env[p + j] = lanesToEnvelope(lanes, lanes + 8);
        }
    }
}

bool hasWideVectors()
{
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return wide;
}

} // namespace

std::size_t envelopeRange16(const float* x, const float* s, const float* c, float* env, std::size_t from,
                            std::size_t to)
{
    if (!hasWideVectors() || from >= to || to - from < 16)
        return from;
    rangeKernel16(x, s, c, env, from, to);
    return from + (to - from) / 16 * 16;
}

void envelopeRange8(const float* x, const float* s, const float* c, float* env, std::size_t from, std::size_t to)
{
    if (from < to)
        rangeKernel(x, s, c, env, from, to);
}

void envelopeRange(const float* x, const float* s, const float* c, float* env, std::size_t from, std::size_t to)
{
    envelopeRange8(x, s, c, env, envelopeRange16(x, s, c, env, from, to), to);
}

int workerCount()
{
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(hw, 1, 16));
}

bool envelope(const std::vector<float>& x, const Templates& t, int threads, std::vector<float>& env,
              const Progress& progress)
{
    env.clear();
    if (x.size() <= std::size_t(kLen))
        return true;
    const std::size_t n = x.size() - kLen;
    env.reserve(n);
    velk::os::preferLargePages(env.data(), n * sizeof(float));
    env.assign(n, 0.0f);
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    const int w = std::clamp(threads, 1, 16);

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> cancel{false};
    const float* xs = x.data();
    const float* ts = t.s.data();
    const float* tc = t.c.data();
    float* out = env.data();

    auto worker = [&] {
        for (;;) {
            const std::size_t b = next.fetch_add(1);
            if (b >= blocks || cancel.load())
                return;
            const std::size_t from = b * kBlock;
            const std::size_t to = std::min(from + kBlock, n);
            envelopeRange(xs, ts, tc, out, from, to);
            finished.fetch_add(1);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(w);
    for (int i = 0; i < w; ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // out of threads: fewer workers (the ones started must still be joined)
        }
    }
    if (pool.empty())
        worker();

    while (finished.load() < blocks && !cancel.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (progress && !progress(double(finished.load()) / double(blocks)))
            cancel.exchange(true);
    }
    for (auto& th : pool)
        th.join();
    if (cancel.load()) {
        env.clear();
        return false;
    }
    return true;
}

std::vector<float> noiseFloor(const std::vector<float>& env)
{
    const std::size_t n = env.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<float> levels(blocks);
    std::vector<float> part;
    for (std::size_t b = 0; b < blocks; ++b) {
        // Every 8th position: the envelope changes over tens of positions, so this is the block's level too.
        part.clear();
        for (std::size_t p = b * kBlock; p < std::min((b + 1) * kBlock, n); p += kFloorStep)
            part.push_back(env[p]);
        const auto at = part.begin() + std::ptrdiff_t(part.size()) * kFloorQuantile / 10;
        std::nth_element(part.begin(), at, part.end());
        levels[b] = *at;
    }
    return floorFromLevels(levels);
}

float floorAt(const std::vector<float>& levels, std::size_t b)
{
    // The median of the blocks' levels around the block: a beep lifts only the block it lies in.
    const std::size_t blocks = levels.size();
    const std::size_t from = b > std::size_t(kFloorWindow) ? b - kFloorWindow : 0;
    const std::size_t to = std::min(b + kFloorWindow + 1, blocks);
    std::vector<float> window(levels.begin() + std::ptrdiff_t(from), levels.begin() + std::ptrdiff_t(to));
    const auto mid = window.begin() + std::ptrdiff_t(window.size() / 2);
    std::nth_element(window.begin(), mid, window.end());
    return kFloorFactor * *mid;
}

std::vector<float> floorFromLevels(const std::vector<float>& levels)
{
    std::vector<float> floor(levels.size());
    for (std::size_t b = 0; b < levels.size(); ++b)
        floor[b] = floorAt(levels, b);
    return floor;
}

std::vector<double> pickPeaks(const std::vector<float>& env, double t0)
{
    std::vector<double> out;
    const std::size_t n = env.size();
    if (n == 0)
        return out;
    // 64-bit: n x 999 leaves 32 bits after about 45 s of sound.
    const std::size_t q = std::size_t(std::uint64_t(n) * 999u / 1000u);
    const std::vector<float> floor = noiseFloor(env);
    std::vector<float> sorted;
    sorted.reserve(n);
    velk::os::preferLargePages(sorted.data(), n * sizeof(float));
    sorted.assign(env.begin(), env.end());
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(q), sorted.end());
    const float thr = 0.4f * sorted[q];
    std::vector<float>().swap(sorted);

    if (n <= 2)
        return out;
    std::size_t j = 1;
    while (j <= n - 2) {
        const float v = env[j];
        if (!(v >= std::max(thr, floor[j / kBlock]) && env[j - 1] <= v && env[j + 1] <= v)) {
            ++j;
            continue;
        }
        const std::size_t end = std::min(j + kLen, n - 1);
        std::size_t i = j;
        for (std::size_t k = j + 1; k < end; ++k)
            if (env[k] > env[i])
                i = k;
        const double y0 = env[i - 1], y1 = env[i], y2 = env[i + 1];
        const double d = y0 - 2.0 * y1 + y2;
        const double u = d != 0.0 ? 0.5 * (y0 - y2) / d : 0.0;
        out.push_back((double(i) + u + 1200.0) / 48000.0 + t0);
        j = i + kHoldOff + 1;
    }
    return out;
}

} // namespace chirp

std::vector<double> findChirps(const std::vector<float>& mono, double t0, const Progress& progress)
{
    const chirp::Templates t = chirp::makeTemplates();
    if (mono.size() <= std::size_t(chirp::kLen))
        return {};
    // Bounds first, the filter's exact values only where a decision needs them. Sound that leaves too much
    // undecided takes the full envelope, which gives the same beeps; its progress goes on from where it was.
    double shown = 0;
    const Progress report = [&](double f) {
        shown = std::max(shown, f);
        return !progress || progress(shown);
    };
    if (std::all_of(mono.begin(), mono.end(), [](float v) { return std::isfinite(v); })) {
        chirp::BoundedEnvelope bounded(mono, t);
        if (!bounded.build(chirp::workerCount(), report))
            return {};
        std::vector<double> beeps;
        if (chirp::pickPeaks(bounded, t0, beeps))
            return beeps;
    }
    std::vector<float> env;
    if (!chirp::envelope(mono, t, chirp::workerCount(), env, report))
        return {};
    return chirp::pickPeaks(env, t0);
}

const std::vector<double>& patternTimes()
{
    static const std::vector<double> times = [] {
        std::vector<double> v;
        std::uint32_t s = 0x5EED1234u;
        int f = 90;
        for (;;) {
            v.push_back((f + 3) / 60.0);
            s = s * 1664525u + 1013904223u;
            f += int((s >> 16) % 6u) * 2 + 55;
            if (f > 3548)
                break;
        }
        return v;
    }();
    return times;
}

namespace {

// Nearest schedule index to d; a time exactly between two marks goes to the later one.
int nearestMark(const std::vector<double>& P, double d)
{
    const int m = int(P.size());
    int k = int(std::lower_bound(P.begin(), P.end(), d) - P.begin());
    if (k >= m)
        k = m - 1;
    if (k > 0 && std::fabs(P[k - 1] - d) < std::fabs(P[k] - d))
        return k - 1;
    return k;
}

} // namespace

AlignResult alignToPattern(const std::vector<double>& beeps)
{
    AlignResult r;
    const int n = int(beeps.size());
    r.count = n;
    if (n < 3)
        return r;
    const std::vector<double>& P = patternTimes();
    const int m = int(P.size());

    std::vector<double> sortedCopy;
    const std::vector<double>* sp = &beeps;
    if (!std::is_sorted(beeps.begin(), beeps.end())) {
        sortedCopy = beeps;
        std::sort(sortedCopy.begin(), sortedCopy.end());
        sp = &sortedCopy;
    }
    const std::vector<double>& S = *sp;

    int bestCount = 0;
    double bestSq = 1e18;
    double bestD = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const double D = beeps[i] - P[j];
            const auto lo = std::lower_bound(S.begin(), S.end(), P[0] + D - 0.03);
            const auto hi = std::upper_bound(lo, S.end(), P[m - 1] + D + 0.03);
            int cnt = 0;
            double sq = 0;
            for (auto it = lo; it != hi; ++it) {
                const double d = *it - D;
                const double r0 = d - P[nearestMark(P, d)];
                if (std::fabs(r0) <= 0.03) {
                    ++cnt;
                    sq += r0 * r0;
                }
            }
            if (cnt > bestCount || (cnt == bestCount && sq < bestSq)) {
                bestCount = cnt;
                bestSq = sq;
                bestD = D;
            }
        }
    }

    int c = 0;
    double sum = 0, sq = 0;
    for (double b : beeps) {
        const double d = b - bestD;
        const int k = nearestMark(P, d);
        const double res = d - P[k];
        if (std::fabs(res) <= 0.03) {
            ++c;
            sum += res;
            sq += res * res;
            if (r.firstMark < 0 || k < r.firstMark)
                r.firstMark = k;
        }
    }
    r.matched = c;
    if (c >= 1) {
        const double mean = sum / c;
        r.offset = bestD + mean;
        const double var = sq / c - mean * mean;
        r.sdMs = var > 0 ? 1000.0 * std::sqrt(var) : 0.0;
    } else {
        r.offset = bestD;
    }
    r.ok = c > 2 && 2 * c >= n;
    return r;
}

} // namespace ondrix
