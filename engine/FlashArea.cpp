// The automatic flashing area: the cells of the scan that swing most, and the luma of their central half.
#include "FlashArea.h"

#include <algorithm>
#include <cmath>

namespace ondrix {

namespace {

// A flashing cell swings from dark to bright with every flash; a measurement needs three flashes.
constexpr int kSteadySwings = 3;

// Rising swings of one cell from its lower quarter to its upper quarter, over the clean pictures, counted up
// to `enough`.
int swings(const LumaScan& scan, int cell, uint16_t lo, uint16_t hi, int enough)
{
    const size_t pictures = scan.grid.size() / kGridCells;
    // The mask counts only when it has one entry per picture; with any other size every picture is
    // taken as clean.
    const bool masked = scan.damaged.size() == pictures;
    // With lo 1000 and hi 5000 the thresholds are 2000 and 4000. Values between them leave `below`
    // as it is, so noise around the middle cannot count one rise twice, and a cell that starts
    // bright counts nothing until it has been dark.
    const int low = lo + (hi - lo) / 4, high = hi - (hi - lo) / 4;
    int count = 0;
    bool below = false;
    for (size_t p = 0; p < pictures && count < enough; ++p) {
        if (masked && scan.damaged[p])
            continue;
        const int v = scan.grid[p * kGridCells + size_t(cell)];
        if (v <= low) {
            below = true;
        } else if (v >= high && below) {
            below = false;
            ++count;
        }
    }
    return count;
}

// `series` stays empty unless `found` is set, while `lumaSpan` is already filled in when too few
// cells are active.
AreaResult findArea(const LumaScan& scan, std::vector<double>& series, bool steadyOnly)
{
    AreaResult res;
    series.clear();
    const size_t pictures = scan.grid.size() / kGridCells;
    if (pictures == 0)
        return res;

    // Damaged pictures carry whatever the decoder made up: they must not look like flashing.
    const bool masked = scan.damaged.size() == pictures;
    // Inverted start values let the first clean picture set both ends; with no clean picture they
    // would give a negative swing, hence the return on `clean == 0`.
    std::vector<uint16_t> lo(kGridCells, 65535), hi(kGridCells, 0);
    size_t clean = 0;
    for (size_t p = 0; p < pictures; ++p) {
        if (masked && scan.damaged[p])
            continue;
        ++clean;
        const uint16_t* g = scan.grid.data() + p * kGridCells;
        for (int i = 0; i < kGridCells; ++i) {
            lo[i] = std::min(lo[i], g[i]);
            hi[i] = std::max(hi[i], g[i]);
        }
    }
    if (clean == 0)
        return res;
    int r = 0;
    for (int i = 0; i < kGridCells; ++i)
        r = std::max(r, hi[i] - lo[i]);
    // Grid values are in 1/64 luma steps; adding 32 rounds to the nearest, so 6432 (100.5) gives
    // 101.
    res.lumaSpan = (r + 32) / 64;

    int active = 0, top = kGridRows, bottom = -1, left = kGridCols, right = -1;
    for (int i = 0; i < kGridCells; ++i) {
        // A cell needs at least 60% of the largest swing: with r = 1000, 600 stays and 599 goes.
        if (10 * (hi[i] - lo[i]) < 6 * r)
            continue;
        // Tested second because it walks the pictures again for each cell. `r` still comes from
        // all cells, including those dropped here.
        if (steadyOnly && swings(scan, i, lo[i], hi[i], kSteadySwings) < kSteadySwings)
            continue;
        ++active;
        const int row = i / kGridCols, col = i % kGridCols;
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, col);
        right = std::max(right, col);
    }
    if (active <= 3)
        return res;

    const double mx = scan.width / double(kGridCols);
    const double my = scan.height / double(kGridRows);
    const int rows = bottom - top + 1, cols = right - left + 1;
    const int aLeft = static_cast<int>(left * mx), aTop = static_cast<int>(top * my);
    // QRect's corners are inclusive, hence the -1: with cells 40 pixels wide, left 2 and cols 4
    // span pixels 80 to 239.
    res.area = QRect(QPoint(aLeft, aTop),
                     QPoint(aLeft + static_cast<int>(cols * mx) - 1, aTop + static_cast<int>(rows * my) - 1));
    const double iLeft = left + 0.25 * cols, iRight = left + 0.75 * cols;
    const double iTop = top + 0.25 * rows, iBottom = top + 0.75 * rows;
    const int inLeft = static_cast<int>(iLeft * mx), inTop = static_cast<int>(iTop * my);
    res.inner = QRect(QPoint(inLeft, inTop),
                      QPoint(inLeft + static_cast<int>((iRight - iLeft) * mx) - 1,
                             inTop + static_cast<int>((iBottom - iTop) * my) - 1));

    // A grid cell and the share of it that lies inside the central half.
    struct Weighted {
        int cell;
        double w;
    };
    std::vector<Weighted> cells;
    double sumW = 0.0;
    // The central half may cut through cells, so each is weighted by its overlap: left 2 and cols
    // 5 give 3.25 to 5.75, and columns 3, 4 and 5 weigh 0.75, 1 and 0.75.
    for (int k = static_cast<int>(std::floor(iTop)); k <= static_cast<int>(std::ceil(iBottom)) - 1; ++k) {
        const double wy = std::min(k + 1.0, iBottom) - std::max(double(k), iTop);
        for (int l = static_cast<int>(std::floor(iLeft)); l <= static_cast<int>(std::ceil(iRight)) - 1; ++l) {
            const double wx = std::min(l + 1.0, iRight) - std::max(double(l), iLeft);
            const double wgt = wy * wx;
            if (wgt <= 0.0 || k < 0 || k >= kGridRows || l < 0 || l >= kGridCols)
                continue;
            cells.push_back({k * kGridCols + l, wgt});
            sumW += wgt;
        }
    }
    if (sumW <= 0.0)
        return res;
    series.reserve(pictures);
    // Damaged pictures get a value too, which keeps the series index equal to the picture number;
    // whoever reads the series has to apply the mask again.
    for (size_t p = 0; p < pictures; ++p) {
        const uint16_t* g = scan.grid.data() + p * kGridCells;
        double s = 0.0;
        for (const Weighted& c : cells)
            s += g[c.cell] * c.w;
        series.push_back(s / sumW * (1.0 / 64.0));
    }
    res.found = true;
    return res;
}

} // namespace

AreaResult autoArea(const LumaScan& scan, std::vector<double>& series)
{
    return findArea(scan, series, false);
}

// The swing test only removes cells from those autoArea accepts, so this area never reaches
// outside that one, and may not be found where that one is.
AreaResult steadyArea(const LumaScan& scan, std::vector<double>& series)
{
    return findArea(scan, series, true);
}
} // namespace ondrix
