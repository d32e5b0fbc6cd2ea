#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ravix::platform {

// The threads for work that must not hold up an event loop (decoding a large answer, building a long
// document). It lives as long as the process: its threads are never waited for.
QThreadPool& offThreadPool();

namespace detail {

// One piece of work for offThreadPool().
class OffThreadJob
{
public:
    virtual ~OffThreadJob() = default;
    virtual void run() = 0;
};

// Queues `job` and has a thread of offThreadPool() run it. The job crosses to that thread through a
// std::mutex of ours, not through the pool's own queue: Qt's locks are inside Qt's library, which the
// ThreadSanitizer build does not instrument, so that build would see no order between the job's making
// and its run.
void startOffThread(std::unique_ptr<OffThreadJob> job);

// What the work gave, written on the pool's thread and read on the awaiting one once `handed` says so
// (release and acquire: for the same reason, the future's own locks do not order it for that build).
template <typename Value>
struct OffThreadOutcome
{
    std::optional<Value> value;
    std::exception_ptr error;
    std::atomic<bool> handed = false;
};

template <typename Work, typename Value>
class OffThreadWork final : public OffThreadJob
{
public:
    OffThreadWork(Work work, std::shared_ptr<OffThreadOutcome<Value>> outcome, QPromise<void> done)
        : m_work(std::move(work))
        , m_outcome(std::move(outcome))
        , m_done(std::move(done))
    {
    }

    void run() override
    {
        {
            Work job = std::move(*m_work);
            m_work.reset();
            try {
                if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                    job();
                    m_outcome->value.emplace();
                } else {
                    m_outcome->value.emplace(job());
                }
            } catch (...) {
                m_outcome->error = std::current_exception();
            }
        } // the work is released here, before the result is handed back
        m_outcome->handed.store(true, std::memory_order_release);
        m_outcome.reset();
        m_done.finish();
    }

private:
    std::optional<Work> m_work;
    std::shared_ptr<OffThreadOutcome<Value>> m_outcome;
    QPromise<void> m_done;
};

// Ends a coroutine that will never be resumed, by QCoro's rule for a task's frame: whichever of its task
// object and its end comes last destroys it. Its frame goes now if its task was let go, else with its
// task; its code never runs again. A coroutine awaiting it stays suspended, as for any task that never ends.
template <typename Promise>
void abandon(std::coroutine_handle<Promise> awaiting)
{
    static_assert(std::is_base_of_v<QCoro::detail::TaskPromiseBase, Promise>,
            "awaited from a QCoro::Task coroutine, whose frame's owner is known");
    if (awaiting.promise().setDestroyHandle())
        awaiting.destroy();
}

} // namespace detail

// The result of runOffThread(), to co_await once. It also converts to a QCoro::Task.
template <typename Result>
class OffThreadTask
{
public:
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    OffThreadTask(QFuture<void> done, std::shared_ptr<detail::OffThreadOutcome<Value>> outcome,
            QObject* context)
        : m_future(std::move(done))
        , m_outcome(std::move(outcome))
        , m_context(context)
        , m_bound(context != nullptr)
    {
    }
    OffThreadTask(OffThreadTask&& other) noexcept
        : m_future(std::move(other.m_future))
        , m_outcome(std::move(other.m_outcome))
        , m_context(other.m_context)
        , m_bound(other.m_bound)
    {
        Q_ASSERT(!other.m_watcher); // moved only before it is awaited
    }
    OffThreadTask& operator=(OffThreadTask&&) = delete;
    ~OffThreadTask() { release(); }

    bool await_ready() const { return (!m_bound || m_context) && m_future.isFinished(); }

    // With a context, the result comes back only while it lives; once it is gone the awaiting coroutine
    // is abandoned (detail::abandon), never resumed.
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting)
    {
        if (m_bound && !m_context) {
            detail::abandon(awaiting);
            return;
        }
        auto* watcher = new QFutureWatcher<void>(m_context.data());
        m_watcher = watcher;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, awaiting] {
            release();
            awaiting.resume();
        });
        // A context emits destroyed() before it deletes its children: the watcher is still there.
        if (m_bound)
            m_contextGone = QObject::connect(m_context.data(), &QObject::destroyed, watcher,
                    [awaiting] { detail::abandon(awaiting); });
        watcher->setFuture(m_future);
    }

    Result await_resume()
    {
        const bool handed = m_outcome->handed.load(std::memory_order_acquire);
        Q_ASSERT(handed); // the future finishes only after the outcome is handed back
        Q_UNUSED(handed);
        if (m_outcome->error)
            std::rethrow_exception(m_outcome->error);
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_outcome->value);
    }

    operator QCoro::Task<Result>() && { return awaited(std::move(*this)); }

private:
    static QCoro::Task<Result> awaited(OffThreadTask task) { co_return co_await task; }

    // Nothing may resume or abandon the awaiting coroutine after this: its frame resumes, or goes.
    void release()
    {
        QObject::disconnect(m_contextGone);
        if (m_watcher) {
            m_watcher->disconnect();
            m_watcher->deleteLater();
            m_watcher = nullptr;
        }
    }

    QFuture<void> m_future;
    std::shared_ptr<detail::OffThreadOutcome<Value>> m_outcome;
    QPointer<QObject> m_context;
    bool m_bound;
    QPointer<QFutureWatcher<void>> m_watcher;
    QMetaObject::Connection m_contextGone;
};

// Runs `work` on a thread of offThreadPool(); its result, or what it threw, comes back to the awaiting
// coroutine on the awaiting thread. `work` takes what it needs by value and touches nothing the awaiting
// thread uses meanwhile; it is released on its thread before the result is handed back. With a
// `context` (an object of the awaiting thread), the result comes back only while the context lives: a
// coroutine whose owners went with it is never resumed, and its frame is released (see detail::abandon).
template <typename Work>
auto runOffThread(Work work, QObject* context = nullptr) -> OffThreadTask<std::invoke_result_t<Work&>>
{
    using Result = std::invoke_result_t<Work&>;
    using Value = typename OffThreadTask<Result>::Value;
    auto outcome = std::make_shared<detail::OffThreadOutcome<Value>>();
    QPromise<void> done;
    QFuture<void> future = done.future();
    done.start();
    detail::startOffThread(
            std::make_unique<detail::OffThreadWork<Work, Value>>(std::move(work), outcome, std::move(done)));
    return OffThreadTask<Result>(std::move(future), std::move(outcome), context);
}

} // namespace ravix::platform
