// Pairing of flashes (picture) with beeps (sound) and the statistics of the pairs.
#include "SyncCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ondrix {

namespace {

constexpr double kLeadIn = 6.0;    // the clip's lead-in (s); its pairs never count
// Distance from the median delay, to either side and inclusive, within which a pair counts as an
// inlier.
constexpr double kInlierMs = 25.0;
constexpr double kShiftSlack = 0.002; // s of spread within which the smaller mean wins
constexpr int kBins = 4001;          // 1 ms bins for -2000 .. +2000 ms
constexpr int kHalfWindow = 25;

} // namespace

// Fills the statistics from r.lines and marks each line's inlier flag. It expects a fresh result:
// r.early is counted up, not reset, and with fewer than three counted pairs the statistics and
// r.ok stay as they came in.
void judgePairs(PairResult& r)
{
    std::vector<double> d;
    d.reserve(r.lines.size());
    for (const PairLine& l : r.lines) {
        if (l.early)
            ++r.early;
        else
            d.push_back(l.delayMs);
    }
    const int n = int(d.size());
    if (n < 3)
        return;
    r.used = n;
    double sum = 0;
    for (double v : d)
        sum += v;
    r.mean = sum / n;
    double dev = 0;
    for (double v : d)
        dev += (v - r.mean) * (v - r.mean);
    r.sd = std::sqrt(dev / n);

    std::vector<double> s(d);
    std::sort(s.begin(), s.end());
    r.min = s.front();
    r.max = s.back();
    // With an even count this is the upper of the two middle values. The inlier window sits on the
    // median because one stray pair drags the mean: delays of 10, 12, 14 and 900 ms have mean 234
    // but median 14, which keeps the first three and gives an inlier mean of 12.
    r.median = s[n / 2];

    int in = 0;
    double inSum = 0, inSq = 0;
    for (double v : d) {
        if (std::fabs(v - r.median) <= kInlierMs) {
            ++in;
            inSum += v;
            inSq += v * v;
        }
    }
    double doubt = 0;
    for (PairLine& l : r.lines) {
        // Must stay the same test as in the loop above, since the summed doubt is divided by that
        // loop's count.
        l.inlier = !l.early && std::fabs(l.delayMs - r.median) <= kInlierMs;
        if (l.inlier)
            doubt += l.doubtMs;
    }
    r.inliers = in;
    if (in >= 1) {
        r.inlierMean = inSum / in;
        const double var = inSq / in - r.inlierMean * r.inlierMean;
        // Rounding can push the variance of nearly equal delays just below zero.
        r.inlierSd = var > 0 ? std::sqrt(var) : 0.0;
        r.inlierDoubtMs = doubt / in;
    }
    // Three inliers of five counted pairs pass (30 >= 30), three of six do not (30 < 36).
    r.ok = in > 2 && 10 * in >= 6 * n && std::fabs(r.inlierMean) <= 2000.0;
}

double meanSpreadMs(const PairResult& r)
{
    // Each flash in doubt may lie off by its doubt, all to one side: that adds to the mean in full.
    return r.inliers > 0 ? r.inlierSd / std::sqrt(double(r.inliers)) + r.inlierDoubtMs : 0.0;
}

