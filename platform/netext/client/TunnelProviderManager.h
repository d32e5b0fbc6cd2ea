#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderSession.h"
#include "platform/netext/wire/TunnelProfile.h"

namespace ravix::platform {

// One tunnel profile of the calling member, as ravix-netd stores it. A new manager is an unsaved,
// empty profile; saveToPreferences() stores it and gives it an identifier. Fields are edited here and
// take effect with the next save. Every call throws VPNError.
class TunnelProviderManager : public QObject
{
    Q_OBJECT

public:
    explicit TunnelProviderManager(NetdClient& client = NetdClient::shared(), QObject* parent = nullptr);

    // The member's profiles in the order they were first saved.
    static QCoro::Task<std::vector<std::shared_ptr<TunnelProviderManager>>> loadAllFromPreferences(
            NetdClient& client = NetdClient::shared());

    QCoro::Task<> loadFromPreferences(); // refreshes fields and status; an unsaved profile stays as it is
    QCoro::Task<> saveToPreferences();
    QCoro::Task<> removeFromPreferences(); // stops its tunnel; the manager becomes unsaved again

    const std::string& identifier() const { return m_profile.id; }
    std::optional<std::string> localizedDescription() const;
    void setLocalizedDescription(std::optional<std::string> name);
    bool isEnabled() const { return m_profile.isEnabled; }
    void setEnabled(bool enabled) { m_profile.isEnabled = enabled; }
    bool isOnDemandEnabled() const { return m_profile.isOnDemandEnabled; }
    void setOnDemandEnabled(bool enabled) { m_profile.isOnDemandEnabled = enabled; }
    const std::vector<OnDemandRule>& onDemandRules() const { return m_profile.onDemandRules; }
    void setOnDemandRules(std::vector<OnDemandRule> rules) { m_profile.onDemandRules = std::move(rules); }
    const std::optional<TunnelProviderProtocol>& protocolConfiguration() const
    {
        return m_profile.protocolConfiguration;
    }
    void setProtocolConfiguration(std::optional<TunnelProviderProtocol> protocol);

    TunnelProviderSession& connection() { return m_session; }
    const TunnelProviderSession& connection() const { return m_session; }

private:
    // Profile fields plus status and connected date of an answer that came after `answeredAt` status
    // events; a status event for the profile that came after it is newer and stands.
    void adopt(const Json& json, std::uint64_t answeredAt);

    NetdClient& m_client;
    TunnelProfile m_profile;
    bool m_hasName = false;
    TunnelProviderSession m_session;
};

} // namespace ravix::platform
