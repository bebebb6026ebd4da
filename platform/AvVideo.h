#pragma once
#include "AvInput.h"
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace velk {

// One decoded picture as the reader hands it out; the pointers stay valid until the next read or seek.
struct AvPicture {
    enum Layout { Yuv420, Nv12, Rgba };
    Layout layout = Yuv420;
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int pitch[3] = {0, 0, 0};
    int codedWidth = 0;   // rows and columns of the buffer
    int codedHeight = 0;
    int cropX = 0;        // top-left of the display area inside the buffer
    int cropY = 0;
    int width = 0;        // display size
    int height = 0;
    int64_t time = 0;     // 100 ns, container time line
    // The decoder reported damage for this picture (or lost a picture just before it): its content is not
    // what was recorded. Pictures predicted from it are damaged too, up to the next key picture.
    bool damaged = false;
    bool key = false;     // decoding can start here: no later picture depends on an earlier one
    // How the encoder coded the picture, as the decoder says: 'I', 'P', 'B', or 0 where it does not say.
    char kind = 0;
};

enum class AvVideoOpen { Ok, NotReadable, NoVideo, NoDecoder };

// Decodes the first video stream of a file in presentation order with the decoder's own threads. A helper
// thread keeps a few pictures decoded ahead, so the decoder stays fed while the caller works on a picture.
class AvVideoReader {
public:
    AvVideoReader();
    ~AvVideoReader();
    AvVideoReader(const AvVideoReader&) = delete;
    AvVideoReader& operator=(const AvVideoReader&) = delete;

    // threaded false: the decoder runs on the caller's thread alone, for a reader that decodes only a picture
    // or two (a description); starting the decoder's threads would cost more than the decoding.
    AvVideoOpen open(const std::string& path, bool keepRawTimes, bool threaded = true);
    // 1 = picture, 0 = end, -1 = read error. Corrupt packets are skipped.
    int read(AvPicture& out);
    // Next read starts at the key frame at or before t (100 ns, container time line).
    bool seek(int64_t time100ns);
    // Stops decoding ahead, keeping what was decoded, so that `input` may be used by the caller; the next
    // read goes on.
    void hold();

    AvInput input;
    int stream = -1;
    // Description of the stream as the container states it.
    int codecId = 0;            // AVCodecID
    uint32_t codecTag = 0;      // container four characters, first one in the lowest byte
    std::string codecShortName; // FFmpeg's codec name
    int fpsNum = 0;
    int fpsDen = 0;
    int colorSpace = 2;         // AVColorSpace
    int colorRange = 0;         // AVColorRange
    int width = 0;              // display size as stated
    int height = 0;
    bool rgbOnly = false;       // the decoder's pictures are RGB; they come out as Rgba
    // Layout of the latest picture (before the first one: as the container states it). Data pointers unused.
    AvPicture current;

private:
    struct Ahead;
    int receive(AVFrame* f, bool& damaged);
    int next(bool& damaged);
    void feed();
    void stopAhead(bool keepPictures);
    bool convert(AVFrame* f, AvPicture& out);

    // Declared before the decoder's members, so that it outlives the decoder (and its threads) that log into it.
    AvDecodeLog decodeLog;
    int64_t packetNumber = 0;    // of the last packet sent
    bool lossPending = false;    // a packet or a picture was lost since the last picture handed out
    AVCodecContext* dec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    int swsW = 0, swsH = 0, swsSrc = -1, swsDst = -1;
    std::vector<uint8_t> converted;
    bool flushed = false;
    int64_t firstDts = INT64_MIN;
    int64_t maxReorder = 0;      // largest pts - dts seen, in stream units
    int64_t lastTime = INT64_MIN;
    int timeNum = 1, timeDen = 1; // the stream's time base
    std::unique_ptr<Ahead> ahead;
    bool pictureRead = false;    // a picture was handed out since opening or seeking
};

} // namespace velk
