/*
 * Plays sound and pictures on two independent worker threads. The sound thread keeps a device
 * buffer topped up from the current source and offset and publishes the device position, from
 * which clock() derives the timeline position. The picture thread waits for a requested time,
 * decodes forward or seeks to the picture due then, and announces it through onFrame by a queued
 * call. Requests carry serial numbers: a newer one replaces an unserved one, and the player is
 * settled once the served serial has caught up. Both threads are joined before a restart and in
 * the destructors.
 */
#include "Playback.h"

#include "AlsaOut.h"
#include "Localize.h"
#include "Media.h"
#include "SourceMf.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace ondrix {

// ---- sound output ----

namespace {
constexpr int kRate = 48000;
constexpr unsigned kBufferUs = 40000;  // device buffer
constexpr auto kTopUp = std::chrono::milliseconds(4);
} // namespace

AudioOut::~AudioOut() { stop(); }

void AudioOut::setSource(std::shared_ptr<const AudioData> audio, double off)
{
    // Sound and offset change under one lock, so a fill cannot combine the new sound with the old
    // offset.
    std::lock_guard<std::mutex> lock(mutex);
    source = std::move(audio);
    offset = off;
}

bool AudioOut::start(double timelinePos)
{
    // A running thread has to be joined first: assigning to a std::thread that is still joinable
    // terminates the program. stopping is cleared after the join, or the old thread could miss it
    // and go on.
    if (thread.joinable()) {
        stopping = true;
        thread.join();
        clockValid = false;
    }
    stopping = false;
    clockValid = false;
    startTime = timelinePos;
    devicePos = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastError.clear();
    }
    // The device is opened on the new thread, so a failure there shows up in error() and not in
    // the return value.
    thread = std::thread([this, timelinePos] { run(timelinePos); });
    return true;
}

void AudioOut::stop()
{
    if (!thread.joinable()) return;
    stopping = true;
    thread.join();
    clockValid = false;
}

bool AudioOut::clock(double& pos) const
{
    if (!clockValid) return false;
    // The position is carried on by the time since its stamp (100 ns units), at most 0.1 s, so the
    // clock does not run away when updates stop. A start at 5 s, a device position of 2 s and a
    // stamp 3 ms old give 7.003 s.
    const double e = std::clamp(double(velk::os::monotonic100ns() - devicePosQpc.load()) / 1e7, 0.0, 0.1);
    pos = devicePos + startTime + e;
    return true;
}

QString AudioOut::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

void AudioOut::fail(const char* text)
{
    const QString translated = velk::L(text);
    std::lock_guard<std::mutex> lock(mutex);
    lastError = translated;
}

void fillStereo(const AudioData* audio, bool loop, long long pos, long n, float* out)
{
    const int channels = audio ? audio->channels : 0;
    const long long frames = channels >= 1 ? (long long)(audio->samples.size()) / channels : 0;
    for (long k = 0; k < n; ++k) {
        float left = 0.0f;
        float right = 0.0f;
        if (channels >= 1) {
            long long i = pos + k;
            // The double remainder maps negative positions into the loop as well: with 100 frames,
            // -1 becomes 99. Without loop, positions outside the sound stay silent.
            if (loop && frames > 0) i = ((i % frames) + frames) % frames;
            if (i >= 0 && i < frames) {
                const int16_t* s = audio->samples.data();
                if (channels == 1) {
                    left = right = float(s[i]) / 32768.0f;
                } else {
                    left = float(s[size_t(channels) * size_t(i)]) / 32768.0f;
                    right = float(s[size_t(channels) * size_t(i) + 1]) / 32768.0f;
                }
            }
        }
        out[2 * k] = left;
        out[2 * k + 1] = right;
    }
}

