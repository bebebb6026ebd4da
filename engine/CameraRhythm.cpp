// The camera's rhythm: frames per picture and phase, fitted to where the flashing area steps and to how much each
// frame changes the picture.
//
// The evidence for a rhythm against every frame being a picture of its own (natural logs of likelihood ratios):
// - how far the frames it calls new change the picture more than the others: the separation of their ranks among
//   frames alike to the encoder, in standard errors (z^2 / 2 for a separation z);
// - the frames known to be the first of a picture (the steps, and frames whose own change tells a new picture) and
//   those whose change tells a repeat, against what the rhythm says of them; a recorder that stores pictures a
//   little off their due time (as the frames show) moves some across the rhythm's edges, and an encoder keeps some
//   pictures as they were (at a share learnt from the frames, for the rhythm and for every frame a picture alike).
// The steps do not count for a rhythm where they fall on its frames: the clip flashes about once a second, and many
// rhythms hold all steps by chance. A rhythm stands where its evidence beats the log of the number of rhythms the
// search tries (what the best of them reaches by chance) by a margin.
#include "CameraRhythm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

namespace ondrix {

namespace {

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

// Frames per picture tried; a camera at an eighth of the file's rate is the slowest one worth telling. Below 1.05
// frames per picture at most one picture in twenty lasts two frames, which moves a result by a twentieth of half
// a frame at most.
constexpr double kMinFrames = 1.05;
constexpr double kMaxFrames = 8.0;
// The coarse search folds the frames into bins of a sixteenth of a frame, and steps through the frames per picture
// so finely that over the whole stretch the fold moves by an eighth of a frame at most.
constexpr int kBins = 16;
constexpr double kGridShift = 0.125;
// Frames each class needs, and frames of one kind needed to rank them among themselves.
constexpr int kMinClass = 8;
constexpr int kMinRole = 16;
// A recorder stores a picture at most half a frame off its due time (one that stamps pictures as they arrive, a
// few milliseconds); tried in sixteenths of a frame.
constexpr int kJitterSteps = 8;
constexpr double kMaxJitter = 0.5;
// A step no jitter explains (one misread) counts this much against a rhythm.
constexpr double kWildStep = -10.0;
// Steps needed to fit a rhythm.
constexpr size_t kMinSteps = 6;
// Cameras and recorders run at set rates: a ratio of small whole numbers (5 frames for 2 pictures, up to cycles of
// 12 pictures) is taken for the best fit where its evidence is this close.
constexpr int kMaxCycle = 12;
constexpr double kRatioSlack = 2.0;
// Peaks of the coarse search looked at closely, the strongest first; and at each number of frames per picture, the
// windows whose changes say most (the rhythm's own window is among the first few).
constexpr size_t kMaxPeaks = 16;
constexpr size_t kMaxWindows = 64;
// Of a slower rhythm and a faster one that calls new every frame the slower calls new (but for this share: a
// recorder stores some pictures a frame off), the one stands that the frames they call otherwise side with: closer
// to the repeats or to the new pictures by this many standard errors.
constexpr double kWithin = 0.95;
constexpr double kNested = 2.0;
// The faster one where the disputed frames' changes lie this far from the repeats' to the new pictures'.
constexpr double kLikeNew = 0.75;

// The usable frames of the stretch the steps span, each with its change as a centred rank of unit variance among
// the frames of its kind (which frames change more, whatever a lossy encoder makes of the amounts; 0 where too few
// frames are of its kind), three ways: among the frames of the decoder's kind, among those of one place in the
// encoder's pattern (`frameRoles`), and among all frames. An encoder's own pattern of frames coded finer or coarser
// shows in the first way and the third; frames of one place in it are alike. But an encoder also fits its pattern
// to the camera's pictures (a frame that shows a new one coded as a 'P' frame, a repeat as a 'B' frame): then the
// camera shows among all frames alone. So the evidence of the changes is the lesser of the first two ways, or,
// where the rhythm holds every step (which no pattern of the encoder's does by chance), the third. And what each
// frame's own change tells, centred and of unit variance too (an encoder that codes every new picture of the camera
// as a kind of its own leaves no frame of a kind to rank against another of another class).
struct Frames {
    static constexpr int kWays = 3;
    std::vector<long long> index;
    std::vector<double> score[kWays], told;
    double sum[kWays] = {}, toldSum = 0;
};

// Each frame's centred rank among the frames of its group (0 in a group of too few frames), in frame order.
std::vector<double> ranksWithin(const std::vector<float>& changes, const std::vector<long long>& frames,
                                const std::vector<int>& group)
{
    std::map<int, std::vector<size_t>> byGroup;
    for (size_t i = 0; i < frames.size(); ++i)
        byGroup[group[i]].push_back(i);
    std::vector<double> score(frames.size(), 0.0);
    for (auto& [g, members] : byGroup) {
        const size_t n = members.size();
        if (n < size_t(kMinRole))
            continue;
        auto change = [&](size_t m) { return changes[size_t(frames[members[m]])]; };
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return change(a) < change(b); });
        const double scale = std::sqrt(12.0) / double(n);
        for (size_t i = 0; i < n;) {
            size_t j = i;
            while (j + 1 < n && change(order[j + 1]) == change(order[i]))
                ++j;
            // Ties share their mean rank.
            const double rank = (double(i) + double(j)) / 2 + 0.5;
            for (size_t k = i; k <= j; ++k)
                score[members[order[k]]] = rank * scale - std::sqrt(3.0);
            i = j + 1;
        }
    }
    return score;
}

