/*
 * Keeps items in a map and logs each primitive through record(), which also applies the
 * unavailable switch. Reads can be parked by hold() and continue inside release(); writes and
 * deletes do not wait.
 */
#include "platform/keychain/MemoryKeychain.h"

#include <utility>

namespace {

// Suspends a read until release() resumes it.
struct HeldRead
{
    std::vector<std::coroutine_handle<>>& waiting;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { waiting.push_back(handle); }
    void await_resume() const noexcept {}
};

} // namespace

namespace ravix::platform {

void MemoryKeychain::record(Operation::Kind kind, const QString& key)
{
    // Logged before the check, so refused operations also appear in operations().
    m_operations.push_back({kind, key});
    if (unavailable)
        throw KeychainError(KeychainError::Kind::Unavailable,
                "keychain unavailable (memory keychain switched off)");
}

void MemoryKeychain::hold()
{
    m_held = true;
}

void MemoryKeychain::release()
{
    // Cleared before resuming, so reads started by resumed code do not wait again.
    m_held = false;
    // Emptying the list first lets resumed code park new reads without disturbing this loop.
    for (const std::coroutine_handle<> handle : std::exchange(m_waiting, {}))
        handle.resume();
}

QCoro::Task<std::optional<QByteArray>> MemoryKeychain::readItem(QString key)
{
    // A held read is logged, and checked for availability, only once resumed.
    if (m_held)
        co_await HeldRead{m_waiting};
    record(Operation::Kind::Read, key);
    const auto found = m_items.find(key);
    if (found == m_items.end())
        co_return std::optional<QByteArray>();
    co_return std::optional<QByteArray>(found->second);
}

QCoro::Task<> MemoryKeychain::writeItem(QString key, QByteArray value)
{
    record(Operation::Kind::Write, key);
    if (refuseWrites)
        throw KeychainError(KeychainError::Kind::Unavailable, "keychain refuses writes (memory keychain)");
    m_items[key] = std::move(value);
    co_return;
}

QCoro::Task<bool> MemoryKeychain::deleteItem(QString key)
{
    record(Operation::Kind::Delete, key);
    co_return m_items.erase(key) > 0;
}

} // namespace ravix::platform
