// The measuring modes, run as the built program on recordings from our generator.
#include "Localize.h"
#include "RecGen.h"
#include "Cli.h"
#include "RunOndrix.h"
#include "SyncCore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using clirun::ondrix;
using clirun::Output;
using clirun::quote;

// The console language of a tool outside a host: English (chosen before the measuring modes run).
std::string consoleText(const char* key)
{
    // Set on each call, so the expected text does not depend on the language an earlier test left
    // in this global.
    velk::g_lang = 1;
    return velk::L(key).toStdString();
}

// A recording that shows the reference clip from about clip time 40 s on, with the given render delay.
struct SyncFile {
    // Tests that need a variant copy this and change the copy, because offset() and the counts
    // below describe the shared file.
    recgen::SyncPattern pattern;
    std::string path;
    int marks = 0; // marks inside the recording
    int early = 0; // of them inside the 6 s lead-in
};

// The tests share one temporary directory and one recording, sync45, which they treat as
// read-only. A test that needs another recording writes it into dir under a name of its own.
class CliTest : public ::testing::Test {
protected:
    // Static because gtest builds a new fixture object for each test, while these must last from
    // the suite's set-up to its tear-down.
    static recgen::TempDir* dir;
    static SyncFile* sync45;

    // Chooses where in the clip the recording starts, writes the file, then counts its marks with
    // the generator's own flash times. The expected texts are built from these counts, so a change
    // to the mark pattern needs no new numbers. A failed write leaves the function at the ASSERT
    // with both counts still 0.
    static void SetUpTestSuite()
    {
        dir = new recgen::TempDir;
        sync45 = new SyncFile;
        sync45->pattern.marks = ondrix::patternTimes();
        // The first mark from clip time 40 s on lands at 0.5 s, so no mark straddles the start.
        for (double m : sync45->pattern.marks)
            if (m >= 40.0) {
                // Clip time m falls at clipStart + m in the recording. If the first such mark were
                // at 41.2 s, clipStart would be -40.7; with the 45 ms delay its beep comes at
                // 0.545 s and offset() gives "-40.6550".
                sync45->pattern.clipStart = 0.5 - m;
                break;
            }
        // The tests below spell this value out as "45.0 ms" and "Feld 45 ms", so they have to
        // change along with it.
        sync45->pattern.delayMs = 45.0;
        sync45->path = dir->file("sync45.mp4");
        std::string error;
        ASSERT_TRUE(recgen::write(recgen::syncRecording(sync45->pattern), sync45->path, &error)) << error;
        for (double m : sync45->pattern.marks) {
            // A negative time is a mark the clip had passed before the recording began. There is
            // no upper check, so the count relies on the recording lasting beyond the last flash.
            // A flash at exactly 6.0 s is no longer lead-in.
            const double t = recgen::flashTime(sync45->pattern, m);
            if (t >= 0) {
                ++sync45->marks;
                if (t < 6.0)
                    ++sync45->early;
            }
        }
    }
    // Recording time minus clip time of the beeps, as the sound report prints it.
    static std::string offset()
    {
        char text[32];
        // Four decimals, as in the ALIGN line, because the tests compare the text and not the
        // number.
        std::snprintf(text, sizeof text, "%.4f", sync45->pattern.clipStart + sync45->pattern.delayMs / 1000.0);
        return text;
    }
    static void TearDownTestSuite()
    {
        delete sync45;
        delete dir;
    }
};
recgen::TempDir* CliTest::dir = nullptr;
SyncFile* CliTest::sync45 = nullptr;

