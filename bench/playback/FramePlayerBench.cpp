// How long the frame player takes from a request to the published picture on a 1080p60 H.264 recording:
// a step of one frame, half a second ahead, and a seek backwards. Usage: bench_frame_player [rounds]
#include "Playback.h"

#include "RecGen.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Requests t and waits until the picture is published; milliseconds, or -1 on a timeout.
double timeRequest(ondrix::VideoPlayer& player, double t)
{
    const auto start = Clock::now();
    player.request(t, 0);
    while (!player.settled()) {
        if (msSince(start) > 20000) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return msSince(start);
}

void report(const char* name, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%-28s median %8.2f ms   min %8.2f ms   max %8.2f ms   (%zu runs)\n", name, median, ms.front(),
                ms.back(), ms.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    recgen::TempDir dir;
    const std::string path = dir.file("bench1080p60.mp4");
    recgen::Recording rec;
    rec.duration = 12.0;
    rec.picture.width = 1920;
    rec.picture.height = 1080;
    rec.picture.fpsNum = 60;
    rec.picture.frameIndex = true;
    rec.picture.noise = 3.0;  // camera-like content, so that decoding costs what it costs on real recordings
    rec.picture.keyint = 2.0;
    std::printf("writing a 12 s 1920x1080 60 fps H.264 recording...\n");
    std::string error;
    const auto written = Clock::now();
    if (!recgen::write(rec, path, &error)) {
        std::fprintf(stderr, "cannot write the recording: %s\n", error.c_str());
        return 1;
    }
    std::printf("written in %.1f s\n", msSince(written) / 1000);

    ondrix::VideoPlayer player([] {});
    player.open(QString::fromStdString(path));
    if (timeRequest(player, 1.0) < 0) {
        std::fprintf(stderr, "the player does not answer\n");
        return 1;
    }

    std::vector<double> step, ahead, back;
    for (int r = 0; r < rounds; ++r) {
        // Each round starts somewhere in the middle of a key-frame interval.
        const double base = 2.5 + (r % 3) * 2.0;
        timeRequest(player, base);
        step.push_back(timeRequest(player, base + 1.0 / 60));
        ahead.push_back(timeRequest(player, base + 1.0 / 60 + 0.5));
        back.push_back(timeRequest(player, base - 1.2));
    }
    player.close();

    report("one frame ahead", step);
    report("half a second ahead", ahead);
    report("backward seek (1.2 s back)", back);
    return 0;
}
