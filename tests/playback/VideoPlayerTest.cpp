// The background picture player on generated recordings whose pictures carry their own index.
#include "Playback.h"

#include "RecGen.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <pthread.h>
#include <ctime>

using namespace ondrix;
using namespace std::chrono_literals;

namespace {

// 60 pictures per second, so picture k lies at k / 60 s.
constexpr int kFps = 60;

recgen::Recording indexedSpec(int width, int height, double duration, double keyint)
{
    recgen::Recording spec;
    spec.duration = duration;
    spec.picture.width = width;
    spec.picture.height = height;
    spec.picture.fpsNum = kFps;
    spec.picture.frameIndex = true;
    spec.picture.keyint = keyint;
    return spec;
}

int indexOf(const QImage& image)
{
    if (image.isNull()) return -2;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    return recgen::readFrameIndex(grey.constBits(), int(grey.bytesPerLine()), grey.width(), grey.height());
}

class VideoPlayerTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        dir = new recgen::TempDir;
        std::string error;
        // 4 s at 320x180, a key frame every second.
        small = dir->file("indexed.mp4");
        ASSERT_TRUE(recgen::write(indexedSpec(320, 180, 4.0, 1.0), small, &error)) << error;
        // Long stretches between key frames, so that a seek takes a while to decode.
        slow = dir->file("slow.mp4");
        ASSERT_TRUE(recgen::write(indexedSpec(1280, 720, 5.0, 5.0), slow, &error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override
    {
        player = std::make_unique<VideoPlayer>([this] { ++frames; });
    }
    void TearDown() override { player->close(); }

    // Pumps events until the newest request is served; its notification is queued by then, so one more round
    // of events delivers it.
    bool settle(std::chrono::milliseconds limit = 10000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!player->settled()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        QCoreApplication::processEvents();
        return true;
    }

    // CPU time the worker thread has used so far.
    double workerCpu()
    {
        clockid_t id;
        timespec ts{};
        if (pthread_getcpuclockid(player->worker.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
            return -1;
        return double(ts.tv_sec) + ts.tv_nsec / 1e9;
    }

    // Requests a far target and returns once the worker is provably decoding towards it (it has spent CPU time
    // since the request, which an idle worker never does), however late the scheduler lets it run.
    bool startLongDecode(double t)
    {
        const double idle = workerCpu();
        player->request(t, 0);
        const auto end = std::chrono::steady_clock::now() + 10000ms;
        while (workerCpu() < idle + 0.002) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Requests a time and waits for it; the index of the picture shown then.
    int show(double t, int width = 0)
    {
        player->request(t, width);
        EXPECT_TRUE(settle()) << "request " << t << " never served";
        return indexOf(player->image());
    }

    static recgen::TempDir* dir;
    static std::string small;
    static std::string slow;
    std::unique_ptr<VideoPlayer> player;
    int frames = 0;
};

recgen::TempDir* VideoPlayerTest::dir = nullptr;
std::string VideoPlayerTest::small;
std::string VideoPlayerTest::slow;

} // namespace

TEST_F(VideoPlayerTest, OpenServesAnEmptyPictureFirst)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(player->image().isNull());
    EXPECT_EQ(player->imageTime(), -1);
    EXPECT_TRUE(player->before());
    EXPECT_EQ(frames, 1);
}

TEST_F(VideoPlayerTest, ServesForwardAndBackwardRequests)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());

    EXPECT_EQ(show(0.0), 0);
    EXPECT_DOUBLE_EQ(player->imageTime(), 0.0);
    EXPECT_FALSE(player->before());

    struct Step {
        double time;
        int index;
    };
    const Step steps[] = {
        {1.0 / kFps, 1},           // the next picture
        {0.5, 30},                 // half a second ahead
        {0.5 + 0.9 / kFps, 30},    // still the same picture
        {2.2, 132},                // more than a second ahead
        {2.0, 120},                // a little back
        {0.25, 15},                // far back
        {3.99, 239},               // the last picture
    };
    for (const Step& s : steps) {
        EXPECT_EQ(show(s.time), s.index) << "at " << s.time;
        EXPECT_NEAR(player->imageTime(), s.index / double(kFps), 0.001) << "at " << s.time;
    }
}

TEST_F(VideoPlayerTest, SamePictureIsNotPublishedAgain)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(1.0), 60);
    const int before = frames;
    EXPECT_EQ(show(1.0 + 0.5 / kFps), 60);
    EXPECT_EQ(frames, before);
    // A different width is a new picture of the same time.
    player->request(1.0 + 0.5 / kFps, 160);
    ASSERT_TRUE(settle());
    EXPECT_EQ(player->image().width(), 160);
    EXPECT_EQ(frames, before + 1);
}

