#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct _snd_pcm;

// Our stand-in for the shared-mode audio client: stereo output at 48000 Hz on one ALSA device, topped up by
// its caller, with the device's own play position as the clock.
namespace velk::os {

// Monotonic time in 100-ns units; the time base of the position stamps below.
int64_t monotonic100ns();

// The device to play on: "default" (PulseAudio or PipeWire on a desktop), or the one named by the
// environment variable ONDRIX_AUDIO_DEVICE when that is set and not empty.
std::string playbackDevice();

class AlsaOut {
public:
    AlsaOut() = default;
    ~AlsaOut();
    AlsaOut(const AlsaOut&) = delete;
    AlsaOut& operator=(const AlsaOut&) = delete;

    // False: there is no such device or it cannot be reached.
    bool open(const std::string& device);
    // Two channels at exactly 48000 Hz, float or else 16-bit, a buffer of about `bufferUs` microseconds.
    // Fills bufferFrames and rate. False: the device does not take that format.
    bool configure(unsigned bufferUs);
    // Queues up to `frames` interleaved stereo frames without blocking; returns how many were taken (may be
    // fewer, 0 when the buffer is full), -1 when the device fails. Restarts a stream an underrun had stopped.
    long write(const float* stereo, long frames);
    // Starts the stream explicitly (it never starts by itself).
    bool start();
    // Frames written but not yet taken by the device; -1 when the device is gone. An underrun is not a failure:
    // the stream is made ready again and reports 0 queued, so the caller refills it.
    long queued();
    // Seconds played since the stream started and the monotonic time of that reading (100-ns units).
    bool position(double& seconds, int64_t& stamp);
    // Drops what is queued and closes the device.
    void close();

    _snd_pcm* pcm = nullptr;
    long bufferFrames = 0;
    unsigned rate = 0;
    bool floatSamples = true;
    bool monotonicStamps = false; // the device stamps its status with the monotonic clock
    bool restartPending = false;  // an underrun stopped the stream; the next write starts it again
    int64_t written = 0;          // frames taken by the device since the stream started
    std::vector<int16_t> shorts;  // conversion buffer for 16-bit devices
};

} // namespace velk::os
