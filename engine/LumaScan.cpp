// The luma scan: every picture of a recording reduced once to a coarse grid (and the marked area's mean).
#include "LumaScan.h"

#include "LargePages.h"
#include "Localize.h"
#include "Media.h"
#include "SourceMf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <emmintrin.h>

namespace ondrix {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Pixels of the marked quadrilateral's inner half, as runs per row.
struct Run {
    int y;
    int x0;
    int x1;  // exclusive
};

bool insideOddEven(const QPointF* p, int n, double x, double y)
{
    bool inside = false;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        if ((p[i].y() > y) != (p[j].y() > y)) {
            const double xc = (p[j].x() - p[i].x()) * (y - p[i].y()) / (p[j].y() - p[i].y()) + p[i].x();
            if (x < xc)
                inside = !inside;
        }
    }
    return inside;
}

std::vector<Run> quadRuns(const QPolygonF& quad, int w, int h, long long& count)
{
    QPointF c(0, 0);
    for (const QPointF& p : quad)
        c += p;
    c /= 4.0;
    QPointF in[4];
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
        in[i] = (quad[i] - c) * 0.5 + c;
        if (i == 0 || in[i].x() < minX) minX = in[i].x();
        if (i == 0 || in[i].x() > maxX) maxX = in[i].x();
        if (i == 0 || in[i].y() < minY) minY = in[i].y();
        if (i == 0 || in[i].y() > maxY) maxY = in[i].y();
    }
    std::vector<Run> runs;
    count = 0;
    if (!(minX == minX) || !(minY == minY) || !(maxX == maxX) || !(maxY == maxY))
        return runs;
    const double bx0 = std::max(std::floor(minX), 0.0), by0 = std::max(std::floor(minY), 0.0);
    const double bx1 = std::min(std::ceil(maxX), double(w)), by1 = std::min(std::ceil(maxY), double(h));
    if (bx0 >= bx1 || by0 >= by1)
        return runs;
    const int x0 = int(bx0), x1 = int(bx1), y0 = int(by0), y1 = int(by1);
    for (int y = y0; y < y1; ++y) {
        int start = -1;
        for (int x = x0; x < x1; ++x) {
            const bool inside = insideOddEven(in, 4, x + 0.5, y + 0.5);
            if (inside && start < 0)
                start = x;
            if (!inside && start >= 0) {
                runs.push_back({y, start, x});
                count += x - start;
                start = -1;
            }
        }
        if (start >= 0) {
            runs.push_back({y, start, x1});
            count += x1 - start;
        }
    }
    return runs;
}

// Adds the even-indexed bytes of a row (columns 0, 2, 4, ...) to 16-bit sums, one per sampled column. Each
// pair of bytes is read as one 16-bit word and its odd byte masked off: exact integer sums in any order, on
// the widest vectors the CPU has.
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void addEvenBytes(const uint8_t* row,
                                                                                         int width, uint16_t* acc)
{
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, sizeof v);
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
            acc[i] = static_cast<uint16_t>(acc[i] + (v & 0xFF));
        else
            acc[i] = static_cast<uint16_t>(acc[i] + (v >> 8));
    }
    if (width & 1)
        acc[pairs] = static_cast<uint16_t>(acc[pairs] + row[width - 1]);
}

// What the sampled pixels of a block row changed against the picture before, column by column (one column a sampled
// pixel of a row), as far as it is needed to tell whether a block's light moved as a whole: the sum of the changes'
// sizes, and how many are below 0, above 0, below -kNear and above kNear. Sixteen byte lanes at a time; a column's
// counts stay exact in bytes up to kMaxColumnRows rows (and its sizes in 16 bits), after which they go to the blocks.
constexpr int kNear = 32;
constexpr int kMaxColumnRows = 255;
// Blocks of up to this many samples whose changes are counted one by one are sorted, larger ones counted by value.
constexpr uint32_t kFewSamples = 128;
struct ColumnChanges {
    std::vector<uint16_t> size;
    std::vector<uint8_t> negative, positive, below, above;
    int rows = 0;

    void resize(size_t columns)
    {
        // Whole vectors of sixteen: the last one's lanes beyond the row stay 0.
        const size_t n = (columns + 15) / 16 * 16;
        size.assign(n, 0);
        for (std::vector<uint8_t>* v : {&negative, &positive, &below, &above})
            v->assign(n, 0);
        rows = 0;
    }
};

