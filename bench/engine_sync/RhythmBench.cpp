// Time of the camera's rhythm search (flashes of a camera's recording from the flashing area and the frames'
// changes) as the stretch of flashes grows: 30 s to 4 min at 30 and 60 fps, for a camera at the file's rate
// (changes swinging by 1 % every other frame) and for 24 pictures a second (faint changes, copies at half a new
// picture's change). Synthetic series, no decoding: the search alone.
//   bench_rhythm [rounds=3]
#include "FlashSearch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Series {
    std::vector<double> times, luma;
    std::vector<float> changes;
};

// A flash about every second (55 to 67 frames of 60 apart, as the clip's marks), bright for 0.1 s, on the
// camera's pictures.
Series series(double seconds, int fps, double camera)
{
    Series s;
    const size_t frames = size_t(seconds * fps);
    const double perPicture = camera > 0 ? fps / camera : 1.0;
    std::vector<uint8_t> isNew(frames, 0);
    for (double due = 0.3; std::ceil(due - 1e-9) < double(frames); due += perPicture)
        isNew[size_t(std::ceil(due - 1e-9))] = 1;
    uint64_t r = 88172645463325252ull;
    auto uniform = [&] {
        r ^= r << 13;
        r ^= r >> 7;
        r ^= r << 17;
        return double(r >> 11) / 9007199254740992.0;
    };
    bool bright = false;
    double nextOn = 1.0, off = 0;
    for (size_t k = 0; k < frames; ++k) {
        const double t = double(k) / fps;
        s.times.push_back(t);
        if (isNew[k]) {
            if (!bright && t >= nextOn) {
                bright = true;
                off = t + 0.1;
                nextOn = t + (55 + 2 * double(k % 7)) / 60.0;
            } else if (bright && t >= off) {
                bright = false;
            }
        }
        s.luma.push_back(bright ? 200 : 20);
        const double spread = -std::log(std::max(1e-12, uniform()));
        s.changes.push_back(float(camera > 0 ? (isNew[k] ? 0.06 : 0.03) * spread : (k % 2 ? 1.81 : 1.79)));
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("%-28s %8s %8s %10s %8s\n", "take", "seconds", "frames", "search ms", "pict/s");
    for (int fps : {30, 60})
        for (double camera : {0.0, 24.0})
            for (double seconds : {30.0, 60.0, 120.0, 240.0}) {
                const Series s = series(seconds, fps, camera);
                std::vector<double> took;
                ondrix::CameraFlashes found;
                for (int i = 0; i < rounds; ++i) {
                    const auto t0 = std::chrono::steady_clock::now();
                    found = ondrix::findCameraFlashes(s.times, s.luma, s.changes, nullptr, nullptr);
                    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                                       .count());
                }
                std::sort(took.begin(), took.end());
                char name[64];
                std::snprintf(name, sizeof name, "%d fps, %s", fps, camera > 0 ? "camera 24 fps" : "full rate");
                std::printf("%-28s %8.0f %8zu %10.1f %8.2f\n", name, seconds, s.times.size(), took[took.size() / 2],
                            found.pictureRate);
            }
    return 0;
}
