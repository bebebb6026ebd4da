#pragma once
// Takes as a real camera makes them: noise in every picture, a camera slower than the file, people walking by,
// hand shake, auto exposure. Measured on the tools' road (sound, beeps, then the picture) and compared with the
// delay put in, where a flash counts at the midpoint between the last dark and the first bright picture the
// camera took (recgen::cameraFlashTime).
#include "AudioLoad.h"
#include "Media.h"
#include "RecGen.h"
#include "SyncCore.h"

#include <QString>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace camera {

// In this order, so that a table can list takes as {width, height, fps, camera, noise, walkers, shake, dip, delay}.
struct Take {
    int width = 640, height = 360;
    int fpsNum = 30;              // the file's rate: fpsNum / fpsDen
    double camera = 0;            // pictures the camera takes per second (0: one every frame)
    double noise = 2;             // camera noise, standard deviation in luma codes
    int walkers = 0;              // people walking by beside the phone, one after the other
    int shake = 0;                // hand shake, pixels
    double dip = 0;               // auto exposure: light lost while the screen is bright
    double delayMs = 45;
    int fpsDen = 1;
    double clipStart = 0.2;       // recording time of the clip's start
    double seconds = 14;          // length; flashes in the first 6 s are the clip's lead-in
    // How the recorder stores a slower camera's pictures (see recgen::Picture): from the nearest frame instead of
    // the first at or after its time, each picture up to jitterMs early or late, the first one due at cameraStart.
    bool nearest = false;
    double jitterMs = 0;
    double cameraStart = 0;
    // A recorder that encodes the camera's own take again (see recgen::Picture::reencoded), mains flicker (every
    // other picture, or a lamp at flickerHz), noise as FFmpeg's noise filter adds it (strength; instead of `noise`),
    // an encoder that codes every finerEvery-th frame finerQp steps finer, and the seed of the noise and the jitter.
    bool reencoded = false;
    double flicker = 0;
    double flickerHz = 0;
    double flickerPhase = 0;  // where the lamp's swing stands at the start, in turns
    int finerEvery = 0;
    double finerQp = 0;
    double noiseStrength = 0;
    bool hevc = false;               // the file stored with HEVC instead of H.264
    bool flashesOnPictures = false;  // each flash half a camera picture before the first picture that shows it
    uint32_t seed = 1;

    double fps() const { return double(fpsNum) / fpsDen; }
    double cameraFps() const { return camera > 0 ? camera : fps(); }

    std::string name() const
    {
        std::ostringstream s;
        s << width << "x" << height << " " << fps() << " fps";
        if (camera > 0)
            s << ", camera " << camera << " fps" << (nearest ? " (nearest frame)" : "");
        if (jitterMs > 0)
            s << " +-" << jitterMs << " ms";
        if (reencoded)
            s << ", encoded twice";
        if (flicker != 0)
            s << ", flicker " << flicker << (flickerHz > 0 ? " at " + std::to_string(int(flickerHz)) + " Hz" : "")
              << (flickerPhase != 0 ? " phase " + std::to_string(flickerPhase).substr(0, 4) : "");
        if (finerEvery > 0)
            s << ", every " << finerEvery << ". frame " << finerQp << " steps finer";
        if (hevc)
            s << ", HEVC";
        if (flashesOnPictures)
            s << ", flashes on its pictures";
        if (noiseStrength > 0)
            s << ", noise filter " << noiseStrength << " seed " << seed;
        else
            s << ", noise " << noise;
        if (walkers)
            s << ", walking by";
        if (shake)
            s << ", shake " << shake << " px";
        if (dip > 0)
            s << ", exposure dips " << dip * 100 << " %";
        s << ", delay " << delayMs << " ms";
        return s.str();
    }
};

// A take of a camera at `camera` pictures a second (0: one every frame) in a file of `fps` frames a second.
inline Take take(int width, int height, int fps, double camera, double noise)
{
    Take t;
    t.width = width;
    t.height = height;
    t.fpsNum = fps;
    t.camera = camera;
    t.noise = noise;
    return t;
}

inline recgen::Recording recording(const Take& t)
{
    recgen::SyncPattern p;
    for (double m : ondrix::patternTimes())
        if (t.clipStart + m > 0.1 && t.clipStart + m + p.flashLength < t.seconds - 0.3)
            p.marks.push_back(m);
    p.clipStart = t.clipStart;
    p.delayMs = t.delayMs;
    p.pictureNoise = t.noise;
    p.cameraFps = t.camera;
    p.cameraStore = t.nearest ? recgen::CameraStore::Nearest : recgen::CameraStore::FirstAtOrAfter;
    p.cameraJitter = t.jitterMs / 1000;
    p.cameraStart = t.cameraStart;
    p.reencoded = t.reencoded;
    p.flicker = t.flicker;
    p.flickerHz = t.flickerHz;
    p.flickerPhase = t.flickerPhase;
    p.finerEvery = t.finerEvery;
    p.finerQp = t.finerQp;
    p.noiseStrength = t.noiseStrength;
    p.seed = t.seed;
    p.flashesOnPictures = t.flashesOnPictures;
    p.walkers = t.walkers;
    p.walkSeconds = t.seconds / std::max(1, t.walkers);
    p.shake = t.shake;
    p.dip = t.dip;
    p.dipLag = t.dip > 0 ? 1.0 / t.cameraFps() : 0;  // the exposure follows a picture late
    recgen::Recording desc = recgen::cameraRecording(p, t.width, t.height, t.fpsNum, t.fpsDen);
    desc.duration = t.seconds;
    if (t.reencoded)
        desc.picture.preset = "veryfast";  // as a recorder encodes, CRF 20
    if (t.hevc)
        desc.picture.codec = recgen::VideoCodec::Hevc;
    return desc;
}

