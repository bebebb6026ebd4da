// The real program started with "--integrated" by a fake host that speaks JSON lines on its standard input and
// output. Everything that needs no click: hello, start messages of both modes, chat loads (sync and pan, queued
// and replayed), unreadable and unknown lines, the end of input.
#include "HostSide.h"
#include "RecGen.h"
#include "SpecialFiles.h"
#include "VirtualDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The program in a folder of its own (its settings file and single-instance lock go there), with the test tone.
struct FakeHost {
    QTemporaryDir dir;
    QProcess proc;
    QByteArray pending;
    QList<QJsonObject> lines; // every line the tool wrote, in order
    int taken = 0;            // lines already matched by next()
    QString display;          // set: the program shows its windows on this X server instead of offscreen
    QStringList args;         // after "--integrated"
    qint64 memoryLimit = 0;   // set: the program's address space is limited to this many bytes
    QString program;          // set: start this copy instead of one of its own (a second instance)

    bool start()
    {
        const QString exe = program.isEmpty() ? dir.filePath(QStringLiteral("Ondrix")) : program;
        if (program.isEmpty() && !QFile::copy(QStringLiteral(ONDRIX_PROGRAM), exe))
            return false;
        QFile::copy(qEnvironmentVariable("ONDRIX_TOOL_DIR") + QStringLiteral("/Swaytone.mp3"),
                    dir.filePath(QStringLiteral("Swaytone.mp3")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.setStandardErrorFile(QProcess::nullDevice());
#ifndef __SANITIZE_ADDRESS__
        // A checking build reserves terabytes of address space for its shadow memory: no limit there.
        if (memoryLimit > 0) {
            const rlim_t limit = rlim_t(memoryLimit);
            proc.setChildProcessModifier([limit] {
                const rlimit r{limit, limit};
                ::setrlimit(RLIMIT_AS, &r);
            });
        }
#endif
        proc.start(exe, QStringList{QStringLiteral("--integrated")} + args);
        return proc.waitForStarted(10000);
    }
    ~FakeHost()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }

    void send(const QJsonObject& m) { sendRaw(QJsonDocument(m).toJson(QJsonDocument::Compact) + '\n'); }
    void sendRaw(const QByteArray& bytes)
    {
        proc.write(bytes);
        proc.waitForBytesWritten(1000);
    }

    void read(int ms)
    {
        proc.waitForReadyRead(ms);
        pending += proc.readAllStandardOutput();
        qsizetype lf;
        while ((lf = pending.indexOf('\n')) >= 0) {
            lines.append(QJsonDocument::fromJson(pending.left(lf)).object());
            pending.remove(0, lf + 1);
        }
    }

    // The next line after the last match that satisfies `match`; lines in between are kept for later checks.
    bool next(const std::function<bool(const QJsonObject&)>& match, QJsonObject* found = nullptr, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (int i = taken; i < lines.size(); ++i)
                if (match(lines[i])) {
                    taken = i + 1;
                    if (found)
                        *found = lines[i];
                    return true;
                }
            if (t.elapsed() > ms || proc.state() == QProcess::NotRunning) {
                read(0);
                return false;
            }
            read(50);
        }
    }
    bool nextLog(const QString& prefix, QJsonObject* found = nullptr, int ms = 20000)
    {
        return next(
            [&](const QJsonObject& m) {
                return m.value("type").toString() == QLatin1String("log")
                    && m.value("text").toString().startsWith(prefix);
            },
            found, ms);
    }
    // Log texts seen so far containing `part`.
    QStringList logs(const QString& part)
    {
        read(0);
        QStringList out;
        for (const QJsonObject& m : lines)
            if (m.value("type").toString() == QLatin1String("log") && m.value("text").toString().contains(part))
                out << m.value("text").toString();
        return out;
    }
    // A marker round trip: an unreadable line comes back as a warning after everything sent before it.
    bool settle(int ms = 20000)
    {
        static int n = 0;
        const QString mark = QStringLiteral("mark%1").arg(++n);
        sendRaw(mark.toUtf8() + '\n');
        return nextLog(QStringLiteral("unreadable line from Vistrel: ") + mark, nullptr, ms);
    }

