#pragma once
#include "Localize.h"
#include "RecGen.h"
#include "SourceMf.h"
#include "ToolIdentity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace mediatest {

// English texts and a known tool name for every test of this program.
struct Env : ::testing::Environment {
    void SetUp() override
    {
        velk::g_lang = 1;
        velk::ToolInfo t;
        t.name = QStringLiteral("Ondrix");
        velk::setToolInfo(t);
    }
};

inline QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

inline std::string make(const recgen::TempDir& dir, const std::string& name, const recgen::Recording& desc)
{
    const std::string path = dir.file(name);
    std::string err;
    EXPECT_TRUE(recgen::write(desc, path, &err)) << err;
    return path;
}

inline std::unique_ptr<velk::MediaSource> open(const std::string& path, QString* error = nullptr)
{
    QString e;
    auto s = velk::openMfSource(q(path), &e);
    if (error) *error = e;
    EXPECT_TRUE(s) << path << ": " << e.toStdString();
    return s;
}

inline recgen::Recording pictureSpec(double duration = 1.0)
{
    recgen::Recording s;
    s.duration = duration;
    return s;
}

inline recgen::SoundTrack track(recgen::AudioCodec codec, int rate = 48000, int channels = 2)
{
    recgen::SoundTrack t;
    t.codec = codec;
    t.rate = rate;
    t.channels = channels;
    return t;
}

// All sound of a source, one channel taken out, with the time of its first sample.
struct Sound {
    std::vector<float> mono;
    int channels = 0;
    double start = 0;
    bool continuous = true; // every block starts where the one before ended (within 1 us)
    int blocks = 0;
};

inline Sound readSound(velk::MediaSource& src, int channel = 0)
{
    Sound s;
    s.channels = src.info.audioChannels;
    std::vector<float> block;
    double t = 0, expected = 0;
    size_t frames = 0;
    while (src.nextAudio(block, t) == 1) {
        if (s.blocks == 0) s.start = t;
        else if (std::fabs(t - expected) > 1e-6) s.continuous = false;
        const size_t n = block.size() / size_t(s.channels);
        for (size_t i = 0; i < n; ++i) s.mono.push_back(block[i * s.channels + channel]);
        frames += n;
        expected = t + double(n) / 48000.0;
        ++s.blocks;
    }
    return s;
}

// Time of the centre of the default reference chirp nearest to `guess` (seconds on the sound's time line),
// from the magnitude of a quadrature matched filter, to a fraction of a sample.
inline double findChirp(const Sound& s, double guess, double length = 0.05, double f0 = 1000, double f1 = 4000)
{
    const int rate = 48000;
    const int n = int(std::lround(length * rate));
    std::vector<double> rc(static_cast<size_t>(n)), rs(static_cast<size_t>(n));
    const double sweep = (f1 - f0) / (2.0 * length);
    for (int i = 0; i < n; ++i) {
        const double u = double(i) / rate;
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * u / length);
        const double ph = 2.0 * M_PI * (f0 * u + sweep * u * u);
        rc[size_t(i)] = w * std::cos(ph);
        rs[size_t(i)] = w * std::sin(ph);
    }
    auto mag = [&](long lag) {
        double c = 0, d = 0;
        for (int i = 0; i < n; ++i) {
            const long k = lag + i;
            if (k < 0 || k >= long(s.mono.size())) continue;
            c += s.mono[size_t(k)] * rc[size_t(i)];
            d += s.mono[size_t(k)] * rs[size_t(i)];
        }
        return std::sqrt(c * c + d * d);
    };
    const long centre = std::lround((guess - s.start) * rate) - n / 2;
    long best = centre;
    double bestV = -1;
    for (long lag = centre - 2400; lag <= centre + 2400; ++lag) {
        const double v = mag(lag);
        if (v > bestV) bestV = v, best = lag;
    }
    const double a = mag(best - 1), b = bestV, c = mag(best + 1);
    const double den = a - 2 * b + c;
    const double frac = den != 0 ? 0.5 * (a - c) / den : 0;
    // The chirp's first sample sits at `lag`; its centre is half its length later.
    return s.start + (double(best) + frac) / rate + length / 2;
}

inline double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0;
    to = std::min(to, v.size());
    if (from >= to) return 0;
    for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace mediatest
