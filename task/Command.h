#pragma once
// Running external programs. Programs start from an argument vector
// (posix_spawnp: the program is looked up on PATH when argv[0] has no
// '/'), never through a shell, so no path or name can change what runs.

#include <string>
#include <vector>

#include "task/ProcessInterface.h"

// Runs argv (optionally in workingFolder) and waits for it. True exactly
// when it started and exited normally with status 0.
bool LRunSystemCommand(const std::vector<std::string>& argv, const std::string& workingFolder = "");

// Runs argv on a runner thread and waits for it through process's
// ProcessWaitSignal for waitMilliseconds (kWaitForever: no limit), so a
// progress window stays alive and Cancel works.
//   waitMilliseconds 0: returns 0 at once, exitCode -1 (the program runs on).
//   finished: 0, exitCode = its exit status (-1 when killed by a signal);
//             2 when it could not be started.
//   stop during the wait: 1, time-out: 2; exitCode -1 and the program keeps
//             running to its end (the runner thread reaps it).
LProcessResult ProcessRunCommandLineProcessWithExitCode(LProcessInterface& process,
                                                        const std::vector<std::string>& argv,
                                                        unsigned int waitMilliseconds,
                                                        int& exitCode);

// Starts argv without waiting; the child's pid, or -1. The caller must
// reap it (LWaitChild). Standard input comes from stdinFd when it is a
// descriptor, otherwise from /dev/null; output and error are inherited.
// The child starts with an empty signal mask and SIGPIPE at its default.
int LSpawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder = "",
                  int stdinFd = -1);
// Waits for the child; its exit status when it exited normally, -1 when
// it was killed by a signal or could not be waited for.
int LWaitChild(int pid);
