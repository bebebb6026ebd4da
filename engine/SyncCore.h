#pragma once
// Beeps of the reference clip, its fixed mark schedule, pairing of picture and sound marks into the render
// delay, and the background job that runs such work off the GUI thread.
#include "Progress.h"

#include <QElapsedTimer>
#include <QPolygonF>
#include <QRect>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ondrix {

// ---- Beeps and the reference schedule ----

// Centre times (s, ascending) of the reference beeps in mono 48 kHz sound whose first sample lies at t0.
// Empty for a short input or after a stop through the progress callback.
std::vector<double> findChirps(const std::vector<float>& mono, double t0, const Progress& progress);

// The clip's 59 mark times in seconds, ascending; built once, read-only afterwards.
const std::vector<double>& patternTimes();

struct AlignResult {
    bool ok = false;
    double offset = 0;  // recording time minus clip time (s)
    int matched = 0;    // beeps within 30 ms of their nearest mark
    int count = 0;      // beep times given
    int firstMark = -1; // earliest matched mark, 0-based
    double sdMs = 0;    // spread of the matched residuals (ms)
};

AlignResult alignToPattern(const std::vector<double>& beeps);

// The steps of findChirps, for the benchmark and for checks of the vector kernel.
namespace chirp {
constexpr int kRate = 48000;
constexpr int kLen = 2400;    // 50 ms template
constexpr int kBlock = 24000; // positions per work block
constexpr int kHoldOff = 9600;

struct Templates {
    std::vector<float> s; // windowed sine of the chirp
    std::vector<float> c; // windowed cosine
};
Templates makeTemplates();

// Envelope values for positions [from, to) of x; x must hold to + kLen - 1 samples. Vectorised where the CPU
// allows; every build and CPU gives the same bits.
void envelopeRange(const float* x, const float* s, const float* c, float* env, std::size_t from,
                   std::size_t to);
// Its two kernels, each by itself (for the checks that both give the plain form's bits). The 16-lane one
// (AVX-512) fills whole groups of 16 positions from `from` and returns where it stopped: `from` when the CPU
// lacks it. The 8-lane one (AVX2 or portable) fills the whole range.
std::size_t envelopeRange16(const float* x, const float* s, const float* c, float* env, std::size_t from,
                            std::size_t to);
void envelopeRange8(const float* x, const float* s, const float* c, float* env, std::size_t from,
                    std::size_t to);

// The full envelope (x.size() - kLen values) on `threads` workers (clamped to 1 .. 16). False after a stop.
bool envelope(const std::vector<float>& x, const Templates& t, int threads, std::vector<float>& env,
              const Progress& progress);

// Background level: the threshold never lies below kFloorFactor x the background around a position, taken
// as the median over kFloorWindow blocks either side of each block's 90th percentile of the envelope (a beep
// fills a few hundred positions of a block, and speech or music between pauses still sets the level). Without
// it the 99.9th percentile falls into the room's sound once a recording is much longer than the clip, and
// that sound is taken for beeps. Silence (an all-zero envelope) gives a floor of 0.
constexpr float kFloorFactor = 4.0f;
constexpr int kFloorQuantile = 9; // tenths
constexpr int kFloorWindow = 10;
constexpr int kFloorStep = 8; // positions between the values a block's level is taken from

// One floor per block of kBlock positions.
std::vector<float> noiseFloor(const std::vector<float>& env);
// Its last step: kFloorFactor x the median of the blocks' levels around each block, or around block b.
std::vector<float> floorFromLevels(const std::vector<float>& levels);
float floorAt(const std::vector<float>& levels, std::size_t b);

// Threshold and peak picking over a finished envelope.
std::vector<double> pickPeaks(const std::vector<float>& env, double t0);

// The envelope known everywhere within proven bounds from a transform of the sound (a small fraction of the
// filter's arithmetic), and exactly, with the filter's own bits, wherever a decision needs a value.
class BoundedEnvelope {
public:
    static constexpr std::size_t kChunk = 16; // positions computed exactly at a time