Frames rankedFrames(const std::vector<float>& changes, const std::vector<int>& roles,
                    const std::vector<uint8_t>& usable, const FrameChanges& says, long long from, long long to)
{
    Frames f;
    std::vector<int> byKind, byRole;
    for (long long k = std::max(0LL, from); k < to && k < (long long)usable.size() && k < (long long)changes.size();
         ++k) {
        if (!usable[size_t(k)])
            continue;
        const int role = size_t(k) < roles.size() ? roles[size_t(k)] : 0;
        f.index.push_back(k);
        byRole.push_back(role);
        byKind.push_back(role >= 256 ? role / 256 : role);
    }
    f.score[0] = ranksWithin(changes, f.index, byKind);
    f.score[1] = ranksWithin(changes, f.index, byRole);
    f.score[2] = ranksWithin(changes, f.index, std::vector<int>(f.index.size(), 0));
    for (int w = 0; w < Frames::kWays; ++w)
        for (double s : f.score[w])
            f.sum[w] += s;
    double toldMean = 0, toldSquares = 0;
    for (long long k : f.index) {
        f.told.push_back(says.tells(size_t(k)));
        toldMean += f.told.back();
        toldSquares += f.told.back() * f.told.back();
    }
    const double n = double(std::max<size_t>(1, f.told.size()));
    toldMean /= n;
    const double spread = std::sqrt(std::max(0.0, toldSquares / n - toldMean * toldMean));
    for (double& t : f.told) {
        t = spread > 0 ? (t - toldMean) / spread : 0.0;
        f.toldSum += t;
    }
    return f;
}

// What the changes say of a window (z^2 / 2, see Frames) from the separations of its frames the three ways, and
// whether it holds every step where that tells (a rhythm whose pictures show in few frames holds them all only
// rarely by chance; one whose pictures show in nearly every frame often does).
double changesSay(double byKind, double byRole, double byAll, bool holdsSteps)
{
    const double z = std::max(std::min(byKind, byRole), holdsSteps ? byAll : 0.0);
    return z * z / 2;
}

// Holding all of `steps` steps tells where a rhythm at P frames per picture holds them by chance (each with the
// chance 1 / P) no more often than one in as many as the rhythms the search tries.
bool holdingTells(size_t steps, double P, double chance)
{
    return double(steps) * std::log(P) >= chance;
}

// Standard errors by which the mean score of `in` frames (summing to `sumIn`) lies above that of the rest; scores
// have unit variance. A camera's new pictures change the picture more than its repeats, never less.
double separation(double sumIn, double in, double sumAll, double all)
{
    const double out = all - in;
    if (in < kMinClass || out < kMinClass)
        return 0.0;
    return std::max(0.0, (sumIn / in - (sumAll - sumIn) / out) / std::sqrt(1.0 / in + 1.0 / out));
}

