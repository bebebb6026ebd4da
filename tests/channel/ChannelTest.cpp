// The channel over real pipes: the test plays the host on the channel's input and on fd 1.
#include "Channel.h"
#include "Pipes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>

using namespace chantest;

namespace {

// QJsonObject keeps its keys sorted, so the same members give the same text whatever order the
// host wrote them in. The tests can therefore compare whole messages as strings.
QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString describe(const QString& kind, const QJsonObject& m)
{
    return kind + QLatin1Char(' ') + QString::fromUtf8(compact(m));
}

// Puts a channel between two ends that the test holds: bytes written to hostEnd reach the channel
// through toolIn, and what it writes to fd 1 is collected by out. Callbacks only append to events,
// so one list shows both the content and the order of the calls.
class ChannelTest : public ::testing::Test {
protected:
    HostOut out;
    int toolIn = -1;  // the channel's input
    int hostEnd = -1; // the host writes here
    std::unique_ptr<velk::Channel> ch;
    QStringList events; // every callback, in order

    // Makes the pipe but no channel, so that a test can pick its own line bound or build the
    // channel without open().
    void SetUp() override
    {
        ASSERT_GE(out.readFd, 0);
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        toolIn = p[0];
        hostEnd = p[1];
    }
    void TearDown() override
    {
        // The channel goes before its input is closed, because its reader thread may still be
        // waiting on that descriptor. Calls it had queued are then run off while the fixture still
        // exists.
        ch.reset();
        QCoreApplication::processEvents();
        closeFd(toolIn);
        closeFd(hostEnd);
    }

    // The callbacks can be set after construction: lines reach them only through calls queued to
    // this thread, and none of those run before the test pumps events. Taking the hello line off
    // here leaves out.lines() with only what the test itself causes.
    void open(qsizetype maxLine = velk::Channel::kMaxLine)
    {
        ch = std::make_unique<velk::Channel>(QStringLiteral("Ondrix"), QStringLiteral("1.2.3"), toolIn, maxLine);
        ch->onStart = [this](const QJsonObject& m) { events << describe(QStringLiteral("start"), m); };
        ch->onRefuse = [this](const QString& t) { events << QStringLiteral("refuse ") + t; };
        ch->onClosed = [this] { events << QStringLiteral("closed"); };
        ch->onMessage = [this](const QJsonObject& m) { events << describe(QStringLiteral("message"), m); };
        ASSERT_EQ(out.lines().size(), 1); // hello
    }
    void host(const QByteArray& bytes) { writeFd(hostEnd, bytes); }