    // Closes the program's input and waits for its end, at most limitMs; the time it took goes to *ms.
    bool endsWithItsInput(int limitMs, qint64* ms = nullptr)
    {
        QElapsedTimer t;
        t.start();
        proc.closeWriteChannel();
        const bool ended = proc.waitForFinished(limitMs); // its output is taken in meanwhile
        if (ms)
            *ms = t.elapsed();
        read(0);
        return ended;
    }
    bool endedWithOneByeLast()
    {
        int byes = 0;
        for (const QJsonObject& m : lines)
            byes += m.value("type").toString() == QLatin1String("bye") ? 1 : 0;
        return byes == 1 && !lines.isEmpty() && lines.last().value("type").toString() == QLatin1String("bye")
            && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    }
};

// The end after the host closes the input: generous for a machine under load, far below a hang.
constexpr int kEndLimitMs = 10000;

std::string panFile(const recgen::TempDir& dir, const char* name, double delayMs)
{
    recgen::PanPattern p;
    p.delayLeftMs = p.delayRightMs = delayMs;
    p.minGap = p.maxGap = 1.0; // changes on picture times: the measured delay is the one put in
    p.flips = 10;
    const std::string path = dir.file(name);
    EXPECT_TRUE(recgen::write(recgen::panRecording(p), path));
    return path;
}

int panMs(const QString& log)
{
    static const QRegularExpression re(QStringLiteral("^Ondrix: Pan \\w+: (-?\\d+) ms \\("));
    const QRegularExpressionMatch m = re.match(log);
    return m.hasMatch() ? m.captured(1).toInt() : INT_MIN;
}

} // namespace

TEST(FakeHost, HelloRenderDelayStartAndSyncLoads)
{
    recgen::TempDir media;
    panFile(media, "take.mp4", 0);
    FakeHost host;
    ASSERT_TRUE(host.start());
    QJsonObject hello;
    ASSERT_TRUE(host.next([](const QJsonObject&) { return true; }, &hello));
    EXPECT_EQ(hello.value("type").toString(), QStringLiteral("hello"));
    EXPECT_EQ(hello.value("tool").toString(), QStringLiteral("Ondrix"));
    EXPECT_FALSE(hello.value("version").toString().isEmpty());
    EXPECT_FALSE(hello.value("qtRuntime").toString().isEmpty());

    const QJsonObject ctx{{"session", true}, {"fps", 50},
                          {"rows", QJsonArray{QJsonObject{{"id", "cam1"}, {"delay", 40}},
                                              QJsonObject{{"id", "cam2"}, {"name", "Side"}}}}};
    host.send({{"type", "start"}, {"lang", "en"}, {"monitor", 1}, {"menuSize", 1},
               {"root", QString::fromStdString(media.path)}, {"context", ctx}});
    // A load for a row's source: expanded against the root and loaded into that row.
    host.send({{"type", "load"}, {"source", "cam2"}, {"path", "%VistrelRoot%/take.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: load %1 -> cam2")
                                 .arg(QDir::toNativeSeparators(QString::fromStdString(media.file("take.mp4"))))));
    // A source without a row and without a context: refused with its warning.
    host.send({{"type", "load"}, {"source", "cam3"}, {"path", "/nowhere/x.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: load /nowhere/x.mp4 -- no row and no context, ignored")));
    // A pan load in a render-delay run: dropped with a warning naming its group.
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Mics"}, {"path", "/nowhere/p.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan load Mics ignored -- Ondrix runs in the render-delay mode")));

    // The host closes its output: the tool says goodbye and ends normally.
    host.proc.closeWriteChannel();
    ASSERT_TRUE(host.next([](const QJsonObject& m) { return m.value("type").toString() == "bye"; }));
    ASSERT_TRUE(host.proc.waitForFinished(10000));
    EXPECT_EQ(host.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.proc.exitCode(), 0);
    EXPECT_EQ(host.logs(QStringLiteral("bye")).size(), 0);
    int byes = 0;
    for (const QJsonObject& m : host.lines)
        byes += m.value("type").toString() == QLatin1String("bye") ? 1 : 0;
    EXPECT_EQ(byes, 1);
}

