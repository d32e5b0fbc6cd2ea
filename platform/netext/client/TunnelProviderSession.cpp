#include "platform/netext/client/TunnelProviderSession.h"

#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "platform/netext/wire/TunnelFrames.h"

namespace ravix::platform {

TunnelProviderSession::TunnelProviderSession(NetdClient& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
    connect(&m_client, &NetdClient::statusEvent, this,
            [this](const QString& profileId, VPNStatus status, const std::optional<QDateTime>& date) {
                if (!m_profileId.empty() && profileId.toStdString() == m_profileId)
                    update(status, date);
            });
    // Without the service nothing is known of the tunnel: it no longer shows as up. The client reads
    // the real status again when the service is back.
    connect(&m_client, &NetdClient::connectionLost, this, [this] {
        if (m_status != VPNStatus::Invalid)
            update(VPNStatus::Disconnected, std::nullopt);
    });
}

void TunnelProviderSession::bind(const std::string& profileId)
{
    m_profileId = profileId;
}

void TunnelProviderSession::update(VPNStatus status, std::optional<QDateTime> connectedDate)
{
    m_connectedDate = status == VPNStatus::Connected || status == VPNStatus::Reasserting
                    || status == VPNStatus::Disconnecting
            ? std::move(connectedDate)
            : std::nullopt;
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

QCoro::Task<> TunnelProviderSession::startVPNTunnel()
{
    if (m_profileId.empty())
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the profile is not saved");
    co_await m_client.request(std::string("start"), profileArguments(m_profileId));
}

void TunnelProviderSession::stopVPNTunnel()
{
    if (m_profileId.empty())
        return;
    stopTask(m_profileId);
}

QCoro::Task<> TunnelProviderSession::stopTask(std::string profileId)
{
    // Nobody awaits this task: it catches everything itself.
    try {
        co_await m_client.request(std::string("stop"), profileArguments(profileId));
    } catch (const std::exception& error) {
        qCWarning(lcNetext) << "stop failed:" << error.what();
    }
}

QCoro::Task<std::optional<QByteArray>> TunnelProviderSession::sendProviderMessage(QByteArray message)
{
    if (m_profileId.empty())
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the profile is not saved");
    const Json result =
            co_await m_client.request(std::string("message"), messageArguments(m_profileId, message));
    // Data that does not read is no answer, as the provider's own reading of it.
    if (!result.is_object())
        co_return std::nullopt;
    co_return json::decodeAvailableFields<MessageResult>(result).data;
}

} // namespace ravix::platform
