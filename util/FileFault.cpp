#include "util/FileFault.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

struct Armed {
    int id = 0;
    LFileFault fault;
    std::function<void()> whenFired;
    uint64_t counter = 0;  // bytes written or calls made since arming
    bool fired = false;
    bool active = true;
    unsigned hits = 0;
};

std::atomic<int> gActive{0};  // number of active faults: the fast path
std::mutex gMutex;
std::vector<Armed> gFaults;
int gNextId = 1;
std::vector<int> gWritten;  // descriptors written to while a fault was armed

Armed* Find(int id) {
    for (Armed& a : gFaults)
        if (a.id == id)
            return &a;
    return nullptr;
}

void Fire(Armed& a, int* error) {
    a.fired = true;
    ++a.hits;
    *error = a.fault.error;
    if (!a.fault.sticky && a.active) {
        a.active = false;
        gActive.fetch_sub(1, std::memory_order_release);
    }
}

// Counts one call of the kind with every active fault; true when one of
// them makes it fail (the first armed decides the error). The hooks of the
// faults that fired go to hooks, to be run outside the lock.
bool CountCall(LFileFaultOp op, int* error, std::vector<std::function<void()>>& hooks) {
    bool fail = false;
    for (Armed& a : gFaults) {
        if (!a.active || a.fault.op != op)
            continue;
        if (!a.fired && a.counter < a.fault.after) {
            ++a.counter;
            continue;
        }
        int e = 0;
        Fire(a, &e);
        if (a.whenFired)
            hooks.push_back(a.whenFired);
        if (e == 0)
            continue;  // a moment, not a failure
        if (!fail)
            *error = e;
        fail = true;
    }
    return fail;
}

// One call of a counted kind: its faults, then their hooks.
bool CountedCall(LFileFaultOp op, int* error) {
    std::vector<std::function<void()>> hooks;
    bool fail = false;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        fail = CountCall(op, error, hooks);
    }
    for (const std::function<void()>& hook : hooks)
        hook();
    return fail;
}

}  // namespace

int LArmFileFault(const LFileFault& fault, std::function<void()> whenFired) {
    std::lock_guard<std::mutex> lock(gMutex);
    Armed a;
    a.id = gNextId++;
    a.fault = fault;
    a.whenFired = std::move(whenFired);
    gFaults.push_back(a);
    gActive.fetch_add(1, std::memory_order_release);
    return a.id;
}

void LDisarmFileFault(int id) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it =
        std::find_if(gFaults.begin(), gFaults.end(), [id](const Armed& a) { return a.id == id; });
    if (it == gFaults.end())
        return;
    if (it->active)
        gActive.fetch_sub(1, std::memory_order_release);
    gFaults.erase(it);
    if (gFaults.empty())
        gWritten.clear();
}

void LDisarmAllFileFaults() {
    std::lock_guard<std::mutex> lock(gMutex);
    gFaults.clear();
    gWritten.clear();
    gActive.store(0, std::memory_order_release);
}

unsigned LFileFaultHits(int id) {
    std::lock_guard<std::mutex> lock(gMutex);
    const Armed* a = Find(id);
    return a ? a->hits : 0;
}

namespace lfilefault {

bool Write(int fd, size_t* count, int* error) {
    if (gActive.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> lock(gMutex);
    if (std::find(gWritten.begin(), gWritten.end(), fd) == gWritten.end())
        gWritten.push_back(fd);
    bool fail = false;
    size_t allowed = *count;
    for (Armed& a : gFaults) {
        if (!a.active || a.fault.op != LFileFaultOp::Write)
            continue;
        size_t through = 0;
        if (!a.fired) {
            const uint64_t left = a.fault.after - std::min(a.counter, a.fault.after);
            if (*count <= left) {
                a.counter += *count;
                continue;
            }
            // The bytes up to the limit still go through; the write after them fails.
            through = static_cast<size_t>(left);
            a.counter += left;
        }
        int e = 0;
        Fire(a, &e);
        if (!fail || through < allowed)
            *error = e;
        allowed = std::min(allowed, through);
        fail = true;
    }
    *count = allowed;
    return fail;
}

bool Close(int fd, int* error) {
    if (gActive.load(std::memory_order_acquire) == 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = std::find(gWritten.begin(), gWritten.end(), fd);
        if (it == gWritten.end())
            return false;  // only descriptors written to can fail on close
        gWritten.erase(it);
    }
    return CountedCall(LFileFaultOp::Close, error);
}

bool Fsync(int* error) {
    if (gActive.load(std::memory_order_acquire) == 0)
        return false;
    return CountedCall(LFileFaultOp::Fsync, error);
}

bool Rename(int* error) {
    if (gActive.load(std::memory_order_acquire) == 0)
        return false;
    return CountedCall(LFileFaultOp::Rename, error);
}

bool Unnamed(int* error) {
    if (gActive.load(std::memory_order_acquire) == 0)
        return false;
    return CountedCall(LFileFaultOp::Unnamed, error);
}

}  // namespace lfilefault
