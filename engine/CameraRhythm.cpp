// The camera's rhythm: frames per picture and phase, fitted to where the flashing area steps and to how much each
// frame changes the picture.
//
// The evidence for a rhythm against every frame being a picture of its own (natural logs of likelihood ratios):
// - the steps: a flash begins and ends at times of its own, so its step falls on any of the camera's pictures
//   alike, on one frame in P of a camera at P frames a picture where every frame is a picture of its own; a step the
//   rhythm leaves off its frames is no camera's;
// - the changes, by their size: the frames a rhythm calls repeats are copies, changed only by what the encoder does
//   to them, a small part of what a new picture brings; where they change the picture that little, how far its new
//   pictures' changes lie above its repeats' (in standard errors of their ranks) speaks for it, and where they do
//   not, how far they lie above what copies could change speaks against it. Frames are ranked only among frames the
//   encoder treats alike (the decoder's kind of each, and a 'B' frame's place in its run): an encoder's own pattern
//   of frames coded finer or coarser is no camera; where it codes the camera's new pictures and its copies as
//   frames of different kinds, the changes tell nothing of the camera, and the steps and the frames' own changes
//   must;
// - the frames whose own change or light tells a new picture or a repeat (FrameChanges), as the rhythm calls them; an
//   encoder keeps some pictures as they were (at a share learnt from the frames).
// Where none of that shows a camera (a still picture), the steps alone may: a flash's rise and fall as one, the
// changes only against. Such a rhythm is given apart, for the measurement to weigh against the flashes' delays.
// A recorder that stores pictures a little off their due time (a jitter) moves some of them across the rhythm's
// edges; the recording must show that: frames near the edges that change the picture as copies and as new pictures
// in the shares the jitter gives, and no more steps there than it moves. A rhythm stands where its evidence beats
// the log of the number of rhythms the search tries (what the best of them reaches by chance) by a margin.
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

// Frames per picture tried; a camera at an eighth of the file's rate is the slowest one worth telling. Below 1.15
// frames per picture at most one picture in seven lasts two frames: so few copies are no match for an encoder's own
// pattern of frames coded coarser (the flashes' steps miss them as easily), and they move a result by a fourteenth of
// half a frame at most.
constexpr double kMinFrames = 1.15;
constexpr double kMaxFrames = 8.0;
// The coarse search folds the frames into bins of a sixteenth of a frame (the jitter's own step), and steps through
// the frames per picture so finely that over the whole stretch the fold moves by an eighth of a frame at most (two
// bins: a window of a frame keeps most of its frames). It looks at the middle of a longer stretch first (its cost
// grows with the square of the frames it looks at; 1800 frames are 30 s at 60 fps), then at each peak there again
// over the whole stretch.
constexpr int kBins = 16;
constexpr double kGridShift = 0.125;
constexpr long long kCoarseFrames = 1800;
// Frames each class needs (a difference of means in standard errors holds from about eight on), and frames of one
// kind needed to rank them among themselves (fewer leave ranks too coarse to tell a class of eight).
constexpr int kMinClass = 8;
constexpr int kMinRole = 16;
// A recorder stores a picture at most half a frame off its due time (one that stamps pictures as they arrive, a
// few milliseconds); tried in sixteenths of a frame, each a freedom of the fit that must win what the best of the
// jitters tried wins by chance.
constexpr int kJitterSteps = 8;
constexpr double kMaxJitter = 0.5;
const double kJitterCost = std::log(double(kJitterSteps + 1));
// A step is a new picture for sure: a rhythm may leave one of them off its frames (misread), or one in fifty.
constexpr double kStrayShare = 0.02;
// What the frames whose own change tells say against a rhythm, for each one it calls wrongly (beyond its jitter): as
// a likelihood of e^-10 at least, so that a frame the encoder left odd costs a rhythm what about five steps of a
// camera at eight frames a picture (log 8 each) win, not all of them.
constexpr double kWildFrame = -10.0;
// Steps needed to fit a rhythm.
constexpr size_t kMinSteps = 6;
// Cameras and recorders run at set rates: a ratio of small whole numbers (5 frames for 2 pictures, up to cycles of
// 12 pictures) is taken for the best fit where its evidence is this close.
constexpr int kMaxCycle = 12;
constexpr double kRatioSlack = 2.0;
// Peaks of the coarse search looked at closely, the strongest first (a camera's rhythm, its multiples and its parts
// are a handful); and at each number of frames per picture, the windows whose evidence is largest without jitter (the
// rhythm's own window is among the first few; a jitter moves its best start by a window or two).
constexpr size_t kMaxPeaks = 16;
constexpr size_t kMaxWindows = 64;
// A faster rhythm nests a slower one where it calls new this share of the frames the slower calls new, at least (a
// recorder's jitter moves up to a quarter of the pictures across the slower one's edges).
constexpr double kNested = 0.75;
// A picture stored again is a copy: what changes it is the encoder's work, a small part of what a new picture of the
// camera brings (its noise, its light). The frames a rhythm calls repeats must change the picture on average at most
// this share of what the frames it calls new change it; an encoder's or a lamp's swing of a few percent is no
// camera, however regular.
constexpr double kCopyShare = 0.75;
// The changes in their own units: a tenth of the frames change the picture by more than one unit (the camera's new
// pictures are a tenth of the frames or more, so the unit is a new picture's change, not a copy's); a frame that
// changes it by more than this many units (something passing by) counts as this many: new pictures' changes lie
// within a factor of two of each other, so three leaves each its weight and a passer-by not more.
constexpr double kSizeQuantile = 0.9;
constexpr double kMaxSize = 3.0;
// A frame whose change is at least this many units looks like a new picture, one below like a copy: halfway between
// a copy's change (near none) and a new picture's (about one).
constexpr double kLooksNew = 0.5;

