#pragma once

#include <QString>

#include <chrono>

#include "platform/keychain/Keychain.h"

namespace ravix::platform {

// The user's secret service (gnome-keyring, KWallet ...) through QtKeychain. Items are stored under the
// service name given here, the application's bundle identifier, with Keychain's item keys. QtKeychain's
// plaintext fallback is never used: with no secret service every operation fails with Unavailable.
class SecretServiceKeychain final : public Keychain
{
public:
    // A job that gets no answer within this time fails with Unavailable (a prompt nobody answers).
    static constexpr std::chrono::milliseconds kJobTimeout{30000};

    explicit SecretServiceKeychain(QString serviceName);

    const QString& serviceName() const { return m_serviceName; }

protected:
    QCoro::Task<std::optional<QByteArray>> readItem(QString key) override;
    QCoro::Task<> writeItem(QString key, QByteArray value) override;
    QCoro::Task<bool> deleteItem(QString key) override;

private:
    QString m_serviceName;
};

} // namespace ravix::platform
