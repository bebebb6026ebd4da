#include "AvAudio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace velk {

namespace {

// Codecs are named by their WAVE format tag where one exists, else by the container's tag or the codec id.
uint32_t tagOf(const AVCodecParameters* par)
{
    switch (par->codec_id) {
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE: return 0x0001;
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_F64BE: return 0x0003;
    case AV_CODEC_ID_MP3: return 0x0055;
    case AV_CODEC_ID_AAC: return 0x00FF;
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: return 0x0161;
    case AV_CODEC_ID_WMAPRO: return 0x0162;
    case AV_CODEC_ID_AC3: return 0x2000;
    case AV_CODEC_ID_OPUS: return 0x704F;
    case AV_CODEC_ID_FLAC: return 0xF1AC;
    default: break;
    }
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    uint32_t tag = av_codec_get_tag(tables, par->codec_id);
    if (!tag) tag = par->codec_tag ? par->codec_tag : uint32_t(par->codec_id);
    return tag;
}

int outChannelsOf(const AVCodecParameters* par)
{
    return par->ch_layout.nb_channels <= 1 ? 1 : 2;
}

} // namespace

AvAudioReader::AvAudioReader() = default;

AvAudioOpen AvAudioReader::probe(const AvInput& in, int track, uint32_t& formatTag, int& channels)
{
    if (!in.fmt) return AvAudioOpen::NotReadable;
    const std::vector<int> list = in.audioStreams();
    if (track < 0 || track >= int(list.size())) return AvAudioOpen::NoTrack;
    const AVCodecParameters* par = in.fmt->streams[list[size_t(track)]]->codecpar;
    formatTag = tagOf(par);
    channels = outChannelsOf(par);
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return AvAudioOpen::NoDecoder;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    bool ok = ctx && avcodec_parameters_to_context(ctx, par) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0;
    avcodec_free_context(&ctx);
    return ok ? AvAudioOpen::Ok : AvAudioOpen::NoDecoder;
}

AvAudioReader::~AvAudioReader()
{
    swr_free(&swr);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&dec);
}

AvAudioOpen AvAudioReader::openFile(const std::string& path, bool keepRawTimes)
{
    return input.open(path, keepRawTimes, true) == AvOpen::Ok ? AvAudioOpen::Ok : AvAudioOpen::NotReadable;
}

AvAudioOpen AvAudioReader::selectTrack(int track)
{
    if (!input.fmt) return AvAudioOpen::NotReadable;
    const std::vector<int> list = input.audioStreams();
    if (track < 0 || track >= int(list.size())) return AvAudioOpen::NoTrack;
    stream = list[size_t(track)];
    AVFormatContext* fmt = input.fmt;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    const AVStream* st = fmt->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    formatTag = tagOf(par);
    sourceChannels = par->ch_layout.nb_channels;
    channels = outChannelsOf(par);

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return AvAudioOpen::NoDecoder;
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, par) < 0) return AvAudioOpen::NoDecoder;
    dec->pkt_timebase = st->time_base;
    decodeLog.attach(dec);
    if (avcodec_open2(dec, codec, nullptr) < 0) return AvAudioOpen::NoDecoder;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return AvAudioOpen::NoDecoder;
    return AvAudioOpen::Ok;
}

