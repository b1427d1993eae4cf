#include "task/WorkerPool.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

LWorkerPool::LWorkerPool(unsigned workers) : owner_(::getpid()) {
    if (workers == 0)
        workers = DefaultWorkers();
    if (workers > kMaxWorkers)
        workers = kMaxWorkers;
    threads_.reserve(workers);
    // A thread the system does not give (a limit on processes or on
    // memory) is done without; with none at all the work runs at once on
    // the thread that hands it in.
    for (unsigned i = 0; i < workers; ++i) {
        try {
            threads_.emplace_back([this] { WorkerMain(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

LWorkerPool::~LWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

LWorkerPool& LWorkerPool::Shared() {
    // Never destroyed: workers may still be asleep in it at process exit.
    static LWorkerPool* pool = new LWorkerPool();
    return *pool;
}

unsigned LWorkerPool::DefaultWorkers() {
    if (const char* text = std::getenv("ZEF_WORKERS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && n >= 1 && n <= static_cast<long>(kMaxWorkers))
            return static_cast<unsigned>(n);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0)
        return 1;
    return cores > kMaxWorkers ? kMaxWorkers : cores;
}

void LWorkerPool::Post(std::function<void()> work) {
    if (::getpid() != owner_ || threads_.empty()) {
        // A child forked from the process that started the workers has
        // none of them (and must not touch a lock one may have held): it
        // does the work itself, as does a pool whose threads could not
        // be started.
        work();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void LWorkerPool::WorkerMain() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;  // closing and nothing left
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void LTaskGroup::Run(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pending_;
    }
    pool_.Post([this, work = std::move(work)] {
        work();
        // Notify under the lock: once pending_ reaches 0 the waiter may
        // return and destroy the group.
        std::lock_guard<std::mutex> lock(mutex_);
        if (--pending_ == 0)
            done_.notify_all();
    });
}

void LTaskGroup::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
}

bool LTaskGroup::WaitFor(unsigned milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return pending_ == 0; });
}

void LTaskGroup::RunSplit(size_t count, size_t grain,
                          const std::function<void(size_t, size_t)>& work) {
    if (count == 0)
        return;
    if (grain == 0)
        grain = 1;
    const size_t units = (count + grain - 1) / grain;
    size_t parts = pool_.Workers();
    if (parts > units)
        parts = units;
    if (parts == 0)
        parts = 1;
    size_t begin = 0;
    for (size_t i = 0; i < parts; ++i) {
        const size_t myUnits = units / parts + (i < units % parts ? 1 : 0);
        const size_t end = i + 1 == parts ? count : begin + myUnits * grain;
        Run([work, begin, end] { work(begin, end); });
        begin = end;
    }
}
