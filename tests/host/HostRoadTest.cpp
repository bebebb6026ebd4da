// The host road of the sync tool in-process: contexts and their rows, the command-line context, start
// messages of both modes, chat loads, and the record and apply requests of the rows, with the test as host.
#include "HostSide.h"
#include "SyncFixture.h"

#include "PanWindow.h"
#include "Style.h"
#include "IconButton.h"
#include "Locale.h"
#include "ToolRuntime.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

using hosttest::HostSide;
using hosttest::pumpFor;
using hosttest::pumpUntil;

namespace {

// Two characters, the dot and a space. Status texts are compared with this prefix in front, and
// the shortening test cuts it off again with mid(2).
const QString kDot = QStringLiteral("\u25cf ");

// Answers modal boxes with the button of the given text ("Yes", "No"), or OK; keeps title and text.
struct Answerer {
    // Compared for equality with each button's text. An empty or unmatched answer falls through to
    // accept(), which is how the tests that only want a message closed use it.
    QString answer;
    // One "title | text" entry for each box, added before the box is answered. A test that waits
    // for an entry may therefore still be a moment ahead of the effect of the click.
    QStringList seen;
    QString shot; // set: the next box is saved as a picture of this name
    QTimer timer;
    explicit Answerer(const QString& a = QString()) : answer(a)
    {
        timer.setInterval(20);
        // A box that runs its own event loop holds up the code that opened it, but timers keep
        // firing inside that loop, so the answer can come from here. The timer is a member, so the
        // connection ends with the Answerer and the captured pointer does not outlive it.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle() + QStringLiteral(" | ") + box->text();
            // The name is taken out before the picture is made, so one name gives one picture and
            // a later box is not saved over it.
            if (!shot.isEmpty())
                hosttest::shoot(box, std::exchange(shot, QString()));
            for (QAbstractButton* b : box->buttons())
                if (b->text() == answer) {
                    b->click();
                    // Without this return the loop would go on over the buttons of an answered box
                    // and then accept it as well.
                    return;
                }
            box->accept();
        });
        timer.start();
    }
};

// The name key is left out when empty, not sent as an empty string. Rows built this way take the
// path where the id doubles as the shown name, hence expectations such as "cam1/cam1/0".
QJsonObject row(const QString& id, int delay = 0, const QString& name = QString())
{
    QJsonObject r{{QStringLiteral("id"), id}, {QStringLiteral("delay"), delay}};
    if (!name.isEmpty())
        r[QStringLiteral("name")] = name;
    return r;
}

// Rows, session and 60 fps are written each time, the source only if given. A test that needs a
// context without one of the first three builds its object by hand.
QJsonObject context(const QJsonArray& rows, bool session = true, const QString& source = QString())
{
    QJsonObject c{{QStringLiteral("rows"), rows}, {QStringLiteral("session"), session}, {QStringLiteral("fps"), 60}};
    if (!source.isEmpty())
        c[QStringLiteral("source")] = source;
    return c;
}

// Clicks the n-th enabled toolkit button with this icon in the window, as the user would.
bool clickIcon(QWidget* w, velk::Icon icon, int n)
{
    // The search goes over plain widgets and picks the buttons by dynamic_cast. Disabled buttons
    // are counted too, so n stays tied to the position in child order: with two record buttons
    // disabled, n = 1 still means the second one, and the result is false.
    QList<velk::IconButton*> found;
    for (QWidget* c : w->findChildren<QWidget*>())
        if (auto* b = dynamic_cast<velk::IconButton*>(c); b && b->icon == icon)
            found << b;
    if (n >= found.size() || !found[n]->isEnabled())
        return false;
    found[n]->click();
    return true;
}

// Writes each row as "id/name/delay", for example "cam1/cam1/500", so one comparison covers all
// three. It stops at rowCount; what lies in the slots behind it is not compared.
QStringList ids(const Menu* m)
{
    QStringList out;
    for (int i = 0; i < m->rowCount; ++i)
        out << m->rows[i].id + QLatin1Char('/') + m->rows[i].name + QLatin1Char('/') + QString::number(m->rows[i].delay);
    return out;
}

velk::ToolInfo toolInfo()
{
    velk::ToolInfo info;
    info.name = QStringLiteral("Ondrix");
    info.version = QStringLiteral("1.0");
    return info;
}

// The sync windows with a runtime whose channel is the test's pipe pair.
struct HostedSync {
    // Members are destroyed in reverse order, so the host side, which owns the channel, must stay
    // first: the runtime and the windows that use the channel are then gone before it is.
    HostSide host;
    SyncWindows win;
    velk::ToolRuntime runtime{toolInfo()};
    // Another name for win.run, not a second object, so win has to be declared above it.
    SyncRun& run = win.run;

    explicit HostedSync(bool withChannel = true)
    {
        // The run gets its runtime in both variants. Without a channel the runtime's channel is
        // simply not set, and the row handlers below have to cope with that.
        run.runtime = &runtime;
        if (withChannel)
            runtime.channel = host.channel.get();
        // Buttons in the menu end up in these two callbacks, and tests also call them directly to
        // get past a disabled button.
        run.menu->onRecord = [this](int r) { recordRow(run, r); };
        run.menu->onPassDelay = [this](int r) { passDelay(run, r); };
        if (withChannel) {
            host.channel->onMessage = [this](const QJsonObject& m) { handleChatMessage(run, m); };
            runtime.onStartContext = [this](const QJsonObject& c) { handleStartContext(run, c); };
            // handleStart decides what becomes of a start. The callback passed to it keeps the
            // message and then hands its context to the runtime's handler, so the size of
            // runtimeStarts counts the starts that got through; refused starts and pan starts do
            // not show up there.
            host.channel->onStart = [this](const QJsonObject& m) {
                handleStart(run, [this](const QJsonObject& s) { runtimeStarts << s; runtime.onStartContext(s.value("context").toObject()); }, m);
            };
        }
    }
    ~HostedSync()
    {
        // Has to come first: the members are still alive in the destructor body, so the pan window
        // goes while the channel and the runtime exist.
        deletePanWindow(run);
        runtime.channel = nullptr; // the test's, not the runtime's
    }
    QList<QJsonObject> runtimeStarts;
};

} // namespace

