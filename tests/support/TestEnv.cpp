/*
 * Gives each test program a private temporary tree that the home, XDG and Zef folder variables
 * point into, and small helpers that work inside it: scratch folders, file reads and writes,
 * folder listings, seeded random bytes, a tmpfs mount and running a program with its streams
 * captured. IsolationRoot makes the tree and sets the environment on its first call, so that call
 * must come before anything reads those variables. Scratch folders and RunProgram's temporary
 * files are made inside that root. RemoveTestTree clears a tree even when tests have taken
 * permissions away from its folders, and serves both ScratchFolder and RemoveIsolationRoot.
 */
#include "TestEnv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

extern char** environ;

namespace zeftest {

namespace {
// mkdtemp replaces the XXXXXX in the string's own buffer, so tmpl ends up holding the real folder
// name; without a root no test can run isolated, hence the abort.
std::string MakeIsolationRoot() {
    std::string tmpl = "/tmp/zef-test-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    for (const char* sub : {"home", "config", "data", "cache", "tmp", "runtime"}) {
        std::filesystem::create_directories(tmpl + "/" + sub);
    }
    // The XDG base directory specification requires the runtime folder to have mode 0700, and
    // create_directories leaves it at the umask's default.
    chmod((tmpl + "/runtime").c_str(), 0700);
    setenv("HOME", (tmpl + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmpl + "/runtime").c_str(), 1);
    setenv("ZEF_TMPDIR", (tmpl + "/tmp").c_str(), 1);
    setenv("ZEF_DATA_DIR", (BuildDir() + "/share/zef").c_str(), 1);
    return tmpl;
}
}  // namespace

const std::string& IsolationRoot() {
    // A function-local static is made exactly once, on the first call, so the folder and the
    // environment are set up a single time per process and every later call returns the same path.
    static const std::string root = MakeIsolationRoot();
    return root;
}

ScratchFolder::ScratchFolder() {
    // When mkdtemp fails, path_ stays empty, and the destructor then removes nothing.
    std::string tmpl = IsolationRoot() + "/scratch-XXXXXX";
    if (mkdtemp(tmpl.data()))
        path_ = tmpl;
}

namespace {
// Removes a tree that tests may have left without permissions on purpose.
void RemoveTestTree(const std::string& path) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The chmod happens while the folder is the current entry, before increment descends into
        // it, so a folder left unreadable becomes readable just in time to be walked; symlinks are
        // skipped so that chmod never follows one to its target.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    }
    // The walk only yields what lies below path, so the top folder needs its own chmod before
    // remove_all can delete its entries.
    chmod(path.c_str(), 0700);
    std::filesystem::remove_all(path, ec);
}
}  // namespace

ScratchFolder::~ScratchFolder() {
    if (!path_.empty())
        RemoveTestTree(path_);
}

void RemoveIsolationRoot() {
    RemoveTestTree(IsolationRoot());
}

void SteadyAccessTimes(const std::string& folder) {
    struct timespec times[2] = {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    // Only the access time is moved an hour ahead; UTIME_OMIT in the second slot leaves the
    // modification time as it is.
    times[0].tv_sec += 3600;
    times[1].tv_nsec = UTIME_OMIT;
    std::error_code ec;
    std::vector<std::string> paths{folder};
    // Every path is collected before any time is set, because walking the tree reads the folders
    // and would change their access times again.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        paths.push_back(it->path().string());
    }
    // the folders last: setting the times of what is in them reads them
    for (auto p = paths.rbegin(); p != paths.rend(); ++p)
        utimensat(AT_FDCWD, p->c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    // Errors from creating the parent folders are ignored here; a missing parent shows up as a
    // failed open, which the returned stream state reports.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A missing or empty file inserts nothing, so the result is an empty string.
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> EntryNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // When the folder cannot be opened, ec is set and the iterator equals the end, so the list
    // stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

ScopedTmpfs::ScopedTmpfs(const std::string& folder, const std::string& size) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The mount is tried only when the effective user is root, and mounted_ is true only when
    // mount exited with 0, so the destructor unmounts only what this object mounted; the folder
    // itself stays in place either way.
    mounted_ = geteuid() == 0 &&
               RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder}) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
    if (mounted_)
        RunProgram({"umount", folder_});
}

std::string RandomBytes(size_t length, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(length, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::vector<char*> SpawnArguments(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err,
               const std::string& stdinText) {
    std::string outPath = IsolationRoot() + "/run-out-XXXXXX";
    std::string errPath = IsolationRoot() + "/run-err-XXXXXX";
    std::string inPath = IsolationRoot() + "/run-in-XXXXXX";
    int outFd = mkstemp(outPath.data());
    int errFd = mkstemp(errPath.data());
    // Standard input comes from a file rather than a pipe, so the child reads stdinText and then
    // end of file; an empty stdinText gives an empty file and an immediate end of file.
    int inFd = mkstemp(inPath.data());
    if (outFd < 0 || errFd < 0 || inFd < 0)
        return -1;
    if (!stdinText.empty() &&
        write(inFd, stdinText.data(), stdinText.size()) != static_cast<ssize_t>(stdinText.size()))
        return -1;
    // write moved the shared file offset to the end of the text, and the child's duplicated
    // descriptor would start reading from there without this rewind.
    lseek(inFd, 0, SEEK_SET);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<char*> args = SpawnArguments(argv);
    pid_t pid = -1;
    // posix_spawnp searches PATH for the program name, and the child receives the current
    // environment, including the isolation variables.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(inFd);
    close(outFd);
    close(errFd);
    int status = 0;
    int result = -1;
    // result stays -1 when spawning fails, when waiting fails, or when the child was ended by a
    // signal instead of exiting.
    if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    }
    // The outputs are read only after the child has ended, so they are complete.
    if (out)
        *out = ReadFile(outPath);
    if (err)
        *err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    unlink(inPath.c_str());
    return result;
}

std::string BuildDir() {
    // The value comes from a preprocessor definition that the build supplies.
    return ZEF_TEST_BUILD_DIR;
}
std::string SourceDir() {
    return ZEF_TEST_SOURCE_DIR;
}

}  // namespace zeftest
