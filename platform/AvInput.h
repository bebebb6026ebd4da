#pragma once
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace velk {

// Whether the FFmpeg libraries we were built against are usable. The first call also routes FFmpeg's own
// log to standard error at error level (standard output belongs to the host channel).
bool avAvailable();

enum class AvOpen { Ok, NotReadable, NotAllowed };

// One local media file opened for demuxing. Only the file protocol is allowed, and formats that pull in
// other files or devices (playlists, image patterns, network descriptions) are refused.
class AvInput {
public:
    AvInput() = default;
    ~AvInput();
    AvInput(const AvInput&) = delete;
    AvInput& operator=(const AvInput&) = delete;

    // keepRawTimes: for the MP4/QuickTime family, leave edit lists unapplied (the caller reads them itself).
    // soundOnly: only the sound streams are analysed while opening (a reader of sound needs no picture decoded
    // to learn the pictures' parameters); the others keep what the container states.
    AvOpen open(const std::string& path, bool keepRawTimes, bool soundOnly = false);
    void close();

    int firstVideoStream() const;            // not a cover picture; -1 when none
    std::vector<int> audioStreams() const;   // container indices in stream order
    double durationSeconds() const;          // 0 when the container reports none
    // Reads on to the next packet of `stream`, dropping the others': 1 with the packet, 0 at the end of the
    // file, -1 when reading keeps failing (a damaged spot, or "try again", is passed over, but not for ever).
    int nextPacket(AVPacket* packet, int stream);

    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    int passedOver = 0; // damaged spots nextPacket has read past since opening
};

// What a decoder says in its log about the packets it decodes. A decoder that runs on several threads conceals
// a damaged picture after it has already handed the picture's description on, so the picture itself carries no
// mark: its log is the only witness. Packets are told apart by the number the reader gives each one before it
// is sent (AVCodecContext::reordered_opaque, which the decoder's threads carry along with the packet).
class AvDecodeLog {
public:
    AvDecodeLog();
    // The decoder must be freed before its log goes.
    ~AvDecodeLog();
    AvDecodeLog(const AvDecodeLog&) = delete;
    AvDecodeLog& operator=(const AvDecodeLog&) = delete;

    // Before the decoder is opened: its messages, and those of its threads, come here.
    void attach(AVCodecContext* dec);
    // Whether an error was logged while `packet` was decoded; forgets it.
    bool take(int64_t packet);
    // Logged packets numbered below `packet` (forgotten): those of them that never gave a picture.
    int takeBefore(int64_t packet);
    // Forgets everything logged so far; the number of packets that were logged.
    int takeAll();

    void note(int64_t packet);

private:
    std::mutex mutex;
    std::set<int64_t> packets;
};

// How far the demuxer's own reading of the edit lists moves each stream against its raw time stamps
// (seconds, one per stream; 0 for streams that are neither picture nor sound). Opens the file twice, with and
// without the edit lists applied, and compares the time of the same sample in both. False when that cannot
// be told: the two readings differ in their streams, a stream has no samples, or its time scale is coarser
// than 10 ms (a damaged header the demuxer has patched over).
bool avEditShifts(const std::string& path, std::vector<double>& shifts);

} // namespace velk
