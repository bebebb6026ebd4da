// The pan window in-process, with the test as its host: rows and texts, apply, the measurement flow, the test
// tone and chat loads with their queue.
#include "HostSide.h"
#include "IconButton.h"
#include "Locale.h"
#include "Localize.h"
#include "PanWindow.h"
#include "RecGen.h"
#include "Style.h"
#include "TextCheck.h"
#include "ToolIdentity.h"
#include "Widgets.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include <climits>

using hosttest::HostSide;
using hosttest::pumpFor;
using hosttest::pumpUntil;
using ondrix::PanResult;
using ondrix::PanWindow;

namespace {

QJsonObject panContext(bool session = true)
{
    return QJsonObject{{QStringLiteral("mode"), QStringLiteral("pan")},
                       {QStringLiteral("setup"), QStringLiteral("Studio A")},
                       {QStringLiteral("option"), 2},
                       {QStringLiteral("session"), session}};
}

PanResult measurable(int ms)
{
    PanResult r;
    r.ok = true;
    r.measurable = true;
    r.valueMs = ms;
    r.spread = 4.5;
    r.hits = 18;
    r.videoFlipCount = 20;
    r.loud = 100;
    r.audioFlips.push_back({1.0, true});
    r.median = ms;
    r.hitsRight = 9;
    r.hitsLeft = 9;
    r.medianRight = ms;
    r.medianLeft = ms;
    return r;
}

QPushButton* goButton(PanWindow& w, int row)
{
    // With all three rows measurable the buttons come in row order.
    const QList<QPushButton*> all = w.findChildren<QPushButton*>(QStringLiteral("go"));
    return all.size() == 3 ? all[row] : nullptr;
}

// The widgets of one C++ type (the toolkit's widgets carry no meta-object of their own, so findChildren
// cannot tell them apart).
template <class T>
QList<T*> widgetsOf(QWidget& w)
{
    QList<T*> out;
    for (QWidget* c : w.findChildren<QWidget*>())
        if (auto* t = dynamic_cast<T*>(c))
            out << t;
    return out;
}

QStringList labelTexts(QWidget& w, const QString& objectName)
{
    QStringList out;
    for (QLabel* l : w.findChildren<QLabel*>(objectName))
        out << l->text();
    return out;
}

// A pan recording whose sound follows each picture change `delayMs` later, in a folder of its own.
struct PanFile {
    recgen::TempDir dir;
    QString path;
    explicit PanFile(double delayMs, const char* name = "pan.mp4")
    {
        recgen::PanPattern p;
        p.delayLeftMs = delayMs;
        p.delayRightMs = delayMs;
        p.flips = 12;
        p.minGap = p.maxGap = 1.0; // changes on picture times: the measured delay is the one put in
        path = QString::fromStdString(dir.file(name));
        std::string error;
        EXPECT_TRUE(recgen::write(recgen::panRecording(p), path.toStdString(), &error)) << error;
    }
};

class PanWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        velk::g_lang = 1;
        velk::g_level = 1;
    }
    void TearDown() override { velk::detail::setExeFileForTest(QString()); }
};

} // namespace

