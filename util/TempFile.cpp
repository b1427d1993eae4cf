/*
 * Creates uniquely named temporary files and private folders under a chosen parent and ties their
 * removal to object lifetime. Folder names come from LTempFolderPrefix, so the folders of a
 * crashed run can be found later. LTempFolder keeps a descriptor and the device and inode of the
 * folder it made. Its destructor can then tell whether the path still leads there and, if not,
 * clean the folder through the descriptor.
 */
#include "util/TempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "util/Folder.h"
#include "util/Path.h"
#include "util/StaleTempFolders.h"

namespace {

std::string PatternIn(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    // Avoids a doubled '/' with the default root, which already ends in one.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string LTempRoot() {
    const char* env = getenv("ZEF_TMPDIR");
    if (env && *env && LPathIsFolder(env)) {
        return env;
    }
    return "/var/tmp/";
}

std::string LMakeTempFile(const std::string& folder, const std::string& suffix) {
    std::string pattern = PatternIn(folder, "0XXXXXX" + suffix);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The suffix length tells mkostemps which trailing characters to keep, so only the six X's are
    // replaced.
    int fd = mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    fchmod(fd, 0600);
    close(fd);
    return std::string(buffer.data());
}

std::string LMakeTempFolder(const std::string& folder) {
    // The name tells which process made the folder, so that a later start
    // can remove it when that process died without cleaning up.
    std::string pattern = PatternIn(folder, LTempFolderPrefix(LThisTempFolderMaker()) + "XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        return std::string();
    }
    return std::string(buffer.data());
}

LTempFolder::LTempFolder(const std::string& parent) : path_(LMakeTempFolder(parent)) {
    if (path_.empty()) {
        return;
    }
    // O_NOFOLLOW refuses a link swapped in at the path; the device and inode identify the folder
    // for StillInPlace.
    folder_.Reset(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder_.IsValid() && fstat(folder_.Get(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    } else {
        folder_.Close();  // then only the path is known
    }
}

LTempFolder::~LTempFolder() {
    if (path_.empty()) {
        return;
    }
    if (StillInPlace()) {
        LDeleteTree(path_);
        return;
    }
    // Moved away or removed: emptied through the descriptor, and removed
    // where it is now (if it is anywhere).
    LEmptyFolderAt(folder_.Get());
    // The descriptor still reaches the folder wherever it went, and /proc/self/fd gives its
    // current path; that path is removed only when it still has the same device and inode.
    char now[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(folder_.Get());
    const ssize_t n = readlink(self.c_str(), now, sizeof now - 1);
    if (n > 0 && now[0] == '/') {
        now[n] = '\0';
        struct stat st {};
        if (lstat(now, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
            rmdir(now);
        }
    }
}

bool LTempFolder::StillInPlace() const {
    if (path_.empty() || !folder_.IsValid()) {
        // Without a descriptor there is nothing to compare, so the destructor falls back to
        // deleting by path.
        return true;  // nothing to compare with
    }
    struct stat st {};
    return lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

std::string LTempFolder::Release() {
    std::string path = path_;
    path_.clear();
    // Clearing the path makes the destructor leave the folder alone.
    folder_.Close();
    return path;
}

LTempFile::LTempFile(const std::string& folder, const std::string& suffix)
    : path_(LMakeTempFile(folder, suffix)) {}

LTempFile::~LTempFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}
