#include "util/Folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "util/FileDescriptor.h"
#include "util/LongPath.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

// File-system paths split and join at '/' only; '\\' is an ordinary
// character in a name here.
std::string ChildPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

std::string ParentFolder(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// The last component of a path ("" for "/").
std::string LastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool IsFolderNoFollow(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names inside an open folder, without "." and "..". The descriptor given
// stays open (a duplicate is handed to the directory stream).
bool ListFolder(int dirFd, std::vector<std::string>& names) {
    int copy = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return false;
    }
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return false;
    }
    rewinddir(dir);
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    bool ok = errno == 0;
    closedir(dir);
    return ok;
}

// Opens a sub-folder (never a link) so that its entries can be removed:
// a folder of ours that lacks read, write or search permission for its
// owner gets them first. The mode is changed through a descriptor of the
// folder itself, so a folder swapped for a link meanwhile is not followed.
LFileDescriptor OpenSubFolderForDeletion(int dirFd, const std::string& name) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    LFileDescriptor sub(openat(dirFd, name.c_str(), flags));
    if (!sub.IsValid() && errno == EACCES) {
        LFileDescriptor handle(
            openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (handle.IsValid() && fstat(handle.Get(), &st) == 0 && st.st_uid == geteuid()) {
            std::string self = "/proc/self/fd/" + std::to_string(handle.Get());
            if (chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0) {
                sub.Reset(openat(dirFd, name.c_str(), flags));
            }
        }
    }
    struct stat st;
    if (sub.IsValid() && fstat(sub.Get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
        st.st_uid == geteuid()) {
        fchmod(sub.Get(), (st.st_mode & 07777) | S_IRWXU);
    }
    return sub;
}

// Removes everything inside the folder open as dirFd. Sub-folders are
// opened relative to their parent with O_NOFOLLOW, so a link (or a folder
// swapped for a link meanwhile) is removed itself and never entered.
bool EmptyFolderAt(int dirFd, int depth) {
    if (depth > 4096) {
        return false;
    }
    std::vector<std::string> names;
    bool ok = ListFolder(dirFd, names);
    for (const std::string& name : names) {
        struct stat st;
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                ok = false;
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            LFileDescriptor sub = OpenSubFolderForDeletion(dirFd, name);
            if (!sub.IsValid()) {
                ok = false;
                continue;
            }
            if (!EmptyFolderAt(sub.Get(), depth + 1)) {
                ok = false;
            }
            sub.Close();
            if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                ok = false;
            }
        } else if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    return ok;
}

bool CopyTreeInner(const std::string& source, const std::string& destination, int depth);

