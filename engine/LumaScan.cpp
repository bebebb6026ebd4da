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

// What one block's sampled pixels changed against the picture before, as far as it is needed to tell whether its
// light moved as a whole: how many changes are below 0, above 0, below -kNear and above kNear, and the sum of their
// sizes; eight lanes at a time, and the samples left over one by one.
constexpr int kNear = 32;
struct BlockChanges {
    __m128i negative, positive, below, above;  // counts, in 16-bit lanes
    __m128i size;                              // sum of the sizes, in 32-bit lanes
    uint32_t tail[5];                          // the same of the samples left over
};

uint32_t laneSum16(__m128i v)
{
    const __m128i pairs = _mm_madd_epi16(v, _mm_set1_epi16(1));
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), pairs);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

uint32_t laneSum32(__m128i v)
{
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// What one sampled row changed against the picture before, into `change` (kept for the blocks whose light moved) and
// counted into the blocks its samples belong to (sample i is in block c from blockStart[c] to blockStart[c + 1]);
// prev[i] = row[4 i]. Sixteen samples at a time are gathered from 64 bytes of the row (every 4th byte) and compared
// in one go.
void changeOfRow(const uint8_t* row, int width, uint8_t* prev, int count, const int* blockStart, BlockChanges* blocks,
                 int16_t* change)
{
    int i = 0;
    const __m128i low = _mm_set1_epi32(0xFF), zero = _mm_setzero_si128(), near = _mm_set1_epi16(kNear);
    const __m128i ones = _mm_set1_epi16(1);
    for (; 4 * (i + 16) <= width && i + 16 <= count; i += 16) {
        const __m128i* at = reinterpret_cast<const __m128i*>(row + 4 * i);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(at), low), b = _mm_and_si128(_mm_loadu_si128(at + 1), low);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(at + 2), low), d = _mm_and_si128(_mm_loadu_si128(at + 3), low);
        const __m128i now = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        __m128i* before = reinterpret_cast<__m128i*>(prev + i);
        const __m128i then = _mm_loadu_si128(before);
        __m128i* out = reinterpret_cast<__m128i*>(change + i);
        _mm_storeu_si128(out, _mm_sub_epi16(_mm_unpacklo_epi8(now, zero), _mm_unpacklo_epi8(then, zero)));
        _mm_storeu_si128(out + 1, _mm_sub_epi16(_mm_unpackhi_epi8(now, zero), _mm_unpackhi_epi8(then, zero)));
        _mm_storeu_si128(before, now);
    }
    for (; i < count; ++i) {
        const int v = row[4 * i];
        change[i] = int16_t(v - int(prev[i]));
        prev[i] = uint8_t(v);
    }
    for (int c = 0; c < kChangeCols; ++c) {
        BlockChanges& block = blocks[c];
        int k = blockStart[c];
        const int end = blockStart[c + 1];
        for (; k + 8 <= end; k += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(change + k));
            // A comparison that holds gives -1 in its lane.
            block.negative = _mm_sub_epi16(block.negative, _mm_cmplt_epi16(v, zero));
            block.positive = _mm_sub_epi16(block.positive, _mm_cmpgt_epi16(v, zero));
            block.below = _mm_sub_epi16(block.below, _mm_cmplt_epi16(v, _mm_sub_epi16(zero, near)));
            block.above = _mm_sub_epi16(block.above, _mm_cmpgt_epi16(v, near));
            block.size = _mm_add_epi32(block.size, _mm_madd_epi16(_mm_max_epi16(v, _mm_sub_epi16(zero, v)), ones));
        }
        for (; k < end; ++k) {
            const int d = change[k];
            block.tail[0] += d < 0 ? 1 : 0;
            block.tail[1] += d > 0 ? 1 : 0;
            block.tail[2] += d < -kNear ? 1 : 0;
            block.tail[3] += d > kNear ? 1 : 0;
            block.tail[4] += uint32_t(std::abs(d));
        }
    }
}

