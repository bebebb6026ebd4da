#include "FakeSource.h"
#include "SourceMf.h"
#include "SyncMedia.h"

#include "Localize.h"
#include "RecGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using ondrix::AreaResult;
using ondrix::LumaScan;
using ondrix::kGridCells;
using ondrix::kGridCols;

namespace {

FakeSource pictures(int w, int h, int count, uint8_t luma = 100)
{
    FakeSource src(48000, 2);
    src.info.width = w;
    src.info.height = h;
    src.info.fps = 60;
    for (int i = 0; i < count; ++i)
        src.addPicture(w, h, luma, i / 60.0);
    return src;
}

// Pictures whose luma equals the column index (mod 256), so a region's mean tells which columns it holds.
FakeSource ramps(int w, int h, int count)
{
    FakeSource src = pictures(w, h, count);
    for (velk::Frame& f : src.frames)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f.y[y * w + x] = static_cast<uint8_t>(x);
    return src;
}

QPolygonF rect(double x0, double y0, double x1, double y1)
{
    return QPolygonF({QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y1), QPointF(x0, y1)});
}

// A scan of `pictures` pictures of 1920 x 1080 in which the listed cells alternate between 16 and 235.
LumaScan flashingCells(const std::vector<int>& cells, int pictures = 12)
{
    LumaScan s;
    s.width = 1920;
    s.height = 1080;
    s.fps = 60;
    for (int p = 0; p < pictures; ++p) {
        s.times.push_back(p / 60.0);
        for (int i = 0; i < kGridCells; ++i)
            s.grid.push_back(16 * 64);
        for (int c : cells)
            s.grid[p * kGridCells + c] = (p % 2 ? 235 : 16) * 64;
    }
    return s;
}

// The reference of a block's pixel change: the mean distance of the changes of its sampled pixels (every 4th of
// every 4th row) against the picture before from their median; where more than half of them lie beyond 32 codes (a
// flash), from 0. Checked for every block of picture p of the scan.
void expectPixelChanges(const LumaScan& scan, size_t p, const std::vector<uint8_t>& before,
                        const std::vector<uint8_t>& now, int w, int h)
{
    std::vector<std::vector<int>> change(ondrix::kChangeBlocks);
    for (int y = 0; y < h; y += 4)
        for (int x = 0; x < w; x += 4) {
            const size_t block =
                size_t(y) * ondrix::kChangeRows / h * ondrix::kChangeCols + size_t(x) * ondrix::kChangeCols / w;
            const size_t at = size_t(y) * w + x;
            change[block].push_back(int(now[at]) - int(before[at]));
        }
    for (int b = 0; b < ondrix::kChangeBlocks; ++b) {
        std::vector<int> d = change[size_t(b)];
        std::nth_element(d.begin(), d.begin() + ptrdiff_t(d.size() / 2), d.end());
        const int median = d.empty() ? 0 : d[d.size() / 2];
        const size_t below = size_t(std::count_if(d.begin(), d.end(), [](int v) { return v < -32; }));
        const size_t above = size_t(std::count_if(d.begin(), d.end(), [](int v) { return v > 32; }));
        const int middle = 2 * below >= d.size() || 2 * above >= d.size() ? 0 : median;
        double deviation = 0;
        for (int v : d)
            deviation += std::abs(v - middle);
        ASSERT_NEAR(scan.pixelChanges[p * ondrix::kChangeBlocks + size_t(b)],
                    d.empty() ? 0.0 : deviation / double(d.size()), 1e-5)
            << "picture " << p << " block " << b;
    }
}

} // namespace

TEST(LumaScan, GridOfFullHdPicture)
{
    FakeSource src = pictures(1920, 1080, 10, 235);
    LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
    EXPECT_EQ(scan.width, 1920);
    EXPECT_EQ(scan.height, 1080);
    EXPECT_DOUBLE_EQ(scan.fps, 60);
    ASSERT_EQ(scan.times.size(), 10u);
    ASSERT_EQ(scan.grid.size(), 10u * kGridCells);
    for (uint16_t g : scan.grid)
        ASSERT_EQ(g, 15040);
    EXPECT_TRUE(scan.area.empty());
}

