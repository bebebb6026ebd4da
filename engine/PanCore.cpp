/*
 * Measures how far the stereo sound trails the picture when both switch sides. The picture's left
 * half is reduced to one mean luma per frame and the sound to 5 ms windows, and both series become
 * lists of side changes. panPairs then joins the two lists and condenses the delays into medians,
 * a spread and one rounded value. analysePan runs this on one open source in a fixed order,
 * pictures, sound, pairing; a failure ends the run early and leaves its text in the result.
 */
#include "PanCore.h"

#include "Localize.h"
#include "Media.h"
#include "SourceMf.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ondrix {

namespace {

constexpr int kRate = 48000;
constexpr int kWindow = 240;  // 5 ms

// For an even count the mean of the two middle values.
double trueMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    if (n == 0)
        return 0.0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Median of one side, its outliers (more than 25 ms off) and the half range of the rest.
void sideStats(const std::vector<double>& d, double& median, int& outliers, double& spread)
{
    // The median is taken with the outliers still in. For 100, 104, 110 and 180 it is 107, so 180
    // is 73 off and counts as an outlier; the rest span 10, which gives a spread of 5.
    median = trueMedian(d);
    double lo = 0, hi = 0;
    bool any = false;
    for (double x : d) {
        if (std::fabs(x - median) > 25.0) {
            // Added to, not set: panPairs zeroes the counter once and passes it for both sides.
            ++outliers;
            continue;
        }
        lo = any ? std::min(lo, x) : x;
        hi = any ? std::max(hi, x) : x;
        any = true;
    }
    const double half = (hi - lo) / 2;
    spread = any && half > 0 ? half : 0.0;
}

} // namespace

std::vector<PanFlip> panVideoFlips(const std::vector<double>& times, const std::vector<double>& lumas,
                                   double* lumaMin, double* lumaMax)
{
    std::vector<PanFlip> flips;
    const size_t n = std::min(times.size(), lumas.size());
    if (n == 0)
        return flips;
    const auto [mn, mx] = std::minmax_element(lumas.begin(), lumas.begin() + n);
    if (lumaMin)
        *lumaMin = *mn;
    if (lumaMax)
        *lumaMax = *mx;
    // The threshold lies half way between the darkest and the brightest picture: 20 and 220 give
    // 120. A constant luma is on the threshold, not above it, and yields no flips.
    const double mid = (*mn + *mx) * 0.5;
    bool left = lumas[0] > mid;
    for (size_t i = 1; i < n; ++i) {
        const bool l = lumas[i] > mid;
        if (l != left)
            flips.push_back({times[i], l});
        left = l;
    }
    return flips;
}

std::vector<PanFlip> panAudioFlips(const AudioData& audio, int* windows, int* loud, double* peakDb)
{
    std::vector<PanFlip> flips;
    int nWindows = 0, nLoud = 0;
    double peak = 0.0;
    if (audio.channels >= 2) {
        const int ch = audio.channels;
        const long long frames = static_cast<long long>(audio.samples.size()) / ch;
        // The grid hangs on the recording's time line, so two loads of one file see the same windows.
        long long off = std::llround(-audio.t0 * kRate) % kWindow;
        // The remainder keeps the sign of the dividend. With t0 = 0.001 s it is -48, which becomes
        // 192, and frame 192 lies at 0.005 s, on the 5 ms grid.
        if (off < 0)
            off += kWindow;
        int side = 0;  // 1 left, -1 right, 0 none yet
        for (long long s = off; s + kWindow - 1 < frames; s += kWindow) {
            double eL = 0.0, eR = 0.0;
            const int16_t* p = audio.samples.data() + s * ch;
            for (int f = 0; f < kWindow; ++f) {
                const double l = p[f * ch], r = p[f * ch + 1];
                eL += l * l;
                eR += r * r;
            }
            // 480 is two channels times 240 frames, so this is the mean square in dB over 16-bit
            // codes; the added 1 makes silence 0 dB instead of the logarithm of zero. The limit of
            // 40 dB corresponds to an effective value of about 100 codes.
            const double level = 10.0 * std::log10((eL + eR) / 480.0 + 1.0);
            ++nWindows;
            peak = std::max(peak, level);
            if (level < 40.0)
                continue;
            ++nLoud;
            const double balance = 10.0 * std::log10((eL + 1.0) / (eR + 1.0));
            // A side needs about four times the energy of the other. Balanced and quiet windows
            // leave the side as it was, so left, silence, left gives no second flip, while the
            // first clearly sided window does count as one.
            const int now = balance > 6.0 ? 1 : balance < -6.0 ? -1 : 0;
            if (now != 0 && now != side) {
                flips.push_back({static_cast<double>(s) / kRate + audio.t0, now > 0});
                side = now;
            }
        }
    }
    if (windows)
        *windows = nWindows;
    if (loud)
        *loud = nLoud;
    if (peakDb)
        *peakDb = peak;
    return flips;
}

