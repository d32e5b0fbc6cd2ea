#pragma once

#include <QCoro/QCoroTask>

#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ravix::platform {

namespace detail {

template <typename T>
using WhenAllValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Awaits one task, keeping its failure (the first one only) instead of throwing.
template <typename T>
QCoro::Task<std::optional<WhenAllValue<T>>> settle(QCoro::Task<T>& task, std::exception_ptr& firstError)
{
    // The promise stores its result in a variant beside std::monostate: return the exact type.
    using Result = std::optional<WhenAllValue<T>>;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            co_return Result(std::in_place);
        } else {
            co_return Result(std::in_place, co_await task);
        }
    } catch (...) {
        if (!firstError)
            firstError = std::current_exception();
    }
    co_return Result();
}

template <typename... T, std::size_t... I>
QCoro::Task<std::tuple<WhenAllValue<T>...>> whenAllTuple(std::tuple<QCoro::Task<T>...> tasks,
        std::index_sequence<I...>)
{
    std::exception_ptr firstError;
    std::tuple<std::optional<WhenAllValue<T>>...> settled;
    ((std::get<I>(settled) = co_await settle(std::get<I>(tasks), firstError)), ...);
    if (firstError)
        std::rethrow_exception(firstError);
    co_return std::tuple<WhenAllValue<T>...>{std::move(*std::get<I>(settled))...};
}

} // namespace detail

// Awaits every task (QCoro tasks start when they are created, so they already run side by side) and
// returns their results in order; a void task gives std::monostate. Every task runs to its end even
// when one fails; then the first failure in argument order is rethrown.
template <typename... T>
QCoro::Task<std::tuple<detail::WhenAllValue<T>...>> whenAll(QCoro::Task<T>... tasks)
{
    return detail::whenAllTuple<T...>(std::tuple<QCoro::Task<T>...>{std::move(tasks)...},
            std::index_sequence_for<T...>{});
}

// The same over a list of tasks of one type.
template <typename T>
QCoro::Task<std::vector<detail::WhenAllValue<T>>> whenAll(std::vector<QCoro::Task<T>> tasks)
{
    std::exception_ptr firstError;
    std::vector<std::optional<detail::WhenAllValue<T>>> settled;
    settled.reserve(tasks.size());
    for (auto& task : tasks)
        settled.push_back(co_await detail::settle(task, firstError));
    if (firstError)
        std::rethrow_exception(firstError);
    std::vector<detail::WhenAllValue<T>> results;
    results.reserve(settled.size());
    for (auto& value : settled)
        results.push_back(std::move(*value));
    co_return results;
}

} // namespace ravix::platform
