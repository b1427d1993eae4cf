#pragma once
// System calls on paths of any length. The system takes a path of at most
// PATH_MAX - 1 bytes in one call; a longer one (a deep tree, or a relative
// name made absolute from a deep working folder) is walked from folder to
// folder, a piece shorter than that limit at a time. Shorter paths go to
// the system as they are. Each returns what its system call returns, with
// errno set on failure.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

int LOpenAnyLength(const std::string& path, int flags, mode_t mode = 0);
// follow false: a symbolic link itself (lstat).
int LStatAnyLength(const std::string& path, struct stat* st, bool follow);
DIR* LOpenDirAnyLength(const std::string& path);
ssize_t LReadLinkAnyLength(const std::string& path, char* buffer, size_t size);
// access(2) with the real user's rights.
int LAccessAnyLength(const std::string& path, int mode);
