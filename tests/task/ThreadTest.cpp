#include <gtest/gtest.h>

#include <atomic>

#include "task/Thread.h"

namespace {

// Runs until stopped, or for `passes` passes of 1 ms.
class LoopThread : public LProcessThread {
public:
    explicit LoopThread(int passes = -1) : passes_(passes) {}
    ~LoopThread() override { Stop(); }
    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};

protected:
    void Run() override {
        ++runs;
        for (int i = 0; passes_ < 0 || i < passes_; ++i) {
            if (IsToStop()) {
                sawStop = true;
                return;
            }
            ProcessWait(1);
        }
    }

private:
    int passes_;
};

}  // namespace

TEST(ProcessThread, StopEndsARunningBody) {
    LoopThread thread;
    EXPECT_FALSE(thread.Running());
    ASSERT_TRUE(thread.Start(31));
    EXPECT_TRUE(thread.Running());
    EXPECT_EQ(thread.Priority(), 31);
    EXPECT_TRUE(thread.Start(31));  // a second start while running does nothing
    thread.Stop();
    EXPECT_FALSE(thread.Running());
    EXPECT_TRUE(thread.sawStop);
    EXPECT_EQ(thread.runs, 1);
    thread.Stop();  // stopping an idle thread is harmless
}

TEST(ProcessThread, FinishesOnItsOwnAndRestarts) {
    LoopThread thread(3);
    ASSERT_TRUE(thread.Start(0));
    EXPECT_TRUE(thread.FinishedSignal().Wait(kWaitForever));
    thread.Stop();
    EXPECT_FALSE(thread.Running());
    EXPECT_FALSE(thread.sawStop);
    ASSERT_TRUE(thread.Start(31));  // after the end, a new run with fresh signals
    EXPECT_TRUE(thread.FinishedSignal().Wait(kWaitForever));
    thread.Stop();
    EXPECT_EQ(thread.runs, 2);
    EXPECT_FALSE(thread.sawStop);
}

TEST(ProcessThread, WaitsAnswerStop) {
    LoopThread thread(0);  // ends at once; its signals remain for the test
    LSignalObject signal;
    EXPECT_EQ(thread.ProcessWaitSignal(signal, 5), eProcessError);
    signal.Set();
    EXPECT_EQ(thread.ProcessWaitSignal(signal, 5), eProcessSuccess);
    thread.StopSignal().Set();
    EXPECT_TRUE(thread.IsToStop());
    EXPECT_TRUE(thread.ProcessWait(kWaitForever));
    EXPECT_EQ(thread.ProcessWaitSignal(signal, 5), eProcessStopped);
    LSignalObjectGroup group;
    EXPECT_EQ(thread.ProcessWaitSignalObjectGroup(group, kWaitForever), eProcessStopped);
}

TEST(Timing, SleepAndTicks) {
    unsigned long long before = LMonotonicMilliseconds();
    Sleep(20);
    EXPECT_GE(LMonotonicMilliseconds() - before, 20u);
    unsigned int a = GetTickCount();
    unsigned int b = GetTickCount();
    EXPECT_LT(b - a, 1000u);  // wraps, but never runs backwards by much
}
