#pragma once
// Worker threads, timing helpers.
//
// LProcessThread is a worker that is itself an LProcessInterface, so code
// running on it can poll for stop. Start runs Run() on a new thread and
// returns once the thread has started; Stop raises the stop signal and
// joins. The owner polls Running() (usually in a loop around IsToStop() of
// its own progress interface, which keeps the window alive).

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "task/ProcessInterface.h"

class LProcessThread : public LProcessInterface {
public:
    LProcessThread();
    virtual ~LProcessThread();
    LProcessThread(const LProcessThread&) = delete;
    LProcessThread& operator=(const LProcessThread&) = delete;

    // Starts the thread with a priority (0 background, 31 normal worker,
    // 91 time-constrained; best effort). Does nothing while running.
    // Returns false when the thread could not be created.
    bool Start(int priority = 31);
    // Raises the stop signal and joins the thread (when there is one).
    void Stop();
    bool Running() const { return running_.load(); }
    int Priority() const { return priority_; }

    // Interface slots: a stop is the stop signal of this thread.
    bool IsToStop() override;
    bool ProcessWait(unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignal(LSignalObjectRef signal, unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                unsigned int milliseconds) override;

    LSignalObjectRef StopSignal() const { return stop_; }
    LSignalObjectRef FinishedSignal() const { return finished_; }

protected:
    // The thread body.
    virtual void Run() = 0;

private:
    static void* ThreadMain(void* self);

    pthread_t handle_{};
    bool hasHandle_ = false;
    std::atomic<long> kernelId_{-1};
    int priority_ = 0;
    std::atomic<bool> running_{false};
    LSignalObject stop_;
    LSignalObject finished_;
    LSignalObject started_;
    std::recursive_mutex mutex_;
};

// Sleeps the whole time, resuming after interruptions by signals.
void Sleep(unsigned int milliseconds);
// Milliseconds from the wall clock (seconds * 1000 + microseconds / 1000),
// wrapping at 32 bits. Time-outs inside the task framework use a monotonic
// clock instead; this is for callers that want the traditional tick.
unsigned int GetTickCount();
// Milliseconds of a monotonic clock (for measuring time-outs).
unsigned long long LMonotonicMilliseconds();
