/*
 * Plays interleaved stereo floats through one ALSA device and tells how far playback has got on
 * the monotonic clock. Calls run in order: open, configure, write to prefill, start, then queued
 * and write in turn to top up, with position readable alongside. The running total in written
 * links the two sides: write adds what the device accepted, and position subtracts the device's
 * delay from it. Underruns and suspends are repaired inside write and queued, which leave
 * restartPending set so that the next accepted write starts the stream again.
 */
#include "AlsaOut.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace velk::os {

int64_t monotonic100ns()
{
    // One second is 10,000,000 units, so 2 s and 500 ns gives 20,000,005.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

std::string playbackDevice()
{
    const char* name = std::getenv("ONDRIX_AUDIO_DEVICE");
    return (name && *name) ? std::string(name) : std::string("default");
}

AlsaOut::~AlsaOut() { close(); }

bool AlsaOut::open(const std::string& device)
{
    // Releases an earlier device and clears its counters, so the object can be reopened. The rate
    // then stays 0, and position fails, until configure succeeds.
    close();
    // Non-blocking: the playback thread must never hang in the device while it is asked to stop.
    snd_pcm_t* handle = nullptr;
    if (snd_pcm_open(&handle, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0 || !handle)
        return false;
    pcm = handle;
    return true;
}

bool AlsaOut::configure(unsigned bufferUs)
{
    if (!pcm) return false;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    // The format that is accepted decides whether write passes floats through or converts them
    // first.
    floatSamples = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) >= 0;
    if (!floatSamples && snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, 2) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, 48000, 0) < 0) return false;
    unsigned bufferTime = bufferUs;
    int dir = 0;
    if (snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferTime, &dir) < 0) return false;
    // Four periods: the device reports room in quarter-buffer steps between our top-ups.
    unsigned periodTime = std::max(1u, bufferTime / 4);
    dir = 0;
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &dir);
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;

    // The "near" calls may settle on other values, so the real sizes are read back; queued depends
    // on the exact buffer size.
    snd_pcm_uframes_t bufferSize = 0;
    snd_pcm_uframes_t periodSize = 0;
    unsigned gotRate = 0;
    if (snd_pcm_hw_params_get_buffer_size(hw, &bufferSize) < 0 || bufferSize == 0) return false;
    snd_pcm_hw_params_get_period_size(hw, &periodSize, &dir);
    dir = 0;
    if (snd_pcm_hw_params_get_rate(hw, &gotRate, &dir) < 0 || gotRate == 0) return false;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    snd_pcm_uframes_t boundary = 0;
    if (snd_pcm_sw_params_get_boundary(sw, &boundary) < 0) return false;
    // Started by us after the prefill, and after an underrun by the next write.
    if (snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0) return false;
    snd_pcm_sw_params_set_avail_min(pcm, sw, periodSize > 0 ? periodSize : 1);
    snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE);
    monotonicStamps = snd_pcm_sw_params_set_tstamp_type(pcm, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC) >= 0;
    if (snd_pcm_sw_params(pcm, sw) < 0) return false;
    if (snd_pcm_prepare(pcm) < 0) return false;

    // Set only once every required step has succeeded; the play position counts from this zero.
    bufferFrames = long(bufferSize);
    rate = gotRate;
    written = 0;
    restartPending = false;
    return true;
}

namespace {
// An underrun, a suspended device and an interrupted call, in that order.
bool recoverable(long err) { return err == -EPIPE || err == -ESTRPIPE || err == -EINTR; }

bool recover(snd_pcm_t* pcm, long err)
{
    if (err == -EINTR) return true;
    if (err == -ESTRPIPE) {
        // When the device is still busy resuming or cannot resume at all, the stream is prepared
        // afresh instead.
        int r = snd_pcm_resume(pcm);
        if (r == 0) return true;
        if (r != -EAGAIN && r != -ENOSYS) return false;
    }
    return snd_pcm_prepare(pcm) >= 0;
}
} // namespace