bool CopySymbolicLink(const std::string& source, const std::string& destination) {
    std::vector<char> target(256);
    for (;;) {
        ssize_t n = readlink(source.c_str(), target.data(), target.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    target.push_back('\0');
    struct stat st;
    if (lstat(destination.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (!LDeleteTree(destination)) {
                return false;
            }
        } else if (unlink(destination.c_str()) != 0) {
            return false;
        }
    }
    return symlink(target.data(), destination.c_str()) == 0;
}

bool CopyFolder(const std::string& source, const std::string& destination, int depth) {
    if (depth > 4096) {
        return false;
    }
    struct stat st;
    if (lstat(destination.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // Never write through a link (or over a file) standing where the
        // folder goes.
        if (unlink(destination.c_str()) != 0) {
            return false;
        }
    }
    if (!LCreateFolder(destination, true) || !IsFolderNoFollow(destination)) {
        return false;
    }
    LFileDescriptor dir(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsValid()) {
        return false;
    }
    std::vector<std::string> names;
    bool ok = ListFolder(dir.Get(), names);
    dir.Close();
    for (const std::string& name : names) {
        if (!CopyTreeInner(ChildPath(source, name), ChildPath(destination, name), depth + 1)) {
            ok = false;
        }
    }
    return ok;
}

bool CopyTreeInner(const std::string& source, const std::string& destination, int depth) {
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return CopySymbolicLink(source, destination);
    }
    if (S_ISDIR(st.st_mode)) {
        return CopyFolder(source, destination, depth);
    }
    if (S_ISREG(st.st_mode)) {
        return LCopyFile(source, destination);
    }
    // Sockets, pipes and devices are not copied.
    return true;
}

}  // namespace

bool LCreateFolder(const std::string& path, bool parents) {
    if (path.empty()) {
        return false;
    }
    if (mkdir(path.c_str(), 0777) == 0 || LPathIsFolder(path)) {
        return LPathIsFolder(path);
    }
    if (!parents || errno != ENOENT) {
        return false;
    }
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (part.back() == '/') {
            continue;
        }
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    mkdir(path.c_str(), 0777);
    return LPathIsFolder(path);
}

bool LEmptyFolderAt(int dirFd) {
    return EmptyFolderAt(dirFd, 0);
}

bool LDeleteTree(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    // The folder is opened from its parent (split at '/' only: a '\\' is an
    // ordinary character in a name here).
    const std::string name = LastComponent(path);
    LFileDescriptor parentFd(open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    LFileDescriptor dir;
    if (parentFd.IsValid() && !name.empty()) {
        dir = OpenSubFolderForDeletion(parentFd.Get(), name);
    } else {
        dir.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (dir.IsValid()) {
        EmptyFolderAt(dir.Get(), 0);
        dir.Close();
    }
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    return lstat(path.c_str(), &st) != 0;
}

namespace {

// The bytes, times and mode of the open source into the open copy.
bool CopyContents(int in, const struct stat& st, int out, const std::function<bool()>& isToStop) {
    char buffer[8192];
    for (unsigned blocks = 0;; ++blocks) {
        // About every megabyte.
        if (isToStop && blocks % 128 == 0 && isToStop()) {
            errno = ECANCELED;
            return false;
        }
        long long n = LReadFull(in, buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (!LWriteFull(out, buffer, static_cast<unsigned long long>(n))) {
            return false;
        }
        if (n < static_cast<long long>(sizeof buffer)) {
            break;
        }
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The copy is a new file: its mode, as every mode asked for, is
    // reduced by the umask.
    return futimens(out, times) == 0 && fchmod(out, st.st_mode & 0777 & ~LCurrentUmask()) == 0;
}

// Names an unnamed file in the folder with a fresh name nobody else made
// ("0" and twelve random letters or digits): linkat never replaces.
bool LinkPrivately(int fd, int folder, std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[12];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return false;
        }
        name = "0";
        for (unsigned char r : random) {
            name += letters[r % 36];
        }
        if (LLinkUnnamed(fd, folder, name.c_str())) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

enum class UnnamedCopy { Done, Failed, Unsupported };

// The copy made without a name in the destination's folder and named
// only once it is whole: a copy cut off, even by a kill, leaves nothing
// behind. What was at the destination is replaced by a rename.
UnnamedCopy CopyUnnamed(int in, const struct stat& st, const std::string& destination,
                        const std::function<bool()>& isToStop, bool flush) {
    const std::string name = LastComponent(destination);
    if (name.empty() || name == "/") {
        errno = EISDIR;
        return UnnamedCopy::Failed;
    }
    LFileDescriptor folder(
        open(ParentFolder(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsValid()) {
        return UnnamedCopy::Failed;
    }
    LFileDescriptor out = LOpenUnnamed(folder.Get());
    if (!out.IsValid()) {
        return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? UnnamedCopy::Unsupported
                                                                         : UnnamedCopy::Failed;
    }
    if (!CopyContents(in, st, out.Get(), isToStop) || (flush && fsync(out.Get()) != 0)) {
        return UnnamedCopy::Failed;
    }
    // A stop asked for while the copy was flushed: it gets no name.
    if (isToStop && isToStop()) {
        errno = ECANCELED;
        return UnnamedCopy::Failed;
    }
    if (LLinkUnnamed(out.Get(), folder.Get(), name.c_str())) {
        // The name was free and is the copy's now.
        if (out.Close()) {
            return UnnamedCopy::Done;
        }
        const int error = errno;
        unlinkat(folder.Get(), name.c_str(), 0);
        errno = error;
        return UnnamedCopy::Failed;
    }
    std::string temp;
    if (errno != EEXIST || !LinkPrivately(out.Get(), folder.Get(), temp)) {
        return UnnamedCopy::Failed;
    }
    if (out.Close() && LRenameAt(folder.Get(), temp.c_str(), folder.Get(), name.c_str())) {
        return UnnamedCopy::Done;
    }
    const int error = errno;
    unlinkat(folder.Get(), temp.c_str(), 0);
    errno = error;
    return UnnamedCopy::Failed;
}

// The copy of a regular file, made beside the destination and renamed
// over it: what was there (a file, a link, a pipe) is replaced by the
// whole copy or stays as it was. flush: on the disk before the rename.
bool CopyFileBeside(const std::string& source, const std::string& destination,
                    const std::function<bool()>& isToStop, bool flush) {
    // Without waiting: a pipe in the source's place is refused, not read.
    LFileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.IsValid()) {
        return false;
    }
    struct stat st;
    if (fstat(in.Get(), &st) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    switch (CopyUnnamed(in.Get(), st, destination, isToStop, flush)) {
        case UnnamedCopy::Done:
            return true;
        case UnnamedCopy::Failed:
            return false;
        case UnnamedCopy::Unsupported:
            break;
    }
    // A file system without unnamed files: the copy has a private name
    // until it is whole.
    const std::string temp = LMakeTempFile(ParentFolder(destination));
    if (temp.empty()) {
        return false;
    }
    bool ok;
    {
        LFileDescriptor out(open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        ok = out.IsValid() && CopyContents(in.Get(), st, out.Get(), isToStop) &&
             (!flush || fsync(out.Get()) == 0);
        ok = out.Close() && ok;
    }
    if (ok && isToStop && isToStop()) {
        errno = ECANCELED;  // asked for while the copy was flushed
        ok = false;
    }
    if (ok && LRename(temp.c_str(), destination.c_str())) {
        return true;
    }
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
}

}  // namespace

bool LCopyFile(const std::string& source, const std::string& destination,
               const std::function<bool()>& isToStop) {
    return CopyFileBeside(source, destination, isToStop, false);
}

bool LCopyTree(const std::string& source, const std::string& destination) {
    if (source.empty() || destination.empty()) {
        return false;
    }
    return CopyTreeInner(source, destination, 0);
}

bool LMoveAcrossFileSystems(const std::string& source, const std::string& destination,
                            const std::function<bool()>& isToStop) {
    if (LRename(source.c_str(), destination.c_str())) {
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
        return false;
    }
    const std::string folder = ParentFolder(destination);
    struct stat existing;
    const bool replacing = lstat(destination.c_str(), &existing) == 0;
    if (S_ISREG(st.st_mode)) {
        // A file that replaces another is on the disk before the rename.
        if (!CopyFileBeside(source, destination, isToStop, replacing)) {
            return false;  // errno ECANCELED when stopped
        }
        LDeleteTree(source);
        return true;
    }
    std::string temp;
    bool ok;
    if (S_ISDIR(st.st_mode)) {
        temp = LMakeTempFolder(folder);
        if (temp.empty()) {
            return false;
        }
        ok = CopyFolder(source, temp, 0) &&
             chmod(temp.c_str(), st.st_mode & 0777 & ~LCurrentUmask()) == 0;
    } else {
        temp = LMakeTempFile(folder);
        if (temp.empty()) {
            return false;
        }
        ok = S_ISLNK(st.st_mode) && CopySymbolicLink(source, temp);
    }
    if (ok && !LRename(temp.c_str(), destination.c_str())) {
        ok = false;
    }
    if (!ok) {
        LDeleteTree(temp);
        return false;
    }
    LDeleteTree(source);
    return true;
}

bool LFreeBytes(const std::string& path, uint64_t& bytes) {
    struct statvfs sv;
    if (statvfs(path.c_str(), &sv) != 0) {
        return false;
    }
    bytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
    return true;
}

bool LFileSize(const std::string& path, uint64_t& bytes) {
    struct stat st;
    if (LStatAnyLength(path, &st, true) != 0) {
        return false;
    }
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

void LLimitModeToUmask(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    const mode_t allowed = 0777 & ~LCurrentUmask();
    if ((st.st_mode & 07777 & ~allowed) != 0) {
        chmod(path.c_str(), st.st_mode & allowed);
    }
}

mode_t LCurrentUmask() {
    // The kernel reports the mask without changing it.
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            unsigned mask;
            if (sscanf(line, "Umask: %o", &mask) == 1) {
                fclose(f);
                return static_cast<mode_t>(mask & 0777);
            }
        }
        fclose(f);
    }
    // Fallback: the mask seen when this was first asked for.
    static const mode_t cached = [] {
        mode_t m = umask(077);
        umask(m);
        return m;
    }();
    return cached;
}

const char* LNotRegularFileReason(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "Is a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "Is a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "Is a device";
    }
    if (S_ISDIR(mode)) {
        return "Is a directory";
    }
    return "Not a regular file";
}
