// The window start-up of the program: application, runtime and windows, their wiring, the view refresh, the
// hosted or stand-alone showing, the event loop and the end sequence.
#include "SyncTool.h"

#include "Channel.h"
#include "FullView.h"
#include "HostRoad.h"
#include "Localize.h"
#include "Media.h"
#include "Style.h"
#include "ToolRuntime.h"
#include "ToolShell.h"
#include "SettingsPanel.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
// Held outside SyncRun because showMessage receives no run to look it up in; setUnattended is the
// way other files reach it.
bool gUnattended = false;
} // namespace

void setUnattended(bool on)
{
    gUnattended = on;
}

void showMessage(QWidget* parent, const QString& title, const QString& text)
{
    if (gUnattended) {
        // Nobody would answer the box: the text goes to the error output as one line.
        QString line = title + QStringLiteral(": ") + text;
        // A text such as "path\n\nreason" becomes "path  reason", so one message stays one line of
        // output.
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
        return;
    }
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setStyleSheet(velk::messageBoxSheet());
    // exec runs a nested event loop: queued row updates, timers and channel messages can still
    // arrive while the box is open. A caller should therefore have its state complete before it
    // calls showMessage, as applyFailure does.
    box.exec();
}

// Asks each shown player for the picture at the transport position and takes whatever picture that
// player holds now. The requested one may arrive later and then needs another refresh; the
// self-test repeats the call until the players have settled.
void refreshViews(SyncRun& run)
{
    Menu* m = run.menu;
    velk::QuadView* view = run.view;
    if (!m || !view)
        return;

    // A black picture in the recording's proportions, used while a player has none. It is kept in
    // row.image and rebuilt only when the wanted size changes. A recording of unknown width
    // returns row.image as it is, possibly null.
    auto placeholder = [](SRow& row, int maxWidth) -> QImage {
        const int w0 = row.info.width;
        if (w0 <= 0)
            return row.image;
        int w = w0;
        if (maxWidth > 0 && maxWidth < w)
            w = maxWidth;
        // 1920x1080 held to a width of 960 gives 960 * 1080 / 1920 = 540. The 64-bit product
        // cannot overflow for int sizes, and the lower bound of 1 keeps a very flat picture from
        // rounding to height 0, which would make a null image.
        const int h = std::max(1, int(qint64(w) * row.info.height / w0));
        if (row.image.size() != QSize(w, h)) {
            row.image = QImage(w, h, QImage::Format_RGB32);
            row.image.fill(Qt::black);
        }
        return row.image;
    };

    QList<velk::Tile> tiles;
    QString key;
    const int r = m->autoRow;
    // On the Auto-Sync page the view shows this one row, editable, with no width limit and without
    // the delay shift even when delaysOn is set.
    if (r >= 0 && r < 4) {
        SRow& row = m->rows[r];
        QImage picture;
        if (row.player) {
            row.player->request(m->pos + m->rangeStart + row.offset, 0);
            picture = row.player->image();
        }
        if (picture.isNull())
            picture = placeholder(row, 0);
        tiles.append(velk::Tile{picture, r});
        view->active = r;
        view->editable = true;
        view->update();
        key = QStringLiteral("a%1").arg(r);
    } else {
        view->editable = false;
        view->active = -1;
        view->update();
        QList<int> visible;
        for (int i : m->shownRows)
            if (i >= 0 && i < m->rowCount && m->rows[i].loaded)
                visible.append(i);
        // Two or more pictures are each requested at no more than half the view's width: three
        // rows in a view 1920 wide ask for 960 each.
        int maxWidth = view->width();
        if (visible.size() > 1)
            maxWidth /= 2;
        for (int i : visible) {
            SRow& row = m->rows[i];
            QImage picture;
            if (row.player) {
                // From timeline position to the recording's own time: pos 5, rangeStart -2 and
                // offset 3.5 give 6.5 s. With delays on, the row's shift is then subtracted, so a
                // positive shift shows an earlier picture.
                double t = m->pos + m->rangeStart + row.offset;
                if (m->delaysOn)
                    t -= delayShift(row.delay, m->contextLoaded != 0);
                row.player->request(t, maxWidth);
                picture = row.player->image();
            }
            if (picture.isNull())
                picture = placeholder(row, maxWidth);
            tiles.append(velk::Tile{picture, i});
            key += QStringLiteral("%1,").arg(i);
        }
    }
    view->setTiles(tiles);
    // The key names the rows on view, "a1" for the Auto-Sync page or "0,2," for two rows.
    // Comparing it makes dodge run when that set changes, not at every refresh during playback.
    if (key != run.viewKey) {
        run.viewKey = key;
        if (run.shell)
            run.shell->dodge();
    }
}

