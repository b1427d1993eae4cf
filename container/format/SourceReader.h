#pragma once
// Opening the files that go into a container, and reading small ones ahead
// on the worker pool: with many small files the opening, reading and
// closing would otherwise set the pace of the whole encryption on one
// thread while the workers wait for data. Plain C++/POSIX.

#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "util/FileDescriptor.h"

class LWorkerPool;
class LTaskGroup;

struct LOpenedSource {
    enum class Kind { File, Link, Skipped };
    Kind kind = Kind::Skipped;
    // Why it is skipped, or the read error that ended it (what was read
    // before it is kept).
    std::string problem;
    int error = 0;       // errno of a failed open or status
    LFileDescriptor fd;  // a file still to be read (invalid once read whole)
    struct stat opened {};
    std::string linkData;             // a link's target and its terminating zero
    std::vector<unsigned char> head;  // bytes read ahead (a file's start)
    bool whole = false;               // head is all of the file: nothing more to read
    bool changed = false;             // (whole) the file changed while it was read
};

// Opens a source as a container stores it: a symbolic link as the link, a
// regular file for reading (without blocking on a pipe); anything else is
// Skipped with the reason. A file that says it holds at most readAhead
// bytes is read whole into head; 0 reads nothing ahead.
LOpenedSource LOpenSource(const std::string& path, size_t readAhead);

// True when the open file's size or modification time is no longer the
// one it had when opened: it changed while it was read.
bool LSourceChanged(int fd, const struct stat& opened);

// Opens (and reads small files) of a list of sources on the pool, a few
// dozen files ahead of the caller, who takes them in the order of the list.
class LSourcePrefetch {
public:
    // Files up to this size are read ahead whole.
    static constexpr size_t kReadAhead = 64 * 1024;

    LSourcePrefetch(std::vector<std::string> paths, LWorkerPool& pool);
    ~LSourcePrefetch();  // waits for what is under way
    LSourcePrefetch(const LSourcePrefetch&) = delete;
    LSourcePrefetch& operator=(const LSourcePrefetch&) = delete;

    // The next source of the list when it is `path`; false (and nothing
    // taken) when the caller goes another way, or when the file could not
    // be opened ahead for want of descriptors (the caller opens it then,
    // when those of the files before it are closed).
    bool TakeNext(const std::string& path, LOpenedSource& source);

private:
    struct Block;
    void StartBlocks();
    // Out of descriptors: the files opened ahead are closed again (the
    // caller opens them one by one) and nothing more is read ahead.
    void ReleaseAhead();

    std::vector<std::string> paths_;
    LWorkerPool& pool_;
    std::deque<std::unique_ptr<Block>> blocks_;  // started, oldest first
    size_t started_ = 0;                         // paths handed to blocks
    size_t next_ = 0;                            // the next path to take
    size_t blocksAhead_;                         // at most, by the descriptor limit
    bool starved_ = false;                       // out of descriptors once
};
