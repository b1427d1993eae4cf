#pragma once
// RAII owner of a POSIX file descriptor.

#include <utility>

class LFileDescriptor {
public:
    LFileDescriptor() = default;
    explicit LFileDescriptor(int fd) : fd_(fd) {}
    ~LFileDescriptor() { Close(); }
    LFileDescriptor(LFileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    LFileDescriptor& operator=(LFileDescriptor&& o) noexcept {
        if (this != &o) {
            Close();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    LFileDescriptor(const LFileDescriptor&) = delete;
    LFileDescriptor& operator=(const LFileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        Close();
        fd_ = fd;
    }
    // Closes now; returns false when close reported an error.
    bool Close();

private:
    int fd_ = -1;
};

// Reads or writes the whole count, retrying on EINTR and short transfers.
// ReadFull returns the bytes read (less at end of file), -1 on error.
long long LReadFull(int fd, void* buffer, unsigned long long count);
bool LWriteFull(int fd, const void* buffer, unsigned long long count);
// The same at a file offset (pwrite), leaving the file position alone.
bool LPWriteFull(int fd, const void* buffer, unsigned long long count, long long offset);

// fsync, rename and renameat; like LWriteFull and Close they go through the
// test seam of util/FileFault.h. errno is set when they fail.
bool LFsync(int fd);
bool LRename(const char* from, const char* to);
bool LRenameAt(int fromFolder, const char* from, int toFolder, const char* to);

// A new file in the folder that has no name yet (O_TMPFILE), for writing,
// with mode 0666 less the umask: until LLinkUnnamed names it nobody sees
// it, and it is gone when closed unnamed. Invalid (errno set) where the
// file system cannot make one, or where it could not be named later
// (without /proc).
LFileDescriptor LOpenUnnamed(int folder);
// Names a file opened by LOpenUnnamed; fails with EEXIST when the name is
// taken. Goes through the test seam as a rename (it puts a file in place).
bool LLinkUnnamed(int fd, int folder, const char* name);
