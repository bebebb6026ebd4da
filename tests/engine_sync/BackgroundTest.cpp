// Beeps under the sound of a real room: generated recordings with room noise, music or speech around the
// clip's beeps. The beeps must all be found and fitted, the background alone must give none. Long recordings
// (2 to 10 minutes) are in the benchmark bench_sync_background.
#include "SyncCore.h"
#include "AudioLoad.h"

#include "Media.h"
#include "Backgrounds.h"
#include "RecGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace ondrix;
using namespace background;

namespace {

// A small recording of the clip (whole schedule) starting at clipStart, 45 ms render delay.
recgen::Recording clipRecording(double clipStart, double duration)
{
    recgen::SyncPattern p;
    p.marks = patternTimes();
    p.clipStart = clipStart;
    p.delayMs = 45;
    p.beepAmplitude = kBeep;
    recgen::Recording desc = recgen::syncRecording(p);
    desc.picture.width = 160;
    desc.picture.height = 90;
    desc.duration = std::max(desc.duration, duration);
    return desc;
}

class Background : public ::testing::Test {
protected:
    recgen::TempDir dir;
    velk::MfThread mf;
    int serial = 0;

    std::string write(const recgen::Recording& desc)
    {
        const std::string path = dir.file("bg" + std::to_string(++serial) + ".mp4");
        std::string error;
        EXPECT_TRUE(recgen::write(desc, path, &error)) << error;
        return path;
    }

    std::vector<double> beepsOf(const std::string& path)
    {
        AudioData audio;
        QString error;
        EXPECT_TRUE(loadAudio(QString::fromStdString(path), 0, audio, &error)) << error.toStdString();
        const std::vector<float> mono = audio.mono();
        const std::vector<double> beeps = findChirps(mono, audio.t0, {});
        // The search's bounded road finds what peak picking over the full envelope finds, to the bit.
        std::vector<float> env;
        EXPECT_TRUE(chirp::envelope(mono, chirp::makeTemplates(), chirp::workerCount(), env, {}));
        EXPECT_EQ(beeps, chirp::pickPeaks(env, audio.t0));
        return beeps;
    }
};

} // namespace

TEST_F(Background, EveryBeepFoundUnderNoiseMusicAndSpeech)
{
    struct Case {
        const char* name;
        double duration;
        double clipStart;
        double noiseDb; // room noise against the beeps' peak; below -200: none
        int music;      // 1: music at the beeps' level
        int speech;     // 1: speech at the beeps' level
    };
    const Case cases[] = {
        {"quiet room, 130 s", 130, 40.0, -30, 0, 0},
        {"noise 6 dB above the beeps", 62, 1.0, 6, 0, 0},
        {"music", 62, 1.0, -300, 1, 0},
        {"speech", 62, 1.0, -300, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recgen::Recording desc = clipRecording(c.clipStart, c.duration);
        recgen::SoundTrack& t = desc.tracks[0];
        if (c.noiseDb > -200)
            t.noise = noiseAt(c.noiseDb);
        if (c.music)
            addMusic(t, 0, desc.duration, kBeep, 5);
        if (c.speech)
            addSpeech(t, 0, desc.duration, kBeep, 6);
        const std::vector<double> beeps = beepsOf(write(desc));
        const AlignResult a = alignToPattern(beeps);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.matched, 59);
        EXPECT_LE(a.count, 61) << "beeps taken from the background";
        EXPECT_NEAR(a.offset, c.clipStart + 0.045, 0.001);
    }
}

TEST_F(Background, DelayOfANoisyRecording)
{
    recgen::Recording desc = clipRecording(1.0, 62);
    desc.tracks[0].noise = noiseAt(0);
    const std::string path = write(desc);
    const std::vector<double> beeps = beepsOf(path);
    const MeasureResult r = measure(QString::fromStdString(path), beeps, nullptr, {});
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.beeps, 59);
    EXPECT_NEAR(r.delayMs, 45.0, 2.0);
}

TEST_F(Background, NoBeepsInNoiseOrSteadyTones)
{
    struct Case {
        const char* name;
        double noise;
        std::vector<double> freqs;
    };
    const Case cases[] = {
        {"near silence", noiseAt(-80), {}},
        {"room noise", noiseAt(-20), {}},
        {"loud noise", noiseAt(0), {}},
        {"one tone in the beeps' band", 0, {2000}},
        {"three tones", 0, {440, 1500, 2500}},
        {"tones over noise", noiseAt(-30), {1000, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recgen::Recording desc;
        desc.picture.width = 96;
        desc.picture.height = 54;
        desc.picture.fpsNum = 30;
        desc.duration = 20;
        recgen::SoundTrack t;
        t.noise = c.noise;
        for (double f : c.freqs)
            t.tones.push_back({0, 20, f, kBeep});
        desc.tracks.push_back(t);
        const std::vector<double> beeps = beepsOf(write(desc));
        EXPECT_TRUE(beeps.empty()) << beeps.size() << " beeps, first at " << beeps.front() << " s";
    }
}
