/*
 * Checks how the start of the sound against the picture is derived from MP4 edit lists. Small
 * helpers assemble boxes as byte strings, from u32() up to trak(), and the first tests feed them
 * to readEditOffsets() with known results. The later tests use generated recordings: they compare
 * the source's avShift with the boxes, then look up box positions with layoutOf() and damage
 * single fields in place. For these the shift must either be right or the file be refused, unless
 * it has no sound.
 */
#include "MediaTestUtil.h"

#include <QFile>

#include <functional>
#include <string>

using namespace mediatest;

namespace {

// Hand-made MP4 boxes, big-endian.
std::string u32(uint32_t v)
{
    // Built from a list of chars, so zero bytes are kept: 600 becomes 00 00 02 58.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string u64(uint64_t v)
{
    return u32(uint32_t(v >> 32)) + u32(uint32_t(v));
}

std::string box(const char* type, const std::string& payload)
{
    // The size field counts its own 8 header bytes. `type` is appended as a C string and must have
    // exactly four characters, or the size no longer matches.
    return u32(uint32_t(8 + payload.size())) + type + payload;
}

std::string wideBox(const char* type, const std::string& payload)
{
    return u32(1) + type + u64(16 + payload.size()) + payload;
}

// mvhd and mdhd share the layout up to the time scale.
std::string header(const char* type, uint32_t scale, bool v1 = false)
{
    // Version 1 widens both dates and the duration to 64 bits, which moves the time scale from
    // payload byte 12 to byte 20.
    if (v1) return box(type, u32(0x01000000) + u64(0) + u64(0) + u32(scale) + u64(0) + std::string(8, '\0'));
    return box(type, u32(0) + u32(0) + u32(0) + u32(scale) + u32(0) + std::string(8, '\0'));
}

std::string hdlr(const char* handler)
{
    return box("hdlr", u32(0) + u32(0) + handler + std::string(12, '\0'));
}

// One edit. Its duration counts in the movie's time scale but mediaTime in the track's own; -1 for
// mediaTime marks an empty edit, which delays the track.
struct Edit {
    uint64_t duration;
    int64_t mediaTime;
};

// UINT32_MAX as count means the true number of edits; another value is written as it stands, so a
// test can announce more entries than the box holds.
std::string elst(const std::vector<Edit>& edits, bool v1 = false, uint32_t count = UINT32_MAX)
{
    std::string p = u32(v1 ? 0x01000000 : 0) + u32(count == UINT32_MAX ? uint32_t(edits.size()) : count);
    for (const Edit& e : edits) {
        // An entry takes 20 bytes in version 1 and 12 in version 0, where -1 is narrowed to
        // FFFFFFFF.
        if (v1)
            p += u64(e.duration) + u64(uint64_t(e.mediaTime)) + u32(0x00010000);
        else
            p += u32(uint32_t(e.duration)) + u32(uint32_t(int32_t(e.mediaTime))) + u32(0x00010000);
    }
    return box("elst", p);
}

// `edits` is the ready payload for edts, so a malformed elst can be passed; an empty string leaves
// the edts box out.
std::string trak(const char* handler, uint32_t mediaScale, const std::string& edits, bool v1 = false)
{
    std::string t;
    if (!edits.empty()) t += box("edts", edits);
    t += box("mdia", header("mdhd", mediaScale, v1) + hdlr(handler));
    return box("trak", t);
}

std::string writeFile(const recgen::TempDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir.file(name);
    QFile f(q(path));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes.data(), qint64(bytes.size()));
    return path;
}

const std::string kFtyp = box("ftyp", std::string("isom") + u32(512) + "isommp41");

// Expected offsets in seconds, with one entry in `sound` for each sound track in file order.
// firstSound is not simply sound[0]: one case expects 0, 0.09, 0 in `sound` and 0.09 as the first,
// passing over a track whose time scale is 0.
struct BoxCase {
    const char* name;
    std::string file;
    double video;
    std::vector<double> sound;
    double firstSound;
};

TEST(EditLists, OffsetsFromHandMadeBoxes)
{
    recgen::TempDir dir;
    const std::string mvhd = header("mvhd", 600);
    const std::string plainVideo = trak("vide", 15360, "");
    // An offset is the empty edits ahead of the first media edit, over the movie scale, minus that
    // edit's start over the media scale. In the 64-bit case the sound gives 150 / 600 - 2048 /
    // 48000, about 0.207 s. With several picture tracks the first one counts, 40 / 1000 giving
    // -0.04; a text track adds nothing. A malformed elst or child still leaves its track with an
    // entry, while a malformed top level leaves `sound` empty.
    const std::vector<BoxCase> cases = {
        {"half a second of empty edit", kFtyp + box("moov", mvhd + plainVideo + trak("soun", 48000, elst({{300, -1}, {600, 0}}))),
         0.0, {0.5}, 0.5},
        {"encoder delay", kFtyp + box("moov", mvhd + plainVideo + trak("soun", 48000, elst({{600, 1024}}))),
         0.0, {-1024.0 / 48000}, -1024.0 / 48000},
        {"64-bit boxes", kFtyp + box("moov", header("mvhd", 600, true) + trak("vide", 15360, elst({{600, 1024}}, true), true) +
                                                 trak("soun", 48000, elst({{150, -1}, {600, 2048}}, true), true)),
         -1024.0 / 15360, {0.25 - 2048.0 / 48000}, 0.25 - 2048.0 / 48000},
        {"second picture track and sound tracks in order",
         kFtyp + box("moov", mvhd + trak("vide", 1000, elst({{600, 40}})) + trak("vide", 1000, elst({{600, 500}})) +
                                 trak("soun", 0, elst({{600, 100}})) + trak("soun", 44100, elst({{60, -1}, {600, 441}})) +
                                 trak("soun", 48000, "") + trak("text", 1000, elst({{600, 5}}))),
         -0.04, {0.0, 0.1 - 0.01, 0.0}, 0.09},
        {"two empty edits add up, later media edits are ignored",
         kFtyp + box("moov", mvhd + trak("soun", 48000, elst({{60, -1}, {120, -1}, {600, 0}, {600, 48000}}))),
         0.0, {0.3}, 0.3},
        {"no movie time scale: empty edits count nothing",
         kFtyp + box("moov", plainVideo + trak("soun", 48000, elst({{300, -1}, {600, 480}}))), 0.0, {-0.01}, -0.01},
        {"entry count beyond the box reads what fits",
         kFtyp + box("moov", mvhd + trak("soun", 48000, elst({{300, -1}, {600, 480}}, false, 9))), 0.0, {0.5 - 0.01},
         0.49},
        {"elst too short for one entry", kFtyp + box("moov", mvhd + trak("soun", 48000, box("elst", u32(0) + u32(1) + u32(5)))),
         0.0, {0.0}, 0.0},
        {"boxes before moov, one with a 64-bit size",
         kFtyp + wideBox("free", std::string(40, 'x')) + box("mdat", std::string(100, '\0')) +
             box("moov", mvhd + trak("soun", 48000, elst({{300, -1}, {1, 0}}))),
         0.0, {0.5}, 0.5},
        {"child running to the end of its parent",
         kFtyp + box("moov", mvhd + trak("soun", 48000, elst({{300, -1}})) + u32(0) + "free" + std::string(20, '\0')),
         0.0, {0.5}, 0.5},
        {"child larger than its parent ends that level",
         kFtyp + box("moov", mvhd + trak("soun", 48000, elst({{300, -1}})) + u32(4000) + "trak"), 0.0, {0.5}, 0.5},
        // Malformed top level: all offsets stay 0.
        {"top-level box of size 0", kFtyp + u32(0) + "free" + box("moov", mvhd + trak("soun", 48000, elst({{300, -1}}))), 0.0, {}, 0.0},
        {"top-level size below its header", kFtyp + u32(7) + "free" + box("moov", mvhd), 0.0, {}, 0.0},
        {"moov cut short", kFtyp + box("moov", mvhd + trak("soun", 48000, elst({{300, -1}}))).substr(0, 60), 0.0, {}, 0.0},
        {"no moov", kFtyp + box("mdat", std::string(64, '\0')), 0.0, {}, 0.0},
        {"empty file", "", 0.0, {}, 0.0},
    };
    int n = 0;
    for (const BoxCase& c : cases) {
        const std::string path = writeFile(dir, "case" + std::to_string(n++) + ".mp4", c.file);
        const velk::EditOffsets o = velk::readEditOffsets(q(path));
        EXPECT_NEAR(o.video, c.video, 1e-9) << c.name;
        ASSERT_EQ(o.sound.size(), c.sound.size()) << c.name;
        for (size_t i = 0; i < c.sound.size(); ++i) EXPECT_NEAR(o.sound[i], c.sound[i], 1e-9) << c.name << " track " << i;
        EXPECT_NEAR(o.firstSound, c.firstSound, 1e-9) << c.name;
    }
    EXPECT_EQ(velk::readEditOffsets(q(dir.file("missing.mp4"))).sound.size(), 0u);
}

// 'moov' is read whole up to 64 MiB; beyond that the offsets stay 0. The files are sparse.
TEST(EditLists, MoovSizeLimit)
{
    recgen::TempDir dir;
    const qint64 limit = 64ll * 1024 * 1024;
    // `total` is the whole moov box with its header, so the two runs differ by one byte at the
    // limit.
    for (qint64 total : {limit, limit + 1}) {
        const std::string children = header("mvhd", 600) + trak("soun", 48000, elst({{300, -1}, {600, 0}}));
        // What is left for a trailing free box, including that box's own 8-byte header; the box's
        // size field is this very number.
        const qint64 pad = total - 8 - qint64(children.size());
        std::string bytes = kFtyp + u32(uint32_t(total)) + "moov" + children + u32(uint32_t(pad)) + "free";
        const std::string path = dir.file("big.mp4");
        QFile f(q(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes.data(), qint64(bytes.size()));
        // Growing the file fills the declared free box without writing its 64 MiB of content.
        ASSERT_TRUE(f.resize(qint64(kFtyp.size()) + total));
        f.close();
        const velk::EditOffsets o = velk::readEditOffsets(q(path));
        if (total == limit) {
            ASSERT_EQ(o.sound.size(), 1u);
            EXPECT_NEAR(o.firstSound, 0.5, 1e-12);
        } else {
            EXPECT_TRUE(o.sound.empty());
            EXPECT_EQ(o.firstSound, 0.0);
        }
    }
}

// The source takes the shift from the boxes for MP4-family names only, whatever the letter case, and the
// decoded sound then sits where the generator put it (checked in the sound timing tests).
TEST(EditLists, SourceShiftByFileName)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(1.0);
    recgen::SoundTrack t = track(recgen::AudioCodec::Aac);
    t.start = 0.5;
    desc.tracks.push_back(t);
    const std::string mov = make(dir, "late.mov", desc);
    ASSERT_TRUE(QFile::copy(q(mov), q(dir.file("LATE.MOV"))));
    ASSERT_TRUE(QFile::copy(q(mov), q(dir.file("late.mkv")))); // a QuickTime file under another name

    const velk::EditOffsets boxes = velk::readEditOffsets(q(mov));
    ASSERT_EQ(boxes.sound.size(), 1u);
    for (const char* name : {"late.mov", "LATE.MOV"}) {
        auto src = open(dir.file(name));
        ASSERT_TRUE(src);
        // The picture's own offset is taken off, as the shift is between the two tracks and not
        // against the movie's start.
        EXPECT_NEAR(src->avShift, boxes.firstSound - boxes.video, 1e-12) << name;
        // Half a second less the AAC encoder delay, plus the picture's own reordering edit.
        EXPECT_NEAR(src->avShift, 0.5 - 1024.0 / 48000 - boxes.video, 1.5e-3) << name;
        const Sound s = readSound(*src);
        // The decoded sound begins with the encoder's 1024 priming samples, 21.3 ms at 48 kHz, so
        // the signal itself starts that much later than s.start.
        EXPECT_NEAR(s.start + 1024.0 / 48000, 0.5, 1.5e-3) << name;
    }
    // Under a name we do not read boxes for, the decoding layer applies the edit lists itself.
    auto other = open(dir.file("late.mkv"));
    ASSERT_TRUE(other);
    // The shift must be 0 here because the edits are already in the timestamps; a second
    // correction would count the half second twice.
    EXPECT_EQ(other->avShift, 0.0);
    const Sound s = readSound(*other);
    EXPECT_NEAR(s.start + 1024.0 / 48000, 0.5, 1.5e-3);
}

// ---- damaged headers of real recordings ----

uint32_t be32At(const std::string& b, size_t at)
{
    return uint32_t(uchar(b[at])) << 24 | uint32_t(uchar(b[at + 1])) << 16 | uint32_t(uchar(b[at + 2])) << 8 |
           uchar(b[at + 3]);
}

void put32(std::string& b, size_t at, uint32_t v)
{
    b.replace(at, 4, u32(v));
}

// Where the boxes of interest lie in a generated file (32-bit sizes only, as the generator writes them).
struct Layout {
    size_t moov = 0, moovSize = 0;
    size_t soundHdlr = 0, soundMdhd = 0, soundElst = 0;  // box starts; 0 when absent
};

// Descends moov, trak, edts and mdia with one walker that hands each box's type, start and size to
// a callback. With several sound tracks the last one wins.
Layout layoutOf(const std::string& b)
{
    Layout l;
    auto children = [&](size_t from, size_t end, const std::function<void(const std::string&, size_t, size_t)>& fn) {
        for (size_t at = from; at + 8 <= end;) {
            const size_t size = be32At(b, at);
            // A size below 8 would not get past the header, and 0 would loop for ever; a box
            // running over its parent ends the level too.
            if (size < 8 || at + size > end) return;
            fn(b.substr(at + 4, 4), at, size);
            at += size;
        }
    };
    children(0, b.size(), [&](const std::string& type, size_t at, size_t size) {
        if (type != "moov") return;
        l.moov = at;
        l.moovSize = size;
        children(at + 8, at + size, [&](const std::string& t, size_t trak, size_t trakSize) {
            if (t != "trak") return;
            // Collected for each trak anew, since edts may come before the hdlr that tells whether
            // the track is sound.
            size_t hdlr = 0, mdhd = 0, elst = 0;
            children(trak + 8, trak + trakSize, [&](const std::string& t2, size_t at2, size_t size2) {
                if (t2 == "edts")
                    children(at2 + 8, at2 + size2, [&](const std::string& t3, size_t at3, size_t) {
                        if (t3 == "elst") elst = at3;
                    });
                if (t2 == "mdia")
                    children(at2 + 8, at2 + size2, [&](const std::string& t3, size_t at3, size_t) {
                        if (t3 == "hdlr") hdlr = at3;
                        if (t3 == "mdhd") mdhd = at3;
                    });
            });
            if (hdlr && b.substr(hdlr + 16, 4) == "soun") {
                l.soundHdlr = hdlr;
                l.soundMdhd = mdhd;
                l.soundElst = elst;
            }
        });
    });
    return l;
}

std::string readBytes(const std::string& path)
{
    QFile f(q(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

// Damaged headers that the demuxer still reads must never give a silent wrong shift: the source either has
// the clean file's shift (and its sound there), or refuses the file with the damaged-header text.
TEST(EditLists, DamagedHeadersGiveTheTrueShiftOrARefusal)
{
    recgen::TempDir dir;
    recgen::Recording desc = pictureSpec(2.0);
    recgen::SoundTrack t = track(recgen::AudioCodec::Aac);
    t.start = 0.5; // an empty edit and the AAC priming edit
    desc.tracks.push_back(t);
    const std::string clean = make(dir, "clean.mp4", desc);
    auto reference = open(clean);
    ASSERT_TRUE(reference);
    // The undamaged file supplies the expected shift, so the cases do not depend on the encoder's
    // or the picture's own delay.
    const double shift = reference->avShift;
    const std::string bytes = readBytes(clean);
    const Layout l = layoutOf(bytes);
    ASSERT_TRUE(l.moov && l.soundHdlr && l.soundMdhd && l.soundElst);
    // Two cases rely on this: dropping the last byte and appending padding must both affect moov.
    ASSERT_EQ(l.moov + l.moovSize, bytes.size()) << "the generator writes 'moov' last";

    // With `measurable` false both outcomes are allowed, the true shift or the refusal; with true
    // only the shift is.
    struct Case {
        const char* name;
        bool measurable; // the demuxer's reading is sound: the shift must be found
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"last byte missing ('moov' one byte short)", true, [](std::string& b) { b.pop_back(); }},
        {"'moov' padded past 64 MiB", true,
         [&](std::string& b) {
             const size_t pad = 64u * 1024 * 1024;
             // Appended at the end, so the offsets in `l` stay valid; the box's 8 header bytes are
             // part of `pad`, and moov's size is then raised by the same amount.
             b += u32(uint32_t(pad)) + "free" + std::string(pad - 8, '\0');
             put32(b, l.moov, uint32_t(l.moovSize + pad));
         }},
        {"track-type box renamed", true, [&](std::string& b) { b.replace(l.soundHdlr + 4, 4, "hdlx"); }},
        {"track type renamed", true, [&](std::string& b) { b.replace(l.soundHdlr + 16, 4, "sond"); }},
        {"edit list one byte longer than its parent", false,
         [&](std::string& b) { put32(b, l.soundElst, be32At(b, l.soundElst) + 1); }},
        {"edit list four bytes short", false,
         [&](std::string& b) { put32(b, l.soundElst, be32At(b, l.soundElst) - 4); }},
        {"sound time scale 0", false, [&](std::string& b) { put32(b, l.soundMdhd + 8 + 12, 0); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = bytes;
        c.damage(damaged);
        const std::string path = writeFile(dir, "damaged" + std::to_string(n++) + ".mp4", damaged);
        QString error;
        auto src = velk::openMfSource(q(path), &error);
        if (!src) {
            EXPECT_FALSE(c.measurable) << error.toStdString();
            EXPECT_EQ(error.toStdString(),
                      "The file's header is damaged: where the sound starts against the picture cannot be read.");
            continue;
        }
        EXPECT_NEAR(src->avShift, shift, 1e-6);
        const Sound s = readSound(*src);
        EXPECT_NEAR(s.start + 1024.0 / 48000, 0.5, 1.5e-3);
        QFile::remove(q(path));
    }
}

// A picture-only file with a damaged header still opens: there is no shift to get wrong.
TEST(EditLists, DamagedHeaderWithoutSoundOpens)
{
    recgen::TempDir dir;
    std::string bytes = readBytes(make(dir, "picture.mp4", pictureSpec(1.0)));
    // Cuts into moov, which the generator writes last; the header is then incomplete while the
    // picture data stays whole.
    bytes.pop_back();
    auto src = open(writeFile(dir, "cut.mp4", bytes));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->avShift, 0.0);
}

} // namespace
