#pragma once
// Services for a run without a display (a script, CI, an ssh session):
// no question can be put to a person, so every dialog is refused, and jobs
// run on the calling thread with at most their error texts on standard
// error. A command that needed a dialog ends with an "Error." reply naming
// the question instead of waiting for an answer that cannot come.

#include <optional>
#include <string>

// Installs the refusing dialogs (LSetDialogs), the console job runner
// (LSetJobRunner), and the handlers that turn SIGINT, SIGTERM and SIGHUP
// into a stop of the running job. Called by the program's start-up when
// there is no display, before the command line is dispatched.
void LInstallHeadlessServices();

// The first question refused since the last call (its title or text), and
// forgets it. Nothing when no question was refused.
std::optional<std::string> LHeadlessTakeRefusedQuestion();