// How well a step at `u` frames from the start of a rhythm's window fits it (the density of where a picture's first
// frame falls, the window holding 1), when the recorder stores pictures up to `jitter` frames off their due time.
double stepFit(double u, double jitter)
{
    if (jitter <= 0)
        return u >= 0 && u < 1 ? 1.0 : 0.0;
    const double e = jitter;
    if (u >= 0 && u < 1)
        return (std::min(u, e) - std::max(u - 1, -e)) / (2 * e);
    if (u >= 1 && u < 1 + e)
        return (e - (u - 1)) / (2 * e);
    if (u > -e && u < 0)
        return (u + e) / (2 * e);
    return 0.0;
}

// Fold places of frames, over three turns from one turn back, so that any window near the first turn is a run.
struct Places {
    std::vector<double> around;

    Places(const std::vector<long long>& frames, double P)
    {
        std::vector<double> v(frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            v[i] = positiveMod(double(frames[i]), P);
        std::sort(v.begin(), v.end());
        for (int turn = -1; turn <= 1; ++turn)
            for (double x : v)
                around.push_back(x + P * turn);
    }
    size_t at(double x) const { return size_t(std::lower_bound(around.begin(), around.end(), x) - around.begin()); }
    size_t count(double from, double to) const { return at(to) - at(from); }
};

double logFit(double p)
{
    return p > 0 ? std::max(kWildStep, std::log(p)) : kWildStep;
}

// n x log(p), 0 where n is.
double timesLog(double n, double p)
{
    return n > 0 ? n * logFit(p) : 0.0;
}

// The jitters tried: 0 and sixteenths of a frame up to kMaxJitter, where the window and the reach of the jitter on
// both sides fit into a cycle of P frames.
int jitterSteps(double P)
{
    int j = 0;
    while (j < kJitterSteps && 1 + 2 * kMaxJitter * (j + 1) / kJitterSteps <= P)
        ++j;
    return j;
}

// What the first frames of pictures say of a window starting at fold place x, where the recorder stores pictures up
// to `e` frames off their due time: the log of the likelihood of the steps and the frames whose own change tells a
// new picture (`first`) and of the frames whose change tells a repeat (`again`) under the rhythm. A frame the rhythm
// calls new may show a repeat where the encoder kept the picture before (at a share learnt from the frames); one it
// calls a repeat shows no new picture unless a picture due near it was stored there.
double firstFramesAt(const Places& first, const Places& again, double x, double e)
{
    const size_t firstAll = first.around.size() / 3;
    // Frames well inside the window are the rhythm's new pictures, frames beyond the reach of the jitter its
    // repeats; those near its edges are each new by how far a picture due there may move.
    const double from = x - e - 1e-9, coreFrom = x + e - 1e-9, coreTo = x + 1 - e - 1e-9, to = x + 1 + e - 1e-9;
    const double firstIn = double(coreTo > coreFrom ? first.count(coreFrom, coreTo) : 0);
    const double againIn = double(coreTo > coreFrom ? again.count(coreFrom, coreTo) : 0);
    const double kept = firstIn + againIn > 0 ? againIn / (firstIn + againIn) : 0.0;
    double sum = kWildStep * double(firstAll - first.count(from, to)) + timesLog(firstIn, 1 - kept) +
                 timesLog(againIn, kept);
    for (const auto& [a, b] : {std::pair{from, coreFrom}, std::pair{coreTo, to}}) {
        if (b <= a)
            continue;
        for (size_t i = first.at(a), end = first.at(b); i < end; ++i)
            sum += logFit(stepFit(first.around[i] - x, e) * (1 - kept));
        for (size_t i = again.at(a), end = again.at(b); i < end; ++i)
            sum += logFit(1 - stepFit(again.around[i] - x, e) * (1 - kept));
    }
    return sum;
}

// The coarse look at one number of frames per picture: the largest evidence of the changes (and of what single frames
// tell, as a separation too) for a window one frame wide, over the windows that hold every step within half a frame.
// 0 when none.
double coarseEvidence(double P, const std::vector<long long>& steps, double chance, const Frames& f,
                      std::vector<double>& bin, std::vector<int>& count, std::vector<int>& stepBins)
{
    const int nb = std::max(kBins, int(std::lround(kBins * P)));
    const double w = P / nb;
    const int A = int(steps.size());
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
    const int reach = int(kMaxJitter * kBins) + 1;

    // Per bin: the scores of each way, then what the frames tell.
    constexpr int kSums = Frames::kWays + 1;
    bin.assign(size_t(kSums * nb), 0.0);
    count.assign(size_t(nb), 0);
    double pos = positiveMod(double(f.index.front()), P);
    long long last = f.index.front();
    for (size_t i = 0; i < f.index.size(); ++i) {
        pos += double(f.index[i] - last);
        last = f.index[i];
        while (pos >= P)
            pos -= P;
        const int b = std::min(nb - 1, int(pos / w));
        for (int s = 0; s < Frames::kWays; ++s)
            bin[size_t(s * nb + b)] += f.score[s][i];
        bin[size_t(Frames::kWays * nb + b)] += f.told[i];
        ++count[size_t(b)];
    }
    double best = 0.0, sumIn[kSums] = {};
    int in = 0;
    for (int i = 0; i < kBins; ++i) {
        for (int s = 0; s < kSums; ++s)
            sumIn[s] += bin[size_t(s * nb + i % nb)];
        in += count[size_t(i % nb)];
    }
    const double all = double(f.index.size());
    for (int i = 0; i < nb; ++i) {
        if (std::min(A, stepsIn(i - reach, kBins + 2 * reach)) == A) {
            double z[Frames::kWays];
            for (int s = 0; s < Frames::kWays; ++s)
                z[s] = separation(sumIn[s], in, f.sum[s], all);
            const double t = separation(sumIn[Frames::kWays], in, f.toldSum, all);
            const bool holds = holdingTells(steps.size(), P, chance) && stepsIn(i, kBins) == A;
            best = std::max(best, changesSay(z[0], z[1], z[2], holds) + t * t / 2);
        }
        // Slide the window by one bin.
        const size_t enter = size_t((i + kBins) % nb), leave = size_t(i);
        for (int s = 0; s < kSums; ++s)
            sumIn[s] += bin[size_t(s * nb) + enter] - bin[size_t(s * nb) + leave];
        in += count[enter] - count[leave];
    }
    return best;
}

struct Fit {
    double P = 1;
    double start = 0;     // the window [start, start + 1) on the fold
    double room = 0;      // how far its start may move either way with the same frames and steps in it
    double jitter = 0;
    double evidence = -1e300;
};

// What is known of single frames: the steps, and the frames whose own change tells a new picture (with the steps:
// `first`) or a repeat (`again`).
struct Known {
    std::vector<long long> steps, first, again;
    double chance = 0;  // the log of the number of rhythms the search tries
};

// The best window at P exactly: the frames and steps folded and sorted, and every distinct window counted from them
// (its members change only where its start or end passes a frame or a step).
bool fitAt(double P, const Known& known, const Frames& f, Fit& fit)
{
    const std::vector<long long>& steps = known.steps;
    const size_t n = f.index.size();
    std::vector<std::pair<double, size_t>> folded(n);
    double pos = positiveMod(double(f.index[0]), P);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            pos += double(f.index[i] - f.index[i - 1]);
            while (pos >= P)
                pos -= P;
        }
        folded[i] = {pos, i};
    }
    std::sort(folded.begin(), folded.end());
    // Over two turns, with prefix sums of the scores of both ways.
    std::vector<double> u(2 * n), prefix[Frames::kWays];
    for (auto& p : prefix)
        p.assign(2 * n + 1, 0.0);
    for (size_t i = 0; i < 2 * n; ++i) {
        u[i] = folded[i % n].first + (i < n ? 0.0 : P);
        for (int s = 0; s < Frames::kWays; ++s)
            prefix[s][i + 1] = prefix[s][i] + f.score[s][folded[i % n].second];
    }
    std::vector<double> places(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        places[i] = positiveMod(double(steps[i]), P);
    std::sort(places.begin(), places.end());

    // Window starts: at each place of a frame or a step, and one frame before it.
    std::vector<double> starts;
    starts.reserve(2 * (n + places.size()));
    for (size_t i = 0; i < n; ++i) {
        starts.push_back(u[i]);
        starts.push_back(positiveMod(u[i] - 1.0, P));
    }
    for (double v : places) {
        starts.push_back(v);
        starts.push_back(positiveMod(v - 1.0, P));
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end(), [](double a, double b) { return b - a < 1e-9; }),
                 starts.end());

    // What the changes say of every window and what single frames say without jitter, against what they say of
    // every frame being a picture of its own (where the frames told repeats are pictures the encoder kept); then, for
    // the windows they say most of, both at the jitter that fits best. Where the recorder stores pictures off their
    // due time, the frames within its reach of the window's edges may show either: the changes count without them.
    const Places first(known.first, P), again(known.again, P), stepPlaces(steps, P);
    const double told = double(known.first.size() + known.again.size());
    const double keptByAll = double(known.again.size()) / told;
    const double byAll = timesLog(double(known.first.size()), 1 - keptByAll) +
                         timesLog(double(known.again.size()), keptByAll);
    struct Window {
        double said, changesSay, start, room;
    };
    std::vector<Window> windows;
    windows.reserve(starts.size());
    const bool holdingCounts = holdingTells(steps.size(), P, known.chance);
    auto changesAt = [&](double x, double e) {
        // Frames on [x + e, x + 1 - e) are new pictures, frames off [x - e, x + 1 + e) repeats (u holds two turns
        // from 0; the window lies in the first turn, its reach either side within the two).
        // The index of the first frame at or after fold place v, counted from the first turn (below 0 in the turn
        // before).
        auto at = [&](double v) {
            const long long i = (long long)(std::lower_bound(u.begin(), u.end(), v < 0 ? v + P : v) - u.begin());
            return v < 0 ? i - (long long)n : i;
        };
        const size_t a = size_t(std::lower_bound(u.begin(), u.end(), x + e) - u.begin());
        const size_t b = size_t(std::lower_bound(u.begin(), u.end(), x + 1.0 - e) - u.begin());
        const long long reachFrom = at(x - e), reachTo = at(x + 1.0 + e);
        const double counted = double(n) - double(reachTo - reachFrom) + double(b - a);
        double z[Frames::kWays];
        for (int s = 0; s < Frames::kWays; ++s) {
            auto sumOf = [&](long long from, long long to) {
                // Sums over a run that may start in the turn before.
                return from >= 0 ? prefix[s][size_t(to)] - prefix[s][size_t(from)]
                                 : prefix[s][size_t(to)] + prefix[s][n] - prefix[s][size_t(from + (long long)n)];
            };
            const double reachSum = sumOf(reachFrom, reachTo), inSum = sumOf((long long)a, (long long)b);
            z[s] = separation(inSum, double(b - a), f.sum[s] - reachSum + inSum, counted);
        }
        const bool holds = holdingCounts && stepPlaces.count(x - e, x + 1.0 + e) == steps.size();
        return changesSay(z[0], z[1], z[2], holds);
    };
    for (size_t i = 0; i < starts.size(); ++i) {
        // The window keeps its frames and steps from the start before on up to this one: its middle stands for it,
        // with no frame on its edges.
        const double before = i > 0 ? starts[i - 1] : starts.back() - P;
        const double x = positiveMod((before + starts[i]) / 2, P);
        const double said = changesAt(x, 0.0);
        windows.push_back({said + firstFramesAt(first, again, x, 0.0) - byAll, said, x, (starts[i] - before) / 2});
    }
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.said > b.said; });
    if (windows.size() > kMaxWindows)
        windows.resize(kMaxWindows);
    fit = Fit();
    fit.P = P;
    const int jitters = jitterSteps(P);
    for (const Window& w : windows)
        for (int j = 0; j <= jitters; ++j) {
            const double e = kMaxJitter * j / kJitterSteps;
            const double evidence = changesAt(w.start, e) - byAll + firstFramesAt(first, again, w.start, e);
            if (evidence > fit.evidence + 1e-12) {
                fit.evidence = evidence;
                fit.start = w.start;
                fit.room = w.room;
                fit.jitter = e;
            }
        }
    return !windows.empty();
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

