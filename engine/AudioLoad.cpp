// Sound of a recording decoded to 48 kHz: gap and overlap repair, and where it did not decode cleanly.
#include "AudioLoad.h"

#include "LargePages.h"
#include "Localize.h"
#include "Media.h"
#include "SourceMf.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace ondrix {

namespace {

constexpr int kRate = 48000;

// Gap repair stops here when the recording's length is unknown: a longer hole can only be a broken time stamp.
constexpr double kGapCapUnknown = 60.0;

// Damaged sound is marked with this much to either side: a lost block spoils the decoder's overlap with its
// neighbours, and a beep half in damaged sound is no beep to measure by.
constexpr double kDamageMargin = 0.05;
constexpr double kBeepHalf = 0.025;

int16_t toSample(float v)
{
    if (v < -1.0f)
        return -32767;
    if (v > 1.0f)
        return 32767;
    if (!(v == v))  // NaN from a broken decoder reads as silence
        return 0;
    return static_cast<int16_t>(std::lround(v * 32767.0f));
}

// Appends decoded float blocks to a record: gap and overlap repair at 48 kHz, linear interpolation otherwise.
struct Appender {
    explicit Appender(AudioData& record) : out(record) {}

    AudioData& out;
    int co = 1;
    int stride = 1;   // floats per source frame
    int cs = 1;       // source channels as reported (values of channels beyond it repeat channel 0)
    int rate = kRate;
    long long gapCap = 0;  // frames
    long long decoded = 0;   // frames the source has delivered so far
    long long inserted = 0;  // frames of silence put into holes so far
    bool first = true;
    double pos = 0.0;
    float prev[2] = {0.0f, 0.0f};
    // Damage: stretches of the record, and where the time of everything after it became doubtful.
    std::vector<std::pair<double, double>> damaged;
    double doubtfulFrom = std::numeric_limits<double>::infinity();
    long long lastStart = 0; // where the block before began

    long long written() const { return static_cast<long long>(out.samples.size()) / co; }
    double timeAt(long long frames) const { return out.t0 + static_cast<double>(frames) / kRate; }

    float value(const float* block, long long f, int ch) const
    {
        return ch < cs ? block[f * stride + ch] : block[f * stride];
    }

    void copyFrames(const float* block, long long from, long long to)
    {
        for (long long f = from; f < to; ++f)
            for (int ch = 0; ch < co; ++ch)
                out.samples.push_back(toSample(value(block, f, ch)));
    }

    // afterError: the source met damage since the block before, or in this block; afterTimeError: of it, a
    // time table that puts the stamps off from the block before on.
    void add(const std::vector<float>& block, double t, bool afterError = false, bool afterTimeError = false)
    {
        if (afterTimeError)
            doubtfulFrom = std::min(doubtfulFrom, timeAt(lastStart) - kDamageMargin);
        const long long frames = static_cast<long long>(block.size()) / stride;
        const bool wasFirst = first;
        if (first) {
            out.t0 = t;
            first = false;
        }
        const long long before = written();
        lastStart = before;
        // Placed by its time stamp: right after what is written, or after a hole filled with silence.
        bool stamped = true;
        if (rate == kRate)
            stamped = addDirect(block.data(), frames, t);
        else
            addResampled(block.data(), frames);
        if (!afterError)
            return;
        const double from = timeAt(before) - kDamageMargin;
        damaged.push_back({from, timeAt(written()) + kDamageMargin});
        // Sound lost to the damage shows as a hole in the stamps, which the silence fills. A block that cannot
        // be placed by its stamp leaves the loss uncounted: the time of all that follows is doubtful. (The first
        // block sets the time line by its own stamp; the interpolating path follows no stamps at all.)
        if (!wasFirst && (!stamped || rate != kRate))
            doubtfulFrom = std::min(doubtfulFrom, from);
    }