// The same of whole blocks.
struct BlockChanges {
    uint32_t size = 0, negative = 0, positive = 0, below = 0, above = 0;
};

// What one sampled row changed against the picture before, into the columns; `then` holds the row's samples of the
// picture before, `now` receives this one's (now[i] = row[4 i]). Sixteen samples at a time are gathered from 64 bytes
// of the row (every 4th byte) and compared in one go: the changes' two sides as saturated differences, each counted
// where it is not 0 (or beyond kNear) by its minimum with 1.
void changeOfRow(const uint8_t* row, int width, const uint8_t* then, uint8_t* now, int count, ColumnChanges& columns)
{
    int i = 0;
    const __m128i low = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128(), ones = _mm_set1_epi8(1);
    const __m128i near = _mm_set1_epi8(kNear);
    uint16_t* size = columns.size.data();
    uint8_t *negative = columns.negative.data(), *positive = columns.positive.data();
    uint8_t *below = columns.below.data(), *above = columns.above.data();
    auto add8 = [](uint8_t* at, __m128i v) {
        __m128i* p = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(p, _mm_add_epi8(_mm_loadu_si128(p), v));
    };
    auto add16 = [](uint16_t* at, __m128i v) {
        __m128i* p = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), v));
    };
    for (; 4 * (i + 16) <= width && i + 16 <= count; i += 16) {
        const __m128i* at = reinterpret_cast<const __m128i*>(row + 4 * i);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(at), low), b = _mm_and_si128(_mm_loadu_si128(at + 1), low);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(at + 2), low), d = _mm_and_si128(_mm_loadu_si128(at + 3), low);
        const __m128i v = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(then + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(now + i), v);
        const __m128i up = _mm_subs_epu8(v, before), down = _mm_subs_epu8(before, v), apart = _mm_or_si128(up, down);
        add16(size + i, _mm_unpacklo_epi8(apart, zero));
        add16(size + i + 8, _mm_unpackhi_epi8(apart, zero));
        add8(negative + i, _mm_min_epu8(down, ones));
        add8(positive + i, _mm_min_epu8(up, ones));
        add8(below + i, _mm_min_epu8(_mm_subs_epu8(down, near), ones));
        add8(above + i, _mm_min_epu8(_mm_subs_epu8(up, near), ones));
    }
    for (; i < count; ++i) {
        const int v = row[4 * i], d = v - int(then[i]);
        now[i] = uint8_t(v);
        size[i] = uint16_t(size[i] + std::abs(d));
        negative[i] = uint8_t(negative[i] + (d < 0 ? 1 : 0));
        positive[i] = uint8_t(positive[i] + (d > 0 ? 1 : 0));
        below[i] = uint8_t(below[i] + (d < -kNear ? 1 : 0));
        above[i] = uint8_t(above[i] + (d > kNear ? 1 : 0));
    }
    ++columns.rows;
}

// The columns' counts into the blocks of their block row (sample i is in block c from blockStart[c] to
// blockStart[c + 1]); the columns start again from 0.
void columnsToBlocks(ColumnChanges& columns, const int* blockStart, BlockChanges* blocks)
{
    if (columns.rows == 0)
        return;
    for (int c = 0; c < kChangeCols; ++c) {
        BlockChanges& block = blocks[c];
        uint32_t size = 0, negative = 0, positive = 0, below = 0, above = 0;
        for (int k = blockStart[c]; k < blockStart[c + 1]; ++k) {
            size += columns.size[size_t(k)];
            negative += columns.negative[size_t(k)];
            positive += columns.positive[size_t(k)];
            below += columns.below[size_t(k)];
            above += columns.above[size_t(k)];
        }
        block.size += size;
        block.negative += negative;
        block.positive += positive;
        block.below += below;
        block.above += above;
    }
    std::fill(columns.size.begin(), columns.size.end(), uint16_t(0));
    for (std::vector<uint8_t>* v : {&columns.negative, &columns.positive, &columns.below, &columns.above})
        std::fill(v->begin(), v->end(), uint8_t(0));
    columns.rows = 0;
}