// The rhythm the changes and the steps tell best: each number of frames per picture on a coarse grid, each peak of
// that fitted exactly.
// `known.chance` becomes the log of the number of rhythms the search tries (each number of frames per picture with
// each of its windows), which the best of them reaches by chance alone.
Fit bestFit(Known& known, const Frames& f)
{
    double& chance = known.chance;
    const std::vector<long long>& steps = known.steps;
    const double span = double(f.index.back() - f.index.front() + 1);
    const double ratio = 1.0 + kGridShift / span;
    std::vector<double> grid;
    double tried = 0;
    for (double P = kMinFrames; P <= kMaxFrames; P *= ratio) {
        grid.push_back(P);
        tried += std::max(kBins, int(std::lround(kBins * P)));
    }
    chance = std::log(tried);
    std::vector<double> coarse(grid.size(), 0.0);
    // Each number of frames per picture by itself, on every core: a long stretch takes a fine grid.
    inParallel(grid.size(), 256, 4096, [&](size_t from, size_t to) {
        std::vector<double> bin;
        std::vector<int> count, stepBins;
        for (size_t i = from; i < to; ++i)
            coarse[i] = coarseEvidence(grid[i], steps, chance, f, bin, count, stepBins);
    });

    // Peaks worth a close look: the bins place a peak a little off, and the steps may lower it.
    const size_t g = grid.size();
    std::vector<size_t> peaks;
    for (size_t i = 0; i < g; ++i) {
        if (coarse[i] < chance / 2)
            continue;
        bool peak = true;
        for (size_t j = (i >= 3 ? i - 3 : 0); j <= std::min(g - 1, i + 3) && peak; ++j)
            peak = j < i ? coarse[j] < coarse[i] : coarse[j] <= coarse[i];
        if (peak)
            peaks.push_back(i);
    }
    std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return coarse[a] > coarse[b]; });
    if (peaks.size() > kMaxPeaks)
        peaks.resize(kMaxPeaks);

    std::vector<Fit> found(peaks.size());
    auto refine = [&](size_t p) {
        const size_t i = peaks[p];
        const double from = grid[i >= kBins / 2 ? i - kBins / 2 : 0], to = grid[std::min(g - 1, i + kBins / 2)];
        std::vector<Fit> tried;
        const int count = 2 * kBins;
        for (int s = 0; s <= count; ++s) {
            Fit fit;
            if (fitAt(from + (to - from) * s / count, known, f, fit))
                tried.push_back(fit);
        }
        if (tried.empty())
            return;
        size_t best = 0;
        for (size_t t = 1; t < tried.size(); ++t)
            if (tried[t].evidence > tried[best].evidence + 1e-9)
                best = t;
        // A rhythm whose pictures repeat their places fits as well over a band: its middle, where the far frames
        // stay in place.
        size_t first = best, last = best;
        while (first > 0 && tried[first - 1].evidence >= tried[best].evidence - 1e-9)
            --first;
        while (last + 1 < tried.size() && tried[last + 1].evidence >= tried[best].evidence - 1e-9)
            ++last;
        Fit chosen = tried[(first + last) / 2];
        for (int q = 1; q <= kMaxCycle; ++q) {
            const double whole = std::round(chosen.P * q) / q;
            Fit exact;
            if (whole >= from && whole <= to && fitAt(whole, known, f, exact) &&
                exact.evidence >= tried[best].evidence - kRatioSlack) {
                chosen = exact;
                break;
            }
        }
        found[p] = chosen;
    };
    inParallel(peaks.size(), 1, 2, [&](size_t from, size_t to) {
        for (size_t p = from; p < to; ++p)
            refine(p);
    });
    Fit best;
    for (const Fit& fit : found)
        if (fit.evidence > best.evidence)
            best = fit;
    // Two sure rhythms where one calls new every frame the other calls new, and more (a rhythm at a part of the
    // camera's picture time, or one that takes in the pictures a recorder stored a frame late by calling both frames
    // new; or a slower one whose jitter leaves the frames it would call wrongly out of its count) differ only in the
    // frames the faster one alone calls new. Those decide: where they change the picture like the repeats both call
    // so, notably more than like the new pictures both call so, the slower one is the camera's, and the other way
    // round the faster one.
    auto calls = [&](const Fit& fit, long long k) {
        return positiveMod(positiveMod(double(k), fit.P) - fit.start + 1e-9, fit.P) < 1.0;
    };
    // How the disputed frames change the picture, by the ranks of one way: how much more they look like repeats
    // than like new pictures, in standard errors, and where their mean lies from the repeats' (0) to the new
    // pictures' (1). Both 0 where the two rhythms are not so nested or too few frames tell.
    struct Dispute {
        double apart = 0, likeNew = 0;
    };
    auto disputed = [&](const Fit& slow, const Fit& fast, int way) {
        // Per class (new by both, only by the faster, by neither): frames and the sum of their scores.
        double count[3] = {}, sum[3] = {};
        size_t news = 0, both = 0;
        for (size_t i = 0; i < f.index.size(); ++i) {
            const bool slowNew = calls(slow, f.index[i]), fastNew = calls(fast, f.index[i]);
            news += slowNew ? 1 : 0;
            both += slowNew && fastNew ? 1 : 0;
            const int c = slowNew && fastNew ? 0 : fastNew ? 1 : !slowNew ? 2 : -1;
            if (c >= 0) {
                count[c] += 1;
                sum[c] += f.score[way][i];
            }
        }
        Dispute d;
        if (news == 0 || double(both) < kWithin * double(news) || count[0] < kMinClass || count[1] < kMinClass ||
            count[2] < kMinClass)
            return d;
        const double mean[3] = {sum[0] / count[0], sum[1] / count[1], sum[2] / count[2]};
        auto apart = [&](int a, int b) {
            return (mean[a] - mean[b]) / std::sqrt(1.0 / count[a] + 1.0 / count[b]);
        };
        d.apart = apart(0, 1) - apart(1, 2);
        d.likeNew = mean[0] > mean[2] ? (mean[1] - mean[2]) / (mean[0] - mean[2]) : 0.0;
        return d;
    };
    const Fit* slower = nullptr;
    for (const Fit& fit : found)
        if (fit.P > best.P * 1.02 && fit.evidence - chance >= CameraRhythm::kSure && (!slower || fit.P > slower->P) &&
            disputed(fit, best, 0).apart >= kNested)
            slower = &fit;
    // A faster one only where every way of ranking sides with it (where an encoder codes new pictures and repeats
    // as frames of different kinds, the ranks among frames of one kind tell nothing of them), and where most of the
    // disputed frames change the picture as new ones do: of the pictures a recorder stores a frame late, which the
    // faster one calls new too, at most half are late at any place of the slower rhythm (were more late, its
    // window would lie a frame later).
    auto sidesWithFaster = [&](const Fit& fast) {
        for (int way = 0; way < Frames::kWays; ++way) {
            const Dispute d = disputed(best, fast, way);
            if (d.apart > -kNested || d.likeNew < kLikeNew)
                return false;
        }
        return true;
    };
    const Fit* faster = nullptr;
    if (!slower)
        for (const Fit& fit : found)
            if (fit.P * 1.02 < best.P && fit.evidence - chance >= CameraRhythm::kSure &&
                (!faster || fit.evidence > faster->evidence) && sidesWithFaster(fit))
                faster = &fit;
    if (slower)
        best = *slower;
    else if (faster)
        best = *faster;
    return best;
}

} // namespace

