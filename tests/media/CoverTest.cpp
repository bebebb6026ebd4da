/*
 * Builds a short sound recording in two containers, remuxes it with an encoded PNG as an attached
 * picture in stream 0, and checks how the reading side treats the result. The picture passes from
 * an encoder into a vector and from there into the first packet behind the header; the sound
 * packets follow without being re-encoded. The test then expects the video source to refuse the
 * file and the sound reader to deliver a block from it.
 */
#include "MediaTestUtil.h"

#include <QFile>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace mediatest;

namespace {

// A small grey PNG picture, encoded here.
std::vector<uint8_t> pngPicture()
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return out;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 16;
    c->height = 16;
    c->pix_fmt = AV_PIX_FMT_RGB24;
    c->time_base = {1, 1};
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    // A failure here or further in leaves `out` empty, which addCover() reports as false; the
    // three frees below run either way.
    if (avcodec_open2(c, codec, nullptr) >= 0) {
        f->width = 16;
        f->height = 16;
        f->format = AV_PIX_FMT_RGB24;
        if (av_frame_get_buffer(f, 0) >= 0) {
            // Rows are addressed through linesize because it may be larger than the 48 bytes (16
            // pixels of 3 bytes) that a row holds.
            for (int y = 0; y < 16; ++y) std::memset(f->data[0] + y * f->linesize[0], 128, 48);
            if (avcodec_send_frame(c, f) >= 0 && avcodec_receive_packet(c, p) >= 0) out.assign(p->data, p->data + p->size);
        }
    }
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// Copies `from` into `to` with a cover picture as an extra stream ahead of the copied ones.
bool addCover(const std::string& from, const std::string& to)
{
    const std::vector<uint8_t> png = pngPicture();
    if (png.empty()) return false;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0) return false;
    // From here on a failure only clears `ok`, so later steps are skipped while the frees at the
    // end still run.
    bool ok = avformat_find_stream_info(in, nullptr) >= 0;
    AVFormatContext* out = nullptr;
    ok = ok && avformat_alloc_output_context2(&out, nullptr, nullptr, to.c_str()) >= 0;
    AVStream* cover = ok ? avformat_new_stream(out, nullptr) : nullptr;
    ok = ok && cover;
    if (ok) {
        cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        cover->codecpar->codec_id = AV_CODEC_ID_PNG;
        cover->codecpar->width = 16;
        cover->codecpar->height = 16;
        cover->disposition = AV_DISPOSITION_ATTACHED_PIC;
        cover->time_base = {1, 90000};
        av_dict_set(&cover->metadata, "filename", "cover.png", 0);
        av_dict_set(&cover->metadata, "mimetype", "image/png", 0);
    }
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(out, nullptr);
        ok = s && avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) {
            // The input's tag may not exist in the output container; 0 lets the muxer pick its
            // own.
            s->codecpar->codec_tag = 0;
            s->time_base = in->streams[i]->time_base;
        }
    }
    ok = ok && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    AVPacket* p = av_packet_alloc();
    if (ok) {
        av_new_packet(p, int(png.size()));
        std::memcpy(p->data, png.data(), png.size());
        p->stream_index = 0;
        p->flags |= AV_PKT_FLAG_KEY;
        ok = av_write_frame(out, p) >= 0;
        av_packet_unref(p);
    }
    while (ok && av_read_frame(in, p) >= 0) {
        // The time base must be looked up before the index moves: input stream 0 becomes output
        // stream 1 behind the cover.
        const AVRational tb = in->streams[p->stream_index]->time_base;
        p->stream_index += 1;
        // The output time base is read from the stream because avformat_write_header() may have
        // replaced the one asked for above.
        av_packet_rescale_ts(p, tb, out->streams[p->stream_index]->time_base);
        p->pos = -1;
        ok = av_interleaved_write_frame(out, p) >= 0;
        av_packet_unref(p);
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&p);
    if (out) {
        if (out->pb) avio_closep(&out->pb);
        avformat_free_context(out);
    }
    avformat_close_input(&in);
    return ok;
}

// A cover picture is not a recording's picture: a sound file with one has no video, and its sound still plays.
TEST(Cover, SoundFileWithCoverHasNoVideo)
{
    recgen::TempDir dir;
    for (const char* name : {"tone.mp3", "tone.mp4"}) {
        recgen::Recording sound;
        sound.hasPicture = false;
        sound.duration = 0.5;
        sound.tracks.push_back(track(recgen::AudioCodec::Mp3, 44100, 2));
        const std::string plain = make(dir, name, sound);
        const std::string art = dir.file(std::string("art_") + name);
        ASSERT_TRUE(addCover(plain, art)) << name;
        QString e;
        EXPECT_FALSE(velk::openMfSource(q(art), &e)) << name;
        EXPECT_EQ(e, QStringLiteral("The file contains no video.")) << name;
        velk::MfAudio audio;
        ASSERT_TRUE(audio.open(q(art), &e, 0)) << e.toStdString();
        EXPECT_EQ(audio.channels, 2);
        std::vector<float> block;
        long long t = 0;
        // One block is proof enough that the cover does not stop the sound.
        EXPECT_EQ(audio.read(block, t), 1) << name;
    }
}

} // namespace
