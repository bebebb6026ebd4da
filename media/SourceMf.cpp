/*
 * Turns a video file into pictures and sound blocks whose times share one zero, the first decoded
 * picture. Opening comes first: it fills the description, decodes that picture and keeps it for
 * the next video call. For mp4-like files it also works out how far the edit lists shift the sound
 * against the picture, by walking the container boxes here and falling back on the demuxer's
 * reading where the two disagree. Picture and sound have separate readers; the sound reader is
 * opened on first use and again after a change of track. The readers count in units of 100 ns,
 * while callers get seconds.
 */
#include "SourceMf.h"

#include "AvAudio.h"
#include "AvInput.h"
#include "AvVideo.h"
#include "Localize.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace velk {

namespace {

uint32_t be32(const uchar* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t be64(const uchar* p)
{
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// The first letter goes into the highest byte, which matches what be32() reads from a box header.
// fourccText() below expects the opposite order, so the two kinds of tag must not be mixed.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uchar(s[0])) << 24 | uint32_t(uchar(s[1])) << 16 | uint32_t(uchar(s[2])) << 8 | uchar(s[3]);
}

// Walks the boxes of one level: a size below its header or beyond the parent ends the level (false).
bool walkBoxes(const uchar* p, size_t len, const std::function<void(uint32_t, const uchar*, size_t)>& fn)
{
    size_t off = 0;
    // The subtraction cannot wrap, because a box is stepped over only after its size was found to
    // fit into the rest. Up to 7 left-over bytes at the end are ignored and still count as a whole
    // level.
    while (len - off >= 8) {
        uint64_t size = be32(p + off);
        const uint32_t type = be32(p + off + 4);
        size_t header = 8;
        // A size of 1 means that the real size follows as 64 bits, which makes the header 16 bytes
        // long; 0 means that the box fills the rest of its parent.
        if (size == 1) {
            if (len - off < 16) return false;
            size = be64(p + off + 8);
            header = 16;
        } else if (size == 0) {
            size = len - off;
        }
        // Without the lower limit a box could have a negative payload or keep the walk on the
        // spot. Boxes before the bad one have already been passed to fn, so a caller has to look
        // at the result as well.
        if (size < header || size > len - off) return false;
        fn(type, p + off + header, size_t(size) - header);
        off += size_t(size);
    }
    return true;
}

uint32_t timeScaleOf(const uchar* payload, size_t len)
{
    // Serves both 'mvhd' and 'mdhd', which agree up to this field. Version 1 stores its two dates
    // in 64 bits, moving the scale from byte 12 to byte 20, so 24 bytes are enough for either
    // form.
    if (len <= 23) return 0;
    return be32(payload + (payload[0] == 1 ? 20 : 12));
}

// The two fields count in different units: the duration in ticks of the movie, the media time in
// ticks of the track. A media time of -1 marks an empty edit, a pause before the track starts.
struct EditEntry {
    uint64_t duration;
    int64_t mediaTime;
};

// False when the box does not hold the entries it counts.
bool readElst(const uchar* p, size_t len, std::vector<EditEntry>& out)
{
    if (len <= 7) return false;
    const bool wide = p[0] == 1;
    const uint32_t count = be32(p + 4);
    // An entry is 8 + 8 + 4 bytes in the wide form and 4 + 4 + 4 in the narrow one; the last four
    // hold the play rate, which is not read.
    const size_t entry = wide ? 20 : 12;
    if (count == 0) return true;
    if (len < 8 + entry) return false;
    size_t off = 8;
    uint32_t i = 0;
    // Bounded by the bytes as well as by the count, so a huge count in a short box cannot run past
    // its end. Entries read up to there stay in out even when the result is false.
    for (; i < count && len - off >= entry; ++i, off += entry) {
        // The narrow media time passes through a signed 32-bit type, so that 0xFFFFFFFF becomes -1
        // and not 4294967295; the test for empty edits depends on it.
        if (wide)
            out.push_back({be64(p + off), int64_t(be64(p + off + 8))});
        else
            out.push_back({be32(p + off), int64_t(int32_t(be32(p + off + 4)))});
    }
    return i == count;
}

const QString& uncompressedName()
{
    static const QString name = QStringLiteral("unkomprimiert"); // fixed word, not translated
    return name;
}

// Four characters (first in the lowest byte) as text: non-printable bytes become '?', a zero byte ends it.
QString fourccText(uint32_t tag)
{
    QString s;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = uint8_t(tag >> (8 * i));
        if (c == 0) break;
        s += (c >= 32 && c <= 126) ? QChar(c) : QChar('?');
    }
    return s.trimmed();
}

QString videoCodecName(const AvVideoReader& r)
{
    switch (AVCodecID(r.codecId)) {
    case AV_CODEC_ID_H264: return QStringLiteral("H.264");
    // MfSource::open() compares the name with this very text to choose the HEVC messages, so both
    // places have to change together.
    case AV_CODEC_ID_HEVC: return QStringLiteral("HEVC");
    case AV_CODEC_ID_VP8: return QStringLiteral("VP8");
    case AV_CODEC_ID_VP9: return QStringLiteral("VP9");
    case AV_CODEC_ID_AV1: return QStringLiteral("AV1");
    case AV_CODEC_ID_VC1: return QStringLiteral("VC-1");
    case AV_CODEC_ID_MPEG2VIDEO: return QStringLiteral("MPEG-2");
    case AV_CODEC_ID_MPEG4: return QStringLiteral("MPEG-4");
    case AV_CODEC_ID_WMV3: return QStringLiteral("WMV");
    case AV_CODEC_ID_MJPEG: return QStringLiteral("Motion JPEG");
    case AV_CODEC_ID_PRORES: return QStringLiteral("ProRes");
    case AV_CODEC_ID_QTRLE: return QStringLiteral("QuickTime Animation");
    case AV_CODEC_ID_CFHD: return QStringLiteral("CineForm");
    case AV_CODEC_ID_DNXHD: return QStringLiteral("DNxHD/DNxHR");
    case AV_CODEC_ID_RAWVIDEO: return uncompressedName();
    default: break;
    }
    // For other codecs the file's own four-character tag is shown, and the decoder library's short
    // name only where that tag yields no text.
    QString name = fourccText(r.codecTag);
    if (name.isEmpty()) name = QString::fromLatin1(r.codecShortName.c_str()).toUpper();
    return name;
}

// These texts are also the keys handed to L(), so a changed word here needs the same change in the
// translation table.
const char* kCannotOpen =
    "Windows cannot open this file (unknown format).\n\nPlease export videos with alpha (e.g. from DaVinci "
    "Resolve) as a PNG or TIFF image sequence.";
const char* kCannotDecode =
    "Windows cannot decode the video (%1).\n\nPlease export videos with alpha (e.g. from DaVinci Resolve) as a "
    "PNG or TIFF image sequence.";
const char* kHevcExtension = "This video is HEVC (H.265). For it, Windows needs Microsoft's extension \"HEVC Video "
                             "Extensions\" from the Microsoft Store.";
const char* kHevcBroken = "Windows could not decode the HEVC video. Please install or update Microsoft's \"HEVC "
                          "Video Extensions\" from the Microsoft Store.";

const char* kDamagedHeader =
    "The file's header is damaged: where the sound starts against the picture cannot be read.";

// Time scale of a stream as the demuxer has it (0 when it is not a plain tick rate).
uint32_t scaleOf(const AVStream* s)
{
    // A time base of 1/30000 gives 30000; 1001/30000 gives 0, since it cannot be written as whole
    // ticks per second.
    return s->time_base.num == 1 && s->time_base.den > 0 ? uint32_t(s->time_base.den) : 0;
}

// Our walk found the same picture and sound tracks, with the same time scales, as the demuxer.
bool agreesWithDemuxer(const EditOffsets& o, const AvInput& in)
{
    if (!o.complete || o.editsDamaged || !in.fmt) return false;
    std::vector<uint32_t> video, sound;
    for (unsigned i = 0; i < in.fmt->nb_streams; ++i) {
        const AVStream* s = in.fmt->streams[i];
        // Cover art is a video stream to the demuxer but not a picture track in the header, so
        // counting it would make the lists differ for a sound file or film with a cover.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video.push_back(scaleOf(s));
        else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            sound.push_back(scaleOf(s));
    }
    // Number, order and scales must all match, because the offsets are later picked by track
    // position alone.
    return video == o.videoScales && sound == o.soundScales;
}

// The offsets as the demuxer reads the edit lists. False when it cannot tell them.
bool demuxerOffsets(const QString& path, const AvInput& in, EditOffsets& o)
{
    std::vector<double> shifts;
    // The shifts are indexed by container stream, so their number must equal that of the opened
    // file before an index is used. Until then o is untouched, and a false result leaves it as it
    // was.
    if (!avEditShifts(QFile::encodeName(path).toStdString(), shifts) || shifts.size() != in.fmt->nb_streams)
        return false;
    const int video = in.firstVideoStream();
    o.video = video >= 0 ? shifts[size_t(video)] : 0.0;
    o.sound.clear();
    for (int i : in.audioStreams()) o.sound.push_back(shifts[size_t(i)]);
    o.firstSound = o.sound.empty() ? 0.0 : o.sound[0];
    return true;
}

} // namespace