// Checks the full report twice over: the values against what the generator was told, and the
// layout of the lines against patterns, since columns and decimals are part of the expected
// output.
TEST_F(CliTest, MeasureReportsTheChosenDelay)
{
    const Output run = ondrix({"--measure", sync45->path});
    EXPECT_EQ(run.code, 0) << run.text;
    // Stops here on a short report, because lines[0] and lines[1] are read below.
    ASSERT_GE(run.lines.size(), 4u) << run.text;
    EXPECT_EQ(run.lines[0].rfind("INFO codec=H.264 size=320x180 fps=60.00 dur=", 0), 0u) << run.lines[0];
    EXPECT_TRUE(run.startsWith("AUDIO track=1 channels=2 t0=")) << run.text;
    EXPECT_TRUE(run.startsWith("ALIGN ok=1 offset=" + offset() + " s matched=")) << run.text;
    // The inner area is half the picture in each direction and centred: 320x180 gives 160x90,
    // starting at (320-160)/2 = 80 and (180-90)/2 = 45.
    EXPECT_TRUE(run.startsWith("AREA auto 320x180 bei (0,0), gemessen innen 160x90 bei (80,45)")) << run.text;
    // Lead-in pairs are left out of the hits but stay in the number of sound marks. With 20 marks,
    // 3 of them early, the line reads "Treffer 17/17 Paare, 20 Tonmarken" and "Vorlauf 3 Paare".
    const int used = sync45->marks - sync45->early;
    std::ostringstream result;
    result << "RESULT delay=45.0 ms (Treffer " << used << "/" << used << " Paare, " << sync45->marks
           << " Tonmarken, Streuung je Marke 0.0 ms, Mittel +-0.0 ms, Vorlauf " << sync45->early
           << " Paare) -> Feld 45 ms";
    EXPECT_TRUE(run.has(result.str())) << run.text;
    std::ostringstream leadIn;
    leadIn << "LEADIN " << sync45->early << " Paare vor 6.0 s nicht gezaehlt";
    EXPECT_TRUE(run.has(leadIn.str())) << run.text;
    EXPECT_TRUE(run.startsWith("PAIRS ")) << run.text;
    // One line per pair, the lead-in ones marked as such.
    // Time with 3 decimals right-aligned in 7 characters, delay with 1 decimal in 6.
    const std::regex pairLine(R"(  Bild ( *\d+\.\d{3}) s: ( *-?\d+\.\d) ms (Vorlauf|Treffer|daneben))");
    int pairLines = 0, earlyLines = 0;
    for (const std::string& l : run.lines)
        if (l.rfind("  Bild ", 0) == 0) {
            ++pairLines;
            earlyLines += l.find("ms Vorlauf") != std::string::npos;
            // Three spaces: one separates the colon from the column, two pad "45.0" to its 6
            // characters. Lead-in pairs must show the same delay, although they are not counted.
            EXPECT_NE(l.find(":   45.0 ms "), std::string::npos) << l;
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, pairLine)) << l;
            // The group includes the padding, so its length is the column width: "  0.500" has 7
            // characters.
            EXPECT_EQ(m[1].length(), 7) << l;
            EXPECT_EQ(m[2].length(), 6) << l;
        }
    EXPECT_TRUE(std::regex_match(run.lines[1], std::regex(R"(AUDIO track=1 channels=2 t0=-?\d+\.\d{4} dur=\d+\.\d{3} )"
                                                          R"(chirps=\d+ \(Ton \d+\.\d\d s, Chirps \d+\.\d\d s\))")))
        << run.lines[1];
    // Without this flag the loop would also pass on a report that has no VIDEO line at all.
    bool videoLine = false;
    for (const std::string& l : run.lines)
        if (l.rfind("VIDEO ", 0) == 0) {
            videoLine = true;
            EXPECT_TRUE(std::regex_match(l, std::regex(R"(VIDEO marks=\d+ fps=60\.00 eigeneBilder=\d+\.\d fps )"
                                                       R"(\(Rechenzeit \d+\.\d\d s\))")))
                << l;
        }
    EXPECT_TRUE(videoLine) << run.text;
    // Lead-in pairs are printed too, so the total is all marks and not the smaller number of hits.
    EXPECT_EQ(pairLines, sync45->marks);
    EXPECT_EQ(earlyLines, sync45->early);
}

// Expects three lines, the description, AUDIO and ALIGN, and none from the picture measurement.
TEST_F(CliTest, AlignPrintsTheSoundReportOnly)
{
    const Output run = ondrix({"--align", sync45->path});
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.lines.size(), 3u) << run.text;
    EXPECT_EQ(run.lines[1].rfind("AUDIO track=1 channels=2 ", 0), 0u);
    std::ostringstream align;
    // All marks count as matched here, the lead-in ones included. The text ends at "firstMark=",
    // so the prefix comparison leaves that value open.
    align << "ALIGN ok=1 offset=" << offset() << " s matched=" << sync45->marks << "/" << sync45->marks << " firstMark=";
    EXPECT_EQ(run.lines[2].rfind(align.str(), 0), 0u) << run.lines[2];
}

