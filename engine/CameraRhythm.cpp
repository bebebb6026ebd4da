// The camera's rhythm: frames per picture and phase, fitted to where the flashing area steps and to how much each
// frame changes the whole picture.
#include "CameraRhythm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

namespace ondrix {

namespace {

// The two kinds of frames lie far apart when the thirds facing each other lie this far apart.
constexpr float kApart = 4.0f;
constexpr double kSide = 1.0 / 3;
// What a band of changes tells a single frame at most (natural log of the likelihood ratio): less than sure.
constexpr double kBandMost = 2.0;

// Places on the rhythm's cycle this close are one: a camera whose clock drifts moves its pictures' places slowly.
constexpr double kSamePlace = 0.1;  // frames

// a mod m in [0, m); by a floor instead of fmod, which is many times slower and takes the search's time.
double positiveMod(double a, double m)
{
    double r = a - std::floor(a / m) * m;
    if (r >= m)
        r -= m;
    if (r < 0)
        r += m;
    return r;
}

} // namespace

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

bool CameraRhythm::shows(long long k, double start) const
{
    const double P = framesPerPicture;
    // Folded as the fit folds frames, so that a frame on a window's edge counts as the fit counted it.
    const double d = positiveMod(positiveMod(double(k), P) - start + 1e-9, P);
    return d < 1.0;
}

std::vector<long long> CameraRhythm::pictureBefore(long long shown) const
{
    std::vector<long long> out;
    if (!slower()) {
        out.push_back(shown - 1);
        return out;
    }
    const double P = framesPerPicture;
    const long long reach = (long long)std::ceil(P) + 2;
    auto near = [&](const std::vector<double>& places, long long k) {
        const double at = positiveMod(double(k), P);
        for (double place : places) {
            const double d = std::fabs(at - place);
            if (std::min(d, P - d) < kSamePlace)
                return true;
        }
        return false;
    };
    auto add = [&](double start) {
        // The last frame before `shown` that the rhythm calls new, and the one before that.
        long long last = -1, before = -1;
        for (long long k = shown - 1; k >= shown - 2 * reach && k >= 0 && before < 0; --k)
            if (shows(k, start))
                (last < 0 ? last : before) = k;
        if (last < 0)
            return;
        out.push_back(last);
        // Where the rhythm does not call `shown` itself new, its picture came off the rhythm: early (the picture
        // before is the one at `last`) or late (the one before is the one before that).
        if (!shows(shown, start) && before >= 0)
            out.push_back(before);
        // Pictures due where some were seen off the rhythm may be a frame off too.
        if (near(lateAt, last) && last + 1 < shown)
            out.push_back(last + 1);
        if (near(earlyAt, last) && last > 0)
            out.push_back(last - 1);
    };
    add(phase);
    for (double x : otherPhases)
        add(x);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

ChangeEvidence::ChangeEvidence(const std::vector<float>& c, const std::vector<uint8_t>& u, const CameraRhythm& rhythm,
                               size_t from, size_t to)
    : changes(c), usable(u)
{
    if (!rhythm.slower())
        return;
    std::vector<size_t> frames;
    for (size_t k = from; k < to && k < usable.size() && k < changes.size(); ++k)
        if (usable[k])
            frames.push_back(k);
    if (frames.size() < size_t(4 * kLevels))
        return;
    std::vector<float> sorted;
    for (size_t k : frames)
        sorted.push_back(changes[k]);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 1; i < kLevels; ++i)
        edges.push_back(sorted[sorted.size() * size_t(i) / kLevels]);
    for (size_t k : frames) {
        const bool shown = rhythm.shows((long long)k, rhythm.phase);
        (shown ? fresh : again)[level(k)] += 1;
        (shown ? freshAll : againAll) += 1;
    }
    // Far apart: the thirds of the two kinds facing each other lie kApart apart (a third: a recorder's jitter puts
    // up to a quarter of a place's frames into the other kind); a frame told by itself then lies beyond half that
    // gap's ends.
    std::vector<float> news, repeats;
    for (size_t k : frames)
        (rhythm.shows((long long)k, rhythm.phase) ? news : repeats).push_back(changes[k]);
    if (news.size() < size_t(kLevels) || repeats.size() < size_t(kLevels))
        return;
    auto quantile = [](std::vector<float>& v, double q) {
        const size_t i = size_t(q * double(v.size() - 1));
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(i), v.end());
        return v[i];
    };
    const float newLow = quantile(news, kSide), newHigh = quantile(news, 1 - kSide);
    const float repeatLow = quantile(repeats, kSide), repeatHigh = quantile(repeats, 1 - kSide);
    if (newLow >= kApart * repeatHigh && repeatHigh >= 0) {
        newFrom = newLow / 2;
        repeatUpTo = 2 * repeatHigh;
    } else if (repeatLow >= kApart * newHigh) {
        repeatsMore = true;
        newFrom = 2 * newHigh;      // a new picture up to this
        repeatUpTo = repeatLow / 2; // a repeat from this on
    }
}

