#pragma once
// Where a flow runs a job: under a progress window in the desktop
// application, under a console or silent interface on the command line
// without a display, or under a recording interface in tests. Flows below
// the user interface call LRunJob and never touch a window themselves.

#include <functional>

#include "task/ProcessInterface.h"

class LJobRunner {
public:
    virtual ~LJobRunner() = default;
    // Runs body(interface) to its end on the calling thread and returns
    // its result; 2 when no interface could be created.
    virtual LProcessResult Run(const char* caption,
                               const std::function<LProcessResult(LProcessInterface&)>& body) = 0;
};

// The runner in effect; by default one that runs jobs silently.
LJobRunner& LCurrentJobRunner();
// Installs a runner (not owned); nullptr restores the silent default.
// Returns the runner installed before (nullptr when it was the default).
LJobRunner* LSetJobRunner(LJobRunner* runner);

template <typename Job>
LProcessResult LRunJob(const char* caption, Job& job) {
    return LCurrentJobRunner().Run(caption,
                                   [&job](LProcessInterface& p) { return Process(p, job); });
}