    // Sends a marker message and waits until it has come through: everything sent before it is handled.
    void sync()
    {
        // Lines are handled in order, so once the marker is seen, all lines before it are done.
        // Its type is none of the channel's own, so it arrives through onMessage; a test that
        // clears that callback has to wait for something else.
        host("{\"type\":\"mark\"}\n");
        const QString mark = QStringLiteral("message {\"type\":\"mark\"}");
        ASSERT_TRUE(pumpUntil([&] { return events.contains(mark); }));
        // Taken out again so that tests can compare events with their own messages only.
        events.removeAll(mark);
    }
    // Makes a callback that logs under the given kind. The kind is captured by value, since the
    // callback is called long after record() has returned.
    std::function<void(const QJsonObject&)> record(const QString& kind)
    {
        return [this, kind](const QJsonObject& m) { events << describe(kind, m); };
    }
};

TEST_F(ChannelTest, HelloIsTheFirstLineCompactWithSortedKeys)
{
    // Built directly, as open() would already take the hello line away.
    ch = std::make_unique<velk::Channel>(QStringLiteral("Ondrix"), QStringLiteral("1.2.3"), toolIn);
    const QList<QByteArray> lines = out.lines();
    ASSERT_EQ(lines.size(), 1);
    // QT_VERSION_STR is the Qt this test was built with, qVersion() the one loaded at run time;
    // the two can differ, and hello names both.
    const QByteArray expected = QByteArray("{\"qt\":\"") + QT_VERSION_STR + "\",\"qtRuntime\":\"" + qVersion()
                              + "\",\"tool\":\"Ondrix\",\"type\":\"hello\",\"version\":\"1.2.3\"}";
    EXPECT_EQ(lines[0], expected);
    EXPECT_TRUE(ch->connected);
    EXPECT_TRUE(ch->shared != nullptr);
}

// A read may end in the middle of a line or hold several lines, so the reader has to keep an
// unfinished rest and cut only at line feeds.
TEST_F(ChannelTest, LinesAreCutWhateverTheReadsLookLike)
{
    open();
    // One line over three writes, with time for the reader to take each write alone.
    host("{\"type\":\"load\",");
    // Without the pause the parts could gather in the pipe and come out in a single read, and
    // joining them would not be tested.
    pumpFor(30);
    host("\"n\":1");
    pumpFor(30);
    host("}\n");
    // Several lines in one write, CR LF, blank and white-space lines, blanks around a line.
    host("{\"type\":\"load\",\"n\":2}\n{\"type\":\"load\",\"n\":3}\r\n\n   \n\t\r\n\r\n"
         "  {\"type\":\"load\",\"n\":4}  \n");
    // Nothing has to be waited for by count: a surplus message would also be in events by the time
    // the marker is through.
    sync();
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("message {\"n\":1,\"type\":\"load\"}"),
                          QStringLiteral("message {\"n\":2,\"type\":\"load\"}"),
                          QStringLiteral("message {\"n\":3,\"type\":\"load\"}"),
                          QStringLiteral("message {\"n\":4,\"type\":\"load\"}"),
                      }));
    // Skipped blank lines would have come back as unreadable-line warnings.
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST_F(ChannelTest, LongLineOverManyReads)
{
    open();
    const QByteArray text(100000, 'a');
    const QByteArray line = "{\"type\":\"load\",\"path\":\"" + text + "\"}\n";
    // The line has 100026 bytes and goes out in 129 writes. That is more than a Linux pipe holds
    // by default (64 KiB), and this thread is busy writing, so it gets through only because the
    // reader empties the pipe on its own thread.
    for (qsizetype i = 0; i < line.size(); i += 777)
        host(line.mid(i, 777));
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], QStringLiteral("message {\"path\":\"%1\",\"type\":\"load\"}").arg(QString::fromLatin1(text)));
}

// Text left over at the end of input counts as a last line even without its line feed, and it has
// to be handed over before onClosed.
TEST_F(ChannelTest, LastLineWithoutLineFeedComesBeforeTheEnd)
{
    open();
    host("{\"type\":\"load\",\"n\":9}\r\n{\"type\":\"load\",\"n\":10}");
    closeFd(hostEnd);
    ASSERT_TRUE(pumpUntil([&] { return events.contains(QStringLiteral("closed")); }));
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("message {\"n\":9,\"type\":\"load\"}"),
                          QStringLiteral("message {\"n\":10,\"type\":\"load\"}"),
                          QStringLiteral("closed"),
                      }));
    EXPECT_TRUE(ch->eofSeen);
}

// The same rest as in the test above, but blank: it is skipped like a blank line, with neither a
// message nor a warning.
TEST_F(ChannelTest, WhiteSpaceBeforeTheEndIsNoLine)
{
    open();
    host("{\"type\":\"load\"}\n \t\r");
    closeFd(hostEnd);
    ASSERT_TRUE(pumpUntil([&] { return events.contains(QStringLiteral("closed")); }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("message {\"type\":\"load\"}"), QStringLiteral("closed")}));
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST_F(ChannelTest, UnreadableLinesGiveOneWarningEach)
{
    open();
    const QByteArray longLine(300, 'x');
    // An array, a number and a string are valid JSON, yet no message, because only an object is
    // one. The last two are no valid JSON at all.
    host("not json\r\n[1,2]\n42\n\"text\"\n{\"type\":\"start\"\n" + longLine + "\n");
    sync();
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char('|')).toStdString();
    // The broken line does contain the start type, but a line that cannot be parsed must not count
    // as the start.
    EXPECT_FALSE(ch->started);

    const QList<QByteArray> lines = out.lines();
    const QByteArray prefix = "{\"level\":\"warn\",\"text\":\"unreadable line from Vistrel: ";
    const QByteArray suffix = "\",\"type\":\"log\"}";
    // The warning quotes the line without its CR and cuts it at 200 bytes, so 200 of the 300 x
    // bytes remain. The backslashes come from writing the quotes into a JSON string.
    const QList<QByteArray> shown = {"not json", "[1,2]", "42", "\\\"text\\\"", "{\\\"type\\\":\\\"start\\\"",
                                     longLine.left(200)};
    ASSERT_EQ(lines.size(), shown.size());
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], prefix + shown[i] + suffix);
}

