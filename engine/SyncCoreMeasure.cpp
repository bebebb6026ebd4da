// The Auto-Sync measurement of one recording: scan, flashing area, flashes, pairing.
#include "SyncCore.h"

#include "AudioLoad.h"
#include "FlashArea.h"
#include "FlashSearch.h"
#include "Localize.h"
#include "LumaScan.h"

#include <QElapsedTimer>

#include <cmath>

namespace ondrix {

namespace {

// Area, flashes and pairing of a scan; `beeps` are the clean ones.
void judge(LumaScan& scan, const std::vector<double>& beeps, const QPolygonF* quad, const QElapsedTimer& clock,
           MeasureResult& r)
{
    r.width = scan.width;
    r.height = scan.height;
    r.fps = scan.fps;

    std::vector<double> series;
    // The automatic area from the cells that flash again and again, when other cells shaped it too.
    std::vector<double> steadySeries;
    bool steadyDiffers = false;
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
            return;
        }
        const AreaResult steady = steadyArea(scan, steadySeries);
        steadyDiffers = !steady.found || steady.area != a.area;
    }
    // Which pictures the camera took is told by the whole picture; after that the grid is no longer needed (a
    // long recording holds most of its memory there).
    const std::vector<float> changes = pictureChanges(scan);
    std::vector<uint16_t>().swap(scan.grid);
    std::vector<float>().swap(scan.pixelChanges);

    const CameraFlashes found = findCameraFlashes(scan.times, series, changes, &scan.kinds, &scan.damaged);
    const std::vector<double>& flashes = found.times;
    r.pictureRate = found.pictureRate;
    r.flashes = int(flashes.size());
    if (r.flashes <= 2) {
        r.error = velk::L("Too few flashes found in the picture.");
        return;
    }
    if (r.beeps <= 2) {
        r.error = velk::L("Too few marks (beeps) found in the audio.");
        return;
    }
    r.pairs = pairMarks(flashes, beeps, found.doubts);
    r.ok = r.pairs.ok;
    r.delayMs = r.pairs.inlierMean;
    if (!r.ok)
        r.error = velk::L("Picture and audio marks do not match.");
    // Picture parts that changed only once (damage the decoder did not notice, something passing by) widened
    // the area: the result stands only when the flashing cells alone give it too.
    if (r.ok && steadyDiffers) {
        const CameraFlashes other = findCameraFlashes(scan.times, steadySeries, changes, &scan.kinds, &scan.damaged);
        const PairResult steady = pairMarks(other.times, beeps, other.doubts);
        if (!steady.ok || std::fabs(steady.inlierMean - r.delayMs) > 1.0) {
            r.ok = false;
            r.error = velk::L("Parts of the picture that do not flash changed the automatically found area and "
                              "the result. Please mark the 4 corners of the phone screen.");
        }
    }
    r.seconds = clock.elapsed() / 1000.0;
}

// A failed measurement that left damage out says so first: the reason alone would blame the recording.
void blame(MeasureResult& r, const QString& why)
{
    if (!r.ok)
        r.error = r.error.isEmpty() ? why : why + QLatin1Char(' ') + r.error;
}

} // namespace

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
    r.pictures = int(scan.times.size());
    r.damagedPictures = scan.damagedPictures;
    r.reportedPictures = scan.reportedPictures;
    judge(scan, beeps, quad, clock, r);
    if (r.damagedPictures > 0)
        blame(r, velk::L("The picture is damaged: %1 of %2 pictures could not be decoded cleanly and were left "
                         "out.")
                     .arg(r.damagedPictures)
                     .arg(r.pictures));
    return r;
}

void noteSoundDamage(MeasureResult& r, const SoundDamage& sound, int leftOut)
{
    r.damagedBeeps = leftOut;
    if (leftOut > 0)
        blame(r, velk::L("The sound is damaged (%1 errors): %2 beeps lie where it could not be decoded cleanly "
                         "and were left out.")
                     .arg(sound.errors)
                     .arg(leftOut));
}

} // namespace ondrix
