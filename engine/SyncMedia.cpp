#include "SyncMedia.h"

#include "LargePages.h"
#include "Localize.h"
#include "Media.h"
#include "SourceMf.h"

#include <algorithm>
#include <cstring>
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

// A flashing cell swings from dark to bright with every flash; a measurement needs three flashes.
constexpr int kSteadySwings = 3;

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

// ---- luma scan ----

namespace {

// Pixels of the marked quadrilateral's inner half, as runs per row.
struct Run {
    int y;
    int x0;
    int x1;  // exclusive
};

bool insideOddEven(const QPointF* p, int n, double x, double y)
{
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        if ((p[i].y() > y) != (p[j].y() > y)) {
            const double xc = (p[j].x() - p[i].x()) * (y - p[i].y()) / (p[j].y() - p[i].y()) + p[i].x();
            if (x < xc)
                inside = !inside;
        }
    }
    return inside;
}

std::vector<Run> quadRuns(const QPolygonF& quad, int w, int h, long long& count)
{
    QPointF c(0, 0);
    for (const QPointF& p : quad)
        c += p;
    c /= 4.0;
    QPointF in[4];
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        in[i] = (quad[i] - c) * 0.5 + c;
        if (i == 0 || in[i].x() < minX) minX = in[i].x();
        if (i == 0 || in[i].x() > maxX) maxX = in[i].x();
        if (i == 0 || in[i].y() < minY) minY = in[i].y();
        if (i == 0 || in[i].y() > maxY) maxY = in[i].y();
    }
    std::vector<Run> runs;
    count = 0;
    if (!(minX == minX) || !(minY == minY) || !(maxX == maxX) || !(maxY == maxY))
        return runs;
    const double bx0 = std::max(std::floor(minX), 0.0), by0 = std::max(std::floor(minY), 0.0);
    const double bx1 = std::min(std::ceil(maxX), double(w)), by1 = std::min(std::ceil(maxY), double(h));
    if (bx0 >= bx1 || by0 >= by1)
        return runs;
    const int x0 = int(bx0), x1 = int(bx1), y0 = int(by0), y1 = int(by1);
    for (int y = y0; y < y1; ++y) {
        int start = -1;
        for (int x = x0; x < x1; ++x) {
            const bool inside = insideOddEven(in, 4, x + 0.5, y + 0.5);
            if (inside && start < 0)
                start = x;
            if (!inside && start >= 0) {
                runs.push_back({y, start, x});
                count += x - start;
                start = -1;
            }
        }
        if (start >= 0) {
            runs.push_back({y, start, x1});
            count += x1 - start;
        }
    }
    return runs;
}

// Adds the even-indexed bytes of a row (columns 0, 2, 4, ...) to 16-bit sums, one per sampled column. Each
// pair of bytes is read as one 16-bit word and its odd byte masked off: exact integer sums in any order, on
// the widest vectors the CPU has.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void addEvenBytes(const uint8_t* row,
                                                                                         int width, uint16_t* acc)
{
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, sizeof v);
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
            acc[i] = static_cast<uint16_t>(acc[i] + (v & 0xFF));
        else
            acc[i] = static_cast<uint16_t>(acc[i] + (v >> 8));
    }
    if (width & 1)
        acc[pairs] = static_cast<uint16_t>(acc[pairs] + row[width - 1]);
}

void resetScan(LumaScan& scan)
{
    scan.width = 0;
    scan.height = 0;
    scan.fps = 0.0;
    std::vector<double>().swap(scan.times);
    std::vector<uint16_t>().swap(scan.grid);
    std::vector<double>().swap(scan.area);
    std::vector<uint8_t>().swap(scan.damaged);
    scan.damagedPictures = 0;
    scan.reportedPictures = 0;
}

// A damaged picture spoils every picture predicted from it: all of them lie between the key picture at or
// before it and the next key picture (in presentation order). So the whole stretch between two key pictures
// that holds a reported picture counts as damaged.
void markDamaged(LumaScan& scan, const std::vector<uint8_t>& reported, const std::vector<uint8_t>& key)
{
    const size_t n = reported.size();
    size_t count = 0;
    for (uint8_t r : reported)
        count += r;
    scan.reportedPictures = static_cast<int>(count);
    if (count == 0)
        return;
    scan.damaged.assign(n, 0);
    size_t start = 0;
    while (start < n) {
        size_t end = start + 1;
        while (end < n && !key[end])
            ++end;
        bool hit = false;
        for (size_t i = start; i < end && !hit; ++i)
            hit = reported[i] != 0;
        if (hit) {
            std::fill(scan.damaged.begin() + static_cast<ptrdiff_t>(start),
                      scan.damaged.begin() + static_cast<ptrdiff_t>(end), uint8_t(1));
            scan.damagedPictures += static_cast<int>(end - start);
        }
        start = end;
    }
}

} // namespace

