#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "platform/netext/client/NetdClient.h"
#include "platform/netext/wire/TunnelStatus.h"

namespace ravix::platform {

// The connection of one saved tunnel profile: its status and connected date as ravix-netd last
// pushed them (read synchronously), start, stop and provider messages. statusChanged() is emitted on
// the main thread whenever the status changes. While the connection to ravix-netd is lost, a known
// tunnel reads as disconnected.
class TunnelProviderSession : public QObject
{
    Q_OBJECT

public:
    explicit TunnelProviderSession(NetdClient& client, QObject* parent = nullptr);

    VPNStatus status() const { return m_status; }
    std::optional<QDateTime> connectedDate() const { return m_connectedDate; }

    // Throws VPNError: not saved (ConfigurationInvalid), disabled (ConfigurationDisabled), provider
    // not startable (ConnectionFailed), service gone or slow (ConfigurationUnknown). Returns once the
    // provider was spawned; progress arrives through statusChanged().
    QCoro::Task<> startVPNTunnel();
    // Asks the provider to stop; returns at once. Failures are logged only.
    void stopVPNTunnel();
    // The provider's answer, or nullopt when it gave none (or none runs). Throws VPNError when the
    // message cannot be delivered (unsaved profile, service gone, time-out).
    QCoro::Task<std::optional<QByteArray>> sendProviderMessage(QByteArray message);

    // Used by TunnelProviderManager.
    void bind(const std::string& profileId);
    void update(VPNStatus status, std::optional<QDateTime> connectedDate);

signals:
    void statusChanged();

private:
    QCoro::Task<> stopTask(std::string profileId);

    NetdClient& m_client;
    std::string m_profileId;
    VPNStatus m_status = VPNStatus::Invalid;
    std::optional<QDateTime> m_connectedDate;
};

} // namespace ravix::platform