MediaSource::~MediaSource() = default;

bool MediaSource::setAudioTrack(int track)
{
    return track == 0;
}

int MediaSource::nextLuma(Frame& scratch, LumaView& out)
{
    // The virtual call runs the derived class's decoding. The view then points into scratch and
    // holds until the caller changes that frame. The damaged, key and kind fields are not set
    // here.
    const int r = nextVideo(scratch);
    if (r != 1) return r;
    out.width = scratch.width;
    out.height = scratch.height;
    // A frame whose plane is short of its size gives no rows at all.
    const bool whole = scratch.y.size() >= size_t(std::max(scratch.width, 0)) * size_t(std::max(scratch.height, 0));
    out.y = whole ? scratch.y.data() : nullptr;
    out.pitch = scratch.width;
    out.time = scratch.time;
    return 1;
}

EditOffsets readEditOffsets(const QString& path)
{
    EditOffsets res;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return res;

    // Every way out before 'moov' is read whole leaves the offsets at 0 and the reading incomplete.
    res.complete = false;
    QByteArray moov;
    qint64 pos = 0;
    for (;;) {
        uchar h[16];
        // Only box headers are read and the contents are skipped by seeking, so a large media box
        // in front of 'moov' costs next to nothing.
        if (!f.seek(pos) || f.read(reinterpret_cast<char*>(h), 8) != 8) return res;
        uint64_t size = be32(h);
        const uint32_t type = be32(h + 4);
        uint64_t header = 8;
        if (size == 1) {
            if (f.read(reinterpret_cast<char*>(h + 8), 8) != 8) return res;
            size = be64(h + 8);
            header = 16;
        }
        // A size of 0 means that the box reaches to the end of the file, so no further box can
        // follow.
        if (size == 0 || size < header) return res;
        if (type == fourcc("moov")) {
            // Limits the memory that a size field from the file can claim, before anything is
            // allocated for it.
            if (size > 64ull * 1024 * 1024) return res;
            const qint64 payload = qint64(size - header);
            moov = f.read(payload);
            if (moov.size() != payload) return res;
            break;
        }
        // Keeps the position from overflowing; a position merely past the end makes the next read
        // fail instead.
        if (size > uint64_t(INT64_MAX - pos)) return res;
        pos += qint64(size);
    }
    res.complete = true;

    const uchar* mp = reinterpret_cast<const uchar*>(moov.constData());
    uint32_t movieScale = 0;
    // A pass of its own, because the edits of a track need the movie scale and 'mvhd' need not
    // stand in front of the tracks.
    if (!walkBoxes(mp, size_t(moov.size()), [&](uint32_t type, const uchar* p, size_t len) {
            if (type == fourcc("mvhd") && len > 23) movieScale = timeScaleOf(p, len);
        }))
        res.complete = false;

    bool haveVideo = false, haveSound = false;
    walkBoxes(mp, size_t(moov.size()), [&](uint32_t type, const uchar* p, size_t len) {
        if (type != fourcc("trak") || len <= 7) return;
        std::vector<EditEntry> edits;
        uint32_t mediaScale = 0, handler = 0;
        const bool trakWhole = walkBoxes(p, len, [&](uint32_t t, const uchar* q, size_t n) {
            if (t == fourcc("edts")) {
                const bool edtsWhole = walkBoxes(q, n, [&](uint32_t t2, const uchar* e, size_t m) {
                    // Damage inside the edit box is kept apart from an incomplete walk: open()
                    // refuses the former when there is sound, while for the latter it still asks
                    // the demuxer.
                    if (t2 == fourcc("elst") && !readElst(e, m, edits)) res.editsDamaged = true;
                });
                if (!edtsWhole) res.editsDamaged = true;
            } else if (t == fourcc("mdia") && n > 7) {
                const bool mdiaWhole = walkBoxes(q, n, [&](uint32_t t2, const uchar* e, size_t m) {
                    if (t2 == fourcc("mdhd") && m > 23) mediaScale = timeScaleOf(e, m);
                    if (t2 == fourcc("hdlr") && m > 11) handler = be32(e + 8);
                });
                if (!mdiaWhole) res.complete = false;
            }
        });
        if (!trakWhole) res.complete = false;
        // Scales are recorded even when they are 0, so that the comparison with the demuxer sees
        // every picture and sound track.
        if (handler == fourcc("vide")) res.videoScales.push_back(mediaScale);
        if (handler == fourcc("soun")) res.soundScales.push_back(mediaScale);
        double offset = 0;
        // Empty edits delay the track and the first real edit skips into it; later edits do not
        // count. With a movie scale of 1000 and a media scale of 48000, an empty edit of 500 and
        // then a media time of 1024 give 0.5 - 0.0213 = 0.4787 seconds.
        if (mediaScale != 0) {
            for (const EditEntry& e : edits) {
                if (e.mediaTime == -1) {
                    if (movieScale != 0) offset += double(e.duration) / movieScale;
                    continue;
                }
                offset -= double(e.mediaTime) / mediaScale;
                break;
            }
        }
        if (handler == fourcc("vide")) {
            if (!haveVideo && mediaScale != 0) {
                res.video = offset;
                haveVideo = true;
            }
        } else if (handler == fourcc("soun")) {
            if (mediaScale == 0) {
                // The 0 holds the place of a track without a scale, as setAudioTrack() uses the
                // track number as index into this list.
                res.sound.push_back(0);
            } else {
                res.sound.push_back(offset);
                if (!haveSound) {
                    res.firstSound = offset;
                    haveSound = true;
                }
            }
        }
    });
    return res;
}

