// Loading a recording into a row: the row is prepared on the GUI thread, the row's job opens the file,
// decodes its sound and finds and fits the beeps, and every outcome comes back as a queued row update that
// counts only while the row still has the load generation of its start.
#include "SyncTool.h"

#include "FullView.h"
#include "Locale.h"
#include "Localize.h"

#include <QDir>
#include <QMetaObject>

#include <atomic>
#include <new>

namespace {

struct LoadResult {
    velk::MediaInfo info;
    double avShift = 0;
    int audioTracks = 0;
    std::shared_ptr<const ondrix::AudioData> audio;
    std::vector<double> beeps;
    ondrix::AlignResult align;
    int track = 0;
    QString audioError;
    QString path;
};

// Runs update on row `index` on the GUI thread, only while the row still has `generation`.
void postRow(Menu* menu, int index, int generation, std::function<void(SRow&)> update)
{
    QMetaObject::invokeMethod(
        menu,
        [menu, index, generation, update = std::move(update)] {
            if (index < 0 || index > 3)
                return;
            SRow& row = menu->rows[index];
            if (row.loadGeneration != generation)
                return;
            update(row);
        },
        Qt::QueuedConnection);
}

void applyResult(Menu* menu, int r, const LoadResult& res)
{
    SRow& row = menu->rows[r];
    row.loading = false;
    row.loaded = true;
    row.info = res.info;
    row.avShift = res.avShift;
    row.audioTracks = res.audioTracks;
    row.trackCount = res.audioTracks;
    row.track = res.track;
    row.audio = res.audio;
    row.marks = res.beeps;
    row.align = res.align;
    row.offset = row.align.ok ? row.align.offset : 0;
    row.autoTaken = false;

    if (!row.player)
        row.player = new ondrix::VideoPlayer([menu] {
            if (menu->onChange)
                menu->onChange();
        });
    if (!row.player->worker.joinable())
        row.player->open(row.path);

    if (row.audio) {
        const int l = menu->listenRow;
        if (l < 0 || l >= 4 || !menu->rows[l].audio)
            menu->listenRow = r;
    }
    if (!menu->shownRows.contains(r) && menu->shownRows.size() < 4)
        menu->shownRows.append(r);
    menu->updateRange();
    menu->setRowProgress(r, -1, QString());
    menu->rebuild();
    if (menu->onChange)
        menu->onChange();
    if (!res.audioError.isEmpty() && res.info.hasAudio)
        showMessage(menu, velk::L("Load recording"),
                    velk::L("The audio cannot be read:") + QLatin1Char('\n') + res.audioError);
}

void applyFailure(Menu* menu, int r, const QString& error)
{
    SRow& row = menu->rows[r];
    const QString path = row.path;
    row.loading = false;
    row.path.clear();
    menu->setRowProgress(r, -1, QString());
    menu->rebuild();
    // The path may come from the host, of any length: shortened for the box.
    showMessage(menu, velk::L("Load recording"),
                velk::hostShown(QDir::toNativeSeparators(path)) + QStringLiteral("\n\n") + error);
}

// The load job's body; it touches nothing of the menu but through postRow.
void loadWork(Menu* menu, int r, int generation, const QString& path, int track,
              const std::atomic<bool>& cancelled)
{
    QString error;
    bool hevcMissing = false;
    LoadResult res;
    res.path = path;
    res.track = track;
    // One open serves the description and the sound; the picture decoder starts no threads for its first
    // picture (the frame player opens its own source).
    std::unique_ptr<velk::MediaSource> src = velk::openMfSource(path, &error, &hevcMissing, true);
    {
        if (!src) {
            if (hevcMissing)
                error += QStringLiteral("\n\n") + velk::L("(Microsoft Store: \"HEVC Video Extensions\")");
            postRow(menu, r, generation, [menu, r, error](SRow&) { applyFailure(menu, r, error); });
            return;
        }
        res.info = src->info;
        res.avShift = src->avShift;
        res.audioTracks = src->audioTracks;
    }

    const QString audioLabel = velk::L("Audio");
    const QString marksLabel = velk::L("Marks");
    auto lastPercent = std::make_shared<int>(-1);
    auto progress = [menu, r, generation, lastPercent, &cancelled](double fraction, double scale, double base,
                                                                    const QString& label) {
        const int percent = int((scale * fraction + base) * 100);
        if (percent != *lastPercent) {
            *lastPercent = percent;
            const QString status = QStringLiteral("%1 … %2 %").arg(label).arg(percent);
            postRow(menu, r, generation, [menu, r, percent, status](SRow&) {
                menu->setRowProgress(r, percent / 100.0, status);
            });
        }
        return !cancelled.load();
    };

    if (res.info.hasAudio) {
        auto data = std::make_shared<ondrix::AudioData>();
        QString audioError;
        const bool ok = ondrix::loadAudioFrom(*src, track, *data, &audioError, [&](double f) {
            return progress(f, 0.6, 0.0, audioLabel);
        });
        src.reset(); // the decoders are not needed for the beep search
        if (!ok) {
            if (cancelled)
                return;
            res.audioError = audioError.isEmpty() ? QStringLiteral("internal error") : audioError;
        } else {
            const std::vector<float> mono = data->mono();
            res.beeps = ondrix::findChirps(mono, data->t0, [&](double f) {
                return progress(f, 0.4, 0.6, marksLabel);
            });
            if (cancelled)
                return;
            // Beeps in damaged sound would place the recording by what the damage made of them.
            res.align = ondrix::alignToPattern(ondrix::cleanBeeps(res.beeps, data->damage));
            res.audio = std::move(data);
        }
    }
    postRow(menu, r, generation, [menu, r, res](SRow&) { applyResult(menu, r, res); });
}

} // namespace

void installLoad(SyncRun& run)
{
    Menu* menu = run.menu;
    velk::QuadView* view = run.view;
    menu->onLoad = [menu, view](int r, const QString& path, int track) {
        if (r < 0 || r > 3)
            return;
        menu->stopPlayback();
        menu->updateTransport();

        SRow& row = menu->rows[r];
        const bool same = row.loaded && row.path == path;
        ++row.loadGeneration;
        if (!same) {
            row.loaded = false;
            row.audio.reset();
            row.marks.clear();
            row.align = ondrix::AlignResult{};
            row.offset = 0;
            row.autoTaken = false;
            row.applied = false;
            row.trackCount = 0;
            row.track = 0;
            if (row.player)
                row.player->close();
            menu->shownRows.removeAll(r);
            menu->cornerCount[r] = 0;
            if (view)
                view->resetQuad(r);
            if (menu->listenRow == r)
                menu->listenRow = -1;
            menu->updateRange();
        }
        row.path = path;
        row.loading = true;
        menu->setRowProgress(r, 0, velk::L("opening") + QStringLiteral(" …"));
        menu->rebuild();
        if (menu->onChange)
            menu->onChange();

        const int generation = row.loadGeneration;
        row.job->start(
            [menu, r, generation, path, track](const std::atomic<bool>& cancelled) {
                loadWork(menu, r, generation, path, track, cancelled);
            },
            [menu, r, generation](const QString& error) {
                postRow(menu, r, generation, [menu, r, error](SRow&) { applyFailure(menu, r, error); });
            });
    };
}
