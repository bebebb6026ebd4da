#pragma once
// The sync tool's windows as the start-up joins them, without runtime and host: view, menu, settings panel,
// shell and result window, the handlers of load and Auto-Sync, and the four stand-alone rows.
#include "HostRoad.h"
#include "SyncTool.h"

#include "FullView.h"
#include "Localize.h"
#include "RecGen.h"
#include "SettingsPanel.h"
#include "ToolShell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QScreen>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

struct SyncWindows {
    SyncRun run;
    std::unique_ptr<velk::QuadView> view;
    Menu* menu = nullptr;
    velk::SettingsPanel* panel = nullptr;
    std::unique_ptr<velk::ToolShell> shell;
    ResultWindow* result = nullptr;

    SyncWindows()
    {
        velk::g_lang = 1;
        gStreamFps = 60;
        gFpsKnown = false;
        view = std::make_unique<velk::QuadView>(4, false, true);
        view->resize(1920, 1080);
        menu = new Menu;
        panel = new velk::SettingsPanel;
        shell = std::make_unique<velk::ToolShell>(view.get(), menu, panel);
        result = new ResultWindow;
        run.view = view.get();
        run.menu = menu;
        run.shell = shell.get();
        run.panel = panel;
        run.result = result;
        shell->onRelayout = [this] { refreshViews(run); };
        menu->onChange = [this] { refreshViews(run); };
        installAutoSync(run);
        installLoad(run);
        installWindowHandlers(run);
        defaultRows(run);
    }

    ~SyncWindows()
    {
        run.autoJob.cancel();
        delete menu; // joins the rows' jobs and players
        delete panel;
        delete result;
        shell.reset();
        view.reset();
        gStreamFps = 60;
        gFpsKnown = false;
    }
};

// Saves a picture of the window under $ONDRIX_SHOTS (not set: nothing), named after the screen height so that
// runs at 1080 and 2160 lines sit side by side.
inline void saveShot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ONDRIX_SHOTS");
    if (dir.isEmpty() || !w)
        return;
    QDir().mkpath(dir);
    const int h = w->screen() ? w->screen()->geometry().height() : 0;
    w->grab().save(QStringLiteral("%1/%2-%3.png").arg(dir, name).arg(h));
}

// Processes events until done() or the limit (ms); returns done().
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline void settle(int ms = 50)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Answers every modal box that opens (OK / Escape) and keeps their texts.
struct BoxAnswerer {
    QStringList texts;
    QTimer timer;
    BoxAnswerer()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                texts.append(box->text());
                box->accept();
            }
        });
        timer.start();
    }
};

// Marks of the reference schedule in the test recordings: its first 16 s, enough for a unique fit.
constexpr int kTestMarks = 15;

inline std::vector<double> testMarks()
{
    const std::vector<double>& all = ondrix::patternTimes();
    return std::vector<double>(all.begin(), all.begin() + kTestMarks);
}

// The start of the reference schedule filmed with a known delay, 320x180 at 60 fps, MP4.
inline std::string writeSyncRecording(const recgen::TempDir& dir, const std::string& name, double delayMs,
                                      double clipStart, int fps = 60)
{
    recgen::SyncPattern p;
    p.marks = testMarks();
    p.delayMs = delayMs;
    p.clipStart = clipStart;
    recgen::Recording desc = recgen::syncRecording(p);
    desc.picture.fpsNum = fps;
    const std::string path = dir.file(name);
    std::string error;
    EXPECT_TRUE(recgen::write(desc, path, &error)) << error;
    return path;
}
