/*
 * Tests the Media Foundation source end to end: a recording is described, written to a temporary
 * folder, opened again and compared with its description. Pictures carry their index in the luma
 * where order matters, so a lost, repeated or swapped picture shows even if its time looks right.
 * Other tests damage or rewrite the bytes of a finished file before opening it and check either
 * the error text or how much can still be read. The exact texts depend on the language and tool
 * name that Env sets before the first test.
 */
#include "MediaTestUtil.h"

#include <QFile>
#include <QFileInfo>

#include <fstream>

using namespace mediatest;
using recgen::AudioCodec;
using recgen::VideoCodec;

// Registration happens during static initialisation, before the tests run; the variable exists
// only to trigger it. The test framework takes ownership of the object and deletes it.
static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

namespace {

// One recording: its description must come back as written.
struct DescCase {
    // Also the source of the test name, so two rows must not differ only in punctuation.
    const char* file;
    VideoCodec video;
    int width, height, fpsNum, fpsDen;
    // When false, the audio codec, rate and channels below are not used.
    bool sound;
    AudioCodec audio;
    int rate, channels;
    // From here on come the expected texts and channel count, not what is written: six channels go
    // in for surround.mkv and two are expected back.
    const char* codec;
    const char* audioCodec;
    int audioChannels;
};

class Description : public ::testing::TestWithParam<DescCase> {};

TEST_P(Description, FieldsMatchWhatWasWritten)
{
    const DescCase& c = GetParam();
    recgen::TempDir dir;
    recgen::Recording desc;
    desc.duration = 1.0;
    desc.picture.codec = c.video;
    desc.picture.width = c.width;
    desc.picture.height = c.height;
    desc.picture.fpsNum = c.fpsNum;
    desc.picture.fpsDen = c.fpsDen;
    if (c.sound) desc.tracks.push_back(track(c.audio, c.rate, c.channels));
    const std::string path = make(dir, c.file, desc);
    auto src = open(path);
    // open has already recorded the failure; this stops the test before the null pointer is used.
    ASSERT_TRUE(src);
    const velk::MediaInfo& i = src->info;
    EXPECT_EQ(i.kind, 1u);
    EXPECT_EQ(i.path, q(path));
    EXPECT_EQ(i.codec, QString::fromUtf8(c.codec));
    EXPECT_EQ(i.width, c.width);
    EXPECT_EQ(i.height, c.height);
    // The rate is a fraction, for example 30000 / 1001 = 29.97, so it is compared with a
    // tolerance.
    EXPECT_NEAR(i.fps, double(c.fpsNum) / c.fpsDen, 1e-3);
    EXPECT_NEAR(i.duration, 1.0, 0.05);
    // The description may miss the number of written pictures by one.
    const int64_t frames = int64_t(recgen::frameTimes(desc).size());
    EXPECT_LE(std::llabs(i.frameCount - frames), 1) << i.frameCount;
    EXPECT_EQ(i.fileSize, double(QFileInfo(q(path)).size()));
    EXPECT_EQ(i.hasAudio, c.sound);
    EXPECT_EQ(src->audioTracks, c.sound ? 1 : 0);
    if (c.sound) {
        // Sound comes out at 48000 Hz whatever the file holds; the 44100 and 32000 Hz rows check
        // this.
        EXPECT_EQ(i.audioRate, 48000);
        EXPECT_EQ(i.audioChannels, c.audioChannels);
        EXPECT_EQ(i.audioCodec, QString::fromUtf8(c.audioCodec));
    }
    // The pictures themselves have the display size.
    velk::Frame f;
    // Reading the description must not use up a picture: the first one delivered still has time 0.
    ASSERT_EQ(src->nextVideo(f), 1);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.time, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Description,
    ::testing::Values(
        DescCase{"h264_aac.mp4", VideoCodec::H264, 320, 180, 60, 1, true, AudioCodec::Aac, 48000, 2, "H.264", "AAC", 2},
        DescCase{"ntsc_mono.mp4", VideoCodec::H264, 320, 180, 30000, 1001, true, AudioCodec::Aac, 44100, 1, "H.264", "AAC", 1},
        DescCase{"surround.mkv", VideoCodec::Vp9, 320, 180, 25, 1, true, AudioCodec::Opus, 48000, 6, "VP9", "Opus", 2},
        DescCase{"hevc_mp3.mkv", VideoCodec::Hevc, 320, 180, 30, 1, true, AudioCodec::Mp3, 44100, 2, "HEVC", "MP3", 2},
        DescCase{"mjpeg_pcm.mov", VideoCodec::Mjpeg, 320, 180, 30, 1, true, AudioCodec::Pcm, 48000, 2, "Motion JPEG", "PCM", 2},
        DescCase{"qtrle.mov", VideoCodec::QtRle, 320, 180, 24, 1, true, AudioCodec::Pcm, 32000, 1, "QuickTime Animation", "PCM", 1},
        DescCase{"flac.mkv", VideoCodec::H264, 320, 180, 50, 1, true, AudioCodec::Flac, 48000, 1, "H.264", "FLAC", 1},
        DescCase{"raw.mov", VideoCodec::RawBgra, 64, 36, 30, 1, false, AudioCodec::Aac, 0, 0, "unkomprimiert", "", 0},
        // Not in the name table: the container's four characters.
        DescCase{"odd.mkv", VideoCodec::Png, 321, 181, 10, 1, false, AudioCodec::Aac, 0, 0, "MPNG", "", 0},
        DescCase{"odd.mov", VideoCodec::Png, 33, 17, 10, 1, false, AudioCodec::Aac, 0, 0, "png", "", 0}),
    [](const ::testing::TestParamInfo<DescCase>& p) {
        // Test names may hold only letters, digits and underscores, so "odd.mkv" becomes
        // "odd_mkv". The cast matters because isalnum is undefined for negative char values.
        std::string n = p.param.file;
        for (char& ch : n)
            if (!std::isalnum(uchar(ch))) ch = '_';
        return n;
    });

TEST(Source, PictureOnlyFileHasNoSound)
{
    recgen::TempDir dir;
    auto src = open(make(dir, "silent.mp4", pictureSpec()));
    ASSERT_TRUE(src);
    EXPECT_FALSE(src->info.hasAudio);
    EXPECT_EQ(src->audioTracks, 0);
    EXPECT_EQ(src->info.audioChannels, 0);
    // Starts with one sample so that the check below proves the call empties the block.
    std::vector<float> block{1.f};
    double t = -1;
    EXPECT_EQ(src->nextAudio(block, t), 0);
    EXPECT_TRUE(block.empty());
    EXPECT_TRUE(src->setAudioTrack(0)); // a file without sound still accepts track 0
    // Refused track numbers must leave the source usable: the next read still reports the end, not
    // an error.
    EXPECT_FALSE(src->setAudioTrack(1));
    EXPECT_FALSE(src->setAudioTrack(-1));
    EXPECT_EQ(src->nextAudio(block, t), 0);
}

TEST(Source, FirstPictureIsAtZeroAndTimesFollowTheFrameClock)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(1.0);
    desc.picture.frameIndex = true;
    desc.picture.fpsNum = 30000;
    desc.picture.fpsDen = 1001;
    const std::vector<double> times = recgen::frameTimes(desc);
    auto src = open(make(dir, "clock.mp4", desc));
    ASSERT_TRUE(src);
    velk::Frame f;
    size_t k = 0;
    // Kept outside the loop so that the end of the stream (0) can be told from a failure
    // afterwards.
    int r;
    while ((r = src->nextVideo(f)) == 1) {
        ASSERT_LT(k, times.size());
        EXPECT_NEAR(f.time, times[k], 1e-4) << k;
        // The second width is the row pitch; the planes of a Frame have no padding.
        EXPECT_EQ(recgen::readFrameIndex(f.y.data(), f.width, f.width, f.height), int(k));
        ++k;
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(k, times.size());
    EXPECT_EQ(src->nextVideo(f), 0); // stays at the end
}

TEST(Source, VariableFrameRateTimes)
{
    recgen::TempDir dir;
    for (const char* name : {"vfr.mp4", "vfr.mkv"}) {
        recgen::Recording desc = pictureSpec(1.0);
        // Uneven durations of about 16.7, 33.3, 50 and 25 ms, so times calculated from a constant
        // rate would drift off the expected ones.
        desc.picture.frameDurations = {1.0 / 60, 1.0 / 30, 0.05, 0.025};
        desc.picture.frameIndex = true;
        const std::vector<double> times = recgen::frameTimes(desc);
        auto src = open(make(dir, name, desc));
        ASSERT_TRUE(src);
        velk::Frame f;
        size_t k = 0;
        while (src->nextVideo(f) == 1) {
            ASSERT_LT(k, times.size());
            // Matroska keeps whole milliseconds.
            EXPECT_NEAR(f.time, times[k], 0.0011) << name << " frame " << k;
            EXPECT_EQ(recgen::readFrameIndex(f.y.data(), f.width, f.width, f.height), int(k));
            ++k;
        }
        EXPECT_EQ(k, times.size()) << name;
    }
}

// Seeks land on the key frame at or before the time; decoding forward then reaches the wanted picture.
TEST(Source, SeekForwardAndBackward)
{
    recgen::TempDir dir;
    for (const char* name : {"seek.mp4", "seek.mkv"}) {
        recgen::Recording desc = pictureSpec(3.0);
        desc.picture.fpsNum = 30;
        desc.picture.frameIndex = true;
        // Half a second at 30 pictures per second puts a key frame on every 15th picture.
        desc.picture.keyint = 0.5;
        auto src = open(make(dir, name, desc));
        ASSERT_TRUE(src);
        velk::Frame f;
        // Just before and on key frames (every 15 pictures), between them, backward, and past the end.
        for (double t : {1.2, 2.49, 0.5, 0.0, 2.5, 1.0 / 30 * 14.5, 2.0, -3.0, 0.99}) {
            // All seeks use the same source, so each one also starts from wherever the previous
            // one stopped.
            ASSERT_TRUE(src->seekVideo(t)) << t;
            // Index of the first picture at or after t: 2.49 gives 74.7, so 75, and -3.0 is raised
            // to 0. The small subtraction keeps a product such as 1.2 * 30 from being rounded up
            // to 37 by floating-point error.
            const int want = std::max(0, int(std::ceil(t * 30 - 1e-6)));
            ASSERT_EQ(src->nextVideo(f), 1);
            // The picture right after a seek may not be later than the target. A negative target
            // counts as 0.
            EXPECT_LE(f.time, std::max(t, 0.0) + 1e-6) << name << " seek " << t;
            // Nor may it lie a whole key interval or more before the target, which would mean an
            // earlier key frame than needed was used.
            EXPECT_GT(f.time, std::max(t, 0.0) - 0.5 - 1e-6) << name << " seek " << t;
            while (f.time < t - 1e-6) ASSERT_EQ(src->nextVideo(f), 1);
            // The tolerance leaves room for the whole milliseconds of Matroska.
            EXPECT_NEAR(f.time, want / 30.0, 1.5e-3) << name << " seek " << t;
            EXPECT_EQ(recgen::readFrameIndex(f.y.data(), f.width, f.width, f.height), want) << name << " seek " << t;
        }
        // A seek beyond the 3 seconds succeeds and leaves at most the last key interval, 15
        // pictures, to read.
        ASSERT_TRUE(src->seekVideo(10.0));
        int n = 0;
        while (src->nextVideo(f) == 1) ++n;
        EXPECT_LE(n, 15);
    }
}

TEST(Source, SeekDiscardsThePictureDecodedAhead)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(2.0);
    desc.picture.fpsNum = 30;
    desc.picture.frameIndex = true;
    desc.picture.keyint = 0.5;
    auto src = open(make(dir, "ahead.mp4", desc));
    ASSERT_TRUE(src);
    velk::Frame f;
    // No picture has been read yet, so the one decoded while opening is still waiting; without
    // dropping it the seek would deliver time 0.
    ASSERT_TRUE(src->seekVideo(1.9));
    ASSERT_EQ(src->nextVideo(f), 1);
    EXPECT_GE(f.time, 1.4 - 1e-6); // from the key frame before 1.9, not the first picture
    EXPECT_LE(f.time, 1.9 + 1e-6);
    // Time and painted index must agree: landing on the key frame at 1.5 s means picture 45.
    EXPECT_EQ(recgen::readFrameIndex(f.y.data(), f.width, f.width, f.height), int(std::lround(f.time * 30)));
}