// A JSON object line of exactly n bytes.
QByteArray loadLine(qsizetype n, char fill = 'a')
{
    // The head takes 20 bytes and the tail 2, so n has to be at least 22. For n = 1000 that leaves
    // 978 fill bytes.
    const QByteArray head = "{\"type\":\"load\",\"p\":\"";
    const QByteArray tail = "\"}";
    return head + QByteArray(n - head.size() - tail.size(), fill) + tail;
}

// The bound counts the line without its line feed: 1000 bytes pass, 1001 are dropped with a
// warning. A dropped line must not spoil the one after it, even when it is far longer than the
// bound.
TEST_F(ChannelTest, LinesBeyondTheBoundAreDroppedAndReadingGoesOn)
{
    const qsizetype bound = 1000;
    open(bound);
    const QByteArray fits = loadLine(bound, 'f');
    const QByteArray over = loadLine(bound + 1, 'o');
    const QByteArray huge = loadLine(20000, 'h');
    host(fits + "\n" + over + "\n");
    // Beyond the bound across many reads, its line feed in one write with the next line.
    for (qsizetype i = 0; i < huge.size(); i += 300) {
        // The 20000 bytes go out in 67 pieces, so the reader passes the bound long before the line
        // ends and has to skip the rest until a line feed comes.
        host(huge.mid(i, 300));
        pumpFor(1);
    }
    // The first line feed ends the huge line; the message behind it has to be read as a line of
    // its own.
    host("\n{\"type\":\"load\",\"n\":2}\n");
    sync();
    // Neither the keys nor the type contain an f, so the count is exactly the 978 fill bytes.
    const QString fill(fits.count('f'), QLatin1Char('f'));
    EXPECT_EQ(events, (QStringList{QStringLiteral("message {\"p\":\"%1\",\"type\":\"load\"}").arg(fill),
                                   QStringLiteral("message {\"n\":2,\"type\":\"load\"}")}));
    const QByteArray prefix = "{\"level\":\"warn\",\"text\":\"unreadable line from Vistrel: ";
    const QByteArray suffix = "\",\"type\":\"log\"}";
    // The cut comes before the escaping. The first 200 bytes hold seven quotes, so the text in the
    // warning is 207 characters long.
    auto shown = [](const QByteArray& line) { return line.left(200).replace("\"", "\\\""); };
    EXPECT_EQ(out.lines(), (QList<QByteArray>{prefix + shown(over) + suffix, prefix + shown(huge) + suffix}));

    // A line that never ends: one warning, and the end of input follows without a last line.
    for (int i = 0; i < 100; ++i)
        host(QByteArray(4096, 'z'));
    closeFd(hostEnd);
    ASSERT_TRUE(pumpUntil([&] { return events.contains(QStringLiteral("closed")); }));
    // The two messages from before and closed. The unfinished rest is beyond the bound, so it does
    // not become a last line as a short one would.
    EXPECT_EQ(events.size(), 3);
    EXPECT_EQ(out.lines(), QList<QByteArray>{prefix + QByteArray(200, 'z') + suffix});
}

// The reader thread changes the count as well, so it is read under the queue's mutex.
int queuedLines(const velk::Channel& ch)
{
    std::lock_guard<std::mutex> lock(ch.shared->queueMutex);
    return ch.shared->queuedLines;
}

// Bytes waiting in the pipe. The result stays -1 if the call fails, so a wait for 0 cannot end by
// mistake.
int unread(int fd)
{
    int left = -1;
    ioctl(fd, FIONREAD, &left);
    return left;
}

// Waits for cond without running the GUI thread's queued calls, as when the tool is busy.
bool waitBusy(const std::function<bool()>& cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        // Sleeps where pumpUntil would run events: the queued lines must stay queued for the
        // condition to show the reader's bound.
        QThread::msleep(1);
    }
    return true;
}

