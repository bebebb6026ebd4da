#include "FrameChanges.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace ondrix {

namespace {

// An encoder that codes a picture stored again from the pictures around it leaves in it a part of their change of
// light, up to a code (x264 at CRF 28 between pictures two codes apart: half of it); a frame whose light moved as a
// whole by more shows a new picture.
constexpr float kMovedLight = 1.5f;

// The middle of `values` (the one at half their number, sorted), which it may reorder. Most bands of most pictures
// move by less than a code (64 in the grid's units): counted in bins there (those beyond in one bin each side), one
// pass; else by a selection.
int middleOf(std::vector<int>& values)
{
    constexpr int kNear = 64;
    uint16_t count[2 * kNear + 2] = {};
    for (int v : values)
        ++count[std::clamp(v, -kNear - 1, kNear) + kNear + 1];
    const size_t half = values.size() / 2, below = count[0], above = count[2 * kNear + 1];
    if (below <= half && half < values.size() - above) {
        size_t seen = below;
        for (int v = -kNear; v < kNear; ++v) {
            seen += count[v + kNear + 1];
            if (seen > half)
                return v;
        }
    }
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(half), values.end());
    return values[half];
}

} // namespace

std::vector<float> pictureChanges(const LumaScan& scan)
{
    // One per picture; a scan made without them (by hand) has none, which tells nothing.
    std::vector<float> out(scan.times.size(), 0.0f);
    const size_t pictures = std::min(out.size(), scan.pixelChanges.size() / kChangeBlocks);
    for (size_t p = 0; p < pictures; ++p) {
        double sum = 0;
        for (int i = 0; i < kChangeBlocks; ++i)
            sum += scan.pixelChanges[p * kChangeBlocks + size_t(i)];
        out[p] = float(sum / kChangeBlocks);
    }
    return out;
}

std::vector<float> pictureShifts(const LumaScan& scan)
{
    std::vector<float> out(scan.times.size(), 0.0f);
    const size_t pictures = std::min(out.size(), scan.grid.size() / kGridCells);
    if (pictures < 2 || scan.width <= 0 || scan.height <= 0)
        return out;
    // The cells the scan sampled (as it does: every second pixel of every second row); below 192 x 108 pixels some
    // hold none, and would move no band.
    constexpr int kBands = 9, kBandRows = kGridRows / kBands;
    std::vector<uint8_t> sampled(kGridCells, 0);
    for (int y = 0; y < scan.height; y += 2)
        for (int x = 0; x < scan.width; x += 2)
            sampled[size_t(y * kGridRows / scan.height * kGridCols + x * kGridCols / scan.width)] = 1;
    const bool allSampled = std::find(sampled.begin(), sampled.end(), 0) == sampled.end();
    // Pictures apart on every core: an hour's recording holds a few hundred thousand.
    auto shiftsOf = [&](size_t from, size_t to) {
        std::vector<int> cells;
        cells.reserve(size_t(kBandRows * kGridCols));
        float bands[kBands];
        for (size_t p = std::max<size_t>(from, 1); p < to; ++p) {
            const uint16_t* now = scan.grid.data() + p * kGridCells;
            const uint16_t* before = now - kGridCells;
            int counted = 0;
            for (int b = 0; b < kBands; ++b) {
                cells.clear();
                const int from = b * kBandRows * kGridCols, to = from + kBandRows * kGridCols;
                if (allSampled)
                    for (int c = from; c < to; ++c)
                        cells.push_back(int(now[c]) - int(before[c]));
                else
                    for (int c = from; c < to; ++c)
                        if (sampled[size_t(c)])
                            cells.push_back(int(now[c]) - int(before[c]));
                if (cells.empty())
                    continue;
                bands[counted++] = std::fabs(float(middleOf(cells)) / 64.0f);
            }
            if (counted > 0) {
                std::nth_element(bands, bands + counted / 2, bands + counted);
                out[p] = bands[counted / 2];
            }
        }
    };
    const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    const size_t workers = std::min(cores, pictures / 256 + 1), chunk = (pictures + workers - 1) / workers;
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w)
        threads.emplace_back(shiftsOf, w * chunk, std::min(pictures, (w + 1) * chunk));
    shiftsOf(0, std::min(pictures, chunk));
    for (std::thread& t : threads)
        t.join();
    return out;
}

FrameChanges::FrameChanges(const std::vector<float>& c, const std::vector<uint8_t>& u, const std::vector<float>& s)
    : changes(c), usable(u), shifts(s)
{
    // The split of the sorted changes whose classes lie furthest apart, each class a twentieth of the frames at
    // least, the lowest tenth of the upper four times above the highest tenth of the lower, and no more than a
    // fiftieth of the frames between what each class tells. New pictures change the picture alike (each change is a
    // mean over many pixels): the upper class's highest tenth lies within a factor of two of its lowest. (An encoder
    // that codes a picture stored again from the pictures before and after it changes it by a part of theirs: such
    // changes are no class of their own.)
    std::vector<float> v;
    for (size_t k = 0; k < changes.size() && k < usable.size(); ++k)
        if (usable[k])
            v.push_back(changes[k]);
    const size_t n = v.size();
    if (n < 16)
        return;
    std::sort(v.begin(), v.end());
    double best = 0;
    const size_t least = std::max<size_t>(1, n / 20);
    for (size_t i = least; i + least <= n; ++i) {
        const float lowerHigh = v[(i - 1) * 9 / 10], upperLow = v[i + (n - i - 1) / 10];
        const double apart = upperLow / std::max(lowerHigh, 1e-6f);
        if (!(upperLow > 0) || apart <= best || v[i + (n - i - 1) * 9 / 10] > 2 * upperLow)
            continue;
        const float newFrom = upperLow / 2, repeatUpTo = std::max(2 * lowerHigh, upperLow / 8);
        const size_t between = size_t(std::lower_bound(v.begin(), v.end(), newFrom) -
                                      std::upper_bound(v.begin(), v.end(), repeatUpTo));
        if (between > n / 50)
            continue;
        best = apart;
        bounds.newFrom = newFrom;
        bounds.repeatUpTo = repeatUpTo;
    }
    if (best < 4) {
        bounds.newFrom = 0;
        bounds.repeatUpTo = -1;
    }
}

int FrameChanges::tells(size_t k) const
{
    if (k >= changes.size() || k >= usable.size() || !usable[k])
        return 0;
    if (k < shifts.size() && shifts[k] >= kMovedLight)
        return 1;
    if (bounds.repeatUpTo < 0)
        return 0;
    return changes[k] >= bounds.newFrom ? 1 : changes[k] <= bounds.repeatUpTo ? -1 : 0;
}

} // namespace ondrix
