#pragma once
// Waits that keep the user interface alive: they dispatch the events of
// the calling thread's Qt event loop while they wait, and sleep in the
// event dispatcher (timers, socket notifiers on a signal's read end)
// instead of spinning. Call them on the user-interface thread.

#include "task/ProcessInterface.h"

// Dispatches the events already queued, without waiting. True when any
// was dispatched.
bool ProcessPendingEvents();

// Dispatches events for up to milliseconds (kWaitForever: no limit).
// True as soon as handler answers stop, false when the time ran out.
bool ProcessEventsWait(const LProcessEventsHandler& handler, unsigned int milliseconds);

// Dispatches events until signal is set (0), handler answers stop (1) or
// the time runs out (2). A signal already set is reported even with a
// time of 0.
LProcessResult ProcessEventsWaitSignal(const LProcessEventsHandler& handler,
                                       LSignalObjectRef signal, unsigned int milliseconds);

// The same for any member of a group.
LProcessResult ProcessEventsWaitGroup(const LProcessEventsHandler& handler,
                                      const LSignalObjectGroup& group, unsigned int milliseconds);

// True on the thread that runs the application's event loop.
bool LIsUserInterfaceThread();