// A display area smaller than the coded buffer: 180 rows are coded as 192 (whole macroblocks).
TEST(Source, CroppedBufferKeepsTheBottomRows)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(0.2);
    desc.picture.width = 320;
    desc.picture.height = 180;
    desc.picture.background = 16;
    // A bright bar over rows 170 to 179, the last ten shown, on a background of 16.
    desc.picture.patches.push_back({0, 170, 320, 10, 235, 235, {}});
    auto src = open(make(dir, "crop.mp4", desc));
    ASSERT_TRUE(src);
    velk::Frame f;
    ASSERT_EQ(src->nextVideo(f), 1);
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 180);
    ASSERT_EQ(f.cb.size(), size_t(160 * 90));
    // Row 179 is inside the bar and row 165 above it, so rows shifted by the padding would swap or
    // lose these values.
    EXPECT_NEAR(f.y[size_t(179) * 320 + 100], 235, 3);
    EXPECT_NEAR(f.y[size_t(165) * 320 + 100], 16, 3);
    // Last chroma row of a grey picture: it must be neutral, which fails if the chroma plane is
    // looked up at the wrong row.
    EXPECT_NEAR(f.cb[size_t(89) * 160 + 50], 128, 3);
}

TEST(Source, ErrorTexts)
{
    recgen::TempDir dir;
    QString e;
    const QString cannotOpen = QStringLiteral(
        "Windows cannot open this file (unknown format).\n\nPlease export videos with alpha (e.g. from DaVinci "
        "Resolve) as a PNG or TIFF image sequence.");

    // Missing file, a folder and a file of noise.
    EXPECT_FALSE(velk::openMfSource(q(dir.file("missing.mp4")), &e));
    EXPECT_EQ(e, cannotOpen);
    // Cleared before each attempt so that a text left from the previous one cannot pass the check.
    e.clear();
    EXPECT_FALSE(velk::openMfSource(q(dir.path), &e));
    EXPECT_EQ(e, cannotOpen);
    {
        // The braces close the stream, so the bytes are on disk before the file is opened.
        std::ofstream out(dir.file("noise.mp4"), std::ios::binary);
        // A fixed formula instead of random numbers gives the same bytes on every run.
        for (int i = 0; i < 5000; ++i) out.put(char((i * 7919) >> 3));
    }
    e.clear();
    EXPECT_FALSE(velk::openMfSource(q(dir.file("noise.mp4")), &e));
    EXPECT_EQ(e, cannotOpen);
    // A null text pointer only drops the text.
    EXPECT_FALSE(velk::openMfSource(q(dir.file("noise.mp4")), nullptr));

    // Sound only: no video.
    recgen::Recording sound;
    sound.hasPicture = false;
    sound.duration = 0.5;
    sound.tracks.push_back(track(AudioCodec::Mp3, 44100, 2));
    const std::string mp3 = make(dir, "tone.mp3", sound);
    e.clear();
    EXPECT_FALSE(velk::openMfSource(q(mp3), &e));
    EXPECT_EQ(e, QStringLiteral("The file contains no video."));
    // The same recording again with another codec and in an MP4 container, so the answer does not
    // depend on the kind of file.
    sound.tracks[0].codec = AudioCodec::Aac;
    e.clear();
    EXPECT_FALSE(velk::openMfSource(q(make(dir, "sound.mp4", sound)), &e));
    EXPECT_EQ(e, QStringLiteral("The file contains no video."));
}

