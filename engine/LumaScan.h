#pragma once
// The picture side of Auto-Sync, first step: every picture of a recording reduced once to a 96 x 54 luma grid,
// with the mean luma inside a marked quadrilateral.
#include "Progress.h"

#include <QPolygonF>
#include <QString>

#include <cstdint>
#include <vector>

namespace velk {
class MediaSource;
}

namespace ondrix {

// Grid of the luma scan: 96 x 54 cells per picture.
constexpr int kGridCols = 96;
constexpr int kGridRows = 54;
constexpr int kGridCells = kGridCols * kGridRows;
// Blocks of the pixel changes: 16 x 9 per picture, each 6 x 6 grid cells.
constexpr int kChangeCols = 16;
constexpr int kChangeRows = 9;
constexpr int kChangeBlocks = kChangeCols * kChangeRows;

struct LumaScan {
    int width = 0;
    int height = 0;
    double fps = 0.0;
    std::vector<double> times;    // seconds, one per used picture
    std::vector<uint16_t> grid;   // kGridCells per picture, mean luma x 64
    std::vector<double> area;     // mean luma inside the marked quadrilateral's inner half, or empty
    // How much each picture changed against the one before, pixel by pixel: in each block (kChangeBlocks per
    // picture, row-major), the mean distance of the luma differences of a fixed sample of its pixels (every 4th of
    // every 4th row) from their median (from 0 where more than half of them lie beyond 32 codes: a flash); 0 for the
    // first picture. Camera noise lives in single pixels, where a cell's mean averages it away; a change of the light
    // as a whole (a lamp, the exposure) moves the median and is left out.
    std::vector<float> pixelChanges;
    // How the encoder coded each picture, as the decoder says ('I', 'P', 'B', or 0 where it does not say).
    std::vector<char> kinds;
    // Pictures that did not decode cleanly: one flag per picture, set for those the decoder reported and for
    // every picture that may have been predicted from them (from the key picture before to the key picture
    // after); empty when every picture is clean. Damaged pictures neither shape the flashing area nor give flashes.
    std::vector<uint8_t> damaged;
    int damagedPictures = 0;   // flags set
    int reportedPictures = 0;  // of them, pictures the decoder reported itself
};

// Reads every picture of a recording once. `quad` counts only with exactly four points.
bool scanVideo(const QString& path, const QPolygonF* quad, LumaScan& scan, QString* error = nullptr,
               const Progress& progress = {});

// The scan on a source that is already open (scanVideo opens the file and calls it). Callers that read both
// picture and sound of one file use one source for both.
bool scanVideoFrom(velk::MediaSource& source, const QPolygonF* quad, LumaScan& scan, QString* error = nullptr,
                   const Progress& progress = {});

} // namespace ondrix
