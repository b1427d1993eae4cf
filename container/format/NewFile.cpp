#include "container/format/NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool LNewFile::Create(int folder, LTemporaryNames& names, bool& unnamed) {
    Abandon();
    folder_ = folder;
    names_ = &names;
    if (unnamed) {
        fd_ = LOpenUnnamed(folder);
        if (fd_.IsValid())
            return true;
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            unnamed = false;
    }
    fd_ = LCreateTemporaryFile(folder, names, temporary_);
    if (!fd_.IsValid())
        temporary_.clear();
    return fd_.IsValid();
}

LNewFile::Placed LNewFile::Place(const std::string& name) {
    bool named = false;  // under its own name already
    if (temporary_.empty()) {
        // Named before it is closed: naming needs the descriptor. A name
        // taken meanwhile is replaced through a private name and a rename.
        named = LLinkUnnamed(fd_.Get(), folder_, name.c_str());
        if (!named &&
            (errno != EEXIST || !LNameUnnamedPrivately(fd_.Get(), folder_, *names_, temporary_))) {
            const int error = errno;
            Abandon();
            errno = error;
            return Placed::Refused;
        }
    }
    if (!fd_.Close()) {
        const int error = errno;
        if (named)
            unlinkat(folder_, name.c_str(), 0);
        Abandon();
        errno = error;
        return Placed::CloseFailed;
    }
    if (!named && !LRenameAt(folder_, temporary_.c_str(), folder_, name.c_str())) {
        // for example another user's file in a folder with the sticky bit
        const int error = errno;
        Abandon();
        errno = error;
        return Placed::Refused;
    }
    temporary_.clear();
    return Placed::Yes;
}

void LNewFile::Abandon() {
    fd_.Reset();
    if (!temporary_.empty())
        unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
}
