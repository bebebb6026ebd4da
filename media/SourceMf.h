#pragma once
#include "Media.h"
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace velk {

class AvVideoReader;
struct AvPicture;

// Description of one opened recording.
struct MediaInfo {
    uint32_t kind = 0;     // 1 when filled by the media source; 0 = no recording
    QString path;          // exactly as passed to the factory
    QString codec;         // picture codec display name
    int width = 0;         // display size
    int height = 0;
    uint32_t fpsNum = 30;
    uint32_t fpsDen = 1;
    double fps = 30.0;
    double duration = 0;   // seconds; 0 when unknown
    int64_t frameCount = 0;
    bool hasAudio = false;
    int audioRate = 0;
    int audioChannels = 0;
    QString audioCodec;
    double fileSize = 0;   // bytes
};

// The luma plane of a picture where the source keeps it, with the picture's time (as in Frame). Valid until
// the next picture is read, the source seeks, or the scratch frame given to nextLuma changes.
struct LumaView {
    int width = 0;
    int height = 0;
    const uint8_t* y = nullptr;
    ptrdiff_t pitch = 0; // bytes from one row to the next
    double time = 0;
    // The decoder reported damage for this picture; pictures predicted from it are damaged too, up to the next
    // key picture (one that no later picture predicts past). Sources that cannot tell leave both false.
    bool damaged = false;
    bool key = false;
    // How the encoder coded the picture, as the decoder says: 'I', 'P', 'B', or 0 where it does not say. An encoder
    // treats its kinds of pictures differently, so that each kind changes the picture in a way of its own.
    char kind = 0;
};

// Reader of one recording. Decode calls: 1 = item, 0 = end, -1 = error (text in error).
// A source belongs to the thread that opened it.
class MediaSource {
public:
    virtual ~MediaSource();
    // Next nextVideo delivers from the key frame at or before t (seconds since the first picture; < 0 = 0).
    virtual bool seekVideo(double seconds) = 0;
    virtual int nextVideo(Frame& out) = 0;
    // The next picture as nextVideo would deliver it, for readers of its luma alone: read in place where the
    // source can, so that no picture is copied; `scratch` holds it otherwise.
    virtual int nextLuma(Frame& scratch, LumaView& out);
    // Next sound block of the selected track; seconds = its start on the picture's time line.
    virtual int nextAudio(std::vector<float>& interleaved, double& seconds) = 0;
    virtual bool setAudioTrack(int track);

    MediaInfo info;
    double avShift = 0;  // start of the first sound track relative to the picture track, seconds
    int audioTracks = 0;
    QString error;
    // Damage met so far in the selected sound track: packets that decoded with errors, or could not be read.
    // It grows while nextAudio reads; a reader that compares it before and after a block knows that the damage
    // lies between the blocks or in the new one.
    int audioErrors = 0;
    // Of them, stamps that the time table put off (AvAudioReader::timeErrors): the time of all that follows is
    // doubtful.
    int audioTimeErrors = 0;
};

// The media source over our FFmpeg layer.
class MfSource : public MediaSource {
public:
    MfSource();
    ~MfSource() override;

    // describeOnly: the caller reads the description and the sound; pictures still come, decoded on one thread.
    bool open(const QString& path, QString* error, bool* hevcMissing, bool describeOnly = false);
    bool seekVideo(double seconds) override;
    int nextVideo(Frame& out) override;
    int nextLuma(Frame& scratch, LumaView& out) override;
    int nextAudio(std::vector<float>& interleaved, double& seconds) override;
    bool setAudioTrack(int track) override;

    bool readType();
    int readFrame(Frame& out);
    // The next decoded picture with the description brought up to date; 1, 0 or -1 as readFrame.
    int readPicture(AvPicture& pic);
    void copyPicture(const AvPicture& pic, Frame& out);

    MfThread mfThread;
    std::unique_ptr<AvVideoReader> reader;
    std::unique_ptr<MfAudio> audio;
    bool audioOpened = false;
    int audioTrack = 0;
    double videoOffset = 0;
    std::vector<double> trackOffsets;
    QString path;
    bool rgbOutput = false;   // the decoder delivers RGB only; pictures go through rgbaToFrame
    int codedHeight = 0;
    int cropX = 0;
    int cropY = 0;
    int stride = 0;
    int matrix = 709;
    bool fullRange = false;
    int64_t firstTime = 0;    // 100 ns; origin of all picture and sound times
    double audioShift = 0;
    bool firstPending = false;
    Frame firstFrame;
    bool firstDamaged = false;
    bool firstKey = false;
    char firstKind = 0;
    bool lastDamaged = false; // of the picture readFrame gave last
    bool lastKey = false;
    char lastKind = 0;
};

// describeOnly: see MfSource::open.
std::unique_ptr<MediaSource> openMfSource(const QString& path, QString* error = nullptr,
                                          bool* hevcMissing = nullptr, bool describeOnly = false);

// Start offsets from the edit lists of an MP4/QuickTime file (seconds). Malformed boxes leave them at 0; what
// the walk saw tells the source whether to trust them.
struct EditOffsets {
    double video = 0;            // the picture track's offset
    std::vector<double> sound;   // every sound track, in container order
    double firstSound = 0;       // the first sound track with a time scale
    bool complete = true;        // 'moov' read whole, every walked box within its parent
    bool editsDamaged = false;   // an edit list that does not hold the entries it counts
    std::vector<uint32_t> videoScales;  // media time scale of every picture track, in container order
    std::vector<uint32_t> soundScales;  // ... of every sound track
};
EditOffsets readEditOffsets(const QString& path);

} // namespace velk