bool scanVideoFrom(velk::MediaSource& source, const QPolygonF* quad, LumaScan& scan, QString* error,
                   const Progress& progress)
{
    resetScan(scan);
    const int w = source.info.width;
    const int h = source.info.height;
    scan.width = w;
    scan.height = h;
    scan.fps = source.info.fps;
    const double span = std::max(source.info.duration, 0.1);

    // Sampled pixels: every second column of every second row. Per cell column, the sampled x range.
    std::vector<int> colStart(kGridCols + 1, 0);
    std::vector<int> rowOf(h > 0 ? h : 0, 0);
    std::vector<uint32_t> counts(kGridCells, 0);
    if (w > 0 && h > 0) {
        std::vector<int> colOf(w);
        for (int x = 0; x < w; ++x)
            colOf[x] = static_cast<int>(static_cast<long long>(x) * kGridCols / w);
        for (int y = 0; y < h; ++y)
            rowOf[y] = static_cast<int>(static_cast<long long>(y) * kGridRows / h);
        // colStart[c] = first sampled (even) x of column c; columns are contiguous and ascending in x.
        int x = 0;
        for (int c = 0; c <= kGridCols; ++c) {
            while (x < w && colOf[x] < c)
                x += 2;
            colStart[c] = std::min(x, w + (w & 1));
        }
        for (int y = 0; y < h; y += 2)
            for (int xx = 0; xx < w; xx += 2)
                ++counts[rowOf[y] * kGridCols + colOf[xx]];
    }

    // The rounded mean needs a division per cell and picture; a multiply by 2^64 / n rounded up gives the
    // same quotient while dividend x n stays below 2^64, which holds for every count up to 2^20 (dividends
    // are at most 16321 n).
    std::vector<uint64_t> inverse(kGridCells, 0);
    for (int i = 0; i < kGridCells; ++i)
        if (counts[i] >= 2 && counts[i] <= (1u << 20))
            inverse[i] = UINT64_MAX / counts[i] + 1;

    std::vector<Run> runs;
    long long quadPixels = 0;
    const bool useQuad = quad && quad->size() == 4;
    if (useQuad) {
        runs = quadRuns(*quad, w, h, quadPixels);
        if (quadPixels <= 15) {
            setError(error, velk::L("The marked quadrilateral is too small."));
            return false;
        }
    }

    // Room for the stated picture count up front: growing the grid step by step copies it and touches
    // fresh memory twice, on the thread that sets the pace. Only address space is taken; a damaged
    // duration, or no room for it, only loses the head start.
    const double expected = source.info.duration * source.info.fps * 1.05 + 16.0;
    if (expected > 0.0 && expected < 1e6) {
        try {
            scan.grid.reserve(static_cast<size_t>(expected) * kGridCells);
            velk::os::preferLargePages(scan.grid.data(), scan.grid.capacity() * sizeof(uint16_t));
        } catch (const std::bad_alloc&) {
        }
    }

    // Pictures are read where the decoder keeps them; the scratch frame only holds those it cannot lend.
    velk::Frame scratch;
    velk::LumaView frame;
    std::vector<uint32_t> sums(kGridCells);
    const int half = (w + 1) / 2;  // sampled columns per row
    // Sampled rows per band: up to 257 of them (any picture below about 27000 rows) cannot overflow 16-bit
    // sums, which take half the work per byte of 32-bit ones.
    int bandRows = 0;
    for (int y = 0, n = 0; y < h; y += 2) {
        n = (y >= 2 && rowOf[y - 2] == rowOf[y]) ? n + 1 : 1;
        bandRows = std::max(bandRows, n);
    }
    const bool narrow = bandRows <= 257;
    std::vector<uint16_t> band16(narrow && half > 0 ? half : 0);
    std::vector<uint32_t> band(!narrow && half > 0 ? half : 0);
    long long used = 0;
    int rc = 0;
    // Per used picture: reported damaged by the decoder, and a key picture. Damage of a picture that is not
    // used goes to the next one.
    std::vector<uint8_t> reported, key;
    bool carried = false;
    while ((rc = source.nextLuma(scratch, frame)) == 1) {
        if (frame.width != w || frame.height != h || !frame.y) {
            carried = carried || frame.damaged;
            continue;
        }
        reported.push_back(frame.damaged || carried ? 1 : 0);
        key.push_back(frame.key ? 1 : 0);
        carried = false;
        std::fill(sums.begin(), sums.end(), 0u);
        const uint8_t* luma = frame.y;
        const ptrdiff_t pitch = frame.pitch;
        // Sampled columns are summed down each band of rows that shares a cell row (a plain, vectorisable
        // loop), then the band is split into its cells.
        for (int y = 0; y < h;) {
            const int cellRow = rowOf[y];
            if (narrow)
                std::fill(band16.begin(), band16.end(), uint16_t(0));
            else
                std::fill(band.begin(), band.end(), 0u);
            for (; y < h && rowOf[y] == cellRow; y += 2) {
                const uint8_t* row = luma + pitch * y;
                // The next sampled row lies beyond the page the prefetcher follows: ask for it while this one
                // is summed.
                if (y + 2 < h) {
                    const uint8_t* next = row + 2 * pitch;
                    for (int x = 0; x < w; x += 64)
                        __builtin_prefetch(next + x);
                }
                if (narrow) {
                    addEvenBytes(row, w, band16.data());
                } else {
                    uint32_t* acc = band.data();
                    for (int i = 0; i < half; ++i)
                        acc[i] += row[2 * i];
                }
            }
            uint32_t* cells = sums.data() + cellRow * kGridCols;
            if (narrow) {
                for (int c = 0; c < kGridCols; ++c)
                    for (int i = colStart[c] / 2; i < colStart[c + 1] / 2; ++i)
                        cells[c] += band16[i];
            } else {
                for (int c = 0; c < kGridCols; ++c)
                    for (int i = colStart[c] / 2; i < colStart[c + 1] / 2; ++i)
                        cells[c] += band[i];
            }
        }
        const size_t base = scan.grid.size();
        scan.grid.resize(base + kGridCells);
        for (int i = 0; i < kGridCells; ++i) {
            const uint64_t n = counts[i];
            const uint64_t num = uint64_t(sums[i]) * 64 + n / 2;
            const uint64_t q = inverse[i] ? uint64_t((unsigned __int128)num * inverse[i] >> 64) : n ? num / n : 0;
            scan.grid[base + i] = static_cast<uint16_t>(q);
        }
        scan.times.push_back(frame.time);
        if (useQuad) {
            uint64_t s = 0;
            for (const Run& r : runs) {
                const uint8_t* row = luma + pitch * r.y;
                for (int x = r.x0; x < r.x1; ++x)
                    s += row[x];
            }
            scan.area.push_back(static_cast<double>(s) / static_cast<double>(quadPixels));
        }
        if (progress) {
            ++used;
            if (used % 8 == 0 && !progress(std::clamp(frame.time / span, 0.0, 1.0))) {
                setError(error, velk::L("cancelled"));
                return false;
            }
        }
    }
    if (rc < 0) {
        setError(error, source.error);
        return false;
    }
    markDamaged(scan, reported, key);
    if (scan.times.size() < 10) {
        setError(error, velk::L("Too few frames in the recording."));
        return false;
    }
    return true;
}

