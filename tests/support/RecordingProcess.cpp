/*
 * Implements the job interface for tests by appending every status, progress, error and
 * indeterminate call to per-kind lists and to one ordered log, all under one mutex. Stop
 * conditions set beforehand are checked as reports arrive and set the stop_ signal object.
 * IsToStop reads that object, and the waits wake on it as well as on whatever they were asked to
 * wait for.
 */
#include "RecordingProcess.h"

#include <sstream>

namespace zeftest {

// The limit is an atomic read without the mutex; n of 0 or less stops at once, and the default -1
// never stops by count.
void RecordingProcess::StopAfterChecks(int n) {
    stopAfterChecks_ = n;
    if (n <= 0)
        RequestStop();
}

void RecordingProcess::StopAtStatus(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAtStatus_ = text;
}

void RecordingProcess::StopAtProgress(double fraction) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAtProgress_ = fraction;
}

void RecordingProcess::StopAtError() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAtError_ = true;
}

void RecordingProcess::RequestStop() {
    stop_.Set();
}

std::vector<std::string> RecordingProcess::Status(int line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_[line < 1 ? 0 : 1];
}

std::string RecordingProcess::CurrentStatus(int line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& lines = status_[line < 1 ? 0 : 1];
    return lines.empty() ? std::string() : lines.back();
}

std::vector<double> RecordingProcess::Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

std::vector<std::string> RecordingProcess::Errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<std::string> RecordingProcess::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

bool RecordingProcess::IsToStop() {
    int calls = ++checks_;
    int limit = stopAfterChecks_.load();
    // With limit 3, calls 1 to 3 pass and the fourth requests a stop, which then stays set.
    if (limit >= 0 && calls > limit)
        RequestStop();
    return stop_.IsSet();
}

bool RecordingProcess::ProcessWait(unsigned int milliseconds) {
    return stop_.Wait(milliseconds);
}

LProcessResult RecordingProcess::ProcessWaitSignal(LSignalObjectRef signal,
                                                   unsigned int milliseconds) {
    LSignalObjectGroup group;
    group.Add(signal);
    group.Add(stop_);
    // A false wait result maps to eProcessError; otherwise a set stop wins even when the signal
    // was set too.
    if (!group.Wait(milliseconds))
        return eProcessError;
    return stop_.IsSet() ? eProcessStopped : eProcessSuccess;
}

LProcessResult RecordingProcess::ProcessWaitSignalObjectGroup(LSignalObjectGroup& group,
                                                              unsigned int milliseconds) {
    // A copy, so adding stop_ leaves the caller's group unchanged.
    LSignalObjectGroup withStop = group;
    withStop.Add(stop_);
    if (!withStop.Wait(milliseconds))
        return eProcessError;
    return stop_.IsSet() ? eProcessStopped : eProcessSuccess;
}

void RecordingProcess::SetError(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A null text is recorded as "".
    errors_.push_back(text ? text : "");
    log_.push_back("error:" + errors_.back());
    if (stopAtError_)
        stop_.Set();
}

void RecordingProcess::SetStatus(const char* text, int line) {
    std::lock_guard<std::mutex> lock(mutex_);
    int l = line < 1 ? 0 : 1;
    std::string t = text ? text : "";
    status_[l].push_back(t);
    log_.push_back((l == 0 ? "status0:" : "status1:") + t);
    // Compared after the line mapping, so the text matches on either line.
    if (stopAtStatus_ && *stopAtStatus_ == t)
        stop_.Set();
}

void RecordingProcess::SetProgress(double fraction) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(fraction);
    std::ostringstream out;
    out << "progress:" << fraction;
    log_.push_back(out.str());
    // Any report at or above the threshold stops, e.g. 0.75 against 0.5.
    if (stopAtProgress_ && fraction >= *stopAtProgress_)
        stop_.Set();
}

void RecordingProcess::SetProgressIndeterminateOn() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++indeterminateOn_;
    log_.push_back("indeterminate:on");
}

void RecordingProcess::SetProgressIndeterminateOff() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++indeterminateOff_;
    log_.push_back("indeterminate:off");
}

}  // namespace zeftest
