// Error of the Auto-Sync result on takes as a real camera makes them, over a grid, each measured on the tools' road
// and compared with the true delay of the pairs it counts:
// - noise of 1, 2 and 4 luma codes, 25 to 60 fps, a picture every frame or every second frame, 640x360 to 1920x1080;
// - cameras whose rate does not divide the file's (24, 25, 20, 15, 50 and 23.976 pictures a second in 30, 50 and
//   60 fps files), in small pictures with faint noise and at 1280x720, stored from the first frame at or after
//   each picture's time, and stamped as the pictures arrive (4 ms early or late at most);
// - the recorder's path: the camera's own take encoded, stored at the file's rate from the nearest picture (as
//   FFmpeg's fps filter does) and encoded again (x264 veryfast, CRF 20). Cameras at the file's rate (24 to 60 fps,
//   640x360 to 1920x1080, noise filter strength 3 to 10), and slower ones in faint 640x360 pictures (mains flicker
//   of 2 codes under noise of strength 3), several noise seeds a rhythm;
// - cameras at the file's rate whose frames' changes swing by up to 5 % with a period of 2 to 5 frames: a lamp on
//   the mains flickering at 100 or 120 Hz against 25 to 60 fps, and an encoder that codes every 2nd or 3rd frame
//   finer; 1280x720 and 1920x1080, noise strength 3 to 10, once encoded and on the recorder's path;
// - lamps whose light swings strongly (2 to 15 codes at 100 or 120 Hz, standing anywhere in the swing when the take
//   starts) over faint noise the encoder wipes in part or whole, against 24 to 60 fps, 640x360 to 1920x1080, once
//   encoded and on the recorder's path: cameras at the file's rate, and slower ones under the same lamps;
// - pictures that hold nothing but the flashes (no noise, no light that moves): at the file's rate, and cameras of
//   20 to 30 pictures a second in 50 and 60 fps files, once encoded and on the recorder's path;
// - faint slower cameras on the recorder's path (20 pictures a second in 50 and 60 fps files), pictures stamped as
//   they arrive 3 to 6 ms off on the recorder's path (24 and 25 in 60, 25 in 30), still pictures of 24 and 25 in 30,
//   50 and 24 in 60 stored with x264 and with HEVC, and flashes that begin half a camera picture before the first
//   picture that shows them (a screen that flips with the camera's clock), so that the beeps wobble against them.
// Each take's line gives the error, the printed spread of the mean ("Mittel +-") and the flashes placed further
// from the truth than their doubt; a refused take is named with the reason. The summary gives, per group, the worst
// and mean error, how often the printed spread covers the error, how many cameras at the file's rate were taken
// for slower ones or print any doubt, how many takes were taken for a faster or a slower camera than they are, and
// the share of flashes placed off.
// Usage: bench_camera [seconds per take (30)] [parallel takes (half the cores)] [only takes whose name holds this]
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

