/*
 * Finds the running program and, from its location or an environment override, the folder holding
 * its data files.
 */
#include "util/Resources.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "util/Path.h"

std::string LProgramPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::string();
        }
        // readlink truncates silently, so a result that fills the whole buffer may be cut; the
        // buffer is then doubled and the link read again.
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string LDataFolder() {
    const char* env = getenv("ZEF_DATA_DIR");
    if (env && *env) {
        return env;
    }
    std::string exeFolder = LPathFolderPart(LProgramPath());
    std::string buildTree = LPathJoin(exeFolder, "share/zef");
    if (LPathIsFolder(buildTree)) {
        return buildTree;
    }
    // For an installed program such as "/usr/bin/zef", "/usr/bin/share/zef" is not a folder, so
    // "/usr/share/zef" under the prefix is used.
    return LPathJoin(LPathFolderPart(exeFolder), "share/zef");
}

std::string LFindResource(const std::string& relative) {
    std::string path = LPathJoin(LDataFolder(), relative);
    return LPathExists(path) ? path : std::string();
}
