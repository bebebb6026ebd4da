// "--measure" on copies of a generated recording with bytes changed at fixed places: in the picture data, in
// the sound data and in the sound track's sample tables. Each copy gives the true delay within 1 ms, or no
// result at all; never a confident number the damage made. Damage the decoder reports is counted on a line of
// its own, and an intact recording has no such line.
#include "Mp4Samples.h"
#include "RecGen.h"
#include "RunOndrix.h"
#include "SyncCore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using clirun::ondrix;
using clirun::Output;
using clirun::quote;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

constexpr double kDelayMs = 30.0;

// A phone screen filmed from a little way off at 60 fps: the flashing area is a small part of a noisy picture,
// and every flash and beep of the recording lies on the time the generator gave it.
class DamagedRecording : public ::testing::Test {
protected:
    static recgen::TempDir* dir;
    static recgen::SyncPattern* pattern;
    static std::string* intact;
    static std::vector<mp4samples::Track>* tracks;

    static void SetUpTestSuite()
    {
        dir = new recgen::TempDir;
        pattern = new recgen::SyncPattern;
        pattern->marks = ondrix::patternTimes();
        pattern->clipStart = -30.0;
        pattern->delayMs = kDelayMs;
        pattern->areaX = 0.4;
        pattern->areaY = 0.3;
        pattern->areaW = 0.2;
        pattern->areaH = 0.45;
        pattern->pictureNoise = 3;
        recgen::Recording desc = recgen::syncRecording(*pattern);
        desc.duration = 14;
        const std::string path = dir->file("intact.mp4");
        std::string error;
        ASSERT_TRUE(recgen::write(desc, path, &error)) << error;
        intact = new std::string(readFile(path));
        tracks = new std::vector<mp4samples::Track>(mp4samples::tracks(*intact));
    }
    static void TearDownTestSuite()
    {
        delete tracks;
        delete intact;
        delete pattern;
        delete dir;
    }

    static const mp4samples::Track& track(const char* handler)
    {
        const mp4samples::Track* t = mp4samples::track(*tracks, handler);
        EXPECT_TRUE(t) << handler;
        static const mp4samples::Track none;
        return t ? *t : none;
    }
    // Recording time of the first beep at or after `t`.
    static double beepAfter(double t)
    {
        for (double m : pattern->marks)
            if (recgen::beepTime(*pattern, m) >= t)
                return recgen::beepTime(*pattern, m);
        return t;
    }
    // The sound packet (AAC, 1024 samples, one of priming first) that holds recording time t.
    static size_t soundPacketAt(double t) { return size_t(t * 48000 / 1024) + 1; }
    // The first picture sample at or after picture `index` (decoding order) that is, or is not, a key picture.
    static size_t pictureFrom(size_t index, bool key)
    {
        const mp4samples::Track& v = track("vide");
        for (size_t i = index; i < v.samples.size(); ++i)
            if (v.sync[i] == key)
                return i;
        return index;
    }
};
recgen::TempDir* DamagedRecording::dir = nullptr;
recgen::SyncPattern* DamagedRecording::pattern = nullptr;
std::string* DamagedRecording::intact = nullptr;
std::vector<mp4samples::Track>* DamagedRecording::tracks = nullptr;

// Changes the byte `fraction` of the way into a range.
void flip(std::string& bytes, const mp4samples::Range& r, double fraction, uint8_t mask)
{
    const size_t at = r.at + std::min(r.size - 1, size_t(double(r.size) * fraction));
    bytes[at] = char(uint8_t(bytes[at]) ^ mask);
}

TEST_F(DamagedRecording, IntactRecordingMeasuresItsDelayWithoutDamageLines)
{
    const Output run = ondrix({"--measure", dir->file("intact.mp4")});
    EXPECT_EQ(run.code, 0) << run.text;
    EXPECT_TRUE(run.startsWith("RESULT delay=30.0 ms (Treffer 8/8 Paare")) << run.text;
    EXPECT_FALSE(run.startsWith("DAMAGE")) << run.text;
    ASSERT_FALSE(track("vide").samples.empty());
    ASSERT_FALSE(track("soun").samples.empty());
}

