// The luma of a picture read in place (nextLuma) against the copied picture (nextVideo), and a source opened
// for its description only against a full one: same rows, same times, same description.
#include "MediaTestUtil.h"

#include <cstring>

using namespace mediatest;
using recgen::VideoCodec;

static ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new Env);

namespace {

struct ViewCase {
    const char* file;
    VideoCodec codec;
    int width, height;
    recgen::PixelFormat format;
};

class LumaView : public ::testing::TestWithParam<ViewCase> {};

recgen::Recording viewSpec(const ViewCase& c)
{
    recgen::Recording desc;
    desc.duration = 0.5;
    desc.picture.codec = c.codec;
    desc.picture.width = c.width;
    desc.picture.height = c.height;
    desc.picture.fpsNum = 30;
    desc.picture.pixelFormat = c.format;
    desc.picture.noise = 6; // every row differs from picture to picture
    desc.picture.frameIndex = true;
    recgen::Patch p;
    p.x = c.width / 4;
    p.y = c.height / 4;
    p.w = c.width / 2;
    p.h = c.height / 2;
    p.lit = {{0.2, 0.35}};
    desc.picture.patches.push_back(p);
    desc.tracks.push_back(track(recgen::AudioCodec::Aac));
    return desc;
}

// Every picture of `b` read with nextLuma equals the one `a` gives with nextVideo, row by row.
void expectSamePictures(velk::MediaSource& a, velk::MediaSource& b, const char* what, int atLeast)
{
    velk::Frame f, scratch;
    velk::LumaView v;
    int ra = 0, rb = 0, n = 0;
    for (;;) {
        ra = a.nextVideo(f);
        rb = b.nextLuma(scratch, v);
        ASSERT_EQ(ra, rb) << what << " picture " << n;
        if (ra != 1) break;
        ASSERT_EQ(v.width, f.width) << what;
        ASSERT_EQ(v.height, f.height) << what;
        ASSERT_TRUE(v.y) << what;
        EXPECT_EQ(v.time, f.time) << what << " picture " << n;
        for (int y = 0; y < f.height; ++y)
            ASSERT_EQ(std::memcmp(v.y + v.pitch * y, f.y.data() + size_t(y) * f.width, size_t(f.width)), 0)
                << what << " picture " << n << " row " << y;
        ++n;
    }
    EXPECT_GE(n, atLeast) << what;
}

TEST_P(LumaView, SameRowsAndTimesAsTheCopiedPicture)
{
    const ViewCase& c = GetParam();
    recgen::TempDir dir;
    const std::string path = make(dir, c.file, viewSpec(c));
    auto copied = open(path);
    auto inPlace = open(path);
    ASSERT_TRUE(copied && inPlace);
    expectSamePictures(*copied, *inPlace, "from the start", 15);
    // After a seek, too (the first picture no longer waits in the source).
    ASSERT_TRUE(copied->seekVideo(0.25));
    ASSERT_TRUE(inPlace->seekVideo(0.25));
    expectSamePictures(*copied, *inPlace, "after a seek", 7);
}

TEST_P(LumaView, DescribeOnlySourceMatchesTheFullOne)
{
    const ViewCase& c = GetParam();
    recgen::TempDir dir;
    const std::string path = make(dir, c.file, viewSpec(c));
    auto full = open(path);
    QString e;
    auto brief = velk::openMfSource(q(path), &e, nullptr, true);
    ASSERT_TRUE(full && brief) << e.toStdString();
    const velk::MediaInfo &a = full->info, &b = brief->info;
    EXPECT_EQ(a.codec, b.codec);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.fps, b.fps);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.frameCount, b.frameCount);
    EXPECT_EQ(a.audioChannels, b.audioChannels);
    EXPECT_EQ(a.audioCodec, b.audioCodec);
    EXPECT_EQ(full->avShift, brief->avShift);
    EXPECT_EQ(full->audioTracks, brief->audioTracks);
    // Same time origin: the sound starts at the same time on both.
    std::vector<float> x, y;
    double tx = -1, ty = -2;
    ASSERT_EQ(full->nextAudio(x, tx), 1);
    ASSERT_EQ(brief->nextAudio(y, ty), 1);
    EXPECT_EQ(tx, ty);
    EXPECT_EQ(x, y);
    // Its pictures still come, the same ones.
    expectSamePictures(*full, *brief, "describe only", 15);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LumaView,
    ::testing::Values(
        // 120 rows are coded as 128 and cropped; 1080 likewise as 1088.
        ViewCase{"h264.mp4", VideoCodec::H264, 200, 120, recgen::PixelFormat::Yuv420},
        ViewCase{"h264_1080.mp4", VideoCodec::H264, 1920, 1080, recgen::PixelFormat::Yuv420},
        ViewCase{"hevc422.mkv", VideoCodec::Hevc, 160, 90, recgen::PixelFormat::Yuv422},
        ViewCase{"vp9_10bit.mkv", VideoCodec::Vp9, 160, 90, recgen::PixelFormat::Yuv420P10},
        ViewCase{"mjpeg.mov", VideoCodec::Mjpeg, 160, 90, recgen::PixelFormat::Yuv420},
        ViewCase{"qtrle.mov", VideoCodec::QtRle, 160, 90, recgen::PixelFormat::Yuv420},
        ViewCase{"png.mkv", VideoCodec::Png, 161, 91, recgen::PixelFormat::Yuv420}),
    [](const ::testing::TestParamInfo<ViewCase>& p) {
        std::string n = p.param.file;
        for (char& ch : n)
            if (!std::isalnum(uchar(ch))) ch = '_';
        return n;
    });

// A source that only knows nextVideo: the default nextLuma lends the scratch frame, and a frame whose plane
// is short of its size gives no rows.
struct FrameOnly : velk::MediaSource {
    std::vector<velk::Frame> frames;
    size_t next = 0;
    bool seekVideo(double) override { return false; }
    int nextVideo(velk::Frame& out) override
    {
        if (next >= frames.size()) return 0;
        out = frames[next++];
        return 1;
    }
    int nextAudio(std::vector<float>&, double&) override { return 0; }
};

TEST(LumaViewDefault, LendsTheScratchFrame)
{
    FrameOnly src;
    velk::Frame good;
    good.alloc(6, 4, false);
    good.y[7] = 99;
    good.time = 0.5;
    velk::Frame shortPlane = good;
    shortPlane.y.resize(5);
    src.frames = {good, shortPlane};
    velk::Frame scratch;
    velk::LumaView v;
    ASSERT_EQ(src.nextLuma(scratch, v), 1);
    EXPECT_EQ(v.width, 6);
    EXPECT_EQ(v.height, 4);
    EXPECT_EQ(v.pitch, 6);
    EXPECT_EQ(v.time, 0.5);
    ASSERT_EQ(v.y, scratch.y.data());
    EXPECT_EQ(v.y[7], 99);
    ASSERT_EQ(src.nextLuma(scratch, v), 1);
    EXPECT_EQ(v.y, nullptr);
    EXPECT_EQ(src.nextLuma(scratch, v), 0);
}

} // namespace
