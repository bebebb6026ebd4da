#pragma once
// Sound output with a playback clock, and the background picture player of one recording.
#include "AudioLoad.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ondrix {

// Plays one decoded sound on the default output device from a position on the caller's time line and reports
// the device's own play position as a clock.
class AudioOut {
public:
    ~AudioOut();

    // May be called while playing; the next buffer fill uses the new values.
    void setSource(std::shared_ptr<const AudioData> audio, double offset);
    // (Re)starts so that sound time timelinePos + offset plays first. Failures show later through error().
    bool start(double timelinePos);
    void stop();
    // False until the device has reported a position since the last start.
    bool clock(double& pos) const;
    QString error() const;

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> loop{false};             // wrap around the sound; written directly by its user
    mutable std::mutex mutex;                  // guards source, offset and lastError
    std::shared_ptr<const AudioData> source;
    double offset = 0;                         // sound time minus time-line position, s
    std::atomic<bool> clockValid{false};
    std::atomic<double> startTime{0};          // time-line position of the current start, s
    std::atomic<double> devicePos{0};          // seconds played since the stream started
    std::atomic<int64_t> devicePosQpc{0};      // monotonic time of that report, 100 ns
    QString lastError;

    void run(double timelinePos);
    void fail(const char* text);
};

// Fills n interleaved stereo float frames from frame `pos` of the sound: silence outside it (wrapped around
// when `loop`), a mono sound on both sides, the first two channels of a wider one.
void fillStereo(const AudioData* audio, bool loop, long long pos, long n, float* out);

// Decodes, on a worker thread, the picture of one recording for the most recently requested time and tells
// the GUI thread when a new picture is there.
class VideoPlayer {
public:
    explicit VideoPlayer(std::function<void()> onFrame);
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    void open(const QString& path);
    void close();
    // Picture time in seconds from the first picture; maxWidth 0 = full size. A time that is not a number
    // is ignored.
    void request(double time, int maxWidth);
    QImage image() const;
    double imageTime() const;   // -1 while the request lay before the video
    bool settled() const;       // the newest request has been answered
    bool before() const;

    std::function<void()> onFrame;  // runs on the GUI thread after each new (or emptied) picture
    QObject context;                // receiver of the queued onFrame calls
    std::thread worker;
    mutable std::mutex mutex;       // guards everything below
    std::condition_variable wake;
    bool stopping = false;
    bool beforeVideo = false;
    double requestTime = -1e9;
    int requestWidth = 0;
    int requestSerial = 0;
    int servedSerial = -1;
    QImage frameImage;
    double frameTime = -1;

    void run(QString path);
};

} // namespace ondrix
