/*
 * Opens local media files through FFmpeg, hands out the packets of one stream, and keeps a record
 * of the packets that decoders complain about. Opening probes the format on an I/O context made
 * here, and the demuxer is created on that same context only once the format has been accepted.
 * Log messages arrive through one process-wide callback, which finds the right AvDecodeLog by the
 * decoder's opaque pointer and files the packet number there until a reader takes it. The edit
 * list comparison at the end is built on two such openings of one file.
 */
#include "AvInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdarg>
#include <cstring>
#include <unordered_set>
#include <sys/stat.h>

namespace velk {

namespace {

// The logs of our decoders, found by the decoder's `opaque`, which nobody else sets.
std::mutex logsMutex;
// Callers hold logsMutex while they use the set. Being a function-local static, it is built on
// first use, whichever log registers first.
std::unordered_set<const AvDecodeLog*>& decodeLogs()
{
    static std::unordered_set<const AvDecodeLog*> logs;
    return logs;
}

// Errors, and the concealment a decoder reports at information level, count against the packet being decoded.
// Everything still goes to standard error as before (the default callback applies the level).
void logCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    // The first member of an FFmpeg logging context is its AVClass pointer, so this comparison
    // proves that avcl is an AVCodecContext before it is cast. Lower levels are more severe.
    if (avcl && level <= AV_LOG_INFO && *static_cast<const AVClass* const*>(avcl) == avcodec_get_class()) {
        const AVCodecContext* ctx = static_cast<const AVCodecContext*>(avcl);
        const bool damage = level <= AV_LOG_ERROR || (fmt && std::strncmp(fmt, "concealing", 10) == 0);
        if (damage && ctx->opaque) {
            std::lock_guard<std::mutex> lock(logsMutex);
            auto* log = static_cast<AvDecodeLog*>(ctx->opaque);
            // Looked up and noted under one lock: the log's destructor needs logsMutex too, so the
            // log cannot vanish in between. The order is logsMutex first, then the log's own
            // mutex.
            if (decodeLogs().count(log)) log->note(ctx->reordered_opaque);
        }
    }
    av_log_default_callback(avcl, level, fmt, vl);
}

bool checkLibraries()
{
    // This limits only what the default callback prints; logCallback itself still receives the
    // information-level messages it looks for.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(logCallback);
    // The version number holds the major part above bit 16, so 60.3.100 shifts down to 60. A
    // different major version means structures whose fields may lie elsewhere.
    if ((avformat_version() >> 16) != LIBAVFORMAT_VERSION_MAJOR) return false;
    if ((avcodec_version() >> 16) != LIBAVCODEC_VERSION_MAJOR) return false;
    if ((avutil_version() >> 16) != LIBAVUTIL_VERSION_MAJOR) return false;
    if ((swresample_version() >> 16) != LIBSWRESAMPLE_VERSION_MAJOR) return false;
    if ((swscale_version() >> 16) != LIBSWSCALE_VERSION_MAJOR) return false;
    const char* proto = avio_find_protocol_name("file:x");
    return proto && std::strcmp(proto, "file") == 0 && av_find_input_format("mov") != nullptr;
}

// Demuxers that open further files, devices or network streams on their own.
bool refusedFormat(const AVInputFormat* f)
{
    // Formats flagged NOFILE do their own input and would bypass the context opened here; an
    // unknown format counts as refused.
    if (!f || (f->flags & AVFMT_NOFILE)) return true;
    static const char* const refused[] = {"hls", "applehttp", "dash", "concat", "image2", "imf", "vobsub",
                                          "sdp", "rtsp", "rtp", "lavfi", "avisynth", "vapoursynth",
                                          "webm_dash_manifest", "tee"};
    std::string names = f->name ? f->name : "";
    size_t start = 0;
    // A demuxer's name may be a comma-separated list, and each entry is compared whole. With "a,b"
    // the first round takes "a" and sets start to 2, the second takes "b" and sets start to 4,
    // past the size of 3.
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string one = names.substr(start, end - start);
        for (const char* r : refused)
            if (one == r) return true;
        start = end + 1;
    }
    return false;
}

bool isMovFamily(const AVInputFormat* f)
{
    return f && f->name && std::strstr(f->name, "mov") != nullptr && std::strstr(f->name, "mp4") != nullptr;
}

} // namespace

bool avAvailable()
{
    static const bool ok = checkLibraries();
    return ok;
}

AvInput::~AvInput()
{
    close();
}

void AvInput::close()
{
    // The demuxer goes first because it reads through io, which it leaves open under
    // AVFMT_FLAG_CUSTOM_IO. Both calls null their pointer, so closing twice does no harm.
    if (fmt) avformat_close_input(&fmt);
    if (io) avio_closep(&io);
}

