#pragma once
// The folder walk of an encryption: the names in a folder and the status
// of each (links not followed). A folder of many small files costs a
// status call per name, so the folders the walk will reach next are
// listed on the worker pool, a few at a time, while the walk goes through
// the ones before them. Plain C++/POSIX.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "task/WorkerPool.h"

struct LFolderEntry {
    std::string name;
    int error = 0;  // errno of its status; the fields below are then unset
    mode_t mode = 0;
    off_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

struct LFolderListing {
    int openError = 0;                  // errno when the folder could not be opened (no entries)
    int listError = 0;                  // errno when reading its names stopped part way
    std::vector<LFolderEntry> entries;  // in the order the folder gives them
};

// Lists one folder here and now: every name but "." and "..", each
// looked up relative to the open folder.
LFolderListing LListFolder(const std::string& path);

class LFolderLister {
public:
    // Listings made ahead and not yet taken, at most, and their entries
    // (a bound on memory; one large folder may pass the second).
    static constexpr size_t kKept = 64;
    static constexpr size_t kKeptEntries = 64 * 1024;

    explicit LFolderLister(LWorkerPool& pool = LWorkerPool::Shared());
    ~LFolderLister();  // waits for the listings under way
    LFolderLister(const LFolderLister&) = delete;
    LFolderLister& operator=(const LFolderLister&) = delete;

    // Folders the walk takes next, in the order it takes them: before
    // those announced earlier (a walk that goes deep first).
    void Ahead(const std::vector<std::string>& paths);
    // The listing of `path`: the one made ahead, or one made now.
    LFolderListing Take(const std::string& path);

private:
    struct Slot {
        bool done = false;
        LFolderListing listing;
    };
    // Starts workers on the folders first in line, one each at most.
    void Kick();
    bool Full() const { return started_.size() >= kKept || keptEntries_ >= kKeptEntries; }
    // On a worker: lists the folders first in line, one after the other,
    // until none is left or enough are kept.
    void Pull();

    std::mutex mutex_;  // guards everything below but group_
    std::condition_variable done_;
    std::deque<std::string> waiting_;  // announced, not started; next first
    std::unordered_map<std::string, std::shared_ptr<Slot>> started_;  // not taken
    size_t keptEntries_ = 0;  // of the listings done and not taken
    size_t pulling_ = 0;      // workers in Pull
    bool closing_ = false;
    LTaskGroup group_;  // last: waited for before the members above go
};
