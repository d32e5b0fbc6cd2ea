#pragma once

#include <QByteArray>
#include <QString>

#include <coroutine>
#include <map>
#include <vector>

#include "platform/keychain/Keychain.h"

namespace ravix::platform {

// An in-process keychain for unit tests: items live in a map, every primitive is recorded, and the whole
// keychain can be made unavailable to test the error paths.
class MemoryKeychain final : public Keychain
{
public:
    struct Operation
    {
        enum class Kind { Read, Write, Delete };
        Kind kind;
        QString key;
        bool operator==(const Operation&) const = default;
    };

    // While set, every operation throws KeychainError(Unavailable).
    bool unavailable = false;
    // While set, writes throw KeychainError(Unavailable); reads and deletes work.
    bool refuseWrites = false;

    // From hold() to release() reads wait, as with a locked keyring whose unlock prompt nobody answers.
    void hold();
    void release();

    const std::map<QString, QByteArray>& items() const { return m_items; }
    const std::vector<Operation>& operations() const { return m_operations; }
    void clearOperations() { m_operations.clear(); }

protected:
    QCoro::Task<std::optional<QByteArray>> readItem(QString key) override;
    QCoro::Task<> writeItem(QString key, QByteArray value) override;
    QCoro::Task<bool> deleteItem(QString key) override;

private:
    void record(Operation::Kind kind, const QString& key);

    bool m_held = false;
    std::vector<std::coroutine_handle<>> m_waiting; // reads that wait for release()
    std::map<QString, QByteArray> m_items;
    std::vector<Operation> m_operations;
};

} // namespace ravix::platform
