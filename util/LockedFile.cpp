/*
 * Opens files under flock advisory locks for readers and writers. The two waiting openers share
 * LockWithRetry, which polls a non-blocking lock with growing sleeps between tries.
 * LOpenExclusiveNoWait asks for the lock only once. The waiting openers return the descriptor even
 * when the lock was not got, and report that through the optional locked flag.
 */
#include "util/LockedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "util/LongPath.h"

namespace {

void SleepMilliseconds(int ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep stores the time still left in ts, so a sleep cut short by a signal resumes for the
    // remainder rather than starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Tries the lock; while it is busy, waits 32 ms, doubling each time, and
// stops retrying once the next wait would reach one second (waits of 32,
// 64, 128, 256 and 512 ms). Any other failure stops at once.
bool LockWithRetry(int fd, int operation) {
    int wait = 32;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        // An interrupted attempt is retried at once and does not advance the wait.
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK || wait >= 1000) {
            return false;
        }
        SleepMilliseconds(wait);
        wait *= 2;
    }
}

}  // namespace

LFileDescriptor LOpenLockedRead(const std::string& path, bool* locked, int extraFlags) {
    // Cleared first, so an open failure also reports no lock.
    if (locked) {
        *locked = false;
    }
    LFileDescriptor fd(LOpenAnyLength(path, O_RDONLY | O_CLOEXEC | extraFlags));
    if (!fd.IsValid()) {
        return fd;
    }
    bool got = LockWithRetry(fd.Get(), LOCK_SH);
    if (locked) {
        *locked = got;
    }
    return fd;
}

LFileDescriptor LOpenLockedWrite(const std::string& path, bool truncate, bool* locked) {
    if (locked) {
        *locked = false;
    }
    LFileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.IsValid()) {
        return fd;
    }
    bool got = LockWithRetry(fd.Get(), LOCK_EX);
    if (locked) {
        *locked = got;
    }
    // The file is emptied only after the exclusive lock was tried; a failed truncation returns an
    // invalid descriptor in place of the opened one.
    if (truncate && ftruncate(fd.Get(), 0) != 0) {
        return LFileDescriptor();
    }
    return fd;
}

LFileDescriptor LOpenExclusiveNoWait(const std::string& path, bool truncate) {
    LFileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.IsValid()) {
        return fd;
    }
    int rc;
    do {
        rc = flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return LFileDescriptor();
    }
    if (truncate && ftruncate(fd.Get(), 0) != 0) {
        return LFileDescriptor();
    }
    return fd;
}