int ChangeEvidence::level(size_t k) const
{
    if (edges.empty() || k >= usable.size() || k >= changes.size() || !usable[k])
        return -1;
    return int(std::upper_bound(edges.begin(), edges.end(), changes[k]) - edges.begin());
}

double ChangeEvidence::newPicture(size_t k) const
{
    const double none[kLevels] = {};
    return newPictureWithout(k, none, 0, none, 0);
}

double ChangeEvidence::newPictureWithout(size_t k, const double* freshOut, double freshOutAll, const double* againOut,
                                         double againOutAll) const
{
    const int i = level(k);
    if (i < 0)
        return 0.0;
    const double c = changes[k];
    if (newFrom > 0 || repeatUpTo > 0) {
        const bool isNew = repeatsMore ? c <= newFrom : c >= newFrom;
        const bool isRepeat = repeatsMore ? c >= repeatUpTo : c <= repeatUpTo;
        if (isNew != isRepeat)
            return isNew ? 2 * kTold : -2 * kTold;
    }
    const double ratio =
        std::log((std::max(0.0, fresh[i] - freshOut[i]) + 1) / (std::max(0.0, freshAll - freshOutAll) + kLevels)) -
        std::log((std::max(0.0, again[i] - againOut[i]) + 1) / (std::max(0.0, againAll - againOutAll) + kLevels));
    // A band tells a single frame too little to tell it surely.
    return std::clamp(ratio, -kBandMost, kBandMost);
}

namespace {

// Frames per picture tried; a camera at an eighth of the file's rate is the slowest one worth telling. Below 1.05
// frames per picture at most one picture in twenty lasts two frames, which moves a result by a twentieth of half
// a frame at most.
constexpr double kMinFrames = 1.05;
constexpr double kMaxFrames = 8.0;
// The coarse search folds the frames into bins of a sixteenth of a frame, and steps through the frames per picture
// so finely that over the whole stretch the fold moves by an eighth of a frame at most.
constexpr int kBins = 16;
constexpr double kGridShift = 0.125;
// Standard errors between the changes of the frames a rhythm calls new pictures and of the others: from this
// on the rhythm is sure, from kHint on it is a hint. A full-rate camera's best rhythm was seen up to 4.8.
constexpr double kSure = 6.0;
constexpr double kHint = 4.5;
// A rhythm at a multiple of the camera's picture time calls every other picture a repeat: its new pictures must
// change the picture surely more than the frames at every other place of its cycle.
constexpr double kContrast = 3.0;
// A phase that places some frames' pictures otherwise is told from the best one when the changes of those frames
// favour the best by this much (natural log of the likelihood ratio: the best rhythm's separation times how much
// less the other one separates).
constexpr double kDecide = 10.0;
// Steps of the flashing area off the rhythm (a picture stored a frame early or late): at most this share of them,
// and each next to a frame the rhythm calls new. A rhythm stands by itself with the strict share at most; with
// more it only stands for a faster one it explains as well (a recorder's jitter flips the pictures due next to a
// frame's edge, a quarter of them and more where that edge is near).
constexpr double kOffShare = 0.3;
constexpr double kOffStrict = 0.15;
constexpr double kOffReach = 1.0;
// A slower rhythm stands for a faster one when this share of the frames it calls new are new by the faster one,
// and no place of its cycle that it calls repeats shows new pictures by the faster one in more than kLooksNew of
// its frames (places a quarter of a frame wide): a recorder's jitter moves at most about half of the pictures due
// at one place to the next frame.
constexpr double kWithin = 0.95;
constexpr double kLooksNew = 0.75;
constexpr double kPlace = 0.25;
// Where the camera's pictures change the picture by this or less, it is still: no camera noise is left after the
// encoder (what changes is the encoder's own rhythm of frame kinds), and no rhythm of the camera can be seen.
constexpr double kStill = 0.005;  // luma codes
// Frames each class needs at least.
constexpr int kMinClass = 8;
// The longest cycle of pictures a ratio of frames to pictures is looked for in (25 pictures in 60 frames repeat
// every 5 pictures).
constexpr int kMaxCycle = 12;
constexpr int kOffMore = 2;
constexpr double kOffMoreShare = 0.1;
// Steps needed to fit a rhythm.
constexpr size_t kMinSteps = 6;


// The usable frames of the stretch the steps span, each with its change as a centred rank of unit variance: the
// rhythm is told by which frames change more, whatever a lossy encoder makes of the amounts.
struct Frames {
    std::vector<long long> index;
    std::vector<double> score;
    double sum = 0;
};

Frames rankedFrames(const std::vector<float>& changes, const std::vector<uint8_t>& usable, long long from,
                    long long to)
{
    Frames f;
    std::vector<float> values;
    for (long long k = std::max(0LL, from); k < to && k < (long long)usable.size(); ++k)
        if (usable[size_t(k)]) {
            f.index.push_back(k);
            values.push_back(changes[size_t(k)]);
        }
    const size_t n = values.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
    f.score.assign(n, 0.0);
    const double scale = std::sqrt(12.0) / double(n);
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && values[order[j + 1]] == values[order[i]])
            ++j;
        // Ties share their mean rank.
        const double rank = (double(i) + double(j)) / 2 + 0.5;
        for (size_t k = i; k <= j; ++k)
            f.score[order[k]] = rank * scale - std::sqrt(3.0);
        i = j + 1;
    }
    for (double s : f.score)
        f.sum += s;
    return f;
}

