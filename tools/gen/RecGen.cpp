/*
 * Paints synthetic recordings from a description and encodes them with FFmpeg. write() opens the
 * encoders and the muxer, then takes pictures and sound blocks in time order: Painter and
 * SoundPainter fill buffers, fillFrame() and storeSamples() convert them, encode() passes the
 * packets on. FrameClock and shownFrames() settle when each frame stands and which camera picture
 * it shows; the time queries use the same rules, so their answers fit the written file.
 * applySync() and applyPan() add flashes and sounds to a description whose picture size is already
 * set. Random content comes from seeds in the description.
 */
#include "RecGen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace recgen {

namespace {

// Slack in seconds for comparing times, so that a value which rounding puts a hair off an edge
// counts as being on it. It is far below one sample at 48 kHz, about 21 µs.
constexpr double kEps = 1e-9;
// Common rates come out whole at this scale: 1/60 s is 1500 ticks, 1/30 s is 3000.
constexpr int64_t kVfrScale = 90000;  // time base of variable-rate pictures

// Always returns false, so callers can set the text and leave in one statement. A null `error` is
// allowed; cameraTimes() and frameTimes() pass one.
bool fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

std::string avText(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Spreads a seed over all 64 bits (the splitmix64 step), so that neighbouring seeds such as frame
// numbers 5 and 6 start unrelated sequences.
uint64_t mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Rng {
    uint64_t s;
    // The xorshift state must not be zero, or each later number would be zero too; setting the
    // lowest bit rules that out.
    explicit Rng(uint64_t seed) : s(mix(seed) | 1) {}
    uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    // The top 53 bits divided by 2^53: from 0 up to but not including 1, with every step exact in
    // a double.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Box-Muller: two uniform draws give one normal value of mean 0 and deviation 1. They are
    // drawn in separate statements so that their order is fixed.
    double gauss()
    {
        double u1 = uniform();
        double u2 = uniform();
        // uniform() can return 0, whose logarithm is infinite. The floor limits the result to
        // about 37 deviations.
        if (u1 < 1e-300) u1 = 1e-300;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    }
};

std::string lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A container named in the description wins over the file extension, which is compared without
// case. Auto as a result means unknown: muxerName() turns it into null and write() into an error.
Container containerOf(const Recording& desc, const std::string& path)
{
    if (desc.container != Container::Auto) return desc.container;
    std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".mp4" || ext == ".m4v") return Container::Mp4;
    if (ext == ".mov") return Container::Mov;
    if (ext == ".mkv") return Container::Mkv;
    if (ext == ".mp3") return Container::Mp3;
    return Container::Auto;
}

const char* muxerName(Container c)
{
    switch (c) {
    case Container::Mp4: return "mp4";
    case Container::Mov: return "mov";
    case Container::Mkv: return "matroska";
    case Container::Mp3: return "mp3";
    default: return nullptr;
    }
}

// ---- frame clock ----

// Frame k: time stamp in encoder ticks and its duration in ticks.
struct FrameClock {
    // When false, one tick is one frame and a time stamp is just the frame number. When true,
    // ticks are 1/kVfrScale s and durTicks must not be empty, as pts() and duration() divide by
    // its size.
    bool variable = false;
    AVRational tb{1, 60};
    std::vector<int64_t> durTicks;  // variable rate: durations in ticks, used in turn
    int64_t pts(int64_t k) const
    {
        if (!variable) return k;
        // Whole rounds through the list are multiplied and only the rest is added up. With
        // durations 1500 and 3000, frame 5 is two rounds (9000) plus 1500, so 10500 ticks.
        int64_t n = int64_t(durTicks.size());
        int64_t sum = 0;
        for (int64_t i = 0; i < n; ++i) sum += durTicks[i];
        int64_t t = (k / n) * sum;
        for (int64_t i = 0; i < k % n; ++i) t += durTicks[i];
        return t;
    }
    int64_t duration(int64_t k) const { return variable ? durTicks[k % int64_t(durTicks.size())] : 1; }
    double seconds(int64_t ticks) const { return double(ticks) * tb.num / tb.den; }
};

// A list of frame durations takes precedence over the frame rate, which then needs not be valid.
// At a fixed rate of 30000/1001 the time base becomes 1001/30000.
bool makeClock(const Picture& pic, FrameClock& clock, std::string* error)
{
    if (!pic.frameDurations.empty()) {
        clock.variable = true;
        clock.tb = AVRational{1, int(kVfrScale)};
        for (double d : pic.frameDurations) {
            int64_t t = std::llround(d * kVfrScale);
            // Below half a tick a duration rounds to 0, and two frames would share a time stamp.
            if (t < 1) return fail(error, "frame duration too short");
            clock.durTicks.push_back(t);
        }
        return true;
    }
    if (pic.fpsNum <= 0 || pic.fpsDen <= 0) return fail(error, "bad frame rate");
    clock.tb = AVRational{pic.fpsDen, pic.fpsNum};
    return true;
}

// Counts the frames that start before the end, and gives at least one. At 30 fps, 1 s gives 30
// frames, since frame 30 starts right at the end; 1.01 s gives 31.
int64_t frameCount(const FrameClock& clock, double duration)
{
    int64_t n = 0;
    while (clock.seconds(clock.pts(n)) < duration - kEps) ++n;
    return std::max<int64_t>(n, 1);
}

// ---- picture content ----

double litFraction(const Patch& p, Exposure e, double t, double d)
{
    // An instant exposure is all or nothing: 1 if the moment lies in a lit span, whose start
    // belongs to it and whose end does not.
    if (e == Exposure::Instant) {
        for (const Span& s : p.lit)
            if (t >= s.start - kEps && t < s.end - kEps) return 1.0;
        return 0.0;
    }
    // Forward exposure covers t to t + d, the other kind is centred on t. For t = 1, d = 0.04 and
    // a light that comes on at 1.01, forward sees 0.03 of 0.04 (0.75) and centred sees 0.01 of
    // 0.04 (0.25).
    double a = e == Exposure::Forward ? t : t - d / 2;
    double b = a + d;
    double sum = 0;
    for (const Span& s : p.lit) sum += std::max(0.0, std::min(b, s.end) - std::max(a, s.start));
    // Overlapping spans are counted twice in the sum, hence the cap at 1. An exposure without
    // length sees no light.
    return d > 0 ? std::min(1.0, sum / d) : 0.0;
}

bool isRgbCodec(VideoCodec c) { return c == VideoCodec::QtRle || c == VideoCodec::Png || c == VideoCodec::RawBgra; }

// Painter::strip() draws and readFrameIndex() reads by this height, so both must keep using it.
// 1080 lines give a strip of 90.
int stripHeight(int height) { return std::max(2, height / 12); }

// Renders picture luma in quarter codes into `lum` (W x H).
struct Painter {
    // Held by reference, so the description has to outlive the painter.
    const Picture& pic;
    std::vector<int16_t> noiseTable;  // quarter codes
    // Four steps per 8-bit code, which is the same scale as 10-bit codes: black 16 is 64, white
    // 235 is 940. Values may leave the valid range while painting; fillFrame() clamps them.
    std::vector<int16_t> lum;

    explicit Painter(const Picture& p) : pic(p), lum(size_t(p.width) * p.height)
    {
        if (pic.noiseStrength > 0) {
            // As FFmpeg's noise filter: Gaussian, cut to whole codes.
            Rng rng(pic.seed ^ 0xA5A5A5A5u);
            // One entry for each value of a 16-bit number, so paint() can index it with random
            // bits directly. The table is drawn once; only the picks change per picture.
            noiseTable.resize(65536);
            for (auto& v : noiseTable)
                v = int16_t(4.0 * std::trunc(std::clamp(rng.gauss() * pic.noiseStrength / std::sqrt(3.0), -127.0, 127.0)));
        } else if (pic.noise > 0) {
            Rng rng(pic.seed ^ 0xA5A5A5A5u);
            noiseTable.resize(65536);
            for (auto& v : noiseTable) {
                // The limit keeps sums within int16_t: a level of at most 1020 plus 4000 is far
                // from overflowing.
                double x = std::clamp(rng.gauss() * pic.noise * 4.0, -4000.0, 4000.0);
                v = int16_t(std::lround(x));
            }
        }
    }

