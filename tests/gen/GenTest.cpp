// Smoke tests of the recording generator: the files it writes have the streams, codecs, sizes, rates and
// durations asked for, and the content (flash levels, frame index, beeps, tone sides, start offsets) is where
// the description put it. Files are read back with libavformat/libavcodec directly.
#include "RecGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#if defined(__SANITIZE_ADDRESS__)
// The MP4 muxer's leak at the trailer (tools/lsan.supp) is told from a leak of ours only by its full stack:
// this program records full stacks at every allocation.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer calls this hook while it starts up, so the option already holds for the
    // first allocation of the program. The slow unwinder follows unwind tables instead of frame
    // pointers and so gets through library code built without them.
    return "fast_unwind_on_malloc=0";
}
#endif

namespace {

using namespace recgen;

// One stream as the container describes it, filled by probe(). The format field holds an
// AVPixelFormat for pictures and an AVSampleFormat for sound, so compare it only after looking at
// the type; -1 is the "none" value of both.
struct StreamInfo {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    int format = -1;
    int rate = 0, channels = 0;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    int packets = 0;
    // Both stay 0 when no packet of the stream carries a pts, so a difference of 0 may also mean
    // that there was nothing to measure.
    double firstPts = 0, endTime = 0;  // seconds: earliest pts, latest pts + duration
};

// The result of probe(). The ok flag is set only after the whole file has been read, so a file
// that cannot be opened or analysed gives ok false and an empty stream list; tests that index
// streams check the list's size first.
struct Probe {
    bool ok = false;
    std::string format;
    std::vector<StreamInfo> streams;
};

// Copies the codec parameters of every stream, then walks all packets to count them and to find
// the time they span. The packets are not decoded here, so the packet count equals the picture
// count only for codecs that store one picture in each packet.
Probe probe(const std::string& path)
{
    Probe p;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return p;
    // Some containers leave the pixel format or the frame size out of the header, and this call
    // reads ahead to fill them in. On failure the opened input has to be closed here, whereas a
    // failed avformat_open_input has already freed its context.
    if (avformat_find_stream_info(fc, nullptr) < 0) {
        avformat_close_input(&fc);
        return p;
    }
    p.format = fc->iformat->name;
    // Marks the streams that have had a timed packet. The initial 0 in firstPts cannot serve for
    // that: a stream that starts at 0.5 s would keep 0 as its minimum.
    std::vector<bool> seen(fc->nb_streams, false);
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVCodecParameters* cp = fc->streams[i]->codecpar;
        StreamInfo s;
        s.type = cp->codec_type;
        s.codec = cp->codec_id;
        s.width = cp->width;
        s.height = cp->height;
        s.format = cp->format;
        s.rate = cp->sample_rate;
        s.channels = cp->ch_layout.nb_channels;
        s.range = cp->color_range;
        s.space = cp->color_space;
        p.streams.push_back(s);
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fc, pkt) >= 0) {
        StreamInfo& s = p.streams[pkt->stream_index];
        AVRational tb = fc->streams[pkt->stream_index]->time_base;
        // Packets arrive in decode order, so with B-frames neither the first nor the last packet
        // need hold the earliest or the latest time. Pictures with pts 0, 3, 1, 2 end with the one
        // of pts 3, not with the last packet read. Hence a running minimum and maximum instead of
        // the two ends.
        if (pkt->pts != AV_NOPTS_VALUE) {
            double t = pkt->pts * av_q2d(tb);
            double e = (pkt->pts + pkt->duration) * av_q2d(tb);
            if (!seen[pkt->stream_index] || t < s.firstPts) s.firstPts = t;
            if (!seen[pkt->stream_index] || e > s.endTime) s.endTime = e;
            seen[pkt->stream_index] = true;
        }
        ++s.packets;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    p.ok = true;
    return p;
}

// Decoded pictures as 8-bit luma (10-bit reduced, RGB grey mapped back to video levels) and decoded sound.
struct Decoded {
    // Set at the end of decode() once the input was opened, even if no picture or sound came out
    // of it. Tests therefore also look at the size of luma, times or samples before they index
    // them.
    bool ok = false;
    // Width and height are the cropped size of the decoded frame; codedHeight comes from the
    // decoder and still counts the rows that cropping removes.
    int width = 0, height = 0, codedHeight = 0;
    std::vector<double> times;
    std::vector<std::vector<uint8_t>> luma;  // every picture, unless only the centre means are kept
    std::vector<double> centre;              // mean luma of the middle half (both ways) of every picture
    std::vector<double> whole;               // mean luma of every picture
    int rate = 0, channels = 0;
    double audioStart = 0;
    bool audioStarted = false;
    // Sample i of channel c sits at i * channels + c, and its time is audioStart + i / rate. That
    // holds as long as the decoded sound has no gaps, because only the time of the first frame is
    // kept.
    std::vector<float> samples;  // interleaved

    // Mean luma of picture k over the half-open rectangle x0..x1-1, y0..y1-1. It reads luma, so
    // the file must have been decoded with its pictures kept. The rectangle has to lie inside the
    // picture and must not be empty, since its area is the divisor.
    double mean(size_t k, int x0, int y0, int x1, int y1) const
    {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) sum += luma[k][size_t(y) * width + x];
        return sum / (double(x1 - x0) * (y1 - y0));
    }
};

// Adds one entry to times, centre and whole for each picture, so the three share an index on both
// paths below. The luma list grows only with keep, and only then does index k there mean the same
// picture.
void takePicture(const AVFrame* f, double t, Decoded& d, bool keep)
{
    d.width = f->width;
    d.height = f->height;
    d.times.push_back(t);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    // With 8-bit YUV the bytes of plane 0 are the luma itself and can be summed as they are. RGB
    // and deeper formats need the conversion further down.
    bool plain = !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->comp[0].depth == 8;
    // The middle half in whole pixels, by integer division: a 320 x 180 picture gives columns 80
    // to 239 and rows 45 to 134.
    int x0 = f->width / 4, x1 = f->width * 3 / 4, y0 = f->height / 4, y1 = f->height * 3 / 4;
    if (plain && !keep) {
        // Means straight from the plane: long reference files are not copied picture by picture.
        uint64_t all = 0, mid = 0;
        for (int r = 0; r < f->height; ++r) {
            // Rows are stepped by linesize, not by width, because libav pads rows for alignment.
            // Stepping by width would shear the picture and count padding as luma.
            const uint8_t* row = f->data[0] + size_t(r) * f->linesize[0];
            uint64_t rowSum = 0, midSum = 0;
            for (int x = 0; x < f->width; ++x) rowSum += row[x];
            if (r >= y0 && r < y1)
                for (int x = x0; x < x1; ++x) midSum += row[x];
            all += rowSum;
            mid += midSum;
        }
        d.centre.push_back(double(mid) / (double(x1 - x0) * (y1 - y0)));
        d.whole.push_back(double(all) / (double(f->width) * f->height));
        return;
    }
    std::vector<uint8_t> y(size_t(f->width) * f->height);
    for (int r = 0; r < f->height; ++r) {
        const uint8_t* row = f->data[0] + size_t(r) * f->linesize[0];
        for (int x = 0; x < f->width; ++x) {
            int v;
            // Three sources are brought to one scale, 8-bit video luma, so that a test can expect
            // the same number whatever the codec: black reads 16 and white 235.
            if (desc->flags & AV_PIX_FMT_FLAG_RGB) {
                // Takes the first byte of the pixel, whichever colour channel that is; step is 3
                // bytes for RGB24 and 4 for BGRA. This works for grey pictures only, where all
                // three colours are equal.
                int g = row[x * (desc->comp[0].step)];
                // Maps full-range grey onto the 219 steps of video luma: 0 becomes 16, 255 becomes
                // 235, and 98 becomes 16 + 84.2, rounded to 100.
                v = int(std::lround(16 + g * 219.0 / 255.0));
            } else if (desc->comp[0].depth > 8) {
                // Goes from 10 bits to 8 with rounding: 64 gives 66 >> 2 = 16. The largest code,
                // 1023, gives 1025 >> 2 = 256, which is why the value is capped at 255 before it
                // is narrowed to a byte; without the cap it would wrap to 0. Any depth above 8 is
                // taken as 10 bits.
                v = (reinterpret_cast<const uint16_t*>(row)[x] + 2) >> 2;
            } else {
                v = row[x];
            }
            y[size_t(r) * f->width + x] = uint8_t(std::min(v, 255));
        }
    }
    double sum = 0, all = 0;
    for (int r = y0; r < y1; ++r)
        for (int x = x0; x < x1; ++x) sum += y[size_t(r) * f->width + x];
    for (uint8_t v : y) all += v;
    d.centre.push_back(sum / (double(x1 - x0) * (y1 - y0)));
    d.whole.push_back(all / double(y.size()));
    // The move has to come last, since both means above are still computed from this buffer.
    if (keep) d.luma.push_back(std::move(y));
}