void panPairs(PanResult& r)
{
    r.pairs.clear();
    r.videoFlipCount = static_cast<int>(r.videoFlips.size());
    r.hits = r.hitsRight = r.hitsLeft = 0;
    r.median = r.min = r.max = 0.0;
    r.medianRight = r.medianLeft = r.rightMinusLeft = r.spread = 0.0;
    r.oneSided = r.measurable = false;
    r.outliers = 0;
    r.valueMs = 0;

    std::vector<double> all, right, left;
    for (const PanFlip& v : r.videoFlips) {
        PanPair pair;
        pair.videoTime = v.time;
        pair.left = v.left;
        for (const PanFlip& a : r.audioFlips) {
            if (a.time < v.time - 0.1)
                continue;
            // Leaving at the first change beyond the window of -0.1 to +1.5 s relies on audioFlips
            // being in ascending time order.
            if (a.time > v.time + 1.5)
                break;
            // The first change to the same side wins: a picture flip to the left at 2.0 s with
            // sound flips to the right at 2.05 s and to the left at 2.12 s gives 120 ms.
            if (a.left == v.left) {
                pair.audioTime = a.time;
                pair.delayMs = (a.time - v.time) * 1000.0;
                pair.matched = true;
                break;
            }
        }
        if (pair.matched) {
            all.push_back(pair.delayMs);
            (v.left ? left : right).push_back(pair.delayMs);
        }
        r.pairs.push_back(pair);
    }
    r.hits = static_cast<int>(all.size());
    r.hitsRight = static_cast<int>(right.size());
    r.hitsLeft = static_cast<int>(left.size());
    if (all.empty())
        return;

    r.median = trueMedian(all);
    r.min = *std::min_element(all.begin(), all.end());
    r.max = *std::max_element(all.begin(), all.end());

    double spreadRight = 0.0, spreadLeft = 0.0;
    if (!right.empty())
        sideStats(right, r.medianRight, r.outliers, spreadRight);
    if (!left.empty())
        sideStats(left, r.medianLeft, r.outliers, spreadLeft);
    r.spread = std::max(spreadRight, spreadLeft);

    double value = 0.0;
    // Both sides weigh the same, however many hits they have: medians of 120 and 110 give 115 and
    // a difference of 10.
    if (!right.empty() && !left.empty()) {
        r.rightMinusLeft = r.medianRight - r.medianLeft;
        value = (r.medianRight + r.medianLeft) / 2;
    } else {
        r.oneSided = true;
        value = right.empty() ? r.medianLeft : r.medianRight;
    }
    r.valueMs = static_cast<int>(std::lround(value));
    // At least eight matched pairs are needed; valueMs is filled in below that as well.
    r.measurable = r.hits > 7;
}

PanResult analysePan(const QString& path, const std::function<bool(double)>& progress)
{
    PanResult r;
    QElapsedTimer clock;
    clock.start();

    std::unique_ptr<velk::MediaSource> source(velk::openMfSource(path, &r.error, nullptr));
    if (!source)
        return r;

    const int w = source->info.width;
    const int h = source->info.height;
    const double span = std::max(source->info.duration, 0.1);
    const int halfW = w / 2;
    // Samples per picture, matching the loops below, which take every second pixel of every second
    // row in the left half: 1920 x 1080 gives 480 x 540 = 259200.
    const long long count = static_cast<long long>((halfW + 1) / 2) * ((h - 1) / 2 + 1);

    std::vector<double> times, lumas;
    velk::Frame scratch;
    velk::LumaView frame;
    int rc = 0;
    while ((rc = source->nextLuma(scratch, frame)) == 1) {
        if (frame.width != w || w <= 1 || frame.height != h || !frame.y)
            continue;
        uint64_t sum = 0;
        for (int y = 0; y < h; y += 2) {
            const uint8_t* row = frame.y + frame.pitch * y;
            for (int x = 0; x < halfW; x += 2)
                sum += row[x];
        }
        times.push_back(frame.time);
        lumas.push_back(count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 0.0);
        if (progress && times.size() % 8 == 0) {
            const double q = std::clamp(frame.time / span, 0.0, 1.0);
            if (!progress(0.8 * q)) {
                r.error = velk::L("cancelled");
                return r;
            }
        }
    }
    // A negative code is an error of the source; another ending keeps the pictures read so far.
    if (rc < 0) {
        r.error = source->error;
        return r;
    }
    r.frames = static_cast<int>(times.size());
    if (r.frames < 10) {
        r.error = velk::L("Too few frames in the recording.");
        return r;
    }
    r.videoFlips = panVideoFlips(times, lumas, &r.lumaMin, &r.lumaMax);

    // The sound comes from the source that has just delivered the pictures: the file is opened once.
    AudioData sound;
    Progress audioProgress;
    if (progress)
        audioProgress = [&progress](double p) { return progress(0.8 + 0.2 * p); };
    if (!loadAudioFrom(*source, 0, sound, &r.error, audioProgress))
        return r;
    source.reset();

    r.channels = sound.channels;
    r.audioStart = sound.t0;
    if (r.channels < 2) {
        r.error = velk::L("The recording is mono - the pan measurement needs stereo.");
        return r;
    }
    r.audioFlips = panAudioFlips(sound, &r.windows, &r.loud, &r.peakDb);
    panPairs(r);
    r.ok = true;
    r.seconds = clock.elapsed() / 1000.0;
    if (progress)
        progress(1.0);
    return r;
}

} // namespace ondrix
