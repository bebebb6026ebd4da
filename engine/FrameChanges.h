#pragma once
// What single frames show of the camera: how much each changed the picture, and how far its light moved as a whole.
// A camera's new picture brings its noise and its light; a picture stored again is a copy, changed only by what the
// encoder makes of it.
#include "LumaScan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondrix {

// How much each picture of a scan changed against the one before, its light as a whole left out: the mean of its
// blocks' pixel changes (LumaScan::pixelChanges), in luma codes (0 for the first picture, and for every picture of a
// scan without pixel changes).
std::vector<float> pictureChanges(const LumaScan& scan);

// How far each picture's light moved as a whole against the one before, in luma codes: the middle of how far its
// bands of rows moved, each band by the middle of its cells' changes (so that something passing by, or the flashing
// screen, does not count; a lamp whose light the camera's rolling shutter catches band by band does); 0 for the first
// picture, and for every picture of a scan without a grid.
std::vector<float> pictureShifts(const LumaScan& scan);

// What single frames' changes tell: a copy changes nothing, not even its light, so a frame whose light moved as a whole
// by more than an encoder leaves in a picture it stores again shows a new one. And where the frames' changes fall into
// two classes far apart, as a camera's noise or a flickering light leaves new pictures against pictures stored again,
// a frame's own change tells which it shows. `shifts` (pictureShifts; may be empty) as `changes`.
class FrameChanges {
public:
    FrameChanges(const std::vector<float>& changes, const std::vector<uint8_t>& usable,
                 const std::vector<float>& shifts = {});
    // 1: frame k surely shows a new picture; -1: surely one shown before; 0: its change does not tell.
    int tells(size_t k) const;

private:
    struct Bounds {
        float newFrom = 0, repeatUpTo = -1;  // a change from newFrom on shows a new picture, one up to repeatUpTo
                                             // a repeat; below 0: the changes fall into no two classes
    };
    const std::vector<float>& changes;
    const std::vector<uint8_t>& usable;
    std::vector<float> shifts;
    Bounds bounds;
};

} // namespace ondrix