// A picture stream that no decoder knows, and one whose pictures are all destroyed.
TEST(Source, UndecodableVideoTexts)
{
    recgen::TempDir dir;
    // Writes a recording and returns its bytes. The checks inside are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    auto bytesOf = [&](const std::string& name, recgen::VideoCodec codec) {
        recgen::Recording desc = pictureSpec(0.5);
        desc.picture.fpsNum = 30;
        desc.picture.codec = codec;
        QFile f(q(make(dir, name, desc)));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    // Writes changed bytes under a new name and returns the path. The local file object closes on
    // return, before the caller opens the path.
    auto save = [&](const std::string& name, const QByteArray& bytes) {
        QFile o(q(dir.file(name)));
        EXPECT_TRUE(o.open(QIODevice::WriteOnly));
        o.write(bytes);
        return q(dir.file(name));
    };

    // The sample description names a codec nobody has (its third character is not printable).
    QByteArray unknown = bytesOf("v.mov", VideoCodec::QtRle);
    // Searched from the end, so that the same four bytes occurring earlier in the picture data are
    // not taken for the codec name.
    const int entry = unknown.lastIndexOf("rle ");
    ASSERT_GT(entry, 0);
    // Exactly four bytes are exchanged for four, which keeps the sizes and offsets in the
    // container valid. The text is expected to show the unprintable byte as a question mark and to
    // drop the trailing space.
    unknown.replace(entry, 4, "zq\x01 ", 4);
    QString e;
    bool hevc = false;
    EXPECT_FALSE(velk::openMfSource(save("unknown.mov", unknown), &e, &hevc));
    EXPECT_EQ(e.toStdString(), std::string("Windows cannot decode the video (zq?).\n\nPlease export videos with alpha "
                                           "(e.g. from DaVinci Resolve) as a PNG or TIFF image sequence."));
    EXPECT_FALSE(hevc);

    // Every byte of the picture data zeroed: the container opens, no picture comes out.
    QByteArray blank = bytesOf("v.mp4", VideoCodec::H264);
    const int mdat = blank.indexOf("mdat");
    const int moov = blank.indexOf("moov");
    ASSERT_GT(mdat, 0);
    // The loop below needs the picture data before the index; in the other order it would blank
    // nothing.
    ASSERT_GT(moov, mdat);
    // Begins after the four letters of the name and stops four bytes before "moov", because the
    // size of that box stands in front of its name and must survive.
    for (int i = mdat + 4; i < moov - 4; ++i) blank[i] = 0;
    e.clear();
    EXPECT_FALSE(velk::openMfSource(save("blank.mp4", blank), &e, &hevc));
    EXPECT_EQ(e, QStringLiteral("Windows could not decode the video (H.264)."));
    EXPECT_FALSE(hevc);
}

