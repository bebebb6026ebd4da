/*
 * Checks the picture type, its conversions from RGBA bytes to planes and from planes to an image,
 * and the helper that splits rows over threads. Expected samples come from the three integer
 * formulas below and are mostly compared exactly, so even one level of difference in luma fails.
 * The pictures are small or regular enough that each result can be worked out by hand. The
 * null-image cases and the call counts fix the limits that callers of these functions can rely on.
 */
#include "Media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

using velk::Frame;

// Weights are fractions of 65536, and adding 32768 rounds to nearest. They sum to 56284, so white
// gives (56284 * 255 + 32768) >> 16 = 219, plus 16 makes 235, and black gives 16. Byte inputs stay
// in that range, which is why there is no clamp.
int lumaOf(int r, int g, int b)
{
    return ((11966 * r + 40254 * g + 4064 * b + 32768) >> 16) + 16;
}

// The weights sum to -1, which the rounding swallows, so a grey lands on 128. Negative sums need a
// shift that rounds down: pure red gives -1649212 >> 16 = -26, hence 102.
int cbOf(int r, int g, int b)
{
    return std::clamp(((-6596 * r - 22189 * g + 28784 * b + 32768) >> 16) + 128, 0, 255);
}

// Here the weights sum to exactly 0, so a grey is again 128; pure red gives 7372688 >> 16 = 112,
// hence 240.
int crOf(int r, int g, int b)
{
    return std::clamp(((28784 * r - 26145 * g - 2639 * b + 32768) >> 16) + 128, 0, 255);
}

TEST(Frame, AllocSizesPlanesAndKeepsTheRest)
{
    Frame f;
    f.matrix = 601;
    f.fullRange = true;
    f.time = 2.5;
    f.alloc(5, 3, true);
    EXPECT_EQ(f.y.size(), 15u);
    EXPECT_EQ(f.cb.size(), 6u); // 3 x 2
    EXPECT_EQ(f.cr.size(), 6u);
    EXPECT_EQ(f.alpha.size(), 15u);
    f.y[0] = 77;
    // Growing from 15 to 20 samples must keep the old ones and zero the new ones. Turning alpha
    // off must empty its plane, not just leave it unused.
    f.alloc(5, 4, false);
    EXPECT_EQ(f.y[0], 77);
    EXPECT_EQ(f.y[19], 0);
    EXPECT_TRUE(f.alpha.empty());
    EXPECT_EQ(f.matrix, 601);
    EXPECT_TRUE(f.fullRange);
    EXPECT_EQ(f.time, 2.5);
}

// 3 x 3: chroma 2 x 2; the last column and row average with themselves.
TEST(RgbaToFrame, OddSizeRepeatsTheEdge)
{
    const uchar px[9][4] = {{255, 0, 0, 255},   {0, 255, 0, 255}, {10, 20, 30, 255},
                            {0, 0, 255, 255},   {50, 50, 50, 255}, {200, 100, 0, 255},
                            {90, 180, 45, 255}, {1, 2, 3, 255},   {250, 250, 10, 255}};
    std::vector<uchar> rgba(3 * 3 * 4);
    for (int i = 0; i < 9; ++i) std::copy(px[i], px[i] + 4, rgba.begin() + i * 4);
    Frame f;
    // The conversion has to keep the time but overwrite matrix and range, so both start with
    // values it must not leave behind.
    f.time = 7;
    f.matrix = 601;
    f.fullRange = true;
    velk::rgbaToFrame(rgba.data(), 12, 3, 3, false, f);
    ASSERT_EQ(f.width, 3);
    ASSERT_EQ(f.cb.size(), 4u);
    EXPECT_TRUE(f.alpha.empty());
    EXPECT_EQ(f.matrix, 709);
    EXPECT_FALSE(f.fullRange);
    EXPECT_EQ(f.time, 7);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f.y[size_t(i)], lumaOf(px[i][0], px[i][1], px[i][2])) << i;
    // Mean of four pixels with half added before the division, the rounding used when no alpha
    // weighs in.
    auto avg = [&](std::initializer_list<int> idx, int c) {
        int s = 0;
        for (int i : idx) s += px[i][c];
        return (s + 2) / 4;
    };
    // Each entry lists the four source pixels of one chroma sample. At (1, 0) only column 2
    // exists, so pixels 2 and 5 count twice: red is (10 + 10 + 200 + 200 + 2) / 4 = 105.
    struct {
        int cx, cy;
        std::initializer_list<int> idx;
    } samples[] = {{0, 0, {0, 1, 3, 4}}, {1, 0, {2, 2, 5, 5}}, {0, 1, {6, 7, 6, 7}}, {1, 1, {8, 8, 8, 8}}};
    for (const auto& s : samples) {
        const int r = avg(s.idx, 0), g = avg(s.idx, 1), b = avg(s.idx, 2);
        EXPECT_EQ(f.cb[size_t(s.cy * 2 + s.cx)], cbOf(r, g, b)) << s.cx << "," << s.cy;
        EXPECT_EQ(f.cr[size_t(s.cy * 2 + s.cx)], crOf(r, g, b)) << s.cx << "," << s.cy;
    }
}

