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

} // namespace

CameraFlashes findCameraFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                const std::vector<float>& changes, const std::vector<uint8_t>* damaged)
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
        stepBefore = step;
    }
    out.rhythm = cameraRhythm(changes, usable, steps);
    const double perPicture = out.rhythm.sure ? out.rhythm.framesPerPicture : 1.0;
    const bool span = times.size() > 1 && times.back() > times.front();
    out.pictureRate = span ? double(cleanCount) / perPicture / (times.back() - times.front()) : 0.0;
    if (cleanCount < 2)
        return out;

    // The flash lies between the first frame that shows the last dark picture (`a`) and the first bright one.
    auto flashFrom = [&](size_t a, size_t b) {
        return times[a] + (times[b] - times[a]) * (mid - luma[a]) / (luma[b] - luma[a]);
    };
    const ChangeEvidence evidence(changes, usable, out.rhythm, steps.empty() ? 0 : steps.front(),
                                  steps.empty() ? 0 : steps.back() + 1);
    for (size_t b : rises) {
        const double latest = flashFrom(b - 1, b);
        // The last dark picture first showed in one of these frames (clean and dark up to the first bright one).
        std::vector<long long> frames;
        for (long long a : out.rhythm.pictureBefore((long long)b)) {
            bool fits = a >= 0;
            for (size_t k = size_t(std::max(a, 0LL)); k < b && fits; ++k)
                fits = clean(k) && luma[k] < mid;
            if (fits)
                frames.push_back(a);
        }
        // Where the frames' own changes tell surely, frame by frame back from the first bright one, which are
        // repeats and which first shows a picture, that frame: a picture stored a frame off the rhythm shows so.
        if (out.rhythm.sure) {
            const long long reach = (long long)std::ceil(out.rhythm.framesPerPicture) + 1;
            long long told = -1;
            for (long long k = (long long)b - 1; k >= 0 && k >= (long long)b - reach; --k) {
                if (!clean(size_t(k)) || !(luma[size_t(k)] < mid))
                    break;
                const double ratio = evidence.newPicture(size_t(k));
                if (ratio >= ChangeEvidence::kTold) {
                    told = k;
                    break;
                }
                if (ratio > -ChangeEvidence::kTold)
                    break;
            }
            if (told >= 0)
                frames.assign(1, told);
        }
        // Of several, those whose own change tells about as well as the best one's that a picture first shows there.
        if (out.rhythm.sure && frames.size() > 1) {
            double best = -1e9;
            for (long long a : frames)
                best = std::max(best, evidence.newPicture(size_t(a)));
            auto untold = [&](long long a) { return evidence.newPicture(size_t(a)) < best - ChangeEvidence::kTold; };
            frames.erase(std::remove_if(frames.begin(), frames.end(), untold), frames.end());
        }
        double first = 0, last = 0;
        bool any = false;
        for (long long a : frames) {
            const double t = flashFrom(size_t(a), b);
            first = any ? std::min(first, t) : t;
            last = any ? std::max(last, t) : t;
            any = true;
        }
        if (!any || !out.rhythm.slower()) {
            first = last = latest;
        } else if (!out.rhythm.sure) {
            // A rhythm the changes only hint at: the flash stays where every frame is a picture of its own, in
            // doubt by as far as the rhythm would move it.
            out.times.push_back(latest);
            out.doubts.push_back(std::max(std::fabs(first - latest), std::fabs(last - latest)));
            continue;
        }
        // Where a sure rhythm leaves more than one frame, halfway between what they give, in doubt by half that.
        out.times.push_back((first + last) / 2);
        out.doubts.push_back((last - first) / 2);
    }
    return out;
}

} // namespace ondrix
