// "--measure" and "--align" of a generated 60 s 1080p60 H.264/AAC recording, as whole processes, alternated
// with the ffmpeg command decoding the same file, so that both see the same machine state.
//
//   bench_cli [seconds=60] [rounds=3] [noise=4] [crf=22] [file] [size=1920x1080] [fps=60] [other program ...]
//
// The program is taken from the folder of this benchmark. With a file given, the recording is kept there and
// taken again on the next run when it exists (generating it takes longer than the runs themselves). Other programs
// (another build's Ondrix) run in the same rounds, each right after this one, so that a change is timed beside the
// build before it on the same machine state.
//
// Camera-like noise 4 at quality 22 gives about 9 Mbit/s, in the range of a phone's 1080p recording; a clean
// picture (noise 0) compresses to almost nothing and is far easier to decode than any real recording.
#include "RecGen.h"
#include "SyncCore.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double seconds = 0;
    double cpu = 0;  // user + system seconds of the child
    long peakKb = 0;
    int code = -1;
};

// Runs a command with its output discarded; wall time and peak resident memory of the child.
Sample runOnce(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Sample s;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        return s;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.peakKb = usage.ru_maxrss;
    s.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return s;
}

std::string selfDir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

// Alternates each of `ours` (one command per program) with `theirs`, `rounds` times; medians of wall and cpu time.
void compare(const char* name, const std::vector<std::vector<std::string>>& ours,
             const std::vector<std::string>& theirs, int rounds)
{
    const size_t n = ours.size();
    std::vector<std::vector<double>> a(n), ca(n);
    std::vector<double> b, cb;
    std::vector<long> peak(n, 0);
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < n; ++i) {
            const Sample x = runOnce(ours[i]);
            if (x.code != 0)
                std::printf("  round %d: %s exit code %d\n", r + 1, ours[i][0].c_str(), x.code);
            a[i].push_back(x.seconds);
            ca[i].push_back(x.cpu);
            peak[i] = std::max(peak[i], x.peakKb);
        }
        const Sample y = runOnce(theirs);
        if (y.code != 0)
            std::printf("  round %d: ffmpeg exit code %d\n", r + 1, y.code);
        b.push_back(y.seconds);
        cb.push_back(y.cpu);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double mb = median(b), cpuB = median(cb);
    for (size_t i = 0; i < n; ++i) {
        const double ma = median(a[i]), cpuA = median(ca[i]);
        std::printf("%-10s %s\n", name, ours[i][0].c_str());
        std::printf("%-10s ondrix %.2f s   ffmpeg %.2f s   ratio %.3f   ondrix peak memory %.0f MB\n", "", ma, mb,
                    ma / mb, peak[i] / 1024.0);
        std::printf("%-10s cpu    %.2f s   ffmpeg %.2f s   ratio %.3f\n", "", cpuA, cpuB, cpuA / cpuB);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double noise = argc > 3 ? std::atof(argv[3]) : 4.0;
    const int crf = argc > 4 ? std::atoi(argv[4]) : 22;
    const std::string dir = selfDir();
    const std::string program = dir + "/../bin/Ondrix";

    recgen::TempDir tmp;
    const std::string file = argc > 5 && *argv[5] ? std::string(argv[5]) : tmp.file("bench.mp4");
    int width = 1920, height = 1080;
    if (argc > 6 && std::sscanf(argv[6], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "size: WxH\n");
        return 2;
    }
    const int fps = argc > 7 ? std::max(1, std::atoi(argv[7])) : 60;
    recgen::SyncPattern p;
    p.marks = ondrix::patternTimes();
    p.pictureNoise = noise;
    p.delayMs = 45;
    p.clipStart = 0.5;
    recgen::Recording desc = recgen::syncRecording(p);
    desc.picture.width = width;
    desc.picture.height = height;
    desc.picture.fpsNum = fps;
    desc.picture.preset = "ultrafast";
    desc.picture.crf = crf;
    desc.duration = seconds;
    std::string error;
    if (access(file.c_str(), R_OK) == 0) {
        std::printf("taking %s again\n", file.c_str());
    } else {
        std::printf("generating %.0f s of %dx%d at %d fps (noise %.1f, crf %d) ...\n", seconds, width, height, fps,
                    noise, crf);
        if (!recgen::write(desc, file, &error)) {
            std::fprintf(stderr, "generator: %s\n", error.c_str());
            return 1;
        }
    }
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f) {
        std::fseek(f, 0, SEEK_END);
        std::printf("file: %.1f MB, %.1f Mbit/s\n", std::ftell(f) / 1e6, std::ftell(f) * 8 / 1e6 / seconds);
        std::fclose(f);
    }
    std::vector<std::string> programs = {program};
    for (int i = 8; i < argc; ++i)
        programs.push_back(argv[i]);
    auto commands = [&](const char* mode) {
        std::vector<std::vector<std::string>> out;
        for (const std::string& p : programs)
            out.push_back({p, mode, file});
        return out;
    };
    compare("--measure", commands("--measure"), {"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"}, rounds);
    compare("--align", commands("--align"), {"ffmpeg", "-v", "error", "-i", file, "-vn", "-f", "null", "-"},
            rounds);
    return 0;
}