MfSource::MfSource() = default;

MfSource::~MfSource()
{
    // Readers go before the thread guard.
    audio.reset();
    reader.reset();
}

bool MfSource::open(const QString& p, QString* err, bool* hevcMissing, bool describeOnly)
{
    auto fail = [&](const QString& text) {
        if (err) *err = text;
        return false;
    };
    path = p;
    reader = std::make_unique<AvVideoReader>();
    const AvVideoOpen opened = reader->open(QFile::encodeName(p).toStdString(), isMp4Family(p), !describeOnly);
    if (opened == AvVideoOpen::NotReadable) return fail(L(kCannotOpen));
    if (opened == AvVideoOpen::NoVideo) return fail(L("The file contains no video."));

    info.kind = 1;
    info.path = p;
    info.codec = videoCodecName(*reader);
    const bool hevc = info.codec == QLatin1String("HEVC");
    // Without a usable rate the fields keep their defaults; the test also avoids a division by
    // zero.
    if (reader->fpsNum >= 1 && reader->fpsDen != 0) {
        info.fpsNum = uint32_t(reader->fpsNum);
        info.fpsDen = uint32_t(reader->fpsDen);
        info.fps = double(info.fpsNum) / info.fpsDen;
    }
    // A file that names neither matrix is judged by its height: 576 rows are read as 601, 720 rows
    // as 709.
    if (reader->colorSpace == AVCOL_SPC_BT470BG || reader->colorSpace == AVCOL_SPC_SMPTE170M)
        matrix = 601;
    else if (reader->colorSpace == AVCOL_SPC_BT709)
        matrix = 709;
    else
        matrix = reader->height < 720 ? 601 : 709;
    fullRange = reader->colorRange == AVCOL_RANGE_JPEG;

    if (opened == AvVideoOpen::NoDecoder) {
        if (hevc) {
            // The flag is only ever set to true here, so the caller has to start it at false.
            if (hevcMissing) *hevcMissing = true;
            return fail(L(kHevcExtension));
        }
        return fail(L(kCannotDecode).arg(info.codec));
    }
    rgbOutput = reader->rgbOnly;
    // Has to run before the first picture is copied, since copyPicture() takes size, crop and
    // layout from the members filled here.
    if (!readType()) return fail(L("Image format not readable."));
    info.duration = reader->input.durationSeconds();

    // With a zero of 0 the first picture reports its raw time stamp, which then becomes the zero
    // for all later times. A stamp of 400000 reads as 0.04 seconds and is turned back into 400000.
    firstTime = 0;
    if (readFrame(firstFrame) != 1) {
        if (hevc) {
            if (hevcMissing) *hevcMissing = true;
            return fail(L(kHevcBroken));
        }
        return fail(L("Windows could not decode the video (%1).").arg(info.codec));
    }
    error.clear();
    firstTime = std::llround(1e7 * firstFrame.time);
    firstFrame.time = 0;
    // The decoded picture is kept rather than decoded again. Its marks get their own copies
    // because the next readFrame() overwrites the last ones.
    firstPending = true;
    firstDamaged = lastDamaged;
    firstKey = lastKey;
    firstKind = lastKind;

    if (isMp4Family(p)) {
        EditOffsets offsets = readEditOffsets(p);
        // A header we cannot read whole, or one that tells another story than the demuxer found, must not
        // give a silent shift of 0: the demuxer's own reading of the edit lists then decides, and where that
        // cannot be had either, the recording is refused.
        if (!reader->input.audioStreams().empty() && !agreesWithDemuxer(offsets, reader->input) &&
            (offsets.editsDamaged || !demuxerOffsets(p, reader->input, offsets)))
            return fail(L(kDamagedHeader));
        videoOffset = offsets.video;
        trackOffsets = offsets.sound;
        // Just the difference matters, because picture times stay unedited: offsets of -0.02 for
        // the sound and -0.04 for the picture move the sound 0.02 seconds later.
        avShift = audioShift = offsets.firstSound - offsets.video;
    }
    audioTracks = int(reader->input.audioStreams().size());
    // The upper limit keeps the rounding within 64 bits for absurd durations, and the lower one
    // reflects the picture already decoded. Ten seconds at 30000/1001 give 299.7, so 300.
    info.frameCount = std::max<int64_t>(1, std::llround(std::min(info.duration * info.fps, 9e18)));
    info.fileSize = double(QFileInfo(p).size());

    uint32_t tag = 0;
    int channels = 0;
    // A sound track that cannot be decoded does not fail the open; the file is then described as
    // having no sound.
    if (AvAudioReader::probe(reader->input, 0, tag, channels) == AvAudioOpen::Ok) {
        info.hasAudio = true;
        info.audioRate = AvAudioReader::kRate;
        info.audioChannels = channels;
        info.audioCodec = audioCodecName(tag);
    }
    return true;
}

