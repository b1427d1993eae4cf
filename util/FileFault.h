#pragma once
// Failures on purpose, for tests of failure paths: the file layer of this
// program (LWriteFull, LPWriteFull, LFileDescriptor::Close, LFsync,
// LRename, LRenameAt, LOpenUnnamed, LLinkUnnamed) can be told to fail the way a full disk, a
// failing device or another file system would. Nothing fails unless a test arms a fault; unarmed,
// each call costs one atomic load.
//
//   LScopedFileFault fault({LFileFaultOp::Write, 10000, ENOSPC});
//   ... the write that would pass byte 10000 writes up to it and fails
//
// Several faults may be armed at once (a rename refused across file systems,
// then a full disk during the copy that follows). Each counts every call of
// its kind, whether or not another fault made that call fail.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

enum class LFileFaultOp {
    Write,   // after `after` bytes written (all writes since arming)
    Close,   // the close of a descriptor written to since arming, after `after` such closes
    Fsync,   // after `after` successful calls
    Rename,  // after `after` successful calls
    // A file without a name (LOpenUnnamed), after `after` successful
    // calls: EOPNOTSUPP is a file system that cannot make one.
    Unnamed,
};

struct LFileFault {
    LFileFaultOp op = LFileFaultOp::Write;
    uint64_t after = 0;
    int error = EIO;
    // Once fired, every later call of the kind fails too (a full disk stays
    // full); otherwise the fault fires once and disarms.
    bool sticky = true;
};

// Arms a fault; returns its id for LDisarmFileFault and LFileFaultHits.
// whenFired (not for Write) runs on the calling thread each time the fault
// fires, after the call was counted. With error 0 the call itself goes
// through, so the fault marks a moment instead (a stop asked for while a
// file is flushed).
int LArmFileFault(const LFileFault& fault, std::function<void()> whenFired = {});
void LDisarmFileFault(int id);
void LDisarmAllFileFaults();
// How often the fault fired so far (also after it disarmed itself).
unsigned LFileFaultHits(int id);

class LScopedFileFault {
public:
    explicit LScopedFileFault(const LFileFault& fault, std::function<void()> whenFired = {})
        : id_(LArmFileFault(fault, std::move(whenFired))) {}
    ~LScopedFileFault() { LDisarmFileFault(id_); }
    LScopedFileFault(const LScopedFileFault&) = delete;
    LScopedFileFault& operator=(const LScopedFileFault&) = delete;
    unsigned Hits() const { return LFileFaultHits(id_); }

private:
    int id_;
};

// Hooks of the file layer (util/FileDescriptor.cpp). Each returns true when
// the call must fail with *error.
namespace lfilefault {
// May shorten *count to the bytes that still go through before the failure.
bool Write(int fd, size_t* count, int* error);
bool Close(int fd, int* error);
bool Fsync(int* error);
bool Rename(int* error);
bool Unnamed(int* error);
}  // namespace lfilefault
