#pragma once
// Opening with advisory locks. The lock is tried non-blocking; while it is
// refused as busy, the routine sleeps 32, 64, 128, 256 and 512 ms, trying
// again after each wait (about one second in all). Any other failure stops
// the trying. The file is used whether or not the lock was got.

#include <string>

#include "util/FileDescriptor.h"

// Read-only with a shared lock. Invalid descriptor when it cannot be opened
// (errno tells why). extraFlags go to open() as well (O_NONBLOCK: a pipe
// without a writer does not hold up the opening).
LFileDescriptor LOpenLockedRead(const std::string& path, bool* locked = nullptr,
                                int extraFlags = 0);
// Read-write, create (mode 0666 reduced by the umask), with an exclusive
// lock. With truncate, the file is emptied after the lock was tried.
LFileDescriptor LOpenLockedWrite(const std::string& path, bool truncate, bool* locked = nullptr);

// Read-write, create (mode 0666 reduced by the umask), with an exclusive
// lock asked for once without waiting. Invalid descriptor when the file
// cannot be opened or the lock is held elsewhere; with truncate the file is
// emptied only once the lock is held.
LFileDescriptor LOpenExclusiveNoWait(const std::string& path, bool truncate);
