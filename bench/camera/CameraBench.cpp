// Error of the Auto-Sync result on takes as a real camera makes them, over a grid, each measured on the tools' road
// and compared with the true delay of the pairs it counts:
// - noise of 1, 2 and 4 luma codes, 25 to 60 fps, a picture every frame or every second frame, 640x360 to 1920x1080;
// - cameras whose rate does not divide the file's (24, 25, 20, 15, 50 and 23.976 pictures a second in 30, 50 and
//   60 fps files), in small pictures with faint noise and at 1280x720, stored from the first frame at or after
//   each picture's time, and stamped as the pictures arrive (4 ms early or late at most).
// Each take's line gives the error and the printed spread of the mean ("Mittel +-"); a refused take is named with
// the reason. The summary gives the worst and mean error, and how often the printed spread covers the error.
// Usage: bench_camera [seconds per take (30)] [parallel takes (half the cores)]
#include "CameraTakes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2]))
                              : std::max(1, int(std::thread::hardware_concurrency()) / 2);

    std::vector<camera::Take> takes;
    auto add = [&](camera::Take t) {
        t.seconds = seconds;
        // Delays, flash onsets between the pictures and the camera's first picture differ from take to take.
        const int i = int(takes.size());
        t.delayMs = -100 + 37 * (i % 9);
        t.clipStart = 0.2 + 0.0137 * i;
        t.cameraStart = 0.0031 + 0.0019 * (i % 11);
        takes.push_back(t);
    };
    struct Size {
        int w, h;
    };
    for (const Size& s : {Size{640, 360}, Size{1280, 720}, Size{1920, 1080}})
        for (int fps : {25, 30, 50, 60})
            for (int stored : {1, 2})
                for (double noise : {1.0, 2.0, 4.0}) {
                    add(camera::take(s.w, s.h, fps, stored > 1 ? double(fps) / stored : 0, noise));
                }
    struct Uneven {
        int fps;
        double camera;
    };
    const Uneven uneven[] = {{60, 24}, {30, 24}, {60, 25}, {30, 25}, {30, 20},
                             {50, 20}, {50, 15}, {60, 50}, {60, 23.976}};
    for (const Size& s : {Size{640, 360}, Size{1280, 720}})
        for (double jitterMs : {0.0, 4.0})
            for (const Uneven& u : uneven) {
                // Faint in small pictures: 1 code, or 1.5 for a camera that repeats one frame in six (50 in 60),
                // which shows at all only from there on (at 1 code nothing in the picture tells its repeats).
                camera::Take t =
                    camera::take(s.w, s.h, u.fps, u.camera, s.w == 640 ? (u.camera == 50 ? 1.5 : 1.0) : 2.0);
                t.jitterMs = jitterMs;
                add(t);
            }

    recgen::TempDir dir;
    std::vector<camera::Outcome> outcomes(takes.size());
    std::atomic<size_t> next{0};
    std::mutex print;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < takes.size();) {
                outcomes[i] = camera::measure(takes[i], dir.file("take" + std::to_string(i) + ".mp4"));
                const camera::Outcome& o = outcomes[i];
                std::lock_guard<std::mutex> lock(print);
                if (o.failure.empty())
                    std::printf("%-72s error %+7.3f ms  mean +-%6.3f ms  pairs %2d/%2d  pictures %5.2f/s "
                                "(camera %5.2f)\n",
                                takes[i].name().c_str(), o.errorMs, o.stdErrMs, o.result.pairs.inliers,
                                o.result.pairs.used, o.result.pictureRate, o.cameraRate);
                else
                    std::printf("%-72s refused: %s\n", takes[i].name().c_str(), o.failure.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& w : workers)
        w.join();

    // Takes stamped as they arrive are counted apart: their result may be in doubt, and the spread then says so.
    struct Tally {
        int measured = 0, covered = 0, within = 0, rateRight = 0;
        double worst = 0, sum = 0;
    } steady, jittered;
    std::vector<std::string> refused;
    for (size_t i = 0; i < takes.size(); ++i) {
        const camera::Outcome& o = outcomes[i];
        if (!o.failure.empty()) {
            refused.push_back(takes[i].name() + ": " + o.failure);
            continue;
        }
        Tally& t = takes[i].jitterMs > 0 ? jittered : steady;
        const double error = std::fabs(o.errorMs);
        ++t.measured;
        t.worst = std::max(t.worst, error);
        t.sum += error;
        t.within += error <= 1.0 ? 1 : 0;
        t.covered += error <= std::max(1.0, o.stdErrMs) ? 1 : 0;
        t.rateRight += std::fabs(o.result.pictureRate - o.cameraRate) <= 0.02 * o.cameraRate ? 1 : 0;
    }
    std::printf("\n%zu takes of %.0f s, %zu refused\n", takes.size(), seconds, refused.size());
    for (const std::string& r : refused)
        std::printf("  refused: %s\n", r.c_str());
    auto report = [](const char* what, const Tally& t) {
        std::printf("%s: %d measured; error worst %.3f ms, mean %.3f ms; within 1 ms: %d; within 1 ms or the printed "
                    "spread of the mean: %d; picture rate within 2 %%: %d\n",
                    what, t.measured, t.worst, t.measured ? t.sum / t.measured : 0.0, t.within, t.covered,
                    t.rateRight);
    };
    report("in rhythm", steady);
    report("stamped as they arrive", jittered);
    return steady.within == steady.measured && jittered.covered == jittered.measured ? 0 : 1;
}