TEST_F(CliTest, ArgumentRules)
{
    // "--measure" with "--align": the sound report of the measure file, no picture measurement.
    Output run = ondrix({"--measure", sync45->path, "--align", "/no/such/file.mp4"});
    // Exit code 0 also shows that the missing "--align" file did not matter.
    EXPECT_EQ(run.code, 0) << run.text;
    EXPECT_EQ(run.lines.size(), 3u) << run.text;
    EXPECT_FALSE(run.startsWith("AREA")) << run.text;

    // "--pan" wins over everything else.
    run = ondrix({"--measure", sync45->path, "--pan", sync45->path});
    // The exit code is not checked, as sync45 is not a pan recording; the VIDEO line is enough to
    // show which mode ran.
    EXPECT_TRUE(run.startsWith("VIDEO frames=")) << run.text;
    EXPECT_FALSE(run.startsWith("INFO")) << run.text;

    struct Usage {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string measureUsage =
        "usage: --measure <file> [--track n] [--quad x1,y1,...,x4,y4] | --align <file> [--track n]";
    // The second row shows that "--pan" wins even when its own file is missing. The last row shows
    // that an empty file name counts as no file.
    const std::vector<Usage> usages = {
        {{"--pan"}, "usage: --pan <file>"},
        {{"--measure", sync45->path, "--pan"}, "usage: --pan <file>"},
        {{"--measure"}, measureUsage},
        {{"--align"}, measureUsage},
        {{"--measure", ""}, measureUsage},
    };
    for (const Usage& u : usages) {
        run = ondrix(u.args);
        // Wrong usage exits with 2, while a file that cannot be measured exits with 1.
        EXPECT_EQ(run.code, 2) << u.line;
        ASSERT_EQ(run.lines.size(), 1u) << run.text;
        EXPECT_EQ(run.lines[0], u.line);
    }

    // No measuring mode: -1 and nothing on standard output. Asked in-process: the program itself would go on
    // to its windows.
    for (const QStringList& args : {QStringList(), QStringList{"--source", "x"}, QStringList{"--measured", "x"}}) {
        // The checks wait until the capture has ended, otherwise a failure message would land in
        // the captured text. "--measured" makes sure an option must match as a whole and not just
        // by its beginning.
        testing::internal::CaptureStdout();
        const int code = ondrix::runCli(args);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, -1) << args.join(' ').toStdString();
        EXPECT_TRUE(printed.empty()) << printed;
    }
}

TEST_F(CliTest, QuadNeedsEightNumbers)
{
    // The third list has seven fields, one of them empty, so an empty field does not make up for a
    // missing number.
    for (const char* quad : {"1,2,3,4,5,6,7", "1,2,3,4,5,6,7,8,9", "1,2,3,4,,6,7"}) {
        const Output run = ondrix({"--measure", sync45->path, "--quad", quad});
        EXPECT_EQ(run.code, 2) << quad;
        // The three lines of the sound report come first, so the list is rejected after the sound
        // has been measured.
        ASSERT_EQ(run.lines.size(), 4u) << run.text;
        EXPECT_EQ(run.lines[3], "ERROR --quad braucht 8 Zahlen");
    }
    // Eight numbers: the marked quadrilateral (the whole picture) replaces the automatic area.
    const Output run = ondrix({"--measure", sync45->path, "--quad", "0,0,319,0,319,179,0,179"});
    EXPECT_EQ(run.code, 0) << run.text;
    EXPECT_TRUE(run.has("AREA Viereck (innere Haelfte)")) << run.text;
    EXPECT_FALSE(run.startsWith("AREA auto")) << run.text;
    EXPECT_TRUE(run.startsWith("RESULT delay=45.0 ms ")) << run.text;
    // A quad option without a value means no quadrilateral.
    const Output bare = ondrix({"--measure", sync45->path, "--quad"});
    // Unlike "--measure" without a file, this is no usage error.
    EXPECT_EQ(bare.code, 0);
    EXPECT_TRUE(bare.startsWith("AREA auto ")) << bare.text;
}

