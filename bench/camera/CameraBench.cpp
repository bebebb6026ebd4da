// Error of the Auto-Sync result on takes as a real camera makes them, over a grid: noise levels, frame rates,
// pictures stored once or twice (a camera at half the file's rate), picture sizes. Each take is measured on the
// tools' road and compared with the true delay of the pairs it counts; the worst and the mean error close the list.
// A take without a result is listed as refused: a camera at 12.5 pictures a second spreads the flashes over 80 ms,
// more than the pairs' 25 ms window around their median may take.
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

    struct Size {
        int w, h;
    };
    const Size sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};
    const double noises[] = {1, 2, 4};
    const int rates[] = {25, 30, 50, 60};
    std::vector<camera::Take> takes;
    for (const Size& s : sizes)
        for (int fps : rates)
            for (int stored : {1, 2})
                for (double noise : noises) {
                    camera::Take t;
                    t.width = s.w;
                    t.height = s.h;
                    t.fpsNum = fps;
                    t.camera = stored > 1 ? double(fps) / stored : 0;
                    t.noise = noise;
                    t.seconds = seconds;
                    // Delays and flash onsets between the pictures differ from take to take.
                    const int i = int(takes.size());
                    t.delayMs = -100 + 37 * (i % 9);
                    t.clipStart = 0.2 + 0.0137 * i;
                    takes.push_back(t);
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
                    std::printf("%-62s error %+7.3f ms  mean +-%6.3f ms  pairs %2d/%2d  pictures %5.2f/s (camera %5.2f)\n",
                                takes[i].name().c_str(), o.errorMs, o.stdErrMs, o.result.pairs.inliers,
                                o.result.pairs.used, o.result.pictureRate, o.cameraRate);
                else
                    std::printf("%-62s refused: %s\n", takes[i].name().c_str(), o.failure.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& w : workers)
        w.join();

    int measured = 0, covered = 0, rateRight = 0;
    double worst = 0, sum = 0;
    for (const camera::Outcome& o : outcomes) {
        if (!o.failure.empty())
            continue;
        ++measured;
        worst = std::max(worst, std::fabs(o.errorMs));
        sum += std::fabs(o.errorMs);
        covered += std::fabs(o.errorMs) <= o.stdErrMs ? 1 : 0;
        rateRight += std::fabs(o.result.pictureRate - o.cameraRate) <= 0.02 * o.cameraRate ? 1 : 0;
    }
    std::printf("\n%d of %zu takes measured (%.0f s each), %zu refused; error: worst %.3f ms, mean %.3f ms; "
                "within the printed spread of the mean: %d; picture rate within 2 %%: %d\n",
                measured, takes.size(), seconds, takes.size() - size_t(measured), worst,
                measured ? sum / measured : 0.0, covered, rateRight);
    return worst <= 1.0 ? 0 : 1;
}