TEST(LumaScan, GridCellsSampleEverySecondPixel)
{
    // 192 x 108: every cell is 2 x 2 pixels and samples only its top-left one.
    FakeSource src = pictures(192, 108, 10, 0);
    for (velk::Frame& f : src.frames)
        for (int y = 0; y < 108; ++y)
            for (int x = 0; x < 192; ++x)
                f.y[y * 192 + x] = (x % 2 || y % 2) ? 255 : static_cast<uint8_t>(x / 2 + y / 2);
    LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
    EXPECT_EQ(scan.grid[0], 0);
    EXPECT_EQ(scan.grid[5], 5 * 64);
    EXPECT_EQ(scan.grid[3 * kGridCols + 7], 10 * 64);

    // Below 96 x 54 pixels some cells sample nothing and read 0.
    FakeSource tiny = pictures(50, 30, 10, 200);
    ASSERT_TRUE(ondrix::scanVideoFrom(tiny, nullptr, scan));
    EXPECT_EQ(scan.grid[0], 200 * 64);
    EXPECT_EQ(scan.grid[1], 0);  // column 1 holds pixel x = 1 only, which is not sampled
}

// Every cell is the rounded mean (x 64) of the pixels at even rows and even columns whose cell it is, and every
// block's change the mean distance of the changes of its pixels at every 4th row and column against the picture
// before from their median;
// the scan's sums per band must give exactly that for any size, including odd ones and bands too deep for 16-bit
// sums.
TEST(LumaScan, GridEqualsMeanOfSampledPixels)
{
    // Bright pictures fill the sums of deep bands beyond 16 bits.
    const struct {
        int w, h;
        bool bright;
    } sizes[] = {{1920, 1080, false}, {1921, 1081, false}, {97, 55, false}, {50, 30, false},
                 {333, 187, true},    {96, 28000, true},   {7, 40000, true}};
    uint32_t seed = 12345;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const int w = size.w, h = size.h;
        FakeSource src = pictures(w, h, 10);
        for (velk::Frame& f : src.frames)
            for (uint8_t& v : f.y) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<uint8_t>(size.bright ? 255 - (seed >> 29) : seed >> 24);
            }
        const auto frames = src.frames;  // the scan takes the source's frames
        LumaScan scan;
        ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
        ASSERT_EQ(scan.grid.size(), frames.size() * kGridCells);
        for (size_t p = 0; p < frames.size(); ++p) {
            std::vector<uint64_t> sum(kGridCells, 0), n(kGridCells, 0);
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2) {
                    const size_t cell = size_t(y) * ondrix::kGridRows / h * kGridCols + size_t(x) * kGridCols / w;
                    sum[cell] += frames[p].y[size_t(y) * w + x];
                    ++n[cell];
                }
            for (int i = 0; i < kGridCells; ++i) {
                const uint16_t expected = n[i] ? uint16_t((sum[i] * 64 + n[i] / 2) / n[i]) : 0;
                ASSERT_EQ(scan.grid[p * kGridCells + i], expected) << "picture " << p << " cell " << i;
            }
            if (p == 0)
                continue;
            expectPixelChanges(scan, p, frames[p - 1].y, frames[p].y, w, h);
        }
    }
}