TEST_F(CliTest, TrackNumbering)
{
    // Two sound tracks: stereo first, mono second; both carry the beeps.
    recgen::Recording desc;
    desc.container = recgen::Container::Mp4;
    // The stereo track keeps the default channel count, which the cases below expect to be 2. The
    // differing counts show which track was taken.
    recgen::SoundTrack stereo, mono;
    mono.channels = 1;
    desc.tracks = {stereo, mono};
    recgen::SyncPattern p = sync45->pattern;
    // The recording starts 50 s into the clip, so its 10 s cover clip time 50 to 60 s.
    p.clipStart = -50.0;
    desc.duration = 10.0;
    recgen::applySync(desc, p);
    const std::string path = dir->file("tracks.mkv");
    std::string error;
    ASSERT_TRUE(recgen::write(desc, path, &error)) << error;

    struct Case {
        std::string track;
        std::string audio;
    };
    // Tracks are counted from 1. Zero, a negative number and a word all fall back to the first
    // track instead of giving an error.
    for (const Case& c : std::vector<Case>{{"2", "AUDIO track=2 channels=1 "},
                                           {"1", "AUDIO track=1 channels=2 "},
                                           {"0", "AUDIO track=1 channels=2 "},
                                           {"-3", "AUDIO track=1 channels=2 "},
                                           {"two", "AUDIO track=1 channels=2 "}}) {
        const Output run = ondrix({"--align", path, "--track", c.track});
        EXPECT_EQ(run.code, 0) << c.track;
        ASSERT_EQ(run.lines.size(), 3u) << run.text;
        EXPECT_TRUE(run.lines[0].find("audioTracks=2 ") != std::string::npos) << run.lines[0];
        EXPECT_EQ(run.lines[1].rfind(c.audio, 0), 0u) << c.track << ": " << run.lines[1];
    }
    // A number beyond the last track does not fall back: the description is printed, then the
    // error, with exit code 1.
    const Output missing = ondrix({"--align", path, "--track", "3"});
    EXPECT_EQ(missing.code, 1);
    ASSERT_EQ(missing.lines.size(), 2u) << missing.text;
    // Not done through consoleText(), because the track number has to replace %1 while the text is
    // still a QString.
    velk::g_lang = 1;
    const QString text = velk::L("Audio track %1 does not exist.").arg(3);
    EXPECT_EQ(missing.lines[1], "ERROR Ton: " + text.toStdString());
}

