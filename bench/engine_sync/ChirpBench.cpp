// Speed of the beep detector on 60 s of 48 kHz sound: the vectorised filter (the widest vectors the CPU has),
// its 8-lane kernel alone, and a plain scalar form of the same loop (same blocks, same summation order), on one
// thread and on all threads; then the search's bounded road against peak picking over the full envelope.
#include "ChirpReference.h"
#include "SyncCore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using namespace ondrix;

namespace {

// Has the parameter list of RangeFn, so runBlocks can time it exactly like the library's kernels.
// Every position is computed on its own from x + p, which is why the split into blocks cannot
// change its values.
void scalarRange(const float* x, const float* s, const float* c, float* env, std::size_t from, std::size_t to)
{
    for (std::size_t p = from; p < to; ++p)
        env[p] = scalarEnvelope(x + p, s, c);
}

using RangeFn = void (*)(const float*, const float*, const float*, float*, std::size_t, std::size_t);

// The detector's block scheme with a chosen kernel.
void runBlocks(RangeFn fn, const std::vector<float>& x, const chirp::Templates& t, int threads,
               std::vector<float>& env)
{
    // The subtraction is unsigned, so x must hold at least chirp::kLen samples; a shorter one
    // would wrap to a huge count.
    const std::size_t n = x.size() - chirp::kLen;
    // Sized before the threads start, because they write through env.data() and the buffer must
    // not move. When env arrives empty, its allocation counts in the measured time.
    env.assign(n, 0.0f);
    // Rounds up so that a partial last block is still processed: 2.5 blocks' worth of positions
    // gives 3, and the std::min below cuts the third short.
    const std::size_t blocks = (n + chirp::kBlock - 1) / chirp::kBlock;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            // fetch_add hands each block index to one thread, so writes to env never overlap and
            // need no lock. Each worker stops at its first index past the end.
            for (std::size_t b; (b = next.fetch_add(1)) < blocks;)
                fn(x.data(), t.s.data(), t.c.data(), env.data(), b * chirp::kBlock,
                   std::min((b + 1) * chirp::kBlock, n));
        });
    // The workers hold references to this function's locals, so all must finish before it returns.
    for (auto& th : pool)
        th.join();
}

double seconds(const std::function<void()>& f)
{
    const auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

} // namespace

int main()
{
    const double soundSeconds = 60.0;
    std::vector<float> x(std::size_t(soundSeconds * 48000));
    // The fixed seed repeats the same noise on each run, which keeps timings comparable.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-0.05f, 0.05f);
    for (float& v : x)
        v = u(rng);
    const double pi = 3.14159265358979323846;
    for (double mark : patternTimes()) {
        // Starts half of the 2400 samples early to centre the beep on its mark: a mark at 1.0 s
        // gives samples 46800 to 49199.
        const long at = long(mark * 48000) - 1200;
        for (int k = 0; k < 2400 && at + k < long(x.size()); ++k) {
            const double tt = k / 48000.0;
            // A raised-cosine window fades the beep in and out, peaking near 0.3 over noise of
            // 0.05. The phase's derivative is 1000 + 60000 * tt, so the pitch climbs from 1000 Hz
            // to about 4000 Hz in 50 ms.
            x[at + k] += float(0.3 * (0.5 - 0.5 * std::cos(2 * pi * k / 2399.0)) *
                               std::sin(2 * pi * (3000 * tt * tt / 0.1 + 1000 * tt)));
        }
    }
    const chirp::Templates t = chirp::makeTemplates();
    // Two products per template sample, one each for t.s and t.c, at the same number of positions
    // as runBlocks fills.
    const double macs = 2.0 * chirp::kLen * double(x.size() - chirp::kLen);
    const int all = chirp::workerCount();

    std::printf("findChirps on %.0f s of 48 kHz sound (%.2f G multiply-adds per run), %d worker threads\n",
                soundSeconds, macs / 1e9, all);
    std::printf("%-10s %8s %12s %14s %14s\n", "kernel", "threads", "time (s)", "sound s / s", "G MAC / s");
    for (int threads : {1, all}) {
        std::vector<float> vec, eight, plain;
        const double tv = seconds([&] { runBlocks(&chirp::envelopeRange, x, t, threads, vec); });
        const double t8 = seconds([&] { runBlocks(&chirp::envelopeRange8, x, t, threads, eight); });
        const double ts = seconds([&] { runBlocks(&scalarRange, x, t, threads, plain); });
        std::printf("%-10s %8d %12.3f %14.1f %14.2f\n", "vector", threads, tv, soundSeconds / tv, macs / tv / 1e9);
        std::printf("%-10s %8d %12.3f %14.1f %14.2f\n", "8 lanes", threads, t8, soundSeconds / t8, macs / t8 / 1e9);
        std::printf("%-10s %8d %12.3f %14.1f %14.2f\n", "scalar", threads, ts, soundSeconds / ts, macs / ts / 1e9);
        // Compares raw bits, without tolerance, so even 0.0 against -0.0 counts as different. It
        // needs plain filled first.
        const auto same = [&](const std::vector<float>& v) {
            return std::memcmp(v.data(), plain.data(), v.size() * sizeof(float)) == 0 ? "(same bits)"
                                                                                      : "(BITS DIFFER)";
        };
        // Scalar time over vector time: 0.8 s against 0.1 s prints 8.00x.
        std::printf("%-10s %8d %12.2fx %s, 8 lanes %s\n", "ratio", threads, ts / tv, same(vec), same(eight));
    }
    // The search as findChirps runs it: bounds from a transform and exact values where decisions need them,
    // against the full envelope and the peak picking over it.
    std::printf("%-14s %8s %12s %12s %12s\n", "road", "threads", "bounds (s)", "peaks (s)", "total (s)");
    for (int threads : {1, all}) {
        std::vector<double> fast, full;
        bool decided = false;
        double tb = 0, tp = 0, te = 0, tq = 0;
        {
            // The inner scope releases the bounds before the full envelope is timed. Construction
            // is outside both timings, and build must come before pickPeaks.
            chirp::BoundedEnvelope b(x, t);
            tb = seconds([&] { b.build(threads, {}); });
            tp = seconds([&] { decided = chirp::pickPeaks(b, 0.0, fast); });
        }
        std::vector<float> env;
        te = seconds([&] { chirp::envelope(x, t, threads, env, {}); });
        tq = seconds([&] { full = chirp::pickPeaks(env, 0.0); });
        // The beeps are compared exactly, and only if pickPeaks returned true; otherwise the row
        // says the decision was left to the full envelope.
        std::printf("%-14s %8d %12.3f %12.3f %12.3f %s\n", "bounded", threads, tb, tp, tb + tp,
                    !decided ? "(left to the full envelope)" : fast == full ? "(same beeps)" : "(BEEPS DIFFER)");
        std::printf("%-14s %8d %12.3f %12.3f %12.3f\n", "full envelope", threads, te, tq, te + tq);
    }
    std::vector<double> beeps;
    // Times the public call as a whole; the alignment after it is not included.
    const double tf = seconds([&] { beeps = findChirps(x, 0.0, {}); });
    const AlignResult a = alignToPattern(beeps);
    std::printf("whole findChirps: %.3f s, %zu beeps, %d of 59 marks matched, spread %.3f ms\n", tf, beeps.size(),
                a.matched, a.sdMs);
    return 0;
}
