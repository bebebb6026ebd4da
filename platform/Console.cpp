#include "Console.h"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::console {

namespace {

// Open, and something a standard handle can be: a file, device, pipe or socket. A closed standard fd is taken
// by the next descriptor the process opens (an eventfd of the event loop, say), which is of no such type.
bool knownType(int fd)
{
    if (fd < 0 || fcntl(fd, F_GETFD) == -1)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    switch (st.st_mode & S_IFMT) {
    case S_IFREG:
    case S_IFCHR:
    case S_IFBLK:
    case S_IFIFO:
    case S_IFSOCK:
        return true;
    default:
        return false;
    }
}

// The standard descriptors as the process got them. One that was closed then is plugged with /dev/null at once,
// before anything else opens a file: otherwise the next file, socket or pipe the program opens would take its
// number and be taken for the host's input or output. A plugged descriptor still counts as unusable.
struct StartFds {
    bool usable[2] = {false, false};
    StartFds()
    {
        for (int fd = 0; fd <= 2; ++fd) {
            const bool isOpen = fcntl(fd, F_GETFD) != -1;
            if (fd < 2)
                usable[fd] = isOpen && knownType(fd);
            if (isOpen)
                continue;
            const int plug = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (plug >= 0 && plug != fd) {
                ::dup2(plug, fd);
                ::close(plug);
            }
        }
    }
};

const StartFds g_startFds;

} // namespace

bool outputUsable()
{
    return g_startFds.usable[1] && knownType(1);
}

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A host may hand us a non-blocking pipe: wait for room like a blocking write would.
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return;
    }
}

bool inputUsable(int fd)
{
    if (fd == 0 && !g_startFds.usable[0])
        return false;
    return knownType(fd);
}

InputWait::InputWait(int inputFd)
    : fd(inputFd)
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InputWait::~InputWait()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
}

long InputWait::read(char* buffer, std::size_t size)
{
    for (;;) {
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The wake-up is never consumed, so once woken every read ends at once.
        if (p[0].revents)
            return -1;
        if (p[1].revents & POLLNVAL)
            return -1;
        if (!p[1].revents)
            continue;
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0)
            return long(n);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return -1;
    }
}

void InputWait::wake()
{
    const std::uint64_t one = 1;
    ssize_t n;
    do
        n = ::write(wakeFd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

} // namespace velk::console
