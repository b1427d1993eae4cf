/*
 * Lists folders for the encryption walk, either here and now or ahead of time on the worker pool.
 * Ahead queues paths at the front of waiting_, and Kick starts Pull workers. Each Pull lists
 * queued folders outside the lock and stores each result in a slot under started_. Take either
 * waits for that slot or lists the folder itself, then calls Kick. The destructor sets closing_ so
 * that workers stop, then waits for them.
 */
#include "container/FolderLister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/LongPath.h"

LFolderListing LListFolder(const std::string& path) {
    LFolderListing listing;
    DIR* dir = LOpenDirAnyLength(path);
    if (!dir) {
        listing.openError = errno;
        return listing;
    }
    std::vector<LFolderEntry>& entries = listing.entries;
    // Cleared so that a null from readdir with errno still 0 means the end, not a failure.
    errno = 0;
    while (dirent* e = readdir(dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            entries.push_back({name});
        errno = 0;
    }
    listing.listError = errno;
    // Relative to the open folder: no walk along the whole path each time.
    for (LFolderEntry& entry : entries) {
        struct stat st {};
        if (fstatat(dirfd(dir), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.error = errno;
            continue;
        }
        entry.mode = st.st_mode;
        entry.size = st.st_size;
        entry.device = st.st_dev;
        entry.inode = st.st_ino;
    }
    closedir(dir);
    return listing;
}

LFolderLister::LFolderLister(LWorkerPool& pool) : group_(pool) {}

LFolderLister::~LFolderLister() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    group_.Wait();
}

void LFolderLister::Ahead(const std::vector<std::string>& paths) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Front insertion keeps depth-first order: waiting [c] plus Ahead({a,b}) gives [a,b,c].
        waiting_.insert(waiting_.begin(), paths.begin(), paths.end());
    }
    Kick();
}

void LFolderLister::Kick() {
    size_t more = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Example: 4 workers, 2 waiting, 0 pulling gives wanted 2 and starts 2 Pulls; pulling_
        // keeps later Kicks from starting more.
        const size_t wanted = std::min<size_t>(group_.Pool().Workers(), waiting_.size());
        if (!Full() && pulling_ < wanted) {
            more = wanted - pulling_;
            pulling_ = wanted;
        }
    }
    // Outside the lock: a pool in a forked child runs the work at once.
    for (size_t i = 0; i < more; ++i)
        group_.Run([this] { Pull(); });
}

void LFolderLister::Pull() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (closing_ || waiting_.empty() || Full()) {
            // Decremented on leaving so that a later Kick can start a worker again.
            --pulling_;
            return;
        }
        std::string path = std::move(waiting_.front());
        waiting_.pop_front();
        auto slot = std::make_shared<Slot>();
        if (!started_.emplace(path, slot).second)
            continue;  // announced twice: under way already
        // Unlocked while listing, so Take and other workers are not blocked by slow disk work.
        lock.unlock();
        LFolderListing listing = LListFolder(path);
        lock.lock();
        slot->listing = std::move(listing);
        slot->done = true;
        keptEntries_ += slot->listing.entries.size();
        done_.notify_all();
    }
}

LFolderListing LFolderLister::Take(const std::string& path) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = started_.find(path);
    if (it == started_.end()) {
        // Not started: listed here, and not again later.
        if (!waiting_.empty() && waiting_.front() == path)
            waiting_.pop_front();
        lock.unlock();
        return LListFolder(path);
    }
    // The shared_ptr keeps the slot alive after erase while a worker may still fill it.
    std::shared_ptr<Slot> slot = std::move(it->second);
    started_.erase(it);
    done_.wait(lock, [&] { return slot->done; });
    keptEntries_ -= slot->listing.entries.size();
    LFolderListing listing = std::move(slot->listing);
    lock.unlock();
    // A Pull may have stopped because Full() was true; taking a listing frees room.
    Kick();  // room for one more
    return listing;
}