    // Levels of the patches at a time; with no noise, equal levels mean an equal picture.
    std::vector<int16_t> levels(double t, double d) const
    {
        // One level per patch, in patch order; paint() relies on the matching index. Dark 20,
        // bright 200 and a lit fraction of 0.25 give 65 codes, stored as 260.
        std::vector<int16_t> out;
        for (const Patch& p : pic.patches) {
            double f = litFraction(p, pic.exposure, t, d);
            out.push_back(int16_t(std::lround((p.dark + f * (p.bright - p.dark)) * 4.0)));
        }
        return out;
    }

    void fillRect(int x, int y, int w, int h, int16_t v)
    {
        // Clips the rectangle to the picture, so shaken patches and walkers may lie partly or
        // wholly outside. An empty row range is skipped, since std::fill needs its start before
        // its end.
        const int W = pic.width, H = pic.height;
        int x0 = std::max(0, x), y0 = std::max(0, y);
        int x1 = std::min(W, x + w), y1 = std::min(H, y + h);
        for (int yy = y0; yy < y1; ++yy)
            if (x0 < x1) std::fill(&lum[size_t(yy) * W + x0], &lum[size_t(yy) * W + x1], v);
    }

    // `picture`: the camera picture's number (its flicker).
    void paint(int64_t index, double t, double d, int64_t picture = 0)
    {
        // The layers go on in a fixed order: background, patches, walkers, then dip, flicker and
        // noise over the whole picture. Shake and noise are seeded from the picture's seed and
        // `index` alone, so painting the same index again gives the same result, whatever was
        // painted in between.
        std::vector<int16_t> lv = levels(t, d);
        std::fill(lum.begin(), lum.end(), int16_t(pic.background * 4));
        // Hand shake moves the whole scene by the same whole pixels for one camera picture.
        int dx = 0, dy = 0;
        if (pic.shake > 0) {
            Rng rng(uint64_t(pic.seed) * 0x9E3779B97F4A7C15ull + uint64_t(index) * 7919u + 0x5AB1u);
            // A shake of 2 gives 5 possible values; the remainder 0 to 4 minus 2 moves the scene
            // by -2 to 2 pixels each way.
            const int span = 2 * pic.shake + 1;
            dx = int(rng.next() % uint64_t(span)) - pic.shake;
            dy = int(rng.next() % uint64_t(span)) - pic.shake;
        }
        // Later patches cover earlier ones, so the order of the list is the depth order.
        for (size_t i = 0; i < pic.patches.size(); ++i) {
            const Patch& p = pic.patches[i];
            fillRect(p.x + dx, p.y + dy, p.w, p.h, lv[i]);
        }
        for (const Walker& w : pic.walkers) {
            // A walker is in the picture from its start up to but not including its end. One
            // without a positive length is skipped, which also keeps the division below from
            // dividing by zero.
            if (t < w.start - kEps || t >= w.end - kEps || w.end <= w.start) continue;
            const double u = (t - w.start) / (w.end - w.start);
            const int x = int(std::lround(w.x0 + u * (w.x1 - w.x0))) + dx;
            const int y = int(std::lround(w.y0 + u * (w.y1 - w.y0))) + dy;
            fillRect(x, y, w.w, w.h, int16_t(w.luma * 4));
        }
        if (pic.dip > 0 && pic.dipPatch >= 0 && pic.dipPatch < int(pic.patches.size())) {
            // Looks at how lit the chosen patch was dipLag seconds earlier, so the darkening
            // trails the flash by that time.
            const double f = litFraction(pic.patches[size_t(pic.dipPatch)], pic.exposure, t - pic.dipLag, d);
            // Scales towards black (64), not towards 0. With dip 0.2 and a fully lit patch, white
            // 940 becomes 64 + 876 * 0.8, rounded to 765.
            const double keep = 1.0 - pic.dip * f;
            if (keep < 1.0)
                for (int16_t& v : lum) v = int16_t(std::lround(64 + (v - 64) * keep));
        }
        // Without a frequency, every second camera picture is raised by the full amount; that is
        // what `picture` counts for. With one, the brightness follows the time t.
        if (pic.flicker != 0 && (pic.flickerHz > 0 || picture % 2 == 1)) {
            const double turns = pic.flickerHz * t + pic.flickerPhase;
            // A cosine lifted to the range 0 to 1, so flicker only ever adds light when its amount
            // is positive.
            const double swing = pic.flickerHz > 0 ? (1 + std::cos(2 * M_PI * turns)) / 2 : 1.0;
            const int16_t up = int16_t(std::lround(pic.flicker * swing * 4));
            for (int16_t& v : lum) v = int16_t(v + up);
        }
        if (!noiseTable.empty()) {
            // Seeded with a different multiplier than the shake, so the two do not run on the same
            // numbers.
            Rng rng(uint64_t(pic.seed) * 0x100000001B3ull + uint64_t(index));
            size_t n = lum.size(), i = 0;
            while (i < n) {
                // One 64-bit number serves four pixels, 16 bits each as an index into the table.
                uint64_t r = rng.next();
                for (int k = 0; k < 4 && i < n; ++k, ++i) lum[i] = int16_t(lum[i] + noiseTable[(r >> (16 * k)) & 0xFFFF]);
            }
        }
    }

    void strip(int64_t index)
    {
        // Writes the low 16 bits of the index as white and black cells, highest bit on the left,
        // so numbers repeat after 65536 frames. Narrower than 32 pixels nothing is drawn, and
        // readFrameIndex() refuses the same widths.
        const int W = pic.width, H = pic.height;
        if (W < 32) return;
        int hs = stripHeight(H);
        for (int b = 0; b < 16; ++b) {
            int16_t v = ((index >> (15 - b)) & 1) ? 235 * 4 : 16 * 4;
            // Both edges come from the same formula, so the cells join without gaps at any width:
            // at 100 pixels the first runs from 0 to 6 and the second from 6 to 12.
            int x0 = b * W / 16, x1 = (b + 1) * W / 16;
            for (int y = H - hs; y < H; ++y) std::fill(&lum[size_t(y) * W + x0], &lum[size_t(y) * W + x1], v);
        }
    }
};

// Copies quarter-code luma into the encoder's frame.
void fillFrame(const std::vector<int16_t>& lum, int W, int H, AVFrame* f)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (f->format == AV_PIX_FMT_RGB24 || f->format == AV_PIX_FMT_BGRA) {
        int bpp = f->format == AV_PIX_FMT_RGB24 ? 3 : 4;
        uint8_t grey[1024];
        // Video levels stretched to full-range grey for every quarter code: 64 becomes 0, 940
        // becomes 255, and what lies outside is cut off.
        for (int q = 0; q < 1024; ++q)
            grey[q] = uint8_t(std::clamp<long>(std::lround((q / 4.0 - 16.0) * 255.0 / 219.0), 0, 255));
        for (int y = 0; y < H; ++y) {
            uint8_t* row = f->data[0] + size_t(y) * f->linesize[0];
            const int16_t* src = &lum[size_t(y) * W];
            for (int x = 0; x < W; ++x) {
                // Noise and flicker can push a value outside the table, so the index is clamped
                // first.
                uint8_t g = grey[std::clamp<int>(src[x], 0, 1023)];
                row[x * bpp] = g;
                row[x * bpp + 1] = g;
                row[x * bpp + 2] = g;
                if (bpp == 4) row[x * 4 + 3] = 255;
            }
        }
        return;
    }
    bool deep = desc->comp[0].depth > 8;
    // Rounded up, as a subsampled plane still needs a sample for the last odd column or row: width
    // 5 at 4:2:0 has 3 chroma columns.
    int cw = AV_CEIL_RSHIFT(W, desc->log2_chroma_w);
    int ch = AV_CEIL_RSHIFT(H, desc->log2_chroma_h);
    for (int y = 0; y < H; ++y) {
        const int16_t* src = &lum[size_t(y) * W];
        if (deep) {
            auto* row = reinterpret_cast<uint16_t*>(f->data[0] + size_t(y) * f->linesize[0]);
            // Quarter codes are already 10-bit codes, so nothing is rounded here.
            for (int x = 0; x < W; ++x) row[x] = uint16_t(std::clamp<int>(src[x], 0, 1023));
        } else {
            uint8_t* row = f->data[0] + size_t(y) * f->linesize[0];
            // Adding 2 before the shift rounds to the nearest code: 261 gives 65 and 262 gives 66.
            for (int x = 0; x < W; ++x) row[x] = uint8_t(std::clamp<int>((src[x] + 2) >> 2, 0, 255));
        }
    }
    // Mid-scale chroma has no colour, so the picture is pure grey.
    for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < ch; ++y) {
            if (deep) {
                auto* row = reinterpret_cast<uint16_t*>(f->data[p] + size_t(y) * f->linesize[p]);
                std::fill(row, row + cw, uint16_t(512));
            } else {
                std::memset(f->data[p] + size_t(y) * f->linesize[p], 128, size_t(cw));
            }
        }
}

