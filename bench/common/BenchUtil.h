// Small pieces the memory benchmarks share.
#pragma once

#include "RecGen.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace bench {

// Peak and current resident size of this process (MB), from the kernel's accounting.
inline void residentMb(double& peak, double& now)
{
    peak = now = 0;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::atof(line.c_str() + 6) / 1024;
        else if (line.rfind("VmRSS:", 0) == 0)
            now = std::atof(line.c_str() + 6) / 1024;
    }
}

// Starts a new peak from the current size.
inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Writes the recording in a child process, so that the encoder's memory does not count in the figures.
inline bool writeInChild(const recgen::Recording& desc, const std::string& path)
{
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        const bool ok = recgen::write(desc, path, &error);
        if (!ok)
            std::fprintf(stderr, "cannot write the recording: %s\n", error.c_str());
        std::_Exit(ok ? 0 : 1);
    }
    int status = 1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A long take by a 1080p camera of the flashing phone: the clip's marks as given, the sound 45 ms behind the
// picture, room noise in the sound.
inline recgen::Recording longTake(std::vector<double> marks, double clipStart, double minutes, int fps,
                                  double soundNoise)
{
    recgen::SyncPattern p;
    p.marks = std::move(marks);
    p.clipStart = clipStart;
    p.delayMs = 45;
    p.areaX = 0.4;
    p.areaY = 0.3;
    p.areaW = 0.15;
    p.areaH = 0.35;
    p.pictureNoise = 0;
    p.soundNoise = soundNoise;
    recgen::Recording desc = recgen::syncRecording(p);
    desc.duration = minutes * 60;
    desc.picture.width = 1920;
    desc.picture.height = 1080;
    desc.picture.fpsNum = fps;
    desc.picture.preset = "ultrafast";
    desc.picture.keyint = 4.0;
    return desc;
}

} // namespace bench