// The usable frames of the stretch the steps span, each with its change as a centred rank of unit variance among
// the frames alike to the encoder (which frames change more, whatever a lossy encoder makes of the amounts; 0 where
// too few frames are alike), two ways: among the frames of the decoder's kind and among those of one place in the
// encoder's pattern (`frameRoles`); and a third, among all frames, that finds where to look and counts only for a
// rhythm the steps alone tell (an encoder's pattern shows in it as much as a camera); as a size in the changes' own
// units (how much of a new picture's change); and what its own change tells (centred, of unit variance).
struct Frames {
    static constexpr int kWays = 3, kAlike = 2;
    std::vector<long long> index;
    std::vector<double> score[kWays], told, size;
    double sum[kWays] = {}, squares[kWays] = {}, toldSum = 0, sizeSum = 0, sizeSquares = 0;

    void add(long long k, const double (&s)[kWays], double t, double z)
    {
        index.push_back(k);
        for (int w = 0; w < kWays; ++w) {
            score[w].push_back(s[w]);
            sum[w] += s[w];
            squares[w] += s[w] * s[w];
        }
        told.push_back(t);
        size.push_back(z);
        toldSum += t;
        sizeSum += z;
        sizeSquares += z * z;
    }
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
    std::vector<long long> frames;
    std::vector<int> byKind, byRole;
    for (long long k = std::max(0LL, from); k < to && k < (long long)usable.size() && k < (long long)changes.size();
         ++k) {
        if (!usable[size_t(k)])
            continue;
        const int role = size_t(k) < roles.size() ? roles[size_t(k)] : 0;
        frames.push_back(k);
        byRole.push_back(role);
        byKind.push_back(role >= 256 ? role / 256 : role);
    }
    const size_t n = frames.size();
    const std::vector<double> kind = ranksWithin(changes, frames, byKind), role = ranksWithin(changes, frames, byRole);
    const std::vector<double> all = ranksWithin(changes, frames, std::vector<int>(n, 0));
    std::vector<float> sorted;
    for (long long k : frames)
        sorted.push_back(changes[size_t(k)]);
    double unit = 0;
    if (n > 0) {
        const size_t at = size_t(kSizeQuantile * double(n - 1));
        std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(at), sorted.end());
        unit = sorted[at];
    }

    std::vector<double> told(n);
    double toldMean = 0, toldSquares = 0;
    for (size_t i = 0; i < n; ++i) {
        told[i] = says.tells(size_t(frames[i]));
        toldMean += told[i];
        toldSquares += told[i] * told[i];
    }
    toldMean /= double(std::max<size_t>(1, n));
    const double spread = std::sqrt(std::max(0.0, toldSquares / double(std::max<size_t>(1, n)) - toldMean * toldMean));

    Frames f;
    for (size_t i = 0; i < n; ++i) {
        const double scores[Frames::kWays] = {kind[i], role[i], all[i]};
        f.add(frames[i], scores, spread > 0 ? (told[i] - toldMean) / spread : 0.0,
              unit > 0 ? std::min(kMaxSize, double(changes[size_t(frames[i])]) / unit) : 0.0);
    }
    return f;
}

// The frames of `f` from frame `from` to frame `to` (exclusive), with sums of their own.
Frames stretchOf(const Frames& f, long long from, long long to)
{
    Frames part;
    for (size_t i = 0; i < f.index.size(); ++i)
        if (f.index[i] >= from && f.index[i] < to) {
            const double scores[Frames::kWays] = {f.score[0][i], f.score[1][i], f.score[2][i]};
            part.add(f.index[i], scores, f.told[i], f.size[i]);
        }
    return part;
}

