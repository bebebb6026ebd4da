// "--selftest FILE... [--shot PNG]": the whole sync tool without a window on the screen. Loads the files into
// the rows as the load button would, reports the rows, serves pictures at five time points, checks the sound
// clock and ends with its verdict.
#include "SyncTool.h"

#include "Channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>

#include <algorithm>
#include <functional>

namespace {

bool waitFor(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done() || clock.elapsed() >= limitMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void say(const QString& line)
{
    velk::writeStdoutLine(line.toUtf8());
}

QString num(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

} // namespace

int runSelfTest(SyncRun& run)
{
    Menu* m = run.menu;
    // A box of a failed load would wait for a person: in the self-test it is printed instead.
    run.unattended = true;
    setUnattended(true);

    QStringList files;
    const int at = run.args.indexOf(QStringLiteral("--selftest"));
    for (int i = at + 1; i < run.args.size() && files.size() < 4; ++i) {
        if (run.args[i].startsWith(QStringLiteral("--")))
            break;
        files.append(run.args[i]);
    }
    const int n = int(files.size());
    int failures = 0;

    // Load, into rows 0 .. n-1 as the load button would.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i)
        if (m->onLoad)
            m->onLoad(i, files[i], 0);
    // Wait until no row is loading any more: a file that cannot be opened ends its load with a failure
    // instead of holding the run for the whole limit.
    waitFor(
        [&] {
            for (int i = 0; i < n; ++i)
                if (m->rows[i].loading)
                    return false;
            return true;
        },
        60000);
    bool allLoaded = true;
    for (int i = 0; i < n; ++i)
        allLoaded = allLoaded && m->rows[i].loaded;
    if (!allLoaded)
        failures = 1;
    say(QStringLiteral("LOAD %1 in %2 s").arg(allLoaded ? QStringLiteral("ok") : QStringLiteral("FEHLER"),
                                               num(clock.elapsed() / 1000.0, 2)));

    for (int i = 0; i < n; ++i) {
        const SRow& r = m->rows[i];
        say(QStringLiteral("ROW %1 %2: %3x%4 %5 fps dur=%6 tracks=%7 audio=%8 chirps=%9 align=%10 off=%11 s "
                           "(Marken %12/%13)")
                .arg(i + 1)
                .arg(QFileInfo(r.path).fileName())
                .arg(r.info.width)
                .arg(r.info.height)
                .arg(num(r.info.fps, 2))
                .arg(num(r.info.duration, 3))
                .arg(r.trackCount)
                .arg(r.audio ? 1 : 0)
                .arg(r.marks.size())
                .arg(r.align.ok ? 1 : 0)
                .arg(num(r.offset, 4))
                .arg(r.align.matched)
                .arg(r.align.count));
    }

    const double d = std::max(0.0, m->duration());
    say(QStringLiteral("TIMELINE gStart=%1 gEnd=%2 dauer=%3 s, Lautsprecher Zeile %4")
            .arg(num(m->rangeStart, 3), num(m->rangeEnd, 3), num(d, 3))
            .arg(m->listenRow + 1));

    const double points[5] = {0, 5, d / 2, 1, d - 0.5};
    for (double t : points) {
        m->pos = t;
        QElapsedTimer c;
        c.start();
        refreshViews(run);
        const bool served = waitFor(
            [&] {
                refreshViews(run);
                for (int r : m->shownRows)
                    if (r >= 0 && r < 4 && m->rows[r].player && !m->rows[r].player->settled())
                        return false;
                return true;
            },
            5000);
        QString line = QStringLiteral("T=%1 s (%2 ms):").arg(num(t, 2)).arg(c.elapsed());
        for (int r : m->shownRows) {
            if (r < 0 || r > 3)
                continue;
            const SRow& row = m->rows[r];
            double p = m->rangeStart + t + row.offset;
            if (m->delaysOn)
                p -= delayShift(row.delay, m->contextLoaded != 0);
            const QImage img = row.player ? row.player->image() : QImage();
            const QString pic = img.isNull() ? QStringLiteral("vor Anfang/kein Bild")
                                             : QStringLiteral("%1x%2, Bild t=%3")
                                                   .arg(img.width())
                                                   .arg(img.height())
                                                   .arg(num(row.player->imageTime(), 4));
            line += QStringLiteral(" [%1: Bildzeit %2 s (Muster %3), %4]")
                        .arg(r + 1)
                        .arg(num(p, 3), num(p - row.offset, 3), pic);
        }
        if (!served) {
            line += QStringLiteral(" ZEITUEBERSCHREITUNG");
            ++failures;
        }
        say(line);
    }

    // Sound clock: silence from position 0 for 1.5 s.
    m->audioOut.setSource(nullptr, 0);
    m->audioOut.start(0);
    QElapsedTimer soundClock;
    soundClock.start();
    waitFor([] { return false; }, 1500);
    double position = -1;
    const bool valid = m->audioOut.clock(position);
    if (!valid)
        ++failures;
    say(QStringLiteral("AUDIO Uhr %1: %2 s nach %3 s Echtzeit %4")
            .arg(valid ? QStringLiteral("ok") : QStringLiteral("FEHLER"), num(position, 3),
                 num(soundClock.elapsed() / 1000.0, 3), m->audioOut.error()));
    m->audioOut.stop();

    const int shot = run.args.indexOf(QStringLiteral("--shot"));
    if (shot >= 0 && shot + 1 < run.args.size()) {
        m->rebuild();
        m->grab().save(run.args[shot + 1]);
    }

    stopEverything(run);

    setUnattended(false);
    if (failures == 0) {
        say(QStringLiteral("SELFTEST: OK"));
        return 0;
    }
    say(QStringLiteral("SELFTEST: %1 FEHLER").arg(failures));
    return 1;
}