namespace {

bool haveDisplay()
{
    // A variable that is set but empty counts as missing.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

} // namespace

// Runs more than once in a normal run, at aboutToQuit and again in the end sequence, so every step
// must bear repeating. It uses run.menu unchecked and has to come before that pointer is cleared.
void stopEverything(SyncRun& run)
{
    run.autoJob.cancel();
    Menu* m = run.menu;
    m->stopPlayback();
    for (SRow& row : m->rows) {
        if (row.job)
            row.job->cancel();
        if (row.player)
            row.player->close();
    }
}

void installWindowHandlers(SyncRun& run)
{
    // Restoring brings back only the menu; the panel and the result window stay hidden, and
    // playback does not resume.
    run.view->onMinimized = [&run](bool minimized) {
        if (minimized) {
            run.menu->playing = false;
            run.menu->hide();
            run.panel->hide();
            run.result->hide();
        } else {
            run.menu->show();
            run.menu->raise();
        }
    };
    run.panel->onLanguage = [&run](int language) {
        velk::g_lang = language;
        Menu* m = run.menu;
        // Without a context the names are the translated defaults and must follow the language;
        // with one they are left alone.
        if (!m->contextLoaded)
            for (int i = 0; i < m->rowCount; ++i)
                m->rows[i].name = velk::L("Video %1").arg(i + 1);
        m->rebuild();
        refreshViews(run);
        // The result window is rebuilt from the stored result to change its language. The row's
        // name is copied in again because it may just have been translated.
        if (run.result->isVisible() && run.lastResultRow >= 0 && run.lastResultRow < m->rowCount) {
            run.lastResult.name = m->rows[run.lastResultRow].name;
            run.result->build(velk::U(m->screen()), run.lastResult);
        }
    };
}

int runWindows(const velk::ToolInfo& info, int argc, char** argv)
{
    if (!haveDisplay()) {
        std::fputs("Ondrix: no display to open the windows on (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is not "
                   "set); use --measure, --align or --pan on the command line.\n",
                   stderr);
        return 1;
    }

    // QApplication can abort the process when it finds no usable platform, hence the display check
    // before it.
    auto app = std::make_unique<QApplication>(argc, argv);
    {
        const QIcon icon = QFileIconProvider().icon(QFileInfo(QCoreApplication::applicationFilePath()));
        if (!icon.isNull())
            QApplication::setWindowIcon(icon);
    }

    auto runtime = std::make_unique<velk::ToolRuntime>(info);
    // Another running instance is a normal outcome, so the exit code is 0.
    if (!runtime->claimSingleInstance())
        return 0;
    if (!velk::mfAvailable()) {
        showMessage(nullptr, info.name, velk::mfMissingText());
        return 1;
    }

    // The handlers below capture run by reference. The windows, shell and runtime that hold them
    // are destroyed in the end sequence, before run leaves scope.
    SyncRun run;
    auto view = std::make_unique<velk::QuadView>(4, false, true);
    auto* menu = new Menu;
    auto* panel = new velk::SettingsPanel;
    auto shell = std::make_unique<velk::ToolShell>(view.get(), menu, panel);
    auto* result = new ResultWindow;
    run.runtime = runtime.get();
    run.view = view.get();
    run.menu = menu;
    run.shell = shell.get();
    run.panel = panel;
    run.result = result;

    shell->onRelayout = [&run] { refreshViews(run); };
    menu->onChange = [&run] { refreshViews(run); };
    installAutoSync(run); // page switch, corners, start and take-over
    installLoad(run);

    auto keys = std::make_unique<velk::TransportKeys>();
    keys->view = view.get();
    keys->menu = menu;
    app->installEventFilter(keys.get());

    shell->wire();
    velk::stackOver(result, view.get()); // the result window comes up over the full-screen pictures

    installWindowHandlers(run);

    run.args = QCoreApplication::arguments();
    defaultRows(run);
    applyCommandLineContext(run);

    runtime->wire(*shell, panel);

    runtime->onStartContext = [&run](const QJsonObject& c) { handleStartContext(run, c); };
    menu->onRecord = [&run](int row) { recordRow(run, row); };
    if (runtime->channel) {
        runtime->channel->onMessage = [&run](const QJsonObject& m) { handleChatMessage(run, m); };
        // After the end of input nothing starts: the tools stop first, then the runtime says "bye" and quits.
        auto runtimeClosed = runtime->channel->onClosed;
        runtime->channel->onClosed = [&run, runtimeClosed] {
            handleHostClosed(run);
            if (runtimeClosed)
                runtimeClosed();
        };
    }
    menu->onPassDelay = [&run](int row) { passDelay(run, row); };

    int code = 0;
    if (run.args.contains(QStringLiteral("--selftest"))) {
        code = runSelfTest(run);
    } else {
        // Direct, because a queued call made as the loop ends might not be delivered any more.
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(), [&run] {
            stopEverything(run);
            shutdownPanWindow(run);
        }, Qt::DirectConnection);

        velk::Channel* channel = runtime->channel;
        if (channel && channel->connected) {
            auto runtimeStart = channel->onStart;
            channel->onStart = [&run, runtimeStart](const QJsonObject& m) { handleStart(run, runtimeStart, m); };
            // If no start has been shown within three seconds, the windows open anyway, so a
            // silent host does not leave the tool invisible. With app as context object, the timer
            // cannot fire after the application is gone.
            QTimer::singleShot(3000, app.get(), [&run] {
                if (run.startShown)
                    return;
                run.startShown = true;
                run.runtime->show(*run.shell, run.menu);
            });
        } else {
            runtime->show(*shell, menu);
        }
        // A quit asked while a box waited before the loop (the host gone, a refusal) must still end the run.
        if (!runtime->quitAsked)
            code = app->exec();
    }

    // End sequence.
    run.args.clear();
    run.pendingPanLoads.clear();
    run.closedText.clear();
    run.hostRoot.clear();
    // The key filter holds plain pointers to the view and the menu, so it goes before both.
    keys.reset();
    run.viewKey.clear();
    deletePanWindow(run);
    run.autoJob.cancel();
    run.lastResult = SyncResult{};
    // The rows' jobs and players must not post into a loop that is gone.
    stopEverything(run);
    // From here each pointer in run is cleared before its object is destroyed: a handler called
    // during the destruction then finds null, which refreshViews checks for view, menu and shell.
    // The shell goes first, as it was built on the view, menu and panel.
    run.shell = nullptr;
    shell.reset();
    run.view = nullptr;
    view.reset();
    run.runtime = nullptr;
    runtime.reset();
    // The windows that live for the whole run go before the application object, which must outlive them.
    run.result = nullptr;
    delete result;
    run.panel = nullptr;
    delete panel;
    run.menu = nullptr;
    delete menu;
    app.reset();
    return code;
}