TEST(FakeHost, PanStartReplaysQueuedLoadsAndMeasures)
{
    recgen::TempDir media;
    panFile(media, "mics.mp4", 80);
    panFile(media, "captured.mp4", 30);
    FakeHost host;
    ASSERT_TRUE(host.start());
    // Loads before the start wait for it; a render-delay load before the start goes to the sync rows.
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Mics"}, {"path", "%VistrelRoot%/mics.mp4"}});
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Captured"}, {"path", "%VistrelRoot%/captured.mp4"}});
    ASSERT_TRUE(host.settle());
    EXPECT_TRUE(host.logs(QStringLiteral("pan load")).isEmpty());

    const QJsonObject ctx{{"mode", "pan"}, {"setup", "Studio"}, {"option", 1}, {"session", true}, {"video1", false},
                          {"values", QJsonObject{{"mics", 20}}}};
    host.send({{"type", "start"}, {"lang", "en"}, {"monitor", 3}, {"menuSize", 2},
               {"root", QString::fromStdString(media.path)}, {"context", ctx}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan mode, setup Studio, option 1, session 1, video1 0")));
    QJsonObject log;
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan load (chat) Mics -> ")));
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan load Captured waits -- Mics is still working")));
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: Pan Mics: "), &log, 60000));
    EXPECT_NEAR(panMs(log.value("text").toString()), 80, 5) << log.value("text").toString().toStdString();
    EXPECT_TRUE(log.value("text").toString().endsWith(QStringLiteral("jumps (mics.mp4)")));
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan load (chat) Captured -> ")));
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: Pan Captured: "), &log, 60000));
    EXPECT_NEAR(panMs(log.value("text").toString()), 30, 5) << log.value("text").toString().toStdString();

    // Later pan loads go straight to the window; an unknown group (case matters) is ignored with a warning; a
    // sync load is ignored in a pan run; a file that is not there ends in the analysis error.
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "mics"}, {"path", "%VistrelRoot%/mics.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan load for unknown group \"mics\" ignored")));
    host.send({{"type", "load"}, {"source", "cam1"}, {"path", "%VistrelRoot%/mics.mp4"},
               {"context", QJsonObject{{"rows", QJsonArray{QJsonObject{{"id", "cam1"}}}}}}});
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "TalkVideo"}, {"path", "%VistrelRoot%/gone.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: pan load (chat) TalkVideo -> ")));
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: Pan TalkVideo: "), &log, 60000));
    EXPECT_TRUE(log.value("text").toString().endsWith(QStringLiteral("(gone.mp4)")));
    EXPECT_EQ(panMs(log.value("text").toString()), INT_MIN); // an error, not a value
    EXPECT_TRUE(host.logs(QStringLiteral("Ondrix: load ")).isEmpty());

    host.proc.closeWriteChannel();
    ASSERT_TRUE(host.proc.waitForFinished(10000));
    EXPECT_EQ(host.proc.exitCode(), 0);
}

