// Decoding speed of the media source against the ffmpeg command on the same file.
// Usage: media_bench [seconds=60] [existing recording]
// Without a recording it generates a 1080p60 H.264 file of the given length into a temporary folder.
#include "RecGen.h"
#include "SourceMf.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

recgen::Recording benchRecording(double seconds)
{
    recgen::Recording s;
    s.duration = seconds;
    s.picture.width = 1920;
    s.picture.height = 1080;
    s.picture.fpsNum = 60;
    s.picture.noise = 1.5; // some real picture content for the decoder
    s.picture.frameIndex = true;
    s.picture.crf = 23;
    recgen::Patch p{600, 300, 700, 400, 30, 220, {}};
    for (double t = 0.5; t < seconds; t += 1.0) p.lit.push_back({t, t + 0.1});
    s.picture.patches.push_back(p);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    recgen::TempDir dir;
    std::string path = argc > 2 ? argv[2] : dir.file("bench1080p60.mp4");
    if (argc <= 2) {
        std::printf("generating %.0f s of 1080p60 H.264 ...\n", seconds);
        std::fflush(stdout);
        std::string err;
        const double t0 = now();
        if (!recgen::write(benchRecording(seconds), path, &err)) {
            std::fprintf(stderr, "generator: %s\n", err.c_str());
            return 1;
        }
        std::printf("generated in %.1f s\n", now() - t0);
    }

    // Ours: open, then every picture as a frame.
    double t0 = now();
    QString error;
    auto src = velk::openMfSource(QString::fromStdString(path), &error);
    if (!src) {
        std::fprintf(stderr, "open: %s\n", error.toStdString().c_str());
        return 1;
    }
    velk::Frame f;
    long long pictures = 0;
    int r;
    while ((r = src->nextVideo(f)) == 1) ++pictures;
    const double ours = now() - t0;
    if (r < 0) std::fprintf(stderr, "decode: %s\n", src->error.toStdString().c_str());

    // The ffmpeg command with its default threads, decoding the pictures only.
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -an -f null - >/dev/null";
    t0 = now();
    const int rc = std::system(cmd.c_str());
    const double theirs = now() - t0;
    if (rc != 0) {
        std::fprintf(stderr, "ffmpeg command failed (%d)\n", rc);
        return 1;
    }

    const double oursFps = pictures / ours, theirsFps = pictures / theirs;
    std::printf("pictures: %lld (%dx%d)\n", pictures, src->info.width, src->info.height);
    std::printf("media source: %8.1f pictures/s (%.2f s)\n", oursFps, ours);
    std::printf("ffmpeg:       %8.1f pictures/s (%.2f s)\n", theirsFps, theirs);
    std::printf("ratio:        %8.2f (media source / ffmpeg)\n", oursFps / theirsFps);
    return 0;
}
