#include "task/JobRunner.h"

#include <atomic>

namespace {

// Runs the job on the calling thread without user interface and without stop.
class LSilentJobRunner final : public LJobRunner {
public:
    LProcessResult Run(const char*,
                       const std::function<LProcessResult(LProcessInterface&)>& body) override {
        LProcessInterfaceSilent silent;
        return body(silent);
    }
};

LSilentJobRunner gSilentRunner;
std::atomic<LJobRunner*> gRunner{nullptr};

}  // namespace

LJobRunner& LCurrentJobRunner() {
    LJobRunner* runner = gRunner.load();
    return runner ? *runner : gSilentRunner;
}

LJobRunner* LSetJobRunner(LJobRunner* runner) {
    return gRunner.exchange(runner);
}
