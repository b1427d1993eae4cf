#pragma once
// A job interface for tests: records everything a job reports and can be
// told when to ask the job to stop.
//
//   zeftest::RecordingProcess process;
//   process.StopAtStatus("Writing file");   // or StopAfterChecks(3), StopAtProgress(0.5)
//   LProcessResult r = Process(process, job);
//   EXPECT_EQ(process.Status(0), std::vector<std::string>{"Preparing", ...});
//   EXPECT_EQ(process.Errors().size(), 0u);
//
// Status lines are recorded as the window shows them: line < 1 goes to
// line 0, any other line to line 1. Safe to call from a worker thread
// (jobs poll IsToStop from one). Waits really wait (on a pipe), and end
// early with "stopped" once a stop was requested.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "task/ProcessInterface.h"

namespace zeftest {

class RecordingProcess : public LProcessInterface {
public:
    RecordingProcess() = default;
    virtual ~RecordingProcess() = default;

    // ---- stop control ----
    // IsToStop answers false to the first n calls and true from then on.
    void StopAfterChecks(int n);
    // A stop is requested as soon as SetStatus shows exactly this text
    // (on either line).
    void StopAtStatus(const std::string& text);
    // A stop is requested as soon as SetProgress reports at least fraction.
    void StopAtProgress(double fraction);
    // A stop is requested as soon as SetError is called.
    void StopAtError();
    // Requests a stop now (any thread).
    void RequestStop();
    bool StopRequested() const { return stop_.IsSet(); }

    // ---- records ----
    std::vector<std::string> Status(int line) const;  // every text shown on line 0 or 1
    std::string CurrentStatus(int line) const;        // the last one ("" none)
    std::vector<double> Progress() const;             // every SetProgress value
    std::vector<std::string> Errors() const;          // every SetError text
    // Every call in order: "status0:TEXT", "status1:TEXT", "progress:0.5",
    // "error:TEXT", "indeterminate:on", "indeterminate:off".
    std::vector<std::string> Log() const;
    int IndeterminateOnCount() const { return indeterminateOn_; }
    int IndeterminateOffCount() const { return indeterminateOff_; }
    int StopChecks() const { return checks_; }  // number of IsToStop calls

    // LProcessInterface
    bool IsToStop() override;
    bool ProcessWait(unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignal(LSignalObjectRef signal, unsigned int milliseconds) override;
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                unsigned int milliseconds) override;
    void SetError(const char* text) override;
    void SetStatus(const char* text, int line) override;
    void SetProgress(double fraction) override;
    void SetProgressIndeterminateOn() override;
    void SetProgressIndeterminateOff() override;

private:
    mutable std::mutex mutex_;
    LSignalObject stop_;
    std::atomic<int> checks_{0};
    std::atomic<int> stopAfterChecks_{-1};
    std::optional<std::string> stopAtStatus_;
    std::optional<double> stopAtProgress_;
    bool stopAtError_ = false;
    std::vector<std::string> status_[2];
    std::vector<double> progress_;
    std::vector<std::string> errors_;
    std::vector<std::string> log_;
    std::atomic<int> indeterminateOn_{0};
    std::atomic<int> indeterminateOff_{0};
};

}  // namespace zeftest