TEST(RgbaToFrame, AlphaWeightsChroma)
{
    // Opaque red beside three transparent greens: chroma follows the opaque pixel.
    const uchar mixed[16] = {255, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0};
    Frame f;
    velk::rgbaToFrame(mixed, 8, 2, 2, true, f);
    ASSERT_EQ(f.alpha.size(), 4u);
    EXPECT_EQ(f.alpha[0], 255);
    EXPECT_EQ(f.alpha[3], 0);
    // A pixel weighs its alpha plus 1: 256 for the opaque one and 1 for each transparent one, 259
    // together. Red becomes (65280 + 129) / 259 = 252 and green (765 + 129) / 259 = 3.
    const int n = 256 + 3;
    const int r = (255 * 256 + n / 2) / n, g = (3 * 255 + n / 2) / n;
    EXPECT_EQ(f.cb[0], cbOf(r, g, 0));
    EXPECT_EQ(f.cr[0], crOf(r, g, 0));

    // Fully transparent: all weights 1, a plain average with half added before dividing.
    const uchar clear[16] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    velk::rgbaToFrame(clear, 8, 2, 2, true, f);
    EXPECT_EQ(f.cr[0], crOf(1, 0, 0));
    // Without alpha the alpha bytes are ignored: the same average.
    Frame g2;
    velk::rgbaToFrame(mixed, 8, 2, 2, false, g2);
    EXPECT_TRUE(g2.alpha.empty());
    EXPECT_EQ(g2.cr[0], crOf((255 + 2) / 4, (3 * 255 + 2) / 4, 0));
}

