// Beeps under the sound of a real room: generated recordings with room noise, music or speech around the
// clip's beeps. The beeps must all be found and fitted, the background alone must give none. Long recordings
// (2 to 10 minutes) are in the benchmark bench_sync_background.
#include "SyncCore.h"
#include "SyncMedia.h"

#include "Media.h"
#include "RecGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace ondrix;

namespace {

constexpr double kBeep = 0.3; // about -10 dBFS

// White noise whose level (RMS, each channel) lies `db` above (or below) the beeps' own RMS over their 50 ms
// (the Hann-tapered chirp: amplitude x sqrt(3/16)).
double noiseAt(double db)
{
    return kBeep * std::sqrt(3.0 / 16.0) * std::pow(10.0, db / 20.0);
}

// Chords of three notes with six partials each, a new chord every 0.4 s; the partials' amplitudes add up to
// `level` (peaks of about that size).
void addMusic(recgen::SoundTrack& t, double from, double to, double level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> note(0, 35);
    double norm = 0;
    for (int h = 1; h <= 6; ++h)
        norm += 3.0 / h;
    for (double a = from; a < to; a += 0.4)
        for (int k = 0; k < 3; ++k) {
            const double f = 130.8 * std::pow(2.0, note(rng) / 12.0);
            for (int h = 1; h <= 6; ++h)
                t.tones.push_back({a, std::min(a + 0.4, to), f * h, level / (h * norm)});
        }
}

// Voiced syllables of 80 to 250 ms with short pauses: twelve harmonics of a gliding pitch (100 to 220 Hz),
// Hann-tapered; the harmonics' amplitudes add up to `level`.
void addSpeech(recgen::SoundTrack& t, double from, double to, double level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double a = from;
    while (a < to - 0.3) {
        const double len = 0.08 + 0.17 * u(rng);
        const double f0 = 100 + 120 * u(rng);
        const double f1 = f0 * (0.7 + 0.6 * u(rng));
        const double formant = 500 + 2000 * u(rng);
        std::vector<double> gain(12);
        double sum = 0;
        for (int h = 1; h <= 12; ++h) {
            gain[h - 1] = 0.2 + std::exp(-std::pow((f0 * h - formant) / 400.0, 2));
            sum += gain[h - 1];
        }
        for (int h = 1; h <= 12; ++h) {
            recgen::Chirp c;
            c.centre = a + len / 2;
            c.length = len;
            c.f0 = f0 * h;
            c.f1 = f1 * h;
            c.amplitude = level * gain[h - 1] / sum;
            t.chirps.push_back(c);
        }
        a += len + (u(rng) < 0.3 ? 0.05 + 0.3 * u(rng) : 0.02);
    }
}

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
        return findChirps(audio.mono(), audio.t0, {});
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
