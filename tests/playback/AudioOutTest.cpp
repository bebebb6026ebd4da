// Sound output: what is filled into the device buffer, and the clock on a device that plays in real time.
#include "Playback.h"

#include "AlsaOut.h"
#include "Localize.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ondrix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Frame k of channel c holds the value c * 10000 + k (mod 10000), so every frame is recognisable.
std::shared_ptr<AudioData> rampSound(int channels, int frames, double t0 = 0)
{
    auto a = std::make_shared<AudioData>();
    a->channels = channels;
    a->t0 = t0;
    a->samples.resize(size_t(channels) * frames);
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < channels; ++c) a->samples[size_t(k) * channels + c] = int16_t(c * 10000 + k % 10000);
    return a;
}

float v(int value) { return float(value) / 32768.0f; }

struct FillCase {
    const char* name;
    int channels;
    bool loop;
    long long pos;
    std::vector<float> expected;  // interleaved left/right of 4 frames
};

} // namespace

TEST(AudioFill, TakesFramesFromThePositionWithSilenceOutsideAndWrapWhenLooping)
{
    // A sound of 10 frames.
    const std::vector<FillCase> cases = {
        {"mono on both sides", 1, false, 2, {v(2), v(2), v(3), v(3), v(4), v(4), v(5), v(5)}},
        {"stereo", 2, false, 0, {v(0), v(10000), v(1), v(10001), v(2), v(10002), v(3), v(10003)}},
        {"first two of six channels", 6, false, 7, {v(7), v(10007), v(8), v(10008), v(9), v(10009), 0, 0}},
        {"before the sound", 2, false, -2, {0, 0, 0, 0, v(0), v(10000), v(1), v(10001)}},
        {"after the end", 1, false, 9, {v(9), v(9), 0, 0, 0, 0, 0, 0}},
        {"loop wraps at the end", 1, true, 8, {v(8), v(8), v(9), v(9), v(0), v(0), v(1), v(1)}},
        {"loop wraps before the start", 1, true, -1, {v(9), v(9), v(0), v(0), v(1), v(1), v(2), v(2)}},
        {"loop of far positions", 1, true, 10 * 1000 + 3, {v(3), v(3), v(4), v(4), v(5), v(5), v(6), v(6)}},
    };
    for (const FillCase& c : cases) {
        auto sound = rampSound(c.channels, 10);
        std::vector<float> out(8, 99.0f);
        fillStereo(sound.get(), c.loop, c.pos, 4, out.data());
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(AudioFill, NoSoundOrNoChannelsIsSilence)
{
    std::vector<float> out(8, 99.0f);
    fillStereo(nullptr, true, 0, 4, out.data());
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));

    AudioData empty;  // 0 channels
    empty.samples = {1, 2, 3, 4};
    std::fill(out.begin(), out.end(), 99.0f);
    fillStereo(&empty, false, 0, 4, out.data());
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));

    AudioData noFrames;
    noFrames.channels = 2;
    std::fill(out.begin(), out.end(), 99.0f);
    fillStereo(&noFrames, true, 5, 4, out.data());
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
}

