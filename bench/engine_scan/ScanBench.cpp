// Luma scan speed beside plain decoding of the same file through the media source.
// Usage: bench_scan [recording]   (a 60 s 1080p60 H.264 recording is generated first when the file is missing)
#include "Media.h"
#include "SourceMf.h"
#include "LumaScan.h"

#include "RecGen.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <string>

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
    return 0;
}
