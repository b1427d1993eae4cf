#include "task/QuitSignal.h"

#include <atomic>

namespace {

// Lock-free, so that the handler may set it; read by the job's threads.
std::atomic<int> gQuitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void LRaiseQuitSignal() {
    gQuitSignal.store(1, std::memory_order_relaxed);
}

bool LQuitSignalRaised() {
    return gQuitSignal.load(std::memory_order_relaxed) != 0;
}
