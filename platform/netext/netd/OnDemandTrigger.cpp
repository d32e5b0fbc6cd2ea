/*
 * Decides whether connect rules fit the usable networks, and tells when a new network has
 * appeared. The rule functions keep no state. The trigger holds the last settled list and a
 * delayed call that each change of the monitor restarts; when the call fires, settle() compares
 * the monitor's list with the kept one.
 */
#include "platform/netext/netd/OnDemandTrigger.h"

#include <algorithm>

#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

bool onDemandRuleMatches(const OnDemandRule& rule, const std::vector<UsableNetwork>& networks)
{
    const auto ofType = [&networks](NetworkInterfaceType type) {
        return std::any_of(networks.begin(), networks.end(),
                [type](const UsableNetwork& n) { return n.type == type; });
    };
    switch (static_cast<InterfaceTypeMatch>(rule.interfaceTypeMatch)) {
    case InterfaceTypeMatch::Any:
        return !networks.empty();
    case InterfaceTypeMatch::Ethernet:
        return ofType(NetworkInterfaceType::Ethernet);
    case InterfaceTypeMatch::WiFi:
        return ofType(NetworkInterfaceType::WiFi);
    }
    // Reached by a number in the profile that is none of the enumerators.
    return false;
}

bool onDemandRulesMatch(const std::vector<OnDemandRule>& rules, const std::vector<UsableNetwork>& networks)
{
    return std::any_of(rules.begin(), rules.end(),
            [&networks](const OnDemandRule& rule) { return onDemandRuleMatches(rule, networks); });
}

OnDemandTrigger::OnDemandTrigger(NetworkMonitor& monitor, Clock& clock, std::chrono::milliseconds debounce,
        QObject* parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_debounce(debounce)
    , m_networks(monitor.usableNetworks())
    , m_settle(clock)
{
    // Every change starts the quiet period again; destroying the trigger cancels it.
    connect(&m_monitor, &NetworkMonitor::changed, this,
            [this] { m_settle.start(m_debounce, [this] { settle(); }); });
}

void OnDemandTrigger::settle()
{
    std::vector<UsableNetwork> now = m_monitor.usableNetworks();
    // Networks are compared as whole values, so one that no longer equals its old entry counts as
    // new. A disappearance is recorded but not announced.
    const bool appeared = std::any_of(now.begin(), now.end(), [this](const UsableNetwork& network) {
        return std::find(m_networks.begin(), m_networks.end(), network) == m_networks.end();
    });
    // Replaced before the signal, so that a receiver calling networks() sees the new list.
    m_networks = std::move(now);
    if (appeared) {
        qCInfo(lcNetd) << "a usable network appeared";
        emit networkAppeared();
    }
}

} // namespace ravix::platform
