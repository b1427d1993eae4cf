#include "archive/ZipTool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "archive/ZipJoin.h"
#include "task/Command.h"
#include "task/WorkerPool.h"
#include "util/FileDescriptor.h"
#include "util/LockedFile.h"
#include "util/Path.h"
#include "util/TempFile.h"

namespace {

constexpr const char* kZipProgram = "/usr/bin/zip";
constexpr const char* kUnzipProgram = "/usr/bin/unzip";

std::atomic<unsigned int> gPauseMilliseconds{0};
// Bytes of names one zip run may take; 0: what the system allows.
std::atomic<size_t> gArgumentBudget{0};
// zip processes that share the first run of the adding job; 0: one per
// worker of the pool.
std::atomic<unsigned> gParallelRuns{0};
// Fewer names than this go to one zip process.
constexpr size_t kSplitMinimum = 64;

// The tools run in another working folder than ours: hand them absolute
// paths so a relative archive or destination still means what the caller
// meant (and never begins with '-').
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

bool HasWildcard(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

// unzip matches member names as patterns: escape the pattern characters
// and a leading '-' so every name selects exactly itself.
std::string UnzipMemberPattern(const std::string& member) {
    std::string out;
    out.reserve(member.size() + 4);
    for (size_t i = 0; i < member.size(); ++i) {
        char c = member[i];
        if (c == '*' || c == '?' || c == '[' || c == '\\' || (i == 0 && c == '-'))
            out += '\\';
        out += c;
    }
    return out;
}

// The tools report every member on standard output. Ours carries the
// command line's reply, so while a tool runs its report goes to /dev/null
// (the tools' warnings and errors still reach standard error). The tools
// of one run start together and the caller waits for them.
std::mutex gToolMutex;

bool RunTool(const std::vector<std::string>& argv, const std::string& workingFolder = "") {
    std::lock_guard<std::mutex> lock(gToolMutex);
    std::fflush(stdout);
    LFileDescriptor saved(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    LFileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    const bool redirected =
        saved.IsValid() && null.IsValid() && dup2(null.Get(), STDOUT_FILENO) == STDOUT_FILENO;
    const bool ok = LRunSystemCommand(argv, workingFolder);
    if (redirected)
        dup2(saved.Get(), STDOUT_FILENO);
    return ok;
}

// How a zip run of the adding job ended.
enum class RunEnd { Done, Failed, Stopped };

// Runs the tools at once like RunTool, and while they work the job's stop
// flag is polled (the interface keeps a progress window alive meanwhile);
// on a stop every tool still running is ended. The archive is then left incomplete: a stopped job's
// archive is not used (the encryption job deletes it).
RunEnd RunToolsStoppable(LProcessInterface& process,
                         const std::vector<std::vector<std::string>>& argvs,
                         const std::string& workingFolder) {
    std::vector<int> pids;
    {
        // Only the tools' own standard output goes to /dev/null: ours is
        // redirected just while they start.
        std::lock_guard<std::mutex> lock(gToolMutex);
        std::fflush(stdout);
        LFileDescriptor saved(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        LFileDescriptor null(open("/dev/null", O_WRONLY | O_CLOEXEC));
        const bool redirected =
            saved.IsValid() && null.IsValid() && dup2(null.Get(), STDOUT_FILENO) == STDOUT_FILENO;
        for (const auto& argv : argvs)
            pids.push_back(LSpawnProcess(argv, workingFolder));
        if (redirected)
            dup2(saved.Get(), STDOUT_FILENO);
    }
    bool failed = false;
    size_t running = 0;
    for (int& pid : pids) {
        if (pid < 0)
            failed = true;
        else
            ++running;
    }
    while (running > 0) {
        for (int& pid : pids) {
            if (pid < 0)
                continue;
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                if (r != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    failed = true;
                pid = -1;
                --running;
            }
        }
        if (running > 0 && (process.IsToStop() || process.ProcessWait(10))) {
            for (int pid : pids) {
                if (pid >= 0) {
                    kill(pid, SIGTERM);
                    LWaitChild(pid);
                }
            }
            return RunEnd::Stopped;
        }
    }
    return failed ? RunEnd::Failed : RunEnd::Done;
}

RunEnd RunToolStoppable(LProcessInterface& process, const std::vector<std::string>& argv,
                        const std::string& workingFolder) {
    return RunToolsStoppable(process, {argv}, workingFolder);
}

void Pause() {
    unsigned int ms = gPauseMilliseconds.load();
    if (ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint16_t Le16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) {
    return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32);
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t n = pread(fd, out, count, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
    return true;
}

}  // namespace

void LZipSetPauseMilliseconds(unsigned int milliseconds) {
    gPauseMilliseconds = milliseconds;
}
unsigned int LZipPauseMilliseconds() {
    return gPauseMilliseconds.load();
}

bool LZipCreateEmpty(const std::string& path) {
    LFileDescriptor fd = LOpenLockedWrite(path, true);
    if (!fd.IsValid())
        return false;
    unsigned char empty[24] = {0x50, 0x4B, 0x05, 0x06};
    if (!LWriteFull(fd.Get(), empty, sizeof empty))
        return false;
    return fd.Close();
}

std::string LZipRelativeName(const std::string& filePath, const std::string& baseFolder) {
    std::string folder = baseFolder;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    size_t common = 0;
    while (common < folder.size() && common < filePath.size() && folder[common] == filePath[common])
        ++common;
    // Only whole components are common: "/a/b/" and "/a/bc/x" share "/a/".
    if (common < folder.size()) {
        size_t slash = common == 0 ? std::string::npos : folder.rfind('/', common - 1);
        common = slash == std::string::npos ? 0 : slash + 1;
    }
    std::string name;
    for (size_t i = common; i < folder.size(); ++i)
        if (folder[i] == '/')
            name += "../";
    std::string rest = filePath.substr(common);
    size_t start = rest.find_first_not_of('/');
    name += start == std::string::npos ? std::string() : rest.substr(start);
    return name;
}

namespace {

// The folder the names are relative to: relative paths mean what they mean
// in our own working folder.
std::string ZipBase(const std::string& baseFolder) {
    return baseFolder.empty() ? std::string("/") : Absolute(baseFolder);
}

// The argument for filePath in a zip run in base; empty when there is none.
std::string ZipArgument(const std::string& filePath, const std::string& base) {
    std::string name = LZipRelativeName(Absolute(filePath), base);
    // "./-x" is stored as "-x" but cannot be read as an option.
    if (!name.empty() && name[0] == '-')
        name = "./" + name;
    return name;
}

// One zip run in base that adds every name (already in argument form).
std::vector<std::string> ZipAddArguments(const std::string& archivePath,
                                         const std::vector<std::string>& names) {
    // -q: the list of what it adds would only go to /dev/null. -MM: a name
    // that matches nothing (a file removed since it was looked at) fails
    // the run instead of being left out with a warning and success.
    std::vector<std::string> argv = {kZipProgram, "-q", "-y", "-MM"};
    // zip takes an existing name literally, a missing one as a pattern;
    // a name with pattern characters is always meant literally here.
    for (const std::string& name : names) {
        if (HasWildcard(name)) {
            argv.push_back("-nw");
            break;
        }
    }
    argv.push_back(Absolute(archivePath));
    argv.insert(argv.end(), names.begin(), names.end());
    return argv;
}

bool RunZipAdd(const std::string& archivePath, const std::string& base,
               const std::vector<std::string>& names) {
    bool ok = RunTool(ZipAddArguments(archivePath, names), base);
    Pause();
    return ok;
}

// The same for the adding job: a stop ends zip (and the run).
RunEnd RunZipAdd(LProcessInterface& process, const std::string& archivePath,
                 const std::string& base, const std::vector<std::string>& names) {
    RunEnd end = RunToolStoppable(process, ZipAddArguments(archivePath, names), base);
    if (end != RunEnd::Stopped)
        Pause();
    return end;
}

// Runs zip in `parts` processes at once, each on its share of the names
// (in order) into an archive of its own, and joins those into archivePath,
// which must hold no entries yet. Failed when zip fails or the archives
// cannot be joined: archivePath is then untouched.
RunEnd RunZipAddInParts(LProcessInterface& process, const std::string& archivePath,
                        const std::string& base, const std::vector<std::string>& names,
                        size_t parts) {
    const std::string archive = Absolute(archivePath);
    LTempFolder folder(LPathFolderPart(archive));
    if (!folder.IsValid())
        return RunEnd::Failed;
    std::vector<std::vector<std::string>> argvs;
    std::vector<std::string> partPaths;
    for (size_t i = 0; i < parts; ++i) {
        const size_t begin = names.size() * i / parts;
        const size_t end = names.size() * (i + 1) / parts;
        partPaths.push_back(folder.Path() + "/part-" + std::to_string(i) + ".zip");
        argvs.push_back(ZipAddArguments(
            partPaths.back(), std::vector<std::string>(names.begin() + static_cast<long>(begin),
                                                       names.begin() + static_cast<long>(end))));
    }
    const RunEnd end = RunToolsStoppable(process, argvs, base);
    if (end != RunEnd::Done)
        return end;
    const std::string joined = folder.Path() + "/joined.zip";
    if (!LZipJoin(partPaths, joined) || !LRename(joined.c_str(), archive.c_str()))
        return RunEnd::Failed;
    Pause();
    return RunEnd::Done;
}

// True when the archive is missing or is nothing but an end record that
// counts no entries (as LZipCreateEmpty writes).
bool HoldsNoEntries(const std::string& archivePath) {
    LFileDescriptor fd(open(Absolute(archivePath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.IsValid())
        return errno == ENOENT;
    unsigned char head[64];
    const long long n = LReadFull(fd.Get(), head, sizeof head);
    return n >= 22 && n < static_cast<long long>(sizeof head) && Le32(head) == 0x06054b50 &&
           Le16(head + 8) == 0 && Le16(head + 10) == 0;
}

// What one zip run's names may take: the system's limit for arguments and
// environment together, less our environment, the fixed arguments and a
// margin; each argument also costs its pointer.
size_t ArgumentBudget() {
    if (size_t given = gArgumentBudget.load())
        return given;
    long limit = sysconf(_SC_ARG_MAX);
    if (limit <= 0)
        limit = 128 * 1024;  // the historical minimum
    size_t used = 64 * 1024;
    for (char** e = environ; e && *e; ++e)
        used += std::strlen(*e) + 1 + sizeof(char*);
    return size_t(limit) > used + 4096 ? size_t(limit) - used : 4096;
}

size_t ArgumentCost(const std::string& argument) {
    return argument.size() + 1 + sizeof(char*);
}

// A single argument may not pass this length (Linux MAX_ARG_STRLEN).
constexpr size_t kMaxArgumentLength = 32 * 4096 - 1;

}  // namespace

void LZipSetArgumentBudget(size_t bytes) {
    gArgumentBudget = bytes;
}

void LZipSetParallelRuns(unsigned runs) {
    gParallelRuns = runs;
}

bool LZipFileAddWithBase(const std::string& archivePath, const std::string& filePath,
                         const std::string& baseFolder) {
    const std::string base = ZipBase(baseFolder);
    const std::string name = ZipArgument(filePath, base);
    if (name.empty())
        return false;
    return RunZipAdd(archivePath, base, {name});
}

bool LZipFileAdd(const std::string& archivePath, const std::string& filePath) {
    const std::string file = Absolute(filePath);
    return LZipFileAddWithBase(archivePath, file, LPathFolderPart(file));
}

namespace {

// The unzip command line; empty when it cannot be made. unzip expands
// pattern characters in the archive name even when the file exists; such an
// archive is reached through a plain-named link in linkFolder.
std::vector<std::string> UnzipArguments(const std::string& archivePath, const std::string& member,
                                        const std::string& destination,
                                        std::optional<LTempFolder>& linkFolder) {
    std::string archive = Absolute(archivePath);
    if (HasWildcard(archive)) {
        linkFolder.emplace();
        if (!linkFolder->IsValid())
            return {};
        std::string link = linkFolder->Path() + "/archive.zip";
        if (symlink(archive.c_str(), link.c_str()) != 0)
            return {};
        archive = link;
    }
    // -^: a name keeps its control characters (a tab, say), which unzip
    // would otherwise drop, making another name than the one stored.
    // -P "": a member with a password fails instead of unzip asking for it
    // on the terminal Zef was started from, where nobody may answer.
    std::vector<std::string> argv = {kUnzipProgram, "-o", "-^", "-P", "", archive};
    if (!member.empty())
        argv.push_back(UnzipMemberPattern(member));
    argv.push_back("-d");
    argv.push_back(Absolute(destination));
    return argv;
}

}  // namespace

bool LZipExtract(const std::string& archivePath, const std::string& member,
                 const std::string& destination) {
    std::optional<LTempFolder> linkFolder;
    const std::vector<std::string> argv =
        UnzipArguments(archivePath, member, destination, linkFolder);
    return !argv.empty() && RunTool(argv);
}

LProcessResult LZipExtract(LProcessInterface& process, const std::string& archivePath,
                           const std::string& member, const std::string& destination) {
    std::optional<LTempFolder> linkFolder;
    const std::vector<std::string> argv =
        UnzipArguments(archivePath, member, destination, linkFolder);
    if (argv.empty())
        return eProcessError;
    switch (RunToolStoppable(process, argv, "")) {
        case RunEnd::Done:
            return eProcessSuccess;
        case RunEnd::Stopped:
            return eProcessStopped;
        case RunEnd::Failed:
            break;
    }
    return eProcessError;
}

bool LZipExtractAll(const std::string& archivePath, const std::string& destination) {
    return LZipExtract(archivePath, "", destination);
}

LProcessResult Process(LProcessInterface& process, LProcessZipFileAdd& job) {
    // The files go to zip in runs of as many names as one command line
    // takes; each file still gets its status line, existence check and
    // progress step, in order.
    process.SetProgress(0.0);
    const size_t count = job.entries.size();
    const std::string base = ZipBase(job.workingFolder);
    const size_t budget = ArgumentBudget();
    size_t k = 0;

    // The first run may be shared by several zip processes (the archive
    // is then made from their archives); later runs add to the archive.
    const size_t parallel =
        gParallelRuns.load() ? gParallelRuns.load() : LWorkerPool::DefaultWorkers();
    bool mayShare = parallel > 1 && HoldsNoEntries(job.archivePath);

    std::vector<std::string> names;       // arguments of the run being collected
    std::vector<const std::string*> run;  // their paths
    std::unordered_set<std::string> inRun;
    size_t runCost = 0;
    // Runs zip for the collected names. When the run fails the files are
    // added one by one, so the error names the file that zip refused. A
    // stop ends the run (false). zip takes the names in order: the first
    // is shown while it works, each later one as it is counted after it.
    const auto flush = [&](std::string& error) {
        if (names.empty())
            return true;
        process.SetStatus(LPathFileName(*run[0]).c_str(), 0);
        if (process.IsToStop())
            return false;
        bool sharedDone = false;
        if (mayShare && names.size() >= kSplitMinimum) {
            mayShare = false;
            const RunEnd shared =
                RunZipAddInParts(process, job.archivePath, base, names,
                                 std::min(parallel, names.size() / (kSplitMinimum / 2)));
            if (shared == RunEnd::Stopped)
                return false;
            // Failed: the single run below names the file zip refuses.
            sharedDone = shared == RunEnd::Done;
        }
        mayShare = false;
        const RunEnd end =
            sharedDone ? RunEnd::Done : RunZipAdd(process, job.archivePath, base, names);
        if (end == RunEnd::Stopped)
            return false;
        if (end == RunEnd::Failed) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (i > 0)
                    process.SetStatus(LPathFileName(*run[i]).c_str(), 0);
                const RunEnd one = RunZipAdd(process, job.archivePath, base, {names[i]});
                if (one == RunEnd::Stopped)
                    return false;
                if (one == RunEnd::Failed) {
                    error = "File could not be added to Zip file: \"" + *run[i] + "\"";
                    break;
                }
                process.SetProgress(double(k) / double(count));
                ++k;
            }
        } else {
            for (size_t i = 0; i < names.size(); ++i) {
                if (i > 0)
                    process.SetStatus(LPathFileName(*run[i]).c_str(), 0);
                process.SetProgress(double(k) / double(count));
                ++k;
            }
        }
        names.clear();
        run.clear();
        inRun.clear();
        runCost = 0;
        return true;
    };

    std::string error;
    for (const std::string& path : job.entries) {
        // The names collected so far are not in zip's hands yet: a stop
        // ends the job at once, as one between two files would.
        if (process.IsToStop())
            return eProcessStopped;
        if (path.empty())
            continue;
        // The files before a failing one still go in; then the failing one
        // is shown with its error.
        if (!LPathExists(path)) {
            if (!flush(error))
                return eProcessStopped;
            if (error.empty()) {
                process.SetStatus(LPathFileName(path).c_str(), 0);
                error = "File does not exist: \"" + path + "\"";
            }
            break;
        }
        std::string name = ZipArgument(path, base);
        if (name.empty() || name.size() > kMaxArgumentLength) {
            if (!flush(error))
                return eProcessStopped;
            if (error.empty()) {
                process.SetStatus(LPathFileName(path).c_str(), 0);
                error = "File could not be added to Zip file: \"" + path + "\"";
            }
            break;
        }
        if (inRun.count(name)) {
            // Named twice: zip refuses a repeated name in one run, and the
            // entry is the same either way.
            process.SetProgress(double(k) / double(count));
            ++k;
            continue;
        }
        if (!names.empty() && runCost + ArgumentCost(name) > budget) {
            if (!flush(error))
                return eProcessStopped;
            if (!error.empty())
                break;
        }
        runCost += ArgumentCost(name);
        inRun.insert(name);
        names.push_back(std::move(name));
        run.push_back(&path);
    }
    if (error.empty() && !flush(error))
        return eProcessStopped;
    if (!error.empty()) {
        process.SetError(error.c_str());
        return eProcessError;
    }
    return eProcessSuccess;
}

LZipFileIterator::LZipFileIterator(const std::string& archivePath) {
    LFileDescriptor fd(open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsValid())
        return;
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const uint64_t size = uint64_t(st.st_size);
    if (size < 22)
        return;

    // The end record lies in the last 22 + 65535 bytes (its comment is at
    // most 65535 bytes); search it from the end.
    const uint64_t tailSize = std::min<uint64_t>(size, 22 + 65535 + 2);
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(fd.Get(), size - tailSize, tail.data(), tailSize))
        return;
    int64_t found = -1;
    for (int64_t i = int64_t(tailSize) - 22; i >= 0; --i) {
        const unsigned char* p = tail.data() + i;
        if (p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x05 && p[3] == 0x06) {
            uint16_t commentLength = Le16(p + 20);
            if (uint64_t(i) + 22 + commentLength <= tailSize) {
                found = i;
                break;
            }
        }
    }
    if (found < 0)
        return;
    const unsigned char* end = tail.data() + found;
    const uint64_t endOffset = size - tailSize + uint64_t(found);
    uint64_t entries = Le16(end + 10);
    uint64_t directorySize = Le32(end + 12);
    uint64_t directoryOffset = Le32(end + 16);

    // Large archives keep the real values in the zip64 end record, found
    // through the locator just before the end record.
    if ((entries == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) &&
        endOffset >= 20) {
        unsigned char locator[20];
        if (!ReadAt(fd.Get(), endOffset - 20, locator, sizeof locator))
            return;
        if (Le32(locator) == 0x07064B50u) {
            uint64_t zip64Offset = Le64(locator + 8);
            unsigned char record[56];
            if (zip64Offset > size || size - zip64Offset < sizeof record)
                return;
            if (!ReadAt(fd.Get(), zip64Offset, record, sizeof record))
                return;
            if (Le32(record) != 0x06064B50u)
                return;
            entries = Le64(record + 32);
            directorySize = Le64(record + 40);
            directoryOffset = Le64(record + 48);
        }
    }
    if (directoryOffset > size || directorySize > size - directoryOffset)
        return;
    // Every central header takes at least 46 bytes.
    if (entries > directorySize / 46)
        return;

    std::vector<unsigned char> directory(directorySize);
    if (directorySize && !ReadAt(fd.Get(), directoryOffset, directory.data(), directorySize))
        return;
    std::vector<std::string> names;
    names.reserve(entries);
    uint64_t pos = 0;
    for (uint64_t n = 0; n < entries; ++n) {
        if (directorySize - pos < 46)
            return;
        const unsigned char* h = directory.data() + pos;
        if (Le32(h) != 0x02014B50u)
            return;
        uint64_t nameLength = Le16(h + 28);
        uint64_t extraLength = Le16(h + 30);
        uint64_t commentLength = Le16(h + 32);
        uint64_t total = 46 + nameLength + extraLength + commentLength;
        if (directorySize - pos < total)
            return;
        names.emplace_back(reinterpret_cast<const char*>(h + 46), size_t(nameLength));
        pos += total;
    }
    names_ = std::move(names);
    valid_ = true;
}
