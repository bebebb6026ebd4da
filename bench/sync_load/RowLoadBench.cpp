// Loading a long 1080p recording into a row of the sync menu, as the load button does: the time until the
// row is loaded and aligned, the time until its first picture is shown, and the peak memory of the process.
// The GUI thread is sampled meanwhile: its longest stall says whether it stayed free.
//
//   bench_row_load [minutes (10)] [fps (30)] [recording to reuse or keep] [sound noise (0.01 full scale)]
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "HostRoad.h"
#include "SyncTool.h"

#include "FullView.h"
#include "BenchUtil.h"
#include "RecGen.h"
#include "SettingsPanel.h"
#include "ToolShell.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int fps = argc > 2 ? std::atoi(argv[2]) : 30;
    recgen::TempDir temp;
    const std::string path = argc > 3 && *argv[3] ? argv[3] : temp.file("long.mp4");
    const double soundNoise = argc > 4 ? std::atof(argv[4]) : 0.01;

    if (!std::filesystem::exists(path)) {
        // A long take by a 1080p camera with the clip played once, starting 20 s in.
        const recgen::Recording desc = bench::longTake(ondrix::patternTimes(), 20.0, minutes, fps, soundNoise);
        std::printf("writing %.1f min of 1920x1080 at %d fps ...\n", minutes, fps);
        std::fflush(stdout);
        // In a child process, so that the encoder's memory does not count below.
        if (!bench::writeInChild(desc, path))
            return 1;
    }

    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    setUnattended(true);

    SyncRun run;
    velk::QuadView view(4, false, true);
    view.resize(1920, 1080);
    auto* menu = new Menu;
    auto* panel = new velk::SettingsPanel;
    velk::ToolShell shell(&view, menu, panel);
    auto* result = new ResultWindow;
    run.view = &view;
    run.menu = menu;
    run.shell = &shell;
    run.panel = panel;
    run.result = result;
    menu->onChange = [&run] { refreshViews(run); };
    installAutoSync(run);
    installLoad(run);
    defaultRows(run);

    double peak, before;
    bench::residentMb(peak, before);
    bench::resetPeak();

    QElapsedTimer clock;
    clock.start();
    menu->onLoad(0, QString::fromStdString(path), 0);
    qint64 longestStall = 0;
    qint64 stallAt = 0;
    qint64 last = clock.elapsed();
    double loadedAt = -1, pictureAt = -1;
    while (clock.elapsed() < 600000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = clock.elapsed();
        if (now - last > longestStall) {
            longestStall = now - last;
            stallAt = now;
        }
        last = now;
        const SRow& row = menu->rows[0];
        if (loadedAt < 0 && !row.loading)
            loadedAt = now / 1000.0;
        if (loadedAt >= 0 && pictureAt < 0 && row.player && row.player->settled() && !row.player->image().isNull())
            pictureAt = now / 1000.0;
        if (loadedAt >= 0 && pictureAt >= 0)
            break;
    }
    double now;
    bench::residentMb(peak, now);
    const SRow& row = menu->rows[0];
    std::printf("loaded              %7.2f s   (%zu beeps, %d matched, aligned %s, offset %.4f s)\n", loadedAt,
                row.marks.size(), row.align.matched, row.align.ok ? "yes" : "no", row.offset);
    std::printf("first picture       %7.2f s\n", pictureAt);
    std::printf("peak memory         %7.1f MB (+%.1f MB over the idle windows), now %.1f MB\n", peak, peak - before,
                now);
    std::printf("longest GUI stall   %7lld ms (ending at %.2f s)\n", (long long)longestStall, stallAt / 1000.0);
    run.autoJob.cancel();
    delete menu;
    return row.loaded ? 0 : 1;
}
