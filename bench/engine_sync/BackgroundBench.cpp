// Long and noisy recordings: the clip somewhere inside 2, 5 and 10 minutes of room noise, measured end to end
// (sound, beeps, fit, picture scan, pairs); then 60 s recordings under ever louder noise, music and speech, to
// see where the beep search stops finding the beeps.
//
//   bench_sync_background [long|sweep|all]   (default all)
//
// Levels: noise as RMS against the beeps' own RMS over their 50 ms; music and speech as the sum of their
// partials' amplitudes against the beeps' amplitude (about their peak level). Beeps at -10 dBFS.
#include "Backgrounds.h"
#include "RecGen.h"
#include "SyncCore.h"
#include "AudioLoad.h"

#include "Media.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace ondrix;
using namespace background;

namespace {

recgen::Recording clip(double clipStart, double duration, bool smallPicture)
{
    recgen::SyncPattern p;
    p.marks = patternTimes();
    p.clipStart = clipStart;
    p.delayMs = 45;
    p.beepAmplitude = kBeep;
    recgen::Recording desc = recgen::syncRecording(p);
    desc.picture.width = smallPicture ? 64 : 160;
    desc.picture.height = smallPicture ? 36 : 90;
    if (smallPicture)
        desc.picture.fpsNum = 10;
    desc.duration = std::max(desc.duration, duration);
    return desc;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Found {
    size_t beeps = 0;
    AlignResult align;
};

Found beepsOf(const std::string& path)
{
    Found f;
    AudioData audio;
    if (!loadAudio(QString::fromStdString(path), 0, audio))
        return f;
    const std::vector<double> b = findChirps(audio.mono(), audio.t0, {});
    f.beeps = b.size();
    f.align = alignToPattern(b);
    return f;
}

void runLong(const recgen::TempDir& dir)
{
    std::printf("%-8s %-9s %7s %9s %7s %8s %10s %8s\n", "length", "noise dB", "beeps", "matched", "ok", "offset",
                "delay ms", "time s");
    for (double minutes : {2.0, 5.0, 10.0})
        for (double db : {-40.0, -30.0, -20.0}) {
            const double start = minutes * 60 * 0.37; // somewhere inside
            recgen::Recording desc = clip(start, minutes * 60, false);
            desc.tracks[0].noise = noiseAt(db);
            const std::string path = dir.file("long.mp4");
            std::string error;
            if (!recgen::write(desc, path, &error)) {
                std::printf("generator: %s\n", error.c_str());
                return;
            }
            const double t0 = now();
            AudioData audio;
            loadAudio(QString::fromStdString(path), 0, audio);
            const std::vector<double> beeps = findChirps(audio.mono(), audio.t0, {});
            const AlignResult a = alignToPattern(beeps);
            const MeasureResult r = measure(QString::fromStdString(path), beeps, nullptr, {});
            std::printf("%-8.0f %-9.0f %7zu %9d %7d %8.3f %10s %8.1f\n", minutes * 60, db, beeps.size(), a.matched,
                        int(a.ok), a.offset - start,
                        r.ok ? QString::number(r.delayMs, 'f', 1).toUtf8().constData() : "-", now() - t0);
        }
}

void sweep(const recgen::TempDir& dir, const char* kind, const std::vector<double>& levels)
{
    std::printf("%s:", kind);
    for (double db : levels) {
        recgen::Recording desc = clip(1.0, 62, true);
        recgen::SoundTrack& t = desc.tracks[0];
        if (!std::strcmp(kind, "noise"))
            t.noise = noiseAt(db);
        else if (!std::strcmp(kind, "music"))
            addMusic(t, 0, desc.duration, kBeep * std::pow(10.0, db / 20.0), 5);
        else
            addSpeech(t, 0, desc.duration, kBeep * std::pow(10.0, db / 20.0), 6);
        const std::string path = dir.file("sweep.mp4");
        if (!recgen::write(desc, path))
            return;
        const Found f = beepsOf(path);
        std::printf("  %+.0f dB %d/%zu", db, f.align.ok ? f.align.matched : 0, f.beeps);
        std::fflush(stdout);
    }
    std::printf("   (matched/found; 0 when the fit fails)\n");
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    velk::MfThread mf;
    recgen::TempDir dir;
    if (what == "long" || what == "all")
        runLong(dir);
    if (what == "sweep" || what == "all") {
        sweep(dir, "noise", {6, 10, 12, 14, 16, 18});
        sweep(dir, "music", {0, 6, 10, 14, 18});
        sweep(dir, "speech", {0, 3, 6, 10, 14});
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak memory %.0f MB\n", u.ru_maxrss / 1024.0);
    return 0;
}
