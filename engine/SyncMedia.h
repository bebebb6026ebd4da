#pragma once
// Decoded sound of a recording and the picture side of Auto-Sync: the luma scan, the automatic flashing
// area and the flash finder.
#include <QPolygonF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace velk {
class MediaSource;
}

namespace ondrix {

// Fraction 0 .. 1 done; answering false stops the operation.
using Progress = std::function<bool(double)>;

// Where a recording's sound did not decode cleanly. Stretches are on the video's time line (seconds), ascending
// and apart, and hold a margin around the damage; a stretch may run to the end of the sound, when the damage
// left the time of everything after it in doubt.
struct SoundDamage {
    int errors = 0; // packets that decoded with errors or could not be read, stamps the time table put off
    std::vector<std::pair<double, double>> stretches;

    double seconds() const;
    // A beep (50 ms) centred at `time` lies at least partly in a damaged stretch.
    bool touches(double time) const;
};

// Sound of one recording: interleaved signed 16-bit frames at 48000 Hz. Sample k of a channel lies at
// t0 + k / 48000 s on the video's time line.
struct AudioData {
    int channels = 0;
    double t0 = 0.0;
    std::vector<int16_t> samples;
    SoundDamage damage;

    // One value per frame: sum of the frame's channels scaled to -1 .. 1.
    std::vector<float> mono() const;
};

// The beeps that lie in cleanly decoded sound (all of them when nothing was damaged).
std::vector<double> cleanBeeps(const std::vector<double>& beeps, const SoundDamage& damage);

// Decodes audio track `track` (0 or less: the first) of a recording to 48 kHz. False with a translated
// text on failure; `out` then holds whatever was decoded before it.
bool loadAudio(const QString& path, int track, AudioData& out, QString* error = nullptr,
               const Progress& progress = {});

// Grid of the luma scan: 96 x 54 cells per picture.
constexpr int kGridCols = 96;
constexpr int kGridRows = 54;
constexpr int kGridCells = kGridCols * kGridRows;

struct LumaScan {
    int width = 0;
    int height = 0;
    double fps = 0.0;
    std::vector<double> times;    // seconds, one per used picture
    std::vector<uint16_t> grid;   // kGridCells per picture, mean luma x 64
    std::vector<double> area;     // mean luma inside the marked quadrilateral's inner half, or empty
    // Pictures that did not decode cleanly: one flag per picture, set for those the decoder reported and for
    // every picture that may have been predicted from them (from the key picture before to the key picture
    // after); empty when every picture is clean. Damaged pictures neither shape the flashing area nor give flashes.
    std::vector<uint8_t> damaged;
    int damagedPictures = 0;   // flags set
    int reportedPictures = 0;  // of them, pictures the decoder reported itself
};

struct AreaResult {
    bool found = false;
    QRect area;    // bounding box of the active cells (pixels, inclusive edges)
    QRect inner;   // its central half, whose luma is measured
    int lumaSpan = 0;
};

// Reads every picture of a recording once. `quad` counts only with exactly four points.
bool scanVideo(const QString& path, const QPolygonF* quad, LumaScan& scan, QString* error = nullptr,
               const Progress& progress = {});

// Finds the flashing region of a scan; `series` gets one mean luma per picture when found.
AreaResult autoArea(const LumaScan& scan, std::vector<double>& series);
// The same from the cells that swing from dark to bright again and again, as flashing cells do: a picture
// part that changes once (a picture damaged where the decoder could not tell, something passing by) is not
// in it. Where it differs from autoArea, such a part has shaped the automatic area.
AreaResult steadyArea(const LumaScan& scan, std::vector<double>& series);

// Rising crossings of the middle luma, ascending. `pictureRate` (may be null) receives distinct pictures/s.
// `damaged` (may be null or empty): one flag per picture; flagged pictures are left out, and no crossing is
// taken across them.
std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                double* pictureRate = nullptr, const std::vector<uint8_t>* damaged = nullptr);

// How much each picture of a scan changed against the one before, over the whole picture: every grid cell against
// the same cell of the picture before, less what its four neighbours changed alike (a lossy encoder shifts whole
// flat regions a little between its kinds of frames); the mean of those, in luma codes (0 for the first picture).
std::vector<float> pictureChanges(const LumaScan& scan);

// Flashes of a camera's recording. `changes` (pictureChanges of the same pictures) tell which frames show a picture
// the camera took and which store one again: a camera slower than the file stores each picture in several frames,
// and the encoder changes those repeats far less than the camera's next picture (noise, motion) changes the whole
// picture. A fixed number of frames per picture shows when the changes are counted from every flash, also where
// faint noise leaves the repeats close to the pictures; a camera whose rate does not divide the file's shows in
// the pictures one by one. A flash lies between the first appearance of the last dark picture and the first bright
// one. Without such a cadence every frame is a picture of its own, also where it looks like the one before (a
// still scene): the last dark frame is the latest dark moment. `pictureRate` (may be null) receives the camera's
// pictures per second.
std::vector<double> findFlashes(const std::vector<double>& times, const std::vector<double>& luma,
                                const std::vector<float>& changes, double* pictureRate,
                                const std::vector<uint8_t>* damaged);

// The loaders above on a source that is already open (they open the file and call these). Callers that
// read both picture and sound of one file use one source for both.
bool loadAudioFrom(velk::MediaSource& source, int track, AudioData& out, QString* error = nullptr,
                   const Progress& progress = {});
bool scanVideoFrom(velk::MediaSource& source, const QPolygonF* quad, LumaScan& scan, QString* error = nullptr,
                   const Progress& progress = {});

} // namespace ondrix
