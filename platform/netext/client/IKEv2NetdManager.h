#pragma once

#include <optional>

#include <QDateTime>
#include <QPointer>

#include <QCoro/QCoroTask>

#include "platform/netext/client/IKEv2Manager.h"
#include "platform/netext/client/NetdClient.h"

namespace ravix::platform {

// The IKEv2 profile kept by ravix-netd, which realises it with charon. The password is resolved here
// from the member's keychain and sent with each save and start; the service keeps it in charon's
// memory only. Status and connected date follow the service's pushes for kIKEv2ProfileId.
class IKEv2NetdManager final : public IKEv2Manager
{
    Q_OBJECT

public:
    explicit IKEv2NetdManager(NetdClient& client, QObject* parent = nullptr);

    QCoro::Task<> loadFromPreferences() override;
    QCoro::Task<> saveToPreferences() override;
    QCoro::Task<> removeFromPreferences() override;
    QCoro::Task<> startVPNTunnel() override;
    void stopVPNTunnel() override;

    VPNStatus status() const override { return m_status; }
    std::optional<QDateTime> connectedDate() const override { return m_connectedDate; }

private:
    // Profile, status and connected date of an answer that came after `answeredAt` status events; a
    // status event that came after it is newer and stands.
    void adopt(const Json& result, std::uint64_t answeredAt);
    void setStatus(VPNStatus status, std::optional<QDateTime> connectedDate);
    QCoro::Task<IKEv2PasswordArguments> passwordArguments();
    QCoro::Task<> stopTask();

    NetdClient& m_client;
    VPNStatus m_status = VPNStatus::Invalid;
    std::optional<QDateTime> m_connectedDate;
};

} // namespace ravix::platform
