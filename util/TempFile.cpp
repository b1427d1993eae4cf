#include "util/TempFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "util/Folder.h"
#include "util/Path.h"
#include "util/StaleTempFolders.h"

namespace {

std::string PatternIn(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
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

LTempFolder::LTempFolder(const std::string& parent) : path_(LMakeTempFolder(parent)) {}

LTempFolder::~LTempFolder() {
    if (!path_.empty()) {
        LDeleteTree(path_);
    }
}

std::string LTempFolder::Release() {
    std::string path = path_;
    path_.clear();
    return path;
}

LTempFile::LTempFile(const std::string& folder, const std::string& suffix)
    : path_(LMakeTempFile(folder, suffix)) {}

LTempFile::~LTempFile() {
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}
