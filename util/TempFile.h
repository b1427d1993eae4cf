#pragma once
// Temporary files and private folders, always made by mkstemp/mkdtemp.

#include <sys/types.h>

#include <string>

#include "util/FileDescriptor.h"

// The folder temporary files go to by default: "/var/tmp/", or the value of
// the environment variable ZEF_TMPDIR when it names a folder (tests).
std::string LTempRoot();

// A fresh unique file "<folder>/0XXXXXX<suffix>", mode 0600, closed.
// "" on failure.
std::string LMakeTempFile(const std::string& folder = LTempRoot(), const std::string& suffix = "");
// A fresh private folder "<folder>/zef-PID-START-SYSTEM-XXXXXX", mode 0700,
// named after the process that made it (see StaleTempFolders.h).
// "" on failure.
std::string LMakeTempFolder(const std::string& folder = LTempRoot());

// A private temporary folder removed with everything in it when the
// object goes out of scope (unless Release was called), also when it was
// moved meanwhile (a folder above it renamed): it is held open.
class LTempFolder {
public:
    explicit LTempFolder(const std::string& parent = LTempRoot());
    ~LTempFolder();
    LTempFolder(const LTempFolder&) = delete;
    LTempFolder& operator=(const LTempFolder&) = delete;
    bool IsValid() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    // False once the path no longer leads to the folder made (it was
    // moved or removed, and the path may name another folder now).
    bool StillInPlace() const;
    std::string Release();  // keeps the folder; returns its path

private:
    std::string path_;
    LFileDescriptor folder_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// A temporary file removed when the object goes out of scope.
class LTempFile {
public:
    explicit LTempFile(const std::string& folder = LTempRoot(), const std::string& suffix = "");
    ~LTempFile();
    LTempFile(const LTempFile&) = delete;
    LTempFile& operator=(const LTempFile&) = delete;
    bool IsValid() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
