/*
 * Encodes the making process into the names of private temporary folders and later decides from
 * those names which folders are stale. LThisTempFolderMaker reads the process id, its start time
 * from /proc and a hash of the host name and process id namespace. LTempFolderPrefix writes these
 * as text, and LParseTempFolderName reads them back under the same field rules.
 * LTempFolderMakerGone compares a parsed maker with the live process table.
 * LRemoveStaleTempFolders lists a folder, parses each name, then checks type, owner and maker
 * before deleting.
 */
#include "util/StaleTempFolders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "util/FileDescriptor.h"
#include "util/Folder.h"
#include "util/Path.h"

namespace {

constexpr const char kPrefix[] = "zef-";
constexpr size_t kRandomLength = 6;  // mkdtemp's XXXXXX

// State letter and start time (field 22) of /proc/PID/stat. The command
// name (field 2) may hold spaces and parentheses: fields are counted from
// the last ')'.
bool ReadProcessStat(pid_t pid, char& state, uint64_t& startTime) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    LFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid()) {
        return false;
    }
    char buffer[1024];
    const long long n = LReadFull(fd.Get(), buffer, sizeof buffer - 1);
    if (n <= 0) {
        return false;
    }
    const std::string text(buffer, static_cast<size_t>(n));
    // The last ')' ends the command name even when the name itself holds ')' or spaces, as in "12
    // (a) b) S ...".
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    // After ") ": field 3 (state) is token 0, field 22 is token 19.
    size_t pos = close + 1;
    for (int token = 0; token <= 19; ++token) {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        const size_t end = text.find(' ', pos);
        if (pos >= text.size()) {
            return false;
        }
        const std::string word = text.substr(pos, end == std::string::npos ? end : end - pos);
        if (token == 0) {
            state = word.empty() ? '?' : word[0];
        } else if (token == 19) {
            // Only digits pass, so std::stoull sees no sign, space or empty word.
            if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            startTime = std::stoull(word);
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        pos = end;
    }
    return false;
}

uint32_t SystemTag() {
    std::string identity;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        identity = host;
    }
    // The NUL keeps the host name and the namespace text apart in the hashed string; when the
    // namespace link cannot be read, only the host name counts.
    identity.push_back('\0');
    char ns[128];
    const ssize_t n = readlink("/proc/self/ns/pid", ns, sizeof ns);
    if (n > 0) {
        identity.append(ns, static_cast<size_t>(n));
    }
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : identity) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f');
}

bool IsAlphanumeric(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number without leading zeros (or "0") ending at '-'; pos moves
// past the '-'.
bool ReadNumber(const std::string& name, size_t& pos, uint64_t limit, uint64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < name.size() && IsDigit(name[pos])) {
        const uint64_t digit = static_cast<uint64_t>(name[pos] - '0');
        // Guards against overflow before multiplying: with limit 100, reading "101" stops at the
        // last digit since 10 > (100 - 1) / 10 = 9.
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++pos;
    }
    const size_t length = pos - start;
    // No digits, or a leading zero as in "007-", fails, so each number has exactly one spelling
    // and a name round-trips with LTempFolderPrefix.
    if (length == 0 || (length > 1 && name[start] == '0')) {
        return false;
    }
    if (pos >= name.size() || name[pos] != '-') {
        return false;
    }
    ++pos;
    return true;
}

}  // namespace

bool LProcessStartTime(pid_t pid, uint64_t& startTime) {
    char state = '?';
    return ReadProcessStat(pid, state, startTime);
}

LTempFolderMaker LThisTempFolderMaker() {
    LTempFolderMaker maker;
    maker.pid = getpid();
    char state = '?';
    // A start time of 0 marks it unknown; LTempFolderMakerGone then never treats a live process
    // with this id as a different one.
    if (!ReadProcessStat(maker.pid, state, maker.startTime)) {
        maker.startTime = 0;
    }
    maker.system = SystemTag();
    return maker;
}