TEST_F(DamagedRecording, EachCopyGivesTheTrueDelayOrNone)
{
    const mp4samples::Track& video = track("vide");
    const mp4samples::Track& sound = track("soun");
    ASSERT_GT(video.samples.size(), 800u);
    ASSERT_GT(sound.samples.size(), 600u);
    const double beep = beepAfter(9.0);
    const size_t beepPacket = soundPacketAt(beep);

    struct Case {
        const char* name;
        std::function<void(std::string&)> spoil;
        const char* damageLine; // the line that must say the damage was noticed, or null
    };
    const std::vector<Case> cases = {
        // Picture data: the decoder conceals what it cannot decode, and the pictures predicted from it carry
        // the damage up to the next key picture.
        {"a predicted picture at 9 s", [&](std::string& b) { flip(b, video.samples[pictureFrom(540, false)], 0.3, 0xFF); },
         "DAMAGE Bild:"},
        {"a predicted picture at 7 s, near its start",
         [&](std::string& b) { flip(b, video.samples[pictureFrom(420, false)], 0.05, 0x10); }, "DAMAGE Bild:"},
        {"the key picture after 8 s", [&](std::string& b) { flip(b, video.samples[pictureFrom(480, true)], 0.5, 0xFF); },
         "DAMAGE Bild:"},
        {"the first picture", [&](std::string& b) { flip(b, video.samples[0], 0.3, 0xFF); }, "DAMAGE Bild:"},
        {"pictures at 7, 9.5 and 12 s",
         [&](std::string& b) {
             for (size_t at : {420u, 570u, 720u})
                 flip(b, video.samples[pictureFrom(at, false)], 0.4, 0x55);
         },
         "DAMAGE Bild:"},
        // Sound data: a packet that does not decode is lost; a beep in or beside it is no beep to measure by.
        {"the packet of the beep after 9 s", [&](std::string& b) { flip(b, sound.samples[beepPacket], 0.5, 0xFF); },
         "DAMAGE Ton:"},
        {"the three packets around that beep",
         [&](std::string& b) {
             for (size_t k = beepPacket - 1; k <= beepPacket + 1; ++k)
                 flip(b, sound.samples[k], 0.3, 0x81);
         },
         "DAMAGE Ton:"},
        {"a silent packet between two beeps",
         [&](std::string& b) { flip(b, sound.samples[soundPacketAt(beep + 0.5)], 0.5, 0x40); }, nullptr},
        {"a packet in every beep from 7 s on",
         [&](std::string& b) {
             for (double t = beepAfter(7.0); t < 13.5; t = beepAfter(t + 0.2))
                 flip(b, sound.samples[soundPacketAt(t)], 0.5, 0xFF);
         },
         "DAMAGE Ton:"},
        // Sound tables. A packet length one sample off in the time-to-sample table: every stamp after it
        // drifts, and the beeps with them.
        {"time-to-sample: packet length +1", [&](std::string& b) { b[sound.stts.at + 7] ^= 0x01; }, "DAMAGE Ton:"},
        {"time-to-sample: packet length +8", [&](std::string& b) { b[sound.stts.at + 7] ^= 0x08; }, "DAMAGE Ton:"},
        {"time-to-sample: packet count", [&](std::string& b) { b[sound.stts.at + 2] ^= 0x01; }, nullptr},
        {"sample-to-chunk: packets per chunk", [&](std::string& b) { b[sound.stsc.at + 7] ^= 0x01; }, nullptr},
        {"sample-to-chunk: first chunk of the last run", [&](std::string& b) { b[sound.stsc.at + 15] ^= 0x02; },
         nullptr},
        {"sample size of the beep's packet",
         [&](std::string& b) { b[sound.stsz.at + 4 * beepPacket + 3] ^= 0x10; }, "DAMAGE Ton:"},
        {"chunk offset in the middle",
         [&](std::string& b) { b[sound.stco.at + 4 * (sound.stco.size / 8) + 2] ^= 0x01; }, nullptr},
    };
    const std::regex result(R"(RESULT delay=(-?\d+\.\d) ms .*)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = *intact;
        c.spoil(bytes);
        ASSERT_NE(bytes, *intact);
        const std::string path = dir->file("damaged.mp4");
        writeFile(path, bytes);
        const Output run = ondrix({"--measure", path});
        bool measured = false;
        for (const std::string& l : run.lines) {
            std::smatch m;
            if (std::regex_match(l, m, result)) {
                measured = true;
                EXPECT_NEAR(std::stod(m[1]), kDelayMs, 1.0) << run.text;
            }
        }
        if (measured) {
            EXPECT_EQ(run.code, 0) << run.text;
        } else {
            EXPECT_EQ(run.code, 1) << run.text;
            EXPECT_TRUE(run.startsWith("ERROR ")) << run.text;
        }
        if (c.damageLine) {
            EXPECT_TRUE(run.startsWith(c.damageLine)) << run.text;
        }
        std::printf("  %-46s %s\n", c.name,
                    measured ? "measured" : run.lines.empty() ? "?" : run.lines.back().substr(0, 90).c_str());
    }
}

} // namespace
