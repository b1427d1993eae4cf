#pragma once
// A job's progress as one line on the terminal: an interface that passes
// everything on to the one it wraps (a progress window, the console or the
// silent one) and also draws the job's percentage, status line and current
// file on standard error when that is a terminal.

#include <string>
#include <thread>

#include "task/ProcessInterface.h"
#include "util/TerminalProgressLine.h"

class LTerminalProgressInterface final : public LProcessInterface {
public:
    // Draws only when enabled and standard error is a terminal.
    LTerminalProgressInterface(LProcessInterface& inner, bool enabled);
    ~LTerminalProgressInterface() = default;  // the line erases itself

    bool IsToStop() override {
        DrawPending();
        return inner_.IsToStop();
    }
    bool ProcessWait(unsigned int ms) override {
        DrawPending();
        return inner_.ProcessWait(ms);
    }
    LProcessResult ProcessWaitSignal(LSignalObjectRef s, unsigned int ms) override {
        DrawPending();
        return inner_.ProcessWaitSignal(s, ms);
    }
    LProcessResult ProcessWaitSignalObjectGroup(LSignalObjectGroup& g, unsigned int ms) override {
        DrawPending();
        return inner_.ProcessWaitSignalObjectGroup(g, ms);
    }
    void SetError(const char* text) override;
    void SetStatus(const char* text, int line) override;
    void SetProgress(double fraction) override;
    void SetProgressIndeterminateOn() override;
    void SetProgressIndeterminateOff() override;

private:
    // Draws a change the line held back, once the redraw interval has
    // passed: a job that waits for zip or derives a key makes no other
    // call for long, only these polls. Not from a worker thread that polls
    // for a stop: the line belongs to the job's thread.
    void DrawPending();

    LProcessInterface& inner_;
    LTerminalProgressLine line_;
    const std::thread::id jobThread_ = std::this_thread::get_id();
    double fraction_ = 0;
    bool indeterminate_ = false;
};

// Whether a command shows the line: only without a display or with
// "-quiet", and only on a terminal (checked by the line itself).
bool LTerminalProgressWanted(bool headless, bool quiet);