bool MfSource::readType()
{
    const AvPicture& t = reader->current;
    codedHeight = t.codedHeight;
    // The visible rectangle is preferred; where it is missing, the whole coded picture is shown
    // without a crop.
    if (t.width >= 1 && t.height >= 1) {
        info.width = t.width;
        info.height = t.height;
        cropX = t.cropX;
        cropY = t.cropY;
    } else {
        info.width = t.codedWidth;
        info.height = t.codedHeight;
        cropX = cropY = 0;
    }
    rgbOutput = t.layout == AvPicture::Rgba;
    stride = t.pitch[0] != 0 ? t.pitch[0] : (rgbOutput ? t.codedWidth * 4 : t.codedWidth);
    return info.width > 0 && info.height > 0;
}

int MfSource::readPicture(AvPicture& pic)
{
    const int r = reader ? reader->read(pic) : 0;
    if (r == 0) return 0;
    if (r < 0) {
        error = L("Read error (Windows decoder)");
        return -1;
    }
    // The stream may change its format midway. The members are refreshed before the picture is
    // passed on, because copyPicture() and nextLuma() use them for size and crop. The new values
    // come from the reader's current picture, not from pic.
    if (pic.width != info.width || pic.height != info.height || pic.codedHeight != codedHeight ||
        pic.cropX != cropX || pic.cropY != cropY || pic.pitch[0] != stride ||
        (pic.layout == AvPicture::Rgba) != rgbOutput) {
        if (!readType()) {
            error = L("Image format not readable.");
            return -1;
        }
    }
    return 1;
}