// What changed in a block but its light as a whole: the mean distance of its samples' changes from their middle (the
// move of its light; 0 where only a few pixels changed, as an encoder refines a picture it stores again). Where more
// than half of them changed by over kNear codes (the flashing screen stepping), their mean distance from no change.
// `then` and `now`: the samples of the picture before and of this one, `stride` a row; the block's samples are rows
// [rowFrom, rowTo) of columns [colFrom, colTo). Where the middle is no change, as in most blocks of most pictures, the
// counts tell it, and the changes need not be counted one by one.
float changeSpread(const BlockChanges& block, uint32_t samples, const uint8_t* then, const uint8_t* now,
                   size_t stride, int rowFrom, int rowTo, int colFrom, int colTo)
{
    if (samples == 0)
        return 0.0f;
    const bool flash = 2 * block.below >= samples || 2 * block.above >= samples;
    if (flash || (2 * block.negative < samples + 1 && 2 * (samples - block.positive) >= samples + 1))
        return float(double(block.size) / samples);
    // Not a flash, so the middle lies within kNear: the change at half their number, sorted. A few samples (a small
    // picture's blocks) are picked out directly; many are counted by value below.
    if (samples <= kFewSamples) {
        int16_t change[kFewSamples];
        size_t n = 0;
        for (int r = rowFrom; r < rowTo; ++r)
            for (int k = colFrom; k < colTo; ++k) {
                const size_t at = size_t(r) * stride + size_t(k);
                change[n++] = int16_t(int(now[at]) - int(then[at]));
            }
        std::nth_element(change, change + n / 2, change + n);
        const int middle = change[n / 2];
        int64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += std::abs(change[i] - middle);
        return float(double(sum) / samples);
    }

    // Each change clipped to one beyond kNear either way, as a byte from 0 (below -kNear) to 2 kNear + 2 (above kNear),
    // counted in four histograms in turn (one alone stalls on its own counts), and the sums of the changes' two sides:
    // beyond kNear the changes count only by those sums, less what lies within.
    constexpr int kClip = kNear + 1;
    uint32_t counts[4][2 * kClip + 1] = {};
    uint64_t sumUp = 0, sumDown = 0;
    const __m128i zero = _mm_setzero_si128(), clip = _mm_set1_epi8(kClip);
    alignas(16) uint8_t clipped[16];
    for (int r = rowFrom; r < rowTo; ++r) {
        const uint8_t *a = then + size_t(r) * stride, *b = now + size_t(r) * stride;
        int k = colFrom;
        for (; k + 16 <= colTo; k += 16) {
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            const __m128i up = _mm_subs_epu8(after, before), down = _mm_subs_epu8(before, after);
            const __m128i sums = _mm_add_epi64(_mm_sad_epu8(up, zero), _mm_slli_epi64(_mm_sad_epu8(down, zero), 32));
            uint64_t lanes[2];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
            sumUp += (lanes[0] & 0xFFFFFFFFu) + (lanes[1] & 0xFFFFFFFFu);
            sumDown += (lanes[0] >> 32) + (lanes[1] >> 32);
            _mm_store_si128(reinterpret_cast<__m128i*>(clipped),
                            _mm_sub_epi8(_mm_add_epi8(_mm_min_epu8(up, clip), clip), _mm_min_epu8(down, clip)));
            for (int j = 0; j < 16; j += 4) {
                ++counts[0][clipped[j]];
                ++counts[1][clipped[j + 1]];
                ++counts[2][clipped[j + 2]];
                ++counts[3][clipped[j + 3]];
            }
        }
        for (; k < colTo; ++k) {
            const int d = int(b[k]) - int(a[k]);
            sumUp += uint64_t(std::max(d, 0));
            sumDown += uint64_t(std::max(-d, 0));
            ++counts[0][std::clamp(d, -kClip, kClip) + kClip];
        }
    }
    uint32_t count[2 * kNear + 1];
    int64_t sumBelow = -int64_t(sumDown), sumAbove = int64_t(sumUp);
    for (int v = -kNear; v <= kNear; ++v) {
        const int at = v + kClip;
        count[v + kNear] = counts[0][at] + counts[1][at] + counts[2][at] + counts[3][at];
        if (v > 0)
            sumAbove -= int64_t(count[v + kNear]) * v;
        else
            sumBelow -= int64_t(count[v + kNear]) * v;
    }
    uint32_t seen = block.below;
    int middle = -kNear;
    while (2 * (seen + count[middle + kNear]) < samples + 1 && middle < kNear)
        seen += count[kNear + middle++];
    int64_t sum = sumAbove - int64_t(block.above) * middle + int64_t(block.below) * middle - sumBelow;
    for (int v = -kNear; v <= kNear; ++v)
        sum += int64_t(count[v + kNear]) * std::abs(v - middle);
    return float(double(sum) / samples);
}

