// The Auto-Sync measurement of one recording: scan, flashing area, flashes, pairing.
#include "SyncCore.h"

#include "Localize.h"
#include "SyncMedia.h"

#include <QElapsedTimer>

namespace ondrix {

MeasureResult measure(const QString& path, const std::vector<double>& beeps, const QPolygonF* quad,
                      const Progress& progress)
{
    QElapsedTimer clock;
    clock.start();
    LumaScan scan;
    QString error;
    const bool ok = scanVideo(path, quad, scan, &error, progress);
    return measureScanned(scan, ok, error, beeps, quad, clock);
}

MeasureResult measureScanned(LumaScan& scan, bool scanOk, const QString& scanError,
                             const std::vector<double>& beeps, const QPolygonF* quad, const QElapsedTimer& clock)
{
    MeasureResult r;
    r.beeps = int(beeps.size());
    if (!scanOk) {
        r.error = scanError;
        return r;
    }
    r.width = scan.width;
    r.height = scan.height;
    r.fps = scan.fps;

    std::vector<double> series;
    if (quad && !scan.area.empty()) {
        series.swap(scan.area);
    } else {
        const AreaResult a = autoArea(scan, series);
        r.area = a.area;
        r.inner = a.inner;
        r.lumaSpan = a.lumaSpan;
        r.areaFound = a.found;
        if (!a.found) {
            r.error = velk::L("No flashing area found in the picture.");
            return r;
        }
    }
    // The grid is no longer needed: a long recording holds most of its memory there.
    std::vector<uint16_t>().swap(scan.grid);

    const std::vector<double> flashes = findFlashes(scan.times, series, &r.pictureRate);
    r.flashes = int(flashes.size());
    if (r.flashes <= 2) {
        r.error = velk::L("Too few flashes found in the picture.");
        return r;
    }
    if (r.beeps <= 2) {
        r.error = velk::L("Too few marks (beeps) found in the audio.");
        return r;
    }
    r.pairs = pairMarks(flashes, beeps);
    r.ok = r.pairs.ok;
    r.delayMs = r.pairs.inlierMean;
    if (!r.ok)
        r.error = velk::L("Picture and audio marks do not match.");
    r.seconds = clock.elapsed() / 1000.0;
    return r;
}

} // namespace ondrix