TEST(FakeHost, RenderDelayStartDropsQueuedPanLoads)
{
    FakeHost host;
    ASSERT_TRUE(host.start());
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "Mics"}, {"path", "/a.mp4"}});
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", "TalkVideo"}, {"path", "/b.mp4"}});
    host.send({{"type", "start"}, {"context", QJsonObject{{"source", "cam1"}}}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: 2 pan load(s) ignored -- Ondrix runs in the render-delay mode")));
    ASSERT_TRUE(host.settle());
    EXPECT_TRUE(host.logs(QStringLiteral("pan load (chat)")).isEmpty());
}

TEST(FakeHost, GarbageAndUnknownMessagesChangeNothing)
{
    recgen::TempDir media;
    panFile(media, "take.mp4", 0);
    FakeHost host;
    ASSERT_TRUE(host.start());
    host.send({{"type", "start"}, {"root", QString::fromStdString(media.path)},
               {"context", QJsonObject{{"rows", QJsonArray{QJsonObject{{"id", "cam1"}}}}}}});
    // Lines that are not objects: one warning each. Objects of unknown or wrongly spelt types: nothing.
    host.sendRaw("{not json\n[1,2,3]\n42\n\"text\"\n\xff\xfe\n");
    host.send({{"type", "Start"}, {"context", QJsonObject{{"mode", "pan"}}}});
    host.send({{"type", "LOAD"}, {"source", "cam1"}, {"path", "%VistrelRoot%/take.mp4"}});
    host.send({{"source", "cam1"}, {"path", "%VistrelRoot%/take.mp4"}});
    host.send({{"type", "reply"}, {"id", 99}, {"ok", true}, {"path", "/x.mp4"}});
    host.send({{"type", "progress"}, {"id", -1}});
    host.send({{"type", "applied"}, {"ok", true}});
    host.send({{"type", "load"}, {"mode", "pan"}, {"group", 5}, {"path", QJsonArray{1}}});
    host.send({{"type", "load"}, {"source", QJsonObject{}}, {"path", 7}});
    host.send({{"type", 12}});
    ASSERT_TRUE(host.settle());
    EXPECT_EQ(host.logs(QStringLiteral("unreadable line from Vistrel")).size(), 6); // five and the marker
    EXPECT_TRUE(host.logs(QStringLiteral("Ondrix: load")).isEmpty());
    EXPECT_TRUE(host.logs(QStringLiteral("pan mode")).isEmpty());
    // The tool still works: a proper load goes through.
    host.send({{"type", "load"}, {"source", "cam1"}, {"path", "%VistrelRoot%/take.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: load ")));
    EXPECT_EQ(host.proc.state(), QProcess::Running);
}

// Waits up to ms for cond, reading the program's lines meanwhile.
bool within(FakeHost& host, int ms, const std::function<bool()>& cond)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        host.read(50);
    }
    return true;
}

const QRect kScreen(0, 0, 1920, 1080);

// The program on a private X server of its own, started by the fake host.
class FakeHostOnScreen : public ::testing::Test {
protected:
    hosttest::VirtualDisplay x;
    FakeHost host;

    void SetUp() override
    {
        if (!x.start())
            GTEST_SKIP() << "no virtual X server";
        host.display = x.name;
        ASSERT_TRUE(host.start());
    }
};

TEST_F(FakeHostOnScreen, RenderDelayStartShowsTheWindowsAtOnce)
{
    ASSERT_TRUE(host.next([](const QJsonObject& m) { return m.value("type").toString() == "hello"; }));
    within(host, 1000, [] { return false; });
    EXPECT_TRUE(x.shown().isEmpty()); // hosted: nothing before the start message
    host.send({{"type", "start"}, {"monitor", 1}, {"context", QJsonObject{{"source", "cam1"}}}});
    // The full-screen view and the menu, shown while the start message is handled: they are up once the marker
    // sent after it has come back (allowing for the X server to take the last requests), not seconds later by
    // the fallback. Counted from the handling, not from the sending, so that a busy machine changes nothing.
    ASSERT_TRUE(host.settle());
    ASSERT_TRUE(within(host, 1500, [&] { return x.shownRects().contains(kScreen) && x.shown().size() >= 2; }))
        << x.shown().size();
}

TEST_F(FakeHostOnScreen, WithoutStartTheWindowsComeAfterAboutSixSeconds)
{
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(within(host, 60000, [&] { return !x.shown().isEmpty(); }));
    EXPECT_GE(t.elapsed(), 5000); // the two 3 s timers never end early
}

