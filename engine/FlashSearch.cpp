// Flash times from the flashing area's luma, and which frames show a picture the camera took.
#include "FlashSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ondrix {

std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                double* pictureRate, const std::vector<uint8_t>* damaged)
{
    std::vector<double> flashes;
    const size_t n = std::min(times.size(), luma.size());
    if (luma.empty() || n == 0) {
        if (pictureRate)
            *pictureRate = 0.0;
        return flashes;
    }
    const bool masked = damaged && damaged->size() >= n;
    // Kept pictures (a repeat of the previous picture is dropped), each with the last picture of the run of
    // repeats that follows it, and whether damaged pictures lie between it and the kept picture before: no
    // crossing is taken across them.
    std::vector<size_t> kept;
    std::vector<size_t> runEnd;
    std::vector<uint8_t> afterGap;
    bool gap = false;
    for (size_t k = 0; k < n; ++k) {
        if (masked && (*damaged)[k]) {
            gap = !kept.empty();
            continue;
        }
        if (kept.empty() || gap || std::fabs(luma[k] - luma[k - 1]) > 0.05) {
            kept.push_back(k);
            runEnd.push_back(k);
            afterGap.push_back(gap ? 1 : 0);
            gap = false;
        } else {
            runEnd.back() = k;
        }
    }
    if (pictureRate) {
        const bool span = times.size() > 1 && times.back() > times.front();
        *pictureRate = span ? kept.size() / (times.back() - times.front()) : 0.0;
    }
    if (kept.size() < 2)
        return flashes;
    double lo = luma[kept[0]], hi = lo;
    for (size_t k : kept) {
        lo = std::min(lo, luma[k]);
        hi = std::max(hi, luma[k]);
    }
    const double mid = (lo + hi) / 2;
    for (size_t j = 1; j < kept.size(); ++j) {
        size_t a = kept[j - 1];
        const size_t b = kept[j];
        if (afterGap[j] || !(luma[a] < mid && mid <= luma[b]))
            continue;
        // After a run of repeats (static dark content) the latest dark moment is the run's last picture,
        // not the picture that started it.
        const size_t last = runEnd[j - 1];
        if (last > a + 1 && luma[last] < mid)
            a = last;
        flashes.push_back(times[a] + (times[b] - times[a]) * (mid - luma[a]) / (luma[b] - luma[a]));
    }
    return flashes;
}

std::vector<float> pictureChanges(const LumaScan& scan)
{
    const size_t pictures = scan.grid.size() / kGridCells;
    std::vector<float> out(pictures, 0.0f);
    std::vector<int> d(kGridCells);
    for (size_t p = 1; p < pictures; ++p) {
        const uint16_t* a = scan.grid.data() + (p - 1) * kGridCells;
        const uint16_t* b = a + kGridCells;
        for (int i = 0; i < kGridCells; ++i)
            d[i] = int(b[i]) - int(a[i]);
        // Each cell's change less the mean change of its four neighbours: a lossy encoder shifts whole flat
        // regions by a fraction of a code between its kinds of frames, which is no change of the picture.
        int64_t sum = 0;
        for (int r = 1; r < kGridRows - 1; ++r)
            for (int c = 1; c < kGridCols - 1; ++c) {
                const int i = r * kGridCols + c;
                sum += std::abs(4 * d[i] - d[i - 1] - d[i + 1] - d[i - kGridCols] - d[i + kGridCols]);
            }
        out[p] = static_cast<float>(double(sum) / (4.0 * 64.0 * (kGridRows - 2) * (kGridCols - 2)));
    }
    return out;
}

