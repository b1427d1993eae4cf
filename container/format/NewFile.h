#pragma once
// A file being written in the folder where it ends up. Where the file
// system can, it has no name until it is complete: nobody sees it half
// written, and nothing is left if the program dies. Elsewhere it has a
// private name meanwhile. Put in place under its name, it replaces what
// is there as a rename does (a link is replaced, never written through).

#include <string>

#include "container/format/TemporaryNames.h"
#include "util/FileDescriptor.h"

class LNewFile {
public:
    LNewFile() = default;
    ~LNewFile() { Abandon(); }
    LNewFile(const LNewFile&) = delete;
    LNewFile& operator=(const LNewFile&) = delete;

    // Makes the file in the folder (mode 0666 less the umask); false with
    // errno. unnamed: try a file without a name first; cleared when the
    // file system cannot make one, so that a caller with many files in
    // one folder asks only once.
    bool Create(int folder, LTemporaryNames& names, bool& unnamed);
    int Get() const { return fd_.Get(); }

    enum class Placed { Yes, CloseFailed, Refused };
    // Closes the file and puts it in place under `name` in its folder.
    // CloseFailed (a write error) and Refused leave nothing of it behind
    // and what was at the name as it was; errno tells why.
    Placed Place(const std::string& name);
    // Removes it, unfinished.
    void Abandon();

private:
    int folder_ = -1;
    LTemporaryNames* names_ = nullptr;
    LFileDescriptor fd_;
    std::string temporary_;  // its private name; empty while it has none
};