TEST_F(CliTest, FilesThatCannotBeMeasured)
{
    // A recording without sound: the description, then the sound error.
    recgen::Recording silent;
    // No sound track is added, so the description has to report audioTracks=0.
    silent.duration = 1.0;
    const std::string quiet = dir->file("quiet.mp4");
    std::string error;
    ASSERT_TRUE(recgen::write(silent, quiet, &error)) << error;
    Output run = ondrix({"--measure", quiet});
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.lines.size(), 2u) << run.text;
    EXPECT_EQ(run.lines[0].rfind("INFO codec=H.264 size=320x180 ", 0), 0u);
    // With the field present, equal positions mean its value is exactly 0; the space after the
    // digit rules out a longer number.
    EXPECT_EQ(run.lines[0].find("audioTracks=0 "), run.lines[0].find("audioTracks="));
    EXPECT_EQ(run.lines[1], "ERROR Ton: " + consoleText("The recording has no audio."));

    // Not a recording at all: the reason on one line.
    const std::string junk = dir->file("junk.mp4");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // program opens the file.
    std::ofstream(junk) << "this is not a video file\n";
    run = ondrix({"--measure", junk});
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.lines.size(), 1u) << run.text;
    EXPECT_EQ(run.lines[0].rfind("ERROR ", 0), 0u);
    run = ondrix({"--align", dir->file("missing.mp4")});
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(run.lines.size(), 1u) << run.text;

    // Sound but a picture that cannot be measured: the measurement's reason, exit 1.
    struct Case {
        const char* name;
        // Fractions of the picture size: in a 320x180 picture, 1/96 by 1/54 is a patch of about
        // 3.3 by 3.3 pixels.
        double areaW, areaH;
        bool lit;
        const char* reason;
        bool areaLine;
    };
    for (const Case& c : {Case{"static", 1.0, 1.0, false, "Too few flashes found in the picture.", true},
                          Case{"tiny", 1.0 / 96, 1.0 / 54, true, "No flashing area found in the picture.", false}}) {
        recgen::SyncPattern p = sync45->pattern;
        // With equal brightness the flashes leave no trace in the picture, while the pattern's
        // beeps stay, so the run gets past the sound and fails at the picture.
        if (!c.lit)
            p.bright = p.dark;
        p.pictureNoise = 0;
        p.areaX = 0.5;
        p.areaY = 0.5;
        p.areaW = c.areaW;
        p.areaH = c.areaH;
        p.clipStart = -50.0;
        const std::string path = dir->file(std::string(c.name) + ".mp4");
        ASSERT_TRUE(recgen::write(recgen::syncRecording(p), path, &error)) << error;
        run = ondrix({"--measure", path});
        EXPECT_EQ(run.code, 1) << c.name << "\n" << run.text;
        // The reason must be the last line, after whatever was reported before the failure.
        EXPECT_EQ(run.lines.back(), "ERROR " + consoleText(c.reason)) << c.name << "\n" << run.text;
        // Tells the two failures apart: "static" still gets an area and fails later for lack of
        // flashes, "tiny" fails while the area is being looked for.
        EXPECT_EQ(run.startsWith("AREA auto "), c.areaLine) << c.name << "\n" << run.text;
    }
}

TEST_F(CliTest, PanReport)
{
    recgen::PanPattern p;
    // The two sides get different delays, so the report has to deal with two groups of hits.
    p.delayLeftMs = 100;
    p.delayRightMs = 60;
    const std::string path = dir->file("pan.mp4");
    std::string error;
    ASSERT_TRUE(recgen::write(recgen::panRecording(p), path, &error)) << error;
    Output run = ondrix({"--pan", path});
    EXPECT_EQ(run.code, 0) << run.text;
    ASSERT_GE(run.lines.size(), 4u) << run.text;
    EXPECT_EQ(run.lines[0].rfind("VIDEO frames=", 0), 0u);
    EXPECT_NE(run.lines[0].find(" lumaLeft=16.0..235.0 flips=16"), std::string::npos) << run.lines[0];
    EXPECT_EQ(run.lines[1].rfind("AUDIO channels=2 t0=", 0), 0u);
    EXPECT_TRUE(run.startsWith("SIDES right=")) << run.text;
    EXPECT_TRUE(run.startsWith("RESULT ok median=")) << run.text;
    int pairs = 0;
    for (const std::string& l : run.lines)
        if (l.rfind("  Bild ", 0) == 0) {
            ++pairs;
            EXPECT_TRUE(l.find(" -> L, Ton ") != std::string::npos || l.find(" -> R, Ton ") != std::string::npos) << l;
        }
    EXPECT_EQ(pairs, 16);

    // Every line in its format: times with 3 decimals in 7 characters, the delay in 5.
    const std::regex matched(R"(  Bild ( *\d+\.\d{3}) s -> [LR], Ton ( *\d+\.\d{3}) s: ( *-?\d+) ms)");
    for (const std::string& l : run.lines) {
        std::smatch m;
        if (l.rfind("  Bild ", 0) != 0)
            continue;
        // A change without a matching sound has another wording and would fail here, so this also
        // demands a hit for all 16 changes.
        ASSERT_TRUE(std::regex_match(l, m, matched)) << l;
        EXPECT_EQ(m[1].length(), 7) << l;
        EXPECT_EQ(m[2].length(), 7) << l;
        EXPECT_EQ(m[3].length(), 5) << l;
    }
    // The measured values and the computing time are matched by form; the outliers and hits are
    // fixed.
    EXPECT_TRUE(std::regex_match(run.lines.back(),
                                 std::regex(R"(RESULT ok median=\d+\.\d ms value=\d+ ms range=\d+\.\.\d+ ms )"
                                            R"(spread=\+-\d+ ms outliers=0 hits=16/16 \(Rechenzeit \d+\.\d\d s\))")))
        << run.lines.back();

    // Mono: the two summaries, then the reason on one line.
    recgen::Recording mono = recgen::panRecording(p);
    mono.tracks.clear();
    recgen::SoundTrack one;
    one.channels = 1;
    mono.tracks.push_back(one);
    // The pattern is applied again after the tracks are replaced, because the new track has not
    // been given its sound yet.
    recgen::applyPan(mono, p);
    const std::string monoPath = dir->file("pan-mono.mp4");
    ASSERT_TRUE(recgen::write(mono, monoPath, &error)) << error;
    run = ondrix({"--pan", monoPath});
    EXPECT_EQ(run.code, 1);
    // VIDEO and AUDIO are still printed; the error takes the place of the pairs and the result.
    ASSERT_EQ(run.lines.size(), 3u) << run.text;
    EXPECT_EQ(run.lines[2], "ERROR " + consoleText("The recording is mono - the pan measurement needs stereo."));
}