std::string LTempFolderPrefix(const LTempFolderMaker& maker) {
    char system[9];
    // %08x gives exactly eight lowercase hex digits, the form that IsHexDigit and the length check
    // in LParseTempFolderName accept.
    std::snprintf(system, sizeof system, "%08x", maker.system);
    return kPrefix + std::to_string(maker.pid) + "-" + std::to_string(maker.startTime) + "-" +
           system + "-";
}

bool LParseTempFolderName(const std::string& name, LTempFolderMaker& maker) {
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    size_t pos = prefix.size();
    uint64_t pid = 0;
    uint64_t startTime = 0;
    // The process id must fit in pid_t (at most INT_MAX) and be nonzero; the start time may be any
    // 64-bit value.
    if (!ReadNumber(name, pos, INT_MAX, pid) || pid == 0 ||
        !ReadNumber(name, pos, UINT64_MAX, startTime)) {
        return false;
    }
    // After the start time's '-', exactly eight tag digits, one '-' and the random part must
    // remain, as in "zef-123-456-0a1b2c3d-AbC123".
    if (name.size() != pos + 8 + 1 + kRandomLength) {
        return false;
    }
    uint32_t system = 0;
    for (size_t i = 0; i < 8; ++i) {
        const char c = name[pos + i];
        if (!IsHexDigit(c)) {
            return false;
        }
        system = system * 16 + static_cast<uint32_t>(IsDigit(c) ? c - '0' : c - 'a' + 10);
    }
    pos += 8;
    if (name[pos] != '-') {
        return false;
    }
    for (size_t i = pos + 1; i < name.size(); ++i) {
        if (!IsAlphanumeric(name[i])) {
            return false;
        }
    }
    maker.pid = static_cast<pid_t>(pid);
    maker.startTime = startTime;
    maker.system = system;
    return true;
}

bool LTempFolderMakerGone(const LTempFolderMaker& maker) {
    // A folder from another host or namespace, or one with no valid id, is never judged gone.
    if (maker.pid <= 0 || maker.system != SystemTag()) {
        return false;
    }
    // ESRCH alone proves that no process has the id; EPERM means one exists under another user.
    if (kill(maker.pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    // Some process has the id (EPERM: another user's).
    char state = '?';
    uint64_t startTime = 0;
    if (!ReadProcessStat(maker.pid, state, startTime)) {
        // Gone between the two looks, or /proc hides it: only the first
        // is certain.
        return kill(maker.pid, 0) != 0 && errno == ESRCH;
    }
    if (state == 'Z' || state == 'X') {
        return true;
    }
    return maker.startTime != 0 && startTime != maker.startTime;
}

int LRemoveStaleTempFolders(const std::string& folder) {
    LFileDescriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsValid()) {
        return 0;
    }
    // Only names that carry the mark are looked at any closer.
    std::vector<std::pair<std::string, LTempFolderMaker>> marked;
    {
        // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate
        // is listed while dir stays open for fstatat in the loop below.
        const int listFd = dup(dir.Get());
        if (listFd < 0) {
            return 0;
        }
        DIR* list = fdopendir(listFd);
        if (!list) {
            close(listFd);
            return 0;
        }
        // Names are collected first and acted on after the listing is closed, so deletions do not
        // change the folder while readdir walks it.
        while (dirent* entry = readdir(list)) {
            LTempFolderMaker maker;
            if (LParseTempFolderName(entry->d_name, maker)) {
                marked.emplace_back(entry->d_name, maker);
            }
        }
        closedir(list);
    }
    int removed = 0;
    const uid_t user = geteuid();
    for (const auto& [name, maker] : marked) {
        struct stat st;
        // AT_SYMLINK_NOFOLLOW makes a link named like a temporary folder fail S_ISDIR instead of
        // being judged by its target.
        if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != user) {
            continue;
        }
        if (!LTempFolderMakerGone(maker)) {
            continue;
        }
        // LDeleteTree opens the folder from its parent without following
        // links and removes links inside it as links.
        if (LDeleteTree(LPathJoin(folder, name))) {
            ++removed;
        }
    }
    return removed;
}
