#pragma once
// A small pool of worker threads for CPU-bound pieces of one job
// (enciphering or deciphering batches of independent chunks, and the
// like). Plain C++, no Qt: the self-decrypting program uses it too.
//
// Usage: a job takes LWorkerPool::Shared(), runs its pieces through an
// LTaskGroup and waits for the group before it uses the results. Pieces
// run in the order they were handed in (first in, first out), so a job
// that keeps a few batches in flight and waits for the oldest one gets
// its results back in order while the workers stay busy:
//
//     LTaskGroup group(LWorkerPool::Shared());
//     group.Run([&] { Encipher(batch, length); });
//     ... read the next batch meanwhile ...
//     group.Wait();
//
// A piece must not wait for other pieces of the pool (nor for the thread
// that waits for it): with every worker waiting nothing would run.
//
// The number of workers is one per processor core, at most
// kMaxWorkers; the environment variable ZEF_WORKERS (1 to kMaxWorkers)
// sets it for the whole process, for example ZEF_WORKERS=1 to compare
// with a single worker.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class LWorkerPool {
public:
    static constexpr unsigned kMaxWorkers = 4;

    // workers: 0 chooses the default (see DefaultWorkers).
    explicit LWorkerPool(unsigned workers = 0);
    ~LWorkerPool();
    LWorkerPool(const LWorkerPool&) = delete;
    LWorkerPool& operator=(const LWorkerPool&) = delete;

    // The pool of the process, started on first use.
    static LWorkerPool& Shared();
    // ZEF_WORKERS when set to 1..kMaxWorkers, else the number of cores
    // (at least 1, at most kMaxWorkers).
    static unsigned DefaultWorkers();

    // At least 1: a pool without threads works as one (at once).
    unsigned Workers() const {
        return threads_.empty() ? 1u : static_cast<unsigned>(threads_.size());
    }

    // Queues a piece of work; it runs on one of the workers.
    void Post(std::function<void()> work);

private:
    void WorkerMain();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
    pid_t owner_;  // the process the workers run in
};

// Pieces of work that belong together; Wait returns when every piece run
// through the group has finished. The destructor waits as well, so no
// piece outlives the data it works on.
class LTaskGroup {
public:
    explicit LTaskGroup(LWorkerPool& pool) : pool_(pool) {}
    ~LTaskGroup() { Wait(); }
    LTaskGroup(const LTaskGroup&) = delete;
    LTaskGroup& operator=(const LTaskGroup&) = delete;

    LWorkerPool& Pool() const { return pool_; }
    void Run(std::function<void()> work);
    void Wait();
    // Waits at most milliseconds; true when every piece has ended.
    bool WaitFor(unsigned milliseconds);
    // Splits [0, count) into one contiguous range per worker (ranges are
    // multiples of `grain`, except the last) and runs work(begin, end) for
    // each; returns without waiting.
    void RunSplit(size_t count, size_t grain, const std::function<void(size_t, size_t)>& work);

private:
    LWorkerPool& pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    size_t pending_ = 0;
};