// Tries one constant index shift first, which copes with marks missing at the ends. A mark missed
// or added in between moves every later index, so a failed fit falls back to the commonest
// distance.
PairResult pairMarks(const std::vector<double>& flashes, const std::vector<double>& beeps,
                     const std::vector<double>& doubts)
{
    auto doubtOf = [&](size_t k) { return k < doubts.size() ? doubts[k] * 1000.0 : 0.0; };
    const int nf = int(flashes.size());
    const int nb = int(beeps.size());
    if (nf <= 2 || nb <= 2)
        return {};
    const int minCount = std::max(3, std::min(nf, nb) / 2);

    // Index-shift fit: flash m goes with beep m - j.
    struct Shift {
        int j;
        double mean;
        double sd;
    };
    std::vector<Shift> kept;
    double bestSd = 0;
    // The limits leave three pairs at either extreme. Shift 0 pairs the whole shorter list, so at
    // least one shift is kept.
    for (int j = 3 - nb; j <= nf - 3; ++j) {
        const int mFrom = std::max(0, j);
        const int mTo = std::min(nf, nb + j); // exclusive
        const int pairs = mTo - mFrom;
        if (pairs < minCount)
            continue;
        double sum = 0;
        for (int m = mFrom; m < mTo; ++m)
            sum += beeps[m - j] - flashes[m];
        const double mean = sum / pairs;
        double dev = 0;
        for (int m = mFrom; m < mTo; ++m) {
            const double e = beeps[m - j] - flashes[m] - mean;
            dev += e * e;
        }
        const double sd = std::sqrt(dev / pairs);
        if (kept.empty() || sd < bestSd)
            bestSd = sd;
        kept.push_back({j, mean, sd});
    }
    int shift = 0;
    bool chosen = false;
    double bestAbs = 0;
    // Needs the final bestSd, hence a second pass. Evenly spaced marks fit at every shift: one
    // second apart and 0.1 s late, they give means of -0.9, 0.1 and 1.1 s, and 0.1 wins.
    for (const Shift& s : kept) {
        if (s.sd > bestSd + kShiftSlack)
            continue;
        if (!chosen || std::fabs(s.mean) < bestAbs) {
            chosen = true;
            bestAbs = std::fabs(s.mean);
            shift = s.j;
        }
    }

    PairResult fit;
    for (int k = 0; k < nf; ++k) {
        const int b = k - shift;
        if (b < 0 || b >= nb)
            continue;
        PairLine l;
        l.time = flashes[k];
        l.delayMs = (beeps[b] - flashes[k]) * 1000.0;
        l.early = flashes[k] < kLeadIn;
        l.doubtMs = doubtOf(size_t(k));
        fit.lines.push_back(l);
    }
    judgePairs(fit);
    if (fit.ok)
        return fit;

    // Histogram of all flash-to-beep distances within 2 s.
    std::vector<double> sb(beeps);
    std::sort(sb.begin(), sb.end());
    std::vector<std::int64_t> hist(kBins, 0);
    std::int64_t total = 0;
    for (double f : flashes) {
        auto it = std::lower_bound(sb.begin(), sb.end(), f - 2.0);
        for (; it != sb.end() && *it <= f + 2.0; ++it) {
            const long bin = std::lround((*it - f) * 1000.0) + 2000;
            if (bin >= 0 && bin < kBins) {
                ++hist[bin];
                ++total;
            }
        }
    }
    // prefix[i] counts the distances in bins below i, so each window sum takes one subtraction.
    std::vector<std::int64_t> prefix(kBins + 1, 0);
    for (int i = 0; i < kBins; ++i)
        prefix[i + 1] = prefix[i] + hist[i];
    int bestM = 0;
    std::int64_t bestCount = -1;
    for (int m = -2000; m <= 2000; ++m) {
        const int lo = std::max(0, m - kHalfWindow + 2000);
        const int hi = std::min(kBins - 1, m + kHalfWindow + 2000);
        const std::int64_t c = prefix[hi + 1] - prefix[lo];
        // On equal counts the smaller distance wins; between -m and +m the negative one, met
        // first, stays.
        if (c > bestCount || (c == bestCount && std::abs(m) < std::abs(bestM))) {
            bestCount = c;
            bestM = m;
        }
    }
    // Four times what evenly spread distances would put into one 51-bin window (compared exactly).
    const bool accepted = bestCount >= minCount && bestCount * kBins >= 4 * total * (2 * kHalfWindow + 1);
    // With 400 distances in total, the window must hold at least 21.
    if (accepted) {
        const double W = bestM / 1000.0;
        PairResult hr;
        for (size_t k = 0; k < flashes.size(); ++k) {
            const double f = flashes[k];
            const double z = f + W;
            // Takes the beep nearest to the expected time, the later one on a tie. Two flashes may
            // share a beep.
            auto it = std::lower_bound(sb.begin(), sb.end(), z);
            double g;
            if (it == sb.end()) {
                g = sb.back();
            } else {
                g = *it;
                if (it != sb.begin() && std::fabs(*(it - 1) - z) < std::fabs(g - z))
                    g = *(it - 1);
            }
            if (std::fabs(g - z) > 2.0)
                continue;
            PairLine l;
            l.time = f;
            l.delayMs = (g - f) * 1000.0;
            l.early = f < kLeadIn;
            l.doubtMs = doubtOf(k);
            hr.lines.push_back(l);
        }
        judgePairs(hr);
        if (hr.inliers >= minCount && hr.ok)
            return hr;
    }
    // The failed fit still carries its lines and whatever statistics it reached.
    return fit;
}

} // namespace ondrix