// Whether frames that change the picture by `repeats` on average against `news` (in the changes' units) are copies.
bool copiesBy(double repeats, double news)
{
    return news > 0 && repeats <= kCopyShare * news;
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
    return p > 0 ? std::max(kWildFrame, std::log(p)) : kWildFrame;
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
    double sum = kWildFrame * double(firstAll - first.count(from, to)) + timesLog(firstIn, 1 - kept) +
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

// The coarse look at one number of frames per picture, for where to look closely: the largest evidence of the changes
// ranked among all frames (and of what single frames tell, as a separation too) for a window one frame wide whose
// repeats change the picture as copies (or that holds every step, where they say `stepsSay`), over the windows that
// hold every step within half a frame. 0 when none.
double coarseEvidence(double P, const std::vector<long long>& steps, const Frames& f, double stepsSay,
                      std::vector<double>& bin, std::vector<int>& count, std::vector<int>& stepBins, bool stepsAlone)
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
    if (stepsAlone) {
        // What the steps say where nothing else does: each on a frame the rhythm calls new, where a camera at the
        // file's rate puts it one time in P; a flash's fall follows its rise by the flash's length, so the two count
        // as one.
        for (int i = 0; i < nb; ++i)
            if (stepsIn(i, kBins) == A)
                return A / 2.0 * std::log(P);
        return 0.0;
    }

    // Per bin: the scores of each way, what the frames tell, and the changes' sizes.
    constexpr int kWays = Frames::kWays, kSums = kWays + 2;
    bin.assign(size_t(kSums * nb), 0.0);
    count.assign(size_t(nb), 0);
    double pos = positiveMod(double(f.index.front()), P);
    long long last = f.index.front();
    for (size_t i = 0; i < f.index.size(); ++i) {
        pos += double(f.index[i] - last);
        last = f.index[i];
        while (pos >= P)
            pos -= P;
        const size_t b = size_t(std::min(nb - 1, int(pos / w)));
        for (int s = 0; s < kWays; ++s)
            bin[size_t(s * nb) + b] += f.score[s][i];
        bin[size_t(kWays * nb) + b] += f.told[i];
        bin[size_t((kWays + 1) * nb) + b] += f.size[i];
        ++count[b];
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
        if (std::min(A, stepsIn(i - reach, kBins + 2 * reach)) == A && in > 0 && in < all) {
            const bool ranked = copiesBy((f.sizeSum - sumIn[kWays + 1]) / (all - in), sumIn[kWays + 1] / in) ||
                                (stepsIn(i, kBins) == A && A * std::log(P) >= stepsSay);
            const double z = ranked ? separation(sumIn[2], in, f.sum[2], all) : 0.0;
            const double t = separation(sumIn[kWays], in, f.toldSum, all);
            best = std::max(best, z * z / 2 + t * t / 2);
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
    // The picture shows nothing of the camera: only the steps speak, a flash's rise and fall as one (the fall follows
    // the rise by the flash's own length), on the rhythm's frames as they are (nothing shows a recorder's jitter).
    bool stepsAlone = false;

    // What the steps alone must say of a rhythm (each on its new frames, a factor P against a camera at the file's
    // rate) for the changes to be ranked where its repeats change the picture as much as new pictures: beyond chance
    // by a hint. A camera's copies may change as much as its new pictures where the encoder wiped its noise from both;
    // the steps, which fall on both sides of any rhythm of a camera at the file's rate, then tell that they are copies.
    double stepsSay() const { return chance + CameraRhythm::kHint; }
};

// The frames folded at P, over three turns from one turn back (any window with the reach of its jitter is a run),
// with prefix sums of what a window's weights are taken against: the frames, their places and squared places, the
// frames that look new, and the scores and the sizes, each also times the places.
struct Fold {
    std::vector<double> u, count, place, place2, looksNew, size, score[Frames::kWays], scorePlaced[Frames::kWays];
    std::vector<std::pair<double, size_t>> folded;

    // Folds the frames at P; the lists keep their room from fold to fold.
    void build(const Frames& f, double P)
    {
        const size_t n = f.index.size();
        folded.resize(n);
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
        u.resize(3 * n);
        static_assert(Frames::kWays == 3, "every way's lists are set up here");
        for (std::vector<double>* v : {&count, &place, &place2, &looksNew, &size, &score[0], &score[1], &score[2],
                                       &scorePlaced[0], &scorePlaced[1], &scorePlaced[2]}) {
            v->resize(3 * n + 1);
            v->front() = 0;
        }
        for (size_t i = 0; i < 3 * n; ++i) {
            const double x = folded[i % n].first + P * (double(i / n) - 1.0);
            const size_t k = folded[i % n].second;
            u[i] = x;
            count[i + 1] = count[i] + 1;
            place[i + 1] = place[i] + x;
            place2[i + 1] = place2[i] + x * x;
            looksNew[i + 1] = looksNew[i] + (f.size[k] >= kLooksNew ? 1 : 0);
            size[i + 1] = size[i] + f.size[k];
            for (int w = 0; w < Frames::kWays; ++w) {
                score[w][i + 1] = score[w][i] + f.score[w][k];
                scorePlaced[w][i + 1] = scorePlaced[w][i] + f.score[w][k] * x;
            }
        }
    }
    size_t at(double x) const { return size_t(std::lower_bound(u.begin(), u.end(), x) - u.begin()); }
    // The sum of a prefix list over the frames folded on [from, to).
    double over(const std::vector<double>& prefix, double from, double to) const
    {
        return to > from ? prefix[at(to)] - prefix[at(from)] : 0.0;
    }
};

// Where the frames the window [x, x + 1) calls repeats change the picture as copies against those it calls new (without
// jitter: a jitter moves a few frames across the edges, it makes no copies), `shown`; where not, the changes speak
// against the rhythm: by how many standard errors its repeats change the picture more than copies could (-z^2 / 2).
// Frames that change it as much as new pictures are no copies, the surer the more of them there are and the less the
// changes spread.
double copiesDenied(const Fold& fold, const Frames& f, double x, bool& shown)
{
    shown = false;
    const double n = double(f.index.size()), in = fold.over(fold.count, x, x + 1);
    if (in < 1 || in > n - 1)
        return 0.0;
    const double sizeIn = fold.over(fold.size, x, x + 1);
    const double news = sizeIn / in, repeats = (f.sizeSum - sizeIn) / (n - in);
    shown = copiesBy(repeats, news);
    if (shown)
        return 0.0;
    const double mean = f.sizeSum / n, spread = std::sqrt(std::max(1e-12, f.sizeSquares / n - mean * mean));
    const double z = (repeats - kCopyShare * news) / (spread * std::sqrt(1 / in + 1 / (n - in)));
    return -z * z / 2;
}

// What the changes say of the window [x, x + 1) at jitter e, where its repeats are copies. Each frame is new by the
// rhythm with the chance the window gives its place: 1 well inside, 0 beyond the reach of the jitter, and in between
// near its edges, as far as a picture due there may move (as a step's fit). The changes speak where they follow those
// chances: the association of the frames' scores with them, in standard errors (z^2 / 2). A jitter gets no frames
// for free: frames near the edges count as a mix. `allFrames`: the frames ranked all together count too, for a
// rhythm the steps alone tell (where the encoder fits its pattern to the camera's pictures, its new pictures and
// its copies are frames of different kinds, and only all frames together show them apart).
double changesAt(const Fold& fold, const Frames& f, double x, double e, bool allFrames = false)
{
    const double n = double(f.index.size());
    struct Zone {
        double from, to, a, b;  // the frames on [from, to) are new with the chance a + b u
    };
    Zone zones[3];
    int count = 0;
    if (e > 0) {
        zones[count++] = {x - e, x + e, (e - x) / (2 * e), 1 / (2 * e)};
        zones[count++] = {x + 1 - e, x + 1 + e, (1 + e + x) / (2 * e), -1 / (2 * e)};
    }
    zones[count++] = {x + e, x + 1 - e, 1.0, 0.0};
    double w = 0, w2 = 0, ws[Frames::kWays] = {};
    for (int i = 0; i < count; ++i) {
        const Zone& zone = zones[i];
        const double m = fold.over(fold.count, zone.from, zone.to), sumU = fold.over(fold.place, zone.from, zone.to);
        w += zone.a * m + zone.b * sumU;
        w2 += zone.a * zone.a * m + 2 * zone.a * zone.b * sumU +
              zone.b * zone.b * fold.over(fold.place2, zone.from, zone.to);
        for (int s = 0; s < Frames::kWays; ++s)
            ws[s] += zone.a * fold.over(fold.score[s], zone.from, zone.to) +
                     zone.b * fold.over(fold.scorePlaced[s], zone.from, zone.to);
    }
    if (w < kMinClass || n - w < kMinClass)
        return 0.0;
    const double meanW = w / n, varW = w2 / n - meanW * meanW;
    if (!(varW > 1e-12))
        return 0.0;
    // The lesser of the two ways: where the encoder's pattern alone sets frames apart, one of them shows none.
    auto way = [&](int s) {
        const double mean = f.sum[s] / n, var = f.squares[s] / n - mean * mean;
        return var > 1e-12 ? std::max(0.0, (ws[s] / n - meanW * mean) / std::sqrt(varW * var) * std::sqrt(n)) : 0.0;
    };
    double z = 1e300;
    for (int s = 0; s < Frames::kAlike; ++s)
        z = std::min(z, way(s));
    if (allFrames)
        z = std::max(z, way(Frames::kAlike));
    return z * z / 2;
}

// What the frames near a window's edges say of a jitter e against none: a recorder that stores pictures off their due
// time leaves, at each place near an edge, some frames that change the picture as copies and some as new pictures, in
// the share the jitter gives that place; without jitter, all of them as one. A frame looks new where its change is at
// least kLooksNew; it looks wrong as often as the frames well inside and well beyond the window do. Each quarter near
// the edges counts by its frames that look new against the share each way expects (the log of the likelihood ratio,
// where it speaks against the jitter: what the frames deny it).
double jitterShown(const Fold& fold, double x, double e, double P)
{
    const double inside = fold.over(fold.count, x + e, x + 1 - e), beyond = fold.over(fold.count, x + 1 + e, x - e + P);
    const double newInside = fold.over(fold.looksNew, x + e, x + 1 - e);
    const double newBeyond = fold.over(fold.looksNew, x + 1 + e, x - e + P);
    // Too few such frames to tell: a frame's look is right three times in four.
    const double eta = inside + beyond >= 2 * kMinClass
                           ? std::clamp((inside - newInside + newBeyond) / (inside + beyond), 0.01, 0.49)
                           : 0.25;
    // The four quarters: [x - e, x) and [x + 1, x + 1 + e) are beyond the window (new by the jitter with a chance
    // from 0 up to a half, on average a quarter), [x, x + e) and [x + 1 - e, x + 1) inside it (three quarters).
    const struct {
        double from, to, share;
        bool inside;
    } quarters[] = {{x - e, x, 0.25, false}, {x, x + e, 0.75, true}, {x + 1 - e, x + 1, 0.75, true},
                    {x + 1, x + 1 + e, 0.25, false}};
    double sum = 0;
    for (const auto& q : quarters) {
        const double frames = fold.over(fold.count, q.from, q.to), news = fold.over(fold.looksNew, q.from, q.to);
        const double withJitter = q.share * (1 - eta) + (1 - q.share) * eta, without = q.inside ? 1 - eta : eta;
        sum += news * std::log(withJitter / without) + (frames - news) * std::log((1 - withJitter) / (1 - without));
    }
    return sum;
}

// The best window at P exactly: the frames and steps folded and sorted, and every distinct window counted from them
// (its members change only where its start or end passes a frame or a step).
bool fitAt(double P, const Known& known, const Frames& f, Fit& fit, Fold& fold)
{
    const std::vector<long long>& steps = known.steps;
    const size_t n = f.index.size();
    fold.build(f, P);
    std::vector<double> places(steps.size());
    for (size_t i = 0; i < steps.size(); ++i)
        places[i] = positiveMod(double(steps[i]), P);
    std::sort(places.begin(), places.end());

    // Window starts: at each place of a frame or a step, and one frame before it.
    std::vector<double> starts;
    starts.reserve(2 * (n + places.size()));
    for (size_t i = n; i < 2 * n; ++i) {
        starts.push_back(fold.u[i]);
        starts.push_back(positiveMod(fold.u[i] - 1.0, P));
    }
    for (double v : places) {
        starts.push_back(v);
        starts.push_back(positiveMod(v - 1.0, P));
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end(), [](double a, double b) { return b - a < 1e-9; }),
                 starts.end());

    // The evidence of every window without jitter, against every frame being a picture of its own (where the frames
    // told repeats are pictures the encoder kept), each step off it as a misread; then, for the windows of the most,
    // at the jitter that fits best, where the steps decide.
    const Places first(known.first, P), again(known.again, P), stepPlaces(steps, P);
    const double told = double(known.first.size() + known.again.size());
    const double keptByAll = double(known.again.size()) / told;
    const double byAll = timesLog(double(known.first.size()), 1 - keptByAll) +
                         timesLog(double(known.again.size()), keptByAll);
    const double all = double(steps.size()), stepsSay = known.stepsSay();
    // `strict`: the steps decide (else the windows are only ranked, for a jitter to be tried on the best).
    // `cap`: what the changes may say at most. A jitter makes a few frames near the edges a mix, which in faint
    // pictures a few frames' ranks may fit a little better by chance: it may lower what the changes say of a window,
    // never raise it; the steps and the frames whose own change tells must call for it.
    auto evidenceAt = [&](double x, double e, bool strict, double cap) {
        const double held = double(stepPlaces.count(x - e, x + 1.0 + e));
        // Where the steps alone speak, only the windows that hold them are worth ranking.
        if ((strict || known.stepsAlone) && all - held > std::max(1.0, kStrayShare * all))
            return -1e300;
        // The steps only a jitter puts on the rhythm's frames are pictures it stored off their due time: a share e / 2
        // of them (a quarter of e early, a quarter late). Many more are steps the jitter is made up for.
        if (strict && e > 0) {
            const double off = held - double(stepPlaces.count(x, x + 1.0)), share = e / 2;
            if (off > all * share + 2 * std::sqrt(all * share * (1 - share)) + 1)
                return -1e300;
        }
        // A jitter is a recorder's storing pictures a frame off their time, which the frames near the edges must show;
        // a lamp's or an encoder's pattern leaves each place alike and shows none.
        const double shown = e > 0 ? jitterShown(fold, x, e, P) : 0.0;
        if (e > 0 && !(shown > 0))
            return -1e300;
        bool copies = false;
        const double denied = copiesDenied(fold, f, x, copies);
        const bool stepsTell = !known.stepsAlone && e == 0 && held == all && held * std::log(P) >= stepsSay;
        const double changes = copies ? std::min(cap, changesAt(fold, f, x, e, stepsTell))
                               : stepsTell ? changesAt(fold, f, x, 0.0, true)
                                           : denied;
        return (known.stepsAlone ? std::min(0.0, changes) : changes) +
               firstFramesAt(first, again, x, e) - byAll +
               (known.stepsAlone ? held / 2 : held) * std::log(P) +
               (e > 0 ? -kJitterCost : 0.0);
    };
    struct Window {
        double said, start, room, changes;
    };
    std::vector<Window> windows;
    windows.reserve(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
        // The window keeps its frames and steps from the start before on up to this one: its middle stands for it,
        // with no frame on its edges.
        const double before = i > 0 ? starts[i - 1] : starts.back() - P;
        const double x = positiveMod((before + starts[i]) / 2, P);
        const double said = evidenceAt(x, 0.0, false, 1e300);
        bool copies = false;
        if (said > -1e300)
            copiesDenied(fold, f, x, copies);
        windows.push_back({said, x, (starts[i] - before) / 2, copies ? changesAt(fold, f, x, 0.0) : 0.0});
    }
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.said > b.said; });
    if (windows.size() > kMaxWindows)
        windows.resize(kMaxWindows);
    fit = Fit();
    fit.P = P;
    // With a jitter, where in its room the window starts weighs the frames near its edges: a few places across it.
    const int jitters = known.stepsAlone ? 0 : jitterSteps(P);
    for (const Window& w : windows)
        for (int j = 0; j <= jitters; ++j) {
            const double e = kMaxJitter * j / kJitterSteps;
            for (int at = j == 0 ? 0 : -2; at <= (j == 0 ? 0 : 2); ++at) {
                const double x = w.start + w.room * 0.999 * at / 2;
                const double evidence = evidenceAt(x, e, true, j == 0 ? 1e300 : w.changes);
                if (evidence > fit.evidence + 1e-12) {
                    fit.evidence = evidence;
                    fit.start = x;
                    fit.room = at == 0 ? w.room : 0.0;
                    fit.jitter = e;
                }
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

// The numbers of frames per picture tried over a stretch of `span` frames: so finely that over the stretch the fold
// moves by kGridShift of a frame at most. `tried` counts the rhythms among them (each with its windows).
std::vector<double> gridFor(double span, double* tried)
{
    const double ratio = 1.0 + kGridShift / span;
    std::vector<double> grid;
    double count = 0;
    for (double P = kMinFrames; P <= kMaxFrames; P *= ratio) {
        grid.push_back(P);
        count += std::max(kBins, int(std::lround(kBins * P)));
    }
    if (tried)
        *tried = count;
    return grid;
}

// The coarse evidence at every number of frames per picture of `grid`, on every core, and the grid's peaks (a value
// no neighbour within three exceeds) of at least `least`, the strongest first, at most `most` of them.
std::vector<size_t> coarsePeaks(const std::vector<double>& grid, const std::vector<long long>& steps, const Frames& f,
                                double stepsSay, double least, size_t most, std::vector<double>& coarse,
                                bool stepsAlone)
{
    coarse.assign(grid.size(), 0.0);
    inParallel(grid.size(), 256, 4096, [&](size_t from, size_t to) {
        std::vector<double> bin;
        std::vector<int> count, stepBins;
        for (size_t i = from; i < to; ++i)
            coarse[i] = coarseEvidence(grid[i], steps, f, stepsSay, bin, count, stepBins, stepsAlone);
    });
    const size_t g = grid.size();
    std::vector<size_t> peaks;
    for (size_t i = 0; i < g; ++i) {
        if (coarse[i] < least || coarse[i] <= 0)
            continue;
        bool peak = true;
        for (size_t j = (i >= 3 ? i - 3 : 0); j <= std::min(g - 1, i + 3) && peak; ++j)
            peak = j < i ? coarse[j] < coarse[i] : coarse[j] <= coarse[i];
        if (peak)
            peaks.push_back(i);
    }
    std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return coarse[a] > coarse[b]; });
    if (peaks.size() > most)
        peaks.resize(most);
    return peaks;
}

