/*
 * Spoils generated recordings in repeatable ways and reads each result back to see that the
 * readers end and keep their promises. One parameterised test writes a file, runs it through a
 * shared list of damages, and hands every spoiled copy to exercise(), which opens, drains, seeks
 * and switches the sound track. Opening may be refused, but then with a message. Two further tests
 * patch chosen bytes: one makes the sound rate absurd, the other spoils single pictures and a
 * sound packet and compares the damage reported with a clean read.
 */
#include "MediaTestUtil.h"

#include "AvAudio.h"
#include "Mp4Samples.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace mediatest;

// Damaged recordings: every call must come back with a sane answer, within a bounded number of calls, and
// without touching memory it does not own (run this program under AddressSanitizer now and then).
namespace {

// Far more calls than the recordings below hold pictures or sound blocks: reaching it means a reader that
// never reports its end.
constexpr int kCallLimit = 5000;

std::string readAll(const std::string& path)
{
    QFile f(q(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

void writeAll(const std::string& path, const std::string& bytes)
{
    QFile f(q(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

// One way of spoiling a file: deterministic for a given seed.
struct Damage {
    const char* name;
    // The generator comes by reference, so what one entry draws changes the bytes the entries
    // after it produce.
    std::function<std::string(const std::string&, std::mt19937&)> apply;
};

std::string truncateAt(const std::string& s, double fraction)
{
    return s.substr(0, size_t(double(s.size()) * fraction));
}

std::string flipBits(std::string s, std::mt19937& rng, int flips, size_t from = 0)
{
    // An empty range would make size() - 1 wrap or give the distribution a lower bound above its
    // upper one. Positions are drawn with repetition, so a bit hit twice is restored and `flips`
    // is the most that can change.
    if (s.size() <= from) return s;
    std::uniform_int_distribution<size_t> pos(from, s.size() - 1);
    for (int i = 0; i < flips; ++i) s[pos(rng)] ^= char(1 << (rng() % 8));
    return s;
}

std::string randomRun(std::string s, std::mt19937& rng, size_t at, size_t length)
{
    for (size_t i = at; i < std::min(s.size(), at + length); ++i) s[i] = char(rng());
    return s;
}

const std::vector<Damage>& damages()
{
    // The order is part of the test data: inserting an entry that draws random numbers changes the
    // damage of those below. The header entry splits at byte 4096 and needs an input at least that
    // long, as substr() throws beyond the end.
    static const std::vector<Damage> list = {
        {"empty", [](const std::string&, std::mt19937&) { return std::string(); }},
        {"8 bytes", [](const std::string& s, std::mt19937&) { return s.substr(0, 8); }},
        {"cut at 2 %", [](const std::string& s, std::mt19937&) { return truncateAt(s, 0.02); }},
        {"cut at 10 %", [](const std::string& s, std::mt19937&) { return truncateAt(s, 0.10); }},
        {"cut at 50 %", [](const std::string& s, std::mt19937&) { return truncateAt(s, 0.50); }},
        {"cut at 90 %", [](const std::string& s, std::mt19937&) { return truncateAt(s, 0.90); }},
        {"last byte missing", [](const std::string& s, std::mt19937&) { return s.substr(0, s.size() - 1); }},
        {"1 bit flipped", [](const std::string& s, std::mt19937& r) { return flipBits(s, r, 1); }},
        {"10 bits flipped", [](const std::string& s, std::mt19937& r) { return flipBits(s, r, 10); }},
        {"100 bits flipped", [](const std::string& s, std::mt19937& r) { return flipBits(s, r, 100); }},
        {"1000 bits flipped", [](const std::string& s, std::mt19937& r) { return flipBits(s, r, 1000); }},
        {"header bits flipped",
         [](const std::string& s, std::mt19937& r) { return flipBits(s.substr(0, 4096), r, 40) + s.substr(4096); }},
        {"tail bits flipped",
         [](const std::string& s, std::mt19937& r) { return flipBits(s, r, 60, s.size() - std::min<size_t>(s.size(), 4096)); }},
        {"random head",
         [](const std::string& s, std::mt19937& r) { return randomRun(s, r, 0, 512); }},
        {"random run in the middle",
         [](const std::string& s, std::mt19937& r) { return randomRun(s, r, s.size() / 2, 4096); }},
        {"random run at the end",
         [](const std::string& s, std::mt19937& r) { return randomRun(s, r, s.size() - std::min<size_t>(s.size(), 2048), 2048); }},
        {"random body behind the first 64 bytes",
         [](const std::string& s, std::mt19937& r) { return randomRun(s, r, 64, s.size()); }},
        {"random bytes only", [](const std::string& s, std::mt19937& r) { return randomRun(s, r, 0, s.size()); }},
        {"zeros only", [](const std::string& s, std::mt19937&) { return std::string(s.size(), '\0'); }},
        {"doubled", [](const std::string& s, std::mt19937&) { return s + s; }},
    };
    return list;
}

// Checks one picture against the description the source holds after the call.
void checkFrame(const velk::MediaSource& src, const velk::Frame& f, const std::string& what)
{
    ASSERT_GE(f.width, 1) << what;
    ASSERT_GE(f.height, 1) << what;
    EXPECT_EQ(f.width, src.info.width) << what;
    EXPECT_EQ(f.height, src.info.height) << what;
    const size_t luma = size_t(f.width) * size_t(f.height);
    // Chroma is halved in both directions and rounded up: 5 x 3 luma gives 3 x 2 chroma samples.
    const size_t chroma = size_t((f.width + 1) / 2) * size_t((f.height + 1) / 2);
    EXPECT_EQ(f.y.size(), luma) << what;
    EXPECT_EQ(f.cb.size(), chroma) << what;
    EXPECT_EQ(f.cr.size(), chroma) << what;
    EXPECT_TRUE(f.alpha.empty() || f.alpha.size() == luma) << what;
    EXPECT_TRUE(std::isfinite(f.time)) << what;
    EXPECT_TRUE(f.matrix == 601 || f.matrix == 709) << what;
}

// Reads pictures until the end or an error. Returns the last code.
int drainVideo(velk::MediaSource& src, const std::string& what, int limit = kCallLimit)
{
    velk::Frame f;
    for (int i = 0; i < limit; ++i) {
        const int r = src.nextVideo(f);
        EXPECT_TRUE(r == 1 || r == 0 || r == -1) << what << ": " << r;
        if (r == 1) {
            checkFrame(src, f, what);
            continue;
        }
        if (r == -1) {
            EXPECT_FALSE(src.error.isEmpty()) << what;
        }
        return r;
    }
    // A caller with a smaller limit only wants a few pictures, so running out of calls is a
    // failure just for the full limit.
    if (limit == kCallLimit) ADD_FAILURE() << what << ": pictures never end";
    return 1;
}

int drainAudio(velk::MediaSource& src, const std::string& what)
{
    std::vector<float> block;
    double t = 0;
    for (int i = 0; i < kCallLimit; ++i) {
        const int r = src.nextAudio(block, t);
        EXPECT_TRUE(r == 1 || r == 0 || r == -1) << what << ": " << r;
        if (r == 1) {
            EXPECT_FALSE(block.empty()) << what;
            EXPECT_GE(src.info.audioChannels, 1) << what;
            if (src.info.audioChannels >= 1) {
                EXPECT_EQ(block.size() % size_t(src.info.audioChannels), 0u) << what;
            }
            EXPECT_TRUE(std::isfinite(t)) << what;
            continue;
        }
        if (r == -1) {
            EXPECT_FALSE(src.error.isEmpty()) << what;
        } else {
            // The vector is reused between calls, so at the end it must have been emptied rather
            // than left with the previous block.
            EXPECT_TRUE(block.empty()) << what;
        }
        return r;
    }
    ADD_FAILURE() << what << ": sound never ends";
    return 1;
}

// Runs one file through open, both drains, the seeks and the track switch. A refused open is an
// acceptable result if it comes with a message and leaves the HEVC flag clear.
void exercise(const std::string& path, const std::string& what)
{
    QString e;
    bool hevc = false;
    auto src = velk::openMfSource(q(path), &e, &hevc);
    if (!src) {
        EXPECT_FALSE(e.isEmpty()) << what;
        EXPECT_FALSE(hevc) << what;
        return;
    }
    EXPECT_EQ(src->info.kind, 1u) << what;
    EXPECT_GE(src->info.width, 1) << what;
    EXPECT_GE(src->info.height, 1) << what;
    EXPECT_GE(src->info.frameCount, 1) << what;
    EXPECT_GE(src->info.duration, 0.0) << what;
    EXPECT_TRUE(std::isfinite(src->avShift)) << what;
    EXPECT_GE(src->audioTracks, 0) << what;

    drainVideo(*src, what + ", pictures");
    drainAudio(*src, what + ", sound");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The seeks start from a source already read to its end. Negative, far and non-finite times
    // are mixed with valid ones, and the valid ones in between and after show that an absurd time
    // leaves the source usable.
    for (double t : {0.5, 0.0, -1.0, 0.25, 1e12, nan, inf, -inf, 0.1}) {
        const std::string at = what + ", seek " + std::to_string(t);
        src->seekVideo(t);  // may be refused on a damaged index; reading on must still be sane
        drainVideo(*src, at, 3);
    }
    src->seekVideo(0.2);
    drainVideo(*src, what + ", after the last seek");
    // Track 0 must be accepted even when the file turned out to have no sound, while a number
    // above the count must be refused.
    EXPECT_TRUE(src->setAudioTrack(0)) << what;
    drainAudio(*src, what + ", sound again");
    EXPECT_FALSE(src->setAudioTrack(src->audioTracks + 1)) << what;
}

struct Kind {
    const char* file;
};

class Damaged : public ::testing::TestWithParam<Kind> {};

TEST_P(Damaged, EveryCallEndsSanely)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(1.0);
    desc.picture.fpsNum = 30;
    desc.picture.keyint = 0.3;
    desc.picture.noise = 6; // real payload in every picture
    desc.picture.patches.push_back({40, 30, 100, 60, 16, 235, {{0.2, 0.6}}});
    recgen::SoundTrack t = track(recgen::AudioCodec::Aac, 48000, 2);
    t.start = 0.1;
    t.tones.push_back({0.0, 1.0, 440, 0.3, ~0u});
    desc.tracks.push_back(t);
    const std::string intact = make(dir, std::string("intact_") + GetParam().file, desc);
    const std::string bytes = readAll(intact);
    // Keeps the offsets used by the damages meaningful: with more than 10000 bytes the first and
    // last 4096 do not overlap.
    ASSERT_GT(bytes.size(), 10000u);
    exercise(intact, "intact");

    // One fixed seed for the whole list makes a failing case repeatable, but only if the entries
    // before it run as well.
    std::mt19937 rng(20240611);
    int n = 0;
    for (const Damage& d : damages()) {
        const std::string path = dir.file(std::to_string(n++) + "_" + GetParam().file);
        writeAll(path, d.apply(bytes, rng));
        exercise(path, std::string(GetParam().file) + ", " + d.name);
        // The box walk must cope with the same damage on its own.
        const velk::EditOffsets o = velk::readEditOffsets(q(path));
        EXPECT_TRUE(std::isfinite(o.video) && std::isfinite(o.firstSound)) << d.name;
    }
}

// A sound header whose rate says 1 Hz: every packet would become hours of sound at 48 kHz. Blocks stay bounded
// and reading ends.
TEST(DamagedSound, AbsurdSampleRate)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(1.0);
    desc.tracks.push_back(track(recgen::AudioCodec::Pcm, 8000, 1));
    const std::string path = make(dir, "rate.mov", desc);
    std::string bytes = readAll(path);
    // QuickTime sound description (version 0): the 16.16 rate lies 32 bytes after the entry's start.
    const size_t entry = bytes.rfind("sowt");
    ASSERT_NE(entry, std::string::npos);
    // The type code sits 4 bytes into its entry, behind the size, so entry - 4 is the start; the
    // version at 16 and the old rate at 32 are checked before anything is overwritten.
    const size_t at = entry - 4 + 32;
    ASSERT_EQ(uchar(bytes[entry - 4 + 16]) << 8 | uchar(bytes[entry - 4 + 17]), 0);
    ASSERT_EQ(uchar(bytes[at]) << 8 | uchar(bytes[at + 1]), 8000);
    // Only the whole part of the rate changes: 0x1F40 (8000) becomes 0x0001, with the same number
    // of bytes, so the box sizes still hold.
    bytes[at] = 0;
    bytes[at + 1] = 1;
    writeAll(path, bytes);

    auto src = open(path);
    ASSERT_TRUE(src);
    std::vector<float> block;
    double t = 0;
    int r = 1, calls = 0;
    while (calls < kCallLimit && (r = src->nextAudio(block, t)) == 1) {
        ++calls;
        EXPECT_LE(block.size(), size_t(velk::AvAudioReader::kMaxBlock)) << calls;
    }
    EXPECT_LT(calls, kCallLimit);
    EXPECT_TRUE(r == 0 || r == -1) << r;
    EXPECT_EQ(drainVideo(*src, "pictures of the file"), 0);
}

// The decoder's own word on damage reaches the reader: pictures it concealed (also when it runs on several
// threads, where the picture itself carries no mark), key pictures, and sound packets that did not decode.
TEST(DecoderDamage, IsReportedWhereItHappened)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(2.0);
    desc.picture.fpsNum = 30;
    desc.picture.keyint = 0.5;
    desc.picture.noise = 6; // real payload in every picture
    desc.picture.patches.push_back({40, 30, 100, 60, 16, 235, {{0.2, 0.6}, {1.2, 1.5}}});
    recgen::SoundTrack t = track(recgen::AudioCodec::Aac, 48000, 2);
    t.tones.push_back({0.0, 2.0, 440, 0.3, ~0u});
    desc.tracks.push_back(t);
    const std::string path = make(dir, "intact.mp4", desc);
    const std::string bytes = readAll(path);
    const std::vector<mp4samples::Track> tracks = mp4samples::tracks(bytes);
    const mp4samples::Track* video = mp4samples::track(tracks, "vide");
    const mp4samples::Track* sound = mp4samples::track(tracks, "soun");
    ASSERT_TRUE(video && sound);
    ASSERT_EQ(video->samples.size(), 60u);

    struct Read {
        std::vector<double> times, damaged;
        int keys = 0;
        int soundErrors = 0;
        double firstSoundError = -1; // start of the first block read after an error
    };
    // Reads all pictures first and the sound afterwards from the same source. A file that does not
    // open gives an empty result, which the count checks then catch.
    auto read = [](const std::string& file) {
        Read r;
        auto src = open(file);
        if (!src) return r;
        velk::Frame scratch;
        velk::LumaView v;
        while (src->nextLuma(scratch, v) == 1) {
            r.times.push_back(v.time);
            if (v.damaged) r.damaged.push_back(v.time);
            r.keys += v.key;
        }
        std::vector<float> block;
        double at = 0;
        // audioErrors is a running total, so growth during a call dates the error to the block
        // that call delivered.
        while (src->nextAudio(block, at) == 1)
            if (src->audioErrors > r.soundErrors) {
                if (r.soundErrors == 0) r.firstSoundError = at;
                r.soundErrors = src->audioErrors;
            }
        r.soundErrors = src->audioErrors;
        return r;
    };

    const Read clean = read(path);
    EXPECT_EQ(clean.times.size(), 60u);
    EXPECT_TRUE(clean.damaged.empty());
    // The container's own sync table is the reference for the key flags; 2 s with a key picture
    // every 0.5 s gives at least 4.
    EXPECT_EQ(clean.keys, int(std::count(video->sync.begin(), video->sync.end(), true)));
    EXPECT_GE(clean.keys, 4);
    EXPECT_EQ(clean.soundErrors, 0);

    // Predicted pictures in the second half second (decoding order 18 and 20) and the sound packet at 1.2 s.
    std::string spoiled = bytes;
    for (size_t k : {18u, 20u}) {
        // At 30 pictures a second these lie at about 0.6 and 0.67 s, between the key pictures at
        // 0.5 and 1.0 s. Spoiling a key picture would hurt the whole group instead.
        ASSERT_FALSE(video->sync[k]);
        const mp4samples::Range& r = video->samples[k];
        // Inverts a byte at each quarter of the sample and leaves its beginning alone: for 1000
        // bytes those at 250, 500 and 750.
        for (size_t i = r.size / 4; i < r.size; i += r.size / 4) spoiled[r.at + i] = char(~spoiled[r.at + i]);
    }
    // 1.2 x 48000 / 1024 is 56.25, cut to 56; one more for the 1024 samples of encoder delay gives
    // packet 57, which starts at 56 x 1024 / 48000, about 1.195 s.
    const size_t packet = size_t(1.2 * 48000 / 1024) + 1;
    const mp4samples::Range& p = sound->samples[packet];
    for (size_t i = 0; i < p.size; i += 3) spoiled[p.at + i] = char(~spoiled[p.at + i]);
    writeAll(dir.file("spoiled.mp4"), spoiled);

    const Read hurt = read(dir.file("spoiled.mp4"));
    EXPECT_EQ(hurt.times, clean.times);
    EXPECT_EQ(hurt.keys, clean.keys);
    ASSERT_FALSE(hurt.damaged.empty());
    for (double at : hurt.damaged) {
        // The damage may spread to pictures predicted from the spoiled ones but must be over by
        // the key picture at 1.0 s.
        EXPECT_GE(at, 0.5 - 1e-6);
        EXPECT_LT(at, 1.0);
    }
    EXPECT_GE(hurt.soundErrors, 1);
    // 0.06 s is a little under three packets of 1024 samples, room for the error showing up in a
    // neighbouring block.
    EXPECT_NEAR(hurt.firstSoundError, 1.2, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Containers, Damaged, ::testing::Values(Kind{"rec.mp4"}, Kind{"rec.mkv"}, Kind{"rec.mov"}),
                         [](const ::testing::TestParamInfo<Kind>& p) {
                             std::string n = p.param.file;
                             // Test names may hold only letters, digits and underscores, so
                             // rec.mp4 becomes rec_mp4.
                             for (char& ch : n)
                                 if (!std::isalnum(uchar(ch))) ch = '_';
                             return n;
                         });

} // namespace
