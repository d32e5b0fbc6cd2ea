#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ravix::platform {

namespace detail {
struct CancellationState;
}

// Keeps a cancellation callback registered while it lives; destroying or resetting it unregisters the
// callback. Move-only.
class CancellationRegistration
{
public:
    CancellationRegistration() = default;
    ~CancellationRegistration();
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id);

    std::weak_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
};

// The observing side of a CancellationSource. Copies are cheap and all see the same source. A
// default-constructed token is never cancelled. Used on the thread that owns the event loop.
class CancellationToken
{
public:
    CancellationToken() = default;

    bool isCancelled() const;
    bool canBeCancelled() const;   // false for a default token
    void throwIfCancelled() const; // throws CancelledError

    // Runs `callback` once when the source is cancelled, inside cancel(), in the order of registration;
    // at once (before returning) when it already is. A default token never runs it. The callback must
    // not destroy the source it is called from.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);

    std::shared_ptr<detail::CancellationState> m_state;
};

// Owns a cancellation: cancel() marks every token made from it cancelled and runs their callbacks.
// Destroying the source does not cancel; its tokens then never become cancelled.
class CancellationSource
{
public:
    CancellationSource();

    CancellationToken token() const;
    void cancel(); // idempotent; callbacks run only on the first call
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace ravix::platform