void MfSource::copyPicture(const AvPicture& pic, Frame& out)
{
    const int w = info.width, h = info.height;
    if (pic.layout == AvPicture::Rgba) {
        // The conversion writes 709 at video levels into the frame itself, so the stream's matrix
        // and range are not applied here.
        rgbaToFrame(pic.data[0], pic.pitch[0], w, h, false, out);
    } else {
        out.alloc(w, h, false);
        out.matrix = matrix;
        out.fullRange = fullRange;
        // Copied row by row, because a decoder row may be longer than the visible width while rows
        // of a Frame lie close together.
        for (int i = 0; i < h; ++i)
            std::memcpy(out.y.data() + size_t(i) * w, pic.data[0] + ptrdiff_t(pic.pitch[0]) * (i + cropY) + cropX,
                        size_t(w));
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        if (pic.layout == AvPicture::Yuv420) {
            for (int i = 0; i < ch; ++i) {
                const ptrdiff_t rowU = ptrdiff_t(pic.pitch[1]) * (i + cropY / 2) + cropX / 2;
                const ptrdiff_t rowV = ptrdiff_t(pic.pitch[2]) * (i + cropY / 2) + cropX / 2;
                std::memcpy(out.cb.data() + size_t(i) * cw, pic.data[1] + rowU, size_t(cw));
                std::memcpy(out.cr.data() + size_t(i) * cw, pic.data[2] + rowV, size_t(cw));
            }
        } else {
            for (int i = 0; i < ch; ++i) {
                // In this layout cb and cr alternate in one plane. Halving and doubling the crop
                // keeps the start on a cb byte: a crop of 6 starts at byte 6, a crop of 3 at byte
                // 2.
                const uint8_t* src = pic.data[1] + ptrdiff_t(pic.pitch[1]) * (i + cropY / 2) + (cropX / 2) * 2;
                uint8_t* u = out.cb.data() + size_t(i) * cw;
                uint8_t* v = out.cr.data() + size_t(i) * cw;
                for (int x = 0; x < cw; ++x) {
                    u[x] = src[2 * x];
                    v[x] = src[2 * x + 1];
                }
            }
        }
    }
    out.time = (double(pic.time) - double(firstTime)) / 1e7; // damaged stamps must not overflow
}