// Standard errors between the mean score of `in` frames (summing to `sumIn`) and the rest; scores have unit
// variance.
double separation(double sumIn, double in, double sumAll, double all)
{
    const double out = all - in;
    if (in < kMinClass || out < kMinClass)
        return 0.0;
    return (sumIn / in - (sumAll - sumIn) / out) / std::sqrt(1.0 / in + 1.0 / out);
}

// The coarse look at one number of frames per picture: the largest separation of a window one frame wide, over
// the windows that hold the steps (allowing for a bin either side and the steps off the rhythm). 0 when none.
double coarseEvidence(double P, const std::vector<long long>& steps, const Frames& f, std::vector<double>& bin,
                      std::vector<int>& count, std::vector<int>& stepBins)
{
    const int nb = std::max(kBins, int(std::lround(kBins * P)));
    const double w = P / nb;
    const int A = int(steps.size());
    const int maxOff = int(kOffShare * A);
    stepBins.assign(size_t(nb), 0);
    for (long long s : steps)
        ++stepBins[size_t(std::min(nb - 1, int(positiveMod(double(s), P) / w)))];
    // Steps in a run of bins from bin `from` on (around the circle, as often as the run goes round), by prefix sums
    // over two turns.
    std::vector<int> prefix(size_t(2 * nb + 1), 0);
    for (int i = 0; i < 2 * nb; ++i)
        prefix[size_t(i + 1)] = prefix[size_t(i)] + stepBins[size_t(i % nb)];
    auto stepsIn = [&](int from, int length) {
        const int a = ((from % nb) + nb) % nb;
        return (length / nb) * A + prefix[size_t(a + length % nb)] - prefix[size_t(a)];
    };
    const int reach = int(kOffReach * kBins);
    std::vector<uint8_t> fits(size_t(nb), 0);
    bool any = false;
    for (int i = 0; i < nb; ++i) {
        const int inside = stepsIn(i - 1, kBins + 2);
        const int near = std::min(A, stepsIn(i - reach - 1, kBins + 2 * reach + 2));
        fits[size_t(i)] = (A - inside <= maxOff && near == A) ? 1 : 0;
        any = any || fits[size_t(i)];
    }
    if (!any)
        return 0.0;

    bin.assign(size_t(nb), 0.0);
    count.assign(size_t(nb), 0);
    double pos = positiveMod(double(f.index.front()), P);
    long long last = f.index.front();
    for (size_t i = 0; i < f.index.size(); ++i) {
        pos += double(f.index[i] - last);
        last = f.index[i];
        while (pos >= P)
            pos -= P;
        const int b = std::min(nb - 1, int(pos / w));
        bin[size_t(b)] += f.score[i];
        ++count[size_t(b)];
    }
    double best = 0.0, sumIn = 0.0;
    int in = 0;
    for (int i = 0; i < kBins; ++i) {
        sumIn += bin[size_t(i % nb)];
        in += count[size_t(i % nb)];
    }
    const double all = double(f.index.size());
    for (int i = 0; i < nb; ++i) {
        if (fits[size_t(i)])
            best = std::max(best, std::fabs(separation(sumIn, in, f.sum, all)));
        // Slide the window by one bin.
        sumIn += bin[size_t((i + kBins) % nb)] - bin[size_t(i)];
        in += count[size_t((i + kBins) % nb)] - count[size_t(i)];
    }
    return best;
}

