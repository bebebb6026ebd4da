// The Auto-Sync measurement of one recording: scan, flashing area, flashes, pairing.
#include "SyncCore.h"

#include "AudioLoad.h"
#include "FlashArea.h"
#include "FlashSearch.h"
#include "Localize.h"
#include "LumaScan.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace ondrix {

namespace {

// A rhythm's flashes agree far worse than with every frame a picture of its own: the spread of their delays beyond
// twice that and a millisecond (a slower camera's flashes spread alike either way: each lies somewhere in the
// camera's picture time before its first bright frame, by the rhythm or not).
bool agreesFarWorse(const PairResult& rhythm, const PairResult& every)
{
    if (!every.ok)
        return false;
    return !rhythm.ok || rhythm.inlierSd > 2 * every.inlierSd + 1.0;
}

// With every frame a picture of its own the flashes agree on one delay within a frame: a camera at the file's rate puts
// every flash after its last dark frame and no later than its first bright one, so that of any two delays neither
// lies a whole frame beyond the other; a slower camera puts a flash anywhere in its picture time before the first
// bright frame. Nine in ten of the counted delays lie within a frame, less half a millisecond for the sound's own
// spread.
bool withinAFrame(const PairResult& every, double framesPerSecond)
{
    if (!every.ok || framesPerSecond <= 0)
        return false;
    std::vector<double> d;
    for (const PairLine& l : every.lines)
        if (!l.early)
            d.push_back(l.delayMs);
    std::sort(d.begin(), d.end());
    const double width = 1000.0 / framesPerSecond - 0.5;
    size_t most = 0;
    for (size_t i = 0, j = 0; i < d.size(); ++i) {
        while (d[i] - d[j] > width)
            ++j;
        most = std::max(most, i - j + 1);
    }
    return 10 * most >= 9 * d.size();
}

// The camera's flashes of one luma series, paired with the beeps, and its picture rate. The right camera makes the
// flashes agree on one delay: a slower rhythm stands only where its flashes agree about as well as with every frame a
// picture of its own, and one the steps alone tell (the picture showing nothing of the camera) only where with every
// frame a picture they do not agree within a frame.
PairResult cameraPairs(const LumaScan& scan, const std::vector<double>& series, const std::vector<float>& changes,
                       const std::vector<float>& shifts, const std::vector<double>& beeps, int& flashes,
                       double& pictureRate)
{
    CameraFlashes found = findCameraFlashes(scan.times, series, changes, &scan.kinds, &scan.damaged, &shifts);
    flashes = int(found.times.size());
    pictureRate = found.pictureRate;
    if (!found.rhythm.slower())
        return pairMarks(found.times, beeps, found.doubts);
    const PairResult every = pairMarks(found.everyFrame, beeps);
    if (found.rhythm.bySteps) {
        if (withinAFrame(every, found.framesPerSecond))
            return every;
        found = findCameraFlashes(scan.times, series, changes, &scan.kinds, &scan.damaged, &shifts, &found.rhythm);
        pictureRate = found.pictureRate;
    }
    const PairResult pairs = pairMarks(found.times, beeps, found.doubts);
    if (!agreesFarWorse(pairs, every))
        return pairs;
    pictureRate = found.framesPerSecond;
    return every;
}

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
    const std::vector<float> changes = pictureChanges(scan), shifts = pictureShifts(scan);
    std::vector<uint16_t>().swap(scan.grid);
    std::vector<float>().swap(scan.pixelChanges);

    r.pairs = cameraPairs(scan, series, changes, shifts, beeps, r.flashes, r.pictureRate);
    if (r.flashes <= 2) {
        r.error = velk::L("Too few flashes found in the picture.");
        return;
    }
    if (r.beeps <= 2) {
        r.error = velk::L("Too few marks (beeps) found in the audio.");
        return;
    }
    r.ok = r.pairs.ok;
    r.delayMs = r.pairs.inlierMean;
    if (!r.ok)
        r.error = velk::L("Picture and audio marks do not match.");
    // Picture parts that changed only once (damage the decoder did not notice, something passing by) widened
    // the area: the result stands only when the flashing cells alone give it too.
    if (r.ok && steadyDiffers) {
        int flashes = 0;
        double rate = 0;
        const PairResult steady = cameraPairs(scan, steadySeries, changes, shifts, beeps, flashes, rate);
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
