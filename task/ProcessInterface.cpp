/*
 * Implements the pipe-backed signal objects and their groups, the silent interface's waits, and
 * formatted error reporting. A signal is set by writing one byte into its non-blocking pipe. It
 * stays set until Reset drains it, because waiting only polls for readability and never reads. A
 * group keeps its members as an fd_set and turns it into a poll array on each wait. Every wait
 * measures its time-out on the monotonic clock and restarts poll after EINTR with only the time
 * still left.
 */
#include "task/ProcessInterface.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "task/Thread.h"

namespace {

// Milliseconds left of a wait that began at start; -1 for no limit.
int RemainingTimeout(unsigned int milliseconds, unsigned long long start) {
    // kWaitForever maps to poll's -1, which waits without limit.
    if (milliseconds == kWaitForever)
        return -1;
    unsigned long long elapsed = LMonotonicMilliseconds() - start;
    if (elapsed >= milliseconds)
        return 0;
    // For example, a 500 ms wait that began 200 ms ago leaves 300. Poll takes an int, so larger
    // remainders are capped at INT_MAX.
    unsigned long long left = milliseconds - elapsed;
    return left > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int>(left);
}

}  // namespace

void LSignalObjectRef::Set() const {
    if (writeFd < 0)
        return;
    const unsigned char one = 1;
    for (;;) {
        ssize_t n = write(writeFd, &one, 1);
        // An interrupted write is retried; any other outcome ends the call.
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: the pipe is full, so the signal is set already.
        return;
    }
}

void LSignalObjectRef::Reset() const {
    if (readFd < 0)
        return;
    unsigned char buffer[64];
    for (;;) {
        // Keeps reading until the pipe is empty, because several Set calls may each have left a
        // byte.
        ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return;  // empty (EAGAIN), end of file or error
    }
}

bool LSignalObjectRef::IsSet() const {
    return Wait(0);
}

bool LSignalObjectRef::Wait(unsigned int milliseconds) const {
    if (readFd < 0)
        return false;
    const unsigned long long start = LMonotonicMilliseconds();
    for (;;) {
        pollfd p{readFd, POLLIN, 0};
        int r = poll(&p, 1, RemainingTimeout(milliseconds, start));
        // POLLHUP also counts, so a pipe whose write end has closed reads as set.
        if (r > 0)
            return (p.revents & (POLLIN | POLLHUP)) != 0;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

LSignalObject::LSignalObject() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        ref_.readFd = fds[0];
        ref_.writeFd = fds[1];
    }
}

LSignalObject::~LSignalObject() {
    if (ref_.readFd >= 0)
        close(ref_.readFd);
    if (ref_.writeFd >= 0)
        close(ref_.writeFd);
}

LSignalObjectGroup::LSignalObjectGroup() {
    FD_ZERO(&set_);
}

void LSignalObjectGroup::Add(LSignalObjectRef signal) {
    // Descriptors beyond the fixed set size cannot be members.
    if (count_ >= kMaxMembers || signal.readFd < 0 || signal.readFd >= FD_SETSIZE)
        return;
    // A descriptor added twice is counted once, so count_ is the number of distinct members.
    if (FD_ISSET(signal.readFd, &set_))
        return;
    FD_SET(signal.readFd, &set_);
    if (signal.readFd > highest_)
        highest_ = signal.readFd;
    ++count_;
}

bool LSignalObjectGroup::Contains(int fd) const {
    return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &set_);
}

bool LSignalObjectGroup::Wait(unsigned int milliseconds) const {
    pollfd fds[kMaxMembers];
    nfds_t n = 0;
    // At most count_ descriptors are in the set, so fds cannot overflow. An empty group polls
    // nothing and only sleeps out the time before returning false.
    for (int fd = 0; fd <= highest_; ++fd)
        if (FD_ISSET(fd, &set_))
            fds[n++] = pollfd{fd, POLLIN, 0};
    const unsigned long long start = LMonotonicMilliseconds();
    for (;;) {
        int r = poll(fds, n, RemainingTimeout(milliseconds, start));
        // True only says that some member is readable; callers find out which one with IsSet or
        // Contains.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool LProcessInterfaceSilent::ProcessWait(unsigned int milliseconds) {
    // Nothing can stop this interface, so it sleeps the whole time and reports no stop.
    Sleep(milliseconds);
    return false;
}

LProcessResult LProcessInterfaceSilent::ProcessWaitSignal(LSignalObjectRef signal,
                                                          unsigned int milliseconds) {
    // A time-out becomes eProcessError; eProcessStopped is never returned here.
    return signal.Wait(milliseconds) ? eProcessSuccess : eProcessError;
}

LProcessResult LProcessInterfaceSilent::ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                                     unsigned int milliseconds) {
    return group.Wait(milliseconds) ? eProcessSuccess : eProcessError;
}

void ProcessSetErrorFormat(LProcessInterface& process, const char* format, ...) {
    char buffer[8192];
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to the buffer and always ends it with a terminator.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    process.SetError(buffer);
}
