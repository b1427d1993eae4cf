#pragma once
// A quit signal (SIGINT, SIGTERM, SIGHUP) received while the application
// runs with its window. The window quits once its event loop runs again; a
// command given at start-up runs before that loop, so the commands that run
// without a progress window (a hash, a quiet decryption) take the signal as
// a stop, and Ctrl-C or a log-out ends them instead of waiting for them.

// Called from the signal handler (async-signal-safe).
void LRaiseQuitSignal();
bool LQuitSignalRaised();
