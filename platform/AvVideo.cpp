#include "AvVideo.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velk {

namespace {

constexpr AVRational kHundredNs{1, 10000000};
// Larger than any real reordering depth in any time base; beyond it a difference of stamps is damage.
constexpr int64_t kMaxReorder = int64_t(1) << 40;
// Packets beyond any reordering depth: a packet logged as damaged this far behind the picture being handed out
// gave no picture of its own.
constexpr int64_t kLostAfter = 32;

// Full-range variants share the layout of their plain ones; we convert layout only, never levels.
AVPixelFormat plainLayout(AVPixelFormat f)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

bool isFullRangeLayout(int f)
{
    return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
           f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// Pictures decoded ahead of the caller: enough to cover the caller's work on one picture, few enough to
// keep memory small for large pictures.
constexpr size_t kAhead = 4;

// Decoder threads: one fewer than the cores, as the reader that sums every picture needs one of its own (with a
// thread per core or more, FFmpeg's own choice, the two fight and a measurement took a sixth longer than the decode
// alone). Small pictures take fewer: their frames decode so fast that handing them between threads costs more than
// it gains (a 320x180 recording decoded in half the time with 4 threads than with 9).
int decoderThreads(long long pixels)
{
    const int cores = int(std::thread::hardware_concurrency());
    if (cores <= 0)
        return 0;
    return int(std::clamp<long long>(std::min<long long>(cores - 1, pixels / 12000), 2, 16));
}

bool isRgbLayout(int f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f));
    return d && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

} // namespace

// Results of receive() in their order; the helper thread runs the decoder, the caller takes the results.
struct AvVideoReader::Ahead {
    struct Item {
        int result = 0;
        AVFrame* frame = nullptr;
        bool damaged = false;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::vector<AVFrame*> spare; // emptied frames for the helper to decode into again
    bool stop = false;
    bool endQueued = false; // an end or error waits in the queue; decode on only once it was taken
    bool noThread = false;  // the helper could not be started
    std::thread thread;

    ~Ahead()
    {
        for (Item& i : queue)
            av_frame_free(&i.frame);
        for (AVFrame*& f : spare)
            av_frame_free(&f);
    }
};

AvVideoReader::AvVideoReader() = default;

AvVideoReader::~AvVideoReader()
{
    stopAhead(false);
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&dec);
}

AvVideoOpen AvVideoReader::open(const std::string& path, bool keepRawTimes, bool threaded)
{
    if (input.open(path, keepRawTimes) != AvOpen::Ok) return AvVideoOpen::NotReadable;
    stream = input.firstVideoStream();
    if (stream < 0) return AvVideoOpen::NoVideo;
    AVFormatContext* fmt = input.fmt;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != stream) fmt->streams[i]->discard = AVDISCARD_ALL;

    AVStream* st = fmt->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    codecId = par->codec_id;
    codecTag = par->codec_tag;
    codecShortName = avcodec_get_name(par->codec_id);
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        fpsNum = rate.num;
        fpsDen = rate.den;
    }
    colorSpace = par->color_space;
    colorRange = (par->color_range == AVCOL_RANGE_JPEG || isFullRangeLayout(par->format)) ? AVCOL_RANGE_JPEG
                                                                                            : par->color_range;
    width = par->width;
    height = par->height;
    rgbOnly = par->format >= 0 && isRgbLayout(par->format);
    current.layout = rgbOnly ? AvPicture::Rgba : AvPicture::Yuv420;
    current.codedWidth = current.width = width;
    current.codedHeight = current.height = height;
    current.pitch[0] = rgbOnly ? width * 4 : width;

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return AvVideoOpen::NoDecoder;
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, par) < 0) return AvVideoOpen::NoDecoder;
    dec->pkt_timebase = st->time_base;
    // Kept apart: some containers add streams while reading, which moves the stream table under the helper.
    timeNum = st->time_base.num;
    timeDen = st->time_base.den;
    // Decoding speed is the floor of every measurement.
    dec->thread_count = threaded ? decoderThreads(static_cast<long long>(width) * height) : 1;
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // We crop ourselves so that the display area is exact for any offset.
    dec->apply_cropping = 0;
    decodeLog.attach(dec);
    if (avcodec_open2(dec, codec, nullptr) < 0) return AvVideoOpen::NoDecoder;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return AvVideoOpen::NoDecoder;
    return AvVideoOpen::Ok;
}