// The pixel changes as a camera's pictures make them, against the reference: light that holds (noise only), light
// that moves as a whole (a lamp, the exposure; most blocks' middle off 0, so their changes are counted one by one),
// a flash over part of the picture (blocks beyond 32 codes wholly, in part, or just under half), and noise so strong
// that changes reach beyond 32 codes by chance; at sizes whose rows end between the sixteen samples the scan compares
// at once, and whose block rows hold more sampled rows than its byte counts take in one go.
TEST(LumaScan, PixelChangesOfCameraPicturesEqualTheReference)
{
    struct Kind {
        const char* name;
        int noise, light;      // noise (each pixel up to this either way), light added to every pixel
        int flashX, flashW;    // a flash this much brighter (0: none) over columns [flashX, flashX + flashW)
        int flash;
    };
    const Kind kinds[] = {
        {"light that holds", 3, 0, 0, 0, 0},
        {"light that moves by 3", 2, 3, 0, 0, 0},
        {"light that moves by -7", 4, -7, 0, 0, 0},
        {"a flash over a block and a half", 2, 0, 40, 170, 120},
        {"a flash over just under half of a block", 1, 0, 0, 9, -90},
        {"a flash in light that moves", 3, 5, 100, 60, 80},
        {"noise beyond 32 codes", 40, 0, 0, 0, 0},
        {"light that moves under strong noise", 30, 12, 0, 0, 0},
    };
    struct Size {
        int w, h;
    } const sizes[] = {{1920, 1080}, {333, 187}, {258, 40}, {40, 12000}};
    uint32_t seed = 777;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Size& size : sizes) {
        const int w = size.w, h = size.h;
        // Pictures alternate between a textured one and that one as each kind changes it.
        FakeSource src = pictures(w, h, 2 * int(std::size(kinds)) + 1);
        std::vector<uint8_t> texture(size_t(w) * size_t(h));
        for (uint8_t& v : texture)
            v = uint8_t(60 + random() % 120);
        for (size_t p = 0; p < src.frames.size(); ++p) {
            std::vector<uint8_t>& y = src.frames[p].y;
            if (p % 2 == 0) {
                y = texture;
                continue;
            }
            const Kind& k = kinds[p / 2];
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    int v = texture[size_t(row) * w + x] + k.light + int(random() % uint32_t(2 * k.noise + 1)) - k.noise;
                    if (x >= k.flashX && x < k.flashX + k.flashW)
                        v += k.flash;
                    y[size_t(row) * w + x] = uint8_t(std::clamp(v, 0, 255));
                }
        }
        const auto frames = src.frames;
        LumaScan scan;
        ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
        for (size_t p = 1; p < frames.size(); ++p) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ": " + kinds[(p - 1) / 2].name +
                         (p % 2 ? "" : " (and back)"));
            expectPixelChanges(scan, p, frames[p - 1].y, frames[p].y, w, h);
        }
    }
}

TEST(LumaScan, PicturesOfAnotherSizeAreSkipped)
{
    FakeSource src = pictures(64, 36, 10);
    src.addPicture(32, 18, 50, 0.5);
    src.addPicture(64, 36, 50, 0.6);
    LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
    ASSERT_EQ(scan.times.size(), 11u);
    EXPECT_DOUBLE_EQ(scan.times.back(), 0.6);

    FakeSource few = pictures(64, 36, 9);
    for (int i = 0; i < 5; ++i)
        few.addPicture(128, 72, 50, 1.0 + i);
    QString error;
    EXPECT_FALSE(ondrix::scanVideoFrom(few, nullptr, scan, &error));
    EXPECT_EQ(error, velk::L("Too few frames in the recording."));
}

TEST(LumaScan, PixelChangesOfSampledPixelsPerBlock)
{
    // 128 x 72 pixels: every 4th pixel of every 4th row is sampled, 2 x 2 samples in each of the 16 x 9 blocks.
    FakeSource src = pictures(128, 72, 12);
    auto set = [&](size_t picture, int x, int y, uint8_t v) { src.frames[picture].y[size_t(y) * 128 + x] = v; };
    set(1, 0, 0, 108);    // a sampled pixel of block 0, whose level does not move: its change is 8 / 4
    set(1, 1, 0, 200);    // not sampled
    set(1, 124, 68, 60);  // the last block's last sample: 40 / 4
    set(2, 0, 0, 108);    // as picture 1: no change
    set(2, 1, 0, 200);
    set(2, 124, 68, 60);
    for (uint8_t& v : src.frames[4].y)
        v = 103;          // everything 3 brighter: the light moved as a whole, nothing else changed
    // A picture of another size between 4 and 5 is left out: picture 5 changes against picture 4.
    src.frames.insert(src.frames.begin() + 5, pictures(64, 36, 1).frames.front());
    LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
    ASSERT_EQ(scan.times.size(), 12u);
    ASSERT_EQ(scan.pixelChanges.size(), 12u * ondrix::kChangeBlocks);
    ASSERT_EQ(scan.kinds.size(), 12u);
    auto block = [&](size_t picture, int b) { return scan.pixelChanges[picture * ondrix::kChangeBlocks + size_t(b)]; };
    const int last = ondrix::kChangeBlocks - 1;
    for (int b = 0; b <= last; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(block(0, b), 0.0f);
        EXPECT_FLOAT_EQ(block(1, b), b == 0 ? 2.0f : b == last ? 10.0f : 0.0f);
        EXPECT_EQ(block(2, b), 0.0f);
        EXPECT_FLOAT_EQ(block(3, b), b == 0 ? 2.0f : b == last ? 10.0f : 0.0f);
        EXPECT_EQ(block(4, b), 0.0f);
        EXPECT_EQ(block(5, b), 0.0f);
        EXPECT_EQ(block(6, b), 0.0f);
    }
    const std::vector<float> changes = ondrix::pictureChanges(scan);
    ASSERT_EQ(changes.size(), 12u);
    EXPECT_FLOAT_EQ(changes[1], 12.0f / ondrix::kChangeBlocks);
    EXPECT_EQ(changes[4], 0.0f);
    EXPECT_EQ(changes[6], 0.0f);
    // The light as a whole: only picture 4 and the one after it (back to 100) moved, by 3 codes each way; a few
    // single pixels move no band.
    const std::vector<float> shifts = ondrix::pictureShifts(scan);
    ASSERT_EQ(shifts.size(), 12u);
    for (size_t p = 0; p < shifts.size(); ++p)
        EXPECT_FLOAT_EQ(shifts[p], p == 4 || p == 5 ? 3.0f : 0.0f) << "picture " << p;
}

