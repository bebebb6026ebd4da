// The beep search's fast road: the envelope everywhere within proven bounds from a transform of the sound,
// and the filter's own bits wherever a decision needs them. Same beeps as pickPeaks over the full envelope.
#include "SyncCore.h"

#include "LargePages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

namespace ondrix {
namespace chirp {

namespace {

constexpr int kFftBits = 14;
constexpr int kFft = 1 << kFftBits;       // transform length
constexpr int kValid = kFft - kLen + 1;   // envelope positions one transform gives

// Radix-2 transforms of fixed length on separate real and imaginary parts, twiddles laid out stage by stage
// so that the inner loops run over contiguous memory. The forward one leaves its result in bit-reversed order
// and the inverse one takes that order: a correlation needs no reordering at all.
struct Fft {
    std::vector<double> wr, wi; // e^(-i pi j / h); the stage with half-length h starts at index h - 1

    Fft() : wr(kFft), wi(kFft)
    {
        const double pi = 3.14159265358979323846;
        for (int h = 1; h < kFft; h <<= 1)
            for (int j = 0; j < h; ++j) {
                wr[h - 1 + j] = std::cos(pi * j / h);
                wi[h - 1 + j] = -std::sin(pi * j / h);
            }
    }
};

// One stage of half-length h over every pair of halves: the forward butterfly (the difference times the
// twiddle) or the inverse one (the second half times the twiddle's conjugate).
inline void stage(const Fft& f, double* __restrict re, double* __restrict im, int h, bool back)
{
    const double* __restrict wr = f.wr.data() + h - 1;
    const double* __restrict wi = f.wi.data() + h - 1;
    for (int base = 0; base < kFft; base += 2 * h) {
        double* __restrict ar = re + base;
        double* __restrict ai = im + base;
        double* __restrict br = re + base + h;
        double* __restrict bi = im + base + h;
        if (!back) {
            for (int j = 0; j < h; ++j) {
                const double dr = ar[j] - br[j], di = ai[j] - bi[j];
                ar[j] += br[j];
                ai[j] += bi[j];
                br[j] = dr * wr[j] - di * wi[j];
                bi[j] = dr * wi[j] + di * wr[j];
            }
        } else {
            for (int j = 0; j < h; ++j) {
                const double vr = br[j] * wr[j] + bi[j] * wi[j];
                const double vi = bi[j] * wr[j] - br[j] * wi[j];
                br[j] = ar[j] - vr;
                bi[j] = ai[j] - vi;
                ar[j] += vr;
                ai[j] += vi;
            }
        }
    }
}

// Forward (e^-i), natural order in, bit-reversed order out.
__attribute__((target_clones("avx2", "default"))) void forward(const Fft& f, double* re, double* im)
{
    for (int h = kFft / 2; h >= 1; h >>= 1)
        stage(f, re, im, h, false);
}

// Inverse without the 1/N (e^+i), bit-reversed order in, natural order out.
__attribute__((target_clones("avx2", "default"))) void inverse(const Fft& f, double* re, double* im)
{
    for (int h = 1; h < kFft; h <<= 1)
        stage(f, re, im, h, true);
}

// Bounds of `count` envelope positions from the correlation's parts and the windows' energies and nonzero
// sample counts (prefix sums): one plain loop the compiler can put on vectors.
__attribute__((target_clones("avx2", "default"), optimize("no-math-errno"))) void
boundsOfBlock(const double* re, const double* im, const double* energy, const uint32_t* nonzero, std::size_t count,
              double filterFactor, double u, double fftError, double energySlack, float* lo, float* hi)
{
    for (std::size_t m = 0; m < count; ++m) {
        const double approx = std::sqrt(re[m] * re[m] + im[m] * im[m]);
        const double window = std::sqrt(std::max(0.0, energy[m + kLen] - energy[m]) + energySlack);
        const double filter = filterFactor * window;
        const double radius = 2 * (filter + 2 * u * (approx + filter) + fftError);
        // Widened by far more than the rounding to float, so that lower and upper never meet.
        const double l = approx - radius, h = approx + radius;
        const float low = l > 1e-30 ? float(l * (1 - 1e-6)) : 0.0f;
        const float high = float(h * (1 + 1e-6)) + 1e-30f;
        // A window of exact zeros gives exactly 0: known without the filter.
        const bool zeros = nonzero[m + kLen] == nonzero[m];
        lo[m] = zeros ? 0.0f : low;
        hi[m] = zeros ? 0.0f : high;
    }
}

// The k-th smallest (0-based) of n non-negative floats, without a copy: their bit patterns sort as the values
// do, so two 16-bit histograms find it.
float kthSmallest(const float* v, std::size_t n, std::size_t k)
{
    std::vector<std::size_t> hist(65536);
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    for (std::size_t i = 0; i < n; ++i)
        ++hist[bits(v[i]) >> 16];
    uint32_t high = 0;
    for (std::size_t below = 0;; ++high) {
        if (below + hist[high] > k) {
            k -= below;
            break;
        }
        below += hist[high];
    }
    std::fill(hist.begin(), hist.end(), 0);
    for (std::size_t i = 0; i < n; ++i)
        if ((bits(v[i]) >> 16) == high)
            ++hist[bits(v[i]) & 0xFFFFu];
    uint32_t low = 0;
    for (std::size_t below = 0;; ++low) {
        if (below + hist[low] > k)
            break;
        below += hist[low];
    }
    const uint32_t b = (high << 16) | low;
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

} // namespace

BoundedEnvelope::BoundedEnvelope(const std::vector<float>& x_, const Templates& t_) : x(x_), t(t_)
{
    n = x.size() > std::size_t(kLen) ? x.size() - kLen : 0;
}

bool BoundedEnvelope::build(int threads, const Progress& progress)
{
    exactChunks.clear();
    if (n == 0)
        return true;
    // Not filled here: every position is written once by the worker that computes it, so the first touches
    // of the fresh memory (slow in a virtual machine) are shared by the workers. Large pages where given.
    lo.reset(new float[n]);
    hi.reset(new float[n]);
    velk::os::preferLargePages(lo.get(), n * sizeof(float));
    velk::os::preferLargePages(hi.get(), n * sizeof(float));

    // The filter's bits differ from the true correlation by at most gamma x |window| x |templates| (every lane
    // sums 300 rounded products, then one more rounding); the transform's own error is smaller by many orders.
    const double u = std::ldexp(1.0, -24);
    const double gamma = 310 * u / (1 - 310 * u);
    double t2 = 0, t1 = 0;
    for (int k = 0; k < kLen; ++k) {
        t2 += double(t.s[k]) * t.s[k] + double(t.c[k]) * t.c[k];
        t1 += std::fabs(t.s[k]) + std::fabs(t.c[k]);
    }
    const double tNorm = std::sqrt(t2) * (1 + 1e-12);

    // The templates' transform for the correlation sum over k of x[p + k] (s[k] + i c[k]): the transform of
    // the conjugate, conjugated, with the inverse's 1/N.
    Fft fft;
    std::vector<double> tr(kFft, 0.0), ti(kFft, 0.0);
    for (int k = 0; k < kLen; ++k) {
        tr[k] = t.s[k];
        ti[k] = -double(t.c[k]);
    }
    forward(fft, tr.data(), ti.data());
    for (int f = 0; f < kFft; ++f) {
        tr[f] /= kFft;
        ti[f] = -ti[f] / kFft;
    }

    const std::size_t blocks = (n + kValid - 1) / kValid;
    std::atomic<std::size_t> next{0}, finished{0};
    std::atomic<bool> cancel{false};
    // Each worker's buffers are taken here, where running out of memory reaches the caller.
    struct Buffers {
        std::vector<double> re = std::vector<double>(kFft), im = std::vector<double>(kFft);
        std::vector<double> energy = std::vector<double>(kFft + 1);
        std::vector<uint32_t> nonzero = std::vector<uint32_t>(kFft + 1);
    };
    const int w = std::clamp(threads, 1, 16);
    std::vector<Buffers> buffers(w);
    auto worker = [&](Buffers& buf) {
        std::vector<double>& re = buf.re;
        std::vector<double>& im = buf.im;
        std::vector<double>& energy = buf.energy;
        std::vector<uint32_t>& nonzero = buf.nonzero;
        for (;;) {
            const std::size_t b = next.fetch_add(1);
            if (b >= blocks || cancel.load())
                return;
            const std::size_t from = b * kValid;
            const std::size_t count = std::min<std::size_t>(kValid, n - from);
            const std::size_t avail = std::min<std::size_t>(kFft, x.size() - from);
            energy[0] = 0;
            nonzero[0] = 0;
            for (std::size_t i = 0; i < std::size_t(kFft); ++i) {
                const double v = i < avail ? double(x[from + i]) : 0.0;
                re[i] = v;
                im[i] = 0;
                energy[i + 1] = energy[i] + v * v;
                nonzero[i + 1] = nonzero[i] + (v != 0.0);
            }
            forward(fft, re.data(), im.data());
            for (int f = 0; f < kFft; ++f) {
                const double a = re[f] * tr[f] - im[f] * ti[f];
                const double c = re[f] * ti[f] + im[f] * tr[f];
                re[f] = a;
                im[f] = c;
            }
            inverse(fft, re.data(), im.data());
            const double total = energy[kFft];
            // The transforms' error in any output is below about 3e-14 x |block| x the templates' sum of
            // magnitudes (radix-2 in double, both directions); 1e-12 leaves a wide margin.
            const double fftError = 1e-12 * std::sqrt(total) * t1;
            const double energySlack = 1e-11 * total;
            boundsOfBlock(re.data(), im.data(), energy.data(), nonzero.data(), count, gamma * tNorm, u, fftError,
                          energySlack, lo.get() + from, hi.get() + from);
            finished.fetch_add(1);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < w; ++i) {
        try {
            pool.emplace_back(worker, std::ref(buffers[i]));
        } catch (const std::system_error&) {
            break; // out of threads: fewer workers
        }
    }
    if (pool.empty())
        worker(buffers[0]);
    while (finished.load() < blocks && !cancel.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (progress && !progress(double(finished.load()) / double(blocks)))
            cancel = true;
    }
    for (auto& th : pool)
        th.join();
    return !cancel.load();
}

float BoundedEnvelope::exact(std::size_t p)
{
    if (lo[p] == hi[p])
        return lo[p]; // known: a window of zeros
    const std::size_t chunk = p / kChunk;
    auto it = exactChunks.find(chunk);
    if (it == exactChunks.end()) {
        const std::size_t from = chunk * kChunk;
        const std::size_t to = std::min(from + kChunk, n);
        std::array<float, kChunk> values{};
        envelopeRange(x.data() + from, t.s.data(), t.c.data(), values.data(), 0, to - from);
        it = exactChunks.emplace(chunk, values).first;
    }
    return it->second[p - chunk * kChunk];
}

bool BoundedEnvelope::tooMuchExact() const
{
    return exactChunks.size() * kChunk > n / 16 + 4 * kChunk;
}

float BoundedEnvelope::kth(const std::vector<std::size_t>& positions, std::size_t k)
{
    // The k-th exact value lies between the k-th lower and the k-th upper bound. Positions whose bounds lie
    // wholly below that range come before it; those that reach into it are computed.
    std::vector<float> b(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        b[i] = lo[positions[i]];
    std::nth_element(b.begin(), b.begin() + std::ptrdiff_t(k), b.end());
    const float L = b[k];
    for (std::size_t i = 0; i < positions.size(); ++i)
        b[i] = hi[positions[i]];
    std::nth_element(b.begin(), b.begin() + std::ptrdiff_t(k), b.end());
    const float U = b[k];
    std::size_t below = 0;
    b.clear();
    for (std::size_t p : positions) {
        if (hi[p] < L)
            ++below;
        else if (lo[p] <= U)
            b.push_back(exact(p));
    }
    std::nth_element(b.begin(), b.begin() + std::ptrdiff_t(k - below), b.end());
    return b[k - below];
}

float BoundedEnvelope::kthOfAll(std::size_t k, bool& ambiguous)
{
    const float L = kthSmallest(lo.get(), n, k);
    const float U = kthSmallest(hi.get(), n, k);
    std::size_t below = 0, between = 0, open = 0;
    for (std::size_t p = 0; p < n; ++p) {
        if (hi[p] < L) {
            ++below;
        } else if (lo[p] <= U) {
            ++between;
            open += lo[p] != hi[p];
        }
    }
    ambiguous = open > n / 16 + 64;
    if (ambiguous)
        return 0.0f;
    std::vector<float> b;
    b.reserve(between);
    for (std::size_t p = 0; p < n; ++p)
        if (hi[p] >= L && lo[p] <= U)
            b.push_back(exact(p));
    std::nth_element(b.begin(), b.begin() + std::ptrdiff_t(k - below), b.end());
    return b[k - below];
}

std::vector<float> noiseFloor(BoundedEnvelope& env, float thr)
{
    const std::size_t n = env.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    auto sampled = [n](std::size_t b) {
        std::vector<std::size_t> part;
        for (std::size_t p = b * kBlock; p < std::min((b + 1) * kBlock, n); p += kFloorStep)
            part.push_back(p);
        return part;
    };
    // Upper bounds of the levels give upper bounds of the floor: medians keep the order.
    std::vector<float> levels(blocks);
    std::vector<float> values;
    for (std::size_t b = 0; b < blocks; ++b) {
        values.clear();
        for (std::size_t p : sampled(b))
            values.push_back(env.upper(p));
        const auto at = values.begin() + std::ptrdiff_t(values.size()) * kFloorQuantile / 10;
        std::nth_element(values.begin(), at, values.end());
        levels[b] = *at;
    }
    std::vector<float> floor = floorFromLevels(levels);
    // Exact levels only around the blocks whose floor may reach the threshold.
    std::vector<char> reaches(blocks, 0), needed(blocks, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        if (!(floor[b] >= thr))
            continue;
        reaches[b] = 1;
        for (std::size_t k = b > std::size_t(kFloorWindow) ? b - kFloorWindow : 0;
             k < std::min(b + kFloorWindow + 1, blocks); ++k)
            needed[k] = 1;
    }
    for (std::size_t b = 0; b < blocks && !env.tooMuchExact(); ++b)
        if (needed[b]) {
            const std::vector<std::size_t> part = sampled(b);
            levels[b] = env.kth(part, part.size() * kFloorQuantile / 10);
        }
    for (std::size_t b = 0; b < blocks; ++b)
        if (reaches[b])
            floor[b] = floorAt(levels, b);
    return floor;
}

bool pickPeaks(BoundedEnvelope& env, double t0, std::vector<double>& out)
{
    out.clear();
    const std::size_t n = env.size();
    if (n == 0)
        return true;
    const std::size_t q = std::size_t(std::uint64_t(n) * 999u / 1000u);
    bool ambiguous = false;
    const float top = env.kthOfAll(q, ambiguous);
    if (ambiguous)
        return false;
    const float thr = 0.4f * top;
    const std::vector<float> floor = noiseFloor(env, thr);
    if (env.tooMuchExact())
        return false;
    if (n <= 2)
        return true;
    std::size_t j = 1;
    while (j <= n - 2) {
        const float bar = std::max(thr, floor[j / kBlock]);
        if (env.upper(j) < bar) {
            ++j;
            continue;
        }
        const float v = env.exact(j);
        if (!(v >= bar && env.exact(j - 1) <= v && env.exact(j + 1) <= v)) {
            ++j;
            if (env.tooMuchExact())
                return false;
            continue;
        }
        // The first position of the largest value in the beep's span; a position whose upper bound lies
        // below some position's lower bound cannot be it.
        const std::size_t end = std::min(j + kLen, n - 1);
        float floorOfMax = v;
        for (std::size_t k = j + 1; k < end; ++k)
            floorOfMax = std::max(floorOfMax, env.lower(k));
        std::size_t i = j;
        float best = v;
        for (std::size_t k = j + 1; k < end; ++k) {
            if (env.upper(k) < floorOfMax)
                continue;
            const float e = env.exact(k);
            if (e > best) {
                best = e;
                i = k;
            }
        }
        const double y0 = env.exact(i - 1), y1 = env.exact(i), y2 = env.exact(i + 1);
        const double d = y0 - 2.0 * y1 + y2;
        const double uu = d != 0.0 ? 0.5 * (y0 - y2) / d : 0.0;
        out.push_back((double(i) + uu + 1200.0) / 48000.0 + t0);
        j = i + kHoldOff + 1;
        if (env.tooMuchExact())
            return false;
    }
    return true;
}

} // namespace chirp
} // namespace ondrix
