/*
 * Holds a local copy of one tunnel profile and keeps it in step with the tunnel service through
 * NetdClient. The setters change only this copy; saveToPreferences sends it, and adopt replaces it
 * with what the service returned, along with the session's id and status. An empty profile id
 * marks a profile that is not saved.
 */
#include "platform/netext/TunnelProviderManager.h"

namespace ravix::platform {

TunnelProviderManager::TunnelProviderManager(NetdClient& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_session(client)
{
}

QCoro::Task<std::vector<std::shared_ptr<TunnelProviderManager>>> TunnelProviderManager::loadAllFromPreferences(
        NetdClient& client)
{
    const Json result = co_await client.request(std::string("loadAll"));
    std::vector<std::shared_ptr<TunnelProviderManager>> managers;
    try {
        // One entry that can't be read fails the whole load; no partial list is returned.
        for (const auto& entry : requireField(result, "profiles")) {
            auto manager = std::make_shared<TunnelProviderManager>(client);
            manager->adopt(entry);
            managers.push_back(std::move(manager));
        }
    } catch (const WireError& error) {
        throw VPNError(VPNErrorCode::ConfigurationUnknown, error.what());
    }
    co_return managers;
}

QCoro::Task<> TunnelProviderManager::loadFromPreferences()
{
    // Nothing is stored under an empty id, so there is nothing to ask for and the local copy stays
    // as it is.
    if (m_profile.id.empty())
        co_return;
    // The manager may be destroyed while the request is pending, so members are touched after
    // co_await only if this pointer still holds.
    const QPointer self(this);
    const Json result = co_await m_client.request(std::string("load"), profileArguments(m_profile.id));
    if (self)
        adopt(requireField(result, "profile"));
}

QCoro::Task<> TunnelProviderManager::saveToPreferences()
{
    const QPointer self(this);
    const Json result = co_await m_client.request(std::string("save"), profileJson(m_profile));
    // The answer replaces the local copy, so whatever id and values the service returned apply
    // from here on.
    if (self)
        adopt(requireField(result, "profile"));
}

QCoro::Task<> TunnelProviderManager::removeFromPreferences()
{
    if (m_profile.id.empty())
        throw VPNError(VPNErrorCode::ConfigurationStale, "the profile is not saved");
    const QPointer self(this);
    co_await m_client.request(std::string("remove"), profileArguments(m_profile.id));
    if (!self)
        co_return;
    // Only the id is cleared. Name, rules and protocol stay, so a later save sends them again as
    // an unsaved profile.
    m_profile.id.clear();
    m_session.bind({});
    m_session.update(VPNStatus::Invalid, std::nullopt);
}

std::optional<std::string> TunnelProviderManager::localizedDescription() const
{
    // The profile holds a plain string, so m_hasName tells an unset name from one set to empty.
    // That difference lasts until the next adopt, which treats an empty name as unset.
    if (!m_hasName)
        return std::nullopt;
    return m_profile.localizedDescription;
}

void TunnelProviderManager::setLocalizedDescription(std::optional<std::string> name)
{
    m_hasName = name.has_value();
    m_profile.localizedDescription = name.value_or(std::string());
}

void TunnelProviderManager::setProtocolConfiguration(std::optional<TunnelProviderProtocol> protocol)
{
    m_profile.protocolConfiguration = std::move(protocol);
}

void TunnelProviderManager::adopt(const Json& json)
{
    try {
        // Parsing comes first: if it throws, the old profile and the session are still unchanged.
        m_profile = TunnelProfile::fromJson(json);
        m_hasName = !m_profile.localizedDescription.empty();
        m_session.bind(m_profile.id);
        // A number outside the known statuses, such as 9, becomes Invalid instead of failing the
        // load.
        const auto status = vpnStatusFromInt(json.value("status", 0)).value_or(VPNStatus::Invalid);
        std::optional<QDateTime> date;
        // Milliseconds since the epoch in UTC: 60000 is one minute past it. An absent, null or
        // non-integer value leaves the date unset.
        if (json.contains("connectedDate") && json.at("connectedDate").is_number_integer())
            date = QDateTime::fromMSecsSinceEpoch(json.at("connectedDate").get<qint64>(), Qt::UTC);
        m_session.update(status, date);
    } catch (const WireError& error) {
        throw VPNError(VPNErrorCode::ConfigurationUnknown, error.what());
    }
}

} // namespace ravix::platform