TEST(LumaScan, LightThatMovesAsAWhole)
{
    // How far a picture's light moved as a whole against the one before: a lamp moves every part of the picture, a
    // rolling shutter catches it band by band (rows read at different times), something passing by moves a part.
    struct Case {
        const char* name;
        int width, height;
        std::function<int(int x, int y)> change;  // luma added to the second picture at (x, y)
        float shift;
    };
    const Case cases[] = {
        {"all brighter by 5", 320, 180, [](int, int) { return 5; }, 5.0f},
        {"all darker by 2", 320, 180, [](int, int) { return -2; }, 2.0f},
        {"upper rows brighter, lower darker (a rolling shutter)", 320, 180,
         [](int, int y) { return y < 90 ? 4 : -4; }, 4.0f},
        {"a third of every row (someone walking by)", 320, 180, [](int x, int) { return x < 100 ? 60 : 0; }, 0.0f},
        {"a small picture, all brighter by 3", 64, 36, [](int, int) { return 3; }, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource src = pictures(c.width, c.height, 12);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                src.frames[5].y[size_t(y) * c.width + x] = uint8_t(100 + c.change(x, y));
        LumaScan scan;
        ASSERT_TRUE(ondrix::scanVideoFrom(src, nullptr, scan));
        const std::vector<float> shifts = ondrix::pictureShifts(scan);
        ASSERT_EQ(shifts.size(), 12u);
        for (size_t p = 0; p < shifts.size(); ++p)
            EXPECT_FLOAT_EQ(shifts[p], p == 5 || p == 6 ? c.shift : 0.0f) << "picture " << p;
    }
}

// How far each picture's light moved, against the plain definition (the middle, by a full sort, of each band's cells'
// changes; the middle of the bands' sizes): bands that move by less than a code and by more, either way, by exactly
// the edges of what is counted in bins, and pictures so small that some cells hold no sampled pixel.
TEST(LumaScan, PictureShiftsEqualTheReference)
{
    uint32_t seed = 4242;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const int moves[] = {0, 3, -5, 63, 64, -64, -65, 200, -900};  // in the grid's units (a code is 64)
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{120, 70}}) {
        LumaScan scan;
        scan.width = w;
        scan.height = h;
        scan.fps = 60;
        const int pictures = 40;
        for (int p = 0; p < pictures; ++p) {
            scan.times.push_back(p / 60.0);
            for (int i = 0; i < kGridCells; ++i)
                scan.grid.push_back(uint16_t(4000 + random() % 200));
        }
        // Each band of each picture moves by one of the moves, spread by up to that much again.
        for (int p = 1; p < pictures; ++p)
            for (int b = 0; b < 9; ++b) {
                const int move = moves[random() % std::size(moves)], spread = std::abs(move) + 1;
                for (int c = b * 6 * kGridCols; c < (b + 1) * 6 * kGridCols; ++c)
                    scan.grid[size_t(p) * kGridCells + c] = uint16_t(
                        int(scan.grid[size_t(p - 1) * kGridCells + c]) + move + int(random() % uint32_t(spread)) -
                        spread / 2);
            }
        const std::vector<float> shifts = ondrix::pictureShifts(scan);
        std::vector<uint8_t> sampled(kGridCells, 0);
        for (int y = 0; y < h; y += 2)
            for (int x = 0; x < w; x += 2)
                sampled[size_t(y * ondrix::kGridRows / h * kGridCols + x * kGridCols / w)] = 1;
        for (int p = 1; p < pictures; ++p) {
            std::vector<float> bands;
            for (int b = 0; b < 9; ++b) {
                std::vector<int> d;
                for (int c = b * 6 * kGridCols; c < (b + 1) * 6 * kGridCols; ++c)
                    if (sampled[size_t(c)])
                        d.push_back(int(scan.grid[size_t(p) * kGridCells + c]) -
                                    int(scan.grid[size_t(p - 1) * kGridCells + c]));
                std::sort(d.begin(), d.end());
                bands.push_back(std::fabs(float(d[d.size() / 2]) / 64.0f));
            }
            std::sort(bands.begin(), bands.end());
            EXPECT_EQ(shifts[size_t(p)], bands[bands.size() / 2]) << w << "x" << h << " picture " << p;
        }
    }
}

