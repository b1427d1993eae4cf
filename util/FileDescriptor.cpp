#include "util/FileDescriptor.h"

#include <errno.h>
#include <unistd.h>

bool LFileDescriptor::Close() {
    if (fd_ < 0) {
        return true;
    }
    int fd = std::exchange(fd_, -1);
    // On Linux the descriptor is gone even when close reports EINTR.
    int rc = close(fd);
    return rc == 0 || errno == EINTR;
}

long long LReadFull(int fd, void* buffer, unsigned long long count) {
    auto* p = static_cast<unsigned char*>(buffer);
    unsigned long long done = 0;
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

bool LWriteFull(int fd, const void* buffer, unsigned long long count) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    unsigned long long done = 0;
    while (done < count) {
        ssize_t n = write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        done += static_cast<unsigned long long>(n);
    }
    return true;
}