std::vector<float> pictureChanges(const LumaScan& scan)
{
    // One per picture; a scan made without them (by hand) has none, which tells nothing.
    std::vector<float> out(scan.times.size(), 0.0f);
    const size_t pictures = std::min(out.size(), scan.pixelChanges.size() / kChangeBlocks);
    for (size_t p = 0; p < pictures; ++p) {
        double sum = 0;
        for (int i = 0; i < kChangeBlocks; ++i)
            sum += scan.pixelChanges[p * kChangeBlocks + size_t(i)];
        out[p] = float(sum / kChangeBlocks);
    }
    return out;
}

std::vector<int> frameRoles(const std::vector<char>& kinds)
{
    std::vector<int> roles(kinds.size());
    for (size_t k = 0; k < kinds.size();) {
        if (kinds[k] != 'B') {
            roles[k] = int(static_cast<unsigned char>(kinds[k]));
            ++k;
            continue;
        }
        size_t end = k;
        while (end < kinds.size() && kinds[end] == 'B')
            ++end;
        const int run = int(std::min<size_t>(end - k, 15));
        for (size_t i = k; i < end; ++i)
            roles[i] = 'B' * 256 + run * 16 + int(std::min<size_t>(i - k, 15));
        k = end;
    }
    return roles;
}

double CameraRhythm::placeOf(long long k, double at) const
{
    // Folded as the fit folds frames, so that a frame on a window's edge counts as the fit counted it.
    return positiveMod(positiveMod(double(k), framesPerPicture) - at + 1e-9, framesPerPicture);
}