    BoundedEnvelope(const std::vector<float>& x, const Templates& t);
    // The bounds of every position, on `threads` workers. False after a stop.
    bool build(int threads, const Progress& progress);
    std::size_t size() const { return n; }
    float lower(std::size_t p) const { return lo[p]; }
    float upper(std::size_t p) const { return hi[p]; }
    float exact(std::size_t p);
    // The k-th smallest exact value (0-based) of the given positions.
    float kth(const std::vector<std::size_t>& positions, std::size_t k);
    // The same over all positions; `ambiguous` when the bounds leave too many positions to compute.
    float kthOfAll(std::size_t k, bool& ambiguous);
    // More exact values asked for than the full envelope would be worth computing at once.
    bool tooMuchExact() const;

private:
    const std::vector<float>& x;
    const Templates& t;
    std::size_t n = 0;
    std::unique_ptr<float[]> lo, hi;
    std::unordered_map<std::size_t, std::array<float, kChunk>> exactChunks;
};

// The same peaks as over the full envelope. False where the bounds leave too much undecided: the full
// envelope must decide. The floor is the full envelope's wherever it reaches `thr`, and below `thr` elsewhere
// (where the threshold decides alone); it stops early once tooMuchExact() holds.
std::vector<float> noiseFloor(BoundedEnvelope& env, float thr);
bool pickPeaks(BoundedEnvelope& env, double t0, std::vector<double>& out);

// Workers findChirps starts: the hardware thread count clamped to 1 .. 16.
int workerCount();
} // namespace chirp

// ---- Pairing and the sync measurement ----

struct PairLine {
    double time = 0;    // flash time (s)
    double delayMs = 0; // beep minus flash (ms)
    bool early = false; // flash inside the clip's 6 s lead-in
    bool inlier = false;
    double doubtMs = 0; // how far the flash may lie from its time
};

struct PairResult {
    bool ok = false;
    int used = 0;
    int early = 0;
    std::vector<PairLine> lines;
    double mean = 0;
    double median = 0;
    double sd = 0;
    double min = 0;
    double max = 0;
    int inliers = 0;
    double inlierMean = 0;
    double inlierSd = 0;
    double inlierDoubtMs = 0; // mean doubt of the counted pairs' flashes
};

struct MeasureResult {
    bool ok = false;
    QString error;
    int width = 0;
    int height = 0;
    double fps = 0;
    double pictureRate = 0;
    bool areaFound = false;
    QRect area;
    QRect inner;
    int lumaSpan = 0;
    int flashes = 0;
    int beeps = 0;
    PairResult pairs;
    double delayMs = 0; // sound minus picture
    double seconds = 0;
    // Damage left out of the measurement: pictures scanned, of them damaged (and reported by the decoder
    // itself), and beeps that lie in damaged sound (noteSoundDamage; `beeps` counts those the caller kept).
    int pictures = 0;
    int damagedPictures = 0;
    int reportedPictures = 0;
    int damagedBeeps = 0;
};

// Statistics and acceptance of a record whose lines are filled.
void judgePairs(PairResult& r);

// Pairs flashes with beeps (both ascending, seconds). `doubts` (seconds, one per flash, or empty): how far each
// flash may lie from its time.
PairResult pairMarks(const std::vector<double>& flashes, const std::vector<double>& beeps,
                     const std::vector<double>& doubts = {});

// The spread of the mean delay: the standard error of the counted pairs, and what their flashes' doubt may add.
double meanSpreadMs(const PairResult& r);

// The Auto-Sync measurement of one recording. quad: the four marked corners in picture pixels, or null.
// Pictures that did not decode cleanly are left out; when too little is left, the error says that the picture
// is damaged. Beeps from damaged sound are the caller's to leave out (cleanBeeps), and noteSoundDamage tells.
MeasureResult measure(const QString& path, const std::vector<double>& beeps, const QPolygonF* quad,
                      const Progress& progress);

struct LumaScan;
// The measurement's steps after the scan, for a scan made elsewhere (the command line scans while it decodes
// the sound). scanOk/scanError: the scan's outcome; clock: started when the scan started.
MeasureResult measureScanned(LumaScan& scan, bool scanOk, const QString& scanError,
                             const std::vector<double>& beeps, const QPolygonF* quad, const QElapsedTimer& clock);

struct SoundDamage;
// After a measurement whose beeps left out `leftOut` beeps of damaged sound: counts them, and a failed
// measurement then says first that the sound is damaged.
void noteSoundDamage(MeasureResult& r, const SoundDamage& sound, int leftOut);

// ---- Background job ----

class Job {
public:
    std::thread thread;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // A joinable thread would end the process; a forgotten cancel must not.
    ~Job();

    // Ends the previous run, then runs work(cancelled) on a new thread. GUI thread only.
    void start(std::function<void(const std::atomic<bool>&)> work, std::function<void(const QString&)> onError);
    void cancel();
};

} // namespace ondrix