// Only the named local file is opened: no URL, no protocol, no playlist pulling in other files.
TEST(Source, OnlyTheNamedLocalFileIsOpened)
{
    recgen::TempDir dir;
    const std::string real = make(dir, "real.mp4", pictureSpec(0.5));
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream out(dir.file(name), std::ios::binary);
        out << text;
        return dir.file(name);
    };
    // The third playlist has the same content as the second under a neutral extension, so neither
    // the extension nor the content may cause another file to be opened. The prefixed names point
    // at a real file and must fail all the same.
    const std::vector<std::string> refused = {
        write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + real + "\n#EXT-X-ENDLIST\n"),
        write("list.ffconcat", "ffconcat version 1.0\nfile '" + real + "'\n"),
        write("list.txt", "ffconcat version 1.0\nfile '" + real + "'\n"),
        "file:" + real,
        "subfile,,start,0,end,0,,:" + real,
        "concat:" + real,
        "http://127.0.0.1:9/x.mp4",
    };
    for (const std::string& p : refused) {
        QString e;
        EXPECT_FALSE(velk::openMfSource(q(p), &e)) << p;
        EXPECT_FALSE(e.isEmpty()) << p;
    }
    // The plain path to the same file opens, so the refusals are not caused by the file itself.
    EXPECT_TRUE(open(real));
}