namespace {

enum Group {
    FullRate,
    InRhythm,
    Stamped,
    TwiceFullRate,
    TwiceSlower,
    Swinging,
    LampFullRate,
    LampSlower,
    StillFullRate,
    StillSlower,
    FaintSlower,
    StampedTwice,
    StillStored,
    OnPictures,
    Groups
};
const char* const kGroupNames[Groups] = {"at the file's rate", "slower, in rhythm", "stamped as they arrive",
                                         "encoded twice, at the file's rate", "encoded twice, slower",
                                         "at the file's rate, changes swinging", "at the file's rate, under a lamp",
                                         "slower, under a lamp", "at the file's rate, still picture",
                                         "slower, still picture", "slower, faint, encoded twice",
                                         "stamped as they arrive, encoded twice",
                                         "slower, still picture, x264 and HEVC",
                                         "flashes on the camera's pictures"};
bool atFileRate(Group g)
{
    return g == FullRate || g == TwiceFullRate || g == Swinging || g == LampFullRate || g == StillFullRate;
}

struct Entry {
    camera::Take take;
    Group group;
};

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2]))
                              : std::max(1, int(std::thread::hardware_concurrency()) / 2);
    const std::string only = argc > 3 ? argv[3] : "";

    std::vector<Entry> entries;
    int index = 0;
    auto add = [&](camera::Take t, Group g) {
        t.seconds = seconds;
        // Delays, flash onsets between the pictures and the camera's first picture differ from take to take.
        const int i = index++;
        t.delayMs = -100 + 37 * (i % 9);
        t.clipStart = 0.2 + 0.0137 * i;
        t.cameraStart = 0.0031 + 0.0019 * (i % 11);
        if (t.name().find(only) != std::string::npos)
            entries.push_back({t, g});
    };
    struct Size {
        int w, h;
    };
    for (const Size& s : {Size{640, 360}, Size{1280, 720}, Size{1920, 1080}})
        for (int fps : {25, 30, 50, 60})
            for (int stored : {1, 2})
                for (double noise : {1.0, 2.0, 4.0})
                    add(camera::take(s.w, s.h, fps, stored > 1 ? double(fps) / stored : 0, noise),
                        stored > 1 ? InRhythm : FullRate);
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
                add(t, jitterMs > 0 ? Stamped : InRhythm);
            }

    // The recorder's path. Cameras at the file's rate: every rate, every size, noise of strength 3 to 10, with and
    // without flicker.
    struct Rate {
        int num, den;
    };
    const Rate rates[] = {{24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
    const Size sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};
    const double strengths[] = {3, 6, 10, 4};
    int n = 0;
    for (const Rate& r : rates)
        for (const Size& s : sizes) {
            camera::Take t = camera::take(s.w, s.h, r.num, 0, 0);
            t.fpsDen = r.den;
            t.reencoded = true;
            t.nearest = true;
            t.noiseStrength = strengths[n % 4];
            t.flicker = n % 3 == 1 ? 2 : 0;
            t.seed = uint32_t(100 + n++);
            add(t, TwiceFullRate);
        }
    // Slower cameras in faint small pictures, several seeds for the rhythms that were placed off before.
    struct Slower {
        int fps, den;
        double camera;
        int seeds;
        double jitterMs;
    };
    const Slower slower[] = {
        {60, 1, 24, 4, 0},  {60, 1, 23.976, 2, 0}, {50, 1, 23.976, 2, 0}, {50, 1, 24, 2, 0},
        {60, 1, 25, 2, 0},  {50, 1, 25, 2, 4},     {50, 1, 30, 1, 0},     {30, 1, 25, 1, 0},
        {30, 1, 18, 1, 0},  {30, 1, 20, 1, 0},     {50, 1, 15, 1, 0},     {30, 1, 12, 1, 0},
        {30, 1, 10, 1, 0},  {30, 1, 7.5, 1, 0},    {60, 1, 29.97, 1, 0},  {30, 1, 23.976, 1, 0},
    };
    for (const Slower& c : slower)
        for (int seed = 0; seed < c.seeds; ++seed) {
            camera::Take t = camera::take(640, 360, c.fps, c.camera, 0);
            t.fpsDen = c.den;
            t.reencoded = true;
            t.nearest = true;
            t.noiseStrength = 3;
            t.flicker = 2;
            t.jitterMs = c.jitterMs;
            t.seed = uint32_t(200 + n++);
            add(t, c.jitterMs > 0 ? Stamped : TwiceSlower);
        }
    // Larger pictures of the same path, with more noise.
    for (const Size& s : {Size{1280, 720}, Size{1920, 1080}})
        for (double cam : {24.0, 25.0}) {
            camera::Take t = camera::take(s.w, s.h, 60, cam, 0);
            t.reencoded = true;
            t.nearest = true;
            t.noiseStrength = s.w == 1280 ? 4 : 6;
            t.flicker = 2;
            t.seed = uint32_t(300 + n++);
            add(t, TwiceSlower);
        }

    // Cameras at the file's rate whose frames' changes swing by 0.2 to 5 % with a period of 2 to 5 frames: a lamp
    // on the mains (the whole picture's level swinging by 1 to 1.5 codes at 100 or 120 Hz, caught at each frame's
    // time) under noise that the encoders leave standing (strength 6 to 10), and an encoder that codes every 2nd or
    // 3rd frame half a step to three steps finer. Once encoded, or on the recorder's path.
    const Rate swingRates[] = {{25, 1}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
    int swing = 0;
    for (const Rate& r : swingRates)
        for (double hz : {100.0, 120.0})
            for (bool twice : {false, true}) {
                const bool large = swing % 4 >= 2;
                camera::Take t = camera::take(large ? 1920 : 1280, large ? 1080 : 720, r.num, 0, 0);
                t.fpsDen = r.den;
                t.noiseStrength = twice || large ? 10 : 6;
                t.flicker = twice || !large ? 1 : 1.5;
                t.flickerHz = hz;
                t.reencoded = twice;
                t.nearest = true;
                t.seed = uint32_t(400 + swing++);
                add(t, Swinging);
            }
    const double finer[] = {0.5, 1, 2, 3}, finerNoise[] = {3, 4, 5, 6};
    for (const Rate& r : swingRates)
        for (int every : {2, 3}) {
            const bool large = swing % 2 == 1, twice = (swing / 2) % 2 == 1;
            camera::Take t = camera::take(large ? 1920 : 1280, large ? 1080 : 720, r.num, 0, 0);
            t.fpsDen = r.den;
            t.noiseStrength = twice ? 10 : finerNoise[swing % 4];
            t.finerEvery = every;
            t.finerQp = finer[swing % 4];
            t.reencoded = twice;
            t.nearest = true;
            t.seed = uint32_t(400 + swing++);
            add(t, Swinging);
        }

    // Lamps whose light swings strongly (2 to 15 codes from lowest to highest at 100 or 120 Hz) against every
    // common rate, over faint camera noise that the encoder wipes in part or whole (0 to 6 codes), once encoded
    // or on the recorder's path: at the file's rate, and slower cameras under the same lamps.
    struct Lamp {
        int num, den;
        double camera, hz, swing, noise;
        int width, height;
        bool twice;
    };
    const Lamp lamps[] = {
        {24, 1, 0, 100, 5, 2, 640, 360, false},          {24, 1, 0, 120, 12.5, 3, 1280, 720, true},
        {25, 1, 0, 120, 10, 2, 640, 360, false},         {25, 1, 0, 100, 3, 0, 1280, 720, false},
        {25, 1, 0, 120, 15, 3, 1280, 720, true},         {30000, 1001, 0, 100, 3, 4, 1280, 720, false},
        {30000, 1001, 0, 100, 7.5, 2, 1920, 1080, false}, {30000, 1001, 0, 120, 5, 4, 1920, 1080, true},
        {30, 1, 0, 100, 10, 3, 640, 360, false},         {30, 1, 0, 100, 7.5, 2, 1280, 720, false},
        {30, 1, 0, 120, 2, 1, 640, 360, true},           {30, 1, 0, 100, 5, 6, 640, 360, true},
        {50, 1, 0, 120, 7.5, 5, 1920, 1080, false},      {50, 1, 0, 100, 12.5, 2, 640, 360, false},
        {50, 1, 0, 120, 3, 0, 640, 360, true},           {50, 1, 0, 120, 10, 3, 1280, 720, true},
        {60000, 1001, 0, 100, 6, 3, 1280, 720, false},   {60000, 1001, 0, 100, 10, 4, 1920, 1080, false},
        {60000, 1001, 0, 120, 2, 2, 640, 360, true},     {60, 1, 0, 100, 12.5, 2, 640, 360, false},
        {60, 1, 0, 100, 5, 4, 1280, 720, false},         {60, 1, 0, 120, 15, 1, 1280, 720, false},
        {60, 1, 0, 100, 7.5, 3, 640, 360, true},         {60, 1, 0, 120, 4, 6, 1280, 720, true},
        // Slower cameras under the same lamps.
        {60, 1, 24, 100, 7.5, 2, 640, 360, false},       {60, 1, 25, 120, 5, 3, 1280, 720, true},
        {60, 1, 30, 100, 10, 2, 640, 360, true},         {50, 1, 25, 100, 12.5, 3, 1280, 720, false},
        {50, 1, 20, 120, 3, 1, 640, 360, false},         {30, 1, 20, 100, 10, 3, 640, 360, false},
        {30, 1, 15, 120, 6, 2, 1280, 720, true},         {30, 1, 24, 100, 4, 2, 640, 360, true},
        {60, 1, 23.976, 120, 8, 4, 1280, 720, false},    {50, 1, 30, 100, 15, 2, 640, 360, true},
    };
    int lamp = 0;
    for (const Lamp& l : lamps) {
        camera::Take t = camera::take(l.width, l.height, l.num, l.camera, l.noise);
        t.fpsDen = l.den;
        t.flicker = l.swing;
        t.flickerHz = l.hz;
        // The lamp stands anywhere in its swing when the take starts.
        t.flickerPhase = std::fmod(0.37 * lamp, 1.0);
        t.reencoded = l.twice;
        t.nearest = true;
        t.seed = uint32_t(600 + lamp++);
        add(t, l.camera > 0 ? LampSlower : LampFullRate);
    }
    // Pictures that hold nothing but the flashes (a screen captured, a camera without noise): at the file's rate
    // and slower (25, 24, 20 and 30 pictures a second in 60 and 50 fps files), once encoded and stored at the
    // file's rate and encoded again.
    struct Still {
        int num, den;
        double camera;
        int width, height;
        bool twice;
    };
    const Still stills[] = {
        {24, 1, 0, 640, 360, false},   {25, 1, 0, 1280, 720, true},  {30000, 1001, 0, 640, 360, true},
        {30, 1, 0, 1280, 720, false},  {50, 1, 0, 640, 360, false},  {60000, 1001, 0, 1280, 720, false},
        {60, 1, 0, 640, 360, true},    {60, 1, 0, 1920, 1080, false},
        {60, 1, 25, 1280, 720, true},  {60, 1, 24, 640, 360, true},  {60, 1, 20, 640, 360, true},
        {60, 1, 30, 1280, 720, false}, {50, 1, 25, 640, 360, true},  {50, 1, 30, 1280, 720, true},
        {50, 1, 20, 640, 360, false},  {60, 1, 24, 1280, 720, false}, {60, 1, 25, 640, 360, false},
        {50, 1, 24, 640, 360, true},
    };
    for (const Still& st : stills) {
        camera::Take t = camera::take(st.width, st.height, st.num, st.camera, 0);
        t.fpsDen = st.den;
        t.reencoded = st.twice;
        t.nearest = st.twice;
        add(t, st.camera > 0 ? StillSlower : StillFullRate);
    }

    // Faint slower cameras on the recorder's path, without a lamp: 20 pictures a second in 60 and 50 fps files.
    int faint = 0;
    for (int fps : {60, 50})
        for (int seed = 0; seed < 3; ++seed) {
            camera::Take t = camera::take(640, 360, fps, 20, 0);
            t.reencoded = true;
            t.nearest = true;
            t.noiseStrength = 3;
            t.seed = uint32_t(700 + faint++);
            add(t, FaintSlower);
        }
    // Pictures stamped as they arrive (3 to 6 ms early or late) on the recorder's path: 24 and 25 in 60, 25 in 30,
    // faint small pictures and 1280x720.
    struct Arrival {
        int fps;
        double camera, jitterMs;
        int width, height;
        double strength;
    };
    const Arrival arrivals[] = {
        {60, 25, 6, 640, 360, 3},  {60, 25, 4, 1280, 720, 3}, {60, 24, 3, 1280, 720, 3}, {60, 24, 5, 640, 360, 3},
        {30, 25, 4, 640, 360, 3},  {30, 25, 6, 1280, 720, 4}, {60, 24, 6, 1920, 1080, 4}, {30, 25, 3, 640, 360, 6},
    };
    int arrival = 0;
    for (const Arrival& a : arrivals) {
        camera::Take t = camera::take(a.width, a.height, a.fps, a.camera, 0);
        t.reencoded = true;
        t.nearest = true;
        t.noiseStrength = a.strength;
        t.jitterMs = a.jitterMs;
        t.seed = uint32_t(720 + arrival++);
        add(t, StampedTwice);
    }
    // Still pictures of cameras of fewer than two frames a picture and of 24 in 60, stored with x264 and with HEVC,
    // once encoded and on the recorder's path.
    const Still storedStills[] = {
        {30, 1, 24, 640, 360, false}, {30, 1, 25, 1280, 720, true}, {60, 1, 50, 640, 360, false},
        {30, 1, 24, 1280, 720, true}, {30, 1, 25, 640, 360, false}, {60, 1, 50, 1280, 720, true},
        {60, 1, 24, 640, 360, false},
    };
    for (bool hevc : {false, true})
        for (const Still& st : storedStills) {
            camera::Take t = camera::take(st.width, st.height, st.num, st.camera, 0);
            t.reencoded = st.twice;
            t.nearest = st.twice;
            t.hevc = hevc;
            add(t, StillStored);
        }
    // Flashes that begin on the camera's pictures, half a picture before the first one that shows them, so that the
    // beeps wobble against them by up to a picture: slower cameras in still pictures and in noise, and cameras at
    // the file's rate.
    struct OnPicture {
        int fps;
        double camera, noise;
        int width, height;
        bool twice;
    };
    const OnPicture onPictures[] = {
        {60, 24, 0, 640, 360, false}, {60, 25, 0, 1280, 720, true}, {50, 25, 0, 640, 360, false},
        {60, 30, 0, 640, 360, true},  {50, 20, 0, 1280, 720, false}, {30, 20, 0, 640, 360, false},
        {60, 24, 2, 640, 360, false}, {50, 25, 3, 1280, 720, true},  {60, 0, 2, 640, 360, false},
        {30, 0, 0, 1280, 720, false},
    };
    int onPicture = 0;
    for (const OnPicture& o : onPictures) {
        camera::Take t = camera::take(o.width, o.height, o.fps, o.camera, o.twice ? 0 : o.noise);
        t.reencoded = o.twice;
        t.nearest = o.twice;
        t.noiseStrength = o.twice ? o.noise : 0;
        t.flashesOnPictures = true;
        t.seed = uint32_t(760 + onPicture++);
        add(t, OnPictures);
    }

    recgen::TempDir dir;
    std::vector<camera::Outcome> outcomes(entries.size());
    std::atomic<size_t> next{0};
    std::mutex print;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < entries.size();) {
                // Each take goes once measured: all of them together would fill tens of gigabytes.
                const std::string path = dir.file("take" + std::to_string(i) + ".mp4");
                outcomes[i] = camera::measure(entries[i].take, path);
                std::remove(path.c_str());
                const camera::Outcome& o = outcomes[i];
                std::lock_guard<std::mutex> lock(print);
                if (o.failure.empty())
                    std::printf("%-100s error %+7.3f ms  mean +-%6.3f ms  pairs %2d/%2d  off %2d  in doubt %2d  "
                                "pictures %5.2f/s (camera %5.2f)\n",
                                entries[i].take.name().c_str(), o.errorMs, o.stdErrMs, o.result.pairs.inliers,
                                o.result.pairs.used, o.placedOff, o.inDoubt, o.result.pictureRate, o.cameraRate);
                else
                    std::printf("%-100s refused: %s\n", entries[i].take.name().c_str(), o.failure.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& w : workers)
        w.join();

    struct Tally {
        int measured = 0, covered = 0, within = 0, rateRight = 0, slowerTaken = 0, wideSpread = 0, doubtful = 0;
        int takenFaster = 0, takenSlower = 0;
        int counted = 0, placedOff = 0;
        double worst = 0, sum = 0, spread = 0;
    } tally[Groups];
    std::vector<std::string> refused;
    for (size_t i = 0; i < entries.size(); ++i) {
        const camera::Outcome& o = outcomes[i];
        const camera::Take& take = entries[i].take;
        if (!o.failure.empty()) {
            refused.push_back(take.name() + ": " + o.failure);
            continue;
        }
        Tally& t = tally[entries[i].group];
        const double error = std::fabs(o.errorMs);
        ++t.measured;
        t.worst = std::max(t.worst, error);
        t.sum += error;
        t.spread += o.stdErrMs;
        t.within += error <= 1.0 ? 1 : 0;
        t.covered += error <= std::max(1.0, o.stdErrMs) ? 1 : 0;
        t.wideSpread += o.stdErrMs > 8.0 ? 1 : 0;
        t.rateRight += std::fabs(o.result.pictureRate - o.cameraRate) <= 0.02 * o.cameraRate ? 1 : 0;
        t.slowerTaken += take.camera == 0 && o.result.pictureRate < 0.98 * o.cameraRate ? 1 : 0;
        t.takenFaster += o.result.pictureRate > 1.02 * o.cameraRate ? 1 : 0;
        t.takenSlower += o.result.pictureRate < 0.98 * o.cameraRate ? 1 : 0;
        t.doubtful += take.camera == 0 && o.inDoubt > 0 ? 1 : 0;
        t.counted += o.counted;
        t.placedOff += o.placedOff;
    }
    std::printf("\n%zu takes of %.0f s, %zu refused\n", entries.size(), seconds, refused.size());
    for (const std::string& r : refused)
        std::printf("  refused: %s\n", r.c_str());
    bool done = refused.empty();
    for (int g = 0; g < Groups; ++g) {
        const Tally& t = tally[g];
        if (!t.measured)
            continue;
        std::printf("%s: %d measured; error worst %.3f ms, mean %.3f ms; within 1 ms: %d; within 1 ms or the printed "
                    "spread: %d; spread above 8 ms: %d; mean spread %.3f ms; picture rate within 2 %%: %d",
                    kGroupNames[g], t.measured, t.worst, t.sum / t.measured, t.within, t.covered, t.wideSpread,
                    t.spread / t.measured, t.rateRight);
        std::printf("; taken for a faster camera: %d, for a slower one: %d", t.takenFaster, t.takenSlower);
        const bool fullRate = atFileRate(Group(g));
        if (fullRate)
            std::printf("; taken for a slower camera: %d; with any flash in doubt: %d", t.slowerTaken, t.doubtful);
        std::printf("; flashes placed off: %d of %d (%.1f %%)\n", t.placedOff, t.counted,
                    t.counted ? 100.0 * t.placedOff / t.counted : 0.0);
        // Done: in rhythm within 1 ms; stamped as they arrive within 1 ms or a printed spread of at most 8 ms; no
        // camera at the file's rate taken for a slower one or with a flash in doubt.
        done = done && t.slowerTaken == 0 && t.doubtful == 0 &&
               (g == Stamped || g >= FaintSlower ? t.covered == t.measured && t.wideSpread == 0
                                                 : t.within == t.measured);
    }
    return done ? 0 : 1;
}
