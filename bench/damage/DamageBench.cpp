// Damaged copies of generated recordings, measured with "--measure" as the built program runs. Each copy has
// 1 to 4 random bytes changed at one kind of place (anywhere in the media data, in the picture data, in the
// sound data, in the sound track's sample tables), and its outcome is one of:
//   right    the intact recording's delay within 1 ms, or only pairs that the intact recording has too, each
//            within 1 ms (damage left out, fewer pairs: at 25 fps the pairs spread by a few ms, so their mean
//            moves with the pairs that are left)
//   refused  no result (exit code 1)
//   wrong    any other result: a confident number the damage made. Wrong copies are kept and listed.
//
//   bench_damage [copies=80] [seed=1] [jobs=3] [folder for the recordings and the wrong copies]
#include "Mp4Samples.h"
#include "RecGen.h"
#include "SyncCore.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string selfDir()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/'));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Pair {
    double time = 0;
    double delay = 0;
    bool counted = false; // a hit (not lead-in, not off the median)
};

struct Run {
    int code = -1;
    bool result = false;
    double delay = 0;
    std::vector<Pair> pairs;
    std::string text;
};

Run measure(const std::string& program, const std::string& file)
{
    Run run;
    const std::string cmd = quote(program) + " --measure " + quote(file) + " 2>/dev/null </dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        run.text.append(buf, n);
    const int status = pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    static const std::regex pairLine(R"(  Bild +(-?\d+\.\d+) s: +(-?\d+\.\d+) ms (\w+))");
    static const std::regex resultLine(R"(RESULT delay=(-?\d+\.\d+) ms.*)");
    std::istringstream in(run.text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, pairLine))
            run.pairs.push_back({std::stod(m[1]), std::stod(m[2]), m[3] == "Treffer"});
        else if (std::regex_match(line, m, resultLine)) {
            run.result = true;
            run.delay = std::stod(m[1]);
        }
    }
    return run;
}

// Every counted pair is one of the intact recording's pairs: the same flash, the same delay within 1 ms.
bool onlyIntactPairs(const Run& damaged, const Run& intact)
{
    for (const Pair& p : damaged.pairs) {
        if (!p.counted)
            continue;
        const bool known = std::any_of(intact.pairs.begin(), intact.pairs.end(), [&](const Pair& q) {
            return std::fabs(q.time - p.time) < 0.0015 && std::fabs(q.delay - p.delay) <= 1.0;
        });
        if (!known)
            return false;
    }
    return true;
}

struct Subject {
    std::string name;
    std::string file;
    std::string bytes;
    Run intact;
    std::vector<mp4samples::Track> tracks;
};

// One kind of place: the byte ranges to change bytes in.
struct Place {
    const char* name;
    std::vector<mp4samples::Range> (*ranges)(const Subject&);
};

std::vector<mp4samples::Range> samplesOf(const Subject& s, const char* handler)
{
    const mp4samples::Track* t = mp4samples::track(s.tracks, handler);
    return t ? t->samples : std::vector<mp4samples::Range>{};
}

const Place kPlaces[] = {
    {"media data",
     [](const Subject& s) {
         std::vector<mp4samples::Range> all;
         for (const mp4samples::Track& t : s.tracks)
             all.insert(all.end(), t.samples.begin(), t.samples.end());
         return all;
     }},
    {"picture data", [](const Subject& s) { return samplesOf(s, "vide"); }},
    {"sound data", [](const Subject& s) { return samplesOf(s, "soun"); }},
    {"sound tables",
     [](const Subject& s) {
         const mp4samples::Track* t = mp4samples::track(s.tracks, "soun");
         return t ? std::vector<mp4samples::Range>{t->stts, t->stsc, t->stsz, t->stco}
                  : std::vector<mp4samples::Range>{};
     }},
};

// 1 to 4 bytes changed, each in a range picked by its size (every byte of the place equally likely).
std::string spoil(const std::string& bytes, const std::vector<mp4samples::Range>& ranges, std::mt19937& rng)
{
    std::string out = bytes;
    size_t total = 0;
    for (const auto& r : ranges)
        total += r.size;
    if (total == 0)
        return out;
    const int changes = 1 + int(rng() % 4);
    for (int i = 0; i < changes; ++i) {
        size_t k = std::uniform_int_distribution<size_t>(0, total - 1)(rng);
        for (const auto& r : ranges) {
            if (k < r.size) {
                if (r.at + k < out.size())
                    out[r.at + k] = char(uint8_t(out[r.at + k]) ^ uint8_t(1 + rng() % 255));
                break;
            }
            k -= r.size;
        }
    }
    return out;
}

struct Tally {
    int right = 0, fewer = 0, refused = 0, wrong = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int copies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 80;
    const unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : 1u;
    const int jobs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    recgen::TempDir tmp;
    const std::string folder = argc > 4 ? std::string(argv[4]) : tmp.path;
    const std::string program = selfDir() + "/Ondrix";