TEST_F(ChannelTest, AHostFasterThanTheToolWaitsInItsPipe)
{
    open();
    // 500 lines more than the queue takes, so the reader has to stop with work left over.
    const int total = velk::Channel::kMaxQueuedLines + 500;
    QStringList expected;
    QByteArray all;
    for (int i = 0; i < total; ++i) {
        all += "{\"type\":\"load\",\"n\":" + QByteArray::number(i) + "}\n";
        expected << QStringLiteral("message {\"n\":%1,\"type\":\"load\"}").arg(i);
    }
    ASSERT_LT(all.size(), 60000); // the pipe takes it without a reader
    host(all);
    // The GUI thread takes nothing meanwhile: the reader queues up to the bound and leaves the rest in the pipe.
    ASSERT_TRUE(waitBusy([&] { return queuedLines(*ch) == velk::Channel::kMaxQueuedLines; }));
    // Time for a reader that ignored the bound to go past it; the wait above would already be
    // content with a count on its way up.
    QThread::msleep(50);
    EXPECT_EQ(queuedLines(*ch), velk::Channel::kMaxQueuedLines);
    EXPECT_GT(unread(toolIn), 0);
    // Once the tool takes its lines, every one comes through, in order.
    ASSERT_TRUE(pumpUntil([&] { return events.size() == total; }));
    EXPECT_EQ(events, expected);
    // Handing a line over also takes it off the count. If it did not, the reader would never find
    // room again and the lines beyond the bound would not arrive.
    EXPECT_EQ(queuedLines(*ch), 0);
}

TEST_F(ChannelTest, QueuedLinesHoldAtMostTheLineBoundInBytes)
{
    open(1000);
    // One line of 600 bytes is within the bound of 1000, two make 1200. The queue therefore holds
    // a single line at a time, although the bound on the number of lines is far away.
    const QByteArray line = loadLine(600, 'q');
    host((line + "\n").repeated(5));
    // One read takes all five; the second line would take the queue beyond the bound, so it waits.
    ASSERT_TRUE(waitBusy([&] { return unread(toolIn) == 0 && queuedLines(*ch) == 1; }));
    QThread::msleep(50);
    EXPECT_EQ(queuedLines(*ch), 1);
    // Each line taken makes room for the next, so all five arrive. The bound delays lines here and
    // drops none, hence no warning.
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 5; }));
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST_F(ChannelTest, DestructionWakesAReaderWaitingForRoom)
{
    open();
    // Ten lines more than the queue takes: the reader ends up waiting for room, not for input, and
    // the destructor has to wake it from that wait too.
    host(QByteArray("{\"type\":\"load\"}\n").repeated(velk::Channel::kMaxQueuedLines + 10));
    ASSERT_TRUE(waitBusy([&] { return queuedLines(*ch) == velk::Channel::kMaxQueuedLines; }));
    // A weak pointer watches the state without keeping it alive. Holding a shared one here would
    // make the check for expiry below fail every time.
    const std::weak_ptr<velk::Channel::Shared> shared = ch->shared;
    QElapsedTimer t;
    t.start();
    ch.reset();
    // A generous limit: it only tells a reader that was woken from one that the destructor has to
    // wait for.
    EXPECT_LT(t.elapsed(), 2000);
    // The queued calls go without effect; then nothing holds the shared state: the reader has ended.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shared.expired());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ChannelTest, MessagesGoToTheirCallbacksByExactType)
{
    open();
    // The comparison is case-sensitive, and a missing type or one that is not a string falls
    // through to onMessage like an unknown one. A second start calls onStart again, and a refuse
    // without text gives an empty string.
    host("{\"type\":\"Start\",\"lang\":\"en\"}\n"
         "{\"lang\":\"en\"}\n"
         "{\"type\":5}\n"
         "{\"type\":\"start\",\"lang\":\"de\"}\n"
         "{\"type\":\"start\",\"lang\":\"fr\",\"root\":\"C:/V\"}\n"
         "{\"type\":\"refuse\",\"text\":\"Nope\"}\n"
         "{\"type\":\"refuse\"}\n"
         "{\"type\":\"load\",\"path\":\"a.mp4\"}\n"
         "{\"type\":\"hello\"}\n");
    sync();
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("message {\"lang\":\"en\",\"type\":\"Start\"}"),
                          QStringLiteral("message {\"lang\":\"en\"}"),
                          QStringLiteral("message {\"type\":5}"),
                          QStringLiteral("start {\"lang\":\"de\",\"type\":\"start\"}"),
                          QStringLiteral("start {\"lang\":\"fr\",\"root\":\"C:/V\",\"type\":\"start\"}"),
                          QStringLiteral("refuse Nope"),
                          QStringLiteral("refuse "),
                          QStringLiteral("message {\"path\":\"a.mp4\",\"type\":\"load\"}"),
                          QStringLiteral("message {\"type\":\"hello\"}"),
                      }));
    EXPECT_TRUE(ch->started);
    // Only the second start has a root, so finding it shows that startMessage holds the latest
    // start and not the first.
    EXPECT_EQ(ch->startMessage.value(QStringLiteral("root")).toString(), QStringLiteral("C:/V"));
}

