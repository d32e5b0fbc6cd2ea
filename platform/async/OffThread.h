#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtGlobal>

#include <QCoro/QCoroFuture>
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

// A future awaited for as long as `context` lives: its watcher is the context's child, so once the
// context is gone the awaiting coroutine is never resumed (as one awaiting a reply its manager deleted).
class ContextFutureAwaiter
{
public:
    ContextFutureAwaiter(QFuture<void> future, QObject* context)
        : m_future(std::move(future))
        , m_context(context)
    {
    }

    bool await_ready() const { return m_context && m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        if (!m_context)
            return;
        auto* watcher = new QFutureWatcher<void>(m_context.data());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(m_future);
    }
    void await_resume() const {}

private:
    QFuture<void> m_future;
    QPointer<QObject> m_context;
};

// The awaiting side: apart from the work, whose type a coroutine frame may not hold.
template <typename Result, typename Value>
QCoro::Task<Result> awaitOffThread(QFuture<void> done, std::shared_ptr<OffThreadOutcome<Value>> outcome,
        QObject* context)
{
    if (context)
        co_await ContextFutureAwaiter(done, context);
    else
        co_await done;
    const bool handed = outcome->handed.load(std::memory_order_acquire);
    Q_ASSERT(handed); // the future finishes only after the outcome is handed back
    Q_UNUSED(handed);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->value);
}

} // namespace detail

// Runs `work` on a thread of offThreadPool(); its result, or what it threw, comes back to the awaiting
// coroutine on the awaiting thread. `work` takes what it needs by value and touches nothing the awaiting
// thread uses meanwhile; it is released on its thread before the result is handed back. With a
// `context`, the result comes back only while the context lives: a coroutine whose owners went with it
// is never resumed.
template <typename Work>
auto runOffThread(Work work, QObject* context = nullptr) -> QCoro::Task<std::invoke_result_t<Work&>>
{
    using Result = std::invoke_result_t<Work&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    auto outcome = std::make_shared<detail::OffThreadOutcome<Value>>();
    QPromise<void> done;
    QFuture<void> future = done.future();
    done.start();
    detail::startOffThread(
            std::make_unique<detail::OffThreadWork<Work, Value>>(std::move(work), outcome, std::move(done)));
    return detail::awaitOffThread<Result, Value>(std::move(future), std::move(outcome), context);
}

} // namespace ravix::platform