int MfSource::readFrame(Frame& out)
{
    AvPicture pic;
    const int r = readPicture(pic);
    if (r == 1) copyPicture(pic, out);
    // Without a picture the marks are reset, so those of the previous one do not linger after the
    // end or an error.
    lastDamaged = r == 1 && pic.damaged;
    lastKey = r == 1 && pic.key;
    lastKind = r == 1 ? pic.kind : 0;
    return r;
}

int MfSource::nextLuma(Frame& scratch, LumaView& out)
{
    // The first picture was copied while opening; it is handed out in the scratch frame.
    if (firstPending) {
        // The marks are set here because the base version leaves them alone. Its call to
        // nextVideo() hands out the kept picture and ends this special case.
        out.damaged = firstDamaged;
        out.key = firstKey;
        out.kind = firstKind;
        return MediaSource::nextLuma(scratch, out);
    }
    AvPicture pic;
    const int r = readPicture(pic);
    // This path goes around readFrame(), so the last marks of the source keep their old values;
    // the view carries those of this picture.
    if (r != 1) return r;
    if (pic.layout == AvPicture::Rgba) {
        // An RGBA picture has no luma plane to point at, so it is converted into scratch and the
        // view points there.
        copyPicture(pic, scratch);
        out.y = scratch.y.data();
        out.pitch = scratch.width;
    } else {
        // The decoder's own plane, cropped by pointer: nothing is copied.
        out.y = pic.data[0] + ptrdiff_t(pic.pitch[0]) * cropY + cropX;
        out.pitch = pic.pitch[0];
    }
    out.width = info.width;
    out.height = info.height;
    out.time = (double(pic.time) - double(firstTime)) / 1e7;
    out.damaged = pic.damaged;
    out.key = pic.key;
    out.kind = pic.kind;
    return 1;
}

