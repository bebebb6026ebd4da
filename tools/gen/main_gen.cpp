// ondrix-gen: writes test recordings and the reference media from the command line.
//
//   ondrix-gen flashbeep OUT.mp4 [--marks a,b,...] [--size WxH]
//   ondrix-gen swaytone  OUT.mp3
//   ondrix-gen sync OUT [--marks a,b,...] [--delay MS] [--clip-start S] [--duration S] [--area X,Y,W,H]
//                  [common options]     (area: the flashing part of the picture, fractions of its size)
//   ondrix-gen camera OUT [--delay MS] [--clip-start S] [--duration S] [--camera-fps N] [--camera-store after|nearest]
//                  [--camera-jitter MS] [--camera-start S] [--camera-crf N] [--walkers N] [--shake PX] [--dip F]
//                  [--flicker CODES] [--flicker-hz HZ] [--flicker-phase TURNS] [--finer-every N] [--finer-qp Q] [--noise-filter STRENGTH]
//                  [--flashes-on-pictures 1] [--seed N] [common options]
//                  (a phone filmed in a room, as a real camera records it; with --camera-crf the camera's own take
//                  is encoded at that quality first and the file encoded from it again, as a recorder does; with
//                  --flashes-on-pictures 1 each flash begins half a camera picture before the first picture that
//                  shows it, so that the beeps wobble against the flashes)
//   ondrix-gen pan  OUT [--delay-left MS] [--delay-right MS] [--flips N] [common options]
// common options: --size WxH --fps N[/D] --codec h264|hevc|mjpeg|qtrle|png|bgra|vp9 --preset P --crf N
//                 --noise SD --exposure instant|forward|centred --audio aac|opus|mp3|pcm|flac|none
//
// The marks of the reference clip come from the engine's schedule when the program is built with it.
#include "RecGen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef ONDRIX_GEN_SCHEDULE
#include "SyncCore.h"
#endif

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: ondrix-gen flashbeep|swaytone|sync|camera|pan OUT [options]\n"
                 "  --marks a,b,..  --size WxH  --fps N[/D]  --duration S  --codec NAME  --preset P  --crf N\n"
                 "  --noise SD  --exposure instant|forward|centred  --audio NAME|none  --delay MS\n"
                 "  --clip-start S  --area X,Y,W,H  --delay-left MS  --delay-right MS  --flips N\n"
                 "  --camera-fps N  --camera-store after|nearest  --camera-jitter MS  --camera-start S\n"
                 "  --camera-crf N  --walkers N  --shake PX  --dip F  --flicker CODES  --flicker-hz HZ  --flicker-phase TURNS\n"
                 "  --finer-every N  --finer-qp Q  --noise-filter STRENGTH  --flashes-on-pictures 0|1\n"
                 "  --seed N\n");
    return 2;
}

std::vector<double> parseList(const std::string& s)
{
    std::vector<double> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(std::atof(item.c_str()));
    return out;
}

bool scheduleMarks(std::vector<double>& marks)
{
#ifdef ONDRIX_GEN_SCHEDULE
    marks = ondrix::patternTimes();
    return true;
#else
    (void)marks;
    return false;
#endif
}

// The marks given with --marks, else the schedule; false (said) when there is neither.
bool marksOf(const std::map<std::string, std::string>& opt, std::vector<double>& marks)
{
    const auto given = opt.find("marks");
    if (given != opt.end()) {
        marks = parseList(given->second);
        return true;
    }
    if (scheduleMarks(marks)) return true;
    std::fprintf(stderr, "ondrix-gen: built without the schedule; pass --marks\n");
    return false;
}

bool videoCodec(const std::string& s, recgen::VideoCodec& c)
{
    static const std::map<std::string, recgen::VideoCodec> names = {
        {"h264", recgen::VideoCodec::H264}, {"hevc", recgen::VideoCodec::Hevc},
        {"mjpeg", recgen::VideoCodec::Mjpeg}, {"qtrle", recgen::VideoCodec::QtRle},
        {"png", recgen::VideoCodec::Png}, {"bgra", recgen::VideoCodec::RawBgra},
        {"vp9", recgen::VideoCodec::Vp9}};
    auto it = names.find(s);
    if (it == names.end()) return false;
    c = it->second;
    return true;
}