namespace {

// Sets an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    std::string old;
    bool had = false;
    ScopedEnv(const char* n, const char* value) : name(n)
    {
        if (const char* o = std::getenv(n)) {
            had = true;
            old = o;
        }
        setenv(n, value, 1);
    }
    ~ScopedEnv()
    {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// tools/test.sh starts a private sound server that plays in real time. Without one, the clock tests skip,
// unless they run under CI, where the server must be there.
bool pacedDevice()
{
    static const bool reachable = [] {
        velk::os::AlsaOut out;
        return out.open(velk::os::playbackDevice()) && out.configure(40000);
    }();
    return reachable;
}

#define REQUIRE_PACED_DEVICE()                                                                               \
    do {                                                                                                     \
        if (!pacedDevice()) {                                                                                \
            if (std::getenv("CI"))                                                                           \
                FAIL() << "no playback device '" << velk::os::playbackDevice()                               \
                       << "' reachable; tools/test.sh starts one (PulseAudio with a null sink)";             \
            GTEST_SKIP() << "no playback device that plays in real time; run tools/test.sh, which starts one"; \
        }                                                                                                    \
    } while (0)

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

TEST(AudioOutDevice, MissingDeviceReportsNoDeviceAndNoClock)
{
    ScopedEnv device("ONDRIX_AUDIO_DEVICE", "ondrix_no_such_device");
    AudioOut out;
    out.setSource(rampSound(2, 48000), 0);
    EXPECT_TRUE(out.start(0));
    ASSERT_TRUE(waitFor([&] { return !out.error().isEmpty(); }, 20000ms));
    EXPECT_EQ(out.error(), velk::L("No playback device found."));
    double pos = 0;
    EXPECT_FALSE(out.clock(pos));
    out.stop();
    EXPECT_EQ(out.error(), velk::L("No playback device found."));

    // The text is stored in the interface language of the moment.
    const int lang = velk::g_lang;
    velk::g_lang = 0;
    out.start(0);
    ASSERT_TRUE(waitFor([&] { return !out.error().isEmpty(); }, 20000ms));
    out.stop();
    velk::g_lang = lang;
    EXPECT_EQ(out.error(), QString::fromUtf8("Kein Wiedergabeger\u00e4t gefunden."));
}

TEST(AudioOutDevice, StopWithoutStartDoesNothing)
{
    AudioOut out;
    out.stop();
    double pos = 0;
    EXPECT_FALSE(out.clock(pos));
    EXPECT_TRUE(out.error().isEmpty());
}

TEST(AudioOutDevice, ClockStartsAtTheStartPositionAndFollowsWallTime)
{
    REQUIRE_PACED_DEVICE();
    AudioOut out;
    out.setSource(rampSound(2, 48000 * 3, 0.25), -0.5);
    double pos = -1;
    EXPECT_FALSE(out.clock(pos));

    const auto started = Clock::now();
    out.start(5.0);
    ASSERT_TRUE(waitFor([&] { return out.clock(pos); }, 20000ms)) << out.error().toStdString();
    const double waited = seconds(Clock::now() - started);
    // The first report comes once the device has begun: the clock starts at the time-line position given.
    EXPECT_GE(pos, 5.0);
    EXPECT_LE(pos, 5.0 + waited + 0.1);

    // Over a second of wall time, sampled often: a clock that does not pace would run far ahead.
    const auto t0 = Clock::now();
    double c0 = 0;
    ASSERT_TRUE(out.clock(c0));
    double previous = c0;
    double worstStepBack = 0;
    while (Clock::now() - t0 < 1000ms) {
        std::this_thread::sleep_for(10ms);
        double c = 0;
        ASSERT_TRUE(out.clock(c)) << out.error().toStdString();
        worstStepBack = std::max(worstStepBack, previous - c);
        previous = c;
    }
    double c1 = 0;
    ASSERT_TRUE(out.clock(c1));
    const double wall = seconds(Clock::now() - t0);
    EXPECT_NEAR(c1 - c0, wall, 0.25) << "clock " << c1 - c0 << " s over " << wall << " s of wall time";
    // Between two device reports the clock runs on by wall time, at most 0.1 s; when the next report is late (a
    // busy machine keeps the playback thread waiting) it may find the clock that much ahead, never more.
    EXPECT_LT(worstStepBack, 0.1 + 0.01);
    EXPECT_TRUE(out.error().isEmpty()) << out.error().toStdString();

    out.stop();
    EXPECT_FALSE(out.clock(pos));
    EXPECT_TRUE(out.error().isEmpty()) << out.error().toStdString();
}

TEST(AudioOutDevice, PlaysAgainFromANewPositionAfterStopAndRestart)
{
    REQUIRE_PACED_DEVICE();
    AudioOut out;
    out.setSource(rampSound(1, 48000 * 2), 0);
    out.loop = true;
    double pos = 0;
    out.start(10.0);
    ASSERT_TRUE(waitFor([&] { return out.clock(pos); }, 20000ms)) << out.error().toStdString();
    EXPECT_TRUE(waitFor([&] { return out.clock(pos) && pos > 10.1; }, 20000ms)) << "the clock stands at " << pos;

    // A new start without a stop in between replaces the running stream.
    const auto restarted = Clock::now();
    out.start(1.0);
    ASSERT_TRUE(waitFor([&] { return out.clock(pos); }, 20000ms)) << out.error().toStdString();
    EXPECT_GE(pos, 1.0);
    EXPECT_LE(pos, 1.0 + seconds(Clock::now() - restarted) + 0.1);

    out.stop();
    EXPECT_FALSE(out.clock(pos));
    const auto again = Clock::now();
    out.start(2.0);
    ASSERT_TRUE(waitFor([&] { return out.clock(pos); }, 20000ms)) << out.error().toStdString();
    EXPECT_GE(pos, 2.0);
    EXPECT_LE(pos, 2.0 + seconds(Clock::now() - again) + 0.1);

    // Changing the sound while playing keeps the clock going.
    out.setSource(nullptr, 0);
    double later = 0;
    EXPECT_TRUE(waitFor([&] { return out.clock(later) && later > pos + 0.05; }, 20000ms))
        << "the clock stands at " << later << " after " << pos;
    out.stop();
    EXPECT_TRUE(out.error().isEmpty()) << out.error().toStdString();
}

TEST(AudioOutDevice, QuickRestartsAndChangesWhilePlaying)
{
    REQUIRE_PACED_DEVICE();
    auto a = rampSound(2, 48000);
    auto b = rampSound(1, 4800, 1.0);
    {
        // Destroyed while playing, right after the start and a little later.
        AudioOut quick;
        quick.setSource(a, 0);
        quick.start(0);
    }
    {
        AudioOut running;
        running.setSource(a, 0);
        running.start(0);
        double pos = 0;
        ASSERT_TRUE(waitFor([&] { return running.clock(pos); }, 20000ms)) << running.error().toStdString();
    }

    AudioOut out;
    std::atomic<bool> done{false};
    // Sound, offset and looping change all the time while the stream starts and stops.
    std::thread changer([&] {
        for (int k = 0; !done; ++k) {
            out.setSource(k % 3 == 0 ? nullptr : (k % 3 == 1 ? a : b), 0.001 * k);
            out.loop = k % 2 == 0;
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int k = 0; k < 10; ++k) {
        out.start(k);
        if (k % 2) out.stop();
        double pos = 0;
        (void)out.clock(pos);
        (void)out.error();
    }
    out.start(3.0);
    double pos = 0;
    const bool valid = waitFor([&] { return out.clock(pos); }, 20000ms);
    done = true;
    changer.join();
    ASSERT_TRUE(valid) << out.error().toStdString();
    EXPECT_GE(pos, 3.0);
    EXPECT_TRUE(out.error().isEmpty()) << out.error().toStdString();
}

namespace {

// Records what the sound server plays, from the monitor of its sink (the capture side of the same device).
struct Recorder {
    snd_pcm_t* pcm = nullptr;
    std::vector<int16_t> left;
    std::thread thread;
    std::atomic<bool> done{false};

    bool open()
    {
        if (snd_pcm_open(&pcm, velk::os::playbackDevice().c_str(), SND_PCM_STREAM_CAPTURE, 0) < 0) return false;
        // A long buffer, so that a busy machine does not make the recorder itself lose sound.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 1, 1000000) < 0)
            return false;
        return true;
    }
    // Records until stop().
    void record()
    {
        thread = std::thread([this] {
            std::vector<int16_t> block(480 * 2);
            while (!done) {
                snd_pcm_sframes_t n = snd_pcm_readi(pcm, block.data(), 480);
                if (n < 0) {
                    if (snd_pcm_recover(pcm, int(n), 1) < 0) break;
                    continue;
                }
                for (snd_pcm_sframes_t k = 0; k < n; ++k) left.push_back(block[size_t(2 * k)]);
            }
        });
    }
    void stop()
    {
        done = true;
        if (thread.joinable()) thread.join();
    }
    ~Recorder()
    {
        stop();
        if (pcm) snd_pcm_close(pcm);
    }
};

} // namespace

TEST(AudioOutDevice, PlaysFromTheStartPositionAndLoopsWithoutAGap)
{
    REQUIRE_PACED_DEVICE();
    Recorder recorder;
    if (!recorder.open()) GTEST_SKIP() << "the device has no capture side to listen to";

    // A 2 s sound whose value tells the millisecond it belongs to: 1000 + 8 x ms.
    auto sound = std::make_shared<AudioData>();
    sound->channels = 1;
    sound->t0 = 0.5;
    for (int i = 0; i < 2 * 48000; ++i) sound->samples.push_back(int16_t(1000 + 8 * (i / 48)));

    AudioOut out;
    out.setSource(sound, 0.25);
    out.loop = true;
    recorder.record();
    std::this_thread::sleep_for(150ms);
    out.start(5.25);  // sound time 5.5, 5 s after t0: the loop plays from the 1 s point
    // Until the device has played 1.5 s (across the loop's end after 1 s), however slowly the stream started;
    // then a little longer for what is still on its way to the recorder.
    double pos = 0;
    const bool played = waitFor([&] { return out.clock(pos) && pos >= 5.25 + 1.5; }, 20000ms);
    std::this_thread::sleep_for(200ms);
    recorder.stop();
    out.stop();
    ASSERT_TRUE(played) << "the clock stands at " << pos << "; " << out.error().toStdString();
    ASSERT_TRUE(out.error().isEmpty()) << out.error().toStdString();

    // Millisecond steps of what was heard, silence left out but counted before each step.
    std::vector<int> heard;
    std::vector<int> silenceBefore; // frames
    int silent = 0;
    for (int16_t v : recorder.left) {
        if (v == 0) {
            ++silent;
            continue;
        }
        const int ms = int(std::lround((v - 1000) / 8.0));
        if (heard.empty() || heard.back() != ms) {
            heard.push_back(ms);
            silenceBefore.push_back(silent);
        }
        silent = 0;
    }
    ASSERT_FALSE(heard.empty()) << "no sound was heard";
    // The sound server may drop the first block (10 ms) of a new stream on a busy machine; a wrong start point
    // is off by far more (the offset and t0 here are 250 ms and 500 ms).
    EXPECT_GE(heard.front(), 1000);
    EXPECT_LE(heard.front(), 1020);
    // Every step follows the one before, across the loop's end back to its start. The one exception is a machine
    // so busy that the playback thread misses its turn for longer than the device buffer: the sound server then
    // plays silence and drops what comes too late (all of it or a part), so that the sound catches up. Such a
    // jump comes after silence and skips no more than the silence lasted (give or take one 10 ms block); a wrong
    // position or a loop that slips jumps without silence, or further.
    int wraps = 0;
    int skipped = 0;
    for (size_t k = 1; k < heard.size(); ++k) {
        if (heard[k] < heard[k - 1]) ++wraps;
        const int expected = (heard[k - 1] + 1) % 2000;
        if (heard[k] == expected) continue;
        const int jump = (heard[k] - expected + 2000) % 2000;
        const double silenceMs = silenceBefore[k] / 48.0;
        ASSERT_GT(silenceBefore[k], 0) << "step " << k << " jumps from " << heard[k - 1] << " to " << heard[k];
        ASSERT_LE(jump, silenceMs + 12.0) << "step " << k << " jumps from " << heard[k - 1] << " to " << heard[k]
                                          << " after " << silenceMs << " ms of silence";
        skipped += jump;
    }
    EXPECT_EQ(wraps, 1);
    // What was heard and what was skipped cover the 1.5 s played.
    EXPECT_GT(int(heard.size()) + skipped, 1200) << "too little sound was heard";
}