void resetScan(LumaScan& scan)
{
    scan.width = 0;
    scan.height = 0;
    scan.fps = 0.0;
    std::vector<double>().swap(scan.times);
    std::vector<uint16_t>().swap(scan.grid);
    std::vector<double>().swap(scan.area);
    std::vector<float>().swap(scan.pixelChanges);
    std::vector<char>().swap(scan.kinds);
    std::vector<uint8_t>().swap(scan.damaged);
    scan.damagedPictures = 0;
    scan.reportedPictures = 0;
}

// A damaged picture spoils every picture predicted from it: all of them lie between the key picture at or
// before it and the next key picture (in presentation order). So the whole stretch between two key pictures
// that holds a reported picture counts as damaged.
void markDamaged(LumaScan& scan, const std::vector<uint8_t>& reported, const std::vector<uint8_t>& key)
{
    const size_t n = reported.size();
    size_t count = 0;
    for (uint8_t r : reported)
        count += r;
    scan.reportedPictures = static_cast<int>(count);
    if (count == 0)
        return;
    scan.damaged.assign(n, 0);
    size_t start = 0;
    while (start < n) {
        size_t end = start + 1;
        while (end < n && !key[end])
            ++end;
        bool hit = false;
        for (size_t i = start; i < end && !hit; ++i)
            hit = reported[i] != 0;
        if (hit) {
            std::fill(scan.damaged.begin() + static_cast<ptrdiff_t>(start),
                      scan.damaged.begin() + static_cast<ptrdiff_t>(end), uint8_t(1));
            scan.damagedPictures += static_cast<int>(end - start);
        }
        start = end;
    }
}

} // namespace

