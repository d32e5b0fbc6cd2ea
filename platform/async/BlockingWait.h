#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace ravix::platform {

namespace detail {

template <typename T>
struct BlockingState
{
    QEventLoop* loop = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template <typename T>
QCoro::Task<> blockingRunner(QCoro::Task<T>& task, BlockingState<T>& state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            state.value = true;
        } else {
            state.value.emplace(co_await task);
        }
    } catch (...) {
        state.error = std::current_exception();
    }
    state.done = true;
    if (state.loop)
        state.loop->quit();
}

} // namespace detail

// Runs a local event loop until `task` has finished and returns its result or rethrows its failure.
// For tests and for the few synchronous calls that must wrap an asynchronous job; other events (timers,
// sockets) are delivered meanwhile, so the caller must be ready for re-entry. Unlike QCoro::waitFor, a
// failing task neither hangs the loop nor loses its exception, and T need not be default-constructible.
template <typename T>
T blockingWait(QCoro::Task<T>& task)
{
    detail::BlockingState<T> state;
    QEventLoop loop;
    auto runner = detail::blockingRunner(task, state);
    if (!state.done) {
        state.loop = &loop;
        loop.exec();
    }
    if (state.error)
        std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state.value);
}

template <typename T>
T blockingWait(QCoro::Task<T>&& task)
{
    return blockingWait(task);
}

} // namespace ravix::platform
