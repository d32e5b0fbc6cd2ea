/*
 * Keeps a local copy of the IKEv2 profile and its status, and turns each operation into a request
 * to netd. Load and save replies replace the whole copy through adopt(), while pushed status
 * events change only the status and date. Requests are coroutines that can outlive this object, so
 * replies are adopted only after a QPointer check. A start needs a protocol configuration, loaded
 * or set beforehand, and a password.
 */
#include "platform/netext/IKEv2NetdManager.h"

#include <utility>

#include "platform/netext/VPNError.h"

namespace ravix::platform {

namespace {

Json statusOnly()
{
    return Json::object();
}

} // namespace

IKEv2NetdManager::IKEv2NetdManager(NetdClient& client, QObject* parent)
    : IKEv2Manager(parent)
    , m_client(client)
{
    connect(&m_client, &NetdClient::statusEvent, this,
            [this](const QString& profileId, VPNStatus status, const std::optional<QDateTime>& date) {
                // The client reports on other profiles too; only this one's events count.
                if (profileId == QLatin1String(kIKEv2ProfileId))
                    setStatus(status, date);
            });
}

void IKEv2NetdManager::setStatus(VPNStatus status, std::optional<QDateTime> connectedDate)
{
    // The date is stored even when the status stays the same, but then no signal tells of it. Both
    // are set before the signal, so a listener reads the new values.
    const bool changed = status != m_status;
    m_status = status;
    m_connectedDate = std::move(connectedDate);
    if (changed)
        emit statusChanged();
}

void IKEv2NetdManager::adopt(const Json& result)
{
    // A missing profile is treated like a null one: netd holds none, and everything kept from an
    // earlier one is cleared.
    const Json& profile = result.contains("profile") ? result.at("profile") : Json(nullptr);
    if (profile.is_null()) {
        m_protocol.reset();
        m_localizedDescription.reset();
        m_enabled = false;
        m_onDemandEnabled = false;
        m_onDemandRules.clear();
    } else {
        IKEv2Profile stored = IKEv2Profile::fromJson(profile);
        m_protocol = std::move(stored.protocolConfiguration);
        m_localizedDescription = std::move(stored.localizedDescription);
        m_enabled = stored.isEnabled;
        m_onDemandEnabled = stored.isOnDemandEnabled;
        m_onDemandRules = std::move(stored.onDemandRules);
    }
    // A missing status is read as 0, and a number that stands for no VPNStatus becomes Invalid.
    const auto status = vpnStatusFromInt(result.value("status", 0));
    std::optional<QDateTime> date;
    // The date is in milliseconds since the epoch, so 1000 is one second past it in UTC. Anything
    // but an integer leaves no date.
    if (result.contains("connectedDate") && result.at("connectedDate").is_number_integer())
        date = QDateTime::fromMSecsSinceEpoch(result.at("connectedDate").get<qint64>(), Qt::UTC);
    // Comes last, so that listeners to statusChanged() already see the new profile.
    setStatus(status.value_or(VPNStatus::Invalid), std::move(date));
}

QCoro::Task<> IKEv2NetdManager::loadFromPreferences()
{
    const QPointer self(this);
    Json result = co_await m_client.request("ikev2.load", statusOnly());
    if (self)
        adopt(result);
}

// Leaves "password" out when there is no protocol, no resolver or no stored password. Saving goes
// ahead without it; startVPNTunnel() refuses.
QCoro::Task<Json> IKEv2NetdManager::passwordArguments()
{
    Json arguments = Json::object();
    if (m_protocol && m_passwordResolver) {
        const auto password = co_await m_passwordResolver(m_protocol->passwordReference);
        if (password)
            arguments["password"] = password->toStdString();
    }
    co_return arguments;
}

QCoro::Task<> IKEv2NetdManager::saveToPreferences()
{
    const QPointer self(this);
    // The profile is filled before the first co_await, so changes made while waiting are not sent,
    // and adopt() then overwrites them with netd's reply.
    IKEv2Profile profile;
    profile.localizedDescription = m_localizedDescription.value_or(std::string());
    profile.isEnabled = m_enabled;
    profile.isOnDemandEnabled = m_onDemandEnabled;
    profile.onDemandRules = m_onDemandRules;
    profile.protocolConfiguration = m_protocol;
    if (!profile.protocolConfiguration)
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the IKEv2 profile has no protocol configuration");
    Json arguments = co_await passwordArguments();
    arguments["profile"] = profile.toJson();
    Json result = co_await m_client.request("ikev2.save", std::move(arguments));
    if (self)
        adopt(result);
}

QCoro::Task<> IKEv2NetdManager::removeFromPreferences()
{
    const QPointer self(this);
    co_await m_client.request("ikev2.remove", statusOnly());
    if (!self)
        co_return;
    // Without a protocol, saving and starting throw ConfigurationInvalid until one is set or
    // loaded again.
    m_protocol.reset();
    setStatus(VPNStatus::Invalid, std::nullopt);
}

QCoro::Task<> IKEv2NetdManager::startVPNTunnel()
{
    if (!m_protocol)
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the IKEv2 profile is not saved");
    Json arguments = co_await passwordArguments();
    if (!arguments.contains("password"))
        throw VPNError(VPNErrorCode::ConfigurationInvalid, "the IKEv2 password is missing from the keychain");
    // The reply is not read; status changes arrive through statusEvent.
    co_await m_client.request("ikev2.start", std::move(arguments));
}

void IKEv2NetdManager::stopVPNTunnel()
{
    // The returned task is dropped and the coroutine runs on by itself, so this returns without
    // waiting for netd.
    stopTask();
}

QCoro::Task<> IKEv2NetdManager::stopTask()
{
    try {
        co_await m_client.request("ikev2.stop", statusOnly());
    } catch (const std::exception&) {
        // A stop never fails; the status push tells what happened.
    }
}

} // namespace ravix::platform