long AlsaOut::write(const float* stereo, long frames)
{
    if (!pcm) return -1;
    if (frames <= 0) return 0;
    const void* data = stereo;
    if (!floatSamples) {
        shorts.resize(size_t(frames) * 2);
        for (size_t i = 0; i < shorts.size(); ++i) {
            // Clamping first keeps loud samples from wrapping: 1.5 becomes 32767, and 0.5 becomes
            // 16384 after rounding.
            float v = std::clamp(stereo[i], -1.0f, 1.0f) * 32767.0f;
            shorts[i] = int16_t(std::lround(v));
        }
        data = shorts.data();
    }
    long done = 0;
    // The second attempt repeats the write after a repair; if that also needs repair, the call
    // returns 0 and the caller tries again later.
    for (int attempt = 0; attempt < 2; ++attempt) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, data, snd_pcm_uframes_t(frames));
        if (n >= 0) {
            done = long(n);
            break;
        }
        if (n == -EAGAIN) break;
        if (!recoverable(n) || !recover(pcm, n)) return -1;
        // An interrupted call leaves the stream as it was, so it needs no restart.
        if (n != -EINTR) restartPending = true;
    }
    written += done;
    // Only a repaired stream is started here. During the first prefill restartPending is false, so
    // the stream waits for start.
    if (restartPending && done > 0 && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
        if (snd_pcm_start(pcm) < 0) return -1;
        restartPending = false;
    }
    return done;
}

bool AlsaOut::start()
{
    if (!pcm) return false;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) return true;
    restartPending = false;
    return snd_pcm_start(pcm) >= 0;
}

long AlsaOut::queued()
{
    if (!pcm) return -1;
    snd_pcm_sframes_t avail = snd_pcm_avail(pcm);
    if (avail < 0) {
        if (!recoverable(avail) || !recover(pcm, avail)) return -1;
        if (avail != -EINTR) restartPending = true;
        return 0;
    }
    if (snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED) return -1;
    // Room subtracted from capacity: a 4800-frame buffer with 1200 free holds 3600.
    return std::max(0L, bufferFrames - long(avail));
}

bool AlsaOut::position(double& seconds, int64_t& stamp)
{
    if (!pcm || rate == 0) return false;
    snd_pcm_status_t* status = nullptr;
    snd_pcm_status_alloca(&status);
    if (snd_pcm_status(pcm, status) < 0) return false;
    // Read after the status, so a genuine device stamp cannot be later than it.
    const int64_t now = monotonic100ns();
    snd_pcm_sframes_t delay = 0;
    switch (snd_pcm_status_get_state(status)) {
    case SND_PCM_STATE_RUNNING:
    case SND_PCM_STATE_DRAINING:
        delay = std::max<snd_pcm_sframes_t>(0, snd_pcm_status_get_delay(status));
        break;
    case SND_PCM_STATE_XRUN:
    case SND_PCM_STATE_PREPARED:
        // Everything written so far has been played (an underrun, or a stream not restarted yet).
        delay = 0;
        break;
    default:
        return false;
    }
    // With 48000 frames written and a delay of 2400, 45600 have played, which is 0.95 s.
    const int64_t played = std::max<int64_t>(0, written - int64_t(delay));
    seconds = double(played) / double(rate);
    stamp = now;
    if (monotonicStamps) {
        snd_htimestamp_t ts{};
        snd_pcm_status_get_htstamp(status, &ts);
        const int64_t t = int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
        // Some plugins leave the stamp empty; a stamp from the future or far past is not the device's.
        if (t > 0 && t <= now && now - t < 10000000) stamp = t;
    }
    return true;
}

void AlsaOut::close()
{
    if (!pcm) return;
    // Discards the queued sound at once; draining would wait for it to play out.
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    // The null handle turns a second close, such as the destructor's, into a no-op.
    pcm = nullptr;
    bufferFrames = 0;
    rate = 0;
    written = 0;
    restartPending = false;
}

} // namespace velk::os