// ---- sound content ----

struct SoundPainter {
    const SoundTrack& tr;
    // Runs on from block to block, so the noise depends on render() being called for the blocks in
    // order. Tones and chirps are worked out from absolute time and do not.
    Rng rng;
    explicit SoundPainter(const SoundTrack& t) : tr(t), rng(t.seed) {}

    // Interleaved float samples for n frames starting at sample index `first` of the track.
    void render(int64_t first, int n, std::vector<float>& out)
    {
        const int C = tr.channels;
        out.assign(size_t(n) * C, 0.0f);
        // Everything is summed in double and clamped once at the end, so loud parts that cancel
        // each other are not cut before they are added.
        std::vector<double> acc(size_t(n) * C, 0.0);
        double t0 = tr.start + double(first) / tr.rate;
        double t1 = tr.start + double(first + n) / tr.rate;
        for (const Tone& tone : tr.tones) {
            // Sounds that do not touch this block are skipped before the loop over its samples.
            if (tone.end <= t0 || tone.start >= t1) continue;
            for (int i = 0; i < n; ++i) {
                double t = tr.start + double(first + i) / tr.rate;
                if (t < tone.start - kEps || t >= tone.end - kEps) continue;
                // The phase counts from time 0, not from the tone's start. Tones of one frequency
                // that follow each other, as in the pan pattern, therefore join without a jump in
                // phase.
                double v = tone.amplitude * std::sin(2.0 * M_PI * tone.freq * t);
                // Bit c of the mask stands for channel c: 1 is the first channel, 2 the second, 3
                // both.
                for (int c = 0; c < C; ++c)
                    if (c < 32 && ((tone.channels >> c) & 1u)) acc[size_t(i) * C + c] += v;
            }
        }
        for (const Chirp& ch : tr.chirps) {
            // A chirp is given by its middle; this is where it starts.
            double a = ch.centre - ch.length / 2;
            if (a + ch.length <= t0 || a >= t1) continue;
            // Half the rate of change, because the phase is the integral of the frequency. From
            // 1000 to 3000 Hz in 0.05 s this is 20000, and the frequency at the end is 1000 + 2 *
            // 20000 * 0.05 = 3000.
            double sweep = (ch.f1 - ch.f0) / (2.0 * ch.length);
            for (int i = 0; i < n; ++i) {
                double u = tr.start + double(first + i) / tr.rate - a;
                if (u < -kEps || u >= ch.length - kEps) continue;
                u = std::max(u, 0.0);
                // A Hann window: silent at both ends and full at the middle, so the envelope peaks
                // exactly at the chirp's centre.
                double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * u / ch.length);
                double v = ch.amplitude * w * std::sin(2.0 * M_PI * (ch.f0 * u + sweep * u * u));
                for (int c = 0; c < C; ++c)
                    if (c < 32 && ((ch.channels >> c) & 1u)) acc[size_t(i) * C + c] += v;
            }
        }
        if (tr.noise > 0)
            for (double& v : acc) v += tr.noise * rng.gauss();
        for (size_t i = 0; i < acc.size(); ++i) out[i] = float(std::clamp(acc[i], -1.0, 1.0));
    }
};

void storeSamples(const std::vector<float>& src, int channels, int n, AVFrame* f)
{
    // Scaled by 32767 rather than 32768, so that +1.0 still fits.
    auto s16 = [](float v) { return int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); };
    // Goes through double because a float cannot hold 2147483647; it would round up to 2^31 and
    // overflow at +1.0.
    auto s32 = [](float v) { return int32_t(std::llround(double(std::clamp(v, -1.0f, 1.0f)) * 2147483647.0)); };
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            float v = src[size_t(i) * channels + c];
            // Planar formats have one buffer per channel, the others a single one with the
            // channels side by side. These six cases must match the list in pickSampleFormat();
            // another format would leave the frame unfilled.
            switch (f->format) {
            case AV_SAMPLE_FMT_FLTP: reinterpret_cast<float*>(f->data[c])[i] = v; break;
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(f->data[0])[i * channels + c] = v; break;
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t*>(f->data[c])[i] = s16(v); break;
            case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(f->data[0])[i * channels + c] = s16(v); break;
            case AV_SAMPLE_FMT_S32P: reinterpret_cast<int32_t*>(f->data[c])[i] = s32(v); break;
            case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(f->data[0])[i * channels + c] = s32(v); break;
            default: break;
            }
        }
}

// ---- encoders ----