CameraRhythm cameraRhythm(const std::vector<float>& changes, const std::vector<int>& roles,
                          const std::vector<uint8_t>& usable, const std::vector<size_t>& steps,
                          const FrameChanges& told)
{
    CameraRhythm none;
    if (steps.size() < kMinSteps)
        return none;
    std::vector<long long> at(steps.begin(), steps.end());
    // The frames around the steps: the flashes are where the rhythm matters.
    const long long margin = 2 * (long long)kMaxFrames;
    const Frames f = rankedFrames(changes, roles, usable, told, at.front() - margin, at.back() + margin + 1);
    if (f.index.size() < size_t(4 * kMinClass))
        return none;
    Known known;
    known.steps = at;
    known.first = at;
    for (long long k : f.index) {
        const int says = told.tells(size_t(k));
        if (says != 0)
            (says > 0 ? known.first : known.again).push_back(k);
    }
    const Fit fit = bestFit(known, f);
    const double chance = known.chance;
    if (fit.evidence - chance < CameraRhythm::kHint)
        return none;
    CameraRhythm r;
    r.framesPerPicture = fit.P;
    r.phase = fit.start;
    r.jitter = fit.jitter;
    r.phaseRoom = fit.room;
    r.evidence = fit.evidence - chance;
    r.sure = r.evidence >= CameraRhythm::kSure;
    r.hint = !r.sure;
    return r;
}

