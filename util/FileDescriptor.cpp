/*
 * Wraps POSIX descriptor calls so that each reports failure as false or -1 with errno set,
 * retrying interrupted calls and short transfers. Every wrapper except LReadFull first asks
 * lfilefault whether to fail, and if so returns with the errno it supplies. LOpenUnnamed and
 * LLinkUnnamed work as a pair: the first creates a nameless file in a folder with O_TMPFILE, and
 * the second gives it a name there through its /proc/self/fd entry.
 */
#include "util/FileDescriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "util/FileFault.h"

bool LFileDescriptor::Close() {
    // Closing an empty or already closed descriptor succeeds without a system call.
    if (fd_ < 0) {
        return true;
    }
    // fd_ is cleared before closing, so no path, failing or not, can close the same number twice.
    int fd = std::exchange(fd_, -1);
    int injected = 0;
    if (lfilefault::Close(fd, &injected)) {
        // On a requested failure the descriptor is still closed, and errno is set to the supplied
        // value after close so close cannot overwrite it.
        close(fd);
        errno = injected;
        return false;
    }
    // On Linux the descriptor is gone even when close reports EINTR.
    int rc = close(fd);
    return rc == 0 || errno == EINTR;
}

long long LReadFull(int fd, void* buffer, unsigned long long count) {
    auto* p = static_cast<unsigned char*>(buffer);
    unsigned long long done = 0;
    // Returns the number of bytes read, which is less than count only at end of file. A read error
    // returns -1 and drops the count already read.
    while (done < count) {
        ssize_t n = read(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<unsigned long long>(n);
    }
    return static_cast<long long>(done);
}

namespace {

// Writes through write() or pwrite() (offset >= 0), retrying short writes.
bool WriteAll(int fd, const void* buffer, unsigned long long count, long long offset) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    unsigned long long done = 0;
    while (done < count) {
        // lfilefault::Write may shrink want and request a failure; a request shrunk to zero fails
        // before anything is written.
        size_t want = static_cast<size_t>(count - done);
        int injected = 0;
        const bool fail = lfilefault::Write(fd, &want, &injected);
        if (fail && want == 0) {
            errno = injected;
            return false;
        }
        ssize_t n = offset < 0 ? write(fd, p + done, want)
                               : pwrite(fd, p + done, want, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A zero-byte write would otherwise loop forever, so it ends the call as a failure.
        if (n == 0) {
            return false;
        }
        done += static_cast<unsigned long long>(n);
        if (fail) {
            // When the shrunk request was written in full, the call fails with the supplied errno,
            // leaving exactly want bytes written by this step.
            if (static_cast<size_t>(n) == want) {
                errno = injected;
                return false;
            }
            // a short write before the injected failure: the rest is refused next time
        }
    }
    return true;
}

}  // namespace

bool LWriteFull(int fd, const void* buffer, unsigned long long count) {
    return WriteAll(fd, buffer, count, -1);
}

bool LPWriteFull(int fd, const void* buffer, unsigned long long count, long long offset) {
    // A negative offset would select plain write() in WriteAll, so it is refused with EINVAL.
    if (offset < 0) {
        errno = EINVAL;
        return false;
    }
    return WriteAll(fd, buffer, count, offset);
}

bool LFsync(int fd) {
    int injected = 0;
    if (lfilefault::Fsync(&injected)) {
        errno = injected;
        return false;
    }
    return fsync(fd) == 0;
}

bool LRename(const char* from, const char* to) {
    int injected = 0;
    if (lfilefault::Rename(&injected)) {
        errno = injected;
        return false;
    }
    return rename(from, to) == 0;
}

bool LRenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
    int injected = 0;
    if (lfilefault::Rename(&injected)) {
        errno = injected;
        return false;
    }
    // Both names are resolved against their folder descriptors, as renameat does.
    return renameat(fromFolder, from, toFolder, to) == 0;
}

LFileDescriptor LOpenUnnamed(int folder) {
    // Naming goes through /proc/self/fd: without it a file written
    // unnamed could never be named.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    // canName is computed on the first call only. The failure request is checked before support,
    // so it takes effect even where unnamed files are unsupported.
    int injected = 0;
    if (lfilefault::Unnamed(&injected)) {
        errno = injected;
        return LFileDescriptor();
    }
    if (!canName) {
        errno = EOPNOTSUPP;
        return LFileDescriptor();
    }
    // O_TMPFILE creates a file with no name in folder; the file disappears on close unless
    // LLinkUnnamed names it first. A failed openat leaves its errno.
    return LFileDescriptor(openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC | O_NOCTTY, 0666));
}

bool LLinkUnnamed(int fd, int folder, const char* name) {
    int injected = 0;
    // Naming shares the rename failure point with LRename and LRenameAt.
    if (lfilefault::Rename(&injected)) {
        errno = injected;
        return false;
    }
    // 32 bytes hold the 14-character prefix, the digits of any int and the terminator.
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // AT_SYMLINK_FOLLOW makes linkat link the file the /proc entry refers to rather than the entry
    // itself; an existing name makes linkat fail.
    return linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0;
}
