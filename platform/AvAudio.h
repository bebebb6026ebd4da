#pragma once
#include "AvInput.h"
#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace velk {

enum class AvAudioOpen { Ok, NotReadable, NoTrack, NoDecoder };

// Decodes one sound track of a file to interleaved float at 48000 Hz: 1 channel for mono sources, else 2.
class AvAudioReader {
public:
    static constexpr int kRate = 48000;
    // Most output frames one block may hold (10 s); a larger one comes only from a damaged file.
    static constexpr int kMaxBlock = 10 * kRate;

    AvAudioReader();
    ~AvAudioReader();
    AvAudioReader(const AvAudioReader&) = delete;
    AvAudioReader& operator=(const AvAudioReader&) = delete;

    // Opens the file only; the track is chosen with selectTrack (0 = first audio stream).
    AvAudioOpen openFile(const std::string& path, bool keepRawTimes);
    AvAudioOpen selectTrack(int track);
    // What selectTrack would give for a file that is already open elsewhere, without decoding anything.
    static AvAudioOpen probe(const AvInput& in, int track, uint32_t& formatTag, int& channels);
    // 1 = block with the time of its first sample (100 ns, container time line), 0 = end, -1 = read error.
    int read(std::vector<float>& out, int64_t& time100ns);

    AvInput input;
    int stream = -1;
    uint32_t formatTag = 0;  // WAVE format tag of the codec (or a tag derived from it)
    int channels = 0;        // output channel count
    int sourceChannels = 0;  // as the container states it (0 when unknown)
    // Damage met so far: packets the decoder reported as damaged, and spots the demuxer could not read. The
    // blocks read carry no mark; a reader compares the count before and after each block.
    int errors = 0;
    // Blocks whose length the container states otherwise than they decode, in a row: one such block is a hole
    // the recorder left after it (its stated length takes the hole in), two in a row are a damaged time table,
    // and the stamps of all that follows are off by what it says. Counted from the second of a row on.
    int timeErrors = 0;

private:
    bool convert(AVFrame* f, std::vector<float>& out, int64_t& time100ns);
    int drain(std::vector<float>& out, int64_t& time100ns);

    void countLogged();

    // Declared before the decoder, so that it outlives it.
    AvDecodeLog decodeLog;
    int64_t packetNumber = 0;
    AVCodecContext* dec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* swr = nullptr;
    int swrRate = 0, swrFormat = -1, swrChannels = 0;
    bool flushed = false;
    bool drained = false;
    double nextTime = 0;     // seconds: where the next output sample lies
    bool haveNext = false;
    bool lengthDiffered = false; // the block before was stated otherwise than it decoded
};

} // namespace velk
