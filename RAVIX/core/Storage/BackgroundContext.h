#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "RAVIX/core/Storage/ManagedObjectContext.h"

namespace ravix {

// The local database's second context, for work off the main thread: one queue that runs each job in
// turn against a context of its own. A store in a file gets a thread and a connection of its own; a store
// in memory, which a second connection would not see, runs the jobs on the thread that made this object,
// on a later turn of its event loop, over that thread's connection.
//
// Threads, by Qt's rules: the queue's connection is added, used, closed and removed on the queue's thread
// only; its context lives and dies there too. The QThread and this object are made and destroyed on the
// thread that made the store, which waits for the queue's thread to end first. Jobs pass to the queue's
// thread under a lock of this object (an event only wakes it), and a job's closure, with the references
// it holds, is released there before its result is handed back; the objects a job gives back are the
// caller's from then on, and go back to the queue only inside a later job.
class BackgroundContext
{
public:
    // `path`: the store's file; empty for a store in memory reached through `sharedConnection`.
    BackgroundContext(QString path, QString sharedConnection);
    ~BackgroundContext();
    BackgroundContext(const BackgroundContext&) = delete;
    BackgroundContext& operator=(const BackgroundContext&) = delete;

    // Runs `work` with the context on the queue; its result, or what it threw, comes back to the awaiting
    // coroutine.
    template <typename Work>
    auto run(Work work) -> QCoro::Task<std::invoke_result_t<Work&, ManagedObjectContext&>>
    {
        using Result = std::invoke_result_t<Work&, ManagedObjectContext&>;
        using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
        struct Outcome
        {
            std::optional<Value> value;
            std::exception_ptr error;
        };
        auto promise = std::make_shared<QPromise<Outcome>>();
        QFuture<Outcome> future = promise->future();
        promise->start();
        post([this, promise, work = std::move(work)]() mutable {
            Outcome outcome;
            {
                // Released here, on this thread, before the awaiting side resumes.
                Work job = std::move(work);
                try {
                    if constexpr (std::is_void_v<Result>) {
                        job(context());
                        outcome.value.emplace();
                    } else {
                        outcome.value.emplace(job(context()));
                    }
                } catch (...) {
                    outcome.error = std::current_exception();
                }
            }
            promise->addResult(std::move(outcome));
            promise->finish();
        });
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome.value);
    }

    // The context itself: only from a job of the queue.
    ManagedObjectContext& context();

private:
    class Anchor;
    void post(std::function<void()> job);
    void runJobs();

    QString m_path;
    QString m_connectionName;
    bool m_ownConnection = false;
    std::mutex m_jobsLock;
    std::deque<std::function<void()>> m_jobs; // under m_jobsLock
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_anchor; // lives on the queue's thread
    std::unique_ptr<ManagedObjectContext> m_context;
};

} // namespace ravix