TEST_F(CliTest, PanReportOneSidedAndNotMeasurable)
{
    // Changes to the right are answered 1.6 s late, beyond the search window: only the left side has hits, and
    // four hits are too few.
    recgen::PanPattern p;
    p.flips = 8;
    // Equal limits fix the gap at 2 s. Even the answer that is 1.6 s late then comes before the
    // next change, so it cannot pass for an answer to that one.
    p.minGap = p.maxGap = 2.0;
    p.delayLeftMs = 30;
    p.delayRightMs = 1600;
    const std::string path = dir->file("pan-left.mp4");
    std::string error;
    ASSERT_TRUE(recgen::write(recgen::panRecording(p), path, &error)) << error;
    const Output run = ondrix({"--pan", path});
    EXPECT_EQ(run.code, 1) << run.text;
    ASSERT_EQ(run.lines.size(), 2u + 8u + 2u) << run.text;
    EXPECT_TRUE(std::regex_match(run.lines[0], std::regex(R"(VIDEO frames=\d+ lumaLeft=\d+\.\d\.\.\d+\.\d flips=8)")))
        << run.lines[0];
    EXPECT_TRUE(std::regex_match(run.lines[1], std::regex(R"(AUDIO channels=2 t0=-?\d+\.\d{4} s windows=\d+ )"
                                                          R"(loud=\d+ peak=\d+\.\d dB flips=\d+)")))
        << run.lines[1];
    for (int i = 0; i < 8; ++i) {
        const std::string& l = run.lines[2 + i];
        // The sides alternate and the first change goes left, so odd numbers are the right side,
        // which gets no hit.
        if (i % 2)
            EXPECT_TRUE(std::regex_match(l, std::regex(R"(  Bild [ \d]{2}\d\.\d{3} s -> R: kein Tonwechsel)"))) << l;
        else
            EXPECT_TRUE(std::regex_match(l, std::regex(R"(  Bild [ \d]{2}\d\.\d{3} s -> L, Ton [ \d]{2}\d\.\d{3} s:  +\d+ ms)")))
                << l;
    }
    // A side without hits is printed as 0.0 ms, and R-L is 0.0 as well instead of a difference
    // from one side alone.
    EXPECT_TRUE(std::regex_match(run.lines[10],
                                 std::regex(R"(SIDES right=0\.0 ms \(0 hits\) left=\d+\.\d ms \(4 hits\) R-L=0\.0 ms ONE-SIDED)")))
        << run.lines[10];
    // The statistics of the four hits are printed even though the verdict is negative. The 8 in
    // "4/8" counts the changes of both sides.
    EXPECT_TRUE(std::regex_match(run.lines[11], std::regex(R"(RESULT NOT-MEASURABLE median=\d+\.\d ms value=\d+ ms )"
                                                           R"(range=\d+\.\.\d+ ms spread=\+-\d+ ms outliers=0 hits=4/8 )"
                                                           R"(\(Rechenzeit \d+\.\d\d s\))")))
        << run.lines[11];
}

} // namespace