TEST_F(ChannelTest, EmptyCallbacksDropTheirMessages)
{
    open();
    ch->onStart = nullptr;
    ch->onMessage = nullptr;
    ch->onRefuse = nullptr;
    // The request gets id 1 and the apply id 2, as both draw from one counter; the answers below
    // use these ids.
    ch->request(QStringLiteral("syncRecord"), {}, nullptr, nullptr);
    ch->apply({}, nullptr);
    // Takes off the two lines just sent, so that the last check sees only what the answers cause.
    out.lines();
    host("{\"type\":\"start\"}\n{\"type\":\"load\"}\n{\"type\":\"refuse\"}\n{\"type\":\"progress\",\"id\":1}\n"
         "{\"type\":\"reply\",\"id\":1}\n{\"type\":\"applied\",\"id\":2}\n");
    // sync() needs onMessage, which is empty here. The applied line is the last one sent, so once
    // its entry is gone the others have been handled too.
    ASSERT_TRUE(pumpUntil([&] { return ch->pendingApplies.isEmpty(); }));
    EXPECT_TRUE(ch->started);
    // An entry without callbacks is still kept until its answer comes and is then removed.
    EXPECT_TRUE(ch->pendingRequests.isEmpty());
    EXPECT_TRUE(out.lines().isEmpty());
}

TEST_F(ChannelTest, IdsAndAnswers)
{
    open();
    // The payload carries its own type, id and what. The channel's values have to win over all
    // three, while source goes out unchanged.
    QJsonObject payload{{QStringLiteral("source"), QStringLiteral("cam")},
                        {QStringLiteral("type"), QStringLiteral("x")},
                        {QStringLiteral("id"), 99},
                        {QStringLiteral("what"), QStringLiteral("y")}};
    EXPECT_EQ(ch->request(QStringLiteral("syncRecord"), payload, record(QStringLiteral("reply")),
                          record(QStringLiteral("progress"))),
              1);
    // Continues the count of the request before it; the 7 in the payload is replaced.
    EXPECT_EQ(ch->apply({{QStringLiteral("delay"), 40}, {QStringLiteral("id"), 7}}, record(QStringLiteral("applied"))),
              2);
    EXPECT_EQ(ch->request(QStringLiteral("syncPanRecord"), {{QStringLiteral("group"), QStringLiteral("mics")}},
                          record(QStringLiteral("reply")), nullptr),
              3);
    EXPECT_EQ(out.lines(), (QList<QByteArray>{
                               "{\"id\":1,\"source\":\"cam\",\"type\":\"request\",\"what\":\"syncRecord\"}",
                               "{\"delay\":40,\"id\":2,\"type\":\"apply\"}",
                               "{\"group\":\"mics\",\"id\":3,\"type\":\"request\",\"what\":\"syncPanRecord\"}",
                           }));

    // Fourteen answers, of which four may have an effect. A progress leaves its request open, the
    // first reply closes it, and anything that comes later for that id is dropped. The 3.0 counts
    // as 3 because its value is whole.
    host("{\"type\":\"progress\",\"id\":1,\"remaining\":5,\"of\":10}\n"
         "{\"type\":\"progress\",\"id\":3}\n"        // no progress callback
         "{\"type\":\"progress\",\"id\":2}\n"        // an apply, not a request
         "{\"type\":\"reply\",\"id\":1,\"ok\":true}\n"
         "{\"type\":\"progress\",\"id\":1}\n"        // after its reply
         "{\"type\":\"reply\",\"id\":1,\"again\":1}\n"
         "{\"type\":\"reply\",\"ok\":true}\n"        // no id
         "{\"type\":\"reply\",\"id\":\"3\"}\n"       // not a number
         "{\"type\":\"reply\",\"id\":3.5}\n"         // not whole
         "{\"type\":\"reply\",\"id\":3e12}\n"        // beyond any id
         "{\"type\":\"applied\",\"id\":3}\n"         // a request, not an apply
         "{\"type\":\"reply\",\"id\":3.0,\"ok\":false}\n"
         "{\"type\":\"applied\",\"id\":9}\n"
         "{\"type\":\"applied\",\"ok\":true}\n");    // no id: the oldest apply
    sync();
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("progress {\"id\":1,\"of\":10,\"remaining\":5,\"type\":\"progress\"}"),
                          QStringLiteral("reply {\"id\":1,\"ok\":true,\"type\":\"reply\"}"),
                          QStringLiteral("reply {\"id\":3,\"ok\":false,\"type\":\"reply\"}"),
                          QStringLiteral("applied {\"ok\":true,\"type\":\"applied\"}"),
                      }));
    EXPECT_TRUE(ch->pendingRequests.isEmpty());
    EXPECT_TRUE(ch->pendingApplies.isEmpty());
}

