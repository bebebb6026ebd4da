/*
 * Runs the measurements that are asked for on the command line and prints their findings as text
 * lines, each led by a tag such as AUDIO or RESULT. runCli passes the arguments to runMode, which
 * picks the mode and returns -1 when none is asked for. For "--measure" and "--align", audioPart
 * decodes the sound, finds the beeps and fits them to the pattern. "--measure" also scans the
 * pictures on a Scanner's thread meanwhile, and measureReport joins that thread before it combines
 * both. "--pan" is a separate path through panCli.
 */
#include "Cli.h"

#include "AudioLoad.h"
#include "Channel.h"
#include "Localize.h"
#include "LumaScan.h"
#include "Media.h"
#include "PanCore.h"
#include "SourceMf.h"
#include "SyncCore.h"

#include <QElapsedTimer>
#include <QPolygonF>

#include <atomic>
#include <new>
#include <cmath>
#include <thread>

namespace ondrix {

namespace {

// Fixed notation with a decimal point, whatever the locale.
QString num(double v, int decimals, int width = 0)
{
    // The width is a minimum: num(3.14159, 1, 6) gives "3.1" after three spaces, and a longer text
    // is kept whole.
    return QString::number(v, 'f', decimals).rightJustified(width, QLatin1Char(' '));
}

QString memoryText()
{
    return velk::L("Not enough memory - the recording is too long. Please use a shorter recording.");
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The value after the first occurrence of an option; null when the option is the last argument.
QString valueOf(const QStringList& args, const QString& option, bool* present = nullptr)
{
    // `present` tells a missing option from one without a value, since both return a null string.
    const int i = args.indexOf(option);
    if (present)
        *present = i >= 0;
    if (i < 0 || i + 1 >= args.size())
        return QString();
    return args.at(i + 1);
}

// The "--quad" value: false when it is given but does not hold 8 numbers.
bool parseQuad(const QStringList& args, QPolygonF& quad, bool& hasQuad)
{
    // No "--quad", or an empty value, counts as success with hasQuad false, so callers must look
    // at both results.
    hasQuad = false;
    const QString quadText = valueOf(args, QStringLiteral("--quad"));
    if (quadText.isEmpty())
        return true;
    const QStringList parts = quadText.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 8)
        return false;
    // The numbers pair up as x,y in the order given: "0,0,100,0,100,50,0,50" becomes the corners
    // (0,0), (100,0), (100,50), (0,50).
    for (int k = 0; k < 8; k += 2)
        quad << QPointF(parts[k].toDouble(), parts[k + 1].toDouble());
    hasQuad = true;
    return true;
}

// The picture scan of "--measure", run on its own thread while the sound is decoded: the two share no
// state, and decoding the pictures is the longest step of the measurement.
struct Scanner {
    // scan, error and ok are written by the thread without a lock, so they may be read only after
    // it is joined.
    LumaScan scan;
    QString error;
    bool ok = false;
    QElapsedTimer clock;
    // The one member both threads touch while the scan runs, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;