int AvVideoReader::receive(AVFrame* f, bool& damaged)
{
    int decodeErrors = 0;
    for (;;) {
        int r = avcodec_receive_frame(dec, f);
        if (r == 0) {
            // Packets logged as damaged well before this one that gave no picture of their own were lost.
            const int64_t number = f->reordered_opaque;
            const bool logged = decodeLog.take(number);
            const bool lost = decodeLog.takeBefore(number - kLostAfter) > 0;
            damaged = lossPending || logged || lost || f->decode_error_flags != 0 ||
                      (f->flags & AV_FRAME_FLAG_CORRUPT);
            lossPending = false;
            return 1;
        }
        if (r == AVERROR_EOF) return 0;
        if (r != AVERROR(EAGAIN)) {
            // A picture that failed to decode is skipped; a decoder that only fails is an error.
            lossPending = true;
            if (++decodeErrors > 10000) return -1;
            continue;
        }
        decodeErrors = 0;
        if (flushed) return 0;
        const int passed = input.passedOver;
        const int p = input.nextPacket(packet, stream);
        if (input.passedOver != passed) lossPending = true; // the demuxer dropped what it could not read
        if (p < 0) return -1;
        if (p == 0) {
            avcodec_send_packet(dec, nullptr);
            flushed = true;
            continue;
        }
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (dts != AV_NOPTS_VALUE && firstDts == INT64_MIN) firstDts = dts;
        // Damaged stamps must not overflow the difference, nor push a seek far off.
        int64_t reorder = 0;
        if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE &&
            !__builtin_sub_overflow(packet->pts, packet->dts, &reorder) && reorder > maxReorder &&
            reorder <= kMaxReorder)
            maxReorder = reorder;
        dec->reordered_opaque = ++packetNumber;
        if (packet->flags & AV_PKT_FLAG_CORRUPT) decodeLog.note(packetNumber);
        // A corrupt packet is dropped by the decoder; we go on, and the next picture counts as damaged.
        const int sent = avcodec_send_packet(dec, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) lossPending = true;
        av_packet_unref(packet);
    }
}

void AvVideoReader::feed()
{
    Ahead& a = *ahead;
    for (;;) {
        AVFrame* f = nullptr;
        {
            std::unique_lock<std::mutex> lock(a.mutex);
            a.changed.wait(lock, [&a] { return a.stop || (a.queue.size() < kAhead && !a.endQueued); });
            if (a.stop) return;
            if (!a.spare.empty()) {
                f = a.spare.back();
                a.spare.pop_back();
            }
        }
        if (!f) f = av_frame_alloc();
        bool damaged = false;
        const int r = f ? receive(f, damaged) : -1;
        std::lock_guard<std::mutex> lock(a.mutex);
        a.queue.push_back({r, f, damaged});
        if (r != 1) a.endQueued = true;
        a.changed.notify_all();
    }
}

void AvVideoReader::stopAhead(bool keepPictures)
{
    if (!ahead) return;
    {
        std::lock_guard<std::mutex> lock(ahead->mutex);
        ahead->stop = true;
    }
    ahead->changed.notify_all();
    if (ahead->thread.joinable()) ahead->thread.join();
    if (keepPictures)
        ahead->stop = false;
    else
        ahead.reset();
}

void AvVideoReader::hold()
{
    stopAhead(true);
}

int AvVideoReader::next(bool& damaged)
{
    av_frame_unref(frame);
    damaged = false;
    // The first picture after opening or seeking is decoded here: a reader opened only to describe the
    // file, or seeked again at once, decodes nothing it does not use.
    if (!ahead && !pictureRead) return receive(frame, damaged);
    if (!ahead) ahead = std::make_unique<Ahead>();
    if (!ahead->thread.joinable() && !ahead->noThread) {
        try {
            ahead->thread = std::thread([this] { feed(); });
        } catch (const std::system_error&) {
            ahead->noThread = true; // out of threads: decode here, as before
        }
    }
    if (!ahead->thread.joinable() && ahead->queue.empty()) return receive(frame, damaged);
    Ahead::Item item;
    {
        std::unique_lock<std::mutex> lock(ahead->mutex);
        ahead->changed.wait(lock, [this] { return !ahead->queue.empty(); });
        item = ahead->queue.front();
        ahead->queue.pop_front();
        if (item.result != 1) ahead->endQueued = false;
    }
    ahead->changed.notify_all();
    damaged = item.damaged;
    if (item.frame) {
        // The picture's buffers go to the caller; the empty frame goes back to the helper.
        av_frame_move_ref(frame, item.frame);
        std::lock_guard<std::mutex> lock(ahead->mutex);
        try {
            ahead->spare.push_back(item.frame);
        } catch (const std::bad_alloc&) {
            av_frame_free(&item.frame);
        }
    }
    return item.result;
}

int AvVideoReader::read(AvPicture& out)
{
    if (!dec) return 0;
    bool carried = false; // damage of a picture that is not handed out goes to the next one
    for (;;) {
        bool damaged = false;
        int r = next(damaged);
        if (r != 1) return r;
        if (frame->width < 1 || frame->height < 1) {
            carried = carried || damaged;
            continue;
        }
        pictureRead = true;
        if (!convert(frame, out)) return -1;
        out.damaged = damaged || carried;
        out.key = frame->key_frame != 0;
        switch (frame->pict_type) {
        case AV_PICTURE_TYPE_I:
        case AV_PICTURE_TYPE_SI: out.kind = 'I'; break;
        case AV_PICTURE_TYPE_P:
        case AV_PICTURE_TYPE_SP: out.kind = 'P'; break;
        case AV_PICTURE_TYPE_B:
        case AV_PICTURE_TYPE_BI: out.kind = 'B'; break;
        default: out.kind = 0; break;
        }
        current = out;
        return 1;
    }
}

