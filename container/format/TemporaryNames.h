#pragma once
// Private, unpredictable names for entries being written in the folder
// where they end up, the exclusive creation of such a file, and the
// naming of a file written without a name.

#include <cstddef>
#include <string>

#include "util/FileDescriptor.h"

class LTemporaryNames {
public:
    // ".zef-" and twelve random letters or digits.
    std::string Next();

private:
    void Refill();

    // The random bytes are drawn a few thousand at a time, not per name.
    unsigned char random_[3072];
    size_t used_ = sizeof random_;
};

// Opens a new file named by `names` in the folder, with O_EXCL (a name
// someone else made is never used) and the final mode, 0666 less the
// umask. name: the name it got; errno tells why when it fails.
LFileDescriptor LCreateTemporaryFile(int folder, LTemporaryNames& names, std::string& name);

// Names a file made by LOpenUnnamed in the folder with a name from
// `names` (one nobody else made). name: the name it got; false with errno
// when it cannot be named.
bool LNameUnnamedPrivately(int fd, int folder, LTemporaryNames& names, std::string& name);