TEST(HostContext, ContextRows)
{
    SyncWindows w;
    Menu* m = w.menu;
    struct Case {
        const char* name;
        QJsonObject c;
        QStringList rows;
        int sourceRow;
        double fps;
    };
    // With the flag set, delayGS is the value that counts: 800 is held to the upper limit of 500.
    // Had the plain delay been read, the row would show 20.
    QJsonObject gs{{"fps", 50}, {"gs", true},
                   {"rows", QJsonArray{QJsonObject{{"id", "cam1"}, {"delayGS", 800}, {"delay", 20}}}}};
    // The source is the second entry, so sourceRow must be 1. The first row has no name and shows
    // its id, the second shows the name it was given.
    QJsonObject two{{"source", "cam2"},
                    {"rows", QJsonArray{row("cam1"), QJsonObject{{"id", "cam2"}, {"name", "Cam Two"}}}}};
    // The entry with the empty id is skipped and takes no slot, so a to d fill the four rows and e
    // is dropped.
    QJsonArray six{row(""), row("a"), row("b"), row("c"), row("d"), row("e")};
    // Such doubles do not fit an int, so they must be limited before any conversion: -1e300
    // becomes -1000, 1e18 becomes 500, and 1e300 fps becomes 1000. The delay "12" is a string, not
    // a number, and counts as 0.
    QJsonObject huge{{"rows", QJsonArray{row("x", 0), QJsonObject{{"id", "y"}, {"delay", -1e300}},
                                        QJsonObject{{"id", "z"}, {"delay", "12"}}, QJsonObject{{"id", "w"}, {"delay", 1e18}}}},
                     {"fps", 1e300}};
    const Case cases[] = {
        {"green screen delay clamped", gs, {"cam1/cam1/500"}, 0, 50},
        {"source row and name", two, {"cam1/cam1/0", "cam2/Cam Two/0"}, 1, 60},
        {"only a source", {{"source", "cam3"}}, {"cam3/cam3/0"}, 0, 60},
        {"first four with an id", {{"rows", six}}, {"a/a/0", "b/b/0", "c/c/0", "d/d/0"}, 0, 60},
        {"host numbers out of range", huge, {"x/x/0", "y/y/-1000", "z/z/0", "w/w/500"}, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same windows, so each one also shows that the rows, source row and
        // frame rate of the case before are fully replaced.
        applyContext(w.run, c.c);
        EXPECT_EQ(ids(m), c.rows);
        EXPECT_EQ(m->sourceRow, c.sourceRow);
        EXPECT_EQ(m->contextLoaded, 1);
        EXPECT_DOUBLE_EQ(gStreamFps, c.fps);
    }
    // An empty context, or one with fps 0: 60 fps and the stand-alone rows.
    applyContext(w.run, QJsonObject{{"fps", 0}});
    // gStreamFps is global and still holds 1000 from the last case, so 60 here proves a reset and
    // not a leftover. gFpsKnown tells this fallback apart from a host that really named 60.
    EXPECT_DOUBLE_EQ(gStreamFps, 60);
    EXPECT_FALSE(gFpsKnown);
    EXPECT_EQ(m->contextLoaded, 0);
    EXPECT_EQ(ids(m), (QStringList{"/Video 1/0", "/Video 2/0", "/Video 3/0", "/Video 4/0"}));
}

TEST(HostContext, CommandLineContext)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("ctx.json"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(context({row("fromFile")})).toJson());
    // Closing writes out the buffered bytes; the code under test opens the file again by its name.
    f.close();
    const QString notJson = dir.filePath(QStringLiteral("bad.json"));
    QFile b(notJson);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    // Valid JSON, but an array. This gets past the parser and reaches the check for an object.
    b.write("[1,2]");
    b.close();

    struct Case {
        const char* name;
        QStringList args;
        QStringList rows;
    };
    // The stand-alone rows have names but no id, hence the empty part before the first slash.
    const QStringList standAlone{"/Video 1/0", "/Video 2/0", "/Video 3/0", "/Video 4/0"};
    // Two cases end with an option that has no value, so the reader must not step past the end of
    // the list. The case with the missing file also gives a source, and its expected rows show
    // that the source is not used as a substitute.
    const Case cases[] = {
        {"file wins over source", {"x", "--source", "s1", "--context", file}, {"fromFile/fromFile/0"}},
        {"context without file", {"x", "--source", "s1", "--context"}, {"s1/s1/0"}},
        {"unreadable file changes nothing", {"x", "--context", dir.filePath("none.json"), "--source", "s1"}, standAlone},
        {"not an object: stand-alone rows", {"x", "--context", notJson}, standAlone},
        {"source without id", {"x", "--source"}, standAlone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New windows for each case: rows left from an earlier case would hide whether a failing
        // context really left the stand-alone rows alone.
        SyncWindows w;
        w.run.args = c.args;
        applyCommandLineContext(w.run);
        EXPECT_EQ(ids(w.menu), c.rows);
    }
}

TEST(HostContext, RenderDelayStartDropsQueuedPanLoads)
{
    HostedSync s;
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Mics"}, {"path", "/x/a.mp4"}});
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Captured"}, {"path", "/x/b.mp4"}});
    // Before a start the mode is not known, so pan loads can neither run nor be refused yet and
    // are kept in pendingPanLoads. The start below settles it, and both are reported in one line
    // with their count.
    ASSERT_TRUE(pumpUntil([&] { return s.run.pendingPanLoads.size() == 2; }));
    s.host.send({{"type", "start"}, {"root", "/host/root"}, {"context", context({row("cam1", 40)})}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: 2 pan load(s) ignored -- Ondrix runs in the render-delay mode")));
    EXPECT_TRUE(s.run.pendingPanLoads.isEmpty());
    EXPECT_TRUE(s.run.startShown);
    ASSERT_EQ(s.runtimeStarts.size(), 1);
    EXPECT_EQ(s.run.hostRoot, QStringLiteral("/host/root"));
    EXPECT_EQ(ids(s.run.menu), QStringList{"cam1/cam1/40"});

    // A pan load now is dropped with a warning naming its group; other types change nothing.
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "TalkVideo"}, {"path", "/x/c.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: pan load TalkVideo ignored -- Ondrix runs in the render-delay mode")));
    // The type is matched with its case: "Load" is not "load", so cam1 must stay without a
    // recording although the row exists.
    s.host.send({{"type", "Load"}, {"source", "cam1"}, {"path", "/x/d.mp4"}});
    s.host.send({{"type", "whatever"}});
    s.host.sendRaw("not json\n[1,2]\n");
    // Also serves as a barrier. Lines are read in the order sent, so once this one is reported,
    // the messages before it have been read and the checks that nothing changed mean something.
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("unreadable line from Vistrel: [1,2]")));
    EXPECT_FALSE(s.run.panWindow);
    EXPECT_FALSE(s.run.menu->rows[0].loaded);
    EXPECT_TRUE(s.run.pendingPanLoads.isEmpty());
}