// A window of one frame on the fold: frames whose position lies in [start, start + 1) show new pictures.
struct Window {
    double start = 0;
    double room = 0;   // how far its start may move with the same frames and steps in it
    int off = 0;      // steps outside it
    double z = 0;     // separation of its frames from the rest
    double in = 0, sumIn = 0;
};

struct Fit {
    double P = 1;
    Window best;
    double contrast = 0;  // least separation of the best window from any other window one frame wide
    std::vector<Window> windows;  // every distinct window that holds the steps as the rules allow
};

// Every distinct window at P exactly: the frames and steps folded, sorted, and each window counted from them. The
// contrast against the other windows only when asked (it is needed for the chosen fits alone).
bool fitAt(double P, const std::vector<long long>& steps, const Frames& f, Fit& fit, bool contrast = false)
{
    const size_t n = f.index.size(), A = steps.size();
    std::vector<std::pair<double, double>> folded(n);
    double pos = positiveMod(double(f.index[0]), P);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            pos += double(f.index[i] - f.index[i - 1]);
            while (pos >= P)
                pos -= P;
        }
        folded[i] = {pos, f.score[i]};
    }
    std::sort(folded.begin(), folded.end());
    // Over two turns, with prefix sums of the scores.
    std::vector<double> u(2 * n), prefix(2 * n + 1, 0.0);
    for (size_t i = 0; i < 2 * n; ++i) {
        u[i] = folded[i % n].first + (i < n ? 0.0 : P);
        prefix[i + 1] = prefix[i] + folded[i % n].second;
    }
    // The steps over three turns, from one turn back.
    std::vector<double> v(A), around(3 * A);
    for (size_t i = 0; i < A; ++i)
        v[i] = positiveMod(double(steps[i]), P);
    std::sort(v.begin(), v.end());
    for (size_t i = 0; i < 3 * A; ++i)
        around[i] = v[i % A] + P * double(int(i / A) - 1);

    // A window's members change where its start or its end passes a frame or a step: the sorted places and the
    // same one frame back (a turn of the sorted list), merged.
    auto withBack = [P](const std::vector<double>& sorted) {
        const size_t k = sorted.size();
        const size_t split = size_t(std::lower_bound(sorted.begin(), sorted.end(), 1.0) - sorted.begin());
        std::vector<double> back;
        back.reserve(k);
        for (size_t i = split; i < k; ++i)
            back.push_back(sorted[i] - 1.0);
        for (size_t i = 0; i < split; ++i)
            back.push_back(sorted[i] - 1.0 + P);
        std::vector<double> out(2 * k);
        std::merge(sorted.begin(), sorted.end(), back.begin(), back.end(), out.begin());
        return out;
    };
    std::vector<double> places(n);
    for (size_t i = 0; i < n; ++i)
        places[i] = folded[i].first;
    const std::vector<double> frameStarts = withBack(places), stepStarts = withBack(v);
    std::vector<double> starts(frameStarts.size() + stepStarts.size());
    std::merge(frameStarts.begin(), frameStarts.end(), stepStarts.begin(), stepStarts.end(), starts.begin());
    starts.erase(std::unique(starts.begin(), starts.end(), [](double a, double b) { return b - a < 1e-9; }),
                 starts.end());

    // The windows in order of their starts: every bound only moves on.
    struct Cursor {
        const std::vector<double>& list;
        size_t at = 0;
        size_t to(double bound)
        {
            while (at < list.size() && list[at] < bound)
                ++at;
            return at;
        }
    };
    Cursor frameLo{u}, frameHi{u}, stepLo{around}, stepHi{around}, reachLo{around}, reachHi{around};
    const bool anyReach = P > 1.0 + 2 * kOffReach;  // on a short cycle every place is within reach
    const int maxOff = int(kOffShare * double(A));
    fit = Fit();
    fit.P = P;
    bool found = false;
    for (size_t si = 0; si < starts.size(); ++si) {
        const double x = starts[si];
        const double lo = x - 1e-9, hi = x + 1.0 - 1e-9;
        const size_t a = frameLo.to(lo), b = frameHi.to(hi);
        const size_t sa = stepLo.to(lo), sb = stepHi.to(hi);
        const int off = int(A - (sb - sa));
        const size_t reach = reachHi.to(hi + kOffReach + 2e-9) - reachLo.to(lo - kOffReach);
        if (off > maxOff || (anyReach && reach < A) || a == b)
            continue;
        Window win;
        win.start = x;
        // The window keeps its frames and steps while its start stays after the last place before it (and the
        // last one in it, less a frame) and at or before the first place in it (and the first one after it, less a
        // frame).
        double from = std::max(a > 0 ? u[a - 1] : u[n - 1] - P, u[b - 1] - 1.0);
        double upTo = std::min(u[a], (b < 2 * n ? u[b] : u[b - n] + P) - 1.0);
        if (sa > 0)
            from = std::max(from, around[sa - 1]);
        if (sb < 3 * A)
            upTo = std::min(upTo, around[sb] - 1.0);
        if (sb > sa) {
            from = std::max(from, around[sb - 1] - 1.0);
            upTo = std::min(upTo, around[sa]);
        }
        win.room = std::max(0.0, upTo - from);
        win.off = off;
        win.in = double(b - a);
        win.sumIn = prefix[b] - prefix[a];
        win.z = separation(win.sumIn, win.in, f.sum, double(n));
        if (win.z == 0.0)
            continue;
        fit.windows.push_back(win);
        if (!found || win.off < fit.best.off || (win.off == fit.best.off && std::fabs(win.z) > std::fabs(fit.best.z))) {
            fit.best = win;
            found = true;
        }
    }
    if (!found)
        return false;

    if (!contrast)
        return true;
    // Against every other window one frame wide that does not overlap it.
    const double x = fit.best.start;
    fit.contrast = 1e9;
    const double sign = fit.best.z > 0 ? 1.0 : -1.0;
    for (double y : starts) {
        const double d = positiveMod(y - x, P);
        if (d < 1.0 - 1e-9 || d > P - 1.0 + 1e-9)
            continue;
        const size_t a = size_t(std::lower_bound(u.begin(), u.end(), y - 1e-9) - u.begin());
        const size_t b = size_t(std::lower_bound(u.begin(), u.end(), y + 1.0 - 1e-9) - u.begin());
        const double in = double(b - a);
        if (in < kMinClass)
            continue;
        const double c = sign * (fit.best.sumIn / fit.best.in - (prefix[b] - prefix[a]) / in) /
                         std::sqrt(1.0 / fit.best.in + 1.0 / in);
        fit.contrast = std::min(fit.contrast, c);
    }
    return true;
}