// What changed in a block but its light as a whole: the mean distance of its samples' changes from their middle (the
// move of its light; 0 where only a few pixels changed, as an encoder refines a picture it stores again). Where more
// than half of them changed by over kNear codes (the flashing screen stepping), their mean distance from no change.
// `change`: the picture's changes, `stride` a row; the block's samples are rows [rowFrom, rowTo) of columns
// [colFrom, colTo). Where the middle is no change, as in most blocks of most pictures, the counts tell it, and the
// changes need not be counted one by one.
float changeSpread(const BlockChanges& block, uint32_t samples, const int16_t* change, size_t stride, int rowFrom,
                   int rowTo, int colFrom, int colTo)
{
    if (samples == 0)
        return 0.0f;
    const uint32_t negative = laneSum16(block.negative) + block.tail[0];
    const uint32_t positive = laneSum16(block.positive) + block.tail[1];
    const uint32_t below = laneSum16(block.below) + block.tail[2], above = laneSum16(block.above) + block.tail[3];
    const bool flash = 2 * below >= samples || 2 * above >= samples;
    if (flash || (2 * negative < samples + 1 && 2 * (samples - positive) >= samples + 1))
        return float(double(laneSum32(block.size) + block.tail[4]) / samples);

    uint32_t count[2 * kNear + 1] = {};
    int64_t sumBelow = 0, sumAbove = 0;
    for (int r = rowFrom; r < rowTo; ++r)
        for (int k = colFrom; k < colTo; ++k) {
            const int d = change[size_t(r) * stride + size_t(k)];
            if (d < -kNear)
                sumBelow += d;
            else if (d > kNear)
                sumAbove += d;
            else
                ++count[d + kNear];
        }
    uint32_t seen = below;
    int middle = -kNear;
    while (2 * (seen + count[middle + kNear]) < samples + 1 && middle < kNear)
        seen += count[kNear + middle++];
    int64_t sum = sumAbove - int64_t(above) * middle + int64_t(below) * middle - sumBelow;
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
    // column; the samples of the picture before, and each block's count.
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
    std::vector<uint8_t> samples(size_t(sampleCols) * size_t(sampleRows), 0);
    // Each block row's sampled rows, and the picture's changes for the blocks whose light moved.
    std::vector<int> blockRowFrom(kChangeRows + 1, sampleRows);
    for (int r = sampleRows - 1; r >= 0; --r)
        blockRowFrom[size_t(blockRowOf[r])] = r;
    for (int br = kChangeRows - 1; br >= 0; --br)
        blockRowFrom[size_t(br)] = std::min(blockRowFrom[size_t(br)], blockRowFrom[size_t(br) + 1]);
    std::vector<int16_t> change(size_t(sampleCols) * size_t(sampleRows), 0);
    std::vector<BlockChanges> blockChanges(kChangeBlocks);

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
        std::memset(blockChanges.data(), 0, blockChanges.size() * sizeof(BlockChanges));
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
                // The next sampled row lies beyond the page the prefetcher follows: ask for it while this one
                // is summed.
                if (y + 2 < h) {
                    const uint8_t* next = row + 2 * pitch;
                    for (int x = 0; x < w; x += 64)
                        __builtin_prefetch(next + x);
                }
                if ((y & 3) == 0) {
                    const int r = y >> 2;
                    changeOfRow(row, w, samples.data() + size_t(r) * size_t(sampleCols), sampleCols, blockStart.data(),
                                blockChanges.data() + blockRowOf[r] * kChangeCols,
                                change.data() + size_t(r) * size_t(sampleCols));
                }
                if (narrow) {
                    addEvenBytes(row, w, band16.data());
                } else {
                    uint32_t* acc = band.data();
                    for (int i = 0; i < half; ++i)
                        acc[i] += row[2 * i];
                }
            }
            uint32_t* cells = sums.data() + cellRow * kGridCols;
            if (narrow) {
                for (int c = 0; c < kGridCols; ++c)
                    for (int i = colStart[c] / 2; i < colStart[c + 1] / 2; ++i)
                        cells[c] += band16[i];
            } else {
                for (int c = 0; c < kGridCols; ++c)
                    for (int i = colStart[c] / 2; i < colStart[c + 1] / 2; ++i)
                        cells[c] += band[i];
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
                      : changeSpread(blockChanges[size_t(i)], blockCounts[size_t(i)], change.data(), size_t(sampleCols),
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