bool audioCodec(const std::string& s, recgen::AudioCodec& c)
{
    static const std::map<std::string, recgen::AudioCodec> names = {
        {"aac", recgen::AudioCodec::Aac}, {"opus", recgen::AudioCodec::Opus}, {"mp3", recgen::AudioCodec::Mp3},
        {"pcm", recgen::AudioCodec::Pcm}, {"flac", recgen::AudioCodec::Flac}};
    auto it = names.find(s);
    if (it == names.end()) return false;
    c = it->second;
    return true;
}

// The stereo test tone: a 1 kHz tone that changes sides at irregular whole milliseconds. It starts on the left
// and ends on the right after an even number of parts, so a looped play keeps alternating.
recgen::Recording swaytone()
{
    recgen::PanPattern p;
    p.firstFlip = 0;
    p.flips = 17;
    p.minGap = 0.8;
    p.maxGap = 1.4;
    p.seed = 11;
    std::vector<double> t = recgen::panFlipTimes(p);
    for (double& x : t) x = std::round(x * 1000.0) / 1000.0;
    recgen::Recording desc;
    desc.container = recgen::Container::Mp3;
    desc.hasPicture = false;
    desc.duration = t.back();
    recgen::SoundTrack tr;
    tr.codec = recgen::AudioCodec::Mp3;
    tr.rate = 48000;
    tr.channels = 2;
    tr.bitrate = 192000;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        recgen::Tone tone;
        tone.start = t[i];
        tone.end = t[i + 1];
        tone.freq = 1000;
        tone.amplitude = 0.5;
        tone.channels = i % 2 == 0 ? 1u : 2u;
        tr.tones.push_back(tone);
    }
    desc.tracks.push_back(tr);
    return desc;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return usage();
    std::string mode = argv[1];
    std::string out = argv[2];
    std::map<std::string, std::string> opt;
    for (int i = 3; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) return usage();
        opt[key.substr(2)] = argv[++i];
    }
    static const char* known[] = {"marks", "size", "fps", "duration", "codec", "preset", "crf", "noise", "exposure",
                                  "audio", "delay", "clip-start", "area", "delay-left", "delay-right", "flips",
                                  "camera-fps", "camera-store", "camera-jitter", "camera-start", "camera-crf",
                                  "walkers", "shake", "dip", "flicker", "flicker-hz", "flicker-phase", "finer-every", "finer-qp",
                                  "noise-filter", "flashes-on-pictures", "seed"};
    for (const auto& kv : opt)
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return kv.first == k; }) ==
            std::end(known)) {
            std::fprintf(stderr, "ondrix-gen: unknown option --%s\n", kv.first.c_str());
            return usage();
        }
    auto has = [&](const char* k) { return opt.count(k) > 0; };
    auto num = [&](const char* k, double def) { return has(k) ? std::atof(opt[k].c_str()) : def; };

    recgen::Recording desc;
    recgen::Picture& pic = desc.picture;
    if (has("size") && std::sscanf(opt["size"].c_str(), "%dx%d", &pic.width, &pic.height) != 2) return usage();
    if (mode == "pan") pic.fpsNum = 30;
    if (has("fps")) {
        int n = 0, d = 1;
        if (std::sscanf(opt["fps"].c_str(), "%d/%d", &n, &d) < 1 || n <= 0 || d <= 0) return usage();
        pic.fpsNum = n;
        pic.fpsDen = d;
    }
    if (has("codec") && !videoCodec(opt["codec"], pic.codec)) return usage();
    if (has("preset")) pic.preset = opt["preset"];
    if (has("crf")) pic.crf = int(num("crf", pic.crf));
    bool exposureGiven = has("exposure");
    recgen::Exposure exposure = recgen::Exposure::Instant;
    if (exposureGiven) {
        const std::string& e = opt["exposure"];
        if (e == "instant") exposure = recgen::Exposure::Instant;
        else if (e == "forward") exposure = recgen::Exposure::Forward;
        else if (e == "centred") exposure = recgen::Exposure::Centred;
        else return usage();
    }

    if (mode == "swaytone") {
        desc = swaytone();
    } else if (mode == "flashbeep" || mode == "sync") {
        recgen::SyncPattern p;
        if (!marksOf(opt, p.marks)) return 2;
        if (mode == "flashbeep") {
            // The clip the user plays on a phone: clean, whole screen, beep centre on the flash onset.
            p.pictureNoise = 0;
            p.exposure = recgen::Exposure::Instant;
            p.beepAmplitude = 0.7;
            if (!has("size")) {
                pic.width = 1280;
                pic.height = 720;
            }
            if (!has("crf")) pic.crf = 18;
            if (!has("preset")) pic.preset = "veryfast";
        } else {
            p.delayMs = num("delay", 0);
            p.clipStart = num("clip-start", 0);
            if (has("area")) {
                const std::vector<double> a = parseList(opt["area"]);
                if (a.size() != 4 || a[2] <= 0 || a[3] <= 0) return usage();
                p.areaX = a[0];
                p.areaY = a[1];
                p.areaW = a[2];
                p.areaH = a[3];
            }
        }
        if (has("noise")) p.pictureNoise = num("noise", 0);
        if (exposureGiven) p.exposure = exposure;
        double last = 0;
        for (double m : p.marks) last = std::max(last, recgen::beepTime(p, m));
        desc.duration = num("duration", last + 1.0);
        recgen::applySync(desc, p);
    } else if (mode == "camera") {
        recgen::SyncPattern p;
        if (!marksOf(opt, p.marks)) return 2;
        p.delayMs = num("delay", 0);
        p.clipStart = num("clip-start", 0);
        p.pictureNoise = num("noise", 2);
        p.cameraFps = num("camera-fps", 0);
        p.cameraJitter = num("camera-jitter", 0) / 1000;
        p.cameraStart = num("camera-start", 0);
        if (has("camera-store")) {
            if (opt["camera-store"] == "nearest") p.cameraStore = recgen::CameraStore::Nearest;
            else if (opt["camera-store"] != "after") return usage();
        }
        p.walkers = int(num("walkers", 0));
        p.shake = int(num("shake", 0));
        p.dip = num("dip", 0);
        p.flicker = num("flicker", 0);
        p.flickerHz = num("flicker-hz", 0);
        p.flickerPhase = num("flicker-phase", 0);
        p.finerEvery = int(num("finer-every", 0));
        p.finerQp = num("finer-qp", 0);
        p.noiseStrength = num("noise-filter", 0);
        p.seed = uint32_t(num("seed", 1));
        p.flashesOnPictures = num("flashes-on-pictures", 0) != 0;
        p.reencoded = has("camera-crf");
        const int cameraCrf = int(num("camera-crf", 20));
        if (p.cameraFps < 0 || p.cameraJitter < 0 || p.walkers < 0 || p.shake < 0 || p.dip < 0 || p.dip >= 1 ||
            p.noiseStrength < 0 || p.flickerHz < 0 || p.finerEvery < 0 || cameraCrf < 0 || cameraCrf > 51)
            return usage();
        const double rate = double(pic.fpsNum) / pic.fpsDen;
        p.dipLag = p.dip > 0 ? 1.0 / (p.cameraFps > 0 ? p.cameraFps : rate) : 0;
        double last = 0;
        for (double m : p.marks) last = std::max(last, recgen::beepTime(p, m));
        const double duration = num("duration", last + 1.0);
        p.walkSeconds = duration / std::max(1, p.walkers);
        const int width = has("size") ? pic.width : 1280, height = has("size") ? pic.height : 720;
        const recgen::Picture given = pic;
        desc = recgen::cameraRecording(p, width, height, given.fpsNum, given.fpsDen);
        desc.duration = duration;
        desc.picture.codec = given.codec;
        desc.picture.preset = given.preset;
        desc.picture.crf = given.crf;
        desc.picture.cameraCrf = cameraCrf;
    } else if (mode == "pan") {
        recgen::PanPattern p;
        p.delayLeftMs = num("delay-left", 0);
        p.delayRightMs = num("delay-right", 0);
        p.flips = int(num("flips", 16));
        if (has("noise")) p.pictureNoise = num("noise", 0);
        if (exposureGiven) p.exposure = exposure;
        std::vector<double> flips = recgen::panFlipTimes(p);
        double last = flips.empty() ? 1.0 : flips.back();
        desc.duration = num("duration", last + 0.7 + std::max({0.0, p.delayLeftMs, p.delayRightMs}) / 1000.0);
        recgen::applyPan(desc, p);
    } else {
        return usage();
    }

    if (has("audio")) {
        if (opt["audio"] == "none") {
            desc.tracks.clear();
        } else {
            for (auto& t : desc.tracks)
                if (!audioCodec(opt["audio"], t.codec)) return usage();
        }
    }

    std::string error;
    if (!recgen::write(desc, out, &error)) {
        std::fprintf(stderr, "ondrix-gen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