bool scanVideo(const QString& path, const QPolygonF* quad, LumaScan& scan, QString* error,
               const Progress& progress)
{
    resetScan(scan);
    std::unique_ptr<velk::MediaSource> source(velk::openMfSource(path, error, nullptr));
    if (!source)
        return false;
    return scanVideoFrom(*source, quad, scan, error, progress);
}

namespace {

// Rising swings of one cell from its lower quarter to its upper quarter, over the clean pictures, counted up
// to `enough`.
int swings(const LumaScan& scan, int cell, uint16_t lo, uint16_t hi, int enough)
{
    const size_t pictures = scan.grid.size() / kGridCells;
    const bool masked = scan.damaged.size() == pictures;
    const int low = lo + (hi - lo) / 4, high = hi - (hi - lo) / 4;
    int count = 0;
    bool below = false;
    for (size_t p = 0; p < pictures && count < enough; ++p) {
        if (masked && scan.damaged[p])
            continue;
        const int v = scan.grid[p * kGridCells + size_t(cell)];
        if (v <= low) {
            below = true;
        } else if (v >= high && below) {
            below = false;
            ++count;
        }
    }
    return count;
}

AreaResult findArea(const LumaScan& scan, std::vector<double>& series, bool steadyOnly)
{
    AreaResult res;
    series.clear();
    const size_t pictures = scan.grid.size() / kGridCells;
    if (pictures == 0)
        return res;

    // Damaged pictures carry whatever the decoder made up: they must not look like flashing.
    const bool masked = scan.damaged.size() == pictures;
    std::vector<uint16_t> lo(kGridCells, 65535), hi(kGridCells, 0);
    size_t clean = 0;
    for (size_t p = 0; p < pictures; ++p) {
        if (masked && scan.damaged[p])
            continue;
        ++clean;
        const uint16_t* g = scan.grid.data() + p * kGridCells;
        for (int i = 0; i < kGridCells; ++i) {
            lo[i] = std::min(lo[i], g[i]);
            hi[i] = std::max(hi[i], g[i]);
        }
    }
    if (clean == 0)
        return res;
    int r = 0;
    for (int i = 0; i < kGridCells; ++i)
        r = std::max(r, hi[i] - lo[i]);
    res.lumaSpan = (r + 32) / 64;

    int active = 0, top = kGridRows, bottom = -1, left = kGridCols, right = -1;
    for (int i = 0; i < kGridCells; ++i) {
        if (10 * (hi[i] - lo[i]) < 6 * r)
            continue;
        if (steadyOnly && swings(scan, i, lo[i], hi[i], kSteadySwings) < kSteadySwings)
            continue;
        ++active;
        const int row = i / kGridCols, col = i % kGridCols;
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, col);
        right = std::max(right, col);
    }
    if (active <= 3)
        return res;