TEST(RgbaToFrame, RowStrideAndLargePictures)
{
    // 130 rows: split over threads; a padded stride must be honoured.
    const int w = 33, h = 130, stride = w * 4 + 12;
    // The 12 spare bytes per row keep 0xEE, so a reader that takes width * 4 as the stride picks
    // up wrong pixels from the second row on.
    std::vector<uchar> rgba(size_t(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uchar* p = &rgba[size_t(y) * stride + x * 4];
            // The largest values are 224, 129 and 161, so no cast wraps and the check below can
            // pass the same plain integers to lumaOf.
            p[0] = uchar(x * 7), p[1] = uchar(y), p[2] = uchar(x + y), p[3] = 255;
        }
    Frame f;
    velk::rgbaToFrame(rgba.data(), stride, w, h, false, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(f.y[size_t(y) * w + x], lumaOf(x * 7, y, x + y)) << x << "," << y;
}

TEST(FrameToImage, SizesAndSteps)
{
    Frame f;
    f.alloc(1920, 1080, false);
    // Neutral chroma leaves a pure grey picture, so only luma decides the colours checked below.
    std::fill(f.cb.begin(), f.cb.end(), 128);
    std::fill(f.cr.begin(), f.cr.end(), 128);
    // Zero or less means no limit, and a limit at or above the width never enlarges.
    for (int maxW : {0, -5, 1920, 4000}) {
        const QImage img = velk::frameToImage(f, maxW);
        EXPECT_EQ(img.size(), QSize(1920, 1080)) << maxW;
        EXPECT_EQ(img.format(), QImage::Format_ARGB32_Premultiplied);
    }
    // The step is the width divided by the limit, rounded up: 1920 / 500 gives 4. One pixel below
    // full width already gives step 2 and halves the picture.
    EXPECT_EQ(velk::frameToImage(f, 500).size(), QSize(480, 270)); // step 4
    EXPECT_EQ(velk::frameToImage(f, 1919).size(), QSize(960, 540));
    Frame odd;
    odd.alloc(7, 5, false);
    EXPECT_EQ(velk::frameToImage(odd, 3).size(), QSize(3, 2)); // step 3: ceil(7/3) x ceil(5/3)

    // Nearest sample: the top-left pixel of each block.
    f.fullRange = true;
    f.y[size_t(4) * 1920 + 8] = 255; // output pixel (2, 1) at step 4
    f.y[size_t(5) * 1920 + 9] = 255; // inside the block, not sampled
    const QImage small = velk::frameToImage(f, 500);
    EXPECT_EQ(small.pixel(2, 1), 0xFFFFFFFFu);
    EXPECT_EQ(small.pixel(2, 2), 0xFF000000u);
}

TEST(FrameToImage, LevelsMatricesAndAlpha)
{
    Frame f;
    f.alloc(4, 2, true);
    std::fill(f.cb.begin(), f.cb.end(), 128);
    std::fill(f.cr.begin(), f.cr.end(), 128);
    std::fill(f.alpha.begin(), f.alpha.end(), 255);
    // Black and white levels per range. The samples 0 and 255 lie outside 16 to 235 in the limited
    // case and must clamp instead of wrapping.
    struct {
        bool full;
        int black, white;
    } ranges[] = {{true, 0, 255}, {false, 16, 235}};
    for (const auto& r : ranges) {
        f.fullRange = r.full;
        f.y = {uint8_t(r.black), uint8_t(r.white), 0, 255, uint8_t(r.black), uint8_t(r.white), 0, 255};
        // With chroma at 128 the matrix has no influence, so both must give the same greys.
        for (int m : {601, 709}) {
            f.matrix = m;
            const QImage img = velk::frameToImage(f, 0);
            EXPECT_EQ(img.pixel(0, 0), 0xFF000000u) << r.full << m;
            EXPECT_EQ(img.pixel(1, 0), 0xFFFFFFFFu) << r.full << m;
            EXPECT_EQ(img.pixel(2, 0), 0xFF000000u) << "clamped below";
            EXPECT_EQ(img.pixel(3, 0), 0xFFFFFFFFu) << "clamped above";
        }
    }
    // Alpha 0 gives the word 0; a half alpha premultiplies.
    f.fullRange = true;
    f.y = {255, 255, 255, 255, 255, 255, 255, 255};
    f.alpha = {0, 128, 255, 1, 0, 0, 0, 0};
    const QImage img = velk::frameToImage(f, 0);
    EXPECT_EQ(img.pixel(0, 0), 0u);
    EXPECT_EQ(img.pixel(1, 0), 0x80808080u);
    EXPECT_EQ(img.pixel(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(img.pixel(3, 0), 0x01010101u);

    // A saturated colour differs between the matrices, and 709 brings our own conversion's red back.
    const uchar red[4] = {255, 0, 0, 255};
    Frame c;
    velk::rgbaToFrame(red, 4, 1, 1, false, c);
    const QRgb back709 = velk::frameToImage(c, 0).pixel(0, 0);
    // Red is stored as 63, 102, 240; rounding to whole levels there and back costs a little, hence
    // the tolerance.
    EXPECT_NEAR(qRed(back709), 255, 2);
    EXPECT_NEAR(qGreen(back709), 0, 2);
    EXPECT_NEAR(qBlue(back709), 0, 2);
    c.matrix = 601;
    EXPECT_NE(velk::frameToImage(c, 0).pixel(0, 0), back709);
    c.matrix = 2020; // anything but 601 reads as 709
    EXPECT_EQ(velk::frameToImage(c, 0).pixel(0, 0), back709);
}

TEST(FrameToImage, UnusableFramesGiveNullImages)
{
    Frame f;
    EXPECT_TRUE(velk::frameToImage(f, 0).isNull());
    f.alloc(4, 4, false);
    f.y.clear();
    EXPECT_TRUE(velk::frameToImage(f, 0).isNull());
    // A fresh alloc restores the planes, so each case breaks just one thing.
    f.alloc(4, 4, false);
    f.cb.resize(1); // planes that do not fit the size are never read past their end
    EXPECT_TRUE(velk::frameToImage(f, 0).isNull());
    f.alloc(4, 4, true);
    f.alpha.resize(3);
    EXPECT_TRUE(velk::frameToImage(f, 0).isNull());
    f.alloc(4, 4, false);
    f.width = 0;
    EXPECT_TRUE(velk::frameToImage(f, 0).isNull());
}

TEST(ParallelRows, EveryRowOnceInBands)
{
    // 63, 64 and 65 straddle the size from which work is split; 1081 does not divide evenly.
    for (int rows : {0, 1, 63, 64, 65, 1000, 1081}) {
        std::vector<std::atomic<int>> seen(size_t(std::max(rows, 1)));
        std::mutex m;
        std::set<std::thread::id> threads;
        int calls = 0;
        // A failed ASSERT only leaves this lambda; the row check after the call still runs.
        velk::parallelRows(rows, [&](int a, int b) {
            ASSERT_LE(0, a);
            ASSERT_LE(a, b);
            ASSERT_LE(b, rows);
            for (int r = a; r < b; ++r) seen[size_t(r)]++;
            std::lock_guard<std::mutex> lock(m);
            threads.insert(std::this_thread::get_id());
            ++calls;
        });
        for (int r = 0; r < rows; ++r) ASSERT_EQ(seen[size_t(r)].load(), 1) << rows << " row " << r;
        const unsigned hw = std::thread::hardware_concurrency();
        // Zero rows still make one call, with an empty band. hardware_concurrency may return 0
        // when unknown, which counts as a single core here.
        if (rows < 64 || hw <= 1) {
            EXPECT_EQ(calls, 1) << rows;
            EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u) << "small jobs run on the caller";
        } else {
            // Calls are counted instead of distinct thread ids, because an id may be reused once
            // its thread has ended.
            EXPECT_LE(calls, int(std::min(hw, 8u))) << rows;
            EXPECT_GE(calls, 2) << rows;
            EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        }
    }
}

} // namespace
