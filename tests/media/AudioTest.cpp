#include "MediaTestUtil.h"

#include <QFile>

using namespace mediatest;
using recgen::AudioCodec;

namespace {

recgen::Chirp chirpAt(double t, unsigned channels = ~0u)
{
    recgen::Chirp c;
    c.centre = t;
    c.channels = channels;
    return c;
}

// A beep put at a known time comes back at that time on the picture's time line, whatever the container,
// codec, rate, encoder delay or track start: edit lists, codec delay and resampler delay each count once.
struct TimingCase {
    const char* file;
    AudioCodec codec;
    int rate;
    int channels;
    double start;  // first sample of the track
    double beep;   // centre of the chirp
    double tolerance;
};

class SoundTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SoundTiming, BeepComesBackAtItsTime)
{
    const TimingCase& c = GetParam();
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(2.0);
    recgen::SoundTrack t = track(c.codec, c.rate, c.channels);
    t.start = c.start;
    t.chirps.push_back(chirpAt(c.beep));
    t.chirps.push_back(chirpAt(c.beep + 0.6));
    desc.tracks.push_back(t);
    auto src = open(make(dir, c.file, desc));
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->info.hasAudio);
    EXPECT_EQ(src->info.audioRate, 48000);
    const Sound s = readSound(*src);
    ASSERT_GT(s.blocks, 0);
    EXPECT_TRUE(s.continuous) << "block times are not continuous";
    EXPECT_NEAR(s.start, c.start, 0.03) << "first block";
    EXPECT_NEAR(findChirp(s, c.beep), c.beep, c.tolerance);
    EXPECT_NEAR(findChirp(s, c.beep + 0.6), c.beep + 0.6, c.tolerance);
    // The length of the decoded sound matches the time it covers.
    EXPECT_NEAR(s.start + double(s.mono.size()) / 48000, 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SoundTiming,
    // MP4/MOV edit lists count in the movie's time scale, 1 ms in these files, and Matroska stores whole
    // milliseconds: a track that does not start on a sample-exact stamp is placed to within that.
    ::testing::Values(TimingCase{"aac48.mp4", AudioCodec::Aac, 48000, 2, 0.0, 0.5, 1e-4},
                      TimingCase{"aac44.mp4", AudioCodec::Aac, 44100, 2, 0.0, 0.5, 1e-4},
                      TimingCase{"late.mp4", AudioCodec::Aac, 48000, 2, 0.5, 0.9, 1e-3},
                      TimingCase{"late44.mov", AudioCodec::Aac, 44100, 1, 0.25, 0.7, 1e-3},
                      TimingCase{"upper.MOV", AudioCodec::Aac, 48000, 2, 0.5, 0.9, 1e-3},
                      TimingCase{"pcm.mov", AudioCodec::Pcm, 48000, 2, 0.0, 0.5, 1e-4},
                      TimingCase{"pcm32.mov", AudioCodec::Pcm, 32000, 1, 0.0, 0.5, 1e-4},
                      TimingCase{"mp3.mp4", AudioCodec::Mp3, 44100, 2, 0.0, 0.5, 1e-4},
                      TimingCase{"opus.mp4", AudioCodec::Opus, 48000, 2, 0.0, 0.5, 1e-4},
                      TimingCase{"aac.mkv", AudioCodec::Aac, 48000, 2, 0.0, 0.5, 6e-4},
                      TimingCase{"late.mkv", AudioCodec::Aac, 48000, 2, 0.5, 0.9, 6e-4},
                      // Sound that starts before the first picture keeps its lead.
                      TimingCase{"early.mp4", AudioCodec::Aac, 48000, 2, -0.3, 0.5, 1e-3},
                      TimingCase{"early.mov", AudioCodec::Pcm, 44100, 2, -0.3, 0.5, 1e-3},
                      TimingCase{"early.mkv", AudioCodec::Aac, 48000, 2, -0.3, 0.5, 6e-4},
                      TimingCase{"mp3.mkv", AudioCodec::Mp3, 44100, 2, 0.0, 0.5, 6e-4},
                      TimingCase{"flac.mkv", AudioCodec::Flac, 44100, 2, 0.0, 0.5, 6e-4}),
    [](const ::testing::TestParamInfo<TimingCase>& p) {
        std::string n = p.param.file;
        for (char& ch : n)
            if (!std::isalnum(uchar(ch))) ch = '_';
        return n;
    });