// Whether any rhythm's repeats can change the picture as little as copies against its new pictures: the fewest
// repeats a rhythm has (one frame in kMinFrames) up to the most (all but one in kMaxFrames), taken from the frames
// that change it least, against the rest.
bool copiesPossible(const Frames& f)
{
    std::vector<double> sizes = f.size;
    std::sort(sizes.begin(), sizes.end());
    const size_t n = sizes.size();
    double below = 0;
    const size_t fewest = size_t(std::ceil(double(n) * (1 - 1 / kMinFrames)));
    const size_t most = size_t(double(n) * (1 - 1 / kMaxFrames));
    for (size_t m = 1; m < n && m <= most; ++m) {
        below += sizes[m - 1];
        if (m >= fewest && copiesBy(below / double(m), (f.sizeSum - below) / double(n - m)))
            return true;
    }
    return false;
}

// Every frame changes the picture as a new one: at most one in fifty changes it by less than half of what new pictures
// do, where a rhythm of the fewest copies tried (one frame in kMinFrames) has one in eight. The picture then says it
// holds no copies, and the steps alone have nothing to add.
bool everyFrameNew(const Frames& f)
{
    size_t looksCopy = 0;
    for (double z : f.size)
        looksCopy += z < kLooksNew ? 1 : 0;
    return 50 * looksCopy <= f.size.size();
}

