#pragma once
// Small helpers for the channel tests: pipes, the tool's standard output taken over, event pumping.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QThread>

#include <functional>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace chantest {

// Closed between tests so that nothing written to fd 1 lands in a test's pipe.
inline int g_nullOut = -1;

// The tests take fd 1 over as the host's pipe; the test report goes on through a copy of it.
inline void takeOverStdout()
{
    std::fflush(stdout);
    if (FILE* report = fdopen(dup(1), "w"))
        stdout = report;
    g_nullOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(g_nullOut, 1);
}

inline void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

inline void writeFd(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

// Runs the GUI thread's queued calls until cond holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline void pumpFor(int ms)
{
    pumpUntil([] { return false; }, ms);
}

// Reads what is there now from a non-blocking fd.
inline QByteArray drain(int fd)
{
    QByteArray all;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            all.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return all;
    }
}

// Reads until end of file (blocking), at most ms milliseconds.
inline QByteArray readToEnd(int fd, int ms = 10000)
{
    QByteArray all;
    QElapsedTimer t;
    t.start();
    char buf[4096];
    while (t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        all.append(buf, n);
    }
    return all;
}

// Standard output of this process redirected into a pipe that the test reads as the host would.
struct HostOut {
    int readFd = -1;
    QByteArray pending;

    HostOut()
    {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return;
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        ::dup2(p[1], 1);
        ::close(p[1]);
        readFd = p[0];
    }
    ~HostOut()
    {
        ::dup2(g_nullOut, 1);
        closeFd(readFd);
    }
    // Complete lines written since the last call, without their line feeds.
    QList<QByteArray> lines()
    {
        pending += drain(readFd);
        QList<QByteArray> out;
        qsizetype lf;
        while ((lf = pending.indexOf('\n')) >= 0) {
            out.append(pending.left(lf));
            pending.remove(0, lf + 1);
        }
        return out;
    }
    QList<QJsonObject> messages()
    {
        QList<QJsonObject> out;
        for (const QByteArray& l : lines())
            out.append(QJsonDocument::fromJson(l).object());
        return out;
    }
};

} // namespace chantest
