// Console lines in this process, and the stub tool run as a child on real standard input and output.
#include "Channel.h"
#include "Pipes.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare environ. It is handed to posix_spawn so that the child
// gets this process's environment.
extern char** environ;

using namespace chantest;

namespace {

// Only the last byte decides. A line feed inside the text does not count, a CR at the end still
// gets one added, and bytes beyond ASCII pass through unchanged.
TEST(WriteStdoutLine, AddsOneLineFeedOnlyWhereMissing)
{
    struct Case {
        QByteArray in;
        QByteArray written;
    };
    const Case cases[] = {
        {"", "\n"},
        {"abc", "abc\n"},
        {"abc\n", "abc\n"},
        {"abc\r\n", "abc\r\n"},
        {"a\nb", "a\nb\n"},
        {"abc\r", "abc\r\n"},
        {"\xc3\xa4 \xe2\x82\xac", "\xc3\xa4 \xe2\x82\xac\n"},
    };
    HostOut out;
    for (const Case& c : cases) {
        velk::writeStdoutLine(c.in);
        // Emptied after each line, so that every case is compared on its own.
        EXPECT_EQ(drain(out.readFd), c.written) << c.in.toStdString();
    }
}

// A mebibyte is far more than the pipe holds, so the line can go out only in parts while a second
// thread reads.
TEST(WriteStdoutLine, LineLargerThanThePipeArrivesWhole)
{
    HostOut out;
    QByteArray line(1 << 20, 'x');
    // A different letter every 997 bytes, for example j at 997, makes lost or swapped parts show
    // up in the comparison.
    for (int i = 0; i < line.size(); i += 997)
        line[i] = char('a' + i % 26);
    QByteArray got;
    std::thread reader([&] {
        // One byte more than the line, for the line feed that is added. The poll keeps the thread
        // from waiting for ever if bytes go missing.
        while (got.size() < line.size() + 1) {
            pollfd p{out.readFd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return;
            got += drain(out.readFd);
        }
    });
    velk::writeStdoutLine(line);
    reader.join();
    // Compared as a bool, so that a failure does not print both megabyte texts.
    EXPECT_TRUE(got == line + '\n');
}

TEST(WriteStdoutLine, HostThatWentAwayDoesNotKillUs)
{
    // Makes fd 1 a pipe that nobody reads. Writing to it raises SIGPIPE, which by default ends the
    // process.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    ::dup2(p[1], 1);
    ::close(p[1]);
    velk::writeStdoutLine("first");
    velk::writeStdoutLine(QByteArray(100000, 'y'));
    ::dup2(g_nullOut, 1);
    // Getting here is the whole check: both writes have returned and the process is still alive.
    SUCCEED();
}

// The stub tool as a child; in and out become its fds 0 and 1 (-1: closed there).
struct Child {
    pid_t pid = -1;

    Child(const std::vector<std::string>& args, int in, int out)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The duplicate made by dup2 does not carry the close-on-exec flag, so the child keeps
        // just fds 0 and 1 while the original pipe ends close when it starts.
        if (in >= 0)
            posix_spawn_file_actions_adddup2(&fa, in, 0);
        else
            posix_spawn_file_actions_addclose(&fa, 0);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&fa, out, 1);
        else
            posix_spawn_file_actions_addclose(&fa, 1);
        std::vector<char*> argv;
        std::string path = TOOL_STUB;
        argv.push_back(path.data());
        // argv needs writable strings, so the arguments are copied. The copies have to live until
        // posix_spawn returns.
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // Exit code, or -(signal) when it was killed, or -100 when it did not end in time.
    int wait(int ms = 10000)
    {
        for (int waited = 0; waited < ms; waited += 5) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            usleep(5000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -100;
    }
};

// Splitting "a\nb\n" gives a, b and an empty piece; only that last piece is dropped. Blank lines
// further up stay and count.
QList<QByteArray> splitLines(QByteArray all)
{
    QList<QByteArray> lines = all.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A line that is no JSON object gives an empty type, so the comparison in the test fails with a
// readable message.
QByteArray typeOf(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).object().value(QStringLiteral("type")).toString().toUtf8();
}

TEST(ToolProcess, LinesWithoutAUsableOutputOrWithAClosedReader)
{
    // Standard output closed: nothing to write to, nothing fails.
    Child closedOut({"line", "one", "two"}, -1, -1);
    ASSERT_GT(closedOut.pid, 0);
    EXPECT_EQ(closedOut.wait(), 0);

    // The reader closed before the first line: the writes fail quietly, no SIGPIPE.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    // Each long argument stays below the 128 KiB that Linux allows for a single one.
    Child brokenPipe({"line", "one", std::string(100000, 'z'), std::string(100000, 'z')}, -1, p[1]);
    ::close(p[1]);
    ASSERT_GT(brokenPipe.pid, 0);
    EXPECT_EQ(brokenPipe.wait(), 0);

    // A pipe to a reader: the lines as given.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // Once the parent closes its copy of the write end, the child holds the only one, so reading
    // ends when the child does.
    Child piped({"line", "", "abc", "d\r\n"}, -1, p[1]);
    ::close(p[1]);
    EXPECT_EQ(readToEnd(p[0]), QByteArray("\nabc\nd\r\n"));
    ::close(p[0]);
    EXPECT_EQ(piped.wait(), 0);

    // Redirected into a file: the lines land there.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray file = tmp.filePath("out.txt").toLocal8Bit();
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    Child toFile({"line", "x", "y"}, -1, fd);
    ::close(fd);
    EXPECT_EQ(toFile.wait(), 0);
    QFile written(QString::fromLocal8Bit(file));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("x\ny\n"));
}

TEST(ToolProcess, UnusableStandardInputStillSaysHello)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    Child tool({"hosted"}, -1, p[1]);
    ::close(p[1]);
    const QList<QByteArray> lines = splitLines(readToEnd(p[0]));
    ::close(p[0]);
    EXPECT_EQ(tool.wait(), 4);
    // Hello is the only line: a channel without usable input sends no bye.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(typeOf(lines[0]), QByteArray("hello"));
}