struct Codec {
    AVCodecContext* ctx = nullptr;
    // Owned by the muxer context, so the destructor leaves it alone.
    AVStream* st = nullptr;
    AVFrame* frame = nullptr;
    ~Codec()
    {
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
};

// The muxer and its file; a file that was not finished is removed again.
struct Output {
    AVFormatContext* oc = nullptr;
    bool opened = false;
    bool finished = false;
    std::string path;
    ~Output()
    {
        if (!oc) return;
        // The file is closed first, as its handle lives in the context that is freed next.
        if (opened) avio_closep(&oc->pb);
        avformat_free_context(oc);
        // A file is removed only if this object opened it. A failure before that point leaves
        // whatever was at the path.
        if (opened && !finished) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
};

AVPixelFormat pixelFormatOf(const Picture& pic)
{
    // The RGB codecs ignore the requested pixel format. Motion JPEG takes the full-range variants
    // and has no 10-bit one; NONE makes openVideo() refuse the combination.
    switch (pic.codec) {
    case VideoCodec::QtRle:
    case VideoCodec::Png: return AV_PIX_FMT_RGB24;
    case VideoCodec::RawBgra: return AV_PIX_FMT_BGRA;
    case VideoCodec::Mjpeg:
        switch (pic.pixelFormat) {
        case PixelFormat::Yuv420: return AV_PIX_FMT_YUVJ420P;
        case PixelFormat::Yuv422: return AV_PIX_FMT_YUVJ422P;
        case PixelFormat::Yuv444: return AV_PIX_FMT_YUVJ444P;
        default: return AV_PIX_FMT_NONE;
        }
    default:
        switch (pic.pixelFormat) {
        case PixelFormat::Yuv420: return AV_PIX_FMT_YUV420P;
        case PixelFormat::Yuv422: return AV_PIX_FMT_YUV422P;
        case PixelFormat::Yuv444: return AV_PIX_FMT_YUV444P;
        case PixelFormat::Yuv420P10: return AV_PIX_FMT_YUV420P10LE;
        case PixelFormat::Yuv422P10: return AV_PIX_FMT_YUV422P10LE;
        }
    }
    return AV_PIX_FMT_NONE;
}

const char* videoEncoderName(VideoCodec c)
{
    switch (c) {
    case VideoCodec::H264: return "libx264";
    case VideoCodec::Hevc: return "libx265";
    case VideoCodec::Mjpeg: return "mjpeg";
    case VideoCodec::QtRle: return "qtrle";
    case VideoCodec::Png: return "png";
    case VideoCodec::RawBgra: return "rawvideo";
    case VideoCodec::Vp9: return "libvpx-vp9";
    }
    return "";
}

const char* audioEncoderName(AudioCodec c)
{
    switch (c) {
    case AudioCodec::Aac: return "aac";
    case AudioCodec::Opus: return "libopus";
    case AudioCodec::Mp3: return "libmp3lame";
    case AudioCodec::Pcm: return "pcm_s16le";
    case AudioCodec::Flac: return "flac";
    }
    return "";
}

bool openVideo(AVFormatContext* oc, Container cont, const Picture& pic, const FrameClock& clock, Codec& v,
               std::string* error)
{
    const char* name = videoEncoderName(pic.codec);
    // Looked up by encoder name, not by codec, so FFmpeg cannot pick another encoder for the same
    // format. The library has to be built with the one named.
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return fail(error, std::string("video encoder not available: ") + name);
    AVPixelFormat pf = pixelFormatOf(pic);
    if (pf == AV_PIX_FMT_NONE) return fail(error, "pixel format not supported by this codec");
    if (pic.width < 1 || pic.height < 1) return fail(error, "bad picture size");

    // Stored in `v` at once, so each early return below still frees it.
    v.ctx = avcodec_alloc_context3(codec);
    AVCodecContext* c = v.ctx;
    c->width = pic.width;
    c->height = pic.height;
    c->pix_fmt = pf;
    // The clock's ticks are the encoder's ticks, so pts values from the clock go in unchanged.
    c->time_base = clock.tb;
    if (pic.fpsNum > 0 && pic.fpsDen > 0) c->framerate = AVRational{pic.fpsNum, pic.fpsDen};
    c->sample_aspect_ratio = AVRational{1, 1};
    double nominalFps = pic.fpsNum > 0 && pic.fpsDen > 0 ? double(pic.fpsNum) / pic.fpsDen : 30.0;
    // keyint is in seconds: 2 s at 29.97 fps is 60 frames. A description with only frame durations
    // counts with 30 fps.
    c->gop_size = std::max(1, int(std::lround(pic.keyint * nominalFps)));
    c->thread_count = 4;
    c->flags |= AV_CODEC_FLAG_BITEXACT;

    bool rgb = isRgbCodec(pic.codec);
    if (!rgb) {
        // These are tags only; fillFrame() writes the same codes whatever the range says. With
        // matrix 0 and no full range, the stream stays untagged.
        bool full = pic.fullRange || pic.codec == VideoCodec::Mjpeg;
        if (full) c->color_range = AVCOL_RANGE_JPEG;
        else if (pic.matrix != 0) c->color_range = AVCOL_RANGE_MPEG;
        if (pic.matrix == 709) {
            c->colorspace = AVCOL_SPC_BT709;
            c->color_primaries = AVCOL_PRI_BT709;
            c->color_trc = AVCOL_TRC_BT709;
        } else if (pic.matrix == 601) {
            c->colorspace = AVCOL_SPC_SMPTE170M;
            c->color_primaries = AVCOL_PRI_SMPTE170M;
            c->color_trc = AVCOL_TRC_SMPTE170M;
        }
    }

    std::string crf = std::to_string(pic.crf);
    switch (pic.codec) {
    case VideoCodec::H264:
        av_opt_set(c->priv_data, "preset", pic.preset.c_str(), 0);
        av_opt_set(c->priv_data, "crf", crf.c_str(), 0);
        break;
    case VideoCodec::Hevc:
        av_opt_set(c->priv_data, "preset", pic.preset.c_str(), 0);
        av_opt_set(c->priv_data, "crf", crf.c_str(), 0);
        av_opt_set(c->priv_data, "x265-params", "log-level=none", 0);
        // Marks the stream as hvc1 instead of FFmpeg's default hev1, which some players do not
        // open.
        if (cont == Container::Mp4 || cont == Container::Mov) c->codec_tag = MKTAG('h', 'v', 'c', '1');
        break;
    case VideoCodec::Vp9:
        // A bit rate of zero puts this encoder into constant-quality mode, where crf alone
        // decides. Its scale reaches 63, so the value is shifted and capped: 18 becomes 28, 60
        // becomes 63.
        c->bit_rate = 0;
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        av_opt_set(c->priv_data, "cpu-used", "8", 0);
        av_opt_set(c->priv_data, "crf", std::to_string(std::clamp(pic.crf + 10, 0, 63)).c_str(), 0);
        break;
    case VideoCodec::Mjpeg:
        // Fixes the quantiser at 3 instead of aiming at a bit rate; the flag is needed for
        // global_quality to count.
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * 3;
        break;
    default: break;
    }
    // Has to be set before the encoder is opened: containers such as MP4 store the codec headers
    // once in the file header, not in the packets.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) return fail(error, std::string("cannot open video encoder ") + name + ": " + avText(r));

    v.st = avformat_new_stream(oc, nullptr);
    if (!v.st) return fail(error, "cannot add the video stream");
    // Only a wish. The muxer may choose another time base when it writes the header, which is why
    // encode() rescales each packet.
    v.st->time_base = c->time_base;
    if (pic.fpsNum > 0 && pic.fpsDen > 0 && !clock.variable) v.st->avg_frame_rate = c->framerate;
    // Copied after opening, because the encoder produces its header data only then.
    avcodec_parameters_from_context(v.st->codecpar, c);

    v.frame = av_frame_alloc();
    v.frame->format = pf;
    v.frame->width = pic.width;
    v.frame->height = pic.height;
    v.frame->color_range = c->color_range;
    v.frame->colorspace = c->colorspace;
    v.frame->color_primaries = c->color_primaries;
    v.frame->color_trc = c->color_trc;
    // One frame is reused for the whole file. The encoder may still hold its buffer, so callers
    // make it writable before each change.
    if (av_frame_get_buffer(v.frame, 0) < 0) return fail(error, "out of memory");
    return true;
}

bool pickSampleFormat(const AVCodec* codec, AVSampleFormat& out)
{
    static const AVSampleFormat known[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16,
                                           AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32P};
    if (!codec->sample_fmts) {
        out = AV_SAMPLE_FMT_FLTP;
        return true;
    }
    // The encoder's own order decides: the first of its formats that storeSamples() can fill is
    // taken.
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        for (AVSampleFormat k : known)
            if (*f == k) {
                out = k;
                return true;
            }
    return false;
}

int defaultBitrate(const SoundTrack& t)
{
    int perPair = 0;
    switch (t.codec) {
    case AudioCodec::Aac: perPair = 160000; break;
    case AudioCodec::Opus: perPair = 128000; break;
    case AudioCodec::Mp3: perPair = 192000; break;
    default: return 0;
    }
    // Rates are per pair of channels, with a bonus for mono. For AAC, stereo gets 160000, six
    // channels 480000 and mono 80000 + 40000 = 120000. Uncompressed and lossless codecs get 0.
    return perPair * std::max(1, t.channels) / 2 + (t.channels == 1 ? perPair / 4 : 0);
}

bool openAudio(AVFormatContext* oc, const SoundTrack& t, Codec& a, std::string* error)
{
    const char* name = audioEncoderName(t.codec);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return fail(error, std::string("audio encoder not available: ") + name);
    if (t.channels < 1 || t.channels > 8) return fail(error, "bad channel count");
    if (t.rate < 1000) return fail(error, "bad sample rate");
    // The list ends with 0. Without this check an unsuitable rate would only show as a vague error
    // on opening; Opus, for one, takes 48000 Hz but not 44100.
    if (codec->supported_samplerates) {
        bool ok = false;
        for (const int* r = codec->supported_samplerates; *r; ++r) ok = ok || *r == t.rate;
        if (!ok) return fail(error, std::string(name) + " does not take " + std::to_string(t.rate) + " Hz");
    }
    a.ctx = avcodec_alloc_context3(codec);
    AVCodecContext* c = a.ctx;
    AVSampleFormat sf;
    if (!pickSampleFormat(codec, sf)) return fail(error, "no usable sample format");
    c->sample_fmt = sf;
    c->sample_rate = t.rate;
    av_channel_layout_default(&c->ch_layout, t.channels);
    c->time_base = AVRational{1, t.rate};
    c->bit_rate = t.bitrate > 0 ? t.bitrate : defaultBitrate(t);
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) return fail(error, std::string("cannot open audio encoder ") + name + ": " + avText(r));

    a.st = avformat_new_stream(oc, nullptr);
    if (!a.st) return fail(error, "cannot add a sound stream");
    a.st->time_base = c->time_base;
    avcodec_parameters_from_context(a.st->codecpar, c);

    a.frame = av_frame_alloc();
    a.frame->format = c->sample_fmt;
    av_channel_layout_copy(&a.frame->ch_layout, &c->ch_layout);
    a.frame->sample_rate = t.rate;
    // frame_size is known only once the encoder is open. Zero means that any block size will do,
    // and 1024 is used; write() must keep to the same number, as it fills this buffer.
    a.frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    if (av_frame_get_buffer(a.frame, 0) < 0) return fail(error, "out of memory");
    return true;
}

// Sends one frame (or null to flush) and writes every packet the encoder gives back.
bool encode(AVFormatContext* oc, Codec& e, AVFrame* frame, std::map<int64_t, int64_t>* durations,
            std::string* error)
{
    int r = avcodec_send_frame(e.ctx, frame);
    if (r < 0) return fail(error, "encoder refused a frame: " + avText(r));
    AVPacket* pkt = av_packet_alloc();
    bool ok = true;
    for (;;) {
        r = avcodec_receive_packet(e.ctx, pkt);
        // EAGAIN means that the encoder wants more frames first, EOF that a flush is complete.
        // Packets written here may belong to frames sent earlier.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) {
            ok = fail(error, "encoding failed: " + avText(r));
            break;
        }
        // Encoders delay and reorder, so a packet finds its duration by its time stamp. The keys
        // are encoder ticks, so the lookup must come before the rescaling. Found entries are
        // erased to keep the map small.
        if (durations) {
            auto it = durations->find(pkt->pts);
            if (it != durations->end()) {
                pkt->duration = it->second;
                durations->erase(it);
            }
        }
        av_packet_rescale_ts(pkt, e.ctx->time_base, e.st->time_base);
        pkt->stream_index = e.st->index;
        // Takes over the packet's data and leaves the packet blank, so the loop can fill it again.
        r = av_interleaved_write_frame(oc, pkt);
        if (r < 0) {
            ok = fail(error, "cannot write a packet: " + avText(r));
            break;
        }
    }
    av_packet_free(&pkt);
    return ok;
}

