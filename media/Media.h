#pragma once
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velk {

class AvAudioReader;
class AvInput;

// One decoded picture: planar 8-bit Y'CbCr 4:2:0, optional alpha, coded matrix and range, time in seconds.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y;     // width x height, stride width
    std::vector<uint8_t> cb;    // (width+1)/2 x (height+1)/2
    std::vector<uint8_t> cr;    // same as cb
    std::vector<uint8_t> alpha; // width x height; empty = opaque
    int matrix = 709;           // 601 or 709; anything else reads as 709
    bool fullRange = false;
    double time = 0;            // seconds since the first picture

    // Sizes the planes (new bytes zero, old bytes kept); leaves matrix, range and time alone.
    void alloc(int w, int h, bool withAlpha);
};

// RGBA bytes into a BT.709 video-level frame (time untouched).
void rgbaToFrame(const uchar* rgba, int strideBytes, int w, int h, bool alpha, Frame& out);

// A frame as a premultiplied ARGB32 image, scaled down by a whole step when 0 < maxWidth < width.
QImage frameToImage(const Frame& frame, int maxWidth);

// Runs fn over bands of [0, rows) on up to 8 threads; small jobs run on the caller.
void parallelRows(int rows, const std::function<void(int firstRow, int endRow)>& fn);

// Whether the decoding layer can be used in this process.
bool mfAvailable();
QString mfMissingText();

// Per-thread guard of the decoding layer. FFmpeg needs no per-thread start-up on this platform, so both flags
// stay false; the type is kept so every thread that decodes still holds one for as long as it decodes.
struct MfThread {
    bool comInited = false;
    bool mfStarted = false;
    MfThread();
    ~MfThread();
    MfThread(const MfThread&) = delete;
    MfThread& operator=(const MfThread&) = delete;
};

// Plain audio-file decoder: one sound track to interleaved float at 48000 Hz.
struct MfAudio {
    int rate = 0;
    int channels = 0;
    QString codec;
    std::unique_ptr<AvAudioReader> reader; // null until a successful open
    uint32_t stream = 0;                   // container stream index of the selected track

    MfAudio();
    ~MfAudio();
    MfAudio(const MfAudio&) = delete;
    MfAudio& operator=(const MfAudio&) = delete;

    // track 0 = first audio stream.
    bool open(const QString& path, QString* error, int track);
    // 1 = block (time in 100 ns units), 0 = end or not open, -1 = error. out holds exactly the block.
    int read(std::vector<float>& out, long long& time);
};

// Container indices of the audio streams of an opened file, in stream order.
std::vector<uint32_t> audioStreams(AvInput* input);

// Display name of an audio format tag (WAVE format tag numbering).
QString audioCodecName(uint32_t formatTag);

bool isImageFile(const QString& path);

// Files whose edit lists we read from the container boxes ourselves (mp4, m4v, mov, 3gp; any letter case);
// the decoding layer leaves their time stamps unedited so that no offset is counted twice.
bool isMp4Family(const QString& path);

} // namespace velk
