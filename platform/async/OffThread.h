#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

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

template <typename Value>
struct OffThreadOutcome
{
    std::optional<Value> value;
    std::exception_ptr error;
};

// A future awaited for as long as `context` lives: its watcher is the context's child, so once the
// context is gone the awaiting coroutine is never resumed (as one awaiting a reply its manager deleted).
template <typename T>
class ContextFutureAwaiter
{
public:
    ContextFutureAwaiter(QFuture<T> future, QObject* context)
        : m_future(std::move(future))
        , m_context(context)
    {
    }

    bool await_ready() const { return m_context && m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        if (!m_context)
            return;
        auto* watcher = new QFutureWatcher<T>(m_context.data());
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(m_future);
    }
    T await_resume() { return m_future.result(); }

private:
    QFuture<T> m_future;
    QPointer<QObject> m_context;
};

// The awaiting side: apart from the work, whose type a coroutine frame may not hold.
template <typename Result, typename Value>
QCoro::Task<Result> awaitOffThread(QFuture<std::shared_ptr<OffThreadOutcome<Value>>> future, QObject* context)
{
    std::shared_ptr<OffThreadOutcome<Value>> outcome;
    if (context)
        outcome = co_await ContextFutureAwaiter<std::shared_ptr<OffThreadOutcome<Value>>>(future, context);
    else
        outcome = co_await future;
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
    using Outcome = detail::OffThreadOutcome<Value>;
    auto promise = std::make_shared<QPromise<std::shared_ptr<Outcome>>>();
    QFuture<std::shared_ptr<Outcome>> future = promise->future();
    promise->start();
    offThreadPool().start([promise, work = std::move(work)]() mutable {
        auto outcome = std::make_shared<Outcome>();
        {
            Work job = std::move(work);
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                    outcome->value.emplace();
                } else {
                    outcome->value.emplace(job());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
        }
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    return detail::awaitOffThread<Result, Value>(std::move(future), context);
}

} // namespace ravix::platform