TEST_F(FakeHostOnScreen, PanStartShowsOnlyThePanWindow)
{
    host.send({{"type", "start"}, {"monitor", 1}, {"menuSize", 2},
               {"context", QJsonObject{{"mode", "pan"}, {"session", true}}}});
    ASSERT_TRUE(host.settle());
    ASSERT_TRUE(within(host, 30000, [&] { return x.shown().size() == 1; })) << x.shown().size();
    const QRect pan = x.shownRects().first();
    EXPECT_LT(pan.width(), 1920);
    EXPECT_NEAR(pan.center().x(), 960, 2);
    EXPECT_NEAR(pan.center().y(), 540, 2);
    // Neither fallback brings the sync windows up later.
    within(host, 7000, [] { return false; });
    EXPECT_EQ(x.shown().size(), 1);
}

TEST_F(FakeHostOnScreen, RefuseShowsItsTextAndQuits)
{
    host.send({{"type", "refuse"}, {"text", "Another Ondrix is open in Vistrel."}});
    // A box titled with the tool's name waits for its answer; the program does not end before it.
    xcb_window_t box = 0;
    ASSERT_TRUE(within(host, 30000, [&] {
        for (const auto& w : x.shown())
            if (w.second == QLatin1String("Ondrix"))
                box = w.first;
        return box != 0;
    }));
    within(host, 500, [] { return false; });
    EXPECT_EQ(host.proc.state(), QProcess::Running);
    ASSERT_TRUE(x.pressReturn(box));
    ASSERT_TRUE(host.proc.waitForFinished(10000));
    EXPECT_EQ(host.proc.exitCode(), 0);
    host.read(0);
    EXPECT_TRUE(host.next([](const QJsonObject& m) { return m.value("type").toString() == "bye"; }, nullptr, 0));
}

