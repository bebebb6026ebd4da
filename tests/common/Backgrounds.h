#pragma once
// Room sound for generated recordings: white noise at a level against the beeps, music and speech.
#include "RecGen.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace background {

constexpr double kBeep = 0.3; // about -10 dBFS

// White noise whose level (RMS, each channel) lies `db` above (or below) the beeps' own RMS over their 50 ms
// (the Hann-tapered chirp: amplitude x sqrt(3/16)).
inline double noiseAt(double db)
{
    return kBeep * std::sqrt(3.0 / 16.0) * std::pow(10.0, db / 20.0);
}

// Chords of three notes with six partials each, a new chord every 0.4 s; the partials' amplitudes add up to
// `level` (peaks of about that size).
inline void addMusic(recgen::SoundTrack& t, double from, double to, double level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> note(0, 35);
    double norm = 0;
    for (int h = 1; h <= 6; ++h)
        norm += 3.0 / h;
    for (double a = from; a < to; a += 0.4)
        for (int k = 0; k < 3; ++k) {
            const double f = 130.8 * std::pow(2.0, note(rng) / 12.0);
            for (int h = 1; h <= 6; ++h)
                t.tones.push_back({a, std::min(a + 0.4, to), f * h, level / (h * norm)});
        }
}

// Voiced syllables of 80 to 250 ms with short pauses: twelve harmonics of a gliding pitch (100 to 220 Hz),
// Hann-tapered; the harmonics' amplitudes add up to `level`.
inline void addSpeech(recgen::SoundTrack& t, double from, double to, double level, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double a = from;
    while (a < to - 0.3) {
        const double len = 0.08 + 0.17 * u(rng);
        const double f0 = 100 + 120 * u(rng);
        const double f1 = f0 * (0.7 + 0.6 * u(rng));
        const double formant = 500 + 2000 * u(rng);
        std::vector<double> gain(12);
        double sum = 0;
        for (int h = 1; h <= 12; ++h) {
            gain[h - 1] = 0.2 + std::exp(-std::pow((f0 * h - formant) / 400.0, 2));
            sum += gain[h - 1];
        }
        for (int h = 1; h <= 12; ++h) {
            recgen::Chirp c;
            c.centre = a + len / 2;
            c.length = len;
            c.f0 = f0 * h;
            c.f1 = f1 * h;
            c.amplitude = level * gain[h - 1] / sum;
            t.chirps.push_back(c);
        }
        a += len + (u(rng) < 0.3 ? 0.05 + 0.3 * u(rng) : 0.02);
    }
}

} // namespace background
