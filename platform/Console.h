#pragma once
#include <cstddef>

// Standard input and output of the process, as the host channel and the console lines use them.
namespace velk::console {

// fd 1 was open when the process started and is of a known type (file, device, pipe or socket).
bool outputUsable();

// A host that went away must not kill us through SIGPIPE; its writes just fail with EPIPE.
void ignoreBrokenPipe();

// Writes all bytes to fd, retrying after signals and waiting while a non-blocking pipe is full.
// Stops silently on any error (EPIPE included) or a write of 0 bytes.
void writeAll(int fd, const char* data, std::size_t size);

// fd is open and of a known type (file, device, pipe or socket); fd 0 also had to be open at process start.
bool inputUsable(int fd);

// Blocking reads from one fd that another thread can interrupt at any time.
class InputWait {
public:
    explicit InputWait(int fd);
    ~InputWait();
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;

    // The wake-up could be set up; without it nothing may block on this input.
    bool valid() const { return wakeFd >= 0; }

    // Blocks until bytes arrive, the input ends or wake() was called. Returns the byte count
    // (at most size), 0 at the end of input, -1 on an error or once woken.
    long read(char* buffer, std::size_t size);

    // Ends the current and every later read(); callable from any thread, any number of times.
    void wake();

    int fd = -1;
    int wakeFd = -1;
};

} // namespace velk::console