bool scanVideoFrom(velk::MediaSource& source, const QPolygonF* quad, LumaScan& scan, QString* error,
                   const Progress& progress)
{
    resetScan(scan);
    const int w = source.info.width;
    const int h = source.info.height;
    scan.width = w;
    scan.height = h;
    scan.fps = source.info.fps;
    const double span = std::max(source.info.duration, 0.1);

    // Sampled pixels: every second column of every second row. Per cell column, the sampled x range.
    std::vector<int> colStart(kGridCols + 1, 0);
    std::vector<int> rowOf(h > 0 ? h : 0, 0);
    std::vector<uint32_t> counts(kGridCells, 0);
    if (w > 0 && h > 0) {
        std::vector<int> colOf(w);
        for (int x = 0; x < w; ++x)
            colOf[x] = static_cast<int>(static_cast<long long>(x) * kGridCols / w);
        for (int y = 0; y < h; ++y)
            rowOf[y] = static_cast<int>(static_cast<long long>(y) * kGridRows / h);
        // colStart[c] = first sampled (even) x of column c; columns are contiguous and ascending in x.
        int x = 0;
        for (int c = 0; c <= kGridCols; ++c) {
            while (x < w && colOf[x] < c)
                x += 2;
            colStart[c] = std::min(x, w + (w & 1));
        }
        for (int y = 0; y < h; y += 2)
            for (int xx = 0; xx < w; xx += 2)
                ++counts[rowOf[y] * kGridCols + colOf[xx]];
    }

    // The rounded mean needs a division per cell and picture; a multiply by 2^64 / n rounded up gives the
    // same quotient while dividend x n stays below 2^64, which holds for every count up to 2^20 (dividends
    // are at most 16321 n).
    std::vector<uint64_t> inverse(kGridCells, 0);
    for (int i = 0; i < kGridCells; ++i)
        if (counts[i] >= 2 && counts[i] <= (1u << 20))
            inverse[i] = UINT64_MAX / counts[i] + 1;

    // The sampled pixels of the pixel changes: every 4th of every 4th row, and the first sample of each block
    // column; the samples of this picture and of the one before (two rows that change places), and each block's
    // count.
    const int sampleCols = w > 0 ? (w + 3) / 4 : 0, sampleRows = h > 0 ? (h + 3) / 4 : 0;
    std::vector<int> blockStart(kChangeCols + 1, sampleCols);
    for (int c = kChangeCols; c >= 0; --c)
        for (int i = 0; i < sampleCols; ++i)
            if (static_cast<long long>(4 * i) * kChangeCols / w >= c) {
                blockStart[c] = i;
                break;
            }
    std::vector<int> blockRowOf(sampleRows, 0);
    std::vector<uint32_t> blockCounts(kChangeBlocks, 0);
    for (int r = 0; r < sampleRows; ++r) {
        blockRowOf[r] = static_cast<int>(static_cast<long long>(4 * r) * kChangeRows / h);
        for (int c = 0; c < kChangeCols; ++c)
            blockCounts[blockRowOf[r] * kChangeCols + c] += uint32_t(blockStart[c + 1] - blockStart[c]);
    }
    std::vector<uint8_t> samples(size_t(sampleCols) * size_t(sampleRows), 0), samplesBefore(samples);
    // Each block row's sampled rows.
    std::vector<int> blockRowFrom(kChangeRows + 1, sampleRows);
    for (int r = sampleRows - 1; r >= 0; --r)
        blockRowFrom[size_t(blockRowOf[r])] = r;
    for (int br = kChangeRows - 1; br >= 0; --br)
        blockRowFrom[size_t(br)] = std::min(blockRowFrom[size_t(br)], blockRowFrom[size_t(br) + 1]);
    std::vector<BlockChanges> blockChanges(kChangeBlocks);
    ColumnChanges columns;
    columns.resize(size_t(sampleCols));

    std::vector<Run> runs;
    long long quadPixels = 0;
    const bool useQuad = quad && quad->size() == 4;
    if (useQuad) {
        runs = quadRuns(*quad, w, h, quadPixels);
        if (quadPixels <= 15) {
            setError(error, velk::L("The marked quadrilateral is too small."));
            return false;
        }
    }

    // Room for the stated picture count up front: growing the grid step by step copies it and touches
    // fresh memory twice, on the thread that sets the pace. Only address space is taken; a damaged
    // duration, or no room for it, only loses the head start.
    const double expected = source.info.duration * source.info.fps * 1.05 + 16.0;
    if (expected > 0.0 && expected < 1e6) {
        try {
            scan.grid.reserve(static_cast<size_t>(expected) * kGridCells);
            scan.pixelChanges.reserve(static_cast<size_t>(expected) * kChangeBlocks);
            scan.kinds.reserve(static_cast<size_t>(expected));
            velk::os::preferLargePages(scan.grid.data(), scan.grid.capacity() * sizeof(uint16_t));
        } catch (const std::bad_alloc&) {
        }
    }

    // Pictures are read where the decoder keeps them; the scratch frame only holds those it cannot lend.
    velk::Frame scratch;
    velk::LumaView frame;
    std::vector<uint32_t> sums(kGridCells);
    const int half = (w + 1) / 2;  // sampled columns per row
    // Sampled rows per band: up to 257 of them (any picture below about 27000 rows) cannot overflow 16-bit
    // sums, which take half the work per byte of 32-bit ones.
    int bandRows = 0;
    for (int y = 0, n = 0; y < h; y += 2) {
        n = (y >= 2 && rowOf[y - 2] == rowOf[y]) ? n + 1 : 1;
        bandRows = std::max(bandRows, n);
    }
    const bool narrow = bandRows <= 257;
    std::vector<uint16_t> band16(narrow && half > 0 ? half : 0);
    std::vector<uint32_t> band(!narrow && half > 0 ? half : 0);
    long long used = 0;
    int rc = 0;
    // Per used picture: reported damaged by the decoder, and a key picture. Damage of a picture that is not
    // used goes to the next one.
    std::vector<uint8_t> reported, key;
    bool carried = false;
    while ((rc = source.nextLuma(scratch, frame)) == 1) {
        if (frame.width != w || frame.height != h || !frame.y) {
            carried = carried || frame.damaged;
            continue;
        }
        reported.push_back(frame.damaged || carried ? 1 : 0);
        key.push_back(frame.key ? 1 : 0);
        carried = false;
        std::fill(sums.begin(), sums.end(), 0u);
        std::fill(blockChanges.begin(), blockChanges.end(), BlockChanges());
        samples.swap(samplesBefore);
        const uint8_t* luma = frame.y;
        const ptrdiff_t pitch = frame.pitch;
        // Sampled columns are summed down each band of rows that shares a cell row (a plain, vectorisable
        // loop), then the band is split into its cells.
        for (int y = 0; y < h;) {
            const int cellRow = rowOf[y];
            if (narrow)
                std::fill(band16.begin(), band16.end(), uint16_t(0));
            else
                std::fill(band.begin(), band.end(), 0u);
            for (; y < h && rowOf[y] == cellRow; y += 2) {
                const uint8_t* row = luma + pitch * y;
                // The sampled rows lie beyond the page the prefetcher follows: ask for the one after the next
                // while this one is summed (one row ahead leaves too little time to fetch it).
                if (y + 4 < h) {
                    const uint8_t* next = row + 4 * pitch;
                    for (int x = 0; x < w; x += 64)
                        __builtin_prefetch(next + x);
                }
                if ((y & 3) == 0) {
                    const int r = y >> 2;
                    const size_t at = size_t(r) * size_t(sampleCols);
                    changeOfRow(row, w, samplesBefore.data() + at, samples.data() + at, sampleCols, columns);
                    if (r + 1 == sampleRows || blockRowOf[r + 1] != blockRowOf[r] || columns.rows == kMaxColumnRows)
                        columnsToBlocks(columns, blockStart.data(), blockChanges.data() + blockRowOf[r] * kChangeCols);
                }
                if (narrow) {
                    addEvenBytes(row, w, band16.data());
                } else {
                    uint32_t* acc = band.data();
                    for (int i = 0; i < half; ++i)
                        acc[i] += row[2 * i];
                }
            }
            // Each cell's sum in a register: added up in its place, every column would wait on the one before.
            uint32_t* cells = sums.data() + cellRow * kGridCols;
            for (int c = 0; c < kGridCols; ++c) {
                uint32_t sum = 0;
                if (narrow)
                    for (int i = colStart[c] / 2; i < colStart[c + 1] / 2; ++i)
                        sum += band16[i];
                else
                    for (int i = colStart[c] / 2; i < colStart[c + 1] / 2; ++i)
                        sum += band[i];
                cells[c] += sum;
            }
        }
        const size_t base = scan.grid.size();
        scan.grid.resize(base + kGridCells);
        for (int i = 0; i < kGridCells; ++i) {
            const uint64_t n = counts[i];
            const uint64_t num = uint64_t(sums[i]) * 64 + n / 2;
            const uint64_t q = inverse[i] ? uint64_t((unsigned __int128)num * inverse[i] >> 64) : n ? num / n : 0;
            scan.grid[base + i] = static_cast<uint16_t>(q);
        }
        scan.times.push_back(frame.time);
        scan.kinds.push_back(frame.kind);
        // The first picture has none before it.
        const bool first = scan.times.size() == 1;
        for (int i = 0; i < kChangeBlocks; ++i)
            scan.pixelChanges.push_back(
                first ? 0.0f
                      : changeSpread(blockChanges[size_t(i)], blockCounts[size_t(i)], samplesBefore.data(),
                                     samples.data(), size_t(sampleCols),
                                     blockRowFrom[size_t(i / kChangeCols)], blockRowFrom[size_t(i / kChangeCols) + 1],
                                     blockStart[size_t(i % kChangeCols)], blockStart[size_t(i % kChangeCols) + 1]));
        if (useQuad) {
            uint64_t s = 0;
            for (const Run& r : runs) {
                const uint8_t* row = luma + pitch * r.y;
                for (int x = r.x0; x < r.x1; ++x)
                    s += row[x];
            }
            scan.area.push_back(static_cast<double>(s) / static_cast<double>(quadPixels));
        }
        if (progress) {
            ++used;
            if (used % 8 == 0 && !progress(std::clamp(frame.time / span, 0.0, 1.0))) {
                setError(error, velk::L("cancelled"));
                return false;
            }
        }
    }
    if (rc < 0) {
        setError(error, source.error);
        return false;
    }
    markDamaged(scan, reported, key);
    if (scan.times.size() < 10) {
        setError(error, velk::L("Too few frames in the recording."));
        return false;
    }
    return true;
}

bool scanVideo(const QString& path, const QPolygonF* quad, LumaScan& scan, QString* error,
               const Progress& progress)
{
    resetScan(scan);
    std::unique_ptr<velk::MediaSource> source(velk::openMfSource(path, error, nullptr));
    if (!source)
        return false;
    return scanVideoFrom(*source, quad, scan, error, progress);
}
} // namespace ondrix