// The ids are 1 for the first apply, 2 for the request, 3 for the second apply and 4 for the one
// started inside the callback. The answers with 0, -3 and "2" go to 1, 3 and 4 in turn, and the
// last finds no apply open and is dropped.
TEST_F(ChannelTest, AppliedBelowOneTakesTheOldestApply)
{
    open();
    // The answer's callback already finds its entry gone and may start the next apply.
    ch->apply({}, [this](const QJsonObject& m) {
        events << describe(QStringLiteral("first"), m);
        events << (ch->pendingApplies.contains(1) ? QStringLiteral("still open") : QStringLiteral("gone"));
        EXPECT_EQ(ch->apply({}, record(QStringLiteral("third"))), 4);
    });
    ch->request(QStringLiteral("syncRecord"), {}, record(QStringLiteral("reply")), nullptr);
    ch->apply({}, record(QStringLiteral("second")));
    host("{\"type\":\"applied\",\"id\":0}\n"
         "{\"type\":\"applied\",\"id\":-3}\n"
         "{\"type\":\"applied\",\"id\":\"2\"}\n"
         "{\"type\":\"applied\"}\n");
    sync();
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("first {\"id\":0,\"type\":\"applied\"}"),
                          QStringLiteral("gone"),
                          QStringLiteral("second {\"id\":-3,\"type\":\"applied\"}"),
                          QStringLiteral("third {\"id\":\"2\",\"type\":\"applied\"}"),
                      }));
    EXPECT_TRUE(ch->pendingApplies.isEmpty());
    // The id "2" is a string, so it is not taken as a number and does not touch the request that
    // has this id.
    EXPECT_TRUE(ch->pendingRequests.contains(2));
}

// The ids are 1 and 3 for the requests, 2 and 4 for the applies. All requests are answered before
// any apply, so 3 comes ahead of 2, and within each kind the lower id goes first.
TEST_F(ChannelTest, EndOfInputAnswersRequestsThenAppliesThenCloses)
{
    open();
    ch->request(QStringLiteral("syncRecord"), {}, record(QStringLiteral("reply")), record(QStringLiteral("progress")));
    ch->apply({}, record(QStringLiteral("applied")));
    ch->request(QStringLiteral("syncRecord"), {}, record(QStringLiteral("reply")), nullptr);
    ch->apply({}, nullptr);
    EXPECT_EQ(out.lines().size(), 4);
    closeFd(hostEnd);
    ASSERT_TRUE(pumpUntil([&] { return events.contains(QStringLiteral("closed")); }));
    const QString gone = QStringLiteral("\"ok\":false,\"text\":\"Vistrel closed the connection\"");
    // The apply with id 4 has no callback: it leaves no event, but its entry has to go as well.
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("reply {\"id\":1,%1,\"type\":\"reply\"}").arg(gone),
                          QStringLiteral("reply {\"id\":3,%1,\"type\":\"reply\"}").arg(gone),
                          QStringLiteral("applied {\"id\":2,%1,\"type\":\"applied\"}").arg(gone),
                          QStringLiteral("closed"),
                      }));
    EXPECT_TRUE(ch->eofSeen);
    EXPECT_TRUE(ch->pendingRequests.isEmpty());
    EXPECT_TRUE(ch->pendingApplies.isEmpty());

    // A second end of input does nothing; later requests are sent but stay open.
    events.clear();
    // Called directly, since the pipe can reach its end only once.
    ch->handleEof();
    EXPECT_EQ(ch->request(QStringLiteral("syncRecord"), {}, record(QStringLiteral("reply")), nullptr), 5);
    pumpFor(30);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(out.lines().size(), 1);
}

