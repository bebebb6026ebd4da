/*
 * Converts pictures between RGBA bytes, planar Y'CbCr frames and Qt images, and decodes one sound
 * track of a file to float samples. Both picture conversions compute in integers with 16
 * fractional bits and run in bands of rows on several threads, which have ended when the
 * conversion returns. Sound needs a successful open first, which stores the reader; blocks are
 * then read until the result is no longer 1. The file type checks go by the suffix and never look
 * at the contents.
 */
#include "Media.h"

#include "AvAudio.h"
#include "AvInput.h"
#include "Localize.h"
#include "ToolIdentity.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <thread>

namespace velk {

void Frame::alloc(int w, int h, bool withAlpha)
{
    width = w;
    height = h;
    // Chroma sides round up so that an odd last column or row still has a sample: 5 x 3 gives 15
    // luma bytes and 3 x 2 = 6 bytes per chroma plane. Negative sizes give empty planes.
    const size_t luma = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    const size_t chroma = size_t(std::max((w + 1) / 2, 0)) * size_t(std::max((h + 1) / 2, 0));
    y.resize(luma);
    cb.resize(chroma);
    cr.resize(chroma);
    if (withAlpha)
        alpha.resize(luma);
    else
        alpha.clear();
}

void parallelRows(int rows, const std::function<void(int, int)>& fn)
{
    // hardware_concurrency() may answer 0 when the number is unknown; the work then runs on the
    // caller.
    const int threads = std::min<int>(int(std::thread::hardware_concurrency()), 8);
    if (threads <= 1 || rows < 64) {
        fn(0, rows);
        return;
    }
    // Rounded up so that the bands cover every row: 100 rows on 8 threads give bands of 13, the
    // last one holding rows 91 to 99.
    const int band = (rows + threads - 1) / threads;
    std::vector<std::thread> pool;
    pool.reserve(size_t(threads));
    for (int k = 0; k < threads; ++k) {
        const int a = k * band, b = std::min((k + 1) * band, rows);
        if (a >= b) continue;
        // The limits are copied because they belong to one turn of the loop, while fn may be held
        // by reference since the threads are joined before this function returns.
        pool.emplace_back([&fn, a, b] { fn(a, b); });
    }
    for (auto& t : pool) t.join();
}

void rgbaToFrame(const uchar* rgba, int strideBytes, int w, int h, bool alpha, Frame& out)
{
    out.alloc(w, h, alpha);
    out.matrix = 709;
    out.fullRange = false;
    if (w < 1 || h < 1 || !rgba) return;
    const int cw = (w + 1) / 2;
    const int chromaRows = (h + 1) / 2;
    auto pixel = [&](int x, int y) { return rgba + ptrdiff_t(y) * strideBytes + ptrdiff_t(x) * 4; };

    // Bands are counted in chroma rows, so both luma rows of a chroma row stay in one band and no
    // two threads write the same row.
    parallelRows(chromaRows, [&](int a, int b) {
        for (int cy = a; cy < b; ++cy) {
            for (int ly = 2 * cy; ly < std::min(2 * cy + 2, h); ++ly) {
                uint8_t* yRow = out.y.data() + size_t(ly) * w;
                uint8_t* aRow = alpha ? out.alpha.data() + size_t(ly) * w : nullptr;
                for (int x = 0; x < w; ++x) {
                    const uchar* p = pixel(x, ly);
                    // The weights already contain the step to video levels: they sum to 56284, so
                    // white (255, 255, 255) gives 219 + 16 = 235 and black gives 16.
                    yRow[x] = uint8_t(((11966 * p[0] + 40254 * p[1] + 4064 * p[2] + 32768) >> 16) + 16);
                    if (aRow) aRow[x] = p[3];
                }
            }
            const int y0 = 2 * cy, y1 = std::min(2 * cy + 1, h - 1);
            for (int cx = 0; cx < cw; ++cx) {
                // At an odd right or bottom edge the last pixel is used twice instead of reading
                // past the picture.
                const int x0 = 2 * cx, x1 = std::min(2 * cx + 1, w - 1);
                const uchar* px[4] = {pixel(x0, y0), pixel(x1, y0), pixel(x0, y1), pixel(x1, y1)};
                int sr = 0, sg = 0, sb = 0, n = 0;
                for (const uchar* p : px) {
                    // Weighting by alpha keeps the colour of transparent pixels from bleeding into
                    // the edge. One opaque pixel with red 255 beside three transparent black ones
                    // gives (255 * 256 + 129) / 259 = 252, where a plain mean would give 64. The
                    // added 1 keeps the divisor above zero when all four are transparent.
                    const int wt = alpha ? p[3] + 1 : 1;
                    sr += p[0] * wt;
                    sg += p[1] * wt;
                    sb += p[2] * wt;
                    n += wt;
                }
                const int r = (sr + n / 2) / n, g = (sg + n / 2) / n, bl = (sb + n / 2) / n;
                const int cbv = ((-6596 * r - 22189 * g + 28784 * bl + 32768) >> 16) + 128;
                const int crv = ((28784 * r - 26145 * g - 2639 * bl + 32768) >> 16) + 128;
                out.cb[size_t(cy) * cw + cx] = uint8_t(std::clamp(cbv, 0, 255));
                out.cr[size_t(cy) * cw + cx] = uint8_t(std::clamp(crv, 0, 255));
            }
        }
    });
}

QImage frameToImage(const Frame& frame, int maxWidth)
{
    const int w = frame.width, h = frame.height;
    if (w < 1 || h < 1 || frame.y.empty()) return {};
    const size_t luma = size_t(w) * h;
    const int cw = (w + 1) / 2;
    const size_t chroma = size_t(cw) * ((h + 1) / 2);
    // A frame whose planes do not match its size would be read out of bounds.
    if (frame.y.size() < luma || frame.cb.size() < chroma || frame.cr.size() < chroma ||
        (!frame.alpha.empty() && frame.alpha.size() < luma))
        return {};

    // The step rounds up so the result never exceeds maxWidth: 1920 with a limit of 500 gives step
    // 4 and width 480, where step 3 would give 640. Pixels between the steps are skipped, not
    // averaged.
    const int s = (maxWidth > 0 && maxWidth < w) ? (w + maxWidth - 1) / maxWidth : 1;
    const int ow = (w + s - 1) / s, oh = (h + s - 1) / s;
    QImage img(ow, oh, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull()) return {};

    double kr = 0.2126, kb = 0.0722, kg = 0.7152;
    if (frame.matrix == 601) kr = 0.2990, kb = 0.1140, kg = 0.5870;
    const double lumaScale = frame.fullRange ? 1.0 : 255.0 / 219.0;
    const double lumaOffset = frame.fullRange ? 0.0 : 16.0;
    const double chromaScale = frame.fullRange ? 1.0 : 255.0 / 224.0;
    // One entry per possible byte saves the floating-point work per pixel. The values keep 16
    // fractional bits and are rounded once, after adding. At video levels luma 16 becomes 0 and
    // 235 becomes 255; values outside that range are clamped later.
    int32_t tY[256], tCrR[256], tCbB[256], tCbG[256], tCrG[256];
    for (int v = 0; v < 256; ++v) {
        const double c = (v - 128) * chromaScale;
        tY[v] = int32_t(std::lround((v - lumaOffset) * lumaScale * 65536));
        tCrR[v] = int32_t(std::lround(2 * (1 - kr) * c * 65536));
        tCbB[v] = int32_t(std::lround(2 * (1 - kb) * c * 65536));
        tCbG[v] = int32_t(std::lround(-2 * (1 - kb) * kb / kg * c * 65536));
        tCrG[v] = int32_t(std::lround(-2 * (1 - kr) * kr / kg * c * 65536));
    }
    const bool hasAlpha = !frame.alpha.empty();
    // bits() may detach the image, so it is called once here, before the threads start, and they
    // write through the plain pointer.
    uchar* bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();

    parallelRows(oh, [&](int a, int b) {
        for (int j = a; j < b; ++j) {
            const int sy = j * s;
            const uint8_t* yRow = frame.y.data() + size_t(sy) * w;
            const uint8_t* cbRow = frame.cb.data() + size_t(sy / 2) * cw;
            const uint8_t* crRow = frame.cr.data() + size_t(sy / 2) * cw;
            const uint8_t* aRow = hasAlpha ? frame.alpha.data() + size_t(sy) * w : nullptr;
            uint32_t* dst = reinterpret_cast<uint32_t*>(bits + j * bpl);
            for (int i = 0; i < ow; ++i) {
                const int sx = i * s;
                const int32_t yy = tY[yRow[sx]];
                const int cbv = cbRow[sx / 2], crv = crRow[sx / 2];
                int r = std::clamp((yy + tCrR[crv] + 32768) >> 16, 0, 255);
                int g = std::clamp((yy + tCbG[cbv] + tCrG[crv] + 32768) >> 16, 0, 255);
                int bl = std::clamp((yy + tCbB[cbv] + 32768) >> 16, 0, 255);
                uint32_t a8 = 255;
                // The image format wants colours multiplied by alpha: 200 at alpha 128 becomes
                // (200 * 128 + 127) / 255 = 100. Opaque pixels skip the step, as it would not
                // change them.
                if (aRow && aRow[sx] != 255) {
                    a8 = aRow[sx];
                    r = (r * int(a8) + 127) / 255;
                    g = (g * int(a8) + 127) / 255;
                    bl = (bl * int(a8) + 127) / 255;
                }
                dst[i] = a8 << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(bl);
            }
        }
    });
    return img;
}

bool mfAvailable()
{
    return avAvailable();
}

QString mfMissingText()
{
    return L("Windows Media Foundation is missing for %1 (Windows N edition). Please install the \"Media Feature "
             "Pack\" (Windows Settings > Optional features > Add a feature) and restart the PC.")
        .arg(toolInfo().name);
}

// Nothing to start per thread here; the guard only marks where a thread decodes.
MfThread::MfThread() = default;
MfThread::~MfThread() = default;

MfAudio::MfAudio() = default;
MfAudio::~MfAudio() = default;

bool MfAudio::open(const QString& path, QString* error, int track)
{
    if (!mfAvailable()) {
        if (error) *error = mfMissingText();
        return false;
    }
    // The reader is built locally and stored at the very end, so a failed open on a new object
    // leaves it null and read() answers 0.
    auto r = std::make_unique<AvAudioReader>();
    if (r->openFile(QFile::encodeName(path).toStdString(), isMp4Family(path)) != AvAudioOpen::Ok) {
        if (error) *error = L("Audio: file not readable");
        return false;
    }
    const AvAudioOpen sel = r->selectTrack(track);
    // These two results return without an error text, so the caller's string stays as it was.
    if (sel == AvAudioOpen::NoTrack || sel == AvAudioOpen::NotReadable) return false;
    codec = audioCodecName(r->formatTag);
    if (sel != AvAudioOpen::Ok) {
        if (error) *error = L("Windows cannot decode the audio (%1)").arg(codec);
        return false;
    }
    rate = AvAudioReader::kRate;
    channels = r->channels;
    if (rate < 1 || channels < 1) return false;
    stream = uint32_t(r->stream);
    reader = std::move(r);
    return true;
}

int MfAudio::read(std::vector<float>& out, long long& time)
{
    out.clear();
    if (!reader) return 0;
    int64_t t = 0;
    const int r = reader->read(out, t);
    // The caller's time changes only together with a block; at the end or on an error it keeps its
    // old value.
    if (r == 1) time = t;
    return r;
}

std::vector<uint32_t> audioStreams(AvInput* input)
{
    std::vector<uint32_t> out;
    if (!input) return out;
    for (int i : input->audioStreams()) out.push_back(uint32_t(i));
    return out;
}

QString audioCodecName(uint32_t formatTag)
{
    switch (formatTag) {
    case 0x0001: return QStringLiteral("PCM");
    case 0x0003: return QStringLiteral("PCM float");
    case 0x0055: return QStringLiteral("MP3");
    case 0x00FF:
    case 0x1610: return QStringLiteral("AAC");
    case 0x0161:
    case 0x0162: return QStringLiteral("WMA");
    case 0x2000: return QStringLiteral("AC-3");
    case 0x704F: return QStringLiteral("Opus");
    case 0xF1AC: return QStringLiteral("FLAC");
    // An unlisted tag still gets a name, with its number in lower-case hex.
    default: return L("Audio 0x%1").arg(QString::number(formatTag, 16));
    }
}

bool isImageFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("png") || suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

bool isMp4Family(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("mp4") || suffix == QLatin1String("m4v") || suffix == QLatin1String("mov") ||
           suffix == QLatin1String("3gp");
}

} // namespace velk
