/*
 * Tests the signal primitives and the process interfaces built on them. LSignalObject exposes a
 * read and a write descriptor: Set marks it, IsSet and Wait test it without consuming it, and
 * Reset clears it. LSignalObjectGroup waits on several read ends at once. The silent and
 * sub-process interfaces answer waits, progress and stop requests for jobs. The runner tests check
 * that LRunJob goes through whichever runner LSetJobRunner installed, and otherwise falls back to
 * a silent run on the calling thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordingProcess.h"
#include "task/JobRunner.h"
#include "task/ProcessInterface.h"
#include "task/Thread.h"

TEST(SignalObject, SetIsSetResetAndDescriptorFlags) {
    LSignalObject signal;
    ASSERT_TRUE(signal.IsValid());
    for (int fd : {signal.Ref().readFd, signal.Ref().writeFd}) {
        // Both ends must be non-blocking, so a full pipe cannot stall Set and an empty one cannot
        // stall Reset. Both must also be close-on-exec, so child processes do not inherit them.
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_FALSE(signal.IsSet());
    EXPECT_FALSE(signal.Wait(0));
    signal.Set();
    // Setting an already set signal is allowed, and a single Reset below clears both sets.
    signal.Set();
    EXPECT_TRUE(signal.IsSet());
    EXPECT_TRUE(signal.IsSet()) << "testing must not consume the signal";
    signal.Reset();
    EXPECT_FALSE(signal.IsSet());
    signal.Reset();  // resetting an empty pipe neither blocks nor fails
    EXPECT_FALSE(signal.IsSet());
}

TEST(SignalObject, SetManyTimesNeverBlocks) {
    LSignalObject signal;
    // 200000 sets exceed what the pipe can hold. The loop only finishes if Set returns without
    // blocking once the pipe is full, and one Reset must still empty it.
    for (int i = 0; i < 200000; ++i)
        signal.Set();  // beyond the pipe's capacity
    EXPECT_TRUE(signal.IsSet());
    signal.Reset();
    EXPECT_FALSE(signal.IsSet());
}

TEST(SignalObject, WaitWakesWhenAnotherThreadSets) {
    LSignalObject signal;
    std::thread setter([&] {
        Sleep(20);
        signal.Set();
    });
    // Wait with kWaitForever must return true once the other thread sets the signal, about 20 ms
    // later.
    EXPECT_TRUE(signal.Wait(kWaitForever));
    setter.join();
}

TEST(SignalObjectGroup, HoldsAtMost255Members) {
    std::vector<std::unique_ptr<LSignalObject>> signals;
    LSignalObjectGroup group;
    // 256 signals are offered but the group keeps 255. The last Add is dropped without being
    // counted, and HighestFd stays at the last accepted member.
    for (int i = 0; i < 256; ++i) {
        signals.push_back(std::make_unique<LSignalObject>());
        ASSERT_TRUE(signals.back()->IsValid());
        group.Add(*signals.back());
    }
    EXPECT_EQ(group.Count(), 255);
    EXPECT_TRUE(group.Contains(signals[254]->Ref().readFd));
    EXPECT_FALSE(group.Contains(signals[255]->Ref().readFd));
    EXPECT_EQ(group.HighestFd(), signals[254]->Ref().readFd);

    EXPECT_FALSE(group.Wait(0));
    signals[255]->Set();  // not a member
    // A set signal outside the group does not wake it, so the 10 ms wait times out.
    EXPECT_FALSE(group.Wait(10));
    signals[100]->Set();
    // Setting any one member is enough to end an endless wait.
    EXPECT_TRUE(group.Wait(kWaitForever));
}

TEST(SilentInterface, WaitsAndNoStop) {
    LProcessInterfaceSilent silent;
    LSignalObject signal;
    EXPECT_FALSE(silent.IsToStop());
    // The silent interface never stops, so ProcessWait reports no stop and simply returns after
    // the timeout.
    EXPECT_FALSE(silent.ProcessWait(0));
    EXPECT_FALSE(silent.ProcessWait(5));
    // A timeout, even a zero one, on an unset signal is reported as eProcessError, while a set
    // signal gives eProcessSuccess.
    EXPECT_EQ(silent.ProcessWaitSignal(signal, 0), eProcessError);
    EXPECT_EQ(silent.ProcessWaitSignal(signal, 10), eProcessError);
    LSignalObjectGroup group;
    group.Add(signal);
    EXPECT_EQ(silent.ProcessWaitSignalObjectGroup(group, 10), eProcessError);
    signal.Set();
    EXPECT_EQ(silent.ProcessWaitSignal(signal, 0), eProcessSuccess);
    EXPECT_EQ(silent.ProcessWaitSignalObjectGroup(group, kWaitForever), eProcessSuccess);
}

TEST(SubProcessAdapter, MapsProgressAndSwallowsIndeterminate) {
    zeftest::RecordingProcess parent;
    // The adapter maps p to start + p * span. With 0.5 and 0.25, the inputs 0, 0.5 and 1 become
    // 0.5, 0.625 and 0.75.
    LProcessInterfaceRecursiveSubProcess sub(parent, 0.5, 0.25);
    for (double p : {0.0, 0.5, 1.0})
        sub.SetProgress(p);
    EXPECT_EQ(parent.Progress(), (std::vector<double>{0.5, 0.625, 0.75}));

    sub.SetProgressIndeterminateOn();
    sub.SetProgressIndeterminateOff();
    // Indeterminate on and off are swallowed and never reach the parent.
    EXPECT_EQ(parent.IndeterminateOnCount(), 0);
    EXPECT_EQ(parent.IndeterminateOffCount(), 0);

    sub.SetStatus("file", 1);
    sub.SetError("bad");
    EXPECT_EQ(parent.Status(1), std::vector<std::string>{"file"});
    EXPECT_EQ(parent.Errors(), std::vector<std::string>{"bad"});

    // Nested adapters compose, and stop passes through.
    LProcessInterfaceRecursiveSubProcess inner(sub, 0.5, 0.5);
    // inner maps 1.0 to 0.5 + 0.5 * 1.0 = 1.0 of sub, and sub maps that to 0.5 + 0.25 * 1.0 = 0.75
    // of the parent.
    inner.SetProgress(1.0);
    EXPECT_DOUBLE_EQ(parent.Progress().back(), 0.75);
    EXPECT_FALSE(inner.IsToStop());
    parent.RequestStop();
    EXPECT_TRUE(inner.IsToStop());
    // With a stop requested on the outermost parent, ProcessWait returns true at once, even with
    // kWaitForever.
    EXPECT_TRUE(inner.ProcessWait(kWaitForever));
}

TEST(ProcessSetErrorFormat, FormatsAndTruncates) {
    zeftest::RecordingProcess process;
    ProcessSetErrorFormat(process, "Cannot open \"%s\" (%d)", "a b", 7);
    std::string longText(10000, 'x');
    ProcessSetErrorFormat(process, "%s", longText.c_str());
    ASSERT_EQ(process.Errors().size(), 2u);
    EXPECT_EQ(process.Errors()[0], "Cannot open \"a b\" (7)");
    // The 10000-character text is cut to 8191 characters, as if it were formatted into an
    // 8192-byte buffer with room for the terminating zero.
    EXPECT_EQ(process.Errors()[1], std::string(8191, 'x'));
}

TEST(JobRunner, DefaultRunsSilentlyOnTheCallingThread) {
    auto caller = std::this_thread::get_id();
    int calls = 0;
    // With no runner installed, Run calls the body directly on this thread with an interface that
    // never asks it to stop.
    LProcessResult r = LCurrentJobRunner().Run("Caption", [&](LProcessInterface& p) {
        ++calls;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_FALSE(p.IsToStop());
        return eProcessStopped;
    });
    // The body's result is passed back unchanged.
    EXPECT_EQ(r, eProcessStopped);
    EXPECT_EQ(calls, 1);
}

namespace {
struct CountingJob {
    int runs = 0;
};
// The job body that LRunJob runs for a CountingJob, as the test below shows. It counts its runs
// and leaves one status line on level 0.
LProcessResult Process(LProcessInterface& p, CountingJob& job) {
    ++job.runs;
    p.SetStatus("Working", 0);
    return eProcessSuccess;
}
class RecordingRunner : public LJobRunner {
public:
    zeftest::RecordingProcess process;
    std::string caption;
    // Records the caption and runs the body on this runner's own RecordingProcess, on the calling
    // thread.
    LProcessResult Run(const char* c,
                       const std::function<LProcessResult(LProcessInterface&)>& body) override {
        caption = c;
        return body(process);
    }
};
}  // namespace

TEST(JobRunner, InstalledRunnerIsUsedAndRestored) {
    RecordingRunner runner;
    CountingJob job;
    // LSetJobRunner returns the runner it replaces. nullptr means the default silent runner was
    // active.
    LJobRunner* before = LSetJobRunner(&runner);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(LRunJob("Encrypting files", job), eProcessSuccess);
    // Restoring the previous runner returns ours, which confirms it stayed installed for the whole
    // run.
    EXPECT_EQ(LSetJobRunner(before), &runner);
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(runner.caption, "Encrypting files");
    EXPECT_EQ(runner.process.Status(0), std::vector<std::string>{"Working"});
    EXPECT_EQ(LRunJob("again", job), eProcessSuccess);  // silent default again
    EXPECT_EQ(job.runs, 2);
    // The status count stays at one, which shows that the second run bypassed the recording
    // runner.
    EXPECT_EQ(runner.process.Status(0).size(), 1u);
}
