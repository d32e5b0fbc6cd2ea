#pragma once

#include <coroutine>

namespace ravix::platform::detail {

// Awaits an awaiter that lives elsewhere (a local of the coroutine). GCC 12 copies an lvalue awaiter
// that a promise's await_transform() hands back; awaiters that register their own address must not
// move, so they are awaited through this pointer.
template <typename Awaiter>
struct AwaiterRef
{
    Awaiter* awaiter;

    bool await_ready() { return awaiter->await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { awaiter->await_suspend(handle); }
    decltype(auto) await_resume() { return awaiter->await_resume(); }
};

} // namespace ravix::platform::detail