bool MfSource::seekVideo(double seconds)
{
    // The kept picture is dropped even if the seek fails; otherwise the next call would deliver
    // the start of the file instead of the target.
    firstPending = false;
    firstFrame = Frame();
    if (!reader) return false;
    int64_t target = firstTime;
    if (seconds > 0) { // also false for NaN; a time past any recording is clamped before it can overflow
        // The limit of 1e9 seconds is 1e16 ticks, which fits into 64 bits, so only the sum with an
        // extreme start stamp can overflow. Normally 2.5 seconds after a start of 400000 gives
        // 25400000.
        if (__builtin_add_overflow(firstTime, std::llround(1e7 * std::min(seconds, 1e9)), &target))
            target = INT64_MAX;
    }
    return reader->seek(target);
}

int MfSource::nextVideo(Frame& out)
{
    if (firstPending) {
        out = std::move(firstFrame);
        // A moved-from frame still has its old width and height, so it is replaced by an empty
        // one.
        firstFrame = Frame();
        firstPending = false;
        return 1;
    }
    return readFrame(out);
}

bool MfSource::setAudioTrack(int track)
{
    // Track 0 is accepted even in a file without sound; nextAudio() then reports the end.
    if (track < 0 || track >= std::max(audioTracks, 1)) return false;
    audioTrack = track;
    audio.reset();
    // Makes the next nextAudio() open the file again with the new track, starting at its
    // beginning.
    audioOpened = false;
    audioErrors = audioTimeErrors = 0;
    // Lists of offsets exist for mp4-like files alone; without one, track 0 returns to the shift
    // found while opening.
    if (size_t(track) < trackOffsets.size())
        audioShift = trackOffsets[size_t(track)] - videoOffset;
    else if (track == 0)
        audioShift = avShift;
    uint32_t tag = 0;
    int channels = 0;
    if (reader) reader->hold(); // the file is read ahead on another thread
    if (reader && AvAudioReader::probe(reader->input, track, tag, channels) == AvAudioOpen::Ok) {
        info.audioRate = AvAudioReader::kRate;
        info.audioChannels = channels;
        info.audioCodec = audioCodecName(tag);
    }
    return true;
}

int MfSource::nextAudio(std::vector<float>& interleaved, double& seconds)
{
    interleaved.clear();
    if (!audioOpened) {
        // Set before the attempt, so a file whose sound does not open is tried once and not again
        // on every call. A failed open looks like the end of the sound, without an error text.
        audioOpened = true;
        audio = std::make_unique<MfAudio>();
        if (!audio->open(path, nullptr, audioTrack)) audio.reset();
    }
    if (!audio) return 0;
    long long t = 0;
    const int r = audio->read(interleaved, t);
    // Taken over after every read, including a failed one, so the counts stay available after the
    // reader is replaced.
    if (audio->reader) {
        audioErrors = audio->reader->errors;
        audioTimeErrors = audio->reader->timeErrors;
    }
    if (r == 1) {
        // Measured from the first picture, then shifted by the edit lists: a stamp of 5400000 with
        // a start of 400000 and a shift of 0.02 gives 0.52 seconds.
        seconds = (double(t) - double(firstTime)) / 1e7 + audioShift;
        return 1;
    }
    if (r < 0) {
        error = L("Audio: read error");
        return -1;
    }
    return 0;
}

std::unique_ptr<MediaSource> openMfSource(const QString& path, QString* error, bool* hevcMissing, bool describeOnly)
{
    if (!mfAvailable()) {
        if (error) *error = mfMissingText();
        return nullptr;
    }
    auto source = std::make_unique<MfSource>();
    // A source whose open failed is destroyed here, so callers get either a fully opened one,
    // which they own, or null.
    if (!source->open(path, error, hevcMissing, describeOnly)) return nullptr;
    return source;
}

} // namespace velk