// Appends one decoded frame as interleaved floats, with integer formats scaled to the range -1 to
// just under 1. Channel count and rate are overwritten by each frame, so samples can be indexed
// evenly only if both stay the same through the stream.
void takeSound(const AVFrame* f, double t, Decoded& d)
{
    // Only the first frame's time is stored, and later frames are appended behind it without a
    // look at their own time. The flag is needed because a start of 0, or one below it, is a valid
    // time.
    if (!d.audioStarted) {
        d.audioStart = t;
        d.audioStarted = true;
    }
    int C = f->ch_layout.nb_channels;
    d.channels = C;
    d.rate = f->sample_rate;
    for (int i = 0; i < f->nb_samples; ++i)
        for (int c = 0; c < C; ++c) {
            float v = 0;
            // Planar formats keep each channel in a plane of its own and are indexed by i alone;
            // packed formats hold all channels in plane 0 and need i * C + c.
            switch (f->format) {
            case AV_SAMPLE_FMT_FLTP: v = reinterpret_cast<const float*>(f->data[c])[i]; break;
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(f->data[0])[i * C + c]; break;
            case AV_SAMPLE_FMT_S16P: v = reinterpret_cast<const int16_t*>(f->data[c])[i] / 32768.0f; break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(f->data[0])[i * C + c] / 32768.0f; break;
            // The division is done in double because a float cannot hold all 32 bits of the
            // sample; narrowing comes last.
            case AV_SAMPLE_FMT_S32P: v = float(reinterpret_cast<const int32_t*>(f->data[c])[i] / 2147483648.0); break;
            case AV_SAMPLE_FMT_S32:
                v = float(reinterpret_cast<const int32_t*>(f->data[0])[i * C + c] / 2147483648.0);
                break;
            // An unlisted format leaves v at 0. The sample count, and with it every time computed
            // from an index, stays right, but the sound reads as silence.
            default: break;
            }
            d.samples.push_back(v);
        }
}