FrameChanges::FrameChanges(const std::vector<float>& c, const std::vector<int>& r, const std::vector<uint8_t>& u)
    : changes(c), roles(r), usable(u)
{
    // The split of the sorted changes whose classes lie furthest apart, each class a twentieth of the frames at
    // least (a camera at 1.05 frames per picture stores one picture in twenty again), the lowest tenth of the upper
    // four times above the highest tenth of the lower, and no more than a fiftieth of the frames between what each
    // class tells. New pictures change the picture alike (each change is a mean over many pixels): the upper class's
    // highest tenth lies within a factor of two of its lowest. (An encoder that codes a picture stored again from
    // the pictures before and after it changes it by a part of theirs: such changes are no class of their own.)
    auto boundsOf = [](std::vector<float>& v) {
        Bounds b;
        const size_t n = v.size();
        if (n < size_t(kMinRole))
            return b;
        std::sort(v.begin(), v.end());
        double best = 0;
        const size_t least = std::max<size_t>(1, n / 20);
        for (size_t i = least; i + least <= n; ++i) {
            const float lowerHigh = v[(i - 1) * 9 / 10], upperLow = v[i + (n - i - 1) / 10];
            const double apart = upperLow / std::max(lowerHigh, 1e-6f);
            if (!(upperLow > 0) || apart <= best || v[i + (n - i - 1) * 9 / 10] > 2 * upperLow)
                continue;
            const float newFrom = upperLow / 2, repeatUpTo = std::max(2 * lowerHigh, upperLow / 8);
            const size_t between = size_t(std::lower_bound(v.begin(), v.end(), newFrom) -
                                          std::upper_bound(v.begin(), v.end(), repeatUpTo));
            if (between > n / 50)
                continue;
            best = apart;
            b.newFrom = newFrom;
            b.repeatUpTo = repeatUpTo;
        }
        if (best < 4) {
            b.newFrom = 0;
            b.repeatUpTo = -1;
        }
        return b;
    };
    std::vector<float> everything;
    for (size_t k = 0; k < changes.size() && k < usable.size(); ++k)
        if (usable[k])
            everything.push_back(changes[k]);
    bounds = boundsOf(everything);
}

int FrameChanges::tells(size_t k) const
{
    if (k >= changes.size() || k >= usable.size() || !usable[k])
        return 0;
    if (bounds.repeatUpTo < 0)
        return 0;
    return changes[k] >= bounds.newFrom ? 1 : changes[k] <= bounds.repeatUpTo ? -1 : 0;
}

} // namespace ondrix
