// Luma scan speed beside plain decoding of the same file through the media source; then the scan's own work per
// picture, on 1080p pictures held in memory (no decoder), for a still picture, camera noise and light that moves as
// a whole (every block's changes counted one by one): the figure that sets the pace where the decoder is fast.
// Usage: bench_scan [recording] [pictures in memory (3600)]
//        (a 60 s 1080p60 H.264 recording is generated first when the file is missing)
#include "Media.h"
#include "SourceMf.h"
#include "LumaScan.h"

#include "RecGen.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Run {
    long long pictures = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? pictures / seconds : 0; }
};

Run decodeOnly(const QString& path)
{
    Run r;
    QElapsedTimer clock;
    clock.start();
    QString error;
    std::unique_ptr<velk::MediaSource> src = velk::openMfSource(path, &error);
    if (!src) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
        return r;
    }
    velk::Frame frame;
    while (src->nextVideo(frame) == 1)
        ++r.pictures;
    r.seconds = clock.nsecsElapsed() / 1e9;
    return r;
}

Run scan(const QString& path)
{
    Run r;
    QElapsedTimer clock;
    clock.start();
    ondrix::LumaScan s;
    QString error;
    if (!ondrix::scanVideo(path, nullptr, s, &error))
        std::fprintf(stderr, "scan failed: %s\n", qPrintable(error));
    r.pictures = static_cast<long long>(s.times.size());
    r.seconds = clock.nsecsElapsed() / 1e9;
    return r;
}

// Serves `count` pictures lent from a few held in memory, as a decoder lends its own.
struct HeldPictures : velk::MediaSource {
    std::vector<std::vector<uint8_t>> held;
    int width = 1920, height = 1080;
    long long count = 0, served = 0;

    bool seekVideo(double) override { return false; }
    int nextVideo(velk::Frame&) override { return 0; }
    int nextAudio(std::vector<float>&, double&) override { return 0; }
    int nextLuma(velk::Frame&, velk::LumaView& out) override
    {
        if (served >= count)
            return 0;
        out = velk::LumaView();
        out.width = width;
        out.height = height;
        out.y = held[size_t(served) % held.size()].data();
        out.pitch = width;
        out.time = double(served) / 60.0;
        out.kind = 'P';
        ++served;
        return 1;
    }
};

// Microseconds of scan per picture of the pictures `held` (cycled) served `count` times; the best of three.
double scanPerPicture(const std::vector<std::vector<uint8_t>>& held, long long count)
{
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        HeldPictures src;
        src.info.width = src.width;
        src.info.height = src.height;
        src.info.fps = 60;
        src.info.duration = double(count) / 60.0;
        src.held = held;
        src.count = count;
        ondrix::LumaScan s;
        QElapsedTimer clock;
        clock.start();
        ondrix::scanVideoFrom(src, nullptr, s);
        best = std::min(best, clock.nsecsElapsed() / 1e3 / double(count));
    }
    return best;
}

void scanInMemory(long long count)
{
    const size_t size = 1920 * 1080;
    uint32_t seed = 99;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<uint8_t> texture(size);
    for (uint8_t& v : texture)
        v = uint8_t(40 + random() % 160);
    const std::vector<std::vector<uint8_t>> still(4, texture);
    std::vector<std::vector<uint8_t>> noisy(8, texture), lamp(8, texture);
    for (size_t p = 0; p < noisy.size(); ++p)
        for (size_t i = 0; i < size; ++i) {
            noisy[p][i] = uint8_t(std::clamp(int(texture[i]) + int(random() % 9) - 4, 0, 255));
            lamp[p][i] = uint8_t(std::clamp(int(texture[i]) + int(p % 2) * 6 + int(random() % 5) - 2, 0, 255));
        }
    std::printf("scan of %lld 1080p pictures in memory, per picture: still %.1f us, camera noise %.1f us, light that "
                "moves %.1f us\n",
                count, scanPerPicture(still, count), scanPerPicture(noisy, count), scanPerPicture(lamp, count));
}

} // namespace

int main(int argc, char** argv)
{
    recgen::TempDir dir;
    const std::string path = argc > 1 ? std::string(argv[1]) : dir.file("bench-1080p60.mp4");
    if (!std::filesystem::exists(path)) {
        recgen::SyncPattern p;
        for (int i = 0; i < 59; ++i)
            p.marks.push_back(1.0 + i);
        recgen::Recording desc = recgen::syncRecording(p);
        desc.duration = 60.0;
        desc.picture.width = 1920;
        desc.picture.height = 1080;
        desc.picture.fpsNum = 60;
        std::printf("generating %s ...\n", path.c_str());
        std::string error;
        if (!recgen::write(desc, path, &error)) {
            std::fprintf(stderr, "generator failed: %s\n", error.c_str());
            return 1;
        }
    }
    velk::MfThread guard;
    const QString file = QString::fromStdString(path);
    const Run plain = decodeOnly(file);
    const Run scanned = scan(file);
    std::printf("decode only: %lld pictures in %.2f s = %.1f pictures/s\n", plain.pictures, plain.seconds,
                plain.rate());
    std::printf("luma scan:   %lld pictures in %.2f s = %.1f pictures/s\n", scanned.pictures, scanned.seconds,
                scanned.rate());
    if (plain.rate() > 0)
        std::printf("scan / decode speed: %.3f\n", scanned.rate() / plain.rate());
    scanInMemory(argc > 2 ? std::max(16, std::atoi(argv[2])) : 3600);
    return 0;
}
