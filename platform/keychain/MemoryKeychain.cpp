#include "platform/keychain/MemoryKeychain.h"

namespace ravix::platform {

void MemoryKeychain::record(Operation::Kind kind, const QString& key)
{
    m_operations.push_back({kind, key});
    if (unavailable)
        throw KeychainError(KeychainError::Kind::Unavailable, "keychain unavailable (memory keychain switched off)");
}

QCoro::Task<std::optional<QByteArray>> MemoryKeychain::readItem(QString key)
{
    record(Operation::Kind::Read, key);
    const auto found = m_items.find(key);
    if (found == m_items.end())
        co_return std::optional<QByteArray>();
    co_return std::optional<QByteArray>(found->second);
}

QCoro::Task<> MemoryKeychain::writeItem(QString key, QByteArray value)
{
    record(Operation::Kind::Write, key);
    m_items[key] = std::move(value);
    co_return;
}

QCoro::Task<bool> MemoryKeychain::deleteItem(QString key)
{
    record(Operation::Kind::Delete, key);
    co_return m_items.erase(key) > 0;
}

} // namespace ravix::platform
