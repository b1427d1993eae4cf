#pragma once
// Per-test-program isolation and small fixtures shared by the tests.

#include <cstdlib>
#include <string>
#include <vector>

namespace zeftest {

// The private folder that HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME and ZEF_TMPDIR point into for this test program.
const std::string& IsolationRoot();
// Removes the isolation root at the end of a test program.
void RemoveIsolationRoot();

// A fresh private folder for one test, removed by the destructor.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes a file (parents created); returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// The names in a folder, sorted, hidden ones (a temporary file) included;
// none when it cannot be listed.
std::vector<std::string> EntryNames(const std::string& folder);
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t length, unsigned seed);
// The argument vector as posix_spawn takes it: pointers to the words,
// then a null pointer (valid while argv lives and is unchanged).
std::vector<char*> SpawnArguments(const std::vector<std::string>& argv);
// Runs a program with an argument vector; returns its exit status (-1
// when it could not run or was killed) and collects its standard output
// and error when asked.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr, const std::string& stdinText = "");
// A tmpfs of the given size ("2m") mounted on a folder (made when missing)
// for the object's life: a small disk to fill, or another file system.
// Mounted() is false where mounting is not allowed (it needs root).
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string& folder, const std::string& size);
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};
// Moves the access time of the folder and of everything below it an hour
// ahead, so that reading no longer changes it (relatime, noatime). zip
// records access times: archives of the same files made one after the
// other then compare byte for byte, whenever the clock ticks.
void SteadyAccessTimes(const std::string& folder);
// The build tree's program and data folder.
std::string BuildDir();
std::string SourceDir();

// Sets an environment variable for a scope and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace zeftest