    // False when the block could not be placed by its time stamp.
    bool addDirect(const float* block, long long frames, double t)
    {
        decoded += frames;
        const long long written = static_cast<long long>(out.samples.size()) / co;
        const double expected = out.t0 + static_cast<double>(written) / kRate;
        const double gapD = std::round((t - expected) * kRate);
        // A jump beyond the cap is a broken time stamp, not a hole: keep the sound contiguous.
        if (!(std::fabs(gapD) <= static_cast<double>(gapCap))) {
            copyFrames(block, 0, frames);
            return false;
        }
        const long long gap = static_cast<long long>(gapD);
        // Silence is bounded by what the file carries: twice the sound decoded so far plus the recording's
        // length. A damaged time scale makes every block a hole of seconds; filled, a file of kilobytes would
        // grow into gigabytes of silence.
        if (gap > 2 && inserted + gap > 2 * decoded + gapCap) {
            copyFrames(block, 0, frames);
            return false;
        }
        if (gap > 2) {
            inserted += gap;
            out.samples.insert(out.samples.end(), static_cast<size_t>(gap * co), int16_t(0));
            copyFrames(block, 0, frames);
        } else if (gap >= -2) {
            copyFrames(block, 0, frames);
        } else {
            copyFrames(block, std::min(-gap, frames), frames);
            return false;
        }
        return true;
    }

    // The stretches within the record, merged; damage after the last block lies at the record's end.
    SoundDamage finish(int errors, bool errorAtEnd) const
    {
        SoundDamage d;
        d.errors = errors;
        if (errors <= 0)
            return d;
        const double end = timeAt(written());
        std::vector<std::pair<double, double>> list = damaged;
        if (errorAtEnd)
            list.push_back({end - kDamageMargin, end});
        if (doubtfulFrom < end)
            list.push_back({doubtfulFrom, end});
        std::sort(list.begin(), list.end());
        for (auto s : list) {
            s.first = std::max(s.first, out.t0);
            s.second = std::min(s.second, end);
            if (s.second < s.first)
                s.second = s.first;
            if (!d.stretches.empty() && s.first <= d.stretches.back().second)
                d.stretches.back().second = std::max(d.stretches.back().second, s.second);
            else
                d.stretches.push_back(s);
        }
        return d;
    }