bool AvAudioReader::convert(AVFrame* f, std::vector<float>& out, int64_t& time100ns)
{
    const int inChannels = f->ch_layout.nb_channels;
    if (f->sample_rate < 1 || inChannels < 1 || f->nb_samples < 1) return true; // nothing to hand out
    if (!swr || swrRate != f->sample_rate || swrFormat != f->format || swrChannels != inChannels) {
        swr_free(&swr);
        AVChannelLayout inLayout{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, inChannels);
        else
            av_channel_layout_copy(&inLayout, &f->ch_layout);
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, channels);
        int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, kRate, &inLayout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (r < 0 || swr_init(swr) < 0) {
            swr_free(&swr);
            return false;
        }
        swrRate = f->sample_rate;
        swrFormat = f->format;
        swrChannels = inChannels;
    }

    // The block starts where the resampler's output starts: the input time less what it still holds back.
    const int64_t base = int64_t(f->sample_rate) * kRate;
    const double held = double(swr_get_delay(swr, base)) / double(base);
    double start = haveNext ? nextTime : 0.0;
    const AVStream* st = input.fmt->streams[stream];
    // The first block may be trimmed by the codec's delay, the last by its padding; the container's rounding
    // to its ticks is no difference, where a tick is longer than a sample.
    if (haveNext && f->pkt_duration > 0 && st->time_base.num > 0 && st->time_base.den > 0) {
        const double tick = av_q2d(st->time_base);
        const double stated = double(f->pkt_duration) * tick;
        const double decoded = double(f->nb_samples) / f->sample_rate;
        const double rounding = tick * f->sample_rate > 1.0001 ? tick : 0.5 * tick;
        const bool differs = std::fabs(stated - decoded) > rounding + 1e-9;
        if (differs && lengthDiffered) {
            ++timeErrors;
            ++errors;
        }
        lengthDiffered = differs;
    }
    if (f->best_effort_timestamp != AV_NOPTS_VALUE) {
        const double tick = double(st->time_base.num) / st->time_base.den;
        const double stamped = double(f->best_effort_timestamp) * tick - held;
        // Containers round time stamps (Matroska to whole milliseconds): within that rounding the sound is
        // continuous, so count samples on; a larger step is a real gap or overlap and moves the block.
        if (!haveNext || std::fabs(stamped - nextTime) > std::max(2 * tick, 1e-4)) start = stamped;
    }

    const int room = swr_get_out_samples(swr, f->nb_samples);
    // A damaged header can state a rate of a few hertz; one packet would then grow into gigabytes.
    if (room < 0 || room > kMaxBlock) return false;
    out.resize(size_t(room) * channels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const int n = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (n < 0) return false;
    out.resize(size_t(n) * channels);
    time100ns = std::llround(start * 1e7);
    nextTime = start + double(n) / kRate;
    haveNext = true;
    return true;
}

int AvAudioReader::drain(std::vector<float>& out, int64_t& time100ns)
{
    drained = true;
    if (!swr) return 0;
    const int room = swr_get_out_samples(swr, 0);
    if (room <= 0) return 0;
    out.resize(size_t(room) * channels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
    const int n = swr_convert(swr, &dst, room, nullptr, 0);
    if (n <= 0) {
        out.clear();
        return 0;
    }
    out.resize(size_t(n) * channels);
    time100ns = std::llround(nextTime * 1e7);
    nextTime += double(n) / kRate;
    return 1;
}

void AvAudioReader::countLogged()
{
    // The decoder runs on this thread: whatever it logged belongs to packets sent already.
    errors += decodeLog.takeAll();
}

int AvAudioReader::read(std::vector<float>& out, int64_t& time100ns)
{
    out.clear();
    if (!dec || drained) return 0;
    int decodeErrors = 0;
    for (;;) {
        int r = avcodec_receive_frame(dec, frame);
        const int beforeReceive = errors;
        countLogged();
        if (r == 0) {
            if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++errors;
            const bool ok = convert(frame, out, time100ns);
            av_frame_unref(frame);
            if (!ok) return -1;
            if (!out.empty()) return 1;
            continue;
        }
        if (r == AVERROR_EOF) return drain(out, time100ns);
        if (r != AVERROR(EAGAIN)) {
            // A block that failed to decode is skipped; a decoder that only fails is an error.
            if (errors == beforeReceive) ++errors;
            if (++decodeErrors > 10000) return -1;
            continue;
        }
        decodeErrors = 0;
        if (flushed) return drain(out, time100ns);
        const int passed = input.passedOver;
        const int p = input.nextPacket(packet, stream);
        // What the demuxer could not read is lost sound.
        errors += input.passedOver - passed;
        if (p < 0) return -1;
        if (p == 0) {
            avcodec_send_packet(dec, nullptr);
            flushed = true;
            continue;
        }
        dec->reordered_opaque = ++packetNumber;
        if (packet->flags & AV_PKT_FLAG_CORRUPT) ++errors;
        // A corrupt packet is dropped by the decoder; we go on.
        const int sent = avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        const int before = errors;
        countLogged();
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && errors == before)
            ++errors; // one packet, one error, whether logged or not
    }
}

} // namespace velk