void AudioOut::run(double x)
{
    velk::os::AlsaOut out;
    if (!out.open(velk::os::playbackDevice())) {
        fail("No playback device found.");
        return;
    }
    if (!out.configure(kBufferUs) || out.rate == 0) {
        fail("The playback device cannot be opened.");
        return;
    }
    const long bufferFrames = out.bufferFrames;
    std::vector<float> buffer(size_t(bufferFrames) * 2);

    // Fills n frames for the sound time at `written` frames after the start; offset, sound and t0 are read
    // afresh every time so that a change while playing takes effect at the next fill.
    auto fill = [&](int64_t written, long n) {
        // The local shared_ptr keeps the sound alive while it is read outside the lock, even if
        // setSource replaces it meanwhile.
        std::shared_ptr<const AudioData> audio;
        double off = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            audio = source;
            off = offset;
        }
        // The sound's own start is subtracted to get a frame index: 48000 written frames, a start
        // at 5 s, an offset of 0.1 s and t0 = 0 give frame 292800.
        const double t0 = audio ? audio->t0 : 0.0;
        // Frames written are divided as a real number: whole seconds would jump the sound back.
        const long long p = std::llround((double(written) / kRate + x + off - t0) * kRate);
        fillStereo(audio.get(), loop, p, n, buffer.data());
    };

    fill(0, bufferFrames);
    const long first = out.write(buffer.data(), bufferFrames);
    if (first < 0 || !out.start()) {
        fail("Playback does not start.");
        out.close();
        return;
    }
    int64_t w = first;
    const char* failure = nullptr;
    while (!stopping) {
        std::this_thread::sleep_for(kTopUp);
        const long queued = out.queued();
        if (queued < 0) {
            failure = "Playback interrupted (device gone?).";
            break;
        }
        if (queued < bufferFrames) {
            // The refill covers the free part of the device buffer, so n stays within the size of
            // the vector.
            const long n = bufferFrames - queued;
            fill(w, n);
            const long taken = out.write(buffer.data(), n);
            if (taken < 0) {
                failure = "Playback interrupted.";
                break;
            }
            // Frames the device did not take are filled again from the same position next time.
            w += taken;
        }
        double pos = 0;
        int64_t stamp = 0;
        if (out.position(pos, stamp)) {
            devicePos = pos;
            devicePosQpc = stamp;
            clockValid = true;
        }
    }
    clockValid = false;
    out.close();
    if (failure) fail(failure);
}

// ---- picture player ----

VideoPlayer::VideoPlayer(std::function<void()> fn) : onFrame(std::move(fn)) {}

VideoPlayer::~VideoPlayer() { close(); }

void VideoPlayer::open(const QString& path)
{
    close();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        frameImage = QImage();
        beforeVideo = false;
        ++requestSerial;
        // This time counts as before the video, so unless a real request comes first, the worker
        // begins by reporting an empty picture.
        requestTime = -1e9;
    }
    worker = std::thread([this, path] { run(path); });
}

void VideoPlayer::close()
{
    if (!worker.joinable()) return;
    {
        // Set under the mutex, so the worker cannot check the flag, fall asleep and miss the
        // wake-up in between. The join runs without the mutex, which the worker may still need to
        // finish.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    frameImage = QImage();
}

void VideoPlayer::request(double time, int maxWidth)
{
    // Not a number would never be reached and would decode to the end of the file.
    if (std::isnan(time)) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (time == requestTime && maxWidth == requestWidth) return;
        requestTime = time;
        requestWidth = maxWidth;
        ++requestSerial;
    }
    wake.notify_all();
}

QImage VideoPlayer::image() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return frameImage;
}

double VideoPlayer::imageTime() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return frameTime;
}

bool VideoPlayer::settled() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requestSerial == servedSerial;
}

bool VideoPlayer::before() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return beforeVideo;
}

namespace {
// Tolerance of 0.1 ms: a request for 0.0333 s still gets the picture at 0.033367 s.
constexpr double kEps = 0.0001;
constexpr double kBeforeVideo = -1e9;
} // namespace