TEST(ToolProcess, ClosedStandardInputAndOutputAreNotTakenOverByLaterFiles)
{
    // open() returns the lowest free number. With 0 and 1 closed at the start, files the tool
    // opens later could land there and be taken for the host's pipes.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString in = tmp.filePath("in.json");
    const QString out = tmp.filePath("out.txt");
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A valid start line, so that a channel reading this file by mistake would act on it.
    f.write("{\"type\":\"start\"}\n");
    f.close();
    QFile o(out);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.close();

    Child tool({"reused", in.toStdString(), out.toStdString()}, -1, -1);
    ASSERT_GT(tool.pid, 0);
    EXPECT_EQ(tool.wait(), 0) << "a file opened later is not the host's input";
    EXPECT_EQ(QFileInfo(out).size(), 0) << "nor its output";
}

// The host side of a whole session: hello, start, a request that the host leaves open.
struct Session {
    int toTool = -1;
    int fromTool = -1;
    QByteArray pending;
    std::unique_ptr<Child> tool;

    // If a pipe cannot be made, tool stays empty, and begin() reports it.
    Session()
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        // The parent closes the child's two ends right after this. If it kept the write end, the
        // end of the tool's output would never show.
        tool = std::make_unique<Child>(std::vector<std::string>{"hosted"}, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        toTool = in[1];
        fromTool = out[0];
    }
    ~Session()
    {
        closeFd(toTool);
        closeFd(fromTool);
    }
    // The next line the tool writes (empty at its end or after 10 s).
    QByteArray next()
    {
        char buf[4096];
        // 200 rounds of at most 50 ms make the 10 s.
        for (int rounds = 0; rounds < 200 && pending.indexOf('\n') < 0; ++rounds) {
            pollfd p{fromTool, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fromTool, buf, sizeof buf);
            if (n <= 0)
                break;
            // One read may bring several lines. What follows the first stays in pending for the
            // next call.
            pending.append(buf, n);
        }
        const qsizetype lf = pending.indexOf('\n');
        if (lf < 0)
            return {};
        const QByteArray line = pending.left(lf);
        pending.remove(0, lf + 1);
        return line;
    }
    // Has to run first: it takes the session to the point where request 1 is open and all lines up
    // to it are consumed.
    void begin()
    {
        ASSERT_TRUE(tool && tool->pid > 0);
        EXPECT_EQ(typeOf(next()), QByteArray("hello"));
        writeFd(toTool, "{\"type\":\"start\",\"lang\":\"fr\"}\n");
        EXPECT_EQ(next(), QByteArray("{\"level\":\"info\",\"text\":\"start fr\",\"type\":\"log\"}"));
        EXPECT_EQ(next(), QByteArray("{\"id\":1,\"source\":\"cam\",\"type\":\"request\",\"what\":\"syncRecord\"}"));
    }
};

TEST(ToolProcess, HostClosingInputFailsTheOpenRequestAndEndsWithoutBye)
{
    Session s;
    s.begin();
    // The tool sees the end of its input. Its channel answers the open request itself, which the
    // stub logs, and sends no bye because the host has already gone.
    closeFd(s.toTool);
    EXPECT_EQ(s.next(), QByteArray("{\"level\":\"info\",\"text\":\"reply Vistrel closed the connection\",\"type\":\"log\"}"));
    EXPECT_EQ(readToEnd(s.fromTool), QByteArray());
    EXPECT_EQ(s.tool->wait(), 0);
}

TEST(ToolProcess, ToolEndingOnItsOwnSaysBye)
{
    Session s;
    s.begin();
    // A refuse makes the stub end by itself with the request still open. The host is still there,
    // so this time it gets a bye.
    writeFd(s.toTool, "{\"type\":\"refuse\",\"text\":\"no\"}\n");
    EXPECT_EQ(s.next(), QByteArray("{\"type\":\"bye\"}"));
    // The tool ends although the host keeps its end of the input open.
    EXPECT_EQ(readToEnd(s.fromTool), QByteArray());
    EXPECT_EQ(s.tool->wait(), 0);
}

} // namespace