struct Outcome {
    std::string failure;            // empty when written, decoded and measured
    ondrix::MeasureResult result;
    double expectedMs = 0;          // the true delay of the pairs the result counts (mean over its inliers)
    double errorMs = 0;             // result minus expected
    double worstPairMs = 0;         // largest error of a single counted pair
    double stdErrMs = 0;            // the spread of the mean the result line prints ("Mittel +-")
    double cameraRate = 0;          // pictures the camera took per second
    int counted = 0;                // pairs the result counts
    int placedOff = 0;              // of them, flashes further from the truth than their doubt (by 2 ms and more)
    int inDoubt = 0;                // of them, flashes with any doubt
};

// Writes the take to `path` and measures it.
inline Outcome measure(const Take& t, const std::string& path)
{
    Outcome o;
    const recgen::Recording desc = recording(t);
    std::string error;
    if (!recgen::write(desc, path, &error)) {
        o.failure = "generator: " + error;
        return o;
    }
    const std::vector<double> pictures = recgen::cameraTimes(desc);
    if (pictures.size() > 1)
        o.cameraRate = double(pictures.size()) / (recgen::frameTimes(desc).back() - pictures.front());

    velk::MfThread mf;
    const QString file = QString::fromStdString(path);
    ondrix::AudioData audio;
    QString why;
    if (!ondrix::loadAudio(file, 0, audio, &why)) {
        o.failure = "sound: " + why.toStdString();
        return o;
    }
    const std::vector<double> beeps = ondrix::findChirps(audio.mono(), audio.t0, {});
    o.result = ondrix::measure(file, beeps, nullptr, {});
    const ondrix::PairResult& pr = o.result.pairs;
    if (!o.result.ok) {
        o.failure = "not measured: " + o.result.error.toStdString();
        return o;
    }

    // The true flash of every mark, by the camera's pictures.
    std::vector<double> truthFlash, truthDelay;
    for (double m : ondrix::patternTimes()) {
        const double onset = t.clipStart + m;
        const double flash = recgen::cameraFlashTime(desc, onset);
        if (flash < 0)
            continue;
        truthFlash.push_back(flash);
        truthDelay.push_back((onset + t.delayMs / 1000 - flash) * 1000);
    }
    double sum = 0;
    int n = 0;
    for (const ondrix::PairLine& l : pr.lines) {
        if (!l.inlier)
            continue;
        size_t best = 0;
        for (size_t i = 1; i < truthFlash.size(); ++i)
            if (std::fabs(truthFlash[i] - l.time) < std::fabs(truthFlash[best] - l.time))
                best = i;
        if (truthFlash.empty() || std::fabs(truthFlash[best] - l.time) > 0.1) {
            o.failure = "a counted flash at " + std::to_string(l.time) + " s belongs to no mark";
            return o;
        }
        sum += truthDelay[best];
        ++n;
        o.worstPairMs = std::max(o.worstPairMs, std::fabs(l.delayMs - truthDelay[best]));
        o.placedOff += std::fabs(l.delayMs - truthDelay[best]) > l.doubtMs + 2.0 ? 1 : 0;
        o.inDoubt += l.doubtMs > 0 ? 1 : 0;
    }
    o.counted = n;
    o.expectedMs = n ? sum / n : std::numeric_limits<double>::quiet_NaN();
    o.errorMs = o.result.delayMs - o.expectedMs;
    o.stdErrMs = ondrix::meanSpreadMs(pr);
    return o;
}

// Measures every take, a few at a time (each one writes, decodes and measures a file of its own).
inline std::vector<Outcome> measureAll(const std::vector<Take>& takes, const recgen::TempDir& dir,
                                       const std::string& prefix, int parallel = 4)
{
    std::vector<Outcome> outcomes(takes.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < parallel; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < takes.size();) {
                const std::string path = dir.file(prefix + std::to_string(i) + ".mp4");
                outcomes[i] = measure(takes[i], path);
                std::remove(path.c_str());
            }
        });
    for (std::thread& w : workers)
        w.join();
    return outcomes;
}

} // namespace camera