// Calls work(from, to) for runs of `chunk` items until `count` are done, on up to eight cores once there are
// `atLeast` items.
template <class Work>
void inParallel(size_t count, size_t chunk, size_t atLeast, const Work& work)
{
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t from; (from = next.fetch_add(chunk)) < count;)
            work(from, std::min(count, from + chunk));
    };
    const unsigned cores = count >= atLeast ? std::clamp(std::thread::hardware_concurrency(), 1u, 8u) : 1u;
    std::vector<std::thread> workers;
    for (unsigned w = 1; w < cores && w < count; ++w)
        workers.emplace_back(run);
    run();
    for (std::thread& t : workers)
        t.join();
}

bool better(const Fit& a, const Fit& b)
{
    if (a.best.off != b.best.off)
        return a.best.off < b.best.off;
    return std::fabs(a.best.z) > std::fabs(b.best.z) + 1e-9;
}


// Every rhythm the changes show: each number of frames per picture on a coarse grid, and each peak of it fitted
// exactly.
std::vector<Fit> fitsOf(const std::vector<long long>& at, const Frames& f)
{
    // Coarse: every number of frames per picture on a grid fine enough for the whole stretch.
    const double span = double(f.index.back() - f.index.front() + 1);
    const double ratio = 1.0 + kGridShift / span;
    std::vector<double> grid;
    for (double P = kMinFrames; P <= kMaxFrames; P *= ratio)
        grid.push_back(P);
    std::vector<double> evidence(grid.size(), 0.0);
    // Each number of frames per picture by itself, on every core: a long stretch takes a fine grid.
    inParallel(grid.size(), 256, 4096, [&](size_t from, size_t to) {
        std::vector<double> bin;
        std::vector<int> count, stepBins;
        for (size_t i = from; i < to; ++i)
            evidence[i] = coarseEvidence(grid[i], at, f, bin, count, stepBins);
    });

    // Peaks: fitted exactly around each.
    const size_t g = grid.size();
    // Sums in another order differ in the last bits: evidence this close is the same.
    auto same = [&](size_t a, size_t b) { return std::fabs(evidence[a] - evidence[b]) < 1e-9; };
    std::vector<size_t> peaks;
    for (size_t i = 0; i < g; ++i) {
        if (evidence[i] < kHint)
            continue;
        bool peak = true;
        for (size_t j = (i >= 3 ? i - 3 : 0); j <= std::min(g - 1, i + 3) && peak; ++j)
            peak = j < i ? evidence[j] < evidence[i] && !same(i, j) : evidence[j] <= evidence[i] || same(i, j);
        if (!peak)
            continue;
        peaks.push_back(i);
    }
    std::vector<Fit> found(peaks.size());
    std::vector<uint8_t> fitted(peaks.size(), 0);
    auto refine = [&](size_t p) {
        const size_t i = peaks[p];
        // Over the whole plateau a rhythm whose pictures repeat their places leaves, and a sixteenth of a frame's
        // drift over the stretch either side (the coarse bins place a peak that far off), at half grid steps.
        size_t end = i;
        while (end + 1 < g && same(end + 1, i))
            ++end;
        const double from = grid[i >= kBins / 2 ? i - kBins / 2 : 0], to = grid[std::min(g - 1, end + kBins / 2)];
        std::vector<Fit> tried;
        const int steps = int(std::min<size_t>(2 * (end - i) + 2 * kBins, 96));
        for (int s = 0; s <= steps; ++s) {
            Fit fit;
            if (fitAt(from + (to - from) * s / steps, at, f, fit))
                tried.push_back(std::move(fit));
        }
        if (tried.empty())
            return;
        // Of the fits next to the best that are as good (a rhythm whose pictures repeat their places fits over a
        // band of frames per picture), the middle one: the band's edges let the far frames slip out of place.
        size_t best = 0;
        for (size_t t = 1; t < tried.size(); ++t)
            if (better(tried[t], tried[best]))
                best = t;
        const double z = std::fabs(tried[best].best.z);
        auto alike = [&](size_t t) {
            return tried[t].best.off == tried[best].best.off && z * (z - std::fabs(tried[t].best.z)) < kDecide;
        };
        size_t first = best, last = best;
        while (first > 0 && alike(first - 1))
            --first;
        while (last + 1 < tried.size() && alike(last + 1))
            ++last;
        double P = tried[(first + last) / 2].P;
        // Cameras and recorders run at set rates: the band mostly holds a ratio of small whole numbers (5 frames
        // for 2 pictures), where every frame folds onto one of a few places and no window's edge cuts through
        // frames of one place. Taken where it fits as well.
        for (int q = 1; q <= kMaxCycle; ++q) {
            const double ratio = std::round(P * q) / q;
            if (ratio < tried.front().P || ratio > tried.back().P)
                continue;
            // A few more steps off the ratio than off the best fit are pictures stored off the rhythm, which a
            // fit a little beside the ratio takes in by drifting.
            Fit exact;
            const int more = std::max(kOffMore, int(kOffMoreShare * double(at.size())));
            if (fitAt(ratio, at, f, exact) && exact.best.off <= tried[best].best.off + more &&
                z * (z - std::fabs(exact.best.z)) < kDecide) {
                P = ratio;
                break;
            }
        }
        fitted[p] = fitAt(P, at, f, found[p], true) ? 1 : 0;
    };
    inParallel(peaks.size(), 1, 2, [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p)
            refine(p);
    });
    std::vector<Fit> fits;
    for (size_t p = 0; p < peaks.size(); ++p)
        if (fitted[p])
            fits.push_back(std::move(found[p]));
    return fits;
}