TEST(LumaScan, QuadrilateralInnerHalf)
{
    struct Case {
        const char* name;
        QPolygonF quad;
        bool ok;
        double mean;  // mean column index of the inner pixels
    };
        // No pixel centre lies on its edges (y is off the half grid by a quarter).
    QPolygonF diamond({QPointF(20, 4.25), QPointF(36, 20.25), QPointF(20, 36.25), QPointF(4, 20.25)});
    const Case cases[] = {
        {"square: inner half covers columns 4..11", rect(0, 0, 16, 16), true, 7.5},
        {"16 pixels are enough", rect(0, 0, 8, 8), true, 3.5},
        {"15 pixels are too few", rect(0, 0, 10.4, 7), false, 0},
        {"partly outside: clipped to the picture", rect(-20, -20, 12, 12), true, 1.5},
        {"entirely outside", rect(-80, -80, -40, -40), false, 0},
        {"diamond: symmetric about x = 20", diamond, true, 19.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource src = ramps(64, 36, 10);
        LumaScan scan;
        QString error;
        EXPECT_EQ(ondrix::scanVideoFrom(src, &c.quad, scan, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, velk::L("The marked quadrilateral is too small."));
            continue;
        }
        ASSERT_EQ(scan.area.size(), 10u);
        EXPECT_DOUBLE_EQ(scan.area[0], c.mean);
    }

    // Three or five points: no quadrilateral, no series.
    for (int n : {3, 5}) {
        QPolygonF poly;
        for (int i = 0; i < n; ++i)
            poly << QPointF(10 * std::cos(i * 1.3) + 20, 10 * std::sin(i * 1.3) + 18);
        FakeSource src = ramps(64, 36, 10);
        LumaScan scan;
        ASSERT_TRUE(ondrix::scanVideoFrom(src, &poly, scan));
        EXPECT_TRUE(scan.area.empty());
    }
}

TEST(LumaScan, StopAndDecodeError)
{
    FakeSource src = pictures(64, 36, 40);
    LumaScan scan;
    QString error;
    std::vector<double> asked;
    EXPECT_FALSE(ondrix::scanVideoFrom(src, nullptr, scan, &error, [&](double f) {
        asked.push_back(f);
        return asked.size() < 2;
    }));
    EXPECT_EQ(error, velk::L("cancelled"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_DOUBLE_EQ(asked[0], (7 / 60.0) / 10.0);  // 8th picture's time over the duration

    FakeSource broken = pictures(64, 36, 20);
    broken.videoEndCode = -1;
    EXPECT_FALSE(ondrix::scanVideoFrom(broken, nullptr, scan, &error));
    EXPECT_EQ(error, "picture broke");
}

TEST(LumaScan, GeneratedRecordingGridAndQuadSeries)
{
    recgen::TempDir dir;
    recgen::Recording desc;
    desc.duration = 1.0;
    desc.picture.width = 320;
    desc.picture.height = 180;
    desc.picture.fpsNum = 30;
    recgen::Patch patch;
    patch.x = 160;
    patch.y = 60;
    patch.w = 80;
    patch.h = 60;
    patch.lit = {{0.4, 0.6}};
    desc.picture.patches.push_back(patch);
    const std::string path = dir.file("scan.mp4");
    ASSERT_TRUE(recgen::write(desc, path));

    const QPolygonF quad = rect(160, 60, 240, 120);
    LumaScan scan;
    QString error;
    ASSERT_TRUE(ondrix::scanVideo(QString::fromStdString(path), &quad, scan, &error)) << error.toStdString();
    const std::vector<double> expected = recgen::frameTimes(desc);
    ASSERT_EQ(scan.times.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(scan.times[i], expected[i], 1e-6);
        const bool lit = expected[i] >= 0.4 && expected[i] < 0.6;
        EXPECT_NEAR(scan.area[i], lit ? 235 : 16, 2.0);
        // Cell (row 24, column 54) lies inside the patch (pixels 162..164 x 80..83); cell (5, 5) outside.
        EXPECT_NEAR(scan.grid[i * kGridCells + 24 * kGridCols + 54] / 64.0, lit ? 235 : 16, 2.0);
        EXPECT_NEAR(scan.grid[i * kGridCells + 5 * kGridCols + 5] / 64.0, 16, 2.0);
    }

    // The decoder's kind of each picture: the first is coded by itself, the others from pictures around them.
    ASSERT_EQ(scan.kinds.size(), scan.times.size());
    EXPECT_EQ(scan.kinds.front(), 'I');
    for (size_t i = 1; i < scan.kinds.size(); ++i)
        EXPECT_TRUE(scan.kinds[i] == 'I' || scan.kinds[i] == 'P' || scan.kinds[i] == 'B') << i;
    EXPECT_NE(std::count(scan.kinds.begin(), scan.kinds.end(), 'B'), 0);

    error.clear();
    EXPECT_FALSE(ondrix::scanVideo(QString::fromStdString(dir.file("none.mp4")), nullptr, scan, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(scan.times.empty());
}

namespace {

// A real source seen only through nextVideo: the scan then reads copied frames, the plain way.
struct CopiedFrames : velk::MediaSource {
    std::unique_ptr<velk::MediaSource> inner;
    explicit CopiedFrames(std::unique_ptr<velk::MediaSource> s) : inner(std::move(s)) { info = inner->info; }
    bool seekVideo(double t) override { return inner->seekVideo(t); }
    int nextVideo(velk::Frame& out) override
    {
        const int r = inner->nextVideo(out);
        error = inner->error;
        return r;
    }
    int nextAudio(std::vector<float>& x, double& t) override { return inner->nextAudio(x, t); }
};

} // namespace

// Pictures read in the decoder's buffers (cropped, rows further apart than the width, odd sizes, a converted
// format) give the scan exactly what copied frames give.
TEST(LumaScan, InPlaceReadingMatchesCopiedFrames)
{
    recgen::TempDir dir;
    const struct {
        const char* file;
        recgen::VideoCodec codec;
        int w, h;
    } cases[] = {{"crop.mp4", recgen::VideoCodec::H264, 200, 120},
                 {"odd.mkv", recgen::VideoCodec::Png, 161, 91},
                 {"rle.mov", recgen::VideoCodec::QtRle, 130, 74},
                 {"full.mov", recgen::VideoCodec::Mjpeg, 176, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        recgen::Recording desc;
        desc.duration = 0.5;
        desc.picture.codec = c.codec;
        desc.picture.width = c.w;
        desc.picture.height = c.h;
        desc.picture.fpsNum = 30;
        desc.picture.noise = 8;
        const std::string path = dir.file(c.file);
        ASSERT_TRUE(recgen::write(desc, path));
        const QString file = QString::fromStdString(path);
        const QPolygonF quad = rect(c.w * 0.1, c.h * 0.2, c.w * 0.9, c.h * 0.7);

        LumaScan inPlace, copied;
        QString error;
        ASSERT_TRUE(ondrix::scanVideo(file, &quad, inPlace, &error)) << error.toStdString();
        CopiedFrames plain(velk::openMfSource(file, &error));
        ASSERT_TRUE(ondrix::scanVideoFrom(plain, &quad, copied, &error)) << error.toStdString();
        EXPECT_EQ(inPlace.times, copied.times);
        EXPECT_EQ(inPlace.area, copied.area);
        EXPECT_TRUE(inPlace.grid == copied.grid);
        EXPECT_TRUE(inPlace.pixelChanges == copied.pixelChanges);
        EXPECT_EQ(inPlace.times.size(), recgen::frameTimes(desc).size());
    }
}

TEST(AutoArea, FindsTheFlashingCells)
{
    // 2 x 2 cells at rows 10-11, columns 20-21 of a 1920 x 1080 grid (20 x 20 pixels per cell).
    const std::vector<int> block{10 * kGridCols + 20, 10 * kGridCols + 21, 11 * kGridCols + 20, 11 * kGridCols + 21};
    const LumaScan s = flashingCells(block);
    std::vector<double> series{1, 2, 3};
    const AreaResult r = ondrix::autoArea(s, series);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.area, QRect(400, 200, 40, 40));
    EXPECT_EQ(r.inner, QRect(410, 210, 20, 20));
    EXPECT_EQ(r.lumaSpan, 219);
    ASSERT_EQ(series.size(), 12u);
    EXPECT_DOUBLE_EQ(series[0], 16);
    EXPECT_DOUBLE_EQ(series[1], 235);

    // Three flashing cells are not an area.
    const AreaResult three = ondrix::autoArea(flashingCells({block[0], block[1], block[2]}), series);
    EXPECT_FALSE(three.found);
    EXPECT_TRUE(three.area.isNull());
    EXPECT_EQ(three.lumaSpan, 219);
    EXPECT_TRUE(series.empty());

    // A cell with less than 60 % of the largest range does not count.
    LumaScan weak = flashingCells(block);
    for (size_t p = 1; p < weak.times.size(); p += 2)
        weak.grid[p * kGridCells + block[3]] = static_cast<uint16_t>((16 + 0.59 * 219) * 64);
    EXPECT_FALSE(ondrix::autoArea(weak, series).found);

    LumaScan empty;
    const AreaResult none = ondrix::autoArea(empty, series);
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.area, QRect());
    EXPECT_EQ(none.inner, QRect());
}

TEST(AutoArea, OddCellSpanWeighsPartialCells)
{
    // A 3 x 3 block at rows 0-2, columns 0-2: the inner region runs from 0.75 to 2.25 cells both ways.
    std::vector<int> cells;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            cells.push_back(r * kGridCols + c);
    LumaScan s = flashingCells(cells);
    // Give the centre cell its own level so the weighting shows: weights 0.25, 1, 0.25 per axis.
    for (size_t p = 0; p < s.times.size(); ++p)
        s.grid[p * kGridCells + 1 * kGridCols + 1] = (p % 2 ? 235 : 16) * 64 + 64 * 9;
    std::vector<double> series;
    const AreaResult r = ondrix::autoArea(s, series);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.area, QRect(0, 0, 60, 60));
    EXPECT_EQ(r.inner, QRect(15, 15, 30, 30));
    // Centre weight 1 of S = 1.5 x 1.5 = 2.25.
    EXPECT_NEAR(series[0], 16 + 9 / 2.25, 1e-9);
}

TEST(AutoArea, GeneratedRecording)
{
    recgen::TempDir dir;
    recgen::SyncPattern p;
    p.marks = {0.5, 1.0, 1.5, 2.0};
    p.areaX = 0.6;
    p.areaY = 0.2;
    p.areaW = 0.25;
    p.areaH = 0.4;
    recgen::Recording desc = recgen::syncRecording(p);
    const std::string path = dir.file("sync.mp4");
    ASSERT_TRUE(recgen::write(desc, path));

    LumaScan scan;
    ASSERT_TRUE(ondrix::scanVideo(QString::fromStdString(path), nullptr, scan));
    std::vector<double> series;
    const AreaResult r = ondrix::autoArea(scan, series);
    ASSERT_TRUE(r.found);
    // The patch is 192..271 x 36..107; the box is whole cells of 3.33 x 3.33 pixels.
    EXPECT_NEAR(r.area.left(), 192, 4);
    EXPECT_NEAR(r.area.top(), 36, 4);
    EXPECT_NEAR(r.area.right(), 271, 4);
    EXPECT_NEAR(r.area.bottom(), 107, 4);
    EXPECT_NEAR(r.lumaSpan, 219, 12);
    ASSERT_EQ(series.size(), scan.times.size());

    const std::vector<double> flashes = ondrix::findFlashes(scan.times, series);
    ASSERT_EQ(flashes.size(), p.marks.size());
    for (size_t i = 0; i < flashes.size(); ++i)
        EXPECT_NEAR(flashes[i], recgen::flashTime(p, p.marks[i]), 0.004);
}