    // The thread keeps its own copy of the path but only the pointers to the quad and to this
    // Scanner, so both must stay alive and in place until the join.
    void start(const QString& path, const QPolygonF* quad)
    {
        clock.start();
        thread = std::thread([this, path, quad] {
            velk::MfThread mfThread;
            try {
                // The callback answers false once the destructor has set `stop`, which lets a scan
                // nobody waits for end early.
                ok = scanVideo(path, quad, scan, &error, [this](double) { return !stop.load(); });
            } catch (const std::bad_alloc&) {
                // An exception that leaves a thread's function ends the process, and runCli's
                // handler cannot catch it from another thread. So the failure is turned into ok
                // and error here, and the partial scan is dropped first to give memory back.
                ok = false;
                scan = LumaScan();
                error = memoryText();
            }
        });
    }
    // Reached with the scan still running when the sound part fails. Destroying a joinable
    // std::thread would end the process, so the scan is told to stop and then awaited; after
    // measureReport's join there is nothing left to do.
    ~Scanner()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

// Needs a scanner that was started, as joining a thread that never ran throws. runMode ensures
// this by coming here only under the conditions that started it.
int measureReport(const QPolygonF* quad, Scanner& scanner, const std::vector<double>& beeps,
                  const SoundDamage& damage)
{
    scanner.thread.join();
    const std::vector<double> clean = cleanBeeps(beeps, damage);
    MeasureResult r = measureScanned(scanner.scan, scanner.ok, scanner.error, clean, quad, scanner.clock);
    // The measurement saw only the clean beeps, so the number left out is passed on separately: 40
    // beeps with 37 clean give 3.
    noteSoundDamage(r, damage, int(beeps.size() - clean.size()));
    // Only a recording with damaged pictures has this line.
    if (r.damagedPictures > 0) {
        out(QStringLiteral("DAMAGE Bild: %1 von %2 Bildern beschaedigt (%3 vom Decoder gemeldet), nicht verwendet")
                .arg(r.damagedPictures)
                .arg(r.pictures)
                .arg(r.reportedPictures));
    }
    if (quad) {
        out(QStringLiteral("AREA Viereck (innere Haelfte)"));
    } else if (r.areaFound) {
        out(QStringLiteral("AREA auto %1x%2 bei (%3,%4), gemessen innen %5x%6 bei (%7,%8), Helligkeitsspanne %9")
                .arg(r.area.width()).arg(r.area.height()).arg(r.area.left()).arg(r.area.top())
                .arg(r.inner.width()).arg(r.inner.height()).arg(r.inner.left()).arg(r.inner.top())
                .arg(r.lumaSpan));
    }
    if (r.width > 0) {
        out(QStringLiteral("VIDEO marks=%1 fps=%2 eigeneBilder=%3 fps (Rechenzeit %4 s)")
                .arg(r.flashes).arg(num(r.fps, 2), num(r.pictureRate, 1), num(r.seconds, 2)));
    }
    const PairResult& p = r.pairs;
    for (const PairLine& line : p.lines) {
        // The lead-in flag comes first, so an early pair is shown as "Vorlauf" even if it is also
        // an inlier.
        const char* kind = line.early ? "Vorlauf" : line.inlier ? "Treffer" : "daneben";
        out(QStringLiteral("  Bild %1 s: %2 ms %3")
                .arg(num(line.time, 3, 7), num(line.delayMs, 1, 6), QLatin1String(kind)));
    }
    if (!p.lines.empty())
        out(QStringLiteral("LEADIN %1 Paare vor %2 s nicht gezaehlt").arg(p.early).arg(num(6.0, 1)));
    if (p.used > 0) {
        // The first arg fills %1; the call with five texts then fills %2 to %6 in one pass.
        out(QStringLiteral("PAIRS %1 Paare, Streuung %2 ms; Ton minus Bild: Mittel %3 ms, Median %4 ms, "
                           "Spanne %5 .. %6 ms")
                .arg(p.used)
                .arg(num(p.sd, 1), num(p.mean, 1), num(p.median, 1), num(p.min, 1), num(p.max, 1)));
    }
    // A failed measurement ends here, after the lines above have shown what was found; only a good
    // one gets a RESULT line.
    if (!r.ok) {
        out(QStringLiteral("ERROR ") + r.error);
        return 1;
    }
    const double stdErr = meanSpreadMs(p);
    // Placeholders stand in the order %1..%6, %8, %7; each is filled by its own number.
    QString line = QStringLiteral("RESULT delay=%1 ms (Treffer %2/%3 Paare, %4 Tonmarken, Streuung je Marke "
                                  "%5 ms, Mittel +-%6 ms, Vorlauf %8 Paare) -> Feld %7 ms");
    line.replace(QLatin1String("%1"), num(r.delayMs, 1))
        .replace(QLatin1String("%2"), QString::number(p.inliers))
        .replace(QLatin1String("%3"), QString::number(p.used))
        .replace(QLatin1String("%4"), QString::number(r.beeps))
        .replace(QLatin1String("%5"), num(p.inlierSd, 1))
        .replace(QLatin1String("%6"), num(stdErr, 1))
        .replace(QLatin1String("%7"), QString::number(std::llround(r.delayMs)))
        .replace(QLatin1String("%8"), QString::number(p.early));
    out(line);
    return 0;
}

} // namespace

void out(const QString& line)
{
    velk::writeStdoutLine(line.toUtf8());
}

// Returns false only after printing an ERROR line. A fit that fails is no error: it is printed as
// ok=0 and the result is still true. `beeps` receives all beeps, those in damaged sound too, so a
// caller must filter them with `damage`, which may be null.
bool audioPart(const QString& path, int track, std::vector<double>& beeps, SoundDamage* damage)
{
    QElapsedTimer clock;
    clock.start();
    velk::MfThread mfThread;

    // The sound is decoded from the source that was opened for the description: one open, one decoder set-up.
    // Its pictures are not read beyond the first, so the picture decoder starts no threads.
    QString error;
    std::unique_ptr<velk::MediaSource> source = velk::openMfSource(path, &error, nullptr, true);
    if (!source) {
        out(QStringLiteral("ERROR ") + oneLine(error));
        return false;
    }
    const velk::MediaInfo& info = source->info;
    out(QStringLiteral("INFO codec=%1 size=%2x%3 fps=%4 dur=%5 audioTracks=%6 avShiftMs=%7")
            .arg(info.codec).arg(info.width).arg(info.height)
            .arg(num(info.fps, 2), num(info.duration, 3))
            .arg(source->audioTracks)
            .arg(num(source->avShift * 1000.0, 2)));

    AudioData audio;
    const bool loaded = loadAudioFrom(*source, track, audio, &error);
    // Releases the source before the memory-hungry search. `info` refers into it and must not be
    // used from here on.
    source.reset();
    if (!loaded) {
        out(QStringLiteral("ERROR Ton: ") + oneLine(error));
        return false;
    }
    const qint64 t1 = clock.elapsed();
    // The samples of all channels are counted together: 960000 samples in 2 channels are 480000
    // per channel, or 10 s at 48000 per second. Zero channels give 0 instead of a division by
    // zero.
    const double seconds =
        audio.channels > 0 ? double(qint64(audio.samples.size()) / audio.channels) / 48000.0 : 0.0;
    // Only the mono sum is searched: the record's memory goes back before the search takes its own.
    std::vector<float> mono = audio.mono();
    // Swapping with an empty vector frees the memory at once; clear() would keep the capacity.
    std::vector<int16_t>().swap(audio.samples);
    beeps = findChirps(mono, audio.t0, {});
    std::vector<float>().swap(mono);
    // Beeps in damaged sound lie where the sound says nothing reliable; the fit leaves them out too.
    const std::vector<double> clean = cleanBeeps(beeps, audio.damage);
    const AlignResult fit = alignToPattern(clean);

    // Tracks count from 0 inside and from 1 in the output. The second time covers all that follows
    // decoding: the mono sum, the search and the fit.
    out(QStringLiteral("AUDIO track=%1 channels=%2 t0=%3 dur=%4 chirps=%5 (Ton %6 s, Chirps %7 s)")
            .arg(track + 1).arg(audio.channels)
            .arg(num(audio.t0, 4), num(seconds, 3))
            .arg(beeps.size())
            .arg(num(t1 / 1000.0, 2), num(clock.elapsed() / 1000.0 - t1 / 1000.0, 2)));
    // Only a recording whose sound decoded with errors has this line.
    if (audio.damage.errors > 0) {
        out(QStringLiteral("DAMAGE Ton: %1 Fehler, %2 s beschaedigt, %3 von %4 Tonmarken darin nicht verwendet")
                .arg(audio.damage.errors)
                .arg(num(audio.damage.seconds(), 3))
                .arg(beeps.size() - clean.size())
                .arg(beeps.size()));
    }
    if (damage)
        *damage = audio.damage;
    out(QStringLiteral("ALIGN ok=%1 offset=%2 s matched=%3/%4 firstMark=%5 sd=%6 ms")
            .arg(fit.ok ? 1 : 0)
            .arg(num(fit.offset, 4))
            .arg(fit.matched).arg(fit.count).arg(fit.firstMark + 1)
            .arg(num(fit.sdMs, 1)));
    return true;
}

// Returns 1 both for a failed analysis and for one that ran but is not measurable; the latter
// still prints its pairs and a RESULT line.
int panCli(const QString& path)
{
    velk::MfThread mfThread;
    const PanResult r = analysePan(path, {});
    out(QStringLiteral("VIDEO frames=%1 lumaLeft=%2..%3 flips=%4")
            .arg(r.frames).arg(num(r.lumaMin, 1), num(r.lumaMax, 1)).arg(r.videoFlips.size()));
    out(QStringLiteral("AUDIO channels=%1 t0=%2 s windows=%3 loud=%4 peak=%5 dB flips=%6")
            .arg(r.channels).arg(num(r.audioStart, 4)).arg(r.windows).arg(r.loud)
            .arg(num(r.peakDb, 1)).arg(r.audioFlips.size()));
    if (!r.ok) {
        out(QStringLiteral("ERROR ") + oneLine(r.error));
        return 1;
    }
    for (const PanPair& p : r.pairs) {
        const QString side = p.left ? QStringLiteral("L") : QStringLiteral("R");
        if (p.matched) {
            out(QStringLiteral("  Bild %1 s -> %2, Ton %3 s: %4 ms")
                    .arg(num(p.videoTime, 3, 7), side, num(p.audioTime, 3, 7), num(p.delayMs, 0, 5)));
        } else {
            out(QStringLiteral("  Bild %1 s -> %2: kein Tonwechsel").arg(num(p.videoTime, 3, 7), side));
        }
    }
    out(QStringLiteral("SIDES right=%1 ms (%2 hits) left=%3 ms (%4 hits) R-L=%5 ms%6")
            .arg(num(r.medianRight, 1)).arg(r.hitsRight).arg(num(r.medianLeft, 1)).arg(r.hitsLeft)
            .arg(num(r.rightMinusLeft, 1), r.oneSided ? QStringLiteral(" ONE-SIDED") : QString()));
    QString line = QStringLiteral("RESULT %1 median=%2 ms value=%3 ms range=%4..%5 ms spread=+-%6 ms "
                                  "outliers=%7 hits=%8/%9 (Rechenzeit %10 s)");
    // %10 is filled last, so that %1 does not eat its first digit.
    line.replace(QLatin1String("%10"), QStringLiteral("\x01"));
    // With "%10" still in the text, this step would turn it into "ok0". The control character
    // holding its place occurs in none of the values filled in.
    line.replace(QLatin1String("%1"), r.measurable ? QStringLiteral("ok") : QStringLiteral("NOT-MEASURABLE"))
        .replace(QLatin1String("%2"), num(r.median, 1))
        .replace(QLatin1String("%3"), QString::number(r.valueMs))
        .replace(QLatin1String("%4"), num(r.min, 0))
        .replace(QLatin1String("%5"), num(r.max, 0))
        .replace(QLatin1String("%6"), num(r.spread, 0))
        .replace(QLatin1String("%7"), QString::number(r.outliers))
        .replace(QLatin1String("%8"), QString::number(r.hits))
        .replace(QLatin1String("%9"), QString::number(r.videoFlipCount))
        .replace(QStringLiteral("\x01"), num(r.seconds, 2));
    out(line);
    return r.measurable ? 0 : 1;
}

namespace {
int runMode(const QStringList& args);
} // namespace

// A recording too long (or with a corrupt length) for memory ends the mode with the memory text, not the process.
int runCli(const QStringList& args)
{
    try {
        return runMode(args);
    } catch (const std::bad_alloc&) {
        // Unwinding has already destroyed runMode's locals, so a running scan is joined and its
        // memory is back before this text is built.
        out(QStringLiteral("ERROR ") + memoryText());
        return 1;
    }
}

namespace {

// "--pan" wins over the other modes. Returns -1 for no mode, 2 for wrong usage, 1 for a failure
// and 0 for success.
int runMode(const QStringList& args)
{
    if (args.isEmpty())
        return -1;
    bool pan = false;
    const QString panFile = valueOf(args, QStringLiteral("--pan"), &pan);
    if (pan) {
        if (args.indexOf(QStringLiteral("--pan")) + 1 >= args.size()) {
            out(QStringLiteral("usage: --pan <file>"));
            return 2;
        }
        return panCli(panFile);
    }
    bool measureMode = false, alignMode = false;
    const QString measureFile = valueOf(args, QStringLiteral("--measure"), &measureMode);
    const QString alignFile = valueOf(args, QStringLiteral("--align"), &alignMode);
    if (!measureMode && !alignMode)
        return -1;
    // With both options given, the file of "--measure" is read, but the run stays an "--align"
    // run: no picture scan, and the end after the sound.
    const QString path = measureMode ? measureFile : alignFile;
    if (path.isEmpty()) {
        out(QStringLiteral("usage: --measure <file> [--track n] [--quad x1,y1,...,x4,y4] | --align <file> "
                           "[--track n]"));
        return 2;
    }
    bool present = false;
    QString trackText = valueOf(args, QStringLiteral("--track"), &present);
    if (!present)
        trackText = QStringLiteral("1");
    bool isInt = false;
    const int value = trackText.toInt(&isInt, 10);
    // "3" gives index 2; "1", "0", negative numbers and text that is no number all give 0, the
    // first track.
    const int track = isInt && value > 1 ? value - 1 : 0;

    // With "--measure" alone the pictures are scanned meanwhile; a bad "--quad" is reported after the sound.
    QPolygonF quad;
    bool hasQuad = false;
    const bool quadOk = parseQuad(args, quad, hasQuad);
    // Declared after `quad`, so it is destroyed before it: its destructor joins the thread while
    // the quad it points to still exists.
    Scanner scanner;
    if (!alignMode && quadOk)
        scanner.start(path, hasQuad ? &quad : nullptr);

    std::vector<double> beeps;
    SoundDamage damage;
    // On this return the scanner's destructor stops the scan and waits for it.
    if (!audioPart(path, track, beeps, &damage))
        return 1;
    if (alignMode)
        return 0;
    if (!quadOk) {
        out(QStringLiteral("ERROR --quad braucht 8 Zahlen"));
        return 2;
    }
    return measureReport(hasQuad ? &quad : nullptr, scanner, beeps, damage);
}

} // namespace

} // namespace ondrix
