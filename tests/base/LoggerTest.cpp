/*
 * Checks the file logger from its first use to rotation, detaching and moving to another file. An
 * entry goes two ways, to the log file and to the Qt message log, so the tests read the file back
 * and also capture Qt messages through a handler of their own. The logger's path and its rotation
 * wait are process-wide and carry over from test to test. The suite therefore depends on
 * definition order: the first test needs a process in which no log has been installed.
 */
#include "TestUtil.h"

#include "Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <mutex>

namespace {

using vistrel::LogLevel;

struct Message {
    QtMsgType type;
    QString text;
};
// A Qt message handler is a plain function and cannot carry the fixture, so it reaches the running
// test's list through this pointer. While it is null, messages are dropped. The mutex is there
// because Qt may call the handler from any thread.
std::vector<Message>* g_log = nullptr;
std::mutex g_logMutex;
void collect(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log)
        g_log->push_back({type, msg});
}

constexpr qint64 k10MiB = 10 * 1024 * 1024;
const QString kStamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\])";

// Empty parts are skipped, so the newline that ends the file does not count as a line of its own.
QStringList lines(const QString& path)
{
    return QString::fromUtf8(readAll(path)).split('\n', Qt::SkipEmptyParts);
}

// The logger is process-wide; these tests run in order in one suite, the first before any install.
class Logger : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        g_log = &messages;
        previous = qInstallMessageHandler(collect);
        // A failed rotation sets a wait that would otherwise keep the next test from rotating.
        vistrel::g_nextRotateTryMs = 0;
    }
    void TearDown() override
    {
        // The handler goes back first, then the pointer is cleared, both before the list it points
        // to is destroyed with the fixture.
        qInstallMessageHandler(previous);
        g_log = nullptr;
    }
    QTemporaryDir tmp;
    std::vector<Message> messages;
    QtMessageHandler previous = nullptr;
};

TEST_F(Logger, WithoutInstallOnlyTheQtLog)
{
    ASSERT_EQ(vistrel::fileLoggerPath(), QString());
    vistrel::logMessage(LogLevel::Info, "cat", "hello");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, QtInfoMsg);
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " INFO  cat: hello$").match(messages[0].text).hasMatch())
        << messages[0].text;
    EXPECT_TRUE(vistrel::detachFileLogger().isEmpty()) << "no path: nothing to detach";
}

TEST_F(Logger, InstallLineEntriesAndLevels)
{
    // The install line takes the PC name from this variable. It is needed just for that call and
    // removed right after it.
    qputenv("COMPUTERNAME", "TESTPC");
    const QString path = tmp.filePath("logs/deep/tool.log");
    vistrel::installFileLogger(path);
    qunsetenv("COMPUTERNAME");
    EXPECT_EQ(vistrel::fileLoggerPath(), path);

    vistrel::logMessage(LogLevel::Warn, "tray-icon-cleanup", "x");
    vistrel::logMessage(LogLevel::Debug, "c", "d");
    vistrel::logMessage(LogLevel::Error, "c", "e");
    vistrel::logMessage(static_cast<LogLevel>(7), "c", "odd");

    const QStringList l = lines(path);
    // One line from the install and four from the calls. An entry with an unknown level is still
    // written, marked with question marks as wide as the level names.
    ASSERT_EQ(l.size(), 5) << l.join('\n');
    EXPECT_TRUE(QRegularExpression(QString("^%1 INFO  log: base_tests on PC 'TESTPC' \\(pid %2\\)$")
                                       .arg(kStamp)
                                       .arg(QCoreApplication::applicationPid()))
                    .match(l[0])
                    .hasMatch())
        << l[0];
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " WARN  tray-icon-cleanup: x$").match(l[1]).hasMatch()) << l[1];
    EXPECT_TRUE(l[2].endsWith("] DEBUG c: d"));
    EXPECT_TRUE(l[3].endsWith("] ERROR c: e"));
    EXPECT_TRUE(l[4].endsWith("] ????? c: odd"));

    // Levels map to the Qt message types; an unknown level stays out of the Qt log.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].type, QtWarningMsg);
    EXPECT_EQ(messages[0].text, l[1]);
    EXPECT_EQ(messages[1].type, QtDebugMsg);
    EXPECT_EQ(messages[2].type, QtCriticalMsg);
}

TEST_F(Logger, RotatesFromExactlyTenMiB)
{
    const QString path = tmp.filePath("r.log");
    vistrel::installFileLogger(path);
    // Growing the file fills it with zero bytes, without any newline. The entry that follows
    // shares a line with them, which is why just the end of the last line is compared.
    ASSERT_TRUE(QFile::resize(path, k10MiB - 1));
    vistrel::logMessage(LogLevel::Info, "c", "below");
    EXPECT_FALSE(QFileInfo::exists(path + ".1")) << "one byte less is not rotated";
    EXPECT_TRUE(lines(path).last().endsWith("INFO  c: below"));

    touch(path + ".1", "an older rotation");
    // Cuts the file back to exactly 10485760 bytes, as the entry before had pushed it past the
    // limit. The size is judged before an entry is written, so this length must rotate.
    ASSERT_TRUE(QFile::resize(path, k10MiB));
    vistrel::logMessage(LogLevel::Info, "c", "after");
    // An exact match also shows that the new entry did not go into the old file.
    EXPECT_EQ(QFileInfo(path + ".1").size(), k10MiB) << "the older rotated file is replaced";
    const QStringList l = lines(path);
    ASSERT_EQ(l.size(), 2) << l.join('\n');
    EXPECT_TRUE(QRegularExpression("^" + kStamp + " INFO  log: Continued \u2014 the previous 10 MB are in r\\.log\\.1$")
                    .match(l[0])
                    .hasMatch())
        << l[0];
    EXPECT_TRUE(l[1].endsWith("INFO  c: after"));
    EXPECT_EQ(vistrel::g_nextRotateTryMs, 0);
}

