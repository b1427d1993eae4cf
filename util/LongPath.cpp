#include "util/LongPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "util/FileDescriptor.h"

namespace {

// The folder a path's last piece is looked up from, and that piece: the
// working folder and the whole path when the system takes it in one call.
struct Reach {
    LFileDescriptor holder;
    int folder = AT_FDCWD;
    std::string rest;
};

bool ReachFor(const std::string& path, Reach& reach) {
    if (path.size() < PATH_MAX) {
        reach.rest = path;
        return true;
    }
    std::string_view left = path;
    while (left.size() >= PATH_MAX) {
        const size_t cut = left.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || (cut == 0 && reach.folder != AT_FDCWD)) {
            errno = ENAMETOOLONG;  // no folder boundary within the limit
            return false;
        }
        // "/" itself when the path is absolute and its first name is long
        const std::string piece(left.substr(0, cut == 0 ? 1 : cut));
        const int next = openat(reach.folder, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return false;
        reach.holder.Reset(next);
        reach.folder = next;
        left.remove_prefix(cut + 1);
        while (!left.empty() && left.front() == '/')
            left.remove_prefix(1);
    }
    reach.rest = left.empty() ? "." : std::string(left);
    return true;
}

// Runs the call on the reached piece; errno is the call's, not that of
// closing the folder held for it.
template <typename Call>
auto OnReach(const std::string& path, Call call, decltype(call(0, "")) failed) {
    Reach reach;
    if (!ReachFor(path, reach))
        return failed;
    const auto result = call(reach.folder, reach.rest.c_str());
    const int error = errno;
    reach.holder.Reset();
    errno = error;
    return result;
}

}  // namespace

int LOpenAnyLength(const std::string& path, int flags, mode_t mode) {
    return OnReach(
        path, [&](int folder, const char* rest) { return openat(folder, rest, flags, mode); }, -1);
}

int LStatAnyLength(const std::string& path, struct stat* st, bool follow) {
    return OnReach(
        path,
        [&](int folder, const char* rest) {
            return fstatat(folder, rest, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
        },
        -1);
}

DIR* LOpenDirAnyLength(const std::string& path) {
    const int fd = LOpenAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return dir;
}

int LAccessAnyLength(const std::string& path, int mode) {
    return OnReach(
        path, [&](int folder, const char* rest) { return faccessat(folder, rest, mode, 0); }, -1);
}

ssize_t LReadLinkAnyLength(const std::string& path, char* buffer, size_t size) {
    return OnReach(
        path, [&](int folder, const char* rest) { return readlinkat(folder, rest, buffer, size); },
        ssize_t{-1});
}
