/*
 * Implements a worker thread that is also a job interface. Its stop, started and finished signals
 * are pipe signals, and its waits add the stop signal so that a stop wakes any wait. Start and
 * Stop serialize on a recursive mutex; Start blocks until the thread runs and Stop joins it. Sleep
 * and clock helpers follow.
 */
#include "task/Thread.h"

#include <errno.h>
#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

LProcessThread::LProcessThread() = default;

LProcessThread::~LProcessThread() {
    Stop();
}

bool LProcessThread::Start(int priority) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A thread that has ended but was never joined is joined here, so its handle can be reused.
    if (hasHandle_) {
        if (running_.load())
            return true;
        pthread_join(handle_, nullptr);
        hasHandle_ = false;
        kernelId_ = -1;
    }
    // Signals stay set until they are reset, so the ones left from a previous run are cleared
    // first.
    stop_.Reset();
    finished_.Reset();
    started_.Reset();
    // This is set before the thread exists, so a body that ends at once cannot have its false
    // overwritten by this true.
    running_ = true;
    priority_ = priority;
    if (pthread_create(&handle_, nullptr, &LProcessThread::ThreadMain, this) != 0) {
        running_ = false;
        return false;
    }
    hasHandle_ = true;
    // Returns only after started_ is set, so the thread's id and priority are in place. stop_ was
    // just reset, and the mutex holds off Stop.
    LProcessThread::ProcessWaitSignal(started_, kWaitForever);
    return true;
}

void LProcessThread::Stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!hasHandle_)
        return;
    // stop_ stays set until the next Start.
    stop_.Set();
    pthread_join(handle_, nullptr);
    hasHandle_ = false;
    kernelId_ = -1;
}

void* LProcessThread::ThreadMain(void* self) {
    auto* thread = static_cast<LProcessThread*>(self);
    thread->kernelId_ = static_cast<long>(gettid());
    if (thread->priority_ <= 0) {
        // The lowest priority runs as a background thread; best effort.
        sched_param param{};
        // SCHED_IDLE requires a static priority of 0, which the zeroed param gives.
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    }
    thread->started_.Set();
    thread->Run();
    // running_ is cleared before finished_ is set, so a waiter woken by finished_ already sees
    // Running() as false.
    thread->running_ = false;
    thread->kernelId_ = -1;
    thread->finished_.Set();
    return nullptr;
}

bool LProcessThread::IsToStop() {
    return stop_.IsSet();
}

bool LProcessThread::ProcessWait(unsigned int milliseconds) {
    LSignalObjectGroup group;
    group.Add(stop_);
    group.Add(finished_);
    return group.Wait(milliseconds);
}

LProcessResult LProcessThread::ProcessWaitSignal(LSignalObjectRef signal,
                                                 unsigned int milliseconds) {
    LSignalObjectGroup group;
    group.Add(signal);
    group.Add(stop_);
    if (!group.Wait(milliseconds))
        return eProcessError;
    // When both signals have fired, the stop wins.
    return stop_.IsSet() ? eProcessStopped : eProcessSuccess;
}

LProcessResult LProcessThread::ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                            unsigned int milliseconds) {
    LSignalObjectGroup withStop = group;  // the caller's group stays as it was
    withStop.Add(stop_);
    if (!withStop.Wait(milliseconds))
        return eProcessError;
    return stop_.IsSet() ? eProcessStopped : eProcessSuccess;
}

void Sleep(unsigned int milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep leaves the unslept rest in left, so an interrupted sleep resumes with that rest.
    // For example, 2500 ms starts as 2 s plus 500000000 ns.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

unsigned int GetTickCount() {
    timeval now{};
    gettimeofday(&now, nullptr);
    // The cast keeps only the low 32 bits, so the value wraps about every 49.7 days.
    return static_cast<unsigned int>(static_cast<unsigned long long>(now.tv_sec) * 1000ull +
                                     static_cast<unsigned long long>(now.tv_usec) / 1000ull);
}

unsigned long long LMonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000ull +
           static_cast<unsigned long long>(now.tv_nsec) / 1000000ull;
}