bool AvVideoReader::convert(AVFrame* f, AvPicture& out)
{
    int64_t ts = f->best_effort_timestamp;
    int64_t t;
    if (ts != AV_NOPTS_VALUE) {
        t = av_rescale_q(ts, AVRational{timeNum, timeDen}, kHundredNs);
    } else if (lastTime != INT64_MIN) {
        const int64_t step = fpsNum > 0 ? av_rescale(10000000, fpsDen, fpsNum) : 333333;
        if (__builtin_add_overflow(lastTime, step, &t)) t = lastTime;
    } else {
        t = 0;
    }
    lastTime = t;
    out.time = t;

    const int fmt = f->format;
    rgbOnly = isRgbLayout(fmt);
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_NV12) {
        const int cw = f->width - int(f->crop_left) - int(f->crop_right);
        const int ch = f->height - int(f->crop_top) - int(f->crop_bottom);
        if (cw < 1 || ch < 1) return false;
        out.layout = fmt == AV_PIX_FMT_NV12 ? AvPicture::Nv12 : AvPicture::Yuv420;
        for (int i = 0; i < 3; ++i) {
            out.data[i] = f->data[i];
            out.pitch[i] = f->linesize[i];
        }
        out.codedWidth = f->width;
        out.codedHeight = f->height;
        out.cropX = int(f->crop_left);
        out.cropY = int(f->crop_top);
        out.width = cw;
        out.height = ch;
        return true;
    }

    // Everything else is converted here, cropped first.
    if (av_frame_apply_cropping(f, AV_FRAME_CROP_UNALIGNED) < 0) return false;
    const int w = f->width, h = f->height;
    const AVPixelFormat src = plainLayout(AVPixelFormat(fmt));
    const AVPixelFormat dst = rgbOnly ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P;
    if (!sws || swsW != w || swsH != h || swsSrc != src || swsDst != dst) {
        sws_freeContext(sws);
        sws = sws_alloc_context();
        if (!sws) return false;
        av_opt_set_int(sws, "srcw", w, 0);
        av_opt_set_int(sws, "srch", h, 0);
        av_opt_set_int(sws, "src_format", src, 0);
        av_opt_set_int(sws, "dstw", w, 0);
        av_opt_set_int(sws, "dsth", h, 0);
        av_opt_set_int(sws, "dst_format", dst, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, 0);
        av_opt_set(sws, "sws_dither", "none", 0); // keep 10-bit levels a plain shift, no noise
        av_opt_set_int(sws, "threads", 0, 0);
        if (sws_init_context(sws, nullptr, nullptr) < 0) {
            sws_freeContext(sws);
            sws = nullptr;
            return false;
        }
        swsW = w;
        swsH = h;
        swsSrc = src;
        swsDst = dst;
    }
    uint8_t* dstData[4] = {nullptr, nullptr, nullptr, nullptr};
    int dstPitch[4] = {0, 0, 0, 0};
    if (rgbOnly) {
        converted.resize(size_t(w) * h * 4);
        dstData[0] = converted.data();
        dstPitch[0] = w * 4;
        out.layout = AvPicture::Rgba;
    } else {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        converted.resize(size_t(w) * h + 2 * size_t(cw) * ch);
        dstData[0] = converted.data();
        dstData[1] = dstData[0] + size_t(w) * h;
        dstData[2] = dstData[1] + size_t(cw) * ch;
        dstPitch[0] = w;
        dstPitch[1] = dstPitch[2] = cw;
        out.layout = AvPicture::Yuv420;
    }
    if (sws_scale(sws, f->data, f->linesize, 0, h, dstData, dstPitch) != h) return false;
    for (int i = 0; i < 3; ++i) {
        out.data[i] = dstData[i];
        out.pitch[i] = dstPitch[i];
    }
    out.codedWidth = w;
    out.codedHeight = h;
    out.cropX = out.cropY = 0;
    out.width = w;
    out.height = h;
    return true;
}

bool AvVideoReader::seek(int64_t time100ns)
{
    if (!dec) return false;
    // The decoder and the file position belong to the helper until it has stopped; pictures it decoded
    // ahead are dropped.
    stopAhead(false);
    pictureRead = false;
    const AVStream* st = input.fmt->streams[stream];
    // Key frames are found by decode time; go back by the reordering depth so that the key frame's
    // picture lies at or before the wanted time.
    int64_t ts = av_rescale_q(time100ns, kHundredNs, st->time_base);
    if (ts > INT64_MIN + maxReorder) ts -= maxReorder;
    if (firstDts != INT64_MIN && ts < firstDts) ts = firstDts;
    int r = av_seek_frame(input.fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(input.fmt, stream, INT64_MIN, ts, INT64_MAX, 0);
    avcodec_flush_buffers(dec);
    flushed = false;
    lastTime = INT64_MIN;
    // What the decoder logged before the seek belongs to pictures that are no longer wanted.
    decodeLog.takeAll();
    lossPending = false;
    return r >= 0;
}

} // namespace velk