void VideoPlayer::run(QString path)
{
    std::unique_ptr<velk::MediaSource> source = velk::openMfSource(path);
    if (!source) return;
    const double duration = source->info.duration;

    // cur is the picture to show and ahead the one decoded after it; an ahead later than the
    // request proves that cur is the right one.
    velk::Frame cur;
    velk::Frame ahead;
    bool haveCur = false;
    bool haveAhead = false;
    bool atEnd = false;
    double publishedTime = kBeforeVideo;
    int publishedWidth = -1;
    int taken = 0;
    {
        // Differs from the newest serial, so the pending request is served first.
        std::lock_guard<std::mutex> lock(mutex);
        taken = requestSerial - 1;
    }

    // Called under the mutex, before the request counts as served: whoever sees the player settled finds the
    // notification already queued. onFrame itself is read on the GUI thread, where its owner may assign it.
    auto post = [this] {
        QMetaObject::invokeMethod(
            &context, [this] { if (onFrame) onFrame(); }, Qt::QueuedConnection);
    };

    // Publishes cur for serial s; false when the player is closing.
    auto publish = [&](int s, int w) -> bool {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return false;
            // The same picture at the same width is already out: the request counts as served
            // without converting or notifying again.
            if (cur.time == publishedTime && w == publishedWidth && !beforeVideo) {
                servedSerial = s;
                return true;
            }
        }
        // Converted outside the mutex, so that image() and request() do not wait for it.
        QImage img = velk::frameToImage(cur, w);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return false;
            frameImage = std::move(img);
            beforeVideo = false;
            frameTime = cur.time;
            post();
            servedSerial = s;
        }
        publishedTime = cur.time;
        publishedWidth = w;
        return true;
    };

    for (;;) {
        double r = 0;
        int w = 0;
        int s = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || requestSerial != taken; });
            if (stopping) break;
            r = requestTime;
            w = requestWidth;
            s = requestSerial;
            taken = s;
        }

        if (r < -kEps) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) break;
                if (!beforeVideo) {
                    beforeVideo = true;
                    frameImage = QImage();
                    frameTime = -1;
                    post();
                    publishedTime = kBeforeVideo;
                }
                servedSerial = s;
            }
            continue;
        }

        const double t = (duration > 0 && r > duration) ? duration : r;
        const double u = t + kEps;

        bool decode = true;
        // A step back or more than 1 s ahead means a seek, a shorter step decodes on: with cur at
        // 10.0 s, requests for 9.9 and 11.2 seek, 10.5 does not.
        if (!haveCur || t < cur.time - kEps || t > cur.time + 1.0) {
            source->seekVideo(t);
            haveCur = false;
            haveAhead = false;
            // A stream that ended before is readable again from the new position.
            atEnd = false;
        } else if (haveAhead && ahead.time > u) {
            decode = false;
        } else if (atEnd) {
            if (haveAhead && ahead.time <= u) {
                std::swap(cur, ahead);
                haveAhead = false;
            }
            decode = false;
        }

        if (decode) {
            bool abandoned = false;
            bool ended = false;
            for (;;) {
                // ahead moves up when it is due, or when there is no cur yet, so a first picture
                // later than the request is still shown. With pictures at 0, 0.04 and 0.08 s, a
                // request for 0.05 s ends with cur at 0.04 and ahead at 0.08.
                if (haveAhead && (ahead.time <= u || !haveCur)) {
                    std::swap(cur, ahead);
                    haveCur = true;
                    haveAhead = false;
                }
                if (source->nextVideo(ahead) != 1) {
                    haveAhead = false;
                    ended = true;
                    break;
                }
                haveAhead = true;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (stopping) return;
                    if (requestSerial != s) {
                        // A newer request breaks off this run when it lies before cur, since
                        // decoding on leads away from it; for a later one this run is finished
                        // first. Without cur the limit is the start of the video.
                        const double limit = haveCur ? cur.time - kEps : -kEps;
                        if (requestTime < limit) abandoned = true;
                    }
                }
                if (abandoned) break;
                if (haveCur && ahead.time > u) break;
            }
            if (abandoned) {
                atEnd = false;
                // servedSerial stays behind here; the wait returns at once because the newer
                // serial differs from taken.
                continue;
            }
            if (ended) {
                atEnd = true;
                // Without a single picture the request still counts as served, so the player
                // becomes settled. With one, cur is the last picture and is published below.
                if (!haveCur) {
                    std::lock_guard<std::mutex> lock(mutex);
                    servedSerial = s;
                    continue;
                }
            }
        }
        if (!publish(s, w)) break;
    }
}

} // namespace ondrix