// Damage in the middle of the picture data costs pictures, not the file.
TEST(Source, CorruptPacketIsSkipped)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(2.0);
    desc.picture.fpsNum = 30;
    desc.picture.noise = 8; // real payload in every picture
    desc.tracks.push_back(track(AudioCodec::Aac));
    const std::string path = make(dir, "damaged.mp4", desc);
    QFile f(q(path));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray all = f.readAll();
    const int mdat = all.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    // Halfway between the start of the picture data and the end of the file.
    const int at = mdat + (all.size() - mdat) / 2;
    for (int i = 0; i < 2000; ++i) all[at + i] = char(0x5a ^ i);
    // Reading moved the position to the end; without going back the write would append a second
    // copy.
    f.seek(0);
    f.write(all);
    // Closed first, so that the source sees the changed bytes.
    f.close();

    auto src = open(path);
    ASSERT_TRUE(src);
    velk::Frame fr;
    int n = 0, r;
    while ((r = src->nextVideo(fr)) == 1) ++n;
    // Damage must not turn the end of the stream into an error.
    EXPECT_EQ(r, 0) << src->error.toStdString();
    // 2 seconds at 30 per second are 60 pictures, so at most 10 may be lost.
    EXPECT_GE(n, 50);
    std::vector<float> block;
    double t;
    int blocks = 0;
    while ((r = src->nextAudio(block, t)) == 1) ++blocks;
    EXPECT_EQ(r, 0);
    // The sound is read after the pictures have run out. Two seconds of AAC at 48000 Hz are about
    // 94 packets of 1024 samples, so well over half must survive.
    EXPECT_GT(blocks, 50);
}

