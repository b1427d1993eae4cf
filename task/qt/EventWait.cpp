/*
 * Implements waits that keep dispatching the calling thread's Qt events until a stop, a signal or
 * a time limit. Each loop checks its exit conditions first, then lets a QEventLoop sleep until an
 * event arrives or a single-shot QTimer of at most 50 ms wakes it. A stop flag set by another
 * thread is therefore seen within one slice. Signal waits add one read QSocketNotifier per
 * descriptor, so a write to a signal's descriptor wakes the dispatcher at once. Without an
 * application object, or off its thread, the same checks run around plain sleeps or a group wait.
 * Remaining turns kWaitForever into a fixed slice, so those waits never time out.
 */
#include "task/qt/EventWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <memory>
#include <vector>

#include "task/Thread.h"

namespace {

// Longest single sleep in the dispatcher; the handler's answer is checked
// at least this often even when no event arrives (its flag may be set by
// another thread, which posts no event).
constexpr int kMaxSliceMilliseconds = 50;

// Milliseconds left of the limit, counted from start. For kWaitForever it is always one full
// slice, so the callers' time test never fires. Example: a limit of 120 with 130 elapsed gives
// -10, which ends the wait; the signed arithmetic keeps the result from wrapping to a huge
// unsigned value.
long long Remaining(unsigned int milliseconds, unsigned long long start) {
    if (milliseconds == kWaitForever)
        return kMaxSliceMilliseconds;
    return static_cast<long long>(milliseconds) -
           static_cast<long long>(LMonotonicMilliseconds() - start);
}

// Dispatching needs both an application object and the thread that owns it; every other case takes
// the sleeping paths.
bool CanDispatch() {
    return QCoreApplication::instance() != nullptr && LIsUserInterfaceThread();
}

// Dispatches events, sleeping at most slice milliseconds when none come.
void DispatchFor(QEventLoop& loop, QTimer& wake, long long slice) {
    // The sleep is capped at the slice and raised to at least 1 ms. Example: 7 left gives a 7 ms
    // timer, 300 left gives 50 ms, and 0.4 truncated to 0 gives 1 ms.
    int ms = static_cast<int>(slice < kMaxSliceMilliseconds ? slice : kMaxSliceMilliseconds);
    wake.start(ms < 1 ? 1 : ms);
    // WaitForMoreEvents blocks until something arrives; the timer started just before is what
    // bounds that sleep when nothing else comes.
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The common loop of the signal and group waits; isSet tells whether the
// awaited descriptor(s) became readable.
template <typename IsSet>
LProcessResult WaitWithNotifiers(const LProcessEventsHandler& handler, const std::vector<int>& fds,
                                 unsigned int milliseconds, IsSet isSet) {
    // Isset is tested before stop and time, so an already set signal is reported even with a limit
    // of 0. The sleeps are a wait on a temporary group of the same descriptors, at most one slice
    // long.
    if (!CanDispatch()) {
        // No event loop on this thread: wait on the descriptors in slices.
        LSignalObjectGroup group;
        for (int fd : fds)
            group.Add(LSignalObjectRef{fd, -1});
        const unsigned long long start = LMonotonicMilliseconds();
        for (;;) {
            if (isSet())
                return eProcessSuccess;
            if (handler.IsProcessEventHandlerToStop())
                return eProcessStopped;
            long long remaining = Remaining(milliseconds, start);
            if (remaining <= 0)
                return eProcessError;
            group.Wait(static_cast<unsigned int>(
                remaining < kMaxSliceMilliseconds ? remaining : kMaxSliceMilliseconds));
        }
    }
    // A read notifier keeps firing while its descriptor stays readable. Disabling it on activation
    // lets the dispatcher sleep again until the loop re-enables it, after isSet has been checked.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (int fd : fds) {
        // Readability only wakes the dispatcher; the loop below tests the signal.
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [n = notifier.get()] { n->setEnabled(false); });
        notifiers.push_back(std::move(notifier));
    }
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    const unsigned long long start = LMonotonicMilliseconds();
    LProcessResult result;
    for (;;) {
        if (isSet()) {
            result = eProcessSuccess;
            break;
        }
        if (handler.IsProcessEventHandlerToStop()) {
            result = eProcessStopped;
            break;
        }
        long long remaining = Remaining(milliseconds, start);
        if (remaining <= 0) {
            result = eProcessError;
            break;
        }
        // An application that is shutting down ends the wait as an error rather than dispatching
        // further.
        if (QCoreApplication::closingDown()) {
            result = eProcessError;
            break;
        }
        for (auto& n : notifiers)
            n->setEnabled(true);
        DispatchFor(loop, wake, remaining);
    }
    // The notifiers are destroyed first; then events queued during the last slice are dispatched
    // once, without waiting.
    notifiers.clear();
    ProcessPendingEvents();
    return result;
}

}  // namespace

bool LIsUserInterfaceThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// False without a dispatchable thread or without a dispatcher for it; otherwise the dispatcher's
// own answer whether anything was processed.
bool ProcessPendingEvents() {
    if (!CanDispatch())
        return false;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return false;
    return dispatcher->processEvents(QEventLoop::AllEvents);
}

// Stop is checked before time, so a stop already requested returns true even with a limit of 0.
// With 0 and no stop, the first remaining is 0, and the call returns false without dispatching
// anything.
bool ProcessEventsWait(const LProcessEventsHandler& handler, unsigned int milliseconds) {
    if (!CanDispatch()) {
        // Without an event loop there is nothing to dispatch: sleep in slices.
        const unsigned long long start = LMonotonicMilliseconds();
        for (;;) {
            if (handler.IsProcessEventHandlerToStop())
                return true;
            long long remaining = Remaining(milliseconds, start);
            if (remaining < 1)
                return false;
            Sleep(static_cast<unsigned int>(
                remaining < kMaxSliceMilliseconds ? remaining : kMaxSliceMilliseconds));
        }
    }
    QEventLoop loop;
    QTimer wake;
    wake.setSingleShot(true);
    const unsigned long long start = LMonotonicMilliseconds();
    for (;;) {
        if (handler.IsProcessEventHandlerToStop())
            return true;
        long long remaining = Remaining(milliseconds, start);
        if (remaining < 1)
            return false;
        DispatchFor(loop, wake, remaining);
    }
}

LProcessResult ProcessEventsWaitSignal(const LProcessEventsHandler& handler,
                                       LSignalObjectRef signal, unsigned int milliseconds) {
    // A negative read end cannot be watched, so it is an error at once, without any wait.
    if (signal.readFd < 0)
        return eProcessError;
    return WaitWithNotifiers(handler, {signal.readFd}, milliseconds,
                             [&] { return signal.IsSet(); });
}

LProcessResult ProcessEventsWaitGroup(const LProcessEventsHandler& handler,
                                      const LSignalObjectGroup& group, unsigned int milliseconds) {
    // Scans every descriptor from 0 to HighestFd and keeps the ones the group contains; the
    // group's zero-time Wait then serves as the readiness test.
    std::vector<int> fds;
    for (int fd = 0; fd <= group.HighestFd(); ++fd)
        if (group.Contains(fd))
            fds.push_back(fd);
    return WaitWithNotifiers(handler, fds, milliseconds, [&] { return group.Wait(0); });
}