TEST(HostContext, APanStartAfterARenderDelayStartIsIgnored)
{
    HostedSync s;
    s.host.send({{"type", "start"}, {"root", "/host/root"}, {"context", context({row("cam1", 40)})}});
    ASSERT_TRUE(pumpUntil([&] { return s.runtimeStarts.size() == 1; }));
    // The first start fixes the mode for the whole run. This one must leave no trace: no pan
    // window, the shell not suppressed, the old rows kept and no second entry in runtimeStarts.
    s.host.send({{"type", "start"}, {"root", "/other"}, {"context", QJsonObject{{"mode", "pan"}, {"session", true}}}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: pan start ignored -- Ondrix runs in the render-delay mode")));
    EXPECT_FALSE(s.run.panWindow);
    EXPECT_FALSE(s.runtime.shellSuppressed);
    EXPECT_EQ(ids(s.run.menu), QStringList{"cam1/cam1/40"});
    EXPECT_EQ(s.runtimeStarts.size(), 1);
    // Pan loads stay refused; a further render-delay start is handled as before.
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Mics"}, {"path", "/x/m.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: pan load Mics ignored -- Ondrix runs in the render-delay mode")));
    s.host.send({{"type", "start"}, {"root", "/host/two"}, {"context", context({row("cam2")})}});
    ASSERT_TRUE(pumpUntil([&] { return s.runtimeStarts.size() == 2; }));
    EXPECT_EQ(ids(s.run.menu), QStringList{"cam2/cam2/0"});
    EXPECT_EQ(s.run.hostRoot, QStringLiteral("/host/two"));
    // Relies on takeLog having removed the line it matched above, since the refused pan start
    // contains this text too. What remains would be a refusal of the second render-delay start.
    EXPECT_TRUE(s.host.logTexts().filter(QStringLiteral("start ignored")).isEmpty());
}

TEST(HostContext, PanStartOpensThePanWindowAndReplaysLoads)
{
    recgen::TempDir dir;
    recgen::PanPattern p;
    // Both sides get the same delay of 60 ms and the gaps are all equal, so the analysis further
    // down has one clear answer, checked to within 5 ms.
    p.delayLeftMs = p.delayRightMs = 60;
    p.minGap = p.maxGap = 1.0;
    p.flips = 10;
    ASSERT_TRUE(recgen::write(recgen::panRecording(p), dir.file("pan.mp4")));

    HostedSync s;
    // Set to a value other than the expected 2, so that the check after the start shows a change.
    velk::g_level = 1;
    // The root that replaces the marker in the path arrives only with the start message. A queued
    // load must therefore keep the marker and have it resolved when it is replayed.
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Mics"}, {"path", "%VistrelRoot%/pan.mp4"}});
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "TalkVideo"}, {"path", "%VistrelRoot%/pan.mp4"}});
    ASSERT_TRUE(pumpUntil([&] { return s.run.pendingPanLoads.size() == 2; }));
    // The value -40 for mics has to appear as the current value of row 0, which shows that the
    // context reaches the window's rows and not just the log line.
    const QJsonObject pan{{"mode", "pan"}, {"setup", "Desk"}, {"option", 3}, {"session", true},
                          {"values", QJsonObject{{"mics", -40}}}};
    s.host.send({{"type", "start"}, {"root", QString::fromStdString(dir.path)}, {"lang", "fr"}, {"menuSize", 99},
                 {"monitor", 7}, {"context", pan}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: pan mode, setup Desk, option 3, session 1, video1 1")));
    ASSERT_TRUE(s.run.panWindow);
    EXPECT_TRUE(s.runtimeStarts.isEmpty()); // the runtime's start handler is not called in pan mode
    EXPECT_TRUE(s.runtime.shellSuppressed);
    EXPECT_TRUE(s.run.startShown);
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(velk::g_level, 2); // held to the largest size
    EXPECT_TRUE(s.run.panWindow->isVisible());
    EXPECT_FALSE(s.run.menu->isVisible());
    EXPECT_EQ(s.run.panWindow->rows[0].current, -40);
    EXPECT_TRUE(s.run.pendingPanLoads.isEmpty());

    // Both queued loads are analysed, in order; the second waited for the first.
    ondrix::PanWindow* w = s.run.panWindow;
    // Results alone are not enough: activeRow below 0 says that no row is working any more. The
    // limit is long because the two analyses run one after the other.
    ASSERT_TRUE(pumpUntil([&] { return w->rows[0].hasResult && w->rows[1].hasResult && w->activeRow < 0; }, 60000));
    EXPECT_NEAR(w->rows[0].result.valueMs, 60, 5);
    const QStringList logs = s.host.logTexts();
    const QStringList chat = logs.filter(QStringLiteral("pan load (chat)"));
    ASSERT_EQ(chat.size(), 2);
    EXPECT_TRUE(chat[0].startsWith(QStringLiteral("Ondrix: pan load (chat) Mics -> ")));
    EXPECT_TRUE(chat[1].startsWith(QStringLiteral("Ondrix: pan load (chat) TalkVideo -> ")));
    // The wait is reported once, when the second load finds the first one active, and not again
    // while it stays queued.
    EXPECT_EQ(logs.filter(QStringLiteral("Ondrix: pan load TalkVideo waits -- Mics is still working")).size(), 1);

    // A sync load is ignored in a pan run; a second pan start keeps the window.
    s.host.send({{"type", "load"}, {"source", "cam1"}, {"path", "/x/d.mp4"}});
    // Option and session are left out here, and the log line shows what stands in for them: -1 and
    // 0. The same window pointer with a new setup means the window was updated, not built again.
    s.host.send({{"type", "start"}, {"context", QJsonObject{{"mode", "pan"}, {"setup", "Other"}}}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: pan mode, setup Other, option -1, session 0, video1 1")));
    EXPECT_EQ(s.run.panWindow, w);
    EXPECT_EQ(w->setup, QStringLiteral("Other"));
    EXPECT_EQ(s.host.logTexts().filter(QStringLiteral("Ondrix: load")).size(), 0);

    // A render-delay start cannot turn the pan run back: the sync windows stay hidden, nothing is applied,
    // and the host is told.
    s.host.send({{"type", "start"}, {"lang", "de"}, {"context", context({row("cam1")})}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: render-delay start ignored -- Ondrix runs in the pan mode")));
    s.host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Captured"}, {"path", "/x/none.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: pan load (chat) Captured -> ")));
    // The result is not checked. The wait just lets the load of the missing file finish, so that
    // the checks and the teardown meet a window at rest.
    pumpUntil([&] { return w->activeRow < 0; }, 30000);
    EXPECT_TRUE(s.runtimeStarts.isEmpty());
    EXPECT_FALSE(s.run.menu->isVisible());
    EXPECT_NE(s.run.menu->rows[0].id, QStringLiteral("cam1")); // its context is not applied
    // Still 2 from the "fr" of the first start; the "de" of the refused start must not get
    // through, as a refusal covers the whole message and not just its context.
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_TRUE(w->isVisible());
    // Language and size are shared by all tests in the process, so they go back to 1 here.
    velk::g_lang = 1;
    velk::g_level = 1;
}

TEST(HostContext, SyncChatLoads)
{
    recgen::TempDir dir;
    writeSyncRecording(dir, "cam1.mp4", 40, 0.5);
    HostedSync s;
    s.host.send({{"type", "start"}, {"root", QString::fromStdString(dir.path)},
                 {"context", context({row("cam1"), row("cam2")})}});
    // The stand-alone menu has four rows, so a count of two shows that the start's context has
    // been applied.
    ASSERT_TRUE(pumpUntil([&] { return s.run.menu->rowCount == 2; }));

    // Into the source's row, the root of the start message in place of the marker.
    const QString native = QDir::toNativeSeparators(QString::fromStdString(dir.file("cam1.mp4")));
    s.host.send({{"type", "load"}, {"source", "cam1"}, {"path", "%VistrelRoot%/cam1.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: load %1 -> cam1").arg(native)));
    ASSERT_TRUE(pumpUntil([&] { return s.run.menu->rows[0].loaded; }, 30000));

    // No row for the source (or the green-screen variant of a row) and no context: a warning.
    s.host.send({{"type", "load"}, {"source", "cam9"}, {"path", "/x/9.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: load %1 -- no row and no context, ignored")
                                   .arg(QDir::toNativeSeparators("/x/9.mp4"))));
    // A row is found by its id together with this flag. cam1 exists without it, so the load finds
    // no row, and since the message brings no context there is nothing to build one from.
    s.host.send({{"type", "load"}, {"source", "cam1"}, {"gs", true}, {"path", "/x/g.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: load %1 -- no row and no context, ignored")
                                   .arg(QDir::toNativeSeparators("/x/g.mp4"))));
    // Empty source or path: nothing at all.
    s.host.send({{"type", "load"}, {"path", "/x/n.mp4"}});

    // A new context while a recording is loaded: the question; No keeps everything.
    QJsonObject gsCtx = context({row("cam7")});
    gsCtx[QStringLiteral("gs")] = true;
    {
        // Each answer has its own block: the timer of the first Answerer must be gone before the
        // next question comes, or it would answer that one with No as well.
        Answerer no(QStringLiteral("No"));
        s.host.send({{"type", "load"}, {"source", "cam7"}, {"gs", true}, {"path", "%VistrelRoot%/cam1.mp4"},
                     {"context", gsCtx}});
        ASSERT_TRUE(pumpUntil([&] { return !no.seen.isEmpty(); }));
        // The text is noted before the button is clicked. The extra time lets the answer take
        // effect, so the checks below see the state after No and not the one during the question.
        pumpFor(50);
        EXPECT_EQ(no.seen[0], QStringLiteral("Sync recording | A sync recording for cam7 (Green Screen) came in via "
                                             "chat.\n\nSwitch the view? The loaded recordings will be closed."));
        EXPECT_EQ(s.run.menu->rowCount, 2);
        EXPECT_TRUE(s.run.menu->rows[0].loaded);
    }
    {
        Answerer yes(QStringLiteral("Yes"));
        s.host.send({{"type", "load"}, {"source", "cam7"}, {"gs", true}, {"path", "%VistrelRoot%/cam1.mp4"},
                     {"context", gsCtx}});
        ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: load %1 -> cam7").arg(native)));
        EXPECT_EQ(ids(s.run.menu), QStringList{"cam7/cam7/0"});
        EXPECT_TRUE(s.run.menu->gs);
        ASSERT_TRUE(pumpUntil([&] { return s.run.menu->rows[0].loaded; }, 30000));
    }

    // A running Auto-Sync is stopped by a chat load, with an info line.
    s.run.autoJob.start([](const std::atomic<bool>& c) { while (!c) std::this_thread::sleep_for(std::chrono::milliseconds(2)); }, {});
    const int runId = s.run.autoRunId;
    s.host.send({{"type", "load"}, {"source", "cam7"}, {"gs", true}, {"path", "%VistrelRoot%/cam1.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: a chat sync recording came in -- the running Auto-Sync was stopped")));
    EXPECT_FALSE(s.run.autoJob.running);
    // The run number must have moved on as well; by how much is left open.
    EXPECT_GT(s.run.autoRunId, runId);

    // A row that is recording keeps recording.
    s.run.menu->rows[0].recording = true;
    s.host.send({{"type", "load"}, {"source", "cam7"}, {"gs", true}, {"path", "/x/r.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: load %1 -- the row is recording, ignored")
                                   .arg(QDir::toNativeSeparators("/x/r.mp4"))));
    s.run.menu->rows[0].recording = false;
}

TEST(HostRequests, RecordRequestAndAnswers)
{
    recgen::TempDir dir;
    writeSyncRecording(dir, "rec.mp4", 30, 0.5);
    HostedSync s;
    Menu* m = s.run.menu;
    s.host.send({{"type", "start"}, {"root", QString::fromStdString(dir.path)},
                 {"context", context({row("cam1"), row("cam2")}, false)}});
    ASSERT_TRUE(pumpUntil([&] { return m->rowCount == 2; }));

    // No session: nothing.
    m->onRecord(0);
    EXPECT_FALSE(m->rows[0].recording);
    applyContext(s.run, context({row("cam1"), row("cam2")}));
    ASSERT_TRUE(clickIcon(m, velk::Icon::Record, 0));
    ASSERT_TRUE(m->rows[0].recording);
    // Gives the event loop time to bring the buttons up to date before the second one is tried.
    pumpFor(20);
    EXPECT_FALSE(clickIcon(m, velk::Icon::Record, 1)); // disabled while a row records
    EXPECT_EQ(m->rows[0].status, kDot + QStringLiteral("Recording \u2026"));
    QJsonObject req;
    ASSERT_TRUE(s.host.takeType(QStringLiteral("request"), &req));
    EXPECT_EQ(req.value("what").toString(), QStringLiteral("syncRecord"));
    EXPECT_EQ(req.value("source").toString(), QStringLiteral("cam1"));
    // The default is true on purpose: a missing or non-boolean field would then fail, so the
    // request has to carry an explicit false.
    EXPECT_EQ(req.value("gs").toBool(true), false);
    // Kept as a JSON value and sent back untouched, so the test does not depend on the type the
    // tool uses for its ids.
    const QJsonValue id = req.value("id");

    // One recording at a time.
    m->onRecord(1);
    EXPECT_FALSE(m->rows[1].recording);
    EXPECT_FALSE(s.host.takeType(QStringLiteral("request"), nullptr, 50));

    // 12 of 20 seconds left means 8 are done, and 8 / 20 gives the 0.4 expected below.
    s.host.send({{"type", "progress"}, {"id", id}, {"remaining", 12}, {"of", 20}});
    ASSERT_TRUE(pumpUntil([&] { return m->rows[0].progress > 0; }));
    EXPECT_EQ(m->rows[0].status, kDot + QStringLiteral("Recording, 12 s left"));
    EXPECT_DOUBLE_EQ(m->rows[0].progress, 0.4);
    // A total of 0 cannot be divided by, so the progress becomes -1, the value for "not known". A
    // text from the host takes the place of the built-in wording.
    s.host.send({{"type", "progress"}, {"id", id}, {"of", 0}, {"text", "Waiting for OBS"}});
    ASSERT_TRUE(pumpUntil([&] { return m->rows[0].status == kDot + QStringLiteral("Waiting for OBS"); }));
    EXPECT_EQ(m->rows[0].progress, -1);
    // The absurd number has no check of its own; it must merely do no harm. The message after it
    // has no numbers and brings back the plain text, which shows that both were handled.
    s.host.send({{"type", "progress"}, {"id", id}, {"remaining", 1e300}, {"of", 5}});
    s.host.send({{"type", "progress"}, {"id", id}});
    ASSERT_TRUE(pumpUntil([&] { return m->rows[0].status == kDot + QStringLiteral("Recording \u2026"); }));

    s.host.send({{"type", "reply"}, {"id", id}, {"ok", true}, {"path", "%VistrelRoot%/rec.mp4"}});
    ASSERT_TRUE(s.host.takeLog(QStringLiteral("Ondrix: syncRecord cam1 -> %1")
                                   .arg(QDir::toNativeSeparators(QString::fromStdString(dir.file("rec.mp4"))))));
    EXPECT_FALSE(m->rows[0].recording);
    ASSERT_TRUE(pumpUntil([&] { return m->rows[0].loaded; }, 30000));

    // A failed recording: a box with the host's text, or "(no details)".
    struct Case {
        const char* name;
        QJsonObject reply;
        QString box;
    };
    // The last two replies say ok but name no file. They must be treated as failures with a text
    // of their own, because there is nothing to load into the row.
    const Case cases[] = {
        {"text", {{"ok", false}, {"text", "Disk full"}}, QStringLiteral("Record | The sync recording failed:\nDisk full")},
        {"empty", {{"ok", false}}, QStringLiteral("Record | The sync recording failed:\n(no details)")},
        {"success without a file", {{"ok", true}},
         QStringLiteral("Record | The sync recording failed:\nVistrel did not name the recorded file.")},
        {"success with an empty file", {{"ok", true}, {"path", ""}},
         QStringLiteral("Record | The sync recording failed:\nVistrel did not name the recorded file.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer ok;
        // Row 1 is used because row 0 holds the recording loaded above. Each reply must free the
        // row again, or the next case could not send its request.
        m->onRecord(1);
        ASSERT_TRUE(s.host.takeType(QStringLiteral("request"), &req));
        QJsonObject reply = c.reply;
        reply[QStringLiteral("type")] = QStringLiteral("reply");
        reply[QStringLiteral("id")] = req.value("id");
        s.host.send(reply);
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen.isEmpty(); }));
        EXPECT_EQ(ok.seen, QStringList{c.box});
        EXPECT_FALSE(m->rows[1].recording);
        EXPECT_FALSE(m->rows[1].loading);
    }
    EXPECT_TRUE(s.host.logTexts().filter(QStringLiteral("syncRecord cam2")).isEmpty()) << "no load was started";

    // Rows replaced while a request is open: its answers change nothing and show nothing.
    {
        Answerer watch;
        m->onRecord(1);
        ASSERT_TRUE(s.host.takeType(QStringLiteral("request"), &req));
        // The new context again has two rows, so index 1 stays valid. An answer matched by index
        // alone would land on cam6; the empty status shows that it does not.
        applyContext(s.run, context({row("cam5"), row("cam6")}));
        s.host.send({{"type", "progress"}, {"id", req.value("id")}, {"remaining", 1}, {"of", 2}});
        s.host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", false}, {"text", "late"}});
        pumpFor(200);
        EXPECT_TRUE(watch.seen.isEmpty());
        EXPECT_TRUE(m->rows[1].status.isEmpty());
    }

    // The host closes with a recording open: the row is idle again, without a box.
    Answerer watch;
    m->onRecord(0);
    ASSERT_TRUE(s.host.takeType(QStringLiteral("request")));
    // The request is still open and will get no reply. The closing itself has to end it and free
    // the row, quietly, unlike a failure reported by the host.
    s.host.close();
    ASSERT_TRUE(pumpUntil([&] { return !m->rows[0].recording; }));
    pumpFor(100);
    EXPECT_TRUE(watch.seen.isEmpty());
}

TEST(HostRequests, RecordWithoutChannel)
{
    HostedSync s(false);
    applyContext(s.run, context({row("cam1")}));
    Answerer ok;
    s.run.menu->onRecord(0);
    ASSERT_TRUE(pumpUntil([&] { return !ok.seen.isEmpty(); }));
    EXPECT_EQ(ok.seen[0], QStringLiteral("Record | Without Vistrel (channel) Ondrix cannot record."));
    EXPECT_FALSE(s.run.menu->rows[0].recording);
    // Passing without a channel marks the row applied, nothing is sent.
    s.run.menu->onPassDelay(0);
    EXPECT_TRUE(s.run.menu->rows[0].applied);
}

TEST(HostRequests, PassDelayAndApplied)
{
    HostedSync s;
    Menu* m = s.run.menu;
    applyContext(s.run, context({row("cam1", -800), row("cam2", -500), row("cam3", 0), row("cam4", 500)}));
    // Just the first value changes on its way out: -800 is held to -500. The other rows sit on
    // both limits and at 0 and must be sent as they are.
    const int expected[4] = {-500, -500, 0, 500};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        if (r == 0)
            m->rows[0].delay = -800; // the row's own value may go below what is sent
        ASSERT_TRUE(clickIcon(m, velk::Icon::SendToHost, r));
        QJsonObject a;
        ASSERT_TRUE(s.host.takeType(QStringLiteral("apply"), &a));
        EXPECT_EQ(a.value("source").toString(), m->rows[r].id);
        EXPECT_EQ(a.value("delay").toInt(), expected[r]);
        // Sending is not enough to mark the row; that happens when the host answers with ok.
        // Without a channel the row is marked at once, as the test above shows.
        EXPECT_FALSE(m->rows[r].applied);
        s.host.send({{"type", "applied"}, {"id", a.value("id")}, {"ok", true}});
        ASSERT_TRUE(pumpUntil([&] { return m->rows[r].applied; }));
    }
    // The limit applies to the message alone. The row keeps its own -800 and is not overwritten
    // with the -500 that was sent.
    EXPECT_EQ(m->rows[0].delay, -800);

    struct Case {
        const char* name;
        QJsonObject answer;
        QStringList boxes;
    };
    // The box shows the host's text, or its error field when no text is given, and names the
    // source so that the user knows which row it concerns.
    const Case cases[] = {
        {"text", {{"ok", false}, {"text", "Source busy"}},
         {QStringLiteral("Apply | Vistrel did not apply the render delay (cam2):\nSource busy")}},
        {"error", {{"ok", false}, {"error", "E3"}},
         {QStringLiteral("Apply | Vistrel did not apply the render delay (cam2):\nE3")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answerer ok;
        m->onPassDelay(1);
        QJsonObject a;
        ASSERT_TRUE(s.host.takeType(QStringLiteral("apply"), &a));
        QJsonObject answer = c.answer;
        answer[QStringLiteral("type")] = QStringLiteral("applied");
        answer[QStringLiteral("id")] = a.value("id");
        s.host.send(answer);
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen.isEmpty(); }));
        EXPECT_EQ(ok.seen, c.boxes);
    }

    // An answer for rows that were replaced meanwhile, and the host going away: no change, no box.
    Answerer watch;
    m->onPassDelay(2);
    QJsonObject a;
    ASSERT_TRUE(s.host.takeType(QStringLiteral("apply"), &a));
    // Three rows again, so that index 2 still exists and a late answer matched by index alone
    // would wrongly mark camA as applied.
    applyContext(s.run, context({row("cam8"), row("cam9"), row("camA")}));
    s.host.send({{"type", "applied"}, {"id", a.value("id")}, {"ok", true}});
    pumpFor(100);
    EXPECT_FALSE(m->rows[2].applied);
    m->onPassDelay(0);
    ASSERT_TRUE(s.host.takeType(QStringLiteral("apply")));
    s.host.close();
    pumpFor(200);
    EXPECT_TRUE(watch.seen.isEmpty());
    EXPECT_FALSE(m->rows[0].applied);
}

TEST(HostRoad, NothingStartsAfterTheEndOfInput)
{
    recgen::TempDir dir;
    recgen::PanPattern p;
    p.flips = 10;
    ASSERT_TRUE(recgen::write(recgen::panRecording(p), dir.file("pan.mp4")));
    const QString file = QString::fromStdString(dir.file("pan.mp4"));

    // A pan run: one analysis running, one load waiting, another on its way to the window.
    {
        HostedSync s;
        // HostedSync does not set this callback, so both runs in this test connect it themselves.
        s.host.channel->onClosed = [&s] { handleHostClosed(s.run); }; // as the start-up wraps it
        s.host.send({{"type", "start"}, {"context", QJsonObject{{"mode", "pan"}, {"session", true}}}});
        ASSERT_TRUE(pumpUntil([&] { return s.run.panWindow != nullptr; }));
        ondrix::PanWindow* w = s.run.panWindow;
        ASSERT_TRUE(w->loadRecording(QStringLiteral("Mics"), file));
        // The first load starts working and this one goes into loadQueue. Accepting it is not the
        // same as starting it, so both calls return true.
        ASSERT_TRUE(w->loadRecording(QStringLiteral("Captured"), file));
        // Called directly and not sent through the pipe: the load it posts is then still in the
        // event queue when the next line ends the input.
        handleChatMessage(s.run, {{"type", "load"}, {"mode", "pan"}, {"group", "TalkVideo"}, {"path", file}});
        // Also a direct call, so no event can run in between. Closing the host's end instead would
        // leave the order to the event loop.
        s.host.channel->handleEof(); // before the posted load runs
        // Long enough for the posted load, the queued one and the running analysis to show
        // themselves if any of them went on.
        pumpFor(500);
        EXPECT_TRUE(w->ended);
        EXPECT_TRUE(w->loadQueue.isEmpty());
        EXPECT_FALSE(w->rows[0].hasResult);
        EXPECT_EQ(s.host.logTexts().filter(QStringLiteral("TalkVideo")), QStringList()) << "the posted load is dropped";
        EXPECT_EQ(s.host.logTexts().filter(QStringLiteral("Ondrix: Pan ")), QStringList());
        // A fresh action after the end must be refused too, not just the work that was pending at
        // that moment.
        w->measure(0);
        EXPECT_FALSE(s.host.takeType(QStringLiteral("request"), nullptr, 100));
    }

    // A render-delay run: a sync load on its way, and the row buttons, start nothing either.
    recgen::TempDir media;
    writeSyncRecording(media, "cam1.mp4", 40, 0.5);
    HostedSync r;
    r.host.channel->onClosed = [&r] { handleHostClosed(r.run); };
    r.host.send({{"type", "start"}, {"root", QString::fromStdString(media.path)}, {"context", context({row("cam1")})}});
    ASSERT_TRUE(pumpUntil([&] { return r.run.menu->rowCount == 1 && r.run.menu->rows[0].id == "cam1"; }));
    // The same trap for the sync side: the file exists and the row matches, so the end of input is
    // the one thing that keeps this load from starting.
    handleChatMessage(r.run, {{"type", "load"}, {"source", "cam1"}, {"path", "%VistrelRoot%/cam1.mp4"}});
    r.host.channel->handleEof();
    pumpFor(300);
    // Both flags matter: loading would show a load that started and is still busy, loaded one that
    // has already finished.
    EXPECT_FALSE(r.run.menu->rows[0].loading);
    EXPECT_FALSE(r.run.menu->rows[0].loaded);
    EXPECT_TRUE(r.host.logTexts().filter(QStringLiteral("Ondrix: load")).isEmpty());
    r.run.menu->onRecord(0);
    r.run.menu->onPassDelay(0);
    EXPECT_FALSE(r.host.takeType(QStringLiteral("request"), nullptr, 100));
    EXPECT_FALSE(r.host.takeType(QStringLiteral("apply"), nullptr, 100));
}

TEST(HostRoad, HostTextsAreShortenedForDisplay)
{
    // 100002 characters, with a first and a last letter that occur nowhere else in the text. This
    // shows whether a shortened text kept both of its ends.
    const QString longName = QStringLiteral("N") + QString(100000, QLatin1Char('n')) + QStringLiteral("E");
    const QString longId = QStringLiteral("I") + QString(100000, QLatin1Char('i')) + QStringLiteral("D");
    // True for a text of exactly kHostTextMax characters, the ellipsis included, that keeps the
    // first and last character of the full text. The cut therefore has to be in the middle.
    auto elided = [](const QString& shown, const QString& full) {
        return shown.size() == velk::kHostTextMax && shown.front() == full.front() && shown.back() == full.back()
            && shown.contains(QChar(0x2026));
    };

    HostedSync s;
    Menu* m = s.run.menu;
    // The second row has no name, so its id is shown in place of one. The shown copy must be
    // shortened while the id itself stays as it came.
    applyContext(s.run, context({row("cam1", 0, longName), row(longId)}));
    ASSERT_EQ(m->rowCount, 2);
    EXPECT_TRUE(elided(m->rows[0].name, longName));
    EXPECT_EQ(m->rows[1].id, longId) << "the id goes back to the host whole";
    EXPECT_TRUE(elided(m->rows[1].name, longId));

    // A long progress text and a long failure text from the host.
    Answerer ok;
    m->onRecord(0);
    QJsonObject req;
    ASSERT_TRUE(s.host.takeType(QStringLiteral("request"), &req));
    s.host.send({{"type", "progress"}, {"id", req.value("id")}, {"text", longName}});
    // The row already has a status while it records, so the wait looks for letters that occur only
    // in the host's text.
    ASSERT_TRUE(pumpUntil([&] { return m->rows[0].status.contains(QStringLiteral("nnnn")); }));
    EXPECT_TRUE(elided(m->rows[0].status.mid(2), longName));
    s.host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", false}, {"text", longName}});
    ASSERT_TRUE(pumpUntil([&] { return !ok.seen.isEmpty(); }));
    // The first line holds the title and the fixed sentence; what follows the line break is the
    // host's text alone.
    EXPECT_TRUE(elided(ok.seen[0].section(QLatin1Char('\n'), 1), longName));

    // A success without a file, in each language.
    for (int lang = 0; lang < 3; ++lang) {
        velk::g_lang = lang;
        // One Answerer serves all rounds, so the old entry must go, or the wait below would end
        // before the new box appears.
        ok.seen.clear();
        ok.shot = QStringLiteral("host-record-without-file-%1").arg(lang);
        m->onRecord(0);
        ASSERT_TRUE(s.host.takeType(QStringLiteral("request"), &req));
        s.host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", true}});
        ASSERT_TRUE(pumpUntil([&] { return !ok.seen.isEmpty(); }));
    }
    velk::g_lang = 1;

    // A load of a long path that does not open: the box shows the path shortened.
    const QString longPath = QStringLiteral("/") + QString(100000, QLatin1Char('p')) + QStringLiteral(".mp4");
    ok.seen.clear();
    ok.shot = QStringLiteral("host-long-path-box");
    m->onLoad(0, longPath, 0);
    ASSERT_TRUE(pumpUntil([&] { return !ok.seen.isEmpty(); }, 30000));
    // Drops the title up to the bar and takes the first line of the rest, which must be the path.
    // The size check after it makes sure that the whole path does not turn up further down in the
    // box either.
    EXPECT_TRUE(elided(ok.seen[0].section(QStringLiteral(" | "), 1).section(QLatin1Char('\n'), 0, 0), longPath))
        << ok.seen[0].left(400).toStdString();
    EXPECT_LT(ok.seen[0].size(), 1000);

    // The pan window: the setup in the title, a progress text and an error from the host.
    ondrix::PanWindow w(s.host.channel.get(), QString());
    w.setContext(QJsonObject{{"setup", longName}, {"session", true}});
    EXPECT_TRUE(elided(w.setup, longName));
    w.measure(0);
    ASSERT_TRUE(s.host.takeType(QStringLiteral("request"), &req));
    s.host.send({{"type", "progress"}, {"id", req.value("id")}, {"text", longName}});
    ASSERT_TRUE(pumpUntil([&] { return w.rows[0].status.contains(QStringLiteral("nnnn")); }));
    EXPECT_TRUE(elided(w.rows[0].status.mid(2), longName));
    // In the pan window a failure goes into the row's error field and not into a box, so the wait
    // is on the row here.
    s.host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", false}, {"error", longName}});
    ASSERT_TRUE(pumpUntil([&] { return !w.rows[0].error.isEmpty(); }));
    EXPECT_TRUE(elided(w.rows[0].error, longName));
}