    void addResampled(const float* block, long long frames)
    {
        if (frames <= 0)
            return;
        const double step = static_cast<double>(rate) / kRate;
        while (pos < static_cast<double>(frames)) {
            const long long i = static_cast<long long>(std::floor(pos));
            const float a = static_cast<float>(pos - static_cast<double>(i));
            for (int ch = 0; ch < co; ++ch) {
                const float x1 = value(block, i, ch);
                const float x0 = i == 0 ? prev[ch] : value(block, i - 1, ch);
                out.samples.push_back(toSample((x1 - x0) * a + x0));
            }
            pos += step;
        }
        pos -= static_cast<double>(frames);
        prev[0] = value(block, frames - 1, 0);
        prev[1] = co == 2 ? value(block, frames - 1, 1) : prev[0];
    }
};

QString failText(const velk::MediaSource& source)
{
    return source.error.isEmpty() ? velk::L("Audio: read error") : source.error;
}

void resetAudio(AudioData& out)
{
    out.channels = 0;
    out.t0 = 0.0;
    std::vector<int16_t>().swap(out.samples);
    out.damage = SoundDamage();
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

double SoundDamage::seconds() const
{
    double sum = 0.0;
    for (const auto& s : stretches)
        sum += s.second - s.first;
    return sum;
}

bool SoundDamage::touches(double time) const
{
    for (const auto& s : stretches)
        if (time + kBeepHalf > s.first && time - kBeepHalf < s.second)
            return true;
    return false;
}

std::vector<double> cleanBeeps(const std::vector<double>& beeps, const SoundDamage& damage)
{
    if (damage.stretches.empty())
        return beeps;
    std::vector<double> clean;
    clean.reserve(beeps.size());
    for (double b : beeps)
        if (!damage.touches(b))
            clean.push_back(b);
    return clean;
}

std::vector<float> AudioData::mono() const
{
    std::vector<float> result;
    if (channels <= 0)
        return result;
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    // In float and 64 bits: a record of many channels must not overflow (same bits for 1 and 2 channels).
    const float scale = 1.0f / (static_cast<float>(channels) * 32768.0f);
    result.reserve(frames);
    velk::os::preferLargePages(result.data(), frames * sizeof(float));
    result.resize(frames);
    const int16_t* s = samples.data();
    for (size_t f = 0; f < frames; ++f) {
        long long sum = 0;
        for (int ch = 0; ch < channels; ++ch)
            sum += s[f * channels + ch];
        result[f] = static_cast<float>(sum) * scale;
    }
    return result;
}

bool loadAudioFrom(velk::MediaSource& source, int track, AudioData& out, QString* error,
                   const Progress& progress)
{
    resetAudio(out);
    if (!source.info.hasAudio) {
        setError(error, velk::L("The recording has no audio."));
        return false;
    }
    if (track > 0 && !source.setAudioTrack(track)) {
        setError(error, velk::L("Audio track %1 does not exist.").arg(track + 1));
        return false;
    }
    const int cs = source.info.audioChannels;
    const int co = std::clamp(cs, 1, 2);
    out.channels = co;
    if (source.info.audioRate <= 0) {
        // Nothing can be resampled from a rate of zero; report it as the decode failure it is.
        setError(error, failText(source));
        return false;
    }
    const double span = std::max(source.info.duration, 0.1);

    Appender app{out};
    app.co = co;
    app.cs = cs > 0 ? cs : co;
    app.stride = cs > 0 ? cs : co;
    app.rate = source.info.audioRate;
    const double capSeconds = source.info.duration > 0.0 ? source.info.duration : kGapCapUnknown;
    app.gapCap = static_cast<long long>(std::ceil(capSeconds * kRate));

    // Room for the stated length up front: growing the record step by step copies it again and again and
    // touches fresh memory each time. Only address space is taken; a damaged length only loses the head start.
    const double stated = source.info.duration * kRate * co;
    if (stated > 0.0 && stated < 4e9) {
        try {
            out.samples.reserve(static_cast<size_t>(stated) + static_cast<size_t>(kRate) * co);
            velk::os::preferLargePages(out.samples.data(), out.samples.capacity() * sizeof(int16_t));
        } catch (const std::bad_alloc&) {
        }
    }

    std::vector<float> block;
    double t = 0.0;
    long long blocks = 0;
    int rc = 0;
    int errors = source.audioErrors, timeErrors = source.audioTimeErrors;
    while ((rc = source.nextAudio(block, t)) == 1) {
        app.add(block, t, source.audioErrors != errors, source.audioTimeErrors != timeErrors);
        errors = source.audioErrors;
        timeErrors = source.audioTimeErrors;
        if (progress) {
            ++blocks;
            if (blocks % 32 == 0) {
                const double f = std::clamp((t - out.t0) / span, 0.0, 1.0);
                if (!progress(f)) {
                    setError(error, velk::L("cancelled"));
                    return false;
                }
            }
        }
    }
    if (rc < 0) {
        setError(error, failText(source));
        return false;
    }
    if (out.samples.size() < static_cast<size_t>(co)) {
        setError(error, velk::L("The audio is empty."));
        return false;
    }
    out.damage = app.finish(source.audioErrors, source.audioErrors != errors);
    return true;
}

bool loadAudio(const QString& path, int track, AudioData& out, QString* error, const Progress& progress)
{
    resetAudio(out);
    // Only the sound is read: the picture decoder starts no threads for its one picture.
    std::unique_ptr<velk::MediaSource> source(velk::openMfSource(path, error, nullptr, true));
    if (!source)
        return false;
    return loadAudioFrom(*source, track, out, error, progress);
}

} // namespace ondrix