// One way for a channel to end: how often bye() is called before destruction, whether the host
// closes its end first, and how many bye lines the host should see.
struct ByeCase {
    const char* name;
    int byeCalls;
    bool hostCloses;
    int byesExpected;
};

class ChannelBye : public ChannelTest, public ::testing::WithParamInterface<ByeCase> {};

TEST_P(ChannelBye, SentAtMostOnce)
{
    const ByeCase c = GetParam();
    open();
    if (c.hostCloses) {
        closeFd(hostEnd);
        // The destructor goes by an end of input that has been handled, not by one still in the
        // pipe, so the test waits for the flag.
        ASSERT_TRUE(pumpUntil([&] { return ch->eofSeen; }));
    }
    for (int i = 0; i < c.byeCalls; ++i)
        ch->bye();
    // Destroyed here and not in TearDown, so that a bye from the destructor is among the lines
    // counted.
    ch.reset();
    int byes = 0;
    for (const QByteArray& l : out.lines()) {
        EXPECT_EQ(l, QByteArray("{\"type\":\"bye\"}"));
        ++byes;
    }
    EXPECT_EQ(byes, c.byesExpected);
}

// The destructor sends bye only if none was sent and no end of input was seen; a direct call heeds
// only the first of these. The names become part of the test names, where GoogleTest accepts
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBye,
    ::testing::Values(ByeCase{"DestructorSendsIt", 0, false, 1}, ByeCase{"AfterByeNoSecond", 1, false, 1},
                      ByeCase{"TwiceStillOnce", 2, false, 1}, ByeCase{"NotAfterEndOfInput", 0, true, 0},
                      ByeCase{"ByeCallIgnoresEndOfInput", 1, true, 1}),
    [](const ::testing::TestParamInfo<ByeCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, DestructionWakesTheBlockedReader)
{
    open();
    pumpFor(20); // the reader now sits in its blocking wait
    QElapsedTimer t;
    t.start();
    ch.reset();
    EXPECT_LT(t.elapsed(), 2000);
    // The reader has ended, not just been left behind: what the host writes now stays unread.
    host("{\"type\":\"load\"}\n");
    pumpFor(30);
    int left = 0;
    ASSERT_EQ(ioctl(toolIn, FIONREAD, &left), 0);
    // The 15 bytes of the object and its line feed. The count can be taken because the channel
    // leaves its input open for the fixture to close.
    EXPECT_EQ(left, 16);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(ChannelTest, HandOversQueuedBeforeDestructionAreDropped)
{
    open();
    host("{\"type\":\"load\"}\n{\"type\":\"start\"}\n");
    closeFd(hostEnd);
    // Wait until the reader has taken both lines and the end, without running the queued calls.
    int left = -1;
    // Starts from -1 so that the loop looks at the pipe at least once, and gives up after 500
    // rounds of about a millisecond.
    for (int i = 0; i < 500 && left != 0; ++i) {
        ioctl(toolIn, FIONREAD, &left);
        QThread::msleep(1);
    }
    // The pipe is empty as soon as the bytes are read; the reader still needs a moment to queue
    // the lines and to notice the end.
    QThread::msleep(30);
    ch.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.isEmpty());
    // The end of input was never handled, so the host still gets its bye.
    EXPECT_EQ(out.lines(), QList<QByteArray>{"{\"type\":\"bye\"}"});
}

TEST_F(ChannelTest, UnusableInputStillSaysHello)
{
    // Opened and closed at once to get a descriptor number that looks valid but names no open
    // file.
    int closedFd = ::open("/dev/null", O_RDONLY);
    ::close(closedFd);
    for (int fd : {-1, closedFd}) {
        SCOPED_TRACE(fd);
        auto c = std::make_unique<velk::Channel>(QStringLiteral("Ondrix"), QStringLiteral("1.0"), fd);
        const QList<QJsonObject> lines = out.messages();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].value(QStringLiteral("type")).toString(), QStringLiteral("hello"));
        EXPECT_FALSE(c->connected);
        // An unconnected channel has no shared state, so code that uses it has to check connected
        // first.
        EXPECT_EQ(c->shared, nullptr);
        c.reset();
        EXPECT_TRUE(out.lines().isEmpty()); // no bye from an unconnected channel
    }
}

} // namespace
