#pragma once
// The flashing area of a scan, found automatically, and its luma series.
#include "LumaScan.h"

#include <QRect>

#include <vector>

namespace ondrix {

struct AreaResult {
    bool found = false;
    QRect area;    // bounding box of the active cells (pixels, inclusive edges)
    QRect inner;   // its central half, whose luma is measured
    int lumaSpan = 0;
};

// Finds the flashing region of a scan; `series` gets one mean luma per picture when found.
AreaResult autoArea(const LumaScan& scan, std::vector<double>& series);
// The same from the cells that swing from dark to bright again and again, as flashing cells do: a picture
// part that changes once (a picture damaged where the decoder could not tell, something passing by) is not
// in it. Where it differs from autoArea, such a part has shaped the automatic area.
AreaResult steadyArea(const LumaScan& scan, std::vector<double>& series);

} // namespace ondrix
