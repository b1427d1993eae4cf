#include "container/format/SourceReader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "task/WorkerPool.h"
#include "util/Folder.h"
#include "util/LongPath.h"

namespace {

// Files a piece of work opens one after the other, and pieces kept under
// way: enough that the workers stay ahead of the caller, few enough that
// the files held open and the bytes read ahead stay small.
constexpr size_t kBlockFiles = 16;
constexpr size_t kBlocksAhead = 8;

// Files held open ahead take at most a quarter of the descriptors the
// process may have.
size_t BlocksAhead() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kBlocksAhead;
    const size_t blocks = static_cast<size_t>(limit.rlim_cur / 4 / kBlockFiles);
    return std::clamp<size_t>(blocks, 1, kBlocksAhead);
}

}  // namespace

bool LSourceChanged(int fd, const struct stat& opened) {
    struct stat now {};
    return fstat(fd, &now) == 0 &&
           (now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec);
}

LOpenedSource LOpenSource(const std::string& path, size_t readAhead) {
    LOpenedSource source;
    // Non-blocking so that a pipe cannot hang the job (regular files read
    // the same either way); a link is stored as a link.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    source.fd.Reset(LOpenAnyLength(path, flags | O_NOFOLLOW));
    if (!source.fd.IsValid() && errno == ELOOP) {
        char target[4096];
        const ssize_t n = LReadLinkAnyLength(path, target, sizeof target);
        if (n > 0 && static_cast<size_t>(n) < sizeof target) {
            source.kind = LOpenedSource::Kind::Link;
            source.linkData.assign(target, static_cast<size_t>(n));
            source.linkData.push_back('\0');
            return source;
        }
        source.fd.Reset(LOpenAnyLength(path, flags));
    }
    if (!source.fd.IsValid() || fstat(source.fd.Get(), &source.opened) != 0) {
        source.error = errno;
        source.problem = std::strerror(errno);
        source.fd.Reset();
        return source;
    }
    if (!S_ISREG(source.opened.st_mode)) {
        source.problem = LNotRegularFileReason(source.opened.st_mode);
        source.fd.Reset();
        return source;
    }
    source.kind = LOpenedSource::Kind::File;
    const uint64_t size = static_cast<uint64_t>(source.opened.st_size);
    if (readAhead == 0 || size > readAhead)
        return source;
    // Up to the size the file had when opened (reaching it is its end); a
    // file that says it is empty (as files of /proc do) gets one read to
    // see whether it really is.
    source.head.resize(size > 0 ? size : readAhead);
    size_t got = 0;
    while (got < source.head.size()) {
        const ssize_t n = read(source.fd.Get(), source.head.data() + got, source.head.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            source.problem = std::strerror(errno);  // kept up to here, reported
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (size == 0)
            break;
    }
    source.head.resize(got);
    if (size == 0 && got > 0 && source.problem.empty())
        return source;  // more than it said: the writer reads on to its end
    source.whole = true;
    source.changed = source.problem.empty() && LSourceChanged(source.fd.Get(), source.opened);
    source.fd.Reset();
    return source;
}

struct LSourcePrefetch::Block {
    explicit Block(LWorkerPool& pool) : group(pool) {}
    size_t first = 0;
    std::vector<LOpenedSource> sources;
    LTaskGroup group;  // last member: waited for before the sources go
};

LSourcePrefetch::LSourcePrefetch(std::vector<std::string> paths, LWorkerPool& pool)
    : paths_(std::move(paths)), pool_(pool), blocksAhead_(BlocksAhead()) {
    StartBlocks();
}

LSourcePrefetch::~LSourcePrefetch() {
    for (auto& block : blocks_)
        block->group.Wait();
}

void LSourcePrefetch::StartBlocks() {
    while (!starved_ && blocks_.size() < blocksAhead_ && started_ < paths_.size()) {
        auto block = std::make_unique<Block>(pool_);
        block->first = started_;
        const size_t count = std::min(kBlockFiles, paths_.size() - started_);
        block->sources.resize(count);
        started_ += count;
        Block* b = block.get();
        const std::string* paths = paths_.data() + b->first;
        b->group.Run([b, paths, count] {
            for (size_t i = 0; i < count; ++i)
                b->sources[i] = LOpenSource(paths[i], kReadAhead);
        });
        blocks_.push_back(std::move(block));
    }
}

bool LSourcePrefetch::TakeNext(const std::string& path, LOpenedSource& source) {
    if (next_ >= paths_.size() || paths_[next_] != path || blocks_.empty())
        return false;
    Block& block = *blocks_.front();
    block.group.Wait();
    LOpenedSource& ahead = block.sources[next_ - block.first];
    const bool retry = ahead.error == EMFILE || ahead.error == ENFILE;
    if (retry)
        ReleaseAhead();
    else
        source = std::move(ahead);
    ++next_;
    if (next_ == block.first + block.sources.size()) {
        blocks_.pop_front();
        StartBlocks();
    }
    return !retry;
}

void LSourcePrefetch::ReleaseAhead() {
    starved_ = true;
    for (auto& block : blocks_) {
        block->group.Wait();
        for (LOpenedSource& source : block->sources) {
            if (source.fd.IsValid()) {
                source = LOpenedSource{};
                source.error = EMFILE;
            }
        }
    }
}