AvOpen AvInput::open(const std::string& path, bool keepRawTimes, bool soundOnly)
{
    close();
    if (!avAvailable()) return AvOpen::NotReadable;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return AvOpen::NotReadable;

    // "file:" makes any text a local path (no URL, no other protocol); the whitelist holds for nested opens.
    const std::string url = "file:" + path;
    AVDictionary* ioOpts = nullptr;
    av_dict_set(&ioOpts, "protocol_whitelist", "file", 0);
    AVIOContext* pb = nullptr;
    int r = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &ioOpts);
    av_dict_free(&ioOpts);
    if (r < 0 || !pb) return AvOpen::NotReadable;
    io = pb;

    const AVInputFormat* ifmt = nullptr;
    // Probing rewinds io afterwards, so the demuxer below can start from the first byte on the
    // same context.
    if (av_probe_input_buffer2(io, &ifmt, url.c_str(), nullptr, 0, 0) < 0 || !ifmt) {
        close();
        return AvOpen::NotReadable;
    }
    if (refusedFormat(ifmt)) {
        close();
        return AvOpen::NotAllowed;
    }

    fmt = avformat_alloc_context();
    if (!fmt) {
        close();
        return AvOpen::NotReadable;
    }
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    if (isMovFamily(ifmt)) {
        // Keeps the demuxer from following references to media data held in other files.
        av_dict_set(&opts, "enable_drefs", "0", 0);
        if (keepRawTimes) av_dict_set(&opts, "ignore_editlist", "1", 0);
    }
    r = avformat_open_input(&fmt, url.c_str(), ifmt, &opts);
    av_dict_free(&opts);
    if (r < 0) { // fmt is freed by a failed open
        fmt = nullptr;
        close();
        return AvOpen::NotReadable;
    }
    if (soundOnly) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        close();
        return AvOpen::NotReadable;
    }
    return AvOpen::Ok;
}

int AvInput::firstVideoStream() const
{
    if (!fmt) return -1;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

std::vector<int> AvInput::audioStreams() const
{
    std::vector<int> out;
    if (!fmt) return out;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) out.push_back(int(i));
    return out;
}

double AvInput::durationSeconds() const
{
    if (!fmt || fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) return 0;
    return double(fmt->duration) / AV_TIME_BASE;
}

int AvInput::nextPacket(AVPacket* packet, int stream)
{
    int readErrors = 0;
    for (;;) {
        const int r = av_read_frame(fmt, packet);
        if (r < 0) {
            // "Try again" is never taken for the end. Any other failure with the input at its end
            // counts as a normal end, not as damage.
            if (r != AVERROR(EAGAIN) && (r == AVERROR_EOF || avio_feof(fmt->pb)))
                return 0;
            // Counts failures in a row only: 100 are passed over, the 101st gives up. A packet of
            // any stream starts the count afresh.
            if (++readErrors > 100)
                return -1;
            ++passedOver;
            continue;
        }
        readErrors = 0;
        // The packet's reference passes to the caller, who must unref it.
        if (packet->stream_index == stream)
            return 1;
        av_packet_unref(packet);
    }
}

AvDecodeLog::AvDecodeLog()
{
    std::lock_guard<std::mutex> lock(logsMutex);
    decodeLogs().insert(this);
}

AvDecodeLog::~AvDecodeLog()
{
    std::lock_guard<std::mutex> lock(logsMutex);
    decodeLogs().erase(this);
}

void AvDecodeLog::attach(AVCodecContext* dec)
{
    if (dec) dec->opaque = this;
}

void AvDecodeLog::note(int64_t packet)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A set, so several messages about one packet count once.
    packets.insert(packet);
}

bool AvDecodeLog::take(int64_t packet)
{
    std::lock_guard<std::mutex> lock(mutex);
    return packets.erase(packet) > 0;
}

int AvDecodeLog::takeBefore(int64_t packet)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The packet itself stays: with 3, 7 and 9 logged, takeBefore(7) forgets 3 and returns 1.
    const auto end = packets.lower_bound(packet);
    const int n = int(std::distance(packets.begin(), end));
    packets.erase(packets.begin(), end);
    return n;
}

int AvDecodeLog::takeAll()
{
    std::lock_guard<std::mutex> lock(mutex);
    const int n = int(packets.size());
    packets.clear();
    return n;
}

// The shifts are complete only when this returns true; a failure part way leaves those of the
// earlier streams in the vector.
bool avEditShifts(const std::string& path, std::vector<double>& shifts)
{
    shifts.clear();
    AvInput raw, edited;
    if (raw.open(path, true) != AvOpen::Ok || edited.open(path, false) != AvOpen::Ok) return false;
    if (raw.fmt->nb_streams != edited.fmt->nb_streams) return false;
    for (unsigned i = 0; i < raw.fmt->nb_streams; ++i) {
        AVStream* r = raw.fmt->streams[i];
        AVStream* e = edited.fmt->streams[i];
        const AVMediaType type = r->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
            // Keeps the vector's positions equal to the stream indices.
            shifts.push_back(0);
            continue;
        }
        // Stamps can be subtracted directly only if both readings use the same time base.
        if (e->codecpar->codec_type != type || av_cmp_q(r->time_base, e->time_base) != 0) return false;
        if (r->time_base.num <= 0 || r->time_base.den <= 0 || av_q2d(r->time_base) > 0.01) return false;
        const int rawCount = avformat_index_get_entries_count(r);
        if (rawCount <= 0 || avformat_index_get_entries_count(e) <= 0) return false;
        // The first sample the edited reading keeps, found by its place in the file among the raw ones.
        const AVIndexEntry* first = avformat_index_get_entry(e, 0);
        if (!first) return false;
        const AVIndexEntry* same = nullptr;
        for (int k = 0; k < rawCount && !same; ++k) {
            const AVIndexEntry* x = avformat_index_get_entry(r, k);
            if (x && x->pos == first->pos) same = x;
        }
        if (!same) return false;
        // Negative when the edit list moves the stream earlier: a sample at 1024 raw and 0 edited,
        // in units of 1/48000 s, gives about -0.0213.
        shifts.push_back(double(first->timestamp - same->timestamp) * av_q2d(r->time_base));
    }
    return true;
}

} // namespace velk
