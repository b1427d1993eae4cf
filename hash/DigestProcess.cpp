#include "hash/DigestProcess.h"

#include <errno.h>

namespace {

// The digest polls stop from the worker; a stop asked of the thread (its
// owner gave up) must end it as well as a cancel in the progress window.
class LEitherStop : public LProcessInterface {
public:
    LEitherStop(LProcessInterface& progress, LProcessThread& thread)
        : progress_(progress), thread_(thread) {}
    bool IsToStop() override { return thread_.IsToStop() || progress_.IsToStop(); }
    bool ProcessWait(unsigned int ms) override { return thread_.ProcessWait(ms); }
    LProcessResult ProcessWaitSignal(LSignalObjectRef s, unsigned int ms) override {
        return thread_.ProcessWaitSignal(s, ms);
    }
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& g, unsigned int ms) override {
        return thread_.ProcessWaitSignalObjectGroup(g, ms);
    }

private:
    LProcessInterface& progress_;
    LProcessThread& thread_;
};

}  // namespace

void LDigestThread::Run() {
    if (!digest_) {
        output_.clear();
        error_ = EINVAL;
        return;
    }
    LEitherStop stop(*progress_, *this);
    error_ = digest_(stop, path_ ? path_ : "", output_);
}

LProcessResult Process(LProcessInterface& process, LDigestProcess& job) {
    process.SetStatus(job.validating ? "Validating Hash" : "Creating Hash", 0);
    process.SetStatus("Please wait, this may take a few minutes.", 1);
    process.SetProgressIndeterminateOn();

    job.error = 0;
    LDigestThread thread(job.path, job.output, process, job.digest, job.error);
    if (!thread.Start(31)) {
        job.output.clear();
        job.error = EAGAIN;
        return eProcessError;
    }
    for (;;) {
        if (process.IsToStop()) {
            thread.Stop();
            return eProcessStopped;
        }
        if (!thread.Running())
            break;
        // Sleep until the worker finishes or a short slice passes; the
        // interface's wait keeps its window alive and answers a stop.
        if (process.ProcessWaitSignal(thread.FinishedSignal(), 20) == eProcessStopped) {
            thread.Stop();
            return eProcessStopped;
        }
    }
    thread.Stop();
    return eProcessSuccess;
}
