// Flash times from the flashing area's luma, and which frames show a picture the camera took.
#include "FlashSearch.h"

#include <algorithm>
#include <cmath>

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

namespace {

// Steps of the flashing area above this part of its swing are the flashes' own: the frames around them tell nothing
// about the camera (a step outweighs everything else, and the frame after it still carries the encoder's
// refinement of it).
constexpr double kEdgeStep = 0.05;
// The steps that show the rhythm's phase at a flash: those within this many seconds of it. A camera's clock drifts
// slowly against the file's, and a few flashes either side sample every place of a picture in the rhythm.
constexpr double kNearSeconds = 3.0;
// Phases tried at a flash: within half a frame of the rhythm's own, in steps of this.
constexpr double kPhaseStep = 1.0 / 64;

// The frames a picture due at frame `due` (a real number) may first show in: the first frame at or after its time,
// and the one before or after where the recorder stores pictures up to `jitter` frames off their time.
void storedIn(double due, double jitter, std::vector<long long>& out)
{
    const long long k = (long long)std::ceil(due - 1e-9);
    out.push_back(k);
    if (double(k) - due < jitter)
        out.push_back(k + 1);
    if (due - double(k - 1) <= jitter)
        out.push_back(k - 1);
}

// Some picture of the rhythm at `phase` is stored at frame s (of those due within a frame and a half of it).
bool holds(const CameraRhythm& r, double phase, double jitter, long long s, std::vector<long long>& frames)
{
    const double P = r.framesPerPicture;
    const double j0 = std::floor((double(s) - phase) / P);
    for (double j = j0 - 1; j <= j0 + 1; ++j) {
        frames.clear();
        storedIn(phase + j * P, jitter, frames);
        if (std::find(frames.begin(), frames.end(), s) != frames.end())
            return true;
    }
    return false;
}

// The phases within half a frame of the rhythm's own at which its pictures are stored at every step of `near`.
std::vector<double> phasesHolding(const CameraRhythm& r, double jitter, const std::vector<size_t>& near)
{
    std::vector<double> out;
    std::vector<long long> frames;
    auto fits = [&](double phase) {
        for (size_t s : near)
            if (!holds(r, phase, jitter, (long long)s, frames))
                return false;
        return true;
    };
    if (fits(r.phase))
        return {r.phase};
    for (double d = -0.5; d <= 0.5 + 1e-9; d += kPhaseStep)
        if (fits(r.phase + d))
            out.push_back(r.phase + d);
    return out;
}

// Where the last dark picture before the first bright frame `b` may first show: the frames the picture before the one
// stored at `b` may be stored in, by the rhythm where it holds the steps around `b`, else by every phase near its
// own that holds them (a camera whose clock wanders), else by the rhythm alone. Where pictures are stored off their
// due time, they were due anywhere in the room the frames leave the phase.
std::vector<long long> pictureBefore(const CameraRhythm& r, double jitter, long long b, const std::vector<size_t>& near)
{
    const double P = r.framesPerPicture;
    std::vector<long long> out, frames;
    std::vector<double> phases = phasesHolding(r, jitter, near);
    if (phases.empty())
        phases.push_back(r.phase);
    const double room = jitter > 0 ? r.phaseRoom : 0.0;
    for (double held : phases)
        for (int s = -2; s <= 2; ++s) {
            const double phase = held + room * s / 2;
            const double j0 = std::floor((double(b) - phase) / P);
            for (double j = j0 - 1; j <= j0 + 1; ++j) {
                frames.clear();
                storedIn(phase + j * P, jitter, frames);
                if (std::find(frames.begin(), frames.end(), b) == frames.end())
                    continue;
                // The picture before, and where it may have landed in the frame of the bright one (two pictures in
                // one frame: the later is stored), the one before that.
                for (double before = j - 1; before >= j - 2; --before) {
                    frames.clear();
                    storedIn(phase + before * P, jitter, frames);
                    bool overwritten = false;
                    for (long long a : frames) {
                        if (a < b)
                            out.push_back(a);
                        overwritten = overwritten || a >= b;
                    }
                    if (!overwritten)
                        break;
                }
            }
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace

CameraFlashes findCameraFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                const std::vector<float>& changes, const std::vector<char>* kinds,
                                const std::vector<uint8_t>* damaged, const std::vector<float>* shifts,
                                const CameraRhythm* given)
{
    CameraFlashes out;
    const size_t n = std::min({times.size(), luma.size(), changes.size()});
    if (n == 0)
        return out;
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

    // Rises (a clean picture at or above the middle right after a clean one below it) and falls: each is the first
    // frame of a picture the camera took. And the frames whose change against the one before tells about the
    // camera: clean after clean, the flashing area steady.
    std::vector<size_t> rises, steps;
    std::vector<uint8_t> usable(n, 0);
    bool stepBefore = false;
    for (size_t k = 1; k < n; ++k) {
        if (!clean(k) || !clean(k - 1)) {
            stepBefore = false;
            continue;
        }
        const bool up = luma[k - 1] < mid && mid <= luma[k];
        if (up)
            rises.push_back(k);
        if (up || (luma[k - 1] >= mid && mid > luma[k]))
            steps.push_back(k);
        const bool step = std::fabs(luma[k] - luma[k - 1]) > edge;
        usable[k] = !step && !stepBefore ? 1 : 0;
        // An encoder may predict a 'B' frame before a step from the step's own frame, and leave a part of it there.
        if (step && kinds && kinds->size() >= n && (*kinds)[k - 1] == 'B')
            usable[k - 1] = 0;
        stepBefore = step;
    }
    const std::vector<int> roles = kinds && kinds->size() >= n ? frameRoles(*kinds) : std::vector<int>();
    const FrameChanges told(changes, usable, shifts ? *shifts : std::vector<float>());
    if (given) {
        out.rhythm = *given;
        if (out.rhythm.bySteps) {
            out.rhythm.bySteps = false;
            out.rhythm.sure = true;
            out.rhythm.hint = false;
        }
    } else {
        out.rhythm = cameraRhythm(changes, roles, usable, steps, told);
    }
    // A rhythm the steps alone tell is only reported: the caller weighs it against every frame a picture.
    const CameraRhythm rhythm = out.rhythm.bySteps ? CameraRhythm() : out.rhythm;
    const double perPicture = rhythm.sure ? rhythm.framesPerPicture : 1.0;
    const bool span = times.size() > 1 && times.back() > times.front();
    out.pictureRate = span ? double(cleanCount) / perPicture / (times.back() - times.front()) : 0.0;
    out.framesPerSecond = span ? double(cleanCount) / (times.back() - times.front()) : 0.0;
    if (cleanCount < 2)
        return out;

    // The flash lies between the first frame that shows the last dark picture (`a`) and the first bright one.
    auto flashFrom = [&](size_t a, size_t b) {
        return times[a] + (times[b] - times[a]) * (mid - luma[a]) / (luma[b] - luma[a]);
    };
    const double framesPerSecond = span ? double(n - 1) / (times.back() - times.front()) : 0.0;
    const long long reach = (long long)std::ceil(rhythm.framesPerPicture) + 1;
    // The steps around each flash; where they all fall on a phase of the rhythm somewhere near its own, the steps
    // the rhythm leaves off its frames came from a clock that wanders, not from pictures stored off their time.
    // The jitter is how far the recorder moved pictures off their due time, as the frames and steps show it: it puts
    // the flashes after pictures due that near a frame's edge in doubt.
    std::vector<std::vector<size_t>> nearSteps;
    double jitter = rhythm.jitter;
    for (size_t b : rises) {
        nearSteps.emplace_back();
        for (size_t s : steps)
            if (std::fabs(double(s) - double(b)) <= kNearSeconds * framesPerSecond)
                nearSteps.back().push_back(s);
    }
    // That tells only where the steps could not all fall on its frames by chance: on average, a flash's steps hold
    // at any one phase by chance less often than once in the phases tried (a camera that repeats one frame in six
    // holds a few steps anywhere).
    double stepsTell = 0;
    for (const std::vector<size_t>& near : nearSteps)
        stepsTell += double(near.size()) * std::log(rhythm.framesPerPicture);
    const double phasesTried = std::log(1.0 / kPhaseStep + 1);
    if (rhythm.slower() && jitter > 0 && stepsTell >= phasesTried * double(rises.size())) {
        bool wanders = true;
        for (size_t i = 0; i < rises.size() && wanders; ++i)
            wanders = !phasesHolding(rhythm, 0.0, nearSteps[i]).empty();
        if (wanders)
            jitter = 0;
    }
    // The frames' own changes place a flash only where they agree with the rhythm: of the frames they tell, those the
    // rhythm surely calls the other kind (away from its edges by more than the jitter) are a twentieth at most.
    auto against = [&](size_t k, int says) {
        const double u = rhythm.placeOf((long long)k, rhythm.phase);
        const bool surelyNew = u >= jitter && u < 1 - jitter;
        const bool surelyRepeat = u >= 1 + jitter && u < rhythm.framesPerPicture - jitter;
        return (says > 0 && surelyRepeat) || (says < 0 && surelyNew);
    };
    bool toldAgrees = false;
    if (rhythm.sure && !steps.empty()) {
        size_t toldFrames = 0, disagree = 0;
        for (size_t k = steps.front(); k <= steps.back(); ++k) {
            const int says = told.tells(k);
            if (says == 0)
                continue;
            ++toldFrames;
            disagree += against(k, says) ? 1 : 0;
        }
        toldAgrees = toldFrames > 0 && double(disagree) <= 0.05 * double(toldFrames);
    }
    for (size_t i = 0; i < rises.size(); ++i) {
        const size_t b = rises[i];
        const double latest = flashFrom(b - 1, b);
        out.everyFrame.push_back(latest);
        if (!rhythm.slower()) {
            out.times.push_back(latest);
            out.doubts.push_back(0.0);
            continue;
        }
        // The last dark picture first showed in one of these frames (clean and dark up to the first bright one).
        std::vector<long long> frames;
        for (long long a : pictureBefore(rhythm, jitter, (long long)b, nearSteps[i])) {
            bool fits = a >= 0 && a >= (long long)b - reach;
            for (size_t k = size_t(std::max(a, 0LL)); k < b && fits; ++k)
                fits = clean(k) && luma[k] < mid;
            if (fits)
                frames.push_back(a);
        }
        // Nor where, before this flash, they tell two new pictures closer than any two of the camera's: an encoder
        // that fades one picture into the next over a few frames leaves each of them told new.
        bool toldHere = toldAgrees;
        const long long apart = (long long)std::floor(rhythm.framesPerPicture - 2 * jitter + 1e-9);
        for (long long k = (long long)b - 1, newer = -1; toldHere && k >= 0 && k >= (long long)b - 2 * reach; --k)
            if (told.tells(size_t(k)) > 0) {
                toldHere = newer < 0 || newer - k >= apart;
                newer = k;
            }
        if (toldHere) {
            // Where the frames' own changes tell, back from the first bright one, which are repeats and which first
            // shows a picture: that frame.
            long long newAt = -1;
            for (long long k = (long long)b - 1; k >= 0 && k >= (long long)b - reach; --k) {
                if (!clean(size_t(k)) || !(luma[size_t(k)] < mid))
                    break;
                const int says = told.tells(size_t(k));
                if (says > 0)
                    newAt = k;
                if (says >= 0)
                    break;
            }
            if (newAt >= 0) {
                frames.assign(1, newAt);
            } else {
                // Else the frames they tell are repeats are no picture's first, and no picture before one they tell
                // is new is the last dark one.
                auto ruledOut = [&](long long a) {
                    if (told.tells(size_t(a)) < 0)
                        return true;
                    for (long long k = a + 1; k < (long long)b; ++k)
                        if (told.tells(size_t(k)) > 0)
                            return true;
                    return false;
                };
                std::vector<long long> left;
                for (long long a : frames)
                    if (!ruledOut(a))
                        left.push_back(a);
                if (!left.empty())
                    frames = left;
            }
        }
        if (frames.empty()) {
            // Nothing the rhythm allows is dark: every frame of a picture's time before it may be.
            for (long long a = (long long)b - 1; a >= 0 && a >= (long long)b - reach + 1; --a) {
                if (!clean(size_t(a)) || !(luma[size_t(a)] < mid))
                    break;
                frames.push_back(a);
            }
        }
        double first = latest, last = latest;
        for (size_t i = 0; i < frames.size(); ++i) {
            const double t = flashFrom(size_t(frames[i]), b);
            first = i ? std::min(first, t) : t;
            last = i ? std::max(last, t) : t;
        }
        if (!rhythm.sure) {
            // A rhythm the changes only hint at: the flash stays where every frame is a picture of its own, in
            // doubt by as far as the rhythm would move it.
            out.times.push_back(latest);
            out.doubts.push_back(std::max(std::fabs(first - latest), std::fabs(last - latest)));
            continue;
        }
        // Where more than one frame is left, halfway between what they give, in doubt by half that.
        out.times.push_back((first + last) / 2);
        out.doubts.push_back((last - first) / 2);
    }
    return out;
}

} // namespace ondrix
