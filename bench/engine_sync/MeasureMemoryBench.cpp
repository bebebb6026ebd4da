// Peak memory of the sync measurement of a long 1080p recording: the row's load (sound, beeps, fit to the
// schedule) and the Auto-Sync job (luma scan, area, flashes, pairing), each with its own peak.
//
//   bench_sync_memory [minutes (10)] [fps (30)] [recording to reuse or keep]
// Without a path the recording is generated into a temporary folder and removed afterwards.
#include "SyncCore.h"
#include "AudioLoad.h"

#include "Media.h"
#include "BenchUtil.h"
#include "RecGen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>


using namespace ondrix;

namespace {

double elapsed(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double g_phaseStart = 0;

// Starts a phase: a new peak from the current size.
void beginPhase()
{
    bench::resetPeak();
    double peak;
    bench::residentMb(peak, g_phaseStart);
}

void report(const char* phase, double seconds)
{
    double peak, now;
    bench::residentMb(peak, now);
    std::printf("%-30s %7.1f s   peak %8.1f MB (+%7.1f MB in the phase)   after %8.1f MB\n", phase, seconds, peak,
                peak - g_phaseStart, now);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int fps = argc > 2 ? std::atoi(argv[2]) : 30;
    recgen::TempDir temp;
    std::string path = argc > 3 ? argv[3] : temp.file("long.mp4");

    if (!std::filesystem::exists(path)) {
        // The clip played again and again, filmed by a 1080p camera; the sound lags the picture by 45 ms.
        std::vector<double> marks;
        const double clip = 60.0;
        for (int r = 0; r * clip < minutes * 60; ++r)
            for (double m : patternTimes())
                if (r * clip + m + 0.5 < minutes * 60)
                    marks.push_back(r * clip + m);
        const recgen::Recording desc = bench::longTake(std::move(marks), 0.5 / fps, minutes, fps, 0.01);
        std::printf("writing %.1f min of 1920x1080 at %d fps to %s ...\n", minutes, fps, path.c_str());
        std::fflush(stdout);
        const auto t = std::chrono::steady_clock::now();
        // Written by a child process, so that the encoder's memory does not count below.
        if (!bench::writeInChild(desc, path))
            return 1;
        std::printf("written in %.1f s, %.1f MB\n", elapsed(t),
                    double(std::filesystem::file_size(path)) / (1024 * 1024));
    }

    velk::MfThread mf;
    const QString file = QString::fromStdString(path);
    beginPhase();
    report("start", 0);

    // The row's load job: the decoded sound stays (the row keeps it), mono and envelope are temporary.
    beginPhase();
    auto t = std::chrono::steady_clock::now();
    AudioData audio;
    QString error;
    if (!loadAudio(file, 0, audio, &error, {})) {
        std::fprintf(stderr, "loadAudio: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    report("loadAudio", elapsed(t));
    beginPhase();
    t = std::chrono::steady_clock::now();
    std::vector<double> beeps = findChirps(audio.mono(), audio.t0, {});
    const AlignResult a = alignToPattern(beeps);
    report("findChirps + alignToPattern", elapsed(t));
    std::printf("  %zu beeps, %d matched, offset %.4f s\n", beeps.size(), a.matched, a.offset);

    // The Auto-Sync job, while the row still holds its sound.
    beginPhase();
    t = std::chrono::steady_clock::now();
    const MeasureResult r = measure(file, beeps, nullptr, {});
    report("measure", elapsed(t));
    std::printf("  ok %d, %d flashes, %d used pairs, delay %.3f ms%s%s\n", r.ok, r.flashes, r.pairs.used, r.delayMs,
                r.error.isEmpty() ? "" : ", ", r.error.toLocal8Bit().constData());
    std::printf("sound held by the row: %.1f MB\n", audio.samples.size() * 2.0 / (1024 * 1024));
    return r.ok ? 0 : 1;
}
