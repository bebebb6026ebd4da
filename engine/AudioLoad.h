#pragma once
// Decoded sound of a recording: 48 kHz, one or two channels, and where it did not decode cleanly.
#include "Progress.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace velk {
class MediaSource;
}

namespace ondrix {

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

// The loader on a source that is already open (loadAudio opens the file and calls it). Callers that read both
// picture and sound of one file use one source for both.
bool loadAudioFrom(velk::MediaSource& source, int track, AudioData& out, QString* error = nullptr,
                   const Progress& progress = {});

} // namespace ondrix