// Decodes the first picture stream and the first sound stream of a file.
Decoded decode(const std::string& path, bool keepPictures = true)
{
    Decoded d;
    AVFormatContext* fc = nullptr;
    if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fc, nullptr);
    // A missing kind of stream gives a negative index. Its decoder slot then stays null, and the
    // loops below skip it, so files with only pictures or only sound pass through the same code.
    int vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int ai = av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* dec[2] = {nullptr, nullptr};
    int idx[2] = {vi, ai};
    for (int k = 0; k < 2; ++k) {
        if (idx[k] < 0) continue;
        const AVCodecParameters* cp = fc->streams[idx[k]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(cp->codec_id);
        dec[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec[k], cp);
        dec[k]->thread_count = 1;
        // The decoder needs the unit of the packet times to correct a frame's time when it cuts
        // priming samples from its front. Without it the start time of AAC or Opus sound could be
        // off by the length that was cut.
        dec[k]->pkt_timebase = fc->streams[idx[k]]->time_base;
        avcodec_open2(dec[k], codec, nullptr);
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // Takes out all frames the decoder has ready. One packet may yield none, one or several, and
    // the receive call turns negative when more input is needed or the stream has ended. Slot 0 is
    // the picture and slot 1 the sound, matching the order of idx.
    auto drain = [&](int k) {
        while (avcodec_receive_frame(dec[k], f) >= 0) {
            // The best-effort time is libav's own choice between the frame's pts and dts, so a
            // frame without a pts can still get a usable time.
            double t = f->best_effort_timestamp * av_q2d(fc->streams[idx[k]]->time_base);
            if (k == 0) {
                takePicture(f, t, d, keepPictures);
                d.codedHeight = dec[k]->coded_height;
            } else {
                takeSound(f, t, d);
            }
            av_frame_unref(f);
        }
    };
    while (av_read_frame(fc, pkt) >= 0) {
        for (int k = 0; k < 2; ++k)
            if (dec[k] && pkt->stream_index == idx[k]) {
                // Draining right after each send keeps room in the decoder. A send to a decoder
                // that is full of unread frames is refused, and that packet would be lost.
                avcodec_send_packet(dec[k], pkt);
                drain(k);
            }
        av_packet_unref(pkt);
    }
    for (int k = 0; k < 2; ++k)
        if (dec[k]) {
            // A null packet tells the decoder that the input is over, and it then hands out the
            // frames it held back for reordering or delay. Without this step the last pictures of
            // a file with B-frames would be missing. It has to happen before the input is closed,
            // because the drain reads the stream's time base.
            avcodec_send_packet(dec[k], nullptr);
            drain(k);
            avcodec_free_context(&dec[k]);
        }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avformat_close_input(&fc);
    d.ok = true;
    return d;
}

// Centre time of a 50 ms reference chirp in one channel, found by a quadrature matched filter at full
// resolution within `reach` seconds of the expected time.
double chirpCentre(const Decoded& d, int channel, double expected, double reach = 0.02)
{
    // Length of the reference in samples: 2400 at 48 kHz, 2205 at 44.1 kHz.
    const int L = int(std::lround(0.05 * d.rate));
    std::vector<double> s(L), c(L);
    // The reference is a Hann-windowed sweep. The derivative of the phase gives its frequency,
    // 1000 + 60000 t, so it runs from 1 kHz at the start to 4 kHz after 50 ms. A sine and a cosine
    // copy are built so that the match does not depend on the phase in which a codec returns the
    // chirp.
    for (int k = 0; k < L; ++k) {
        double t = double(k) / d.rate;
        double w = 0.5 - 0.5 * std::cos(2 * M_PI * t / 0.05);
        double ph = 2 * M_PI * (1000 * t + 30000 * t * t);
        s[k] = w * std::sin(ph);
        c[k] = w * std::cos(ph);
    }
    // A frame here is one sample of every channel. The divisor is the channel count, so the
    // recording must have decoded sound before this function is called.
    size_t frames = d.samples.size() / d.channels;
    double best = -1, bestT = -1;
    // Candidate starts of the chirp, counted in samples from the start of the sound: half a chirp,
    // 25 ms, before the expected centre, plus and minus the reach. With 20 ms of reach at 48 kHz
    // that is about 1921 positions.
    long p0 = std::lround((expected - 0.025 - reach - d.audioStart) * d.rate);
    long p1 = std::lround((expected - 0.025 + reach - d.audioStart) * d.rate);
    std::vector<double> env;
    for (long p = p0; p <= p1; ++p) {
        double S = 0, C = 0;
        for (int k = 0; k < L; ++k) {
            long i = p + k;
            // Positions before or after the recording count as silence, so a chirp near either end
            // can still be matched with the part that exists.
            double x = (i >= 0 && size_t(i) < frames) ? d.samples[size_t(i) * d.channels + channel] : 0.0;
            S += x * s[k];
            C += x * c[k];
        }
        // The length of the sine and cosine pair is the envelope of the match. It has one smooth
        // peak, where each sum alone would swing with the carrier.
        env.push_back(std::sqrt(S * S + C * C));
    }
    // Picks the highest envelope value, the first one if several are equal. There is no threshold
    // for "no chirp": the strongest place within reach is returned in any case, and the tight
    // tolerance of the calling test decides whether it is the right one.
    size_t bi = 0;
    for (size_t i = 0; i < env.size(); ++i)
        if (env[i] > best) {
            best = env[i];
            bi = i;
        }
    // Fits a parabola through the peak and its two neighbours to get below one sample. Envelope
    // values 8, 10, 9 give dd = -3 and u = 0.5 * (8 - 9) / -3 = 0.17, a shift towards the higher
    // neighbour. At the edge of the search or on a flat top the whole sample is kept.
    double u = 0;
    if (bi > 0 && bi + 1 < env.size()) {
        double dd = env[bi - 1] - 2 * env[bi] + env[bi + 1];
        if (dd != 0) u = 0.5 * (env[bi - 1] - env[bi + 1]) / dd;
    }
    // The search found the start of the chirp, so half its length is added to reach the centre.
    // The half is taken in floating point because 2205 samples have their middle at 1102.5.
    bestT = d.audioStart + (double(p0 + long(bi)) + u + L / 2.0) / d.rate;
    return bestT;
}

// Root mean square of one channel between two file times, cut to the samples that exist. A window
// with no samples gives 0, so a "quiet" check would also pass on missing sound, whereas a "loud"
// check would not. A steady sine of amplitude 0.3 gives 0.3 / sqrt(2) = 0.21.
double rms(const Decoded& d, int channel, double t0, double t1)
{
    size_t frames = d.samples.size() / d.channels;
    long a = std::max(0L, std::lround((t0 - d.audioStart) * d.rate));
    long b = std::min(long(frames), std::lround((t1 - d.audioStart) * d.rate));
    double sum = 0;
    for (long i = a; i < b; ++i) {
        double v = d.samples[size_t(i) * d.channels + channel];
        sum += v * v;
    }
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

// Start offsets written into the MP4 edit lists: per track (in file order) the sum of its empty edits in
// movie time and the media time of its first real edit in media time.
struct Edit {
    // Four characters of the handler type, such as "vide" or "soun"; the fifth byte stays 0 and
    // ends the string.
    char handler[5] = {};
    double empty = 0;
    double mediaTime = 0;
    bool hasList = false;
};

// MP4 stores numbers with the highest byte first. The bytes are widened to unsigned before the
// shift, since a byte of 128 or more shifted by 24 would not fit a signed int.
uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads the edit lists from the raw bytes rather than through libavformat, which applies them to
// the timestamps while demuxing. The result has one entry for each track in file order, including
// tracks without a list.
std::vector<Edit> editLists(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Edit> out;
    // Walks the boxes that lie side by side between two offsets and passes on the type and the
    // payload range of each one. A box starts with its size, header included, and a four-letter
    // type. The walk stops at a size under 8 or one that runs past the parent, which also covers
    // the special sizes 0 and 1; boxes behind such a one are not visited.
    auto children = [&](size_t from, size_t to, auto&& fn) {
        size_t p = from;
        while (p + 8 <= to) {
            uint32_t size = be32(&b[p]);
            if (size < 8 || p + size > to) break;
            fn(std::string(reinterpret_cast<const char*>(&b[p + 4]), 4), p + 8, p + size);
            p += size;
        }
    };
    uint32_t movieScale = 0;
    children(0, b.size(), [&](const std::string& t, size_t s, size_t e) {
        if (t != "moov") return;
        // The first pass over the movie box only fetches the time scale. The second pass divides
        // by it, so the order of the boxes in the file does not matter.
        children(s, e, [&](const std::string& t2, size_t s2, size_t) {
            // In the version 0 layout the scale follows 4 bytes of version and flags and two
            // 4-byte dates, hence offset 12. The media header below has the same beginning.
            if (t2 == "mvhd") movieScale = be32(&b[s2 + 12]);
        });
        children(s, e, [&](const std::string& t2, size_t s2, size_t e2) {
            if (t2 != "trak") return;
            Edit ed;
            uint32_t mediaScale = 0;
            // Edits are collected as raw numbers and converted only when the whole track has been
            // walked, because the edit box may come before the media box that holds the media time
            // scale.
            std::vector<std::pair<uint32_t, int32_t>> entries;
            children(s2, e2, [&](const std::string& t3, size_t s3, size_t e3) {
                if (t3 == "edts")
                    children(s3, e3, [&](const std::string& t4, size_t s4, size_t) {
                        if (t4 != "elst") return;
                        // The payload is 4 bytes of version and flags, 4 bytes of count, then 12
                        // bytes for each entry: duration, media time and rate. Entry 1 thus starts
                        // at offset 20, with its media time at 24.
                        uint32_t n = be32(&b[s4 + 4]);
                        for (uint32_t i = 0; i < n; ++i)
                            entries.push_back({be32(&b[s4 + 8 + 12 * i]), int32_t(be32(&b[s4 + 12 + 12 * i]))});
                    });
                if (t3 == "mdia")
                    children(s3, e3, [&](const std::string& t4, size_t s4, size_t) {
                        if (t4 == "mdhd") mediaScale = be32(&b[s4 + 12]);
                        if (t4 == "hdlr") std::memcpy(ed.handler, &b[s4 + 8], 4);
                    });
            });
            ed.hasList = !entries.empty();
            // A media time of -1 marks an empty edit, a pause before the track begins. Pauses are
            // added up until the first real edit, which supplies the media time and ends the loop.
            // A pause of 500 units at a movie scale of 1000 is 0.5 s.
            for (auto& [dur, mt] : entries) {
                if (mt == -1) {
                    ed.empty += double(dur) / movieScale;
                } else {
                    ed.mediaTime = double(mt) / mediaScale;
                    break;
                }
            }
            out.push_back(ed);
        });
    });
    return out;
}

// googletest builds a new fixture object for every test, so each test writes into a temporary
// folder of its own and file names may repeat between tests.
struct Files : ::testing::Test {
    TempDir dir;
};

// ---- streams, codecs, sizes, rates, durations ----

struct FormatCase {
    // The first half of a row describes what to write, and the last three fields are the ids
    // expected when the file is read back. The name serves as the file name and, in changed form,
    // as the name of the test.
    const char* name;
    VideoCodec vcodec;
    PixelFormat pf;
    int width, height, fpsNum, fpsDen;
    AudioCodec acodec;
    int rate, channels;
    AVCodecID vid, aid;
    AVPixelFormat pix;
};

// googletest finds this overload through the type of its argument and prints the name of the row;
// otherwise a failure would show the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, WritesAskedForStreams)
{
    const FormatCase& fc = GetParam();
    TempDir dir;
    Recording desc;
    desc.duration = 0.5;
    desc.picture.codec = fc.vcodec;
    desc.picture.pixelFormat = fc.pf;
    desc.picture.width = fc.width;
    desc.picture.height = fc.height;
    desc.picture.fpsNum = fc.fpsNum;
    desc.picture.fpsDen = fc.fpsDen;
    SoundTrack t;
    t.codec = fc.acodec;
    t.rate = fc.rate;
    t.channels = fc.channels;
    // The tone lasts longer than the recording, so it fills the whole sound track and the level
    // check below can use any stretch of it.
    t.tones.push_back(Tone{0, 1, 440, 0.3});
    desc.tracks.push_back(t);
    std::string path = dir.file(fc.name);
    std::string err;
    ASSERT_TRUE(write(desc, path, &err)) << err;

    Probe p = probe(path);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 2u);
    const StreamInfo& v = p.streams[0];
    const StreamInfo& a = p.streams[1];
    EXPECT_EQ(v.type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v.codec, fc.vid);
    EXPECT_EQ(v.width, fc.width);
    EXPECT_EQ(v.height, fc.height);
    EXPECT_EQ(v.format, fc.pix) << av_get_pix_fmt_name(AVPixelFormat(v.format));
    size_t frames = frameTimes(desc).size();
    EXPECT_EQ(size_t(v.packets), frames);
    // The span is taken from the first picture time because B-frame reordering may shift the whole
    // track. At 30000/1001 fps one frame lasts 1001/30000 s, so the length expected here is the
    // frame count times that and not exactly 0.5 s.
    EXPECT_NEAR(v.endTime - v.firstPts, double(frames) * fc.fpsDen / fc.fpsNum, 0.002);
    EXPECT_EQ(a.type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(a.codec, fc.aid);
    EXPECT_EQ(a.rate, fc.rate);
    EXPECT_EQ(a.channels, fc.channels);

    Decoded d = decode(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.luma.size(), frames);
    ASSERT_FALSE(d.luma.empty());
    // With no patches the picture is plain background at level 16. One number fits all rows
    // because the decoder helper brings RGB and 10-bit pictures back to 8-bit video levels.
    EXPECT_NEAR(d.mean(0, 0, 0, d.width, d.height), 16.0, 1.0);
    // Sound covers the picture's length, give or take the codec's frame padding.
    double soundLength = double(d.samples.size() / std::max(1, d.channels)) / std::max(1, d.rate);
    EXPECT_NEAR(soundLength, 0.5, 0.05);
    // Half a second of sound is measured from 0.1 to 0.4 s only, which keeps padding and the fades
    // of lossy codecs at both ends out of the level.
    EXPECT_NEAR(rms(d, 0, 0.1, 0.4), 0.3 / std::sqrt(2.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    Gen, FormatTable,
    ::testing::Values(
        FormatCase{"h264_aac.mp4", VideoCodec::H264, PixelFormat::Yuv420, 320, 180, 60, 1, AudioCodec::Aac, 48000, 2,
                   AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_PIX_FMT_YUV420P},
        FormatCase{"ntsc_mp3.mp4", VideoCodec::H264, PixelFormat::Yuv420, 320, 180, 30000, 1001, AudioCodec::Mp3,
                   44100, 2, AV_CODEC_ID_H264, AV_CODEC_ID_MP3, AV_PIX_FMT_YUV420P},
        FormatCase{"hevc_pcm.mov", VideoCodec::Hevc, PixelFormat::Yuv420, 320, 180, 30, 1, AudioCodec::Pcm, 44100, 1,
                   AV_CODEC_ID_HEVC, AV_CODEC_ID_PCM_S16LE, AV_PIX_FMT_YUV420P},
        FormatCase{"hevc10_aac.mp4", VideoCodec::Hevc, PixelFormat::Yuv420P10, 320, 180, 25, 1, AudioCodec::Aac,
                   48000, 6, AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC, AV_PIX_FMT_YUV420P10LE},
        FormatCase{"vp9_opus.mkv", VideoCodec::Vp9, PixelFormat::Yuv420, 320, 180, 30, 1, AudioCodec::Opus, 48000, 2,
                   AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, AV_PIX_FMT_YUV420P},
        FormatCase{"mjpeg_odd.mov", VideoCodec::Mjpeg, PixelFormat::Yuv420, 321, 181, 30, 1, AudioCodec::Pcm, 48000,
                   2, AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_S16LE, AV_PIX_FMT_YUVJ420P},
        FormatCase{"qtrle_pcm.mov", VideoCodec::QtRle, PixelFormat::Yuv420, 161, 91, 24, 1, AudioCodec::Pcm, 48000,
                   2, AV_CODEC_ID_QTRLE, AV_CODEC_ID_PCM_S16LE, AV_PIX_FMT_RGB24},
        FormatCase{"mjpeg_flac.mp4", VideoCodec::Mjpeg, PixelFormat::Yuv444, 160, 90, 30, 1, AudioCodec::Flac,
                   48000, 2, AV_CODEC_ID_MJPEG, AV_CODEC_ID_FLAC, AV_PIX_FMT_YUVJ444P},
        FormatCase{"png_aac.mov", VideoCodec::Png, PixelFormat::Yuv420, 160, 90, 30, 1, AudioCodec::Aac, 44100, 1,
                   AV_CODEC_ID_PNG, AV_CODEC_ID_AAC, AV_PIX_FMT_RGB24},
        FormatCase{"bgra_pcm.mov", VideoCodec::RawBgra, PixelFormat::Yuv420, 160, 90, 30, 1, AudioCodec::Pcm, 48000,
                   2, AV_CODEC_ID_RAWVIDEO, AV_CODEC_ID_PCM_S16LE, AV_PIX_FMT_BGRA},
        FormatCase{"h264_422.mp4", VideoCodec::H264, PixelFormat::Yuv422, 320, 180, 50, 1, AudioCodec::Aac, 48000, 2,
                   AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_PIX_FMT_YUV422P},
        FormatCase{"h264_444_odd.mkv", VideoCodec::H264, PixelFormat::Yuv444, 175, 99, 30, 1, AudioCodec::Flac, 44100,
                   1, AV_CODEC_ID_H264, AV_CODEC_ID_FLAC, AV_PIX_FMT_YUV444P},
        FormatCase{"h264_10bit.mp4", VideoCodec::H264, PixelFormat::Yuv420P10, 320, 180, 60, 1, AudioCodec::Aac, 48000,
                   2, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_PIX_FMT_YUV420P10LE}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
        // Test names may hold only letters, digits and underscores, so "h264_aac.mp4" becomes
        // "h264_aac_mp4". Two rows whose names differ only in punctuation would collide. The cast
        // is needed because isalnum is undefined for negative values.
        std::string n = info.param.name;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST_F(Files, FullHdH264IsCodedWith1088RowsAndCropped)
{
    Recording desc;
    desc.duration = 0.1;
    desc.picture.width = 1920;
    desc.picture.height = 1080;
    desc.picture.preset = "ultrafast";
    std::string path = dir.file("hd.mp4");
    std::string err;
    ASSERT_TRUE(write(desc, path, &err)) << err;
    Decoded d = decode(path);
    ASSERT_FALSE(d.luma.empty());
    EXPECT_EQ(d.width, 1920);
    EXPECT_EQ(d.height, 1080);
    // H.264 codes whole blocks of 16 rows: 1080 / 16 = 67.5, so 68 blocks or 1088 rows are stored
    // and a crop hides the last 8.
    EXPECT_EQ(d.codedHeight, 1088);
}

TEST_F(Files, TagsRangeAndMatrix)
{
    struct Case {
        bool full;
        int matrix;
        AVColorRange range;
        AVColorSpace space;
    } cases[] = {{false, 709, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709},
                 {true, 601, AVCOL_RANGE_JPEG, AVCOL_SPC_SMPTE170M},
                 {false, 0, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED}};
    // The matrix number goes into the file name and keeps the three files apart. In the last case
    // matrix 0 is expected to leave the range untagged too, although fullRange is simply false
    // there as in the first case.
    for (const Case& c : cases) {
        Recording desc;
        desc.duration = 0.1;
        desc.picture.fullRange = c.full;
        desc.picture.matrix = c.matrix;
        std::string path = dir.file("tag" + std::to_string(c.matrix) + ".mp4");
        ASSERT_TRUE(write(desc, path));
        Probe p = probe(path);
        ASSERT_EQ(p.streams.size(), 1u);
        EXPECT_EQ(p.streams[0].range, c.range) << c.matrix;
        EXPECT_EQ(p.streams[0].space, c.space) << c.matrix;
    }
}

TEST_F(Files, PictureOnlyAndSoundOnlyFiles)
{
    Recording pic;
    pic.duration = 0.3;
    ASSERT_TRUE(write(pic, dir.file("silent.mp4")));
    Probe p = probe(dir.file("silent.mp4"));
    ASSERT_EQ(p.streams.size(), 1u);
    EXPECT_EQ(p.streams[0].type, AVMEDIA_TYPE_VIDEO);

    Recording snd;
    snd.duration = 0.3;
    snd.hasPicture = false;
    snd.tracks.push_back(SoundTrack{});
    ASSERT_TRUE(write(snd, dir.file("sound.mp4")));
    p = probe(dir.file("sound.mp4"));
    ASSERT_EQ(p.streams.size(), 1u);
    EXPECT_EQ(p.streams[0].type, AVMEDIA_TYPE_AUDIO);
}

TEST_F(Files, SeveralSoundTracksKeepTheirOwnSettings)
{
    Recording desc;
    desc.duration = 0.4;
    SoundTrack a;
    a.channels = 2;
    SoundTrack b;
    b.codec = AudioCodec::Aac;
    b.rate = 44100;
    b.channels = 1;
    desc.tracks = {a, b};
    ASSERT_TRUE(write(desc, dir.file("two.mov")));
    Probe p = probe(dir.file("two.mov"));
    // The picture is stream 0 and the sound tracks follow in the order of the description, so
    // track n is stream n + 1. The first track sets no rate and is expected at 48000.
    ASSERT_EQ(p.streams.size(), 3u);
    EXPECT_EQ(p.streams[1].rate, 48000);
    EXPECT_EQ(p.streams[1].channels, 2);
    EXPECT_EQ(p.streams[2].rate, 44100);
    EXPECT_EQ(p.streams[2].channels, 1);
}

TEST_F(Files, RefusesWhatCannotBeWritten)
{
    Recording desc;
    desc.duration = 0.2;
    std::string err;
    EXPECT_FALSE(write(desc, dir.file("clip.xyz"), &err));
    EXPECT_FALSE(err.empty());

    desc.picture.width = 321;  // 4:2:0 H.264 needs even sizes
    err.clear();
    EXPECT_FALSE(write(desc, dir.file("odd.mp4"), &err));
    EXPECT_FALSE(err.empty());

    // Opus has no 44.1 kHz mode, so the request has to be refused rather than written at another
    // rate.
    Recording opus;
    opus.duration = 0.2;
    SoundTrack t;
    t.codec = AudioCodec::Opus;
    t.rate = 44100;
    opus.tracks.push_back(t);
    EXPECT_FALSE(write(opus, dir.file("opus.mkv"), &err));

    // Refused only by the muxer, after the file was created: nothing is left behind.
    Recording rle;
    rle.duration = 0.2;
    rle.picture.codec = VideoCodec::QtRle;
    EXPECT_FALSE(write(rle, dir.file("rle.mp4"), &err));
    EXPECT_FALSE(std::ifstream(dir.file("rle.mp4")).good());
}

TEST_F(Files, VariableFrameRateKeepsEveryDuration)
{
    Recording desc;
    desc.duration = 1.0;
    // The four durations add up to 7/60 s. More than 20 frames in one second, as demanded below,
    // are possible only if the list starts again after its last entry.
    desc.picture.frameDurations = {1.0 / 60, 1.0 / 30, 0.05, 1.0 / 60};
    std::vector<double> want = frameTimes(desc);
    ASSERT_GT(want.size(), 20u);
    EXPECT_NEAR(want[1], 1.0 / 60, 1e-4);
    EXPECT_NEAR(want[2], 1.0 / 60 + 1.0 / 30, 1e-4);
    ASSERT_TRUE(write(desc, dir.file("vfr.mp4")));
    Decoded d = decode(dir.file("vfr.mp4"));
    ASSERT_EQ(d.times.size(), want.size());
    double shift = d.times[0];  // the reorder delay of B-frames may move the whole picture track
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(d.times[k] - shift, want[k], 1e-4) << k;
}

// ---- picture content ----

TEST_F(Files, PatchLumaFollowsExposureModel)
{
    // 10 fps so a frame is 100 ms; the patch lights at 0.525 s (a quarter into frame 5).
    struct Case {
        Exposure e;
        double frame4, frame5, frame6;  // lit fraction
    } cases[] = {{Exposure::Instant, 0, 0, 1}, {Exposure::Forward, 0, 0.75, 1}, {Exposure::Centred, 0, 0.25, 1}};
    // Frame 5 starts at 0.5 s. Instant exposure samples the scene there, before the patch lights.
    // Forward exposure covers 0.5 to 0.6 s, of which 75 ms are lit: 0.75. Centred exposure covers
    // 0.45 to 0.55 s, of which 25 ms are lit: 0.25. The expected levels are thus 16, 16 + 200 *
    // 0.75 = 166, and 66.
    for (const Case& c : cases) {
        Recording desc;
        desc.duration = 1.0;
        desc.picture.fpsNum = 10;
        desc.picture.codec = VideoCodec::Png;  // lossless
        desc.picture.exposure = c.e;
        Patch p;
        p.x = 80;
        p.y = 40;
        p.w = 160;
        p.h = 100;
        p.dark = 16;
        p.bright = 216;
        p.lit = {{0.525, 0.8}};
        desc.picture.patches = {p};
        std::string path = dir.file("exp" + std::to_string(int(c.e)) + ".mov");
        ASSERT_TRUE(write(desc, path));
        Decoded d = decode(path);
        ASSERT_EQ(d.luma.size(), 10u);
        double want[3] = {c.frame4, c.frame5, c.frame6};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(d.mean(size_t(4 + k), 90, 50, 230, 130), 16 + 200 * want[k], 1.0) << int(c.e) << " " << k;
        EXPECT_NEAR(d.mean(5, 0, 0, 60, 30), 16, 1.0);  // background untouched
    }
}

TEST_F(Files, NoiseIsCameraLikeAndDeterministic)
{
    Recording desc;
    desc.duration = 0.2;
    desc.picture.background = 100;
    desc.picture.noise = 3.0;
    desc.picture.codec = VideoCodec::Png;
    ASSERT_TRUE(write(desc, dir.file("n1.mov")));
    ASSERT_TRUE(write(desc, dir.file("n2.mov")));
    Decoded a = decode(dir.file("n1.mov"));
    Decoded b = decode(dir.file("n2.mov"));
    ASSERT_GE(a.luma.size(), 2u);
    ASSERT_EQ(a.luma.size(), b.luma.size());
    // The same description with the same seed has to give the same pixels in every picture; other
    // tests compare pictures for equality and rely on this.
    EXPECT_EQ(a.luma, b.luma);
    EXPECT_NE(a.luma[0], a.luma[1]);  // new noise in every picture
    double sum = 0, sq = 0;
    for (uint8_t v : a.luma[0]) {
        sum += v;
        sq += double(v) * v;
    }
    double n = double(a.luma[0].size());
    double mean = sum / n;
    // The RGB round trip quantises to about a code, which adds a little spread.
    EXPECT_NEAR(mean, 100, 0.3);
    // Standard deviation as the root of the mean square less the squared mean. The wide tolerance
    // leaves room for the rounding on the way through RGB.
    EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 3.0, 0.4);

    desc.picture.seed = 2;
    ASSERT_TRUE(write(desc, dir.file("n3.mov")));
    EXPECT_NE(decode(dir.file("n3.mov")).luma[0], a.luma[0]);
}

TEST_F(Files, HoldRepeatsPictures)
{
    Recording desc;
    desc.duration = 0.5;
    desc.picture.fpsNum = 20;
    desc.picture.hold = 2;
    desc.picture.noise = 2.0;
    desc.picture.codec = VideoCodec::Png;
    ASSERT_TRUE(write(desc, dir.file("hold.mov")));
    Decoded d = decode(dir.file("hold.mov"));
    ASSERT_EQ(d.luma.size(), 10u);
    // Half a second at 20 fps makes ten frames, in pairs. Fresh noise in each picture makes two
    // different pictures unequal even though the scene is still, so equality shows a repeat and
    // inequality a new picture.
    for (size_t k = 0; k + 1 < d.luma.size(); k += 2) {
        EXPECT_EQ(d.luma[k], d.luma[k + 1]) << k;
        if (k + 2 < d.luma.size()) {
            EXPECT_NE(d.luma[k + 1], d.luma[k + 2]) << k;
        }
    }
}

TEST_F(Files, CameraSlowerThanTheFileStoresEachPictureUntilTheNext)
{
    // 25 pictures a second in 60 frames: 3, 2, 3, 2, 2 frames each, a picture taken at its first frame.
    Recording desc;
    desc.duration = 0.5;
    desc.picture.fpsNum = 60;
    desc.picture.cameraFps = 25;
    desc.picture.noise = 2.0;
    desc.picture.codec = VideoCodec::Png;
    Patch p;
    p.x = 100;
    p.y = 50;
    p.w = 100;
    p.h = 80;
    p.lit = {{0.1, 1.0}};  // the 0.1 s onset lies between the pictures taken at 5/60 and 8/60 s
    desc.picture.patches.push_back(p);
    ASSERT_TRUE(write(desc, dir.file("camera25.mov")));
    Decoded d = decode(dir.file("camera25.mov"));
    ASSERT_EQ(d.luma.size(), 30u);
    const std::vector<double> pictures = cameraTimes(desc);
    std::vector<double> expected;
    // A frame starts a new picture when the count of camera pictures due by then goes up: frame 2
    // gives floor(0.83) = 0 and frame 3 floor(1.25) = 1, so frames 0, 3, 5, 8, 10 and 12 begin
    // one. The small addend keeps exact hits such as 12 * 25 / 60 = 5 from falling to 4 by
    // rounding.
    for (int k = 0; k < 30; ++k)
        if (k == 0 || std::floor(k * 25 / 60.0 + 1e-6) != std::floor((k - 1) * 25 / 60.0 + 1e-6))
            expected.push_back(k / 60.0);
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_NEAR(pictures[i], expected[i], 1e-9) << i;
    for (size_t k = 1; k < d.luma.size(); ++k) {
        const bool taken = std::find_if(pictures.begin(), pictures.end(),
                                        [&](double t) { return std::fabs(t - d.times[k]) < 1e-6; }) != pictures.end();
        // The check works in both directions: the luma must change at each frame named by
        // cameraTimes and must stay the same at all others.
        EXPECT_EQ(d.luma[k] != d.luma[k - 1], taken) << k;
    }
    // Seen through the camera, the onset can only be placed halfway between the last dark picture
    // and the first lit one, here (5 + 8) / 2 = 6.5 frames or 108.3 ms. A time outside the
    // recording gives -1.
    EXPECT_NEAR(cameraFlashTime(desc, 0.1), (5 / 60.0 + 8 / 60.0) / 2, 1e-9);
    EXPECT_EQ(cameraFlashTime(desc, -1.0), -1);
    EXPECT_EQ(cameraFlashTime(desc, 9.0), -1);
}

TEST_F(Files, RecorderStoresCameraPicturesAtTheNearestFrameOrAsTheyArrive)
{
    // 24 pictures a second from 3.1 ms on in a 60 fps file, each picture with noise of its own: a frame shows a
    // new picture exactly where its luma changes. The truth comes from the frames, whatever the rule.
    auto take = [&](recgen::CameraStore store, double jitter, const std::string& name) {
        Recording desc;
        desc.duration = 2.0;
        desc.picture.fpsNum = 60;
        desc.picture.cameraFps = 24;
        desc.picture.cameraStart = 0.0031;
        desc.picture.cameraStore = store;
        desc.picture.cameraJitter = jitter;
        desc.picture.noise = 2.0;
        desc.picture.codec = VideoCodec::Png;
        EXPECT_TRUE(write(desc, dir.file(name)));
        const Decoded d = decode(dir.file(name));
        EXPECT_EQ(d.luma.size(), 120u);
        // Frame 0 shows the first picture and has nothing before it to differ from, so it is
        // entered by hand.
        std::vector<size_t> changed{0};
        for (size_t k = 1; k < d.luma.size(); ++k)
            if (d.luma[k] != d.luma[k - 1])
                changed.push_back(k);
        std::vector<size_t> told;
        for (double t : cameraTimes(desc))
            told.push_back(size_t(std::lround(t * 60)));
        // The frames where the decoded luma changes must be the ones cameraTimes reports. The list
        // is then returned, and the caller compares it with the rule worked out independently
        // below.
        EXPECT_EQ(changed, told);
        return told;
    };
    // Picture j is due at 3.1 ms + j / 24 s: the first frame at or after that, or the nearest one.
    std::vector<size_t> after, nearest;
    // Picture 2 is due at (0.0031 + 2 / 24) * 60 = 5.19 frames: the first frame at or after that
    // is 6, the nearest one is 5. Subtracting half a frame before rounding up gives the nearest
    // frame and sends an exact tie to the earlier one.
    for (int j = 0; j < 48; ++j) {
        const double due = (0.0031 + j / 24.0) * 60;
        after.push_back(size_t(std::ceil(due - 1e-6)));
        nearest.push_back(size_t(std::ceil(due - 0.5 - 1e-6)));
    }
    after[0] = nearest[0] = 0;  // the frames before the first picture show it too
    EXPECT_EQ(take(recgen::CameraStore::FirstAtOrAfter, 0, "after.mov"), after);
    EXPECT_EQ(take(recgen::CameraStore::Nearest, 0, "nearest.mov"), nearest);

    // Stamped as they arrive, 6 ms early or late at most: pictures move by a frame at most, some do, and where two
    // land in one frame only the later is stored.
    const std::vector<size_t> jittered = take(recgen::CameraStore::FirstAtOrAfter, 0.006, "jitter.mov");
    // The 6 ms are 0.36 of a frame, so a picture can cross at most one frame boundary. Each stored
    // frame is compared with its closest neighbour in the unjittered list, because merged pictures
    // make the two lists differ in length and break a match by index.
    size_t moved = 0;
    for (size_t k : jittered) {
        const auto near = std::min_element(after.begin(), after.end(), [&](size_t a, size_t b) {
            return std::llabs(long(a) - long(k)) < std::llabs(long(b) - long(k));
        });
        EXPECT_LE(std::llabs(long(*near) - long(k)), 1) << k;
    }
    // Counts the unjittered frames that no longer start a picture. At least four have to go, or
    // the jitter would have had no effect, but fewer than half; and at most three pictures may
    // vanish by merging.
    for (size_t k : after)
        moved += std::find(jittered.begin(), jittered.end(), k) == jittered.end() ? 1 : 0;
    EXPECT_GT(moved, 3u);
    EXPECT_LT(moved, after.size() / 2);
    EXPECT_GE(jittered.size(), after.size() - 3);
}

TEST_F(Files, RecorderEncodesTheCamerasOwnTakeAgain)
{
    // A 24 fps camera's own take, encoded with loss, stored at 60 fps from the nearest frame and encoded again (here
    // without loss, so that what the recorder stored can be read back exactly): every frame shows one picture of the
    // camera's take, stored again until the next, first at the frames the truth names; mains flicker makes every
    // other picture 2 codes brighter.
    Recording desc;
    desc.duration = 1.0;
    desc.picture.fpsNum = 60;
    desc.picture.background = 100;
    desc.picture.cameraFps = 24;
    desc.picture.cameraStart = 0.0031;
    desc.picture.cameraStore = recgen::CameraStore::Nearest;
    desc.picture.reencoded = true;
    desc.picture.flicker = 2;
    desc.picture.noiseStrength = 3;
    desc.picture.crf = 0;
    ASSERT_TRUE(write(desc, dir.file("twice.mp4")));
    const Decoded d = decode(dir.file("twice.mp4"));
    ASSERT_EQ(d.luma.size(), 60u);
    std::vector<size_t> changed{0};
    for (size_t k = 1; k < d.luma.size(); ++k)
        if (d.luma[k] != d.luma[k - 1])
            changed.push_back(k);
    std::vector<size_t> truth;
    for (double t : cameraTimes(desc))
        truth.push_back(size_t(std::lround(t * 60)));
    // Changes between neighbouring frames are exact here because the second encoding has no loss.
    // A stored picture repeated by the recorder decodes to identical pixels.
    EXPECT_EQ(changed, truth);
    // The mean over the whole picture averages the noise away and leaves the flicker. The step
    // between neighbouring pictures is then 2 codes and changes its sign each time, going up into
    // the odd pictures.
    for (size_t i = 1; i < changed.size(); ++i) {
        const double step = d.mean(changed[i], 0, 0, d.width, d.height) - d.mean(changed[i - 1], 0, 0, d.width, d.height);
        EXPECT_NEAR(std::fabs(step), 2.0, 0.3) << i;
        EXPECT_EQ(step > 0, i % 2 == 1) << i;
    }
    // No file of the camera's take is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path))
        ++files;
    EXPECT_EQ(files, 1u);

    // What cannot be encoded again is refused with a reason.
    desc.picture.codec = VideoCodec::Png;
    std::string error;
    EXPECT_FALSE(write(desc, dir.file("twice.mov"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("twice.mov")));
}

TEST_F(Files, NoiseAsFfmpegsNoiseFilterAddsIt)
{
    // Strength 3: Gaussian of standard deviation 3 / sqrt(3), cut to whole codes (about 1.38), new in every picture.
    Recording desc;
    desc.duration = 0.2;
    desc.picture.background = 100;
    desc.picture.noiseStrength = 3;
    desc.picture.codec = VideoCodec::H264;
    desc.picture.crf = 0;
    ASSERT_TRUE(write(desc, dir.file("filter.mp4")));
    const Decoded d = decode(dir.file("filter.mp4"));
    ASSERT_GE(d.luma.size(), 2u);
    EXPECT_NE(d.luma[0], d.luma[1]);
    double sum = 0, sq = 0, zero = 0;
    for (uint8_t v : d.luma[0]) {
        sum += v;
        sq += double(v) * v;
        zero += v == 100 ? 1 : 0;
    }
    const double n = double(d.luma[0].size()), mean = sum / n;
    EXPECT_NEAR(mean, 100, 0.05);
    // Uncut noise would have a deviation of 3 / 1.73 = 1.73 codes. Dropping the fraction pulls
    // every draw towards zero, which brings it down to about 1.38.
    EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 1.38, 0.05);
    // Cut towards zero: a code of noise needs a draw of a whole code or more, so that many pixels keep their level.
    EXPECT_NEAR(zero / n, 0.43, 0.03);
}

TEST_F(Files, ShakeWalkersAndExposureDipAsDescribed)
{
    Recording desc;
    desc.duration = 1.0;
    desc.picture.fpsNum = 10;
    desc.picture.background = 76;
    desc.picture.codec = VideoCodec::Png;
    Patch screen;
    screen.x = 40;
    screen.y = 40;
    screen.w = 40;
    screen.h = 40;
    screen.dark = 16;
    screen.bright = 216;
    screen.lit = {{0.5, 2.0}};
    desc.picture.patches.push_back(screen);
    desc.picture.dip = 0.25;
    desc.picture.dipLag = 0.1;  // the exposure follows a picture late
    Walker w;
    w.w = 20;
    w.h = 30;
    w.luma = 150;
    w.x0 = 200;
    w.x1 = 300;
    w.y0 = w.y1 = 120;
    w.start = 0.0;
    w.end = 1.0;
    desc.picture.walkers.push_back(w);
    ASSERT_TRUE(write(desc, dir.file("scene.mov")));
    Decoded d = decode(dir.file("scene.mov"));
    ASSERT_EQ(d.luma.size(), 10u);
    auto at = [&](size_t k, int x, int y) { return int(d.luma[k][size_t(y) * d.width + x]); };
    // The screen lights at 0.5 s and the exposure answers 0.1 s later, so frame 5 shows the flash
    // at full light and frame 6 is the first one dimmed. With 0.75 of the light kept, the
    // background falls from 76 to 61 and the lit screen from 216 to 166.
    for (size_t k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        // Until 0.6 s the exposure is full; from then on the whole picture loses a quarter of its light above 16.
        const double keep = k >= 6 ? 0.75 : 1.0;
        EXPECT_NEAR(at(k, 5, 5), 16 + 60 * keep, 1);
        EXPECT_NEAR(at(k, 60, 60), k >= 5 ? 16 + 200 * keep : 16, 1);
        // The walker's left edge moves 10 pixels a picture.
        const int x = 200 + int(k) * 10;
        // The walker covers 100 pixels in one second, hence 10 in each frame at 10 fps. One pixel
        // just inside its left edge and one just outside pin the edge to within a pixel or so.
        EXPECT_NEAR(at(k, x + 1, 135), 16 + 134 * keep, 1);
        EXPECT_NEAR(at(k, x - 1, 135), 16 + 60 * keep, 1);
    }

    // Hand shake moves the whole scene, the same for every frame of one picture.
    desc.picture.dip = 0;
    desc.picture.walkers.clear();
    desc.picture.shake = 3;
    desc.picture.hold = 2;
    ASSERT_TRUE(write(desc, dir.file("shake.mov")));
    d = decode(dir.file("shake.mov"));
    ASSERT_EQ(d.luma.size(), 10u);
    std::vector<std::pair<int, int>> offsets;
    for (size_t k = 0; k < 10; ++k) {
        const std::vector<uint8_t>& l = d.luma[k];
        // Finds the edges of the screen patch along row 60 and column 60, which cross it even when
        // the scene is moved by 3 pixels. The difference is taken as an absolute value because the
        // patch is darker than the background before the flash, 16 against 76, and brighter after
        // it.
        int left = -1, top = -1;
        for (int x = 0; x < d.width && left < 0; ++x)
            if (std::abs(l[size_t(60) * d.width + x] - 76) > 20)
                left = x;
        for (int y = 0; y < d.height && top < 0; ++y)
            if (std::abs(l[size_t(y) * d.width + 60] - 76) > 20)
                top = y;
        EXPECT_LE(std::abs(left - 40), 3) << k;
        EXPECT_LE(std::abs(top - 40), 3) << k;
        offsets.push_back({left, top});
        if (k % 2) {
            EXPECT_EQ(d.luma[k], d.luma[k - 1]) << k;
        }
    }
    // Equal neighbours have to be brought together before unique can count the distinct positions.
    // Two or more show that the scene did move; without this check a picture that stands still
    // would pass.
    std::sort(offsets.begin(), offsets.end());
    EXPECT_GE(std::unique(offsets.begin(), offsets.end()) - offsets.begin(), 2);
}

TEST_F(Files, FrameIndexSurvivesLossyCodingAndReordering)
{
    Recording desc;
    desc.duration = 2.0;
    desc.picture.frameIndex = true;
    desc.picture.noise = 2.0;
    desc.picture.preset = "fast";  // B-frames: decode order differs from display order
    ASSERT_TRUE(write(desc, dir.file("index.mp4")));
    Decoded d = decode(dir.file("index.mp4"));
    ASSERT_EQ(d.luma.size(), 120u);
    // The number is read from the pixels of each picture, so any loss, repeat or wrong order in
    // coding or decoding shows up as a mismatch with the display position. The reader must also
    // give -1 for plain grey, where no number is written.
    for (size_t k = 0; k < d.luma.size(); ++k)
        EXPECT_EQ(readFrameIndex(d.luma[k].data(), d.width, d.width, d.height), int(k));
    std::vector<uint8_t> grey(size_t(d.width) * d.height, 128);
    EXPECT_EQ(readFrameIndex(grey.data(), d.width, d.width, d.height), -1);
}

// ---- sound content and start offsets ----

TEST_F(Files, SoundStartOffsetBecomesAnEmptyEdit)
{
    // PCM has no priming: the empty edit is the start itself. AAC starts 1024 samples earlier; at the default
    // movie time scale the edit is rounded to a millisecond, at 48000 it is exact.
    struct Case {
        AudioCodec codec;
        int timescale;
        const char* file;
        double empty;
        double tolerance;
    } cases[] = {{AudioCodec::Pcm, 0, "late.mov", 0.5, 1e-9},
                 {AudioCodec::Aac, 48000, "late48.mp4", 0.5 - 1024.0 / 48000, 1e-9},
                 {AudioCodec::Aac, 0, "late.mp4", 0.478, 0.001}};
    for (const Case& c : cases) {
        Recording desc;
        desc.duration = 1.5;
        desc.movieTimescale = c.timescale;
        desc.picture.preset = "ultrafast";  // no B-frames: the picture track needs no edit of its own
        SoundTrack t;
        t.codec = c.codec;
        t.start = 0.5;
        t.chirps.push_back(Chirp{0.8});
        desc.tracks.push_back(t);
        ASSERT_TRUE(write(desc, dir.file(c.file)));
        std::vector<Edit> edits = editLists(dir.file(c.file));
        ASSERT_EQ(edits.size(), 2u);
        // The picture track comes first and must start at 0 without an edit; otherwise the sound
        // offset could not be judged from its own list alone.
        EXPECT_EQ(std::string(edits[0].handler), "vide");
        EXPECT_EQ(edits[0].empty, 0.0);
        EXPECT_EQ(edits[0].mediaTime, 0.0);
        EXPECT_EQ(std::string(edits[1].handler), "soun");
        EXPECT_NEAR(edits[1].empty, c.empty, c.tolerance) << c.file;
        EXPECT_EQ(edits[1].mediaTime, 0.0) << c.file;
        Decoded d = decode(dir.file(c.file));
        // In the rounded case the wanted pause of 478.67 ms is stored in whole milliseconds, which
        // can put the sound off by up to 0.67 ms. The chirp time is given on the recording's time
        // line, so it is expected at 0.8 s and not 0.8 s after the track's start.
        double err = c.timescale == 0 && c.codec == AudioCodec::Aac ? 0.0007 : 0.0002;
        EXPECT_NEAR(chirpCentre(d, 0, 0.8), 0.8, err) << c.file;
    }
}

TEST_F(Files, AacEncoderDelayBecomesAMediaTimeEdit)
{
    Recording desc;
    desc.duration = 1.0;
    desc.picture.preset = "ultrafast";
    SoundTrack t;
    t.chirps.push_back(Chirp{0.5});
    desc.tracks.push_back(t);
    ASSERT_TRUE(write(desc, dir.file("aac.mp4")));
    std::vector<Edit> edits = editLists(dir.file("aac.mp4"));
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_TRUE(edits[1].hasList);
    // The encoder puts 1024 priming samples, 21.3 ms, in front of the sound. The edit makes a
    // player begin behind them, so the chirp below is found at its own time without any
    // correction.
    EXPECT_NEAR(edits[1].mediaTime, 1024.0 / 48000, 1e-6);
    EXPECT_EQ(edits[1].empty, 0.0);
    Decoded d = decode(dir.file("aac.mp4"));
    EXPECT_NEAR(chirpCentre(d, 0, 0.5), 0.5, 0.0002);
}

TEST_F(Files, ChirpsLandOnTheirCentresInEveryCodecAndRate)
{
    struct Case {
        AudioCodec codec;
        int rate;
        const char* file;
    } cases[] = {{AudioCodec::Pcm, 48000, "c.mov"}, {AudioCodec::Pcm, 44100, "c441.mov"},
                 {AudioCodec::Aac, 44100, "c.mp4"}, {AudioCodec::Opus, 48000, "co.mp4"},
                 {AudioCodec::Mp3, 48000, "c3.mp4"}, {AudioCodec::Flac, 48000, "cf.mkv"}};
    for (const Case& c : cases) {
        Recording desc;
        desc.duration = 1.2;
        desc.picture.preset = "ultrafast";
        SoundTrack t;
        t.codec = c.codec;
        t.rate = c.rate;
        t.noise = 0.01;
        t.chirps = {Chirp{0.3}, Chirp{0.73, 0.5, 2u}};  // the second on the right channel only
        desc.tracks.push_back(t);
        ASSERT_TRUE(write(desc, dir.file(c.file))) << c.file;
        Decoded d = decode(dir.file(c.file));
        ASSERT_EQ(d.channels, 2) << c.file;
        // A decoded picture starts at 0 except where B-frame reordering shifts the picture track.
        double origin = d.times.empty() ? 0 : d.times[0];
        // The sound is expected on the time line of the first picture, so its time is added to
        // both sides. The search reaches 20 ms either way, while a deviation of only 0.3 ms
        // passes.
        EXPECT_NEAR(chirpCentre(d, 0, 0.3 + origin), 0.3 + origin, 0.0003) << c.file;
        EXPECT_NEAR(chirpCentre(d, 1, 0.73 + origin), 0.73 + origin, 0.0003) << c.file;
        // The window lies inside the 50 ms of the second chirp. The left channel may hold only the
        // added noise and what a lossy codec spreads between channels, while the right one must be
        // clearly louder.
        EXPECT_LT(rms(d, 0, 0.71 + origin, 0.75 + origin), 0.03) << c.file;
        EXPECT_GT(rms(d, 1, 0.71 + origin, 0.75 + origin), 0.1) << c.file;
    }
}

// ---- presets ----

TEST_F(Files, SyncPatternFlashesAndBeepsAtTheMarks)
{
    SyncPattern p;
    // File times are mark plus clipStart, and beeps come 40 ms after that: mark 1.0 flashes at 0.5
    // s and beeps at 0.54 s. Mark 2 loses its flash at 2.25 s but keeps its beep at 2.29 s. The
    // extra beep at 2.3 is shifted in the same way and lands at 1.84 s.
    p.marks = {1.0, 1.9, 2.75, 3.6};
    p.clipStart = -0.5;  // the recording starts half a second into the clip
    p.delayMs = 40;
    p.areaX = 0.5;
    p.areaY = 0.25;
    p.areaW = 0.25;
    p.areaH = 0.5;
    p.pictureNoise = 0;
    p.exposure = Exposure::Instant;
    p.missingFlashes = {2};
    p.extraBeeps = {2.3};
    Recording desc = syncRecording(p);
    EXPECT_NEAR(desc.duration, 3.1 + 0.1 + 0.5, 1e-9);  // last flash end + 0.5 s
    ASSERT_TRUE(write(desc, dir.file("sync.mp4")));
    Decoded d = decode(dir.file("sync.mp4"));
    ASSERT_FALSE(d.luma.empty());
    double origin = d.times[0];
    // Pictures lit inside the area (160..240 x 45..135) at 0.5, 1.4 and 3.1 s but not at 2.25 s.
    std::vector<double> onsets;
    for (size_t k = 1; k < d.luma.size(); ++k) {
        // The measured rectangle keeps 10 pixels away from the border of the area, so that coding
        // blur at the edge does not enter the mean. An onset is the first picture on the bright
        // side of 125.
        double prev = d.mean(k - 1, 170, 55, 230, 125), cur = d.mean(k, 170, 55, 230, 125);
        if (prev < 125 && cur >= 125) onsets.push_back(d.times[k] - origin);
        EXPECT_NEAR(d.mean(k, 0, 0, 150, 40), 16, 2.0);
    }
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(onsets[0], 0.5, 0.001);
    EXPECT_NEAR(onsets[1], 1.4, 0.001);
    EXPECT_NEAR(onsets[2], 3.1, 0.001);
    for (double b : {0.54, 1.44, 1.84, 2.29, 3.14})
        EXPECT_NEAR(chirpCentre(d, 0, b + origin) - origin, b, 0.0003) << b;
    // A flash leaves the area after flashLength.
    size_t k = size_t(std::lround((0.5 + 0.11) * 60));
    EXPECT_LT(d.mean(k, 170, 55, 230, 125), 40);
}

TEST_F(Files, FlashOnsetsFoundByInterpolationStayWithinTheExposureBounds)
{
    // Onsets spread over the frame interval; the error of a mid-level crossing, in frames, must stay within
    // what the header promises for each exposure model (lossy coding and noise included).
    struct Case {
        Exposure e;
        double lo, hi;
    } cases[] = {{Exposure::Instant, -0.5, 0.5}, {Exposure::Forward, -0.6, -0.4}, {Exposure::Centred, -0.1, 0.1}};
    SyncPattern p;
    // Each step of 0.4 s is exactly 12 frames at 30 fps, so the last term alone sets the place
    // within a frame: onset i lies i/12 of a frame after a picture, from 0 to 11/12.
    for (int i = 0; i < 12; ++i) p.marks.push_back(0.5 + 0.4 * i + i / 12.0 / 30.0);
    for (const Case& c : cases) {
        p.exposure = c.e;
        Recording desc = syncRecording(p);
        desc.picture.fpsNum = 30;
        std::string path = dir.file("onsets" + std::to_string(int(c.e)) + ".mp4");
        ASSERT_TRUE(write(desc, path));
        // Only the mean levels are needed here, so the pictures themselves are not kept.
        Decoded d = decode(path, false);
        double lo = 1e9, hi = -1e9;
        for (double v : d.centre) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        double mid = (lo + hi) / 2;
        std::vector<double> found;
        // Draws a straight line between the last picture below the middle level and the first one
        // at or above it. With levels 16 and 216 the middle is 116, and a step from 66 to 216
        // crosses it after a third of the frame.
        for (size_t k = 1; k < d.centre.size(); ++k)
            if (d.centre[k - 1] < mid && d.centre[k] >= mid)
                found.push_back(d.times[k - 1] - d.times[0] +
                                (d.times[k] - d.times[k - 1]) * (mid - d.centre[k - 1]) / (d.centre[k] - d.centre[k - 1]));
        ASSERT_EQ(found.size(), p.marks.size()) << int(c.e);
        for (size_t i = 0; i < found.size(); ++i) {
            // The error is counted in frames at 30 fps, the unit of the bounds in the table.
            // Another 0.02 of a frame is allowed for coding and noise.
            double err = (found[i] - p.marks[i]) * 30;
            EXPECT_GE(err, c.lo - 0.02) << int(c.e) << " mark " << i;
            EXPECT_LE(err, c.hi + 0.02) << int(c.e) << " mark " << i;
        }
    }
}

TEST_F(Files, PanPatternSwitchesPictureAndSoundSides)
{
    PanPattern p;
    p.flips = 6;
    p.delayLeftMs = 80;
    p.delayRightMs = 120;
    Recording desc = panRecording(p);
    std::vector<double> flips = panFlipTimes(p);
    ASSERT_EQ(flips.size(), 6u);
    for (size_t i = 1; i < flips.size(); ++i) {
        EXPECT_GE(flips[i] - flips[i - 1], p.minGap);
        EXPECT_LE(flips[i] - flips[i - 1], p.maxGap);
    }
    ASSERT_TRUE(write(desc, dir.file("pan.mp4")));
    Decoded d = decode(dir.file("pan.mp4"));
    ASSERT_EQ(d.channels, 2);
    double origin = d.times[0];
    // Finds the picture on show at a time, which is the last one that starts at or before it, and
    // tells whether its left half is bright. The 10 pixel margin keeps the border between the
    // halves out of the mean.
    auto pictureLeft = [&](double t) {
        size_t k = 0;
        while (k + 1 < d.times.size() && d.times[k + 1] - origin <= t) ++k;
        return d.mean(k, 10, 10, d.width / 2 - 10, d.height - 10) > 125;
    };
    // Before the first flip the left half must be dark; that flip, number 0, and each even one
    // after it bring the picture to the left.
    EXPECT_FALSE(pictureLeft(flips[0] - 0.05));
    EXPECT_LT(d.mean(0, d.width / 2 + 10, 10, d.width - 10, d.height - 10), 30);  // right half stays dark
    for (size_t i = 0; i < flips.size(); ++i) {
        bool left = i % 2 == 0;
        double delay = (left ? p.delayLeftMs : p.delayRightMs) / 1000.0;
        EXPECT_EQ(pictureLeft(flips[i] + 0.05), left) << i;
        // Before the sound follows, it is still on the old side; afterwards on the new one.
        double t = flips[i] + origin;
        int now = left ? 0 : 1, old = 1 - now;
        // Margins of 25 ms keep the windows clear of the change itself. With a delay of 80 ms the
        // old side is measured from 25 to 55 ms after the flip, with 120 ms from 25 to 95 ms.
        // Using a different delay for each side shows that the two are not mixed up.
        EXPECT_GT(rms(d, old, t + 0.025, t + delay - 0.025), 0.2) << i;
        EXPECT_LT(rms(d, now, t + 0.025, t + delay - 0.025), 0.02) << i;
        EXPECT_GT(rms(d, now, t + delay + 0.025, t + delay + 0.2), 0.2) << i;
        EXPECT_LT(rms(d, old, t + delay + 0.025, t + delay + 0.2), 0.02) << i;
    }
}

// ---- the reference media written by the build into the tool's own folder ----

std::string binFile(const char* name)
{
    // Without the variable the current folder is searched. A file that cannot be opened gives an
    // empty string, which the tests below turn into a skip and not into a failure.
    const char* dir = std::getenv("ONDRIX_TOOL_DIR");
    std::string path = std::string(dir ? dir : ".") + "/" + name;
    return std::ifstream(path).good() ? path : std::string();
}

TEST(ReferenceMedia, FlashbeepBeepsAtEveryFlashOnset)
{
    std::string path = binFile("Flashbeep.mp4");
    if (path.empty()) GTEST_SKIP() << "Flashbeep.mp4 has not been built";
    Probe p = probe(path);
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(p.streams[0].codec, AV_CODEC_ID_H264);
    EXPECT_EQ(p.streams[1].codec, AV_CODEC_ID_AAC);
    // Whole and centre means are enough for this long file; keeping the luma of several thousand
    // pictures would cost a great deal of memory.
    Decoded d = decode(path, false);
    ASSERT_GT(d.times.size(), 3000u);
    EXPECT_NEAR(d.times[1] - d.times[0], 1.0 / 60, 1e-6);  // 60 fps
    double origin = d.times[0];
    std::vector<double> onsets;
    for (size_t k = 1; k < d.centre.size(); ++k)
        if (d.centre[k - 1] < 125 && d.centre[k] >= 125) onsets.push_back(d.times[k] - origin);
    // The schedule: 59 marks from 1.55 s to 59.05 s, each on a whole 60 fps frame.
    ASSERT_EQ(onsets.size(), 59u);
    EXPECT_NEAR(onsets.front(), 1.55, 1e-6);
    EXPECT_NEAR(onsets.back(), 59.05, 1e-6);
    EXPECT_GT(d.times.back() - origin, 59.5);
    // Each onset must be a whole multiple of 1/60 s and have a chirp centred on it in both
    // channels. The search reaches only 4 ms here, and the centre may be off by 0.2 ms.
    for (double t : onsets) {
        EXPECT_NEAR(t * 60, std::round(t * 60), 1e-4) << t;
        EXPECT_NEAR(chirpCentre(d, 0, t + origin, 0.004) - origin, t, 0.0002) << t;
        EXPECT_NEAR(chirpCentre(d, 1, t + origin, 0.004) - origin, t, 0.0002) << t;
    }
    // The whole screen flashes, not only its middle.
    size_t k = size_t(std::lround((onsets[0] + 0.05) * 60));
    EXPECT_GT(d.whole[k], 230);
    EXPECT_LT(d.whole[k - 10], 20);
}

TEST(ReferenceMedia, SwaytoneAlternatesSidesLoudly)
{
    std::string path = binFile("Swaytone.mp3");
    if (path.empty()) GTEST_SKIP() << "Swaytone.mp3 has not been built";
    Decoded d = decode(path);
    ASSERT_EQ(d.channels, 2);
    ASSERT_EQ(d.rate, 48000);
    // Side of every 5 ms window, by the balance of the two channels' energy.
    size_t frames = d.samples.size() / 2;
    std::vector<int> sides;
    double quietest = 1e9;
    for (size_t w = 0; w + 240 <= frames; w += 240) {
        double eL = 0, eR = 0;
        for (size_t i = w; i < w + 240; ++i) {
            // Samples are scaled to 16-bit units, so the levels below are decibels above one code.
            // The 60 dB limit then means an effective value of 1000 out of 32767.
            double l = d.samples[2 * i] * 32767.0, r = d.samples[2 * i + 1] * 32767.0;
            eL += l * l;
            eR += r * r;
        }
        // Both channels together hold 480 samples in a window. The added 1 keeps the logarithm
        // finite in complete silence, where the level comes out as 0 dB.
        double level = 10 * std::log10((eL + eR) / 480 + 1);
        quietest = std::min(quietest, level);
        // Six decibels are an energy ratio of about 4. Windows with less difference belong to
        // neither side and are marked 0, as happens while the tone moves across.
        double balance = 10 * std::log10((eL + 1) / (eR + 1));
        sides.push_back(balance > 6 ? 1 : balance < -6 ? -1 : 0);
    }
    EXPECT_GT(quietest, 60.0);  // far above the 40 dB a loud window needs, even in a side change
    ASSERT_FALSE(sides.empty());
    EXPECT_EQ(sides.front(), 1);  // starts on the left ...
    EXPECT_EQ(sides.back(), -1);  // ... ends on the right, so a loop keeps alternating
    std::vector<size_t> changes;
    int last = sides.front();
    // Undecided windows are skipped, so a gradual move from one side to the other counts as a
    // single change, placed at the first window clearly on the new side.
    for (size_t i = 0; i < sides.size(); ++i)
        if (sides[i] != 0 && sides[i] != last) {
            changes.push_back(i);
            last = sides[i];
        }
    // Starting left and ending right takes an odd number of changes, which makes the number of
    // parts even.
    EXPECT_EQ(changes.size() % 2, 1u);  // an even number of parts
    EXPECT_GE(changes.size(), 9u);
    for (size_t i = 1; i < changes.size(); ++i) {
        double gap = double(changes[i] - changes[i - 1]) * 0.005;
        // The limits leave 10 ms, two windows, around parts of 0.8 to 1.4 s, since a change can be
        // placed only to a whole 5 ms window.
        EXPECT_GE(gap, 0.79);
        EXPECT_LE(gap, 1.41);
    }
}

}  // namespace