TEST_F(FakeHostOnScreen, AfterARefusalTheEndOfInputSaysByeAndLeavesOnlyItsBox)
{
    host.send({{"type", "start"}, {"lang", "en"}, {"monitor", 1},
               {"context", QJsonObject{{"rows", QJsonArray{QJsonObject{{"id", "cam1"}}}}}}});
    ASSERT_TRUE(host.settle());
    ASSERT_TRUE(within(host, 30000, [&] { return x.shownRects().contains(kScreen) && x.shown().size() >= 2; }));
    QList<xcb_window_t> windows;
    for (const auto& w : x.shown())
        windows << w.first;
    // Boxes that came up after the tool's windows, by title.
    auto boxes = [&](const QString& title) {
        QList<xcb_window_t> out;
        for (const auto& w : x.shown())
            if (!windows.contains(w.first) && w.second == title)
                out << w.first;
        return out;
    };

    host.send({{"type", "refuse"}, {"text", "Another Ondrix is open in Vistrel."}});
    host.send({{"type", "refuse"}, {"text", "And again."}});
    // While the refusal waits, host lines are still handled: a load that fails brings its own box over it.
    host.send({{"type", "load"}, {"source", "cam1"}, {"path", "/nowhere/x.mp4"}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: load /nowhere/x.mp4 -> cam1")));
    ASSERT_TRUE(within(host, 30000, [&] { return boxes("Load recording").size() == 1; }));
    ASSERT_TRUE(within(host, 30000, [&] { return !boxes("Ondrix").isEmpty(); }));
    EXPECT_EQ(boxes("Ondrix").size(), 1); // the second refusal adds none

    // The end of input: "bye" at once, the load's box goes, the refusal stays until the user has read it.
    host.proc.closeWriteChannel();
    ASSERT_TRUE(host.next([](const QJsonObject& m) { return m.value("type").toString() == "bye"; }));
    ASSERT_TRUE(within(host, 30000, [&] { return boxes("Load recording").isEmpty(); }));
    within(host, 500, [] { return false; });
    EXPECT_EQ(host.proc.state(), QProcess::Running);
    ASSERT_EQ(boxes("Ondrix").size(), 1);
    ASSERT_TRUE(x.pressReturn(boxes("Ondrix").first()));
    ASSERT_TRUE(host.proc.waitForFinished(10000));
    host.read(0);
    EXPECT_TRUE(host.endedWithOneByeLast());
}

// ---- Hostile hosts and start-up files: the program never hangs, never floods its memory, and ends with its
// input. The time until it ends is checked against a limit that only a hang exceeds.

namespace {

bool isHello(const QJsonObject& m)
{
    return m.value("type").toString() == QLatin1String("hello");
}

// A figure of the program's memory from the system ("VmHWM": the most it has held in memory), in bytes.
qint64 memoryOf(qint64 pid, const QByteArray& key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

} // namespace

TEST(FakeHost, SpecialFilesAsSettingsAndContext)
{
    struct Case {
        const char* name;
        bool settings; // else the context file
        bool fifo;     // else a link to a zero device
    };
    const Case cases[] = {
        {"settings FIFO", true, true},
        {"settings link to a zero device", true, false},
        {"context FIFO", false, true},
        {"context link to a zero device", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.memoryLimit = qint64(4) << 30; // an endless read would stop here, not take the machine
        const QString file = host.dir.filePath(c.settings ? QStringLiteral("Ondrix.json") : QStringLiteral("ctx.json"));
        QString zero;
        if (c.fifo) {
            ASSERT_TRUE(specialfiles::makeFifo(file));
        } else {
            zero = specialfiles::zeroDevice(host.dir.path());
            if (zero.isEmpty()) {
                ADD_FAILURE() << "no safe zero device here";
                continue;
            }
            ASSERT_TRUE(QFile::link(zero, file));
        }
        if (!c.settings)
            host.args = QStringList{QStringLiteral("--context"), file};
        ASSERT_TRUE(host.start());
        ASSERT_TRUE(host.next(isHello));
        const QString note = c.settings ? QStringLiteral("Ondrix: settings file %1 ignored -- not a regular file")
                                        : QStringLiteral("Ondrix: context file %1 ignored -- not a regular file");
        ASSERT_TRUE(host.nextLog(note.arg(QDir::toNativeSeparators(file))));
        // It answers, and a start (which saves the settings) replaces nothing.
        host.send({{"type", "start"}, {"context", QJsonObject{{"source", "cam1"}}}});
        ASSERT_TRUE(host.settle());
        qint64 ms = 0;
        ASSERT_TRUE(host.endsWithItsInput(kEndLimitMs, &ms)) << ms << " ms";
        EXPECT_TRUE(host.endedWithOneByeLast());
        if (c.fifo)
            EXPECT_TRUE(specialfiles::isFifo(file));
        else
            EXPECT_EQ(QFileInfo(file).symLinkTarget(), zero);
    }
}

TEST(FakeHost, EndlessLineUnderAMemoryLimit)
{
    FakeHost host;
    host.memoryLimit = qint64(4) << 30; // a hard stop, should the bound ever go
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(host.next(isHello));
    ASSERT_TRUE(host.settle());
    const qint64 before = memoryOf(host.proc.processId(), "VmHWM");
    ASSERT_GT(before, 0);

    // A host feeding zeros without a line feed, eight times the bound, then a line feed and the next line.
    const QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < 512 && host.proc.state() == QProcess::Running; ++i) {
        host.proc.write(chunk);
        while (host.proc.bytesToWrite() > (4 << 20) && host.proc.state() == QProcess::Running)
            host.proc.waitForBytesWritten(1000);
    }
    host.sendRaw("\n");
    ASSERT_TRUE(host.nextLog(QStringLiteral("unreadable line from Vistrel: ") + QString(200, QChar(0)), nullptr, 60000));
    ASSERT_TRUE(host.settle()) << "reading goes on with the next line";
    // The bounded line and its copies held, never the stream.
    const qint64 grown = memoryOf(host.proc.processId(), "VmHWM") - before;
    EXPECT_LT(grown, qint64(320) << 20) << grown / (1 << 20) << " MB";
    qint64 ms = 0;
    ASSERT_TRUE(host.endsWithItsInput(kEndLimitMs, &ms)) << ms << " ms";
    EXPECT_TRUE(host.endedWithOneByeLast());
}

TEST(FakeHost, SecondInstanceEndsWithItsInput)
{
    FakeHost first;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.next(isHello));
    ASSERT_TRUE(first.settle()); // in its event loop: it holds the single-instance lock

    // The same program from the same folder: hello, then the "already open" box, which waits for an answer.
    FakeHost second;
    second.program = first.dir.filePath(QStringLiteral("Ondrix"));
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.next(isHello));
    ASSERT_TRUE(second.settle()); // lines are handled only in the box's own loop
    qint64 ms = 0;
    ASSERT_TRUE(second.endsWithItsInput(kEndLimitMs, &ms)) << ms << " ms";
    EXPECT_TRUE(second.endedWithOneByeLast());

    EXPECT_EQ(first.proc.state(), QProcess::Running);
    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(first.endsWithItsInput(kEndLimitMs));
    EXPECT_TRUE(first.endedWithOneByeLast());
}

TEST(FakeHost, MultiMegabyteHostTextsKeepTheToolResponsive)
{
    FakeHost host;
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(host.next(isHello));
    const QString name(8 << 20, QLatin1Char('n'));
    const QString path = QStringLiteral("/") + QString(8 << 20, QLatin1Char('p')) + QStringLiteral(".mp4");
    host.send({{"type", "start"},
               {"context", QJsonObject{{"session", true},
                                       {"rows", QJsonArray{QJsonObject{{"id", "cam1"}, {"name", name}}}}}}});
    ASSERT_TRUE(host.settle());
    // The load fails (no such file) and its box names the path.
    host.send({{"type", "load"}, {"source", "cam1"}, {"path", path}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: load /ppp")));
    host.send({{"type", "load"}, {"source", "cam1"}, {"path", path}});
    ASSERT_TRUE(host.nextLog(QStringLiteral("Ondrix: load /ppp")));
    ASSERT_TRUE(host.settle());
    qint64 ms = 0;
    ASSERT_TRUE(host.endsWithItsInput(kEndLimitMs, &ms)) << ms << " ms";
    EXPECT_TRUE(host.endedWithOneByeLast());
}

TEST(FakeHost, AfterTheEndOfInputOnlyByeFollows)
{
    recgen::TempDir media;
    panFile(media, "p.mp4", 40);
    FakeHost host;
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(host.next(isHello));
    // A pan start with loads, and the end of input right behind them.
    QByteArray all;
    auto line = [](const QJsonObject& m) { return QJsonDocument(m).toJson(QJsonDocument::Compact) + '\n'; };
    all += line({{"type", "start"}, {"root", QString::fromStdString(media.path)},
                 {"context", QJsonObject{{"mode", "pan"}, {"session", true}}}});
    for (const char* group : {"Mics", "TalkVideo", "Captured"})
        all += line({{"type", "load"}, {"mode", "pan"}, {"group", group}, {"path", "%VistrelRoot%/p.mp4"}});
    host.sendRaw(all);
    qint64 ms = 0;
    ASSERT_TRUE(host.endsWithItsInput(kEndLimitMs, &ms)) << ms << " ms";
    EXPECT_TRUE(host.endedWithOneByeLast());
    // The first load may have begun before the end of input came in; the waiting ones never start.
    EXPECT_LE(host.logs(QStringLiteral("pan load (chat)")).size(), 1);
    EXPECT_TRUE(host.logs(QStringLiteral("Ondrix: Pan ")).isEmpty());
}