namespace {

// Cadences tried: a camera at an eighth of the file's rate is the slowest one worth telling.
constexpr int kMaxCadence = 8;
// A full-rate camera's pictures all change the picture alike, and a still picture does not change at all; a
// slower camera's pictures change it more than its repeats do, by a factor that a lossy encoder can bring down to
// about one and a half where the noise is faint.
constexpr double kCadenceContrast = 1.3;
constexpr double kCadenceSure = 5.0;
constexpr double kCadenceFloor = 0.002; // luma codes
// Steps of the flashing area above this part of its swing are the flashes' own; they are left out of the
// cadence (they would outweigh everything else).
constexpr double kEdgeStep = 0.05;

// Frames per camera picture, counted from each picture to the nearest flash (the first bright picture is always
// one the camera took, and counting from it keeps up with a camera whose phase drifts against the file). A count
// holds when the frames it calls the camera's pictures change the picture more than the frames at every other place
// of the count: by the contrast factor on average, and surely (by kCadenceSure standard errors). Of the counts that
// hold, the one with the largest contrast: its multiples and divisors mix repeats into the camera's pictures or
// pictures into the repeats.
int foldedCadence(const std::vector<float>& changes, const std::vector<uint8_t>& usable,
                  const std::vector<size_t>& rises)
{
    if (rises.empty())
        return 1;
    // Each usable frame's place against the nearest flash: the last one up to it or the next one.
    std::vector<long long> place;
    std::vector<float> change;
    size_t r = 0;
    for (size_t k = 0; k < usable.size(); ++k) {
        if (!usable[k])
            continue;
        while (r + 1 < rises.size() && rises[r + 1] <= k)
            ++r;
        size_t b = rises[r];
        if (r + 1 < rises.size() && rises[r + 1] - k < (k >= b ? k - b : b - k))
            b = rises[r + 1];
        place.push_back(static_cast<long long>(k) - static_cast<long long>(b));
        change.push_back(changes[k]);
    }
    int best = 1;
    double bestContrast = kCadenceContrast;
    for (int L = 2; L <= kMaxCadence; ++L) {
        std::vector<double> sum(size_t(L), 0.0), squares(size_t(L), 0.0);
        std::vector<long long> count(size_t(L), 0);
        for (size_t i = 0; i < place.size(); ++i) {
            const size_t phase = size_t(((place[i] % L) + L) % L);
            const double c = change[i];
            sum[phase] += c;
            squares[phase] += c * c;
            ++count[phase];
        }
        if (*std::min_element(count.begin(), count.end()) < 8)
            continue;
        // Mean and squared standard error of the frames at some places of the count.
        auto stats = [&](size_t from, size_t to, double& mean, double& error2) {
            double s = 0, q = 0;
            long long c = 0;
            for (size_t j = from; j < to; ++j) {
                s += sum[j];
                q += squares[j];
                c += count[j];
            }
            mean = s / double(c);
            error2 = std::max(0.0, q / double(c) - mean * mean) / double(c);
        };
        double on = 0, onError2 = 0, rest = 0, restError2 = 0, off = 0, unused = 0;
        stats(0, 1, on, onError2);
        // Sure against the frames at every other place together; the contrast against the place that changes most.
        stats(1, size_t(L), rest, restError2);
        for (size_t j = 1; j < size_t(L); ++j) {
            double m = 0;
            stats(j, j + 1, m, unused);
            off = std::max(off, m);
        }
        if (on <= kCadenceFloor || on - rest < kCadenceSure * std::sqrt(onError2 + restError2))
            continue;
        const double contrast = off > 0 ? on / off : std::numeric_limits<double>::infinity();
        if (contrast > bestContrast) {
            bestContrast = contrast;
            best = L;
        }
    }
    return best;
}

// How the camera's pictures lie in the file.
struct Cadence {
    int frames = 1;          // every picture stored this many frames, counted from each flash
    double repeatUpTo = -1;  // or, where that count is not fixed: a change up to this is a repeat (-1: none is)
    int longest = 1;         // ... and no picture is stored in more frames than this
    double perPicture = 1;   // frames per picture on average
};

// The camera's pictures set one level of change and its repeats another, far below.
constexpr double kRepeatShare = 0.1;
constexpr double kRepeatGap = 3.0;
constexpr double kBetweenShare = 0.05;
// At least this many runs of repeats tell a cadence, and nearly all of them last n or n + 1 frames.
constexpr int kCadenceRuns = 20;
constexpr double kRegularShare = 0.9;
// Frames per picture on average this close to a whole number are that number.
constexpr double kSameCount = 0.15;

// Where the camera's pictures change the picture well above what the encoder changes in its repeats, each picture
// can be told by itself: this also finds a camera whose rate does not divide the file's (25 pictures a second in
// 60 frames: 2, 3, 2, 3, 2 frames each). It counts only when the repeats come in such a regular way: an encoder
// that now and then refreshes a still picture makes repeats too, at random.
Cadence cadenceSeen(const std::vector<float>& changes, const std::vector<uint8_t>& usable)
{
    Cadence none;
    std::vector<float> levels;
    for (size_t k = 0; k < usable.size(); ++k)
        if (usable[k])
            levels.push_back(changes[k]);
    if (levels.size() < size_t(2 * kCadenceRuns))
        return none;
    // The level of the camera's pictures: a picture at an eighth of the frames still lies above this point.
    const size_t q = levels.size() * 9 / 10;
    std::nth_element(levels.begin(), levels.begin() + ptrdiff_t(q), levels.end());
    const double level = levels[q];
    if (level <= kCadenceFloor)
        return none;
    const double upTo = level * kRepeatShare;
    // And only where the two levels stand apart: few frames change the picture by a little more than a repeat.
    const size_t between = size_t(std::count_if(levels.begin(), levels.end(), [&](float v) {
        return v > upTo && v <= kRepeatGap * upTo;
    }));
    if (double(between) > kBetweenShare * double(levels.size()))
        return none;

    // Runs from one picture to the next, within stretches of usable frames.
    std::vector<int> count(kMaxCadence + 2, 0);
    int runs = 0;
    long long framesInRuns = 0;
    long long start = -1;
    for (size_t k = 0; k < usable.size(); ++k) {
        if (!usable[k]) {
            start = -1;
            continue;
        }
        if (changes[k] <= upTo)
            continue;
        if (start >= 0) {
            const long long length = static_cast<long long>(k) - start;
            ++count[size_t(std::min<long long>(length, kMaxCadence + 1))];
            ++runs;
            framesInRuns += length;
        }
        start = static_cast<long long>(k);
    }
    if (runs < kCadenceRuns)
        return none;
    int n = 1;
    for (int m = 2; m < kMaxCadence; ++m)
        if (count[size_t(m)] + count[size_t(m + 1)] > count[size_t(n)] + count[size_t(n + 1)])
            n = m;
    if (count[size_t(n)] + count[size_t(n + 1)] < kRegularShare * runs)
        return none;
    Cadence c;
    c.repeatUpTo = upTo;
    c.longest = n + 1;
    c.perPicture = double(framesInRuns) / runs;
    return c;
}

// The folding's fixed count, unless the pictures, told one by one, show a camera whose rate does not divide the
// file's and the count is a whole number of its pictures: a camera at 20 pictures a second in 50 frames (3, 2, 3,
// 2 frames each) repeats every 5 frames, two pictures. Where the folding finds no count, what the pictures tell.
// (Faint noise lets a lossy encoder refine some repeats to look like pictures of their own: told one by one, a
// camera at half the file's rate then seems to store its pictures 1 or 2 frames; the folding still holds.)
Cadence cadenceOf(const std::vector<float>& changes, const std::vector<uint8_t>& usable,
                  const std::vector<size_t>& rises)
{
    const Cadence seen = cadenceSeen(changes, usable);
    const int folded = foldedCadence(changes, usable, rises);
    if (folded <= 1)
        return seen;
    if (seen.repeatUpTo >= 0) {
        const double per = seen.perPicture;
        const double pictures = folded / per;
        const bool uneven = std::fabs(per - std::round(per)) >= kSameCount;
        if (uneven && std::round(pictures) >= 2 && std::fabs(pictures - std::round(pictures)) < kSameCount)
            return seen;
    }
    Cadence c;
    c.frames = folded;
    c.perPicture = folded;
    return c;
}

} // namespace