// Codes the whole frame `finerQp` steps finer (an offset over the whole picture, which x264 applies on top of its
// own adaptive quantisation), or as the encoder chooses.
bool codeFiner(AVFrame* frame, const Picture& pic, bool finer, std::string* error)
{
    // The frame is reused, so the offset of an earlier picture would otherwise still be attached.
    av_frame_remove_side_data(frame, AV_FRAME_DATA_REGIONS_OF_INTEREST);
    if (!finer || pic.finerQp == 0) return true;
    // One region over the whole picture. finerQp 6 gives an offset of -6/51, about -0.118;
    // negative means finer.
    AVFrameSideData* sd = av_frame_new_side_data(frame, AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
    if (!sd) return fail(error, "out of memory");
    auto* roi = reinterpret_cast<AVRegionOfInterest*>(sd->data);
    roi->self_size = sizeof(AVRegionOfInterest);
    roi->top = 0;
    roi->bottom = pic.height;
    roi->left = 0;
    roi->right = pic.width;
    // x264 takes the offset as a share of its whole quantiser range (0 to 51 at 8 bits).
    roi->qoffset = av_d2q(-pic.finerQp / 51.0, 1 << 16);
    return true;
}

struct AudioState {
    const SoundTrack* track = nullptr;
    Codec codec;
    std::unique_ptr<SoundPainter> painter;
    int64_t total = 0;     // samples
    int64_t next = 0;      // next sample index
    // The encoder's time stamps count from the start of the recording, so a track that starts at
    // 0.5 s with 48000 Hz begins at 24000.
    int64_t firstPts = 0;  // track start in samples
    bool done = false;
    // Start of the next block in recording time; write() compares it with the other tracks and the
    // next picture.
    double nextTime() const { return track->start + double(next) / track->rate; }
};

// For every frame, the frame in which the camera picture it shows first appeared.
std::vector<int64_t> shownFrames(const Picture& pic, const FrameClock& clock, int64_t frames)
{
    // In the result, shown[k] == k marks a frame with a new picture; any other value points back
    // to the frame whose picture is repeated. Values never decrease. write(), CameraTake and
    // cameraTimes() all rely on this.
    std::vector<int64_t> shown(size_t(std::max<int64_t>(frames, 0)));
    if (pic.cameraFps <= 0) {
        const int hold = std::max(1, pic.hold);
        // Without a camera rate each picture is held for a fixed number of frames: hold 3 gives 0,
        // 0, 0, 3, 3, 3.
        for (int64_t k = 0; k < frames; ++k) shown[size_t(k)] = k - k % hold;
        return shown;
    }
    // The frame each picture lands in, in the order the pictures arrive; a later picture that lands in the same
    // frame (or, by its jitter, before it) replaces the one before.
    std::vector<int64_t> landing;
    // With Nearest, a frame takes arrivals up to its middle, otherwise only up to its start. At 60
    // fps, a picture that arrives at 0.020 s lands in frame 1 (0.0167 + 0.0083 = 0.025) with
    // Nearest, and in frame 2 (0.0333) without.
    const double half = pic.cameraStore == CameraStore::Nearest ? 0.5 : 0.0;
    double last = -INFINITY;
    int64_t k = 0;
    // Arrivals never go back, so k only moves forward and one pass over the frames is enough.
    for (int64_t j = 0; k < frames; ++j) {
        double arrival = pic.cameraStart + double(j) / pic.cameraFps;
        if (pic.cameraJitter > 0) {
            // Seeded by the picture's number, so its jitter does not depend on the frame rate or
            // on how many pictures came before.
            Rng rng(uint64_t(pic.seed) * 0xD1B54A32D192ED03ull + uint64_t(j) * 0x9E37u + 0x71u);
            arrival += (2.0 * rng.uniform() - 1.0) * pic.cameraJitter;
        }
        // A picture cannot overtake the one before it. If its jitter would put it earlier, it
        // arrives at the same moment and lands in the same frame.
        arrival = std::max(arrival, last);
        last = arrival;
        // The first frame at or after the arrival, or the one whose span around it holds the arrival.
        while (k < frames && clock.seconds(clock.pts(k)) + half * clock.seconds(clock.duration(k)) < arrival - 1e-6)
            ++k;
        if (k >= frames) break;
        while (!landing.empty() && landing.back() >= k) landing.pop_back();
        landing.push_back(k);
    }
    // Frames before the first picture lands show it too: it is the picture of frame 0.
    if (!landing.empty()) landing.front() = 0;
    size_t next = 0;
    // Stays 0 if no picture lands at all, as when the camera starts after the end; every frame
    // then shows the picture of frame 0.
    int64_t current = 0;
    for (int64_t f = 0; f < frames; ++f) {
        while (next < landing.size() && landing[next] <= f) current = landing[next++];
        shown[size_t(f)] = current;
    }
    return shown;
}

// How long the picture shown first in frame k is exposed.
double exposureSpan(const Picture& pic, const FrameClock& clock, int64_t k)
{
    // With a camera rate the exposure lasts a full camera interval, not a frame of the file: 24
    // pictures a second give 1/24 s even in a 60 fps recording.
    if (pic.cameraFps > 0) return 1.0 / pic.cameraFps;
    return clock.seconds(clock.duration(k));
}

// The camera's own take of a recorder that encodes a camera's stream again: each picture the recorder stores, one
// frame each at the camera's rate, encoded to a file of its own and read back in order.
class CameraTake {
public:
    // Closes the input before removing the file. The path may name a file that was never created;
    // the error code swallows that.
    ~CameraTake()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&in);
        if (!path.empty()) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }

    // Paints and encodes every picture that first shows in a frame of `shownAt`.
    bool write(const Picture& pic, const FrameClock& clock, const std::vector<int64_t>& shownAt, Painter& painter,
               const std::string& file, std::string* error)
    {
        path = file;
        Output out;
        if (avformat_alloc_output_context2(&out.oc, nullptr, "mp4", path.c_str()) < 0 || !out.oc)
            return fail(error, "no muxer for the camera's take");
        out.oc->flags |= AVFMT_FLAG_BITEXACT;
        // The copy differs from the recording in codec, pixel format, quality and rate only.
        // next() reads one byte per luma sample, so the take has to stay 8-bit.
        Picture cam = pic;
        cam.codec = VideoCodec::H264;
        cam.pixelFormat = PixelFormat::Yuv420;
        cam.crf = pic.cameraCrf;
        cam.frameDurations.clear();
        // Pictures are numbered evenly at this rate, however unevenly they land in the recording.
        // Only their order matters when they are read back.
        const AVRational rate = av_d2q(pic.cameraFps > 0 ? pic.cameraFps : double(pic.fpsNum) / pic.fpsDen, 1 << 20);
        cam.fpsNum = rate.num;
        cam.fpsDen = rate.den;
        FrameClock camClock;
        if (!makeClock(cam, camClock, error)) return false;
        Codec v;
        if (!openVideo(out.oc, Container::Mp4, cam, camClock, v, error)) return false;
        if (avio_open(&out.oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail(error, "cannot write the camera's take");
        out.opened = true;
        out.path = path;
        if (avformat_write_header(out.oc, nullptr) < 0) return fail(error, "cannot write the camera's take");
        int64_t picture = 0;
        for (size_t k = 0; k < shownAt.size(); ++k) {
            // Repeated frames add nothing; the take holds each picture once.
            if (shownAt[k] != int64_t(k)) continue;
            // Painted with the recording's own times and exposure, so the take shows the same
            // light as a recording made without it.
            painter.paint(int64_t(k), clock.seconds(clock.pts(int64_t(k))), exposureSpan(pic, clock, int64_t(k)), picture);
            if (av_frame_make_writable(v.frame) < 0) return fail(error, "out of memory");
            fillFrame(painter.lum, pic.width, pic.height, v.frame);
            v.frame->pts = picture++;
            if (!encode(out.oc, v, v.frame, nullptr, error)) return false;
        }
        if (!encode(out.oc, v, nullptr, nullptr, error)) return false;
        if (av_write_trailer(out.oc) < 0) return fail(error, "cannot finish the camera's take");
        out.finished = true;
        return open(error);
    }

    // The next picture's luma, decoded (width x height, packed).
    bool next(std::vector<uint8_t>& luma, std::string* error)
    {
        for (;;) {
            const int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                // Copied line by line, because the decoder's lines may be padded beyond the
                // picture's width.
                luma.resize(size_t(frame->width) * size_t(frame->height));
                for (int y = 0; y < frame->height; ++y)
                    std::memcpy(&luma[size_t(y) * size_t(frame->width)], frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                                size_t(frame->width));
                av_frame_unref(frame);
                return true;
            }
            if (r == AVERROR_EOF) return fail(error, "the camera's take ended early");
            if (r != AVERROR(EAGAIN)) return fail(error, "cannot decode the camera's take");
            // The input is used up and the decoder was flushed already, so asking for more would
            // loop forever.
            if (ended) return fail(error, "the camera's take ended early");
            if (av_read_frame(in, packet) < 0) {
                ended = true;
                // A null packet flushes the decoder, so that it hands out the pictures it still
                // holds back.
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
        }
    }

private:
    bool open(std::string* error)
    {
        if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0)
            return fail(error, "cannot read the camera's take");
        const AVCodec* codec = nullptr;
        stream = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return fail(error, "cannot read the camera's take");
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, in->streams[stream]->codecpar);
        dec->thread_count = 1;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (avcodec_open2(dec, codec, nullptr) < 0 || !frame || !packet) return fail(error, "cannot decode the camera's take");
        return true;
    }

    std::string path;
    AVFormatContext* in = nullptr;
    AVCodecContext* dec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int stream = -1;
    bool ended = false;
};

}  // namespace