TEST(Sound, ChannelsAndDownMix)
{
    recgen::TempDir dir;
    // mono stays mono; stereo keeps its sides apart; 5.1 folds into two channels with the centre in both.
    recgen::Recording desc = pictureSpec(1.0);
    recgen::SoundTrack mono = track(AudioCodec::Aac, 48000, 1);
    mono.tones.push_back({0.0, 1.0, 1000, 0.5, ~0u});
    desc.tracks = {mono};
    {
        auto src = open(make(dir, "mono.mp4", desc));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->info.audioChannels, 1);
        const Sound s = readSound(*src);
        EXPECT_NEAR(rms(s.mono, 4800, 43200), 0.5 / std::sqrt(2.0), 0.02);
    }
    recgen::SoundTrack stereo = track(AudioCodec::Aac, 48000, 2);
    stereo.tones.push_back({0.0, 1.0, 1000, 0.5, 1u});
    desc.tracks = {stereo};
    {
        auto src = open(make(dir, "left.mp4", desc));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->info.audioChannels, 2);
        Sound l = readSound(*src, 0);
        ASSERT_TRUE(src->setAudioTrack(0));
        Sound r = readSound(*src, 1);
        EXPECT_GT(rms(l.mono, 4800, 43200), 0.3);
        EXPECT_LT(rms(r.mono, 4800, 43200), 0.01);
    }
    recgen::SoundTrack six = track(AudioCodec::Aac, 48000, 6);
    six.tones.push_back({0.0, 1.0, 1000, 0.5, 1u << 2}); // centre only
    desc.tracks = {six};
    {
        auto src = open(make(dir, "centre.mp4", desc));
        ASSERT_TRUE(src);
        EXPECT_EQ(src->info.audioChannels, 2);
        Sound l = readSound(*src, 0);
        ASSERT_TRUE(src->setAudioTrack(0));
        Sound r = readSound(*src, 1);
        EXPECT_GT(rms(l.mono, 4800, 43200), 0.1);
        EXPECT_NEAR(rms(l.mono, 4800, 43200), rms(r.mono, 4800, 43200), 0.01);
    }
}

TEST(Sound, SecondTrack)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(2.0);
    recgen::SoundTrack a = track(AudioCodec::Aac, 48000, 2);
    a.chirps.push_back(chirpAt(0.4));
    recgen::SoundTrack b = track(AudioCodec::Mp3, 44100, 1);
    b.start = 0.3;
    b.chirps.push_back(chirpAt(1.1));
    desc.tracks = {a, b};
    const std::string path = make(dir, "two.mp4", desc);
    auto src = open(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->audioTracks, 2);
    EXPECT_EQ(src->info.audioChannels, 2);
    EXPECT_EQ(src->info.audioCodec, QStringLiteral("AAC"));

    // Read part of the first track, then switch: the second starts at its own beginning.
    std::vector<float> block;
    double t;
    ASSERT_EQ(src->nextAudio(block, t), 1);
    ASSERT_TRUE(src->setAudioTrack(1));
    EXPECT_EQ(src->info.audioChannels, 1);
    EXPECT_EQ(src->info.audioCodec, QStringLiteral("MP3"));
    EXPECT_TRUE(src->info.hasAudio);
    const Sound s1 = readSound(*src);
    EXPECT_NEAR(s1.start, 0.3, 0.03);
    EXPECT_TRUE(s1.continuous);
    EXPECT_NEAR(findChirp(s1, 1.1), 1.1, 1e-3); // its start is an edit in 1 ms steps

    ASSERT_TRUE(src->setAudioTrack(0));
    EXPECT_EQ(src->info.audioChannels, 2);
    const Sound s0 = readSound(*src);
    EXPECT_NEAR(s0.start, 0.0, 0.03);
    EXPECT_NEAR(findChirp(s0, 0.4), 0.4, 1e-4);

    EXPECT_FALSE(src->setAudioTrack(2));
    EXPECT_EQ(src->info.audioChannels, 2); // unchanged by a refused choice
}