TEST_F(PanWindowTest, ContextRowsAndTexts)
{
    PanWindow w(nullptr, QString());
    EXPECT_EQ(w.title(), QStringLiteral("Pan delay"));
    EXPECT_EQ(w.rows[0].key, QStringLiteral("Mics"));
    EXPECT_EQ(w.rows[1].label, QStringLiteral("Talk/Video"));
    EXPECT_EQ(w.rows[2].valueKey, QStringLiteral("captured"));

    // Without "values" no row shows a current value; "mics" alone fills only the first row.
    w.setContext(panContext());
    for (const auto& r : w.rows)
        EXPECT_EQ(r.current, INT_MIN);
    EXPECT_TRUE(labelTexts(w, QStringLiteral("file")).filter(QStringLiteral("Current value")).isEmpty());
    QJsonObject c = panContext();
    c[QStringLiteral("values")] = QJsonObject{{QStringLiteral("mics"), -40}};
    w.setContext(c);
    EXPECT_EQ(w.rows[0].current, -40);
    EXPECT_EQ(w.rows[1].current, INT_MIN);
    EXPECT_EQ(labelTexts(w, QStringLiteral("file")).filter(QStringLiteral("Current value")),
              QStringList{QStringLiteral("Current value: -40 ms")});
    EXPECT_EQ(w.title(), QStringLiteral("Pan delay \u00b7 Studio A"));
    EXPECT_EQ(w.option, 2);

    // Host numbers are outside input: a huge or non-numeric value never overflows.
    c[QStringLiteral("values")] = QJsonObject{{QStringLiteral("mics"), 1e300}, {QStringLiteral("captured"), "x"}};
    w.setContext(c);
    EXPECT_EQ(w.rows[0].current, 100000);
    EXPECT_EQ(w.rows[2].current, 0);

    // Result texts.
    PanResult r = measurable(73);
    w.setRowResult(0, r);
    EXPECT_EQ(w.resultText(w.rows[0]), QStringLiteral("73 ms (\u00b15, 18/20)"));
    EXPECT_EQ(w.rowText(0), QStringLiteral("73 ms (\u00b15, 18/20) | right 73 / left 73 ms"));
    r.measurable = false;
    r.hits = 3;
    w.setRowResult(1, r);
    EXPECT_EQ(w.resultText(w.rows[1]), QStringLiteral("not measurable (3/20)"));
    EXPECT_EQ(labelTexts(w, QStringLiteral("bad")), QStringList{QStringLiteral("not measurable (3/20)")});
    w.setRowError(2, QString());
    EXPECT_EQ(w.rowText(2), QStringLiteral("(no details)"));
    EXPECT_EQ(w.rowText(3), QString());

    PanResult s;
    s.hitsRight = 0;
    s.hitsLeft = 5;
    s.medianLeft = 80.5;
    EXPECT_EQ(ondrix::sidesText(s), QStringLiteral("right - / left 81 ms"));
    s.hitsRight = 2;
    s.medianRight = -12.5;
    EXPECT_EQ(ondrix::sidesText(s), QStringLiteral("right -13 / left 81 ms"));
}

TEST_F(PanWindowTest, MeasureButtonsFollowChannelSessionAndOptions)
{
    {
        PanWindow w(nullptr, QString());
        w.setContext(panContext());
        const QList<QPushButton*> go = w.findChildren<QPushButton*>(QStringLiteral("go"));
        ASSERT_EQ(go.size(), 3);
        for (QPushButton* b : go) {
            EXPECT_FALSE(b->isEnabled());
            EXPECT_EQ(b->toolTip(), QStringLiteral("Without Vistrel (channel) Ondrix cannot record."));
        }
    }
    HostSide host;
    PanWindow w(host.channel.get(), QString());
    w.setContext(panContext(false));
    for (QPushButton* b : w.findChildren<QPushButton*>(QStringLiteral("go"))) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_EQ(b->toolTip(), QStringLiteral("Measuring is only possible during a stream session"));
    }
    // Measure does nothing without a session either.
    w.measure(0);
    EXPECT_EQ(w.activeRow, -1);

    QJsonObject c = panContext();
    c[QStringLiteral("video1")] = false;
    c[QStringLiteral("micsPan")] = false;
    w.setContext(c);
    EXPECT_EQ(w.findChildren<QPushButton*>(QStringLiteral("go")).size(), 1);
    EXPECT_EQ(labelTexts(w, QStringLiteral("warn")),
              (QStringList{QStringLiteral("Mics is not panned in this audio option"),
                           QStringLiteral("Sync only via Video1 (off here)")}));
    w.measure(0); // Mics is not panned: nothing
    EXPECT_EQ(w.activeRow, -1);
    hosttest::shoot(&w, QStringLiteral("pan-options"));
}