    const double mx = scan.width / double(kGridCols);
    const double my = scan.height / double(kGridRows);
    const int rows = bottom - top + 1, cols = right - left + 1;
    const int aLeft = static_cast<int>(left * mx), aTop = static_cast<int>(top * my);
    res.area = QRect(QPoint(aLeft, aTop),
                     QPoint(aLeft + static_cast<int>(cols * mx) - 1, aTop + static_cast<int>(rows * my) - 1));
    const double iLeft = left + 0.25 * cols, iRight = left + 0.75 * cols;
    const double iTop = top + 0.25 * rows, iBottom = top + 0.75 * rows;
    const int inLeft = static_cast<int>(iLeft * mx), inTop = static_cast<int>(iTop * my);
    res.inner = QRect(QPoint(inLeft, inTop),
                      QPoint(inLeft + static_cast<int>((iRight - iLeft) * mx) - 1,
                             inTop + static_cast<int>((iBottom - iTop) * my) - 1));

    struct Weighted {
        int cell;
        double w;
    };
    std::vector<Weighted> cells;
    double sumW = 0.0;
    for (int k = static_cast<int>(std::floor(iTop)); k <= static_cast<int>(std::ceil(iBottom)) - 1; ++k) {
        const double wy = std::min(k + 1.0, iBottom) - std::max(double(k), iTop);
        for (int l = static_cast<int>(std::floor(iLeft)); l <= static_cast<int>(std::ceil(iRight)) - 1; ++l) {
            const double wx = std::min(l + 1.0, iRight) - std::max(double(l), iLeft);
            const double wgt = wy * wx;
            if (wgt <= 0.0 || k < 0 || k >= kGridRows || l < 0 || l >= kGridCols)
                continue;
            cells.push_back({k * kGridCols + l, wgt});
            sumW += wgt;
        }
    }
    if (sumW <= 0.0)
        return res;
    series.reserve(pictures);
    for (size_t p = 0; p < pictures; ++p) {
        const uint16_t* g = scan.grid.data() + p * kGridCells;
        double s = 0.0;
        for (const Weighted& c : cells)
            s += g[c.cell] * c.w;
        series.push_back(s / sumW * (1.0 / 64.0));
    }
    res.found = true;
    return res;
}

} // namespace

AreaResult autoArea(const LumaScan& scan, std::vector<double>& series)
{
    return findArea(scan, series, false);
}

AreaResult steadyArea(const LumaScan& scan, std::vector<double>& series)
{
    return findArea(scan, series, true);
}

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