// The rhythm the evidence tells best: each number of frames per picture on a coarse grid, each peak of that fitted
// exactly. `known.chance` becomes the log of the number of rhythms the search tries (each number of frames per
// picture with each of its windows, over the whole stretch), which the best of them reaches by chance alone.
Fit bestFit(Known& known, const Frames& f)
{
    const std::vector<long long>& steps = known.steps;
    const double span = double(f.index.back() - f.index.front() + 1);
    const double ratio = 1.0 + kGridShift / span;
    double tried = 0;
    std::vector<double> grid = gridFor(span, &tried);
    known.chance = std::log(tried);
    const double stepsSay = known.stepsSay();
    std::vector<double> coarse;
    std::vector<size_t> peaks;
    if (span <= double(kCoarseFrames)) {
        peaks = coarsePeaks(grid, steps, f, stepsSay, known.chance / 2, kMaxPeaks, coarse, known.stepsAlone);
    } else {
        // The middle of the stretch, then close around each of its peaks (three of its grid's steps either way) at the
        // whole stretch's grid.
        const long long middle = (f.index.front() + f.index.back()) / 2;
        const long long from = middle - kCoarseFrames / 2, to = from + kCoarseFrames;
        const Frames part = stretchOf(f, from, to);
        std::vector<long long> partSteps;
        for (long long s : steps)
            if (s >= from && s < to)
                partSteps.push_back(s);
        const std::vector<double> partGrid = gridFor(double(kCoarseFrames), nullptr);
        std::vector<double> partCoarse;
        const double partRatio = 1.0 + kGridShift / double(kCoarseFrames);
        grid.clear();
        if (part.index.size() >= size_t(4 * kMinClass))
            for (size_t i :
                 coarsePeaks(partGrid, partSteps, part, stepsSay, 0.0, 2 * kMaxPeaks, partCoarse, known.stepsAlone))
                for (double P = partGrid[i] / std::pow(partRatio, 3.0); P <= partGrid[i] * std::pow(partRatio, 3.0);
                     P *= ratio)
                    grid.push_back(P);
        std::sort(grid.begin(), grid.end());
        grid.erase(std::unique(grid.begin(), grid.end()), grid.end());
        peaks = coarsePeaks(grid, steps, f, stepsSay, known.chance / 2, kMaxPeaks, coarse, known.stepsAlone);
    }

    std::vector<Fit> found(peaks.size());
    auto refine = [&](size_t p) {
        // Half the bins' width either way, at the whole stretch's grid.
        const double from = grid[peaks[p]] / std::pow(ratio, kBins / 2), to = grid[peaks[p]] * std::pow(ratio, kBins / 2);
        Fold fold;
        std::vector<Fit> fits;
        const int count = 2 * kBins;
        for (int s = 0; s <= count; ++s) {
            Fit fit;
            if (fitAt(from + (to - from) * s / count, known, f, fit, fold))
                fits.push_back(fit);
        }
        if (fits.empty())
            return;
        size_t best = 0;
        for (size_t t = 1; t < fits.size(); ++t)
            if (fits[t].evidence > fits[best].evidence + 1e-9)
                best = t;
        // A rhythm whose pictures repeat their places fits as well over a band: its middle, where the far frames
        // stay in place.
        size_t first = best, last = best;
        while (first > 0 && fits[first - 1].evidence >= fits[best].evidence - 1e-9)
            --first;
        while (last + 1 < fits.size() && fits[last + 1].evidence >= fits[best].evidence - 1e-9)
            ++last;
        Fit chosen = fits[(first + last) / 2];
        // Where only the steps speak, every rhythm a little slower than the camera's that still holds them all fits
        // better by the steps (each a factor P): the camera's own set rate may lie a tenth off, and lose what the steps
        // say over that tenth.
        const double near = known.stepsAlone ? 0.1 : 0.0;
        const double slack = std::max(kRatioSlack, double(known.steps.size()) / 2 * std::log(1 + near));
        for (int q = 1; q <= kMaxCycle; ++q) {
            const double whole = std::round(chosen.P * q) / q;
            Fit exact;
            if (whole >= std::min(from, chosen.P * (1 - near)) && whole <= std::max(to, chosen.P * (1 + near)) &&
                fitAt(whole, known, f, exact, fold) &&
                exact.evidence >= fits[best].evidence - slack) {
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
    // Two sure rhythms of which one calls new every frame the other calls new, and more (a rhythm at a part of the
    // camera's picture time, or one that calls some of its copies new too), differ only in the frames the faster one
    // alone calls new. Where those change the picture as copies against the frames both call new, the slower one is
    // the camera's.
    auto calls = [](const Fit& fit, long long k) {
        return positiveMod(positiveMod(double(k), fit.P) - fit.start + 1e-9, fit.P) < 1.0;
    };
    // Whether the two are so nested and the disputed frames are copies.
    auto copiesDisputed = [&](const Fit& slow, const Fit& fast) {
        double news = 0, both = 0, disputed = 0, bothSize = 0, disputedSize = 0;
        for (size_t i = 0; i < f.index.size(); ++i) {
            const bool slowNew = calls(slow, f.index[i]), fastNew = calls(fast, f.index[i]);
            news += slowNew ? 1 : 0;
            if (slowNew && fastNew) {
                ++both;
                bothSize += f.size[i];
            } else if (fastNew) {
                ++disputed;
                disputedSize += f.size[i];
            }
        }
        return news > 0 && both >= kNested * news && both >= kMinClass && disputed >= kMinClass &&
               copiesBy(disputedSize / disputed, bothSize / both);
    };
    auto sure = [&](const Fit& fit) { return fit.evidence - known.chance >= CameraRhythm::kSure; };
    const Fit* slower = nullptr;
    for (const Fit& fit : found)
        if (fit.P > best.P * 1.02 && sure(fit) && (!slower || fit.P > slower->P) && copiesDisputed(fit, best))
            slower = &fit;
    return slower ? *slower : best;
}

} // namespace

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
    // Without frames whose own change tells, the changes speak for a rhythm only where some frames could be copies.
    // Where they do not show a camera, the steps still may: a slower camera's pictures first show only in some
    // frames, and the flashes' steps fall on none but those (the measurement checks such a rhythm against the
    // flashes' agreement on one delay).
    const bool changesTell = known.first.size() > at.size() || !known.again.empty() || copiesPossible(f);
    Fit fit = changesTell ? bestFit(known, f) : Fit();
    if (fit.evidence - known.chance < CameraRhythm::kSure && !everyFrameNew(f)) {
        Known alone = known;
        alone.stepsAlone = true;
        const Fit bySteps = bestFit(alone, f);
        if (bySteps.evidence - alone.chance >= CameraRhythm::kHint) {
            CameraRhythm r;
            r.framesPerPicture = bySteps.P;
            r.phase = bySteps.start;
            r.phaseRoom = bySteps.room;
            r.evidence = bySteps.evidence - alone.chance;
            r.bySteps = true;
            return r;
        }
    }
    if (fit.evidence - known.chance < CameraRhythm::kHint)
        return none;
    CameraRhythm r;
    r.framesPerPicture = fit.P;
    r.phase = fit.start;
    r.jitter = fit.jitter;
    r.phaseRoom = fit.room;
    r.evidence = fit.evidence - known.chance;
    r.sure = r.evidence >= CameraRhythm::kSure;
    r.hint = !r.sure;
    return r;
}

} // namespace ondrix
