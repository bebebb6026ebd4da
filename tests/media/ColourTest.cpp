/*
 * Checks how decoded pictures come out, whatever codec and pixel format they were stored in. Each
 * case records a short clip with a dark background and a bright lower right quarter, opens it and
 * reads two pictures through nextVideo. Plane sizes, matrix and range must match exactly, while
 * sample values may differ by a small tolerance. The table of cases at the end covers tagged and
 * untagged files, higher bit depths, other chroma layouts, odd sizes and RGB codecs.
 */
#include "MediaTestUtil.h"

using namespace mediatest;
using recgen::PixelFormat;
using recgen::VideoCodec;

namespace {

// Every picture layout arrives as 8-bit 4:2:0 with the levels, matrix and range it was coded with.
struct ColourCase {
    const char* file;
    VideoCodec codec;
    PixelFormat format;
    bool fullRange;   // tag written
    int matrixTag;    // 601, 709 or 0 (untagged)
    int width, height;
    // May differ from the tag written: an untagged file gets its matrix by height, and the RGB
    // codecs come out as 709 whatever the tag.
    int wantMatrix;
    // Kept apart from fullRange because the MJPEG case is written with false and still arrives as
    // full range.
    bool wantFull;
    int tolerance;    // luma codes
};

class Colour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(Colour, LevelsRangeAndMatrixSurvive)
{
    const ColourCase& c = GetParam();
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(0.2);
    desc.picture.codec = c.codec;
    desc.picture.pixelFormat = c.format;
    desc.picture.fullRange = c.fullRange;
    desc.picture.matrix = c.matrixTag;
    desc.picture.width = c.width;
    desc.picture.height = c.height;
    // Near-lossless quality, so that coding error stays within the small tolerances.
    desc.picture.crf = 1;
    desc.picture.background = 40;
    // A bright block in the lower right corner, on even coordinates.
    desc.picture.patches.push_back({c.width / 2, c.height / 2, c.width - c.width / 2, c.height - c.height / 2, 200, 200, {}});
    auto src = open(make(dir, c.file, desc));
    ASSERT_TRUE(src);
    velk::Frame f;
    // The clip must hold at least two pictures, because a second one is read below.
    ASSERT_EQ(src->nextVideo(f), 1);
    ASSERT_EQ(f.width, c.width);
    ASSERT_EQ(f.height, c.height);
    // The planes are packed without row padding, so a sample lies at row * width + column.
    ASSERT_EQ(f.y.size(), size_t(c.width) * c.height);
    // Chroma sizes round up: a 321 x 181 picture needs 161 x 91 samples, and plain halving would
    // lose the last column and row.
    ASSERT_EQ(f.cb.size(), size_t((c.width + 1) / 2) * ((c.height + 1) / 2));
    ASSERT_EQ(f.cr.size(), f.cb.size());
    EXPECT_TRUE(f.alpha.empty());
    EXPECT_EQ(f.matrix, c.wantMatrix);
    EXPECT_EQ(f.fullRange, c.wantFull);
    // Column 2 of row 2, well inside the dark background.
    EXPECT_NEAR(f.y[size_t(2) * c.width + 2], 40, c.tolerance);
    // The very last sample; it would be wrong if the picture were shifted or its odd last row or
    // column were lost.
    EXPECT_NEAR(f.y[size_t(c.height - 1) * c.width + c.width - 1], 200, c.tolerance);
    // Two samples inside the block's upper left corner, clear of the edge. At 320 x 180 that is
    // column 162, row 92.
    EXPECT_NEAR(f.y[size_t(c.height / 2 + 2) * c.width + c.width / 2 + 2], 200, c.tolerance);
    const size_t cw = size_t((c.width + 1) / 2);
    // Both areas are grey, so chroma stays at the neutral 128; one sample is taken from the
    // background and one from the bright block.
    EXPECT_NEAR(f.cb[cw + 1], 128, 2);
    EXPECT_NEAR(f.cr.back(), 128, 2);
    // Later pictures keep the layout.
    ASSERT_EQ(src->nextVideo(f), 1);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.matrix, c.wantMatrix);
}

// The two untagged H.264 cases fix the height rule: 180 rows give 601, and 720 rows, right at the
// limit, already give 709.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Colour,
    ::testing::Values(
        ColourCase{"h264_601.mp4", VideoCodec::H264, PixelFormat::Yuv420, false, 601, 320, 180, 601, false, 1},
        ColourCase{"h264_709_full.mp4", VideoCodec::H264, PixelFormat::Yuv420, true, 709, 320, 180, 709, true, 1},
        // Untagged: chosen by height, below 720 rows 601, from 720 rows 709.
        ColourCase{"untagged_small.mp4", VideoCodec::H264, PixelFormat::Yuv420, false, 0, 320, 180, 601, false, 1},
        ColourCase{"untagged_hd.mp4", VideoCodec::H264, PixelFormat::Yuv420, false, 0, 1280, 720, 709, false, 1},
        ColourCase{"ten_bit.mp4", VideoCodec::H264, PixelFormat::Yuv420P10, false, 709, 320, 180, 709, false, 1},
        ColourCase{"ten_bit_422.mov", VideoCodec::Hevc, PixelFormat::Yuv422P10, true, 601, 320, 180, 601, true, 1},
        ColourCase{"h264_422.mp4", VideoCodec::H264, PixelFormat::Yuv422, false, 709, 320, 180, 709, false, 1},
        ColourCase{"h264_444.mkv", VideoCodec::H264, PixelFormat::Yuv444, false, 709, 322, 182, 709, false, 1},
        ColourCase{"vp9_444.mkv", VideoCodec::Vp9, PixelFormat::Yuv444, false, 601, 64, 36, 601, false, 2},
        ColourCase{"mjpeg.mov", VideoCodec::Mjpeg, PixelFormat::Yuv422, false, 601, 320, 180, 601, true, 3},
        // RGB-only codecs: converted back to BT.709 video levels.
        ColourCase{"qtrle.mov", VideoCodec::QtRle, PixelFormat::Yuv420, false, 601, 321, 181, 709, false, 1},
        ColourCase{"bgra.mov", VideoCodec::RawBgra, PixelFormat::Yuv420, false, 0, 64, 36, 709, false, 1},
        ColourCase{"png.mkv", VideoCodec::Png, PixelFormat::Yuv420, false, 0, 33, 17, 709, false, 1}),
    [](const ::testing::TestParamInfo<ColourCase>& p) {
        // gtest accepts only letters, digits and underscores in these names, so "mjpeg.mov"
        // becomes "mjpeg_mov". File names must remain distinct after the replacement.
        std::string n = p.param.file;
        // The uchar cast matters because isalnum is undefined for negative values, which a plain
        // char can hold.
        for (char& ch : n)
            if (!std::isalnum(uchar(ch))) ch = '_';
        return n;
    });

} // namespace