// The rhythm the changes and the steps tell, surely (`sure`) or only as a hint; null where none.
const Fit* choose(const std::vector<Fit>& fits, const std::vector<long long>& at, const Frames& f,
                  const std::vector<float>& changes, const std::vector<uint8_t>& usable, bool& sure)
{
    auto passes = [](const Fit& fit, double bar) {
        return std::fabs(fit.best.z) >= bar && fit.contrast >= kContrast;
    };
    // The surest rhythm among those that hold nearly all steps, unless a slower one calls only frames new that
    // it calls new too, and explains the changes about as well, or leaves steps off it only where pictures were
    // stored a frame off: a rhythm at a part of the camera's picture time (every frame but one in twelve for one
    // in six, or 3 frames in 5 for 2) can explain the changes better where the encoder treats every other repeat
    // alike, and takes in the pictures a recorder stored a frame off by calling both frames new.
    const int strict = int(kOffStrict * double(at.size()));
    auto within = [&](const Fit& slow, const Fit& fast) {
        size_t calls = 0, both = 0;
        for (long long k : f.index) {
            const double a = positiveMod(positiveMod(double(k), slow.P) - slow.best.start + 1e-9, slow.P);
            if (a >= 1.0)
                continue;
            ++calls;
            const double b = positiveMod(positiveMod(double(k), fast.P) - fast.best.start + 1e-9, fast.P);
            both += b < 1.0 ? 1 : 0;
        }
        return calls > 0 && double(both) >= kWithin * double(calls);
    };
    // Steps a rhythm does not call new must be pictures stored a frame off it: then the places it calls repeats
    // hold repeats mostly. The frames it calls repeats, place by place of a cycle (its own, or a faster rhythm's;
    // a quarter of a frame wide), each against its new pictures and its other repeats: where a recorder stored
    // pictures off the rhythm, only some of a place's frames show a new picture; where the rhythm is wrong, a
    // place's frames show new pictures throughout. Told where the frames' own changes tell new pictures from
    // repeats surely.
    enum class Off { Wrong, Stored, Untold };
    auto offRhythm = [&](const Fit& slow, double cycle) {
        CameraRhythm r;
        r.framesPerPicture = slow.P;
        r.phase = slow.best.start;
        const ChangeEvidence bySlow(changes, usable, r, size_t(std::max(0LL, at.front())), size_t(at.back() + 1));
        const int places = int(std::ceil(cycle / kPlace));
        std::vector<std::vector<long long>> byPlace(static_cast<size_t>(places));
        for (long long k : f.index)
            if (k >= at.front() && k <= at.back() && !r.shows(k, r.phase) && bySlow.level(size_t(k)) >= 0)
                byPlace[size_t(std::min(places - 1, int(positiveMod(double(k), cycle) / kPlace)))]
                    .push_back(k);
        Off verdict = Off::Stored;
        for (const std::vector<long long>& place : byPlace) {
            if (place.size() < size_t(kMinClass))
                continue;
            double own[ChangeEvidence::kLevels] = {};
            for (long long k : place)
                own[bySlow.level(size_t(k))] += 1;
            const double none[ChangeEvidence::kLevels] = {};
            // The share of its frames that show a new picture, each weighed by how surely it does, and how
            // surely each tells: a place where pictures were stored off the rhythm holds some frames that
            // surely show a new picture and more that surely show a repeat, not frames that might be either.
            double share = 0, told = 0;
            for (long long k : place) {
                const double ratio = bySlow.newPictureWithout(size_t(k), none, 0, own, double(place.size()));
                share += 1.0 / (1.0 + std::exp(-ratio));
                told += std::fabs(ratio);
            }
            share /= double(place.size());
            if (share > kLooksNew)
                return Off::Wrong;
            if (share > kLooksNew / 2 && told / double(place.size()) < ChangeEvidence::kTold)
                verdict = Off::Untold;
        }
        return verdict;
    };
    const Fit* chosen = nullptr;
    for (const Fit& fit : fits)
        if (fit.best.off <= strict && passes(fit, kSure) &&
            (!chosen || std::fabs(fit.best.z) > std::fabs(chosen->best.z)))
            chosen = &fit;
    // A rhythm that leaves more steps off it stands by itself where those are pictures stored off it, surely so.
    if (!chosen)
        for (const Fit& fit : fits)
            if (passes(fit, kSure) && (!chosen || std::fabs(fit.best.z) > std::fabs(chosen->best.z)) &&
                offRhythm(fit, fit.P) == Off::Stored)
                chosen = &fit;
    sure = chosen != nullptr;
    if (chosen) {
        const double z = std::fabs(chosen->best.z);
        auto alike = [&](const Fit& fit) { return z * (z - std::fabs(fit.best.z)) < kDecide; };
        const Fit* slower = nullptr;
        for (const Fit& fit : fits) {
            if (!passes(fit, kSure) || fit.P <= chosen->P * 1.02 || (fit.best.z > 0) != (chosen->best.z > 0) ||
                !within(fit, *chosen) || (slower && fit.P <= slower->P))
                continue;
            // With no more steps off it, as good an explanation of the changes; with more, steps off it where
            // pictures were stored off it, surely so or explaining the changes as well.
            const Off off = fit.best.off <= chosen->best.off ? Off::Untold : offRhythm(fit, chosen->P);
            if (off == Off::Stored || (off == Off::Untold && alike(fit)))
                slower = &fit;
        }
        if (slower)
            chosen = slower;
    } else {
        for (const Fit& fit : fits)
            if (fit.best.off <= strict && passes(fit, kHint) &&
                (!chosen || std::fabs(fit.best.z) > std::fabs(chosen->best.z)))
                chosen = &fit;
    }
    return chosen;
}