TEST_F(VideoPlayerTest, RequestsBeforeAndAfterTheVideo)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(1.0), 60);

    const int before = frames;
    player->request(-0.5, 0);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(player->image().isNull());
    EXPECT_EQ(player->imageTime(), -1);
    EXPECT_EQ(frames, before + 1);
    EXPECT_EQ(show(0.0), 0);

    // Past the end: the last picture.
    EXPECT_EQ(show(100.0), 239);
    EXPECT_EQ(show(std::numeric_limits<double>::infinity()), 239);
}

TEST_F(VideoPlayerTest, BackwardSeekAfterTheEndShowsTheRightPictures)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(100.0), 239);
    // Back to a second, then a little forward: the stream is readable again after the seek.
    EXPECT_EQ(show(1.0), 60);
    EXPECT_EQ(show(1.1), 66);
    EXPECT_EQ(show(1.5), 90);
    EXPECT_EQ(show(3.99), 239);
    EXPECT_EQ(show(3.5), 210);
}

TEST_F(VideoPlayerTest, TimeThatIsNotANumberIsIgnored)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(1.0), 60);
    const int before = frames;
    player->request(std::nan(""), 0);
    EXPECT_TRUE(player->settled());
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(settle());
    EXPECT_EQ(indexOf(player->image()), 60);
    EXPECT_EQ(frames, before);
    // The player still answers afterwards.
    EXPECT_EQ(show(1.5), 90);
}

TEST_F(VideoPlayerTest, NewestRequestWins)
{
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    for (int k = 1; k <= 40; ++k) player->request(k * 0.09, 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(indexOf(player->image()), 216);  // 3.6 s
    EXPECT_NEAR(player->imageTime(), 3.6, 0.001);
    // Far fewer pictures than requests were published.
    EXPECT_LT(frames, 20);
}

TEST_F(VideoPlayerTest, EarlierRequestAbandonsALongDecode)
{
    player->open(QString::fromStdString(slow));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(0.0), 0);
    // 4.9 s lies more than a second ahead: a seek to the only key frame and about 300 pictures to decode.
    const int before = frames;
    ASSERT_TRUE(startLongDecode(4.9));
    ASSERT_FALSE(player->settled()) << "the decode finished too early for this test";
    player->request(0.25, 0);  // before the pictures decoded so far: the long decode is given up
    ASSERT_TRUE(settle());
    EXPECT_EQ(indexOf(player->image()), 15);
    EXPECT_EQ(frames, before + 1);  // only the answer to the newest request
}

TEST_F(VideoPlayerTest, LaterRequestLetsALongDecodeFinishFirst)
{
    player->open(QString::fromStdString(slow));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(0.0), 0);
    const int before = frames;
    ASSERT_TRUE(startLongDecode(4.9));
    ASSERT_FALSE(player->settled()) << "the decode finished too early for this test";
    player->request(4.95, 0);  // needs no earlier picture: 4.9 s is published first, then 4.95 s
    ASSERT_TRUE(settle());
    EXPECT_EQ(indexOf(player->image()), 297);
    EXPECT_EQ(frames, before + 2);
}

TEST_F(VideoPlayerTest, UnreadableFileStaysSilent)
{
    player->open(QString::fromStdString(dir->file("missing.mp4")));
    player->request(1.0, 0);
    EXPECT_FALSE(settle(300ms));
    EXPECT_TRUE(player->image().isNull());
    EXPECT_EQ(frames, 0);
    player->close();
    EXPECT_FALSE(player->settled());
}

TEST_F(VideoPlayerTest, CloseReopenAndDestroyWhileBusy)
{
    // Closing in the middle of a long decode ends the worker and empties the picture.
    player->open(QString::fromStdString(slow));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(0.0), 0);
    ASSERT_TRUE(startLongDecode(4.9));
    player->close();
    EXPECT_TRUE(player->image().isNull());

    // Opening twice in a row: the second file is the one served.
    player->open(QString::fromStdString(slow));
    player->request(2.0, 0);
    player->open(QString::fromStdString(small));
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(1.0), 60);

    // A player destroyed with its notification still queued: the notification is dropped with it.
    int late = 0;
    auto other = std::make_unique<VideoPlayer>([&late] { ++late; });
    other->open(QString::fromStdString(small));
    other->request(0.5, 0);
    const auto end = std::chrono::steady_clock::now() + 10000ms;
    while (!other->settled() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(other->settled());
    other.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(late, 0);
}