TEST(Sound, MissingTrack)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(0.5);
    desc.tracks.push_back(track(AudioCodec::Aac));
    const std::string path = make(dir, "one.mp4", desc);
    auto src = open(path);
    ASSERT_TRUE(src);
    EXPECT_FALSE(src->setAudioTrack(1));

    velk::MfAudio audio;
    QString e;
    EXPECT_FALSE(audio.open(q(path), &e, 1));
    EXPECT_TRUE(e.isEmpty());
    EXPECT_FALSE(audio.open(q(path), &e, -1));
    EXPECT_TRUE(e.isEmpty());
    std::vector<float> out{1.f};
    long long t = 0;
    EXPECT_EQ(audio.read(out, t), 0); // not open
    EXPECT_TRUE(out.empty());

    velk::MfAudio none;
    EXPECT_FALSE(none.open(q(dir.file("nothing.mp3")), &e, 0));
    EXPECT_EQ(e, QStringLiteral("Audio: file not readable"));
}

// The plain decoder reads sound-only files (the pan tool's test tone) with block times in 100 ns units.
TEST(Sound, PlainDecoderOnSoundOnlyFile)
{
    recgen::TempDir dir;
    recgen::Recording desc;
    desc.hasPicture = false;
    desc.duration = 1.0;
    recgen::SoundTrack t = track(AudioCodec::Mp3, 44100, 2);
    t.chirps.push_back(chirpAt(0.5));
    desc.tracks.push_back(t);
    const std::string path = make(dir, "tone.mp3", desc);
    velk::MfAudio audio;
    QString e;
    ASSERT_TRUE(audio.open(q(path), &e, 0)) << e.toStdString();
    EXPECT_EQ(audio.rate, 48000);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.codec, QStringLiteral("MP3"));
    Sound s;
    s.channels = 2;
    std::vector<float> block;
    long long time = 0;
    int r;
    double expected = 0;
    while ((r = audio.read(block, time)) == 1) {
        ASSERT_FALSE(block.empty());
        ASSERT_EQ(block.size() % 2, 0u);
        const double sec = double(time) / 1e7;
        if (s.blocks == 0) s.start = sec;
        else EXPECT_NEAR(sec, expected, 1e-6);
        for (size_t i = 0; i < block.size(); i += 2) s.mono.push_back(block[i]);
        expected = sec + double(block.size() / 2) / 48000;
        ++s.blocks;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(audio.read(block, time), 0);
    // The encoder's priming samples are gone: counted from the first sample, the beep is where it was put.
    s.start = 0;
    EXPECT_NEAR(findChirp(s, 0.5), 0.5, 1e-4);
    EXPECT_NEAR(double(s.mono.size()) / 48000, 1.0, 1e-3);
}

TEST(Sound, CodecNames)
{
    const std::pair<uint32_t, const char*> table[] = {
        {0x0001, "PCM"}, {0x0003, "PCM float"}, {0x0055, "MP3"}, {0x00FF, "AAC"}, {0x1610, "AAC"},
        {0x0161, "WMA"}, {0x0162, "WMA"}, {0x2000, "AC-3"}, {0x704F, "Opus"}, {0xF1AC, "FLAC"},
        {0x4143, "Audio 0x4143"}, {0x0A, "Audio 0xa"}, {0x6134706d, "Audio 0x6134706d"}};
    for (const auto& [tag, name] : table) EXPECT_EQ(velk::audioCodecName(tag), QString::fromUtf8(name)) << tag;
}

TEST(Sound, FileKinds)
{
    EXPECT_TRUE(velk::isImageFile(QStringLiteral("/a/b.PNG")));
    EXPECT_TRUE(velk::isImageFile(QStringLiteral("b.tif")));
    EXPECT_TRUE(velk::isImageFile(QStringLiteral("b.Tiff")));
    EXPECT_FALSE(velk::isImageFile(QStringLiteral("b.jpg")));
    EXPECT_FALSE(velk::isImageFile(QStringLiteral("png")));
    for (const char* p : {"a.mp4", "a.M4V", "a.MOV", "x/y.3gp"}) EXPECT_TRUE(velk::isMp4Family(QString::fromUtf8(p))) << p;
    for (const char* p : {"a.mkv", "a.m4a", "a.mp4.txt", "mp4"}) EXPECT_FALSE(velk::isMp4Family(QString::fromUtf8(p))) << p;
}

} // namespace