std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                const std::vector<float>& changes, double* pictureRate,
                                const std::vector<uint8_t>* damaged)
{
    std::vector<double> flashes;
    const size_t n = std::min({times.size(), luma.size(), changes.size()});
    if (pictureRate)
        *pictureRate = 0.0;
    if (n == 0)
        return flashes;
    const bool masked = damaged && damaged->size() >= n;
    auto clean = [&](size_t k) { return !(masked && (*damaged)[k]); };

    // The swing of the flashing area over the clean pictures.
    size_t cleanCount = 0;
    double lo = 0, hi = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!clean(k))
            continue;
        lo = cleanCount ? std::min(lo, luma[k]) : luma[k];
        hi = cleanCount ? std::max(hi, luma[k]) : luma[k];
        ++cleanCount;
    }
    const double mid = (lo + hi) / 2;
    const double edge = kEdgeStep * (hi - lo);

    // Rises (a clean picture at or above the middle right after a clean one below it), and the pictures whose
    // change against the one before tells about the camera: clean after clean, the flashing area steady.
    // The picture after a step still carries the encoder's refinement of it.
    std::vector<size_t> rises;
    std::vector<uint8_t> usable(n, 0);
    bool stepBefore = false;
    for (size_t k = 1; k < n; ++k) {
        if (!clean(k) || !clean(k - 1)) {
            stepBefore = false;
            continue;
        }
        if (luma[k - 1] < mid && mid <= luma[k])
            rises.push_back(k);
        const bool step = std::fabs(luma[k] - luma[k - 1]) > edge;
        usable[k] = !step && !stepBefore ? 1 : 0;
        stepBefore = step;
    }
    const Cadence cad = cadenceOf(changes, usable, rises);
    if (pictureRate) {
        const bool span = times.size() > 1 && times.back() > times.front();
        *pictureRate = span ? double(cleanCount) / cad.perPicture / (times.back() - times.front()) : 0.0;
    }
    if (cleanCount < 2)
        return flashes;

    const size_t L = size_t(cad.frames);
    for (size_t b : rises) {
        // The last dark picture first appeared L frames before the first bright one, when those frames are clean
        // and dark; otherwise the frame right before shows it first, unless it repeats the one before it.
        size_t a = b - 1;
        if (L > 1 && b >= L) {
            bool fits = true;
            for (size_t k = b - L; k < b && fits; ++k)
                fits = clean(k) && luma[k] < mid;
            if (fits)
                a = b - L;
        } else if (cad.repeatUpTo >= 0) {
            while (b - a < size_t(cad.longest) && a >= 1 && usable[a] && changes[a] <= cad.repeatUpTo &&
                   luma[a - 1] < mid)
                --a;
        }
        flashes.push_back(times[a] + (times[b] - times[a]) * (mid - luma[a]) / (luma[b] - luma[a]));
    }
    return flashes;
}

} // namespace ondrix
