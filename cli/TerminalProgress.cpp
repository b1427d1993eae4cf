/*
 * Passes every progress call to the wrapped interface first, then mirrors it on the line on
 * standard error. The fraction is remembered while progress is indeterminate, so switching that
 * off restores the last percentage.
 */
#include "cli/TerminalProgress.h"

#include <unistd.h>

LTerminalProgressInterface::LTerminalProgressInterface(LProcessInterface& inner, bool enabled)
    : inner_(inner), line_(STDERR_FILENO, enabled) {}

void LTerminalProgressInterface::SetError(const char* text) {
    // A message of the job's own gets a clean line; the progress comes
    // back with the next change.
    line_.Erase();
    inner_.SetError(text);
}

void LTerminalProgressInterface::SetStatus(const char* text, int line) {
    inner_.SetStatus(text, line);
    if (line == 0)
        line_.SetStatus(text ? text : "");
    else
        line_.SetItem(text ? text : "");
}

void LTerminalProgressInterface::SetProgress(double fraction) {
    inner_.SetProgress(fraction);
    fraction_ = fraction;
    if (!indeterminate_)
        line_.SetFraction(fraction);
}

void LTerminalProgressInterface::SetProgressIndeterminateOn() {
    inner_.SetProgressIndeterminateOn();
    indeterminate_ = true;
    line_.SetFraction(-1);
}

void LTerminalProgressInterface::SetProgressIndeterminateOff() {
    inner_.SetProgressIndeterminateOff();
    indeterminate_ = false;
    line_.SetFraction(fraction_);
}

void LTerminalProgressInterface::DrawPending() {
    // Only the thread that built this object draws, because the line belongs to it.
    if (std::this_thread::get_id() == jobThread_)
        line_.DrawPending();
}

bool LTerminalProgressWanted(bool headless, bool quiet) {
    return headless || quiet;
}
