#pragma once
// Pan delay: how long after the picture's left half switches between bright (left) and dark (right) the
// stereo sound follows to the same side.
#include "AudioLoad.h"

#include <QString>

#include <functional>
#include <vector>

namespace ondrix {

struct PanFlip {
    double time = 0.0;  // seconds
    bool left = false;  // the new side is left
};

struct PanPair {
    double videoTime = 0.0;
    bool left = false;
    double audioTime = -1.0;  // -1 when no sound change matched
    double delayMs = 0.0;
    bool matched = false;
};

struct PanResult {
    bool ok = false;
    QString error;
    int frames = 0;
    double lumaMin = 0.0;
    double lumaMax = 0.0;
    std::vector<PanFlip> videoFlips;
    int channels = 0;
    double audioStart = 0.0;
    int windows = 0;
    int loud = 0;
    double peakDb = 0.0;
    std::vector<PanFlip> audioFlips;
    std::vector<PanPair> pairs;
    int hits = 0;
    int videoFlipCount = 0;
    double median = 0.0;
    double min = 0.0;
    double max = 0.0;
    int hitsRight = 0;
    int hitsLeft = 0;
    double medianRight = 0.0;
    double medianLeft = 0.0;
    double rightMinusLeft = 0.0;
    bool oneSided = false;
    double spread = 0.0;
    int outliers = 0;
    bool measurable = false;
    int valueMs = 0;
    double seconds = 0.0;
};

PanResult analysePan(const QString& path, const std::function<bool(double)>& progress = {});

std::vector<PanFlip> panVideoFlips(const std::vector<double>& times, const std::vector<double>& lumas,
                                   double* lumaMin = nullptr, double* lumaMax = nullptr);

std::vector<PanFlip> panAudioFlips(const AudioData& audio, int* windows = nullptr, int* loud = nullptr,
                                   double* peakDb = nullptr);

void panPairs(PanResult& result);

} // namespace ondrix