    // A phone filmed from a little way off: the flashing screen is a small part of a noisy picture, as in
    // the recordings where damaged pictures once moved every flash.
    struct Kind {
        const char* name;
        int fps;
        double delayMs;
        double clipTime; // clip time at the recording's start
    };
    const Kind kinds[] = {{"60 fps", 60, 30.0, 30.0}, {"25 fps", 25, -10.0, 20.0}};
    std::vector<Subject> subjects;
    for (const Kind& kind : kinds) {
        recgen::SyncPattern p;
        p.marks = ondrix::patternTimes();
        p.clipStart = -kind.clipTime;
        p.delayMs = kind.delayMs;
        p.areaX = 0.4;
        p.areaY = 0.3;
        p.areaW = 0.2;
        p.areaH = 0.45;
        p.pictureNoise = 3;
        recgen::Recording desc = recgen::syncRecording(p);
        desc.duration = 14;
        desc.picture.fpsNum = kind.fps;
        Subject s;
        s.name = kind.name;
        s.file = folder + "/intact-" + std::to_string(kind.fps) + ".mp4";
        std::string error;
        if (!recgen::write(desc, s.file, &error)) {
            std::fprintf(stderr, "generator: %s\n", error.c_str());
            return 1;
        }
        s.bytes = readFile(s.file);
        s.tracks = mp4samples::tracks(s.bytes);
        s.intact = measure(program, s.file);
        if (!s.intact.result) {
            std::fprintf(stderr, "the intact %s recording gives no result:\n%s", kind.name, s.intact.text.c_str());
            return 1;
        }
        std::printf("%s: intact recording measures %.1f ms (made with %.1f ms)\n", kind.name, s.intact.delay,
                    kind.delayMs);
        subjects.push_back(std::move(s));
    }

    std::printf("\n%-8s %-14s %6s %6s %14s %8s %6s\n", "", "damage", "copies", "right", "(fewer pairs)", "refused",
                "wrong");
    std::vector<std::string> wrongFiles;
    Tally all;
    for (const Subject& s : subjects) {
        for (const Place& place : kPlaces) {
            const std::vector<mp4samples::Range> ranges = place.ranges(s);
            std::mt19937 rng(seed * 7919u + unsigned(&place - kPlaces) * 131u + unsigned(&s - subjects.data()));
            std::vector<std::string> copiesBytes;
            for (int i = 0; i < copies; ++i)
                copiesBytes.push_back(spoil(s.bytes, ranges, rng));
            Tally tally;
            std::mutex mutex;
            std::atomic<int> next{0};
            std::vector<std::thread> workers;
            for (int w = 0; w < jobs; ++w)
                workers.emplace_back([&, w] {
                    const std::string file = tmp.file("copy-" + std::to_string(w) + ".mp4");
                    for (int i; (i = next++) < copies;) {
                        writeFile(file, copiesBytes[size_t(i)]);
                        const Run run = measure(program, file);
                        std::lock_guard<std::mutex> lock(mutex);
                        if (!run.result) {
                            ++tally.refused;
                        } else if (std::fabs(run.delay - s.intact.delay) <= 1.0) {
                            ++tally.right;
                        } else if (onlyIntactPairs(run, s.intact)) {
                            ++tally.right;
                            ++tally.fewer;
                        } else {
                            ++tally.wrong;
                            char name[128];
                            std::snprintf(name, sizeof name, "/wrong-%d-%s-%d.mp4", int(&s - subjects.data()),
                                          place.name, i);
                            std::string kept = folder + name;
                            std::replace(kept.begin() + long(folder.size()), kept.end(), ' ', '_');
                            writeFile(kept, copiesBytes[size_t(i)]);
                            char line[256];
                            std::snprintf(line, sizeof line, "%s (%.1f ms instead of %.1f)", kept.c_str(), run.delay,
                                          s.intact.delay);
                            wrongFiles.push_back(line);
                        }
                    }
                });
            for (std::thread& t : workers)
                t.join();
            std::printf("%-8s %-14s %6d %6d %14d %8d %6d\n", s.name.c_str(), place.name, copies, tally.right,
                        tally.fewer, tally.refused, tally.wrong);
            std::fflush(stdout);
            all.right += tally.right;
            all.fewer += tally.fewer;
            all.refused += tally.refused;
            all.wrong += tally.wrong;
        }
    }
    std::printf("%-8s %-14s %6d %6d %14d %8d %6d\n", "all", "", all.right + all.refused + all.wrong, all.right,
                all.fewer, all.refused, all.wrong);
    for (const std::string& w : wrongFiles)
        std::printf("wrong: %s\n", w.c_str());
    if (!wrongFiles.empty() && argc <= 4)
        std::printf("(give a folder as the fourth argument to keep the wrong copies)\n");
    return all.wrong == 0 ? 0 : 1;
}
