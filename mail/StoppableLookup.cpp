/*
 * Runs blocking name lookups on a worker thread while the calling job checks for a stop.
 * RunStoppable shares a heap-allocated Shared record with the worker through a shared_ptr, so a
 * detached worker still has somewhere to write after the caller has returned. Each public wrapper
 * copies its arguments into its lambda, and each maps an empty optional to eProcessStopped.
 */
#include "mail/StoppableLookup.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

template <typename Result>
struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
};

// Runs lookup on its own thread; the result, or nothing when a stop came
// first.
template <typename Result, typename Lookup>
std::optional<Result> RunStoppable(LProcessInterface& process, Lookup lookup) {
    auto shared = std::make_shared<Shared<Result>>();
    std::thread worker;
    try {
        // The lambda captures shared and lookup by value, so after a detach the worker still owns
        // everything it touches.
        worker = std::thread([shared, lookup]() mutable {
            Result result = lookup();
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->result = std::move(result);
            shared->done.notify_one();
        });
    } catch (const std::system_error&) {
        // No thread to be had (a limit on processes or memory): the
        // lookup runs here, without a stop.
        return lookup();
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            // Waits at most 200 ms at a time; the predicate covers spurious wakeups and a result
            // stored before the wait began.
            if (shared->done.wait_for(lock, std::chrono::milliseconds(200),
                                      [&] { return shared->result.has_value(); })) {
                Result result = std::move(*shared->result);
                lock.unlock();
                // The join is short: the worker has already stored its result and only has to
                // release the lock and return.
                worker.join();
                return result;
            }
        }
        if (process.IsToStop()) {
            worker.detach();  // it ends on its own; shared keeps its state
            return std::nullopt;
        }
    }
}

}  // namespace

LProcessResult LResolveHostStoppable(LProcessInterface& process, const std::string& host,
                                     unsigned short port, LIPAddressList& list) {
    struct Found {
        bool ok = false;
        LIPAddressList list;
    };
    std::optional<Found> found = RunStoppable<Found>(process, [host, port] {
        Found f;
        // The bool from LResolveHost travels with the list, so the caller still receives the list
        // even when the lookup failed.
        f.ok = LResolveHost(host, port, f.list);
        return f;
    });
    if (!found)
        return eProcessStopped;
    list = std::move(found->list);
    // A lookup that finished but failed is eProcessError, kept apart from a stop.
    return found->ok ? eProcessSuccess : eProcessError;
}

LProcessResult LLookupMailExchangersStoppable(LProcessInterface& process, const std::string& domain,
                                              LMxResult& result) {
    std::optional<LMxResult> found =
        RunStoppable<LMxResult>(process, [domain] { return LookupMailExchangers(domain); });
    if (!found)
        return eProcessStopped;
    result = std::move(*found);
    return eProcessSuccess;
}

LProcessResult LLocalDomainNameStoppable(LProcessInterface& process, std::string& name) {
    std::optional<std::string> found =
        RunStoppable<std::string>(process, [] { return LLocalDomainName(); });
    if (!found)
        return eProcessStopped;
    name = std::move(*found);
    return eProcessSuccess;
}
