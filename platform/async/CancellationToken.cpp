/*
 * Lets one owner signal cancellation to many observers. Source and tokens share one state through
 * a shared pointer, while a registration holds it only weakly and names its callback by id.
 * cancel() sets the flag and then empties the callback list from the front, running the callbacks
 * on the caller's stack. Nothing here locks, so all use belongs on one thread.
 */
#include "platform/async/CancellationToken.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/async/CancelledError.h"

namespace ravix::platform {

namespace detail {

struct CancellationState
{
    bool cancelled = false;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;

    // An id that is already gone removes nothing, so a registration may outlive its callback's
    // run.
    void remove(std::uint64_t id)
    {
        std::erase_if(callbacks, [id](const auto& entry) { return entry.first == id; });
    }
};

} // namespace detail

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state,
        std::uint64_t id)
    : m_state(std::move(state))
    , m_id(id)
{
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        // Unregisters the callback held so far; overwriting its id alone would leave it registered
        // with no way to remove it.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancellationRegistration::reset()
{
    if (auto state = m_state.lock())
        state->remove(m_id);
    m_state.reset();
    m_id = 0;
}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : m_state(std::move(state))
{
}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled;
}

bool CancellationToken::canBeCancelled() const
{
    return m_state != nullptr;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state || !callback)
        return {};
    if (m_state->cancelled) {
        callback();
        return {};
    }
    const std::uint64_t id = m_state->nextId++;
    m_state->callbacks.emplace_back(id, std::move(callback));
    return CancellationRegistration(m_state, id);
}

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>())
{
}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_state);
}

void CancellationSource::cancel()
{
    if (m_state->cancelled)
        return;
    // Set before the loop, so an onCancel() made inside a callback runs at once instead of being
    // queued, and a nested cancel() returns.
    m_state->cancelled = true;
    // Take one callback at a time: a callback may unregister another that has not run yet.
    const auto state = m_state; // keeps the state alive if a callback drops the last source
    while (!state->callbacks.empty()) {
        auto callback = std::move(state->callbacks.front().second);
        // Erased before the call, since the callback may change the list. With 1, 2 and 3
        // registered, if 1 resets 2, the next front is 3.
        state->callbacks.erase(state->callbacks.begin());
        callback();
    }
}

bool CancellationSource::isCancelled() const
{
    return m_state->cancelled;
}

} // namespace ravix::platform