std::vector<double> cameraTimes(const Recording& desc)
{
    std::vector<double> out;
    FrameClock clock;
    // Follows the same steps as write(): clock, frame count, shownFrames(). A change to one has to
    // be made to the other, or the times no longer fit the file. Without a usable picture the list
    // is empty.
    if (!desc.hasPicture || !makeClock(desc.picture, clock, nullptr)) return out;
    const std::vector<int64_t> shown = shownFrames(desc.picture, clock, frameCount(clock, desc.duration));
    // The times are those of the frames in which new pictures appear, not the moments at which the
    // camera delivered them.
    for (size_t k = 0; k < shown.size(); ++k)
        if (shown[k] == int64_t(k)) out.push_back(clock.seconds(clock.pts(int64_t(k))));
    return out;
}

double cameraFlashTime(const Recording& desc, double onset)
{
    // Gives the middle between the last picture before the onset and the first at or after it.
    // With pictures at 1.000 and 1.040 and an onset of 1.010 this is 1.020. The result is -1 if
    // either picture is missing.
    const std::vector<double> t = cameraTimes(desc);
    auto it = std::lower_bound(t.begin(), t.end(), onset - kEps);
    if (it == t.begin() || it == t.end()) return -1;
    return (*(it - 1) + *it) / 2;
}

std::vector<double> frameTimes(const Recording& desc)
{
    std::vector<double> out;
    FrameClock clock;
    if (!desc.hasPicture || !makeClock(desc.picture, clock, nullptr)) return out;
    int64_t n = frameCount(clock, desc.duration);
    out.reserve(size_t(n));
    // Lists every frame, repeated pictures included, unlike cameraTimes().
    for (int64_t k = 0; k < n; ++k) out.push_back(clock.seconds(clock.pts(k)));
    return out;
}