TEST_F(Logger, FailedRotationWaitsAMinute)
{
    const QString path = tmp.filePath("f.log");
    vistrel::installFileLogger(path);
    // A non-empty folder in the rotated file's place makes the rename fail.
    touch(path + ".1/blocker");
    ASSERT_TRUE(QFile::resize(path, k10MiB));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    vistrel::logMessage(LogLevel::Info, "c", "one");
    // The logger reads the clock somewhere inside the call, so its wait must lie between a minute
    // after the time before and a minute after the time now.
    EXPECT_GE(vistrel::g_nextRotateTryMs, before + 60000);
    EXPECT_LE(vistrel::g_nextRotateTryMs, QDateTime::currentMSecsSinceEpoch() + 60000);
    EXPECT_GT(QFileInfo(path).size(), k10MiB) << "entries keep going into the same file";

    // With the blocker gone a rename would succeed, so the wait alone holds back the next attempt.
    ASSERT_TRUE(QDir(path + ".1").removeRecursively());
    vistrel::logMessage(LogLevel::Info, "c", "two");
    EXPECT_FALSE(QFileInfo::exists(path + ".1")) << "no new attempt within the minute";
    EXPECT_TRUE(QString::fromUtf8(readAll(path).right(100)).endsWith("INFO  c: two\n"));

    // Ends the wait at once instead of letting a minute pass. The next entry then rotates and
    // starts a file with the continuation line and itself.
    vistrel::g_nextRotateTryMs = 0;
    vistrel::logMessage(LogLevel::Info, "c", "three");
    EXPECT_TRUE(QFileInfo::exists(path + ".1"));
    EXPECT_EQ(lines(path).size(), 2);
}

TEST_F(Logger, DetachAndReattach)
{
    const QString path = tmp.filePath("d.log");
    // The file has content before the install. The logger must append to it, yet leave it out of
    // what detaching returns.
    touch(path, "from an earlier run\n");
    vistrel::installFileLogger(path);
    vistrel::logMessage(LogLevel::Info, "c", "A");

    vistrel::reattachFileLogger("ignored");
    EXPECT_FALSE(readAll(path).contains("ignored")) << "reattach while attached does nothing";

    const QByteArray part = vistrel::detachFileLogger();
    EXPECT_FALSE(part.contains("earlier run")) << "only this process's part";
    EXPECT_TRUE(part.contains("INFO  log: base_tests"));
    EXPECT_TRUE(part.endsWith("INFO  c: A\n"));
    EXPECT_TRUE(vistrel::detachFileLogger().isEmpty()) << "second detach";

    const qint64 sizeDetached = QFileInfo(path).size();
    vistrel::logMessage(LogLevel::Info, "c", "B");
    vistrel::logMessage(LogLevel::Warn, "c", "C");
    EXPECT_EQ(QFileInfo(path).size(), sizeDetached) << "kept in memory while detached";
    // These are A, B and C. Being detached affects the file and not the Qt log.
    EXPECT_EQ(messages.size(), 3u) << "the Qt log still gets every entry";

    vistrel::reattachFileLogger("CARRIED\n");
    const QStringList l = lines(path);
    ASSERT_GE(l.size(), 3);
    // The carried bytes come first, then the held entries in the order they were logged. Counting
    // from the end leaves open what stands before them.
    EXPECT_EQ(l[l.size() - 3], "CARRIED");
    EXPECT_TRUE(l[l.size() - 2].endsWith("INFO  c: B"));
    EXPECT_TRUE(l[l.size() - 1].endsWith("WARN  c: C"));

    // The carried bytes start this process's part now.
    vistrel::logMessage(LogLevel::Info, "c", "D");
    const QByteArray again = vistrel::detachFileLogger();
    EXPECT_TRUE(again.startsWith("CARRIED\n"));
    EXPECT_TRUE(again.endsWith("INFO  c: D\n"));
    // Attaches again, because a detached logger would be passed on to the next test.
    vistrel::reattachFileLogger(QByteArray());
}

TEST_F(Logger, InstallElsewhereDropsDetachedEntries)
{
    const QString first = tmp.filePath("1.log");
    const QString second = tmp.filePath("2.log");
    vistrel::installFileLogger(first);
    // From here entries are held in memory for the first file. Installing another path must
    // discard them, not write them to either file.
    vistrel::detachFileLogger();
    vistrel::logMessage(LogLevel::Info, "c", "lost");
    vistrel::installFileLogger(second);
    vistrel::logMessage(LogLevel::Info, "c", "kept");
    // The logger is attached again by the install, so this must change nothing and above all not
    // bring the dropped entry back.
    vistrel::reattachFileLogger(QByteArray());

    EXPECT_FALSE(readAll(first).contains("lost"));
    EXPECT_FALSE(readAll(second).contains("lost"));
    EXPECT_TRUE(readAll(second).contains("INFO  c: kept"));
}

} // namespace
