/*
 * Splits, joins and tests '/'-separated paths as plain strings, with small ASCII case helpers.
 * Folder, name and extension parts come from the last '/' and, for extensions, the last '.' after
 * it. Only the existence and type tests touch the file system, and the type tests go through
 * LStatAnyLength so that deep paths work.
 */
#include "util/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "util/LongPath.h"

namespace {

// Paths of this system split at '/' only: a backslash is an ordinary
// character in a name, and a file named "..\x.zef" by whoever sent it must
// not make its folder part another folder.
bool IsSeparator(char c) {
    return c == '/';
}

size_t LastSeparator(std::string_view path) {
    return path.rfind('/');
}

// Position of the extension's dot, or npos.
size_t ExtensionDot(std::string_view path) {
    size_t sep = LastSeparator(path);
    size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
    size_t dot = path.rfind('.');
    // A dot inside a folder name or at the start of the name gives no extension: "a.b/c" and
    // "x/.profile" have none, while "x/a.tar.gz" gives the dot before "gz".
    if (dot == std::string_view::npos || dot < nameStart || dot == nameStart) {
        return std::string_view::npos;
    }
    return dot;
}

}  // namespace

std::string LPathFolderPart(std::string_view path) {
    return std::string(LPathFolderView(path));
}

std::string_view LPathFolderView(std::string_view path) {
    size_t sep = LastSeparator(path);
    if (sep == std::string_view::npos) {
        return std::string_view();
    }
    // A file directly under the root, as in "/etc", keeps "/" as its folder rather than an empty
    // string.
    if (sep == 0) {
        return "/";
    }
    return path.substr(0, sep);
}

std::string LPathFileName(std::string_view path) {
    size_t sep = LastSeparator(path);
    if (sep == std::string_view::npos) {
        return std::string(path);
    }
    return std::string(path.substr(sep + 1));
}

std::string LPathExtension(std::string_view path) {
    size_t dot = ExtensionDot(path);
    if (dot == std::string_view::npos) {
        return std::string();
    }
    return std::string(path.substr(dot));
}

std::string LPathReplaceExtension(std::string_view path, std::string_view newExtension) {
    size_t dot = ExtensionDot(path);
    // With no extension the whole path is kept, so ".profile" with ".zef" becomes ".profile.zef".
    std::string result(dot == std::string_view::npos ? path : path.substr(0, dot));
    result.append(newExtension);
    return result;
}

std::string LPathShortened(const std::string& path, size_t room) {
    if (path.size() <= room || room < 2) {
        return path;
    }
    const auto continues = [&path](size_t i) {
        return i < path.size() && (static_cast<unsigned char>(path[i]) & 0xC0) == 0x80;
    };
    size_t headEnd = room / 2;
    // Steps back off UTF-8 continuation bytes (10xxxxxx) so that no character is split; the tail
    // start below steps forward for the same reason.
    while (headEnd > 0 && continues(headEnd)) {
        --headEnd;
    }
    // The tail gets what room leaves after the head's half, one byte more when room is odd: a
    // 10-byte "abcdefghij" with room 6 keeps "abc" and "hij", giving "abc...hij", and the dots add
    // three bytes beyond room.
    size_t tailStart = path.size() - (room - room / 2);
    while (continues(tailStart)) {
        ++tailStart;
    }
    return path.substr(0, headEnd) + "..." + path.substr(tailStart);
}

std::string LPathJoin(std::string_view folder, std::string_view name) {
    std::string result(folder);
    if (!result.empty() && !IsSeparator(result.back())) {
        result.push_back('/');
    }
    result.append(name);
    return result;
}

bool LPathExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st;
    // access follows links, so a dangling link fails it; lstat then still finds the link itself.
    return access(path.c_str(), F_OK) == 0 || lstat(path.c_str(), &st) == 0;
}

// Paths of any length: a deep tree's folders and links are what they are.
bool LPathIsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && LStatAnyLength(path, &st, true) == 0 && S_ISDIR(st.st_mode);
}

bool LPathIsSymbolicLink(const std::string& path) {
    struct stat st;
    return !path.empty() && LStatAnyLength(path, &st, false) == 0 && S_ISLNK(st.st_mode);
}

static char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool LEqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LToLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = AsciiLower(c);
    }
    return result;
}

std::string LPathAbsolute(const std::string& path) {
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    // On error the relative path is returned unchanged; the result is not normalized, so "." and
    // ".." pieces remain.
    return error ? path : full.string();
}
