#include "FakeSource.h"
#include "AudioLoad.h"

#include "Localize.h"
#include "RecGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using ondrix::AudioData;

namespace {

long long frames(const AudioData& a)
{
    return a.channels ? static_cast<long long>(a.samples.size()) / a.channels : 0;
}

// First frame whose channel sample reaches half the tone's amplitude.
long long onsetFrame(const AudioData& a, int ch, double amplitude)
{
    const int threshold = static_cast<int>(amplitude * 0.5 * 32767);
    for (long long f = 0; f < frames(a); ++f)
        if (std::abs(a.samples[f * a.channels + ch]) >= threshold)
            return f;
    return -1;
}

} // namespace

// ---- block assembly on a scripted source ----

TEST(AudioLoad, GapsAndOverlapsAt48k)
{
    struct Case {
        const char* name;
        double secondBlockTime;   // first block: 0.0, 4800 frames
        long long expectFrames;   // after the second block of 4800 frames
        long long zerosBefore;    // silence written between the blocks
    };
    const Case cases[] = {
        {"10 ms late: a hole becomes silence", 0.110, 4800 + 480 + 4800, 480},
        {"1 ms early: the overlap is dropped", 0.099, 4800 + 4800 - 48, 0},
        {"2 samples late: jitter kept as is", 0.1 + 2.0 / 48000, 9600, 0},
        {"2 samples early: jitter kept as is", 0.1 - 2.0 / 48000, 9600, 0},
        {"3 samples late: repaired", 0.1 + 3.0 / 48000, 9603, 3},
        {"entirely inside what is written", 0.0, 4800, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource src(48000, 2);
        src.add(0.0, 4800, 0.5f);
        src.add(c.secondBlockTime, 4800, -0.5f);
        AudioData a;
        ASSERT_TRUE(ondrix::loadAudioFrom(src, 0, a));
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(frames(a), c.expectFrames);
        for (long long f = 4800; f < 4800 + c.zerosBefore; ++f)
            ASSERT_EQ(a.samples[f * 2], 0);
        if (c.expectFrames > 4800) {
            EXPECT_EQ(a.samples[(4800 + c.zerosBefore) * 2], -16384);
        }
    }
}

TEST(AudioLoad, FirstBlockSetsStartAndLaterHolesKeepTheTimeLine)
{
    FakeSource src(48000, 1);
    src.add(0.25, 480);
    src.add(0.26, 480);
    src.add(0.30, 480);  // 30 ms hole
    AudioData a;
    ASSERT_TRUE(ondrix::loadAudioFrom(src, 0, a));
    EXPECT_DOUBLE_EQ(a.t0, 0.25);
    // Sample k lies at t0 + k / 48000: the third block starts at frame (0.30 - 0.25) x 48000.
    ASSERT_EQ(frames(a), 2400 + 480);
    EXPECT_EQ(a.samples[959], 8192);
    EXPECT_EQ(a.samples[960], 0);
    EXPECT_EQ(a.samples[2399], 0);
    EXPECT_EQ(a.samples[2400], 8192);
}

TEST(AudioLoad, BrokenTimeStampJumpAddsNoSilence)
{
    // A stamp a day ahead (then back to normal) would otherwise append gigabytes of silence.
    FakeSource src(48000, 2);
    src.info.duration = 2.0;
    src.add(0.0, 480);
    src.add(86400.0, 480);
    src.add(0.02, 480);
    src.add(0.03, 480);
    AudioData a;
    ASSERT_TRUE(ondrix::loadAudioFrom(src, 0, a));
    EXPECT_EQ(frames(a), 4 * 480);

    // A real hole shorter than the recording is still repaired.
    FakeSource hole(48000, 1);
    hole.info.duration = 2.0;
    hole.add(0.0, 480);
    hole.add(1.5, 480);
    ASSERT_TRUE(ondrix::loadAudioFrom(hole, 0, a));
    EXPECT_EQ(frames(a), 1.5 * 48000 + 480);

    // A jump far back is a discontinuity too: the sound after it is kept, not thrown away block by block.
    FakeSource back(48000, 1);
    back.info.duration = 2.0;
    back.add(100.0, 480);
    back.add(0.0, 480);
    back.add(0.01, 480);
    ASSERT_TRUE(ondrix::loadAudioFrom(back, 0, a));
    EXPECT_EQ(frames(a), 3 * 480);
}

TEST(AudioLoad, SilenceIsBoundedByWhatTheFileCarries)
{
    // A sound time scale of 160 in a 10 s file: 1024-frame blocks stamped 6.4 s apart. Each hole is shorter
    // than the recording, but together they would make 3000 s of silence.
    FakeSource src(48000, 2);
    src.info.duration = 10.0;
    for (int k = 0; k < 469; ++k)
        src.add(k * 6.4, 1024);
    AudioData a;
    ASSERT_TRUE(ondrix::loadAudioFrom(src, 0, a));
    const long long decoded = 469 * 1024;
    EXPECT_LE(frames(a), 3 * decoded + 10 * 48000);
    EXPECT_GE(frames(a), decoded);

    // Holes that add up to less than the recording's length are all repaired.
    FakeSource holes(48000, 1);
    holes.info.duration = 10.0;
    for (int k = 0; k < 8; ++k)
        holes.add(k * 1.0, 4800);
    ASSERT_TRUE(ondrix::loadAudioFrom(holes, 0, a));
    EXPECT_EQ(frames(a), 7 * 48000 + 4800);
}

TEST(AudioLoad, ResamplesOtherRatesLinearly)
{
    FakeSource src(44100, 1);
    src.blocks.push_back({{0.4f, 0.8f, 0.8f, 0.8f}, 0.0});
    src.blocks.push_back({{0.2f}, 1.0});  // later block times do not matter on this path
    AudioData a;
    ASSERT_TRUE(ondrix::loadAudioFrom(src, 0, a));
    ASSERT_EQ(a.channels, 1);
    // Output k samples the source at k x 0.91875 - 1, the frame before the first being zero.
    ASSERT_GE(a.samples.size(), 5u);
    EXPECT_EQ(a.samples[0], 0);
    EXPECT_EQ(a.samples[1], std::lround(0.91875f * 0.4f * 32767.0f));
    EXPECT_EQ(a.samples[2], std::lround((0.4f + (0.8f - 0.4f) * 0.8375f) * 32767.0f));
    // Five source frames at 44100 Hz give ceil(5 / 0.91875) = 6 output frames, the last across the block edge.
    EXPECT_EQ(a.samples.size(), 6u);
    EXPECT_EQ(a.samples[5], std::lround((0.8f + (0.2f - 0.8f) * float(5 * 0.91875 - 4)) * 32767.0f));
}

TEST(AudioLoad, RateOfZeroFailsInsteadOfLooping)
{
    for (int rate : {0, -44100}) {
        FakeSource src(rate, 2);
        src.add(0.0, 480);
        AudioData a;
        QString error;
        EXPECT_FALSE(ondrix::loadAudioFrom(src, 0, a, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(AudioLoad, ChannelsAndSampleConversion)
{
    // Six channels: channels 0 and 1 are kept.
    FakeSource six(48000, 6);
    six.blocks.push_back({{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 0.0});
    AudioData a;
    ASSERT_TRUE(ondrix::loadAudioFrom(six, 0, a));
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.samples, (std::vector<int16_t>{3277, 6553}));

    // Full scale maps to +-32767, beyond it is clamped, halves round away from zero.
    FakeSource conv(48000, 1);
    conv.blocks.push_back({{1.0f, 1.5f, -1.0f, -7.0f, 0.5f, -0.5f, 0.0f}, 0.0});
    ASSERT_TRUE(ondrix::loadAudioFrom(conv, 0, a));
    EXPECT_EQ(a.samples, (std::vector<int16_t>{32767, 32767, -32767, -32767, 16384, -16384, 0}));

    // A source without a channel count is read as mono.
    FakeSource none(48000, 0);
    none.blocks.push_back({{0.5f, 0.25f}, 0.0});
    ASSERT_TRUE(ondrix::loadAudioFrom(none, 0, a));
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.samples.size(), 2u);
}

TEST(AudioLoad, MonoMix)
{
    AudioData st;
    st.channels = 2;
    st.samples = {32767, 32767, -32767, 0, 1, 2, 5};  // trailing half frame ignored
    const std::vector<float> m = st.mono();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_NEAR(m[0], 0.99997, 1e-5);
    EXPECT_NEAR(m[1], -0.49998, 1e-5);

    AudioData mono;
    mono.channels = 1;
    mono.samples = {16384};
    EXPECT_FLOAT_EQ(mono.mono()[0], 0.5f);

    AudioData empty;
    empty.samples = {1, 2};
    EXPECT_TRUE(empty.mono().empty());

    // A record of many channels: neither the sum nor the scale may overflow.
    AudioData wide;
    wide.channels = 70000;
    wide.samples.assign(70000, 32767);
    ASSERT_EQ(wide.mono().size(), 1u);
    EXPECT_NEAR(wide.mono()[0], 32767.0 / 32768.0, 1e-6);
}

TEST(AudioLoad, FailuresAndTheirTexts)
{
    QString error;
    AudioData a;

    FakeSource silentFile(48000, 2);
    silentFile.info.hasAudio = false;
    EXPECT_FALSE(ondrix::loadAudioFrom(silentFile, 0, a, &error));
    EXPECT_EQ(error, velk::L("The recording has no audio."));

    FakeSource oneTrack(48000, 2);
    EXPECT_FALSE(ondrix::loadAudioFrom(oneTrack, 1, a, &error));
    EXPECT_EQ(error, velk::L("Audio track %1 does not exist.").arg(2));

    FakeSource nothing(48000, 2);
    EXPECT_FALSE(ondrix::loadAudioFrom(nothing, 0, a, &error));
    EXPECT_EQ(error, velk::L("The audio is empty."));

    FakeSource broken(48000, 2);
    broken.add(0.0, 480);
    broken.audioEndCode = -1;
    EXPECT_FALSE(ondrix::loadAudioFrom(broken, 0, a, &error));
    EXPECT_EQ(error, "sound broke");
    EXPECT_EQ(frames(a), 480);  // what came before the failure stays

    // The callback is asked every 32nd block; a stop ends the load there.
    FakeSource longer(48000, 1);
    for (int i = 0; i < 100; ++i)
        longer.add(i * 0.01, 480);
    int calls = 0;
    EXPECT_FALSE(ondrix::loadAudioFrom(longer, 0, a, &error, [&](double) { ++calls; return false; }));
    EXPECT_EQ(error, velk::L("cancelled"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(frames(a), 32 * 480);
}

// ---- generated recordings ----

TEST(AudioLoad, RecordingsAtTheirTimes)
{
    recgen::TempDir dir;
    struct Case {
        int rate;
        int channels;
        recgen::AudioCodec codec;
        double trackStart;
    };
    const Case cases[] = {
        {48000, 2, recgen::AudioCodec::Aac, 0.0},
        {44100, 2, recgen::AudioCodec::Aac, 0.0},
        {44100, 1, recgen::AudioCodec::Pcm, 0.0},
        {48000, 1, recgen::AudioCodec::Aac, 0.5},
        {48000, 2, recgen::AudioCodec::Pcm, 0.5},
        {44100, 2, recgen::AudioCodec::Pcm, 0.25},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, start " << c.trackStart);
        recgen::Recording desc;
        desc.duration = 1.5;
        desc.container = c.codec == recgen::AudioCodec::Pcm ? recgen::Container::Mov : recgen::Container::Mp4;
        recgen::SoundTrack t;
        t.codec = c.codec;
        t.rate = c.rate;
        t.channels = c.channels;
        t.start = c.trackStart;
        recgen::Tone tone;
        tone.start = 0.9;
        tone.end = 1.2;
        tone.amplitude = 0.5;
        tone.channels = 1;  // left only
        t.tones.push_back(tone);
        desc.tracks.push_back(t);
        std::string name = std::to_string(n++);
        name += c.codec == recgen::AudioCodec::Pcm ? ".mov" : ".mp4";
        const std::string path = dir.file(name);
        std::string genError;
        ASSERT_TRUE(recgen::write(desc, path, &genError)) << genError;

        AudioData a;
        QString error;
        ASSERT_TRUE(ondrix::loadAudio(QString::fromStdString(path), 0, a, &error)) << error.toStdString();
        EXPECT_EQ(a.channels, c.channels);
        const bool pcm = c.codec == recgen::AudioCodec::Pcm;
        // AAC starts with the encoder's priming samples, which lie before the track's start.
        if (pcm) {
            EXPECT_NEAR(a.t0, c.trackStart, 1e-6);
        } else {
            EXPECT_NEAR(a.t0, c.trackStart - 1024.0 / c.rate, 0.001);
        }
        const long long on = onsetFrame(a, 0, tone.amplitude);
        ASSERT_GE(on, 0);
        // The tone reaches half its amplitude 1/12 period (0.08 ms) after it starts; AAC smears a little.
        EXPECT_NEAR(a.t0 + on / 48000.0, tone.start + 1 / 12000.0, pcm ? 0.05e-3 : 1e-3);
        if (c.channels == 2) {
            EXPECT_LT(onsetFrame(a, 1, 0.05), 0);  // the right channel stays silent
        }
        // The record covers the sound up to its end.
        EXPECT_NEAR(a.t0 + frames(a) / 48000.0, 1.5, 0.05);
    }
}

TEST(AudioLoad, RecordingFailures)
{
    recgen::TempDir dir;
    recgen::Recording desc;
    desc.duration = 0.5;
    const std::string silent = dir.file("silent.mp4");
    ASSERT_TRUE(recgen::write(desc, silent));
    desc.tracks.push_back(recgen::SoundTrack{});
    const std::string sound = dir.file("sound.mp4");
    ASSERT_TRUE(recgen::write(desc, sound));

    AudioData a;
    QString error;
    EXPECT_FALSE(ondrix::loadAudio(QString::fromStdString(silent), 0, a, &error));
    EXPECT_EQ(error, velk::L("The recording has no audio."));
    EXPECT_FALSE(ondrix::loadAudio(QString::fromStdString(sound), 1, a, &error));
    EXPECT_EQ(error, velk::L("Audio track %1 does not exist.").arg(2));
    error.clear();
    EXPECT_FALSE(ondrix::loadAudio(QString::fromStdString(dir.file("missing.mp4")), 0, a, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(a.channels, 0);
    EXPECT_TRUE(a.samples.empty());
}

// Matroska stores block times in whole milliseconds, so AAC blocks of 1024 frames arrive up to 24 samples off
// their true place. The sound must still come out whole (no silence slipped in, nothing dropped) and on time.
// Needs the media source to deliver sample-exact block times for such files.
TEST(AudioLoad, MatroskaMillisecondStampsKeepTheSoundWhole)
{
    recgen::TempDir dir;
    recgen::Recording desc;
    desc.duration = 1.5;
    desc.container = recgen::Container::Mkv;
    recgen::SoundTrack t;
    recgen::Tone tone;
    tone.start = 0.2;
    tone.end = 1.4;
    tone.amplitude = 0.5;
    t.tones.push_back(tone);
    desc.tracks.push_back(t);
    const std::string path = dir.file("ms.mkv");
    ASSERT_TRUE(recgen::write(desc, path));

    AudioData a;
    ASSERT_TRUE(ondrix::loadAudio(QString::fromStdString(path), 0, a));
    const long long on = onsetFrame(a, 0, tone.amplitude);
    ASSERT_GE(on, 0);
    EXPECT_NEAR(a.t0 + on / 48000.0, tone.start + 1 / 12000.0, 1e-3);
    // Inside the tone no run of near-silent samples longer than a quarter period of 1 kHz.
    int run = 0, longest = 0;
    for (long long f = on; f < on + 48000; ++f) {
        run = std::abs(a.samples[f * a.channels]) < 300 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 6);
}