bool write(const Recording& desc, const std::string& path, std::string* error)
{
    // Quietens FFmpeg only while its level is still the default, so a caller who chose a level
    // keeps it.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    Container cont = containerOf(desc, path);
    const char* mux = muxerName(cont);
    if (!mux) return fail(error, "unknown container for " + path);
    if (!desc.hasPicture && desc.tracks.empty()) return fail(error, "nothing to write");
    if (desc.duration <= 0) return fail(error, "bad duration");

    Output out;
    int r = avformat_alloc_output_context2(&out.oc, nullptr, mux, path.c_str());
    if (r < 0 || !out.oc) return fail(error, std::string("no muxer ") + mux);
    // Keeps data that varies from run to run out of the container, so that files can be compared.
    out.oc->flags |= AVFMT_FLAG_BITEXACT;

    // Declared after `out`, so the encoders are freed before the muxer context.
    Codec video;
    FrameClock clock;
    int64_t frames = 0;
    if (desc.hasPicture) {
        if (!makeClock(desc.picture, clock, error)) return false;
        if (!openVideo(out.oc, cont, desc.picture, clock, video, error)) return false;
        frames = frameCount(clock, desc.duration);
    }
    std::vector<std::unique_ptr<AudioState>> sounds;
    for (const SoundTrack& t : desc.tracks) {
        auto s = std::make_unique<AudioState>();
        s->track = &t;
        // A negative end means the track lasts as long as the recording. Starting at 0.5 s in a 2
        // s recording at 48000 Hz, it has 72000 samples.
        double end = t.end >= 0 ? t.end : desc.duration;
        s->total = std::llround((end - t.start) * t.rate);
        if (s->total <= 0) return fail(error, "empty sound track");
        s->firstPts = std::llround(t.start * t.rate);
        if (!openAudio(out.oc, t, s->codec, error)) return false;
        s->painter = std::make_unique<SoundPainter>(t);
        sounds.push_back(std::move(s));
    }

    // The file is created only once all encoders are open, so a description they refuse does not
    // overwrite an existing file.
    r = avio_open(&out.oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return fail(error, "cannot create " + path + ": " + avText(r));
    out.opened = true;
    out.path = path;
    // FLAC in MP4 is readable everywhere that matters but still flagged experimental by the muxer.
    for (const SoundTrack& t : desc.tracks)
        if (t.codec == AudioCodec::Flac) out.oc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    AVDictionary* opts = nullptr;
    if (desc.movieTimescale > 0 && (cont == Container::Mp4 || cont == Container::Mov))
        av_dict_set_int(&opts, "movie_timescale", desc.movieTimescale, 0);
    r = avformat_write_header(out.oc, &opts);
    av_dict_free(&opts);
    if (r < 0) return fail(error, "cannot write the header: " + avText(r));

    std::unique_ptr<Painter> painter;
    if (desc.hasPicture) painter = std::make_unique<Painter>(desc.picture);
    const std::vector<int64_t> shownAt = shownFrames(desc.picture, clock, frames);
    // A recorder that encodes the camera's own take again stores its pictures decoded.
    std::unique_ptr<CameraTake> take;
    std::vector<uint8_t> decoded;
    if (desc.hasPicture && desc.picture.reencoded) {
        // The decoded luma is copied straight into the frame, past the painter, so the frame must
        // have the same 8-bit layout and there is no step at which a strip could be drawn.
        if (video.frame->format != AV_PIX_FMT_YUV420P || desc.picture.frameIndex)
            return fail(error, "a camera's take encoded again needs 8-bit 4:2:0 pictures without the index strip");
        take = std::make_unique<CameraTake>();
        if (!take->write(desc.picture, clock, shownAt, *painter, path + ".camera-take.mp4", error)) return false;
    }
    int64_t pictures = 0;  // camera pictures shown so far
    std::map<int64_t, int64_t> durations;
    const Picture& pic = desc.picture;
    // `painted` is the picture whose content now stands in the painter's buffer, -1 for none.
    int64_t k = 0, painted = -1;
    std::vector<float> samples;
    // A clean picture is only painted and copied again when its patch levels change.
    bool clean = pic.noise <= 0 && pic.noiseStrength <= 0 && pic.flicker == 0 && !pic.frameIndex && pic.shake <= 0 &&
                 pic.dip <= 0 && pic.walkers.empty();
    std::vector<int16_t> lastLevels;
    // Null at first, so the first picture is painted even without patches, when both lists of
    // levels are empty and compare equal.
    uint8_t* lastBuffer = nullptr;

    for (;;) {
        // Next item in time order: a picture or a block of one sound track.
        double tv = desc.hasPicture && k < frames ? clock.seconds(clock.pts(k)) : INFINITY;
        AudioState* sa = nullptr;
        // Picks the unfinished track that is furthest behind.
        for (auto& s : sounds)
            if (!s->done && (!sa || s->nextTime() < sa->nextTime())) sa = s.get();
        double ta = sa ? sa->nextTime() : INFINITY;
        if (std::isinf(tv) && std::isinf(ta)) break;

        // A picture goes before sound of the same time. Feeding the muxer in time order keeps down
        // what it has to hold back for interleaving.
        if (tv <= ta) {
            int64_t shown = shownAt[size_t(k)];
            // Time and exposure belong to the frame where the picture first appeared, so repeats
            // look the same as the first showing.
            double ts = clock.seconds(clock.pts(shown)), ds = exposureSpan(pic, clock, shown);
            if (av_frame_make_writable(video.frame) < 0) return fail(error, "out of memory");
            if (shown == k) ++pictures;
            bool same = false;
            if (take) {
                // The take moves on only for a new picture; repeated frames use the one decoded
                // last. It holds one picture per new frame, so the two stay in step.
                if (shown == k && !take->next(decoded, error)) return false;
                // The copy below reads width times height bytes, so another size must not get
                // through.
                if (decoded.size() != size_t(pic.width) * size_t(pic.height)) return fail(error, "the camera's take has another size");
                for (int y = 0; y < pic.height; ++y)
                    std::memcpy(video.frame->data[0] + ptrdiff_t(y) * video.frame->linesize[0], &decoded[size_t(y) * size_t(pic.width)],
                                size_t(pic.width));
                for (int p = 1; p <= 2; ++p)
                    for (int y = 0; y < (pic.height + 1) / 2; ++y)
                        std::memset(video.frame->data[p] + ptrdiff_t(y) * video.frame->linesize[p], 128, size_t((pic.width + 1) / 2));
                // The frame is filled already; this skips the painter below.
                same = true;
            } else if (clean) {
                std::vector<int16_t> lv = painter->levels(ts, ds);
                // Equal levels are not enough: if the frame was moved to another buffer since, it
                // is filled again.
                same = lv == lastLevels && video.frame->data[0] == lastBuffer;
                lastLevels = lv;
            }
            if (!same) {
                // A picture still in the buffer is not painted again, only copied.
                if (shown != painted) {
                    painter->paint(shown, ts, ds, pictures - 1);
                    painted = shown;
                }
                if (pic.frameIndex) {
                    // Carries the number of the file's frame, not of the picture shown, so it
                    // counts on through repeated pictures.
                    painter->strip(k);
                    painted = -1;  // the strip is drawn over the content: paint again next time
                }
                fillFrame(painter->lum, pic.width, pic.height, video.frame);
                lastBuffer = video.frame->data[0];
            }
            // With finerEvery 4, frames 0, 4, 8 and so on are finer. The call is made for the
            // others too, as it clears the offset left by the one before.
            if (pic.finerEvery > 0 && !codeFiner(video.frame, pic, k % pic.finerEvery == 0, error)) return false;
            video.frame->pts = clock.pts(k);
            // Entered before encoding, because encode() may return this frame's packet in the same
            // call.
            durations[video.frame->pts] = clock.duration(k);
            if (!encode(out.oc, video, video.frame, &durations, error)) return false;
            ++k;
            continue;
        }

        AVCodecContext* c = sa->codec.ctx;
        int fs = c->frame_size > 0 ? c->frame_size : 1024;
        int n = int(std::min<int64_t>(fs, sa->total - sa->next));
        // Some encoders accept a short last block. For the rest the block is filled up with
        // silence to the full size: 2500 samples in blocks of 1024 end with 452 real ones and 572
        // zeros.
        bool shortOk = c->frame_size <= 0 || (c->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME |
                                                                          AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
        int frameSamples = shortOk ? n : fs;
        AVFrame* f = sa->codec.frame;
        if (av_frame_make_writable(f) < 0) return fail(error, "out of memory");
        f->nb_samples = frameSamples;
        sa->painter->render(sa->next, n, samples);
        samples.resize(size_t(frameSamples) * sa->track->channels, 0.0f);
        storeSamples(samples, sa->track->channels, frameSamples, f);
        f->pts = sa->firstPts + sa->next;
        if (!encode(out.oc, sa->codec, f, nullptr, error)) return false;
        // Advances by the real samples, so padding never counts towards the track's length.
        sa->next += n;
        if (sa->next >= sa->total) {
            sa->done = true;
            // Flushed as soon as the track ends, so that its last packets are interleaved with the
            // pictures that follow.
            if (!encode(out.oc, sa->codec, nullptr, nullptr, error)) return false;
        }
    }
    // Pictures held back in the encoder come out now and still need their durations from the map.
    if (desc.hasPicture && !encode(out.oc, video, nullptr, &durations, error)) return false;

    r = av_write_trailer(out.oc);
    if (r < 0) return fail(error, "cannot finish the file: " + avText(r));
    // Set only after the trailer is written; until then the destructor of `out` removes the file.
    out.finished = true;
    return true;
}

int readFrameIndex(const uint8_t* luma, int stride, int width, int height)
{
    if (!luma || width < 32 || height < 2) return -1;
    int hs = stripHeight(height);
    int y = height - 1 - hs / 2;
    int index = 0;
    for (int b = 0; b < 16; ++b) {
        // The centre of cell b: at 1920 pixels the first is at 60, the second at 180.
        int x = (2 * b + 1) * width / 32;
        int v = luma[size_t(y) * stride + x];
        // A value between black and white means that no strip is there or it is too damaged to
        // read; -1 is better than a wrong number.
        if (v > 70 && v < 180) return -1;
        index = index * 2 + (v >= 180 ? 1 : 0);
    }
    return index;
}

// ---- sync pattern ----

double flashTime(const SyncPattern& p, double clipTime) { return p.clipStart + clipTime; }
double beepTime(const SyncPattern& p, double clipTime) { return p.clipStart + clipTime + p.delayMs / 1000.0; }

namespace {
bool contains(const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); }

SoundTrack defaultTrack()
{
    SoundTrack t;
    t.codec = AudioCodec::Aac;
    t.rate = 48000;
    t.channels = 2;
    return t;
}
}  // namespace

void applySync(Recording& desc, const SyncPattern& p)
{
    Picture& pic = desc.picture;
    Patch area;
    // The area is given in shares of the picture, so width and height must be set before: 0.36 of
    // 1920 is 691.
    area.x = int(std::lround(p.areaX * pic.width));
    area.y = int(std::lround(p.areaY * pic.height));
    area.w = int(std::lround(p.areaW * pic.width));
    area.h = int(std::lround(p.areaH * pic.height));
    area.dark = p.dark;
    area.bright = p.bright;
    std::vector<double> onsets;
    // Flashes and beeps have separate lists of missing marks, by index, so a mark can lose one and
    // keep the other. Extra ones are given in clip time, as the marks are.
    for (size_t i = 0; i < p.marks.size(); ++i)
        if (!contains(p.missingFlashes, int(i))) onsets.push_back(flashTime(p, p.marks[i]));
    for (double t : p.extraFlashes) onsets.push_back(flashTime(p, t));
    std::sort(onsets.begin(), onsets.end());
    for (double t : onsets) area.lit.push_back(Span{t, t + p.flashLength});
    pic.background = p.background;
    // Appended last, so the area covers what the caller placed before; cameraRecording() counts on
    // finding it at the end.
    pic.patches.push_back(area);
    pic.dipPatch = int(pic.patches.size()) - 1;  // the auto exposure follows the flashing area
    pic.noise = p.pictureNoise;
    pic.noiseStrength = p.noiseStrength;
    pic.flicker = p.flicker;
    pic.flickerHz = p.flickerHz;
    pic.flickerPhase = p.flickerPhase;
    pic.finerEvery = p.finerEvery;
    pic.finerQp = p.finerQp;
    pic.reencoded = p.reencoded;
    pic.seed = p.seed;
    pic.exposure = p.exposure;
    pic.cameraFps = p.cameraFps;
    pic.cameraStart = p.cameraStart;
    pic.cameraJitter = p.cameraJitter;
    pic.cameraStore = p.cameraStore;
    pic.shake = p.shake;
    pic.dip = p.dip;
    pic.dipLag = p.dipLag;
    // A person walks through the half of the picture beside the area that has the most room, top to bottom
    // of the picture, alternately left to right and back.
    const int roomLeft = area.x, roomRight = pic.width - (area.x + area.w);
    const bool leftSide = roomLeft >= roomRight;
    const int room = std::max(roomLeft, roomRight);
    // With 4 pixels or less beside the area nobody walks.
    for (int i = 0; i < p.walkers && room > 4; ++i) {
        Walker w;
        w.w = std::max(2, room / 3);
        w.h = std::max(4, pic.height * 2 / 3);
        w.luma = p.walkerLuma;
        // The path ends where the walker touches the area, so it stays clear of it unless the
        // clipped size or a shake moves it. On the left it starts wholly outside the picture.
        const double from = leftSide ? -w.w : area.x + area.w;
        const double to = leftSide ? area.x - w.w : pic.width;
        w.x0 = i % 2 ? to : from;
        w.x1 = i % 2 ? from : to;
        w.y0 = w.y1 = pic.height - w.h;
        // One walker follows the other without a pause, so at most one is in the picture.
        w.start = i * p.walkSeconds;
        w.end = w.start + p.walkSeconds;
        pic.walkers.push_back(w);
    }

    if (desc.tracks.empty()) desc.tracks.push_back(defaultTrack());
    std::vector<double> beeps;
    for (size_t i = 0; i < p.marks.size(); ++i)
        if (!contains(p.missingBeeps, int(i))) beeps.push_back(beepTime(p, p.marks[i]));
    for (double t : p.extraBeeps) beeps.push_back(beepTime(p, t));
    std::sort(beeps.begin(), beeps.end());
    // Every track gets all the beeps, on top of whatever it already holds.
    for (SoundTrack& t : desc.tracks) {
        for (double b : beeps) {
            Chirp c;
            c.centre = b;
            c.amplitude = p.beepAmplitude;
            t.chirps.push_back(c);
        }
        // Zero leaves the noise that a track brought along.
        if (p.soundNoise > 0) t.noise = p.soundNoise;
    }
}

namespace {

// An MP4 long enough to hold every mark that lies after 0 plus 0.5 s, at least 1 s; the picture as given.
Recording syncFile(const SyncPattern& p)
{
    Recording desc;
    desc.container = Container::Mp4;
    double last = 0;
    for (double m : p.marks) last = std::max({last, flashTime(p, m) + p.flashLength, beepTime(p, m) + 0.025});
    for (double m : p.extraFlashes) last = std::max(last, flashTime(p, m) + p.flashLength);
    for (double m : p.extraBeeps) last = std::max(last, beepTime(p, m) + 0.025);
    // If the last flash or beep ends at 9.6 s, the file lasts 10.1 s; without marks it lasts 1 s.
    desc.duration = std::max(1.0, last + 0.5);
    return desc;
}

}  // namespace

Recording syncRecording(const SyncPattern& p)
{
    Recording desc = syncFile(p);
    applySync(desc, p);
    return desc;
}

Recording cameraRecording(SyncPattern p, int width, int height, int fpsNum, int fpsDen)
{
    // Works on its own copy of the pattern. Area, brightness and exposure are overwritten here,
    // whatever the caller set; marks, delay and camera settings stay.
    p.areaX = 0.36;
    p.areaY = 0.22;
    p.areaW = 0.16;
    p.areaH = 0.5;
    p.background = 70;
    p.dark = 20;
    p.bright = 200;
    p.exposure = Exposure::Instant;
    if (p.soundNoise <= 0) p.soundNoise = 0.01;
    Recording desc = syncFile(p);
    desc.picture.width = width;
    desc.picture.height = height;
    desc.picture.fpsNum = fpsNum;
    desc.picture.fpsDen = fpsDen;
    // Furniture first; the screen goes over it.
    desc.picture.patches.push_back({width * 6 / 100, height * 55 / 100, width * 22 / 100, height * 45 / 100, 45, 45, {}});
    desc.picture.patches.push_back({width * 70 / 100, height * 10 / 100, width * 18 / 100, height * 30 / 100, 95, 95, {}});
    applySync(desc, p);
    // Has to come after applySync(), which puts the camera settings into the picture and the
    // flashing area at the end of the patches.
    if (p.flashesOnPictures) {
        const std::vector<double> pictures = cameraTimes(desc);
        const double half = 0.5 / (p.cameraFps > 0 ? p.cameraFps : double(fpsNum) / fpsDen);
        for (Span& s : desc.picture.patches.back().lit) {
            auto first = std::lower_bound(pictures.begin(), pictures.end(), s.start - kEps);
            if (first == pictures.begin() || first == pictures.end()) continue;
            // Each flash moves to half a camera interval before the first picture that shows it.
            // At 25 pictures a second, a flash at 1.010 with the next picture at 1.040 moves to
            // 1.020. The beeps stay where they are.
            s.start = *first - half;
            s.end = s.start + p.flashLength;
        }
    }
    return desc;
}

// ---- pan pattern ----

std::vector<double> panFlipTimes(const PanPattern& p)
{
    std::vector<double> out;
    // Starts from the seed at each call, so applyPan() and panRecording() get the same times.
    Rng rng(p.seed);
    double t = p.firstFlip;
    for (int i = 0; i < p.flips; ++i) {
        out.push_back(t);
        t += p.minGap + (p.maxGap - p.minGap) * rng.uniform();
    }
    return out;
}

void applyPan(Recording& desc, const PanPattern& p)
{
    Picture& pic = desc.picture;
    std::vector<double> flips = panFlipTimes(p);
    // Later than any recording ends; it closes the last light and the last tone, and negated it
    // opens the first.
    const double never = 1e9;
    Patch left;
    left.x = 0;
    left.y = 0;
    left.w = pic.width / 2;
    left.h = pic.height;
    left.dark = p.dark;
    left.bright = p.bright;
    // Flips work in pairs: an even one lights the left half, the next one darkens it. A last flip
    // without a partner leaves it lit.
    for (size_t i = 0; i < flips.size(); i += 2)
        left.lit.push_back(Span{flips[i], i + 1 < flips.size() ? flips[i + 1] : never});
    pic.patches.push_back(left);
    pic.noise = p.pictureNoise;
    pic.exposure = p.exposure;

    if (desc.tracks.empty()) desc.tracks.push_back(defaultTrack());
    std::vector<double> sound;
    // Each side has its own delay. With flips at 1.0 and 2.0 and delays of 40 and 10 ms, the left
    // tone runs from 1.04 to 2.01 and the right one takes over.
    for (size_t i = 0; i < flips.size(); ++i)
        sound.push_back(flips[i] + (i % 2 == 0 ? p.delayLeftMs : p.delayRightMs) / 1000.0);
    for (SoundTrack& t : desc.tracks) {
        auto add = [&](double a, double b, unsigned mask) {
            // Very different delays can put a change of side before the one it should follow; such
            // an empty stretch is dropped.
            if (b <= a) return;
            Tone tone;
            tone.start = a;
            tone.end = b;
            tone.freq = p.freq;
            tone.amplitude = p.amplitude;
            tone.channels = mask;
            t.tones.push_back(tone);
        };
        // Until the first flip the sound is on the second channel, matching the dark left half;
        // without flips it stays there throughout.
        add(-never, sound.empty() ? never : sound[0], 2u);
        for (size_t i = 0; i < sound.size(); ++i)
            add(sound[i], i + 1 < sound.size() ? sound[i + 1] : never, i % 2 == 0 ? 1u : 2u);
    }
}

Recording panRecording(const PanPattern& p)
{
    Recording desc;
    desc.container = Container::Mp4;
    desc.picture.fpsNum = 30;
    std::vector<double> flips = panFlipTimes(p);
    double last = flips.empty() ? 1.0 : flips.back();
    // Leaves 0.7 s after the last flip, plus the larger delay. Negative delays do not shorten it.
    desc.duration = last + 0.7 + std::max({0.0, p.delayLeftMs, p.delayRightMs}) / 1000.0;
    applyPan(desc, p);
    return desc;
}

// ---- temporary folder ----

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "recgen-XXXXXX").string();
    // mkdtemp() writes the chosen name into its argument, so it needs a changeable copy that ends
    // in a zero byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // If no folder can be made, `path` is not set, and the destructor leaves an empty path alone.
    if (mkdtemp(buf.data())) path = buf.data();
}

TempDir::~TempDir()
{
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string TempDir::file(const std::string& name) const { return path + "/" + name; }

}  // namespace recgen