TEST_F(PanWindowTest, ApplyWithoutChannelMarksTheRowLocally)
{
    PanWindow w(nullptr, QString());
    w.setContext(panContext());
    w.setRowResult(2, measurable(41));
    w.apply(2);
    EXPECT_TRUE(w.rows[2].applied);
    EXPECT_EQ(w.rows[2].appliedValue, 41);
    EXPECT_EQ(w.rows[2].current, 41);
    int shown = 0;
    for (velk::CheckBadge* b : widgetsOf<velk::CheckBadge>(w))
        shown += b->isVisibleTo(&w) ? 1 : 0;
    EXPECT_EQ(shown, 1);

    // Not measurable or without a session: nothing.
    PanResult bad = measurable(10);
    bad.measurable = false;
    w.setRowResult(0, bad);
    w.apply(0);
    EXPECT_FALSE(w.rows[0].applied);
    w.setContext(panContext(false));
    w.setRowResult(1, measurable(5));
    w.apply(1);
    EXPECT_FALSE(w.rows[1].applied);
}

TEST_F(PanWindowTest, ApplyAnswers)
{
    HostSide host;
    PanWindow w(host.channel.get(), QString());
    w.setContext(panContext());
    w.setRowResult(0, measurable(73));
    hosttest::shoot(&w, QStringLiteral("pan-result"));

    struct Case {
        const char* name;
        QJsonObject answer; // without "type" and "id"
        bool applied;
        QString note;
        QString log; // empty: no log line
    };
    const Case cases[] = {
        {"ok", {{"ok", true}}, true, QString(), QStringLiteral("Ondrix: Pan Mics: 73 ms applied")},
        {"ok with a text", {{"ok", true}, {"text", "later"}}, true, QString(),
         QStringLiteral("Ondrix: Pan Mics: 73 ms applied (later)")},
        {"refused", {{"ok", false}, {"text", "no session"}}, false, QStringLiteral("Not applied: no session"), {}},
        {"refused with error", {{"ok", false}, {"error", "E42"}}, false, QStringLiteral("Not applied: E42"), {}},
        {"refused without details", {{"ok", false}}, false, QStringLiteral("Not applied: (no details)"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.apply(0);
        EXPECT_TRUE(w.rows[0].applying);
        // While applying, Measure stays locked.
        for (QPushButton* b : w.findChildren<QPushButton*>(QStringLiteral("go")))
            EXPECT_FALSE(b->isEnabled());
        QJsonObject sent;
        ASSERT_TRUE(host.takeType(QStringLiteral("apply"), &sent));
        EXPECT_EQ(sent.value(QStringLiteral("mode")).toString(), QStringLiteral("pan"));
        EXPECT_EQ(sent.value(QStringLiteral("group")).toString(), QStringLiteral("Mics"));
        EXPECT_EQ(sent.value(QStringLiteral("ms")).toInt(), 73);
        QJsonObject answer = c.answer;
        answer[QStringLiteral("type")] = QStringLiteral("applied");
        answer[QStringLiteral("id")] = sent.value(QStringLiteral("id"));
        host.send(answer);
        ASSERT_TRUE(pumpUntil([&] { return !w.rows[0].applying; }));
        pumpFor(20);
        EXPECT_EQ(w.rows[0].applied, c.applied);
        EXPECT_EQ(w.rows[0].applyNote, c.note);
        if (c.applied) {
            EXPECT_EQ(w.rows[0].current, 73);
            EXPECT_TRUE(host.takeLog(c.log));
        } else {
            EXPECT_TRUE(labelTexts(w, QStringLiteral("bad")).contains(c.note));
            hosttest::shoot(&w, QStringLiteral("pan-refused"));
        }
    }

    // The host goes away during an apply: the row leaves the applying state without a note.
    w.apply(0);
    ASSERT_TRUE(host.takeType(QStringLiteral("apply")));
    host.close();
    ASSERT_TRUE(pumpUntil([&] { return !w.rows[0].applying; }));
    EXPECT_FALSE(w.rows[0].applied);
    EXPECT_TRUE(w.rows[0].applyNote.isEmpty());
}

TEST_F(PanWindowTest, MeasureRecordsAndAnalyses)
{
    PanFile file(80);
    HostSide host;
    PanWindow w(host.channel.get(), QString::fromStdString(file.dir.path));
    w.setContext(panContext());
    QPushButton* go = goButton(w, 0);
    ASSERT_TRUE(go);
    ASSERT_TRUE(go->isEnabled());
    go->click();
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow == 0; }));
    EXPECT_TRUE(w.rows[0].recording);
    EXPECT_EQ(w.rows[0].status, QStringLiteral("\u25cf Recording \u2026"));
    QJsonObject req;
    ASSERT_TRUE(host.takeType(QStringLiteral("request"), &req));
    EXPECT_EQ(req.value(QStringLiteral("what")).toString(), QStringLiteral("syncPanRecord"));
    EXPECT_EQ(req.value(QStringLiteral("group")).toString(), QStringLiteral("Mics"));
    const int id = req.value(QStringLiteral("id")).toInt();

    // Progress: seconds left with a bar; a text without the count; neither: the plain recording text.
    host.send({{"type", "progress"}, {"id", id}, {"remaining", 12}, {"of", 20}});
    ASSERT_TRUE(pumpUntil([&] { return w.rows[0].progress > 0; }));
    EXPECT_EQ(w.rows[0].status, QStringLiteral("\u25cf Recording, 12 s left"));
    ASSERT_TRUE(w.rows[0].progressBar);
    EXPECT_EQ(w.rows[0].progressBar->value(), 400);
    EXPECT_EQ(w.rows[0].statusLabel->text(), w.rows[0].status);
    EXPECT_EQ(w.rows[0].statusLabel->objectName(), QStringLiteral("rec"));
    hosttest::shoot(&w, QStringLiteral("pan-recording"));
    host.send({{"type", "progress"}, {"id", id}, {"remaining", 5}, {"of", 0}, {"text", "Warming up"}});
    ASSERT_TRUE(pumpUntil([&] { return w.rows[0].status == QStringLiteral("\u25cf Warming up"); }));
    EXPECT_EQ(w.rows[0].progress, -1);
    // A host counting past its total, or sending absurd numbers, keeps the bar in range.
    host.send({{"type", "progress"}, {"id", id}, {"remaining", -0.0}, {"of", 1e30}});
    host.send({{"type", "progress"}, {"id", id}, {"remaining", 1e12}, {"of", 3}});
    host.send({{"type", "progress"}, {"id", id}});
    ASSERT_TRUE(pumpUntil([&] { return w.rows[0].status == QStringLiteral("\u25cf Recording \u2026"); }));
    EXPECT_GE(w.rows[0].progressBar->value(), 0);

    // A reply with a path under the host root: analysed, logged, the row gets the pan delay.
    host.send({{"type", "reply"}, {"id", id}, {"ok", true}, {"path", "%VistrelRoot%/pan.mp4"}});
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }, 30000));
    ASSERT_TRUE(w.rows[0].hasResult) << w.rows[0].error.toStdString();
    EXPECT_TRUE(w.rows[0].result.measurable);
    EXPECT_NEAR(w.rows[0].result.valueMs, 80, 5);
    EXPECT_TRUE(host.takeLog(QStringLiteral("Ondrix: syncPanRecord Mics -> ")));
    QJsonObject log;
    ASSERT_TRUE(host.takeLog(QStringLiteral("Ondrix: Pan Mics: "), &log));
    EXPECT_TRUE(log.value(QStringLiteral("text")).toString().endsWith(QStringLiteral("jumps (pan.mp4)")))
        << log.value(QStringLiteral("text")).toString().toStdString();
    EXPECT_TRUE(labelTexts(w, QStringLiteral("res")).join(QString()).contains(QStringLiteral(" ms (\u00b1")));
    hosttest::shoot(&w, QStringLiteral("pan-measured"));

    // The pass button of the row is enabled now and sends the value.
    QList<velk::IconButton*> pass;
    for (velk::IconButton* b : widgetsOf<velk::IconButton>(w))
        if (b->icon == velk::Icon::SendToHost && b->isEnabled())
            pass << b;
    ASSERT_EQ(pass.size(), 1);
    pass[0]->click();
    QJsonObject apply;
    ASSERT_TRUE(host.takeType(QStringLiteral("apply"), &apply));
    EXPECT_EQ(apply.value(QStringLiteral("ms")).toInt(), w.rows[0].result.valueMs);
}