// Matroska written without its duration (as a live capture leaves it): duration 0 and one frame, and the
// pictures are all there.
TEST(Source, NoContainerDuration)
{
    recgen::TempDir dir;
    const std::string path = make(dir, "live.mkv", pictureSpec(1.0));
    QFile f(q(path));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray all = f.readAll();
    // The Duration element (ID 44 89, 8-byte float) becomes a Void element of the same length.
    const int at = all.indexOf(QByteArray("\x44\x89\x88", 3));
    ASSERT_GT(at, 0);
    // The old header has two ID bytes and one size byte; the new one has one ID byte and two size
    // bytes, again stating 8. All later bytes therefore stay where they were.
    all[at] = char(0xEC);
    all[at + 1] = 0x40;
    all[at + 2] = 0x08;
    f.seek(0);
    f.write(all);
    f.close();
    auto src = open(path);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->info.duration, 0.0);
    EXPECT_EQ(src->info.frameCount, 1);
    velk::Frame fr;
    int n = 0;
    while (src->nextVideo(fr) == 1) ++n;
    // Reading goes by the stream itself, so the frame count of 1 in the description does not cut
    // it short.
    EXPECT_EQ(n, 60);
}

TEST(Source, MissingFrameworkTextAndAvailability)
{
    EXPECT_TRUE(velk::mfAvailable());
    const QString t = velk::mfMissingText();
    EXPECT_TRUE(t.startsWith(QStringLiteral("Windows Media Foundation is missing for Ondrix (Windows N edition).")))
        << t.toStdString();
    // Merely constructing the guard must start neither COM nor Media Foundation.
    velk::MfThread guard;
    EXPECT_FALSE(guard.comInited);
    EXPECT_FALSE(guard.mfStarted);
}

TEST(Source, BaseClassTrackChoice)
{
    // Overrides only the reading calls, so setAudioTrack is the inherited one: it accepts track 0
    // and refuses the others tried.
    struct Plain : velk::MediaSource {
        bool seekVideo(double) override { return true; }
        int nextVideo(velk::Frame&) override { return 0; }
        int nextAudio(std::vector<float>&, double&) override { return 0; }
    } plain;
    EXPECT_TRUE(plain.setAudioTrack(0));
    EXPECT_FALSE(plain.setAudioTrack(1));
    EXPECT_FALSE(plain.setAudioTrack(-1));
    // A fresh description has kind 0, while an opened file reports 1, and its rate of 30 agrees
    // with the fraction 30 / 1.
    const velk::MediaInfo none;
    EXPECT_EQ(none.kind, 0u);
    EXPECT_EQ(none.fpsNum, 30u);
    EXPECT_EQ(none.fpsDen, 1u);
    EXPECT_EQ(none.fps, 30.0);
    EXPECT_EQ(none.frameCount, 0);
}

} // namespace
