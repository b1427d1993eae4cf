#pragma once
// Driver of the external tools /usr/bin/zip and /usr/bin/unzip. The tools
// are started with an argument vector, never through a shell.

#include <cstddef>
#include <string>
#include <vector>

#include "task/ProcessInterface.h"

// Pause after each zip run; none unless set (the tool needs none here).
void LZipSetPauseMilliseconds(unsigned int milliseconds);
unsigned int LZipPauseMilliseconds();
// Bytes of names (each plus its terminator and pointer) that one zip run
// of the adding job may take; 0 (the default): what the system's argument
// limit leaves after the environment. Tests set small values.
void LZipSetArgumentBudget(size_t bytes);
// zip processes that share the first run of the adding job (each makes an
// archive of its share of the names; they are joined into the one a single
// run makes); 0 (the default): one per worker of the pool, 1: one.
void LZipSetParallelRuns(unsigned runs);

// Creates or truncates path and writes the 24-byte empty archive.
bool LZipCreateEmpty(const std::string& path);
// Adds filePath under its own file name (working folder: its folder).
bool LZipFileAdd(const std::string& archivePath, const std::string& filePath);
// Adds filePath under its name relative to baseFolder ("../" where needed).
bool LZipFileAddWithBase(const std::string& archivePath, const std::string& filePath,
                         const std::string& baseFolder);
// The name a file gets inside the archive when added relative to baseFolder.
std::string LZipRelativeName(const std::string& filePath, const std::string& baseFolder);
// "/usr/bin/unzip -o -^ -P "" <archive> [<member>] -d <destination>"; an
// empty member extracts everything. Names keep their control characters
// and bytes that are not UTF-8, as any name may hold them here; a member
// with a password fails (nobody is asked for it).
bool LZipExtract(const std::string& archivePath, const std::string& member,
                 const std::string& destination);
// The same as a step of a job: while unzip works the stop flag is polled,
// and a stop ends unzip (1); 2 when unzip failed, 0 when it succeeded.
LProcessResult LZipExtract(LProcessInterface& process, const std::string& archivePath,
                           const std::string& member, const std::string& destination);
bool LZipExtractAll(const std::string& archivePath, const std::string& destination);

// The job that adds many files: one zip run for as many of them as one
// command line can take; the first run into an archive without entries is
// shared by several zip processes (see LZipSetParallelRuns). A stop between files lets the files
// already started in; a stop while zip works on a later run ends zip (the archive is then
// incomplete and is not to be used).
struct LProcessZipFileAdd {
    std::string archivePath;
    std::string workingFolder;
    bool flag = true;
    unsigned char level = 55;
    std::vector<std::string> entries;
};
LProcessResult Process(LProcessInterface& process, LProcessZipFileAdd& job);

// Member names of an archive, in the order the archive stores them (read
// from its central directory).
class LZipFileIterator {
public:
    explicit LZipFileIterator(const std::string& archivePath);
    bool IsValid() const { return valid_; }
    const std::vector<std::string>& Names() const { return names_; }

private:
    bool valid_ = false;
    std::vector<std::string> names_;
};