// The rhythm as the flash search uses it.
CameraRhythm describe(const Fit& chosen, bool sure, const std::vector<long long>& at)
{
    // Of the windows the changes do not tell from the best one, the one with the most room: a window that takes in
    // a sliver of frames at one of its edges fits their changes by chance. The others are in doubt.
    const double z = std::fabs(chosen.best.z);
    const double sign = chosen.best.z > 0 ? 1.0 : -1.0;
    std::vector<const Window*> alike;
    for (const Window& w : chosen.windows)
        if (w.off == chosen.best.off && z * (z - sign * w.z) < kDecide)
            alike.push_back(&w);
    const Window* main = &chosen.best;
    for (const Window* w : alike)
        if (w->room > main->room)
            main = w;
    CameraRhythm r;
    r.framesPerPicture = chosen.P;
    r.phase = main->start;
    r.sure = sure;
    // Steps the window does not call new are pictures stored a frame off the rhythm: late where the frame before
    // is the rhythm's, early where the frame after is.
    for (long long k : at) {
        if (r.shows(k, r.phase))
            continue;
        if (k > 0 && r.shows(k - 1, r.phase))
            r.lateAt.push_back(positiveMod(double(k - 1), r.framesPerPicture));
        if (r.shows(k + 1, r.phase))
            r.earlyAt.push_back(positiveMod(double(k + 1), r.framesPerPicture));
    }
    for (const Window* w : alike)
        if (w != main)
            r.otherPhases.push_back(w->start);
    return r;
}

} // namespace

CameraRhythm cameraRhythm(const std::vector<float>& changes, const std::vector<uint8_t>& usable,
                          const std::vector<size_t>& steps)
{
    CameraRhythm none;
    if (steps.size() < kMinSteps)
        return none;
    std::vector<long long> at(steps.begin(), steps.end());
    // The frames around the steps: the flashes are where the rhythm matters.
    const long long margin = 2 * (long long)kMaxFrames;
    const Frames f = rankedFrames(changes, usable, at.front() - margin, at.back() + margin + 1);
    if (f.index.size() < size_t(4 * kMinClass))
        return none;
    {
        // The camera's pictures change the picture this much at least: a camera at an eighth of the file's rate
        // still takes every eighth frame.
        std::vector<float> level;
        for (long long k : f.index)
            level.push_back(changes[size_t(k)]);
        const size_t q = level.size() * 7 / 8;
        std::nth_element(level.begin(), level.begin() + ptrdiff_t(q), level.end());
        if (level[q] <= kStill)
            return none;
    }

    bool sure = false;
    const std::vector<Fit> fits = fitsOf(at, f);
    const Fit* chosen = choose(fits, at, f, changes, usable, sure);
    return chosen ? describe(*chosen, sure, at) : none;
}

} // namespace ondrix