TEST_F(PanWindowTest, FailedRecordings)
{
    HostSide host;
    PanWindow w(host.channel.get(), QString());
    w.setContext(panContext());
    struct Case {
        const char* name;
        QJsonObject reply;
        QString error;
    };
    const Case cases[] = {
        {"host text", {{"ok", false}, {"text", "Camera busy"}}, QStringLiteral("Camera busy")},
        {"host error", {{"ok", false}, {"error", "E7"}}, QStringLiteral("E7")},
        {"no details", {{"ok", false}}, QStringLiteral("(no details)")},
        {"ok without path", {{"ok", true}}, QStringLiteral("(no details)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.measure(1);
        QJsonObject req;
        ASSERT_TRUE(host.takeType(QStringLiteral("request"), &req));
        EXPECT_EQ(req.value(QStringLiteral("group")).toString(), QStringLiteral("TalkVideo"));
        QJsonObject reply = c.reply;
        reply[QStringLiteral("type")] = QStringLiteral("reply");
        reply[QStringLiteral("id")] = req.value(QStringLiteral("id"));
        host.send(reply);
        ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
        EXPECT_EQ(w.rows[1].error, c.error);
        EXPECT_FALSE(w.rows[1].recording);
    }

    // A second measurement while one runs does nothing; the host closing ends the row silently.
    w.measure(1);
    ASSERT_TRUE(host.takeType(QStringLiteral("request")));
    w.measure(0);
    EXPECT_EQ(w.activeRow, 1);
    EXPECT_FALSE(host.takeType(QStringLiteral("request"), nullptr, 100));
    host.close();
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
    EXPECT_TRUE(w.rows[1].error.isEmpty());
    EXPECT_FALSE(w.rows[1].hasResult);
    EXPECT_TRUE(w.rows[1].status.isEmpty());
}

TEST_F(PanWindowTest, CapturedPlaysTheTestTone)
{
    // The tool's own folder with the test tone in it.
    recgen::TempDir tool;
    const QString toolDir = QString::fromStdString(tool.path);
    velk::detail::setExeFileForTest(toolDir + QStringLiteral("/Ondrix"));
    const QString bin = qEnvironmentVariable("ONDRIX_TOOL_DIR");

    HostSide host;
    PanWindow w(host.channel.get(), QString());
    w.setContext(panContext());

    // Missing tone: the row says where it looked, nothing is asked of the host.
    w.measure(2);
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
    EXPECT_EQ(w.rows[2].error,
              QStringLiteral("Swaytone.mp3 not found: %1").arg(QDir::toNativeSeparators(toolDir + "/Swaytone.mp3")));
    EXPECT_FALSE(host.takeType(QStringLiteral("request"), nullptr, 50));

    ASSERT_TRUE(QFile::copy(bin + QStringLiteral("/Swaytone.mp3"), toolDir + QStringLiteral("/Swaytone.mp3")));
    w.measure(2);
    QJsonObject req;
    ASSERT_TRUE(host.takeType(QStringLiteral("request"), &req)); // after the decode
    ASSERT_TRUE(w.tone);
    EXPECT_EQ(w.tone->channels, 2);
    EXPECT_GT(w.tone->samples.size(), 48000u);
    // Half a second after the request the tone plays, looped.
    ASSERT_TRUE(pumpUntil([&] { return w.audioOut.loop.load(); }, 3000));
    EXPECT_EQ(w.toneSeq, 0);
    host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", false}, {"text", "stop"}});
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
    EXPECT_FALSE(w.audioOut.loop.load());
    EXPECT_FALSE(w.audioOut.thread.joinable());

    // The second time the request goes out at once; a reply within 500 ms keeps the tone from starting.
    w.measure(2);
    ASSERT_TRUE(host.takeType(QStringLiteral("request"), &req, 200));
    host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", false}, {"text", "fast"}});
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
    pumpFor(700);
    EXPECT_FALSE(w.audioOut.loop.load());
    EXPECT_FALSE(w.audioOut.thread.joinable());
}

TEST_F(PanWindowTest, ChatLoadsWaitInOrder)
{
    PanFile a(40, "a.mp4");
    PanFile b(120, "b.mp4");
    HostSide host;
    PanWindow w(host.channel.get(), QString());
    w.setContext(panContext());

    // Unknown group (case matters): a warning, nothing else.
    EXPECT_FALSE(w.loadRecording(QStringLiteral("mics"), a.path));
    EXPECT_TRUE(host.takeLog(QStringLiteral("Ondrix: pan load for unknown group \"mics\" ignored")));

    // A recording runs; two loads for other groups wait and run after it, in arrival order.
    w.measure(0);
    QJsonObject req;
    ASSERT_TRUE(host.takeType(QStringLiteral("request"), &req));
    EXPECT_TRUE(w.loadRecording(QStringLiteral("Captured"), a.path));
    EXPECT_TRUE(w.loadRecording(QStringLiteral("TalkVideo"), b.path));
    EXPECT_EQ(w.loadQueue.size(), 2);
    EXPECT_TRUE(host.takeLog(QStringLiteral("Ondrix: pan load Captured waits -- Mics is still working")));
    host.send({{"type", "reply"}, {"id", req.value("id")}, {"ok", false}, {"text", "no"}});
    ASSERT_TRUE(pumpUntil([&] { return w.rows[1].hasResult && w.activeRow < 0 && w.loadQueue.isEmpty(); }, 60000));
    ASSERT_TRUE(w.rows[2].hasResult);
    EXPECT_NEAR(w.rows[2].result.valueMs, 40, 5);
    EXPECT_NEAR(w.rows[1].result.valueMs, 120, 5);
    const QStringList logs = host.logTexts().filter(QStringLiteral("pan load (chat)"));
    ASSERT_EQ(logs.size(), 2);
    EXPECT_TRUE(logs[0].startsWith(QStringLiteral("Ondrix: pan load (chat) Captured -> ")));
    EXPECT_TRUE(logs[1].startsWith(QStringLiteral("Ondrix: pan load (chat) TalkVideo -> ")));

    // Mics while not panned: an error without analysis. An unreadable file: the analysis error.
    QJsonObject c = panContext(false); // a chat load needs no session
    c[QStringLiteral("micsPan")] = false;
    w.setContext(c);
    EXPECT_TRUE(w.loadRecording(QStringLiteral("Mics"), a.path));
    EXPECT_EQ(w.rows[0].error, QStringLiteral("Mics is not panned in this audio option"));
    EXPECT_TRUE(w.loadRecording(QStringLiteral("Captured"), a.path + QStringLiteral(".missing")));
    ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
    EXPECT_FALSE(w.rows[2].hasResult);
    EXPECT_FALSE(w.rows[2].error.isEmpty());
    EXPECT_TRUE(host.takeLog(QStringLiteral("Ondrix: Pan Captured: ")));

    // A host path is only ever a local file: no URL or other protocol is opened.
    for (const char* url : {"http://127.0.0.1:9/pan.mp4", "pipe:0", "concat:a.mp4|b.mp4"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(w.loadRecording(QStringLiteral("TalkVideo"), QString::fromLatin1(url)));
        ASSERT_TRUE(pumpUntil([&] { return w.activeRow < 0; }));
        EXPECT_FALSE(w.rows[1].hasResult);
        EXPECT_FALSE(w.rows[1].error.isEmpty());
    }
}

TEST_F(PanWindowTest, ShutdownDuringAnalysisDropsEverything)
{
    PanFile a(60);
    PanWindow w(nullptr, QString());
    w.setContext(panContext());
    ASSERT_TRUE(w.loadRecording(QStringLiteral("Mics"), a.path));
    ASSERT_TRUE(w.loadRecording(QStringLiteral("Captured"), a.path));
    EXPECT_EQ(w.loadQueue.size(), 1);
    w.shutdown();
    EXPECT_TRUE(w.loadQueue.isEmpty());
    pumpFor(300);
    EXPECT_FALSE(w.rows[0].hasResult);
    EXPECT_FALSE(w.rows[2].hasResult);
    EXPECT_FALSE(w.job.thread.joinable());
}

TEST_F(PanWindowTest, WheelAndPlacement)
{
    PanWindow w(nullptr, QString());
    w.setContext(panContext());
    // A rebuild deletes the row widgets at once; a guarded pointer tells it apart from a reused address.
    velk::g_level = 2;
    QPointer<QLabel> before = w.rows[0].statusLabel;
    w.onWheel(+1); // beyond the largest size: nothing
    pumpFor(20);
    EXPECT_FALSE(before.isNull());
    w.onWheel(-1);
    EXPECT_EQ(velk::g_level, 1);
    pumpFor(20);
    EXPECT_TRUE(before.isNull());
    velk::g_level = 0;
    before = w.rows[0].statusLabel;
    w.onWheel(-1);
    pumpFor(20);
    EXPECT_FALSE(before.isNull());
    velk::g_level = 1;

    w.placeOnMonitor(5); // out of range: the first screen
    QScreen* s = QGuiApplication::screens().first();
    const QRect g = s->geometry();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.x(), (g.left() + g.right()) / 2 - w.width() / 2);
    EXPECT_EQ(w.y(), (g.top() + g.bottom()) / 2 - w.height() / 2);
    hosttest::shoot(&w, QStringLiteral("pan-window"));
}

// Every text of the window can be read in each state a row shows (warnings, a result with its sides, the
// explanation of a result that cannot be measured, errors from the host, the media layer and a missing test
// tone, recording and analysing with their bars, a refused apply), in all three languages, at the three sizes,
// on a 1080-line and a 2160-line screen. Pictures of the middle size go to the shots folder.
TEST_F(PanWindowTest, EveryTextReadableInEveryLanguageSizeAndScale)
{
    const char* const languages[3] = {"de", "en", "fr"};
    HostSide host;
    PanResult unmeasurable = measurable(12);
    unmeasurable.measurable = false;
    unmeasurable.hits = 6;
    unmeasurable.videoFlipCount = 6;
    unmeasurable.median = 50;
    unmeasurable.min = 40;
    unmeasurable.max = 60;
    PanResult silent = unmeasurable;
    silent.loud = 0;
    silent.hits = 0;
    PanResult still = unmeasurable;
    still.audioFlips.clear();
    still.hits = 0;
    const QString toneMissing =
        velk::L("Swaytone.mp3 not found: %1")
            .arg(QDir::toNativeSeparators(QStringLiteral("/home/user/Vistrel Studio/Ondrix/Swaytone.mp3")));
    const QString cannotOpen = velk::L("Windows cannot open this file (unknown format).\n\nPlease export videos with "
                                       "alpha (e.g. from DaVinci Resolve) as a PNG or TIFF image sequence.");

    for (QScreen* screen : QGuiApplication::screens())
        for (int lang = 0; lang < 3; ++lang)
            for (int level = 0; level < 3; ++level) {
                const QString look = QStringLiteral("%1 size %2 on %3 lines")
                                         .arg(QLatin1String(languages[lang]))
                                         .arg(level)
                                         .arg(screen->geometry().height());
                SCOPED_TRACE(look.toStdString());
                velk::g_lang = lang;
                velk::g_level = level;
                PanWindow w(host.channel.get(), QString());
                w.placeOnMonitor(int(QGuiApplication::screens().indexOf(screen)));
                auto state = [&](const char* name) {
                    textcheck::expectReadable(look + QStringLiteral(", ") + QLatin1String(name));
                    if (level == 1)
                        hosttest::shoot(&w, QStringLiteral("pan-%1-%2-%3")
                                                .arg(QLatin1String(name), QLatin1String(languages[lang]))
                                                .arg(screen->geometry().height()));
                };

                QJsonObject c = panContext();
                c[QStringLiteral("video1")] = false;
                c[QStringLiteral("micsPan")] = false;
                c[QStringLiteral("values")] =
                    QJsonObject{{QStringLiteral("mics"), -120}, {QStringLiteral("captured"), 35}};
                w.setContext(c);
                state("warnings");

                w.setRowResult(0, measurable(-73));
                w.rows[0].applyNote =
                    velk::L("Not applied: %1").arg(QStringLiteral("The stream session has ended"));
                w.setRowResult(2, unmeasurable);
                state("results");

                c[QStringLiteral("video1")] = true;
                c[QStringLiteral("micsPan")] = true;
                w.setContext(c);
                w.setRowResult(0, silent);
                w.setRowResult(1, still);
                w.setRowError(2, cannotOpen);
                state("explanations");

                w.setRowBusy(0, 0.4, QStringLiteral("\u25cf ") + velk::L("Recording, %1 s left").arg(12), true);
                w.setRowError(2, toneMissing);
                // Progress changes the status in place, without a rebuild.
                w.setRowBusy(0, 0.5, QStringLiteral("\u25cf ") + velk::L("Recording, %1 s left").arg(120), true);
                state("recording");
                w.setRowBusy(0, 0.45, QStringLiteral("%1 \u2026 %2 %").arg(velk::L("Analysing")).arg(45), false);
                w.setRowBusy(0, 1.0, QStringLiteral("%1 \u2026 %2 %").arg(velk::L("Analysing")).arg(100), false);
                state("analysing");

                w.finishRow(0);
                w.setRowResult(1, measurable(35));
                w.rows[1].applied = true;
                w.rows[1].appliedValue = 35;
                w.setRowError(0, velk::L("Mics is not panned in this audio option"));
                state("applied");

                // Host texts at the length the tool lets through: the setup in the title, a recording's status,
                // a refusal with a long path and one without any space.
                QString setup, status, refusal, unbroken;
                while (setup.size() < velk::kHostTextMax)
                    setup += QStringLiteral("Studio A, evening show with guests ");
                while (status.size() < velk::kHostTextMax)
                    status += QStringLiteral("Vistrel records the group while the scene is live; ");
                while (refusal.size() < velk::kHostTextMax)
                    refusal += QStringLiteral("D:/Streaming/Vistrel/Recordings/2026-12-16/PanSync/");
                while (unbroken.size() < velk::kHostTextMax)
                    unbroken += QStringLiteral("RecordingFailedWithoutAnySpace_");
                c[QStringLiteral("setup")] = setup.left(velk::kHostTextMax);
                w.setContext(c);
                w.finishRow(2);
                w.setRowBusy(0, -1, QStringLiteral("\u25cf ") + status.left(velk::kHostTextMax), true);
                w.setRowError(1, refusal.left(velk::kHostTextMax));
                w.setRowError(2, unbroken.left(velk::kHostTextMax));
                state("long-texts");
            }
    velk::g_lang = 1;
    velk::g_level = 1;
}
