#pragma once

#include <QObject>

#include <chrono>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netmon/NetworkMonitor.h"

namespace ravix::platform {

// The interfaceTypeMatch values of a connect rule.
enum class InterfaceTypeMatch : int {
    Any = 0,
    Ethernet = 1,
    WiFi = 2,
};

// Whether `rule` connects on one of `networks`: any usable network for Any, one of that link type
// otherwise. Values without a meaning here never match.
bool onDemandRuleMatches(const OnDemandRule& rule, const std::vector<UsableNetwork>& networks);
// Whether any of the profile's connect rules matches (the on-demand switch is not looked at).
bool onDemandRulesMatch(const std::vector<OnDemandRule>& rules, const std::vector<UsableNetwork>& networks);

// Turns a monitor's bursts of changes into "a network appeared": once the monitor has been quiet for
// `debounce`, the usable networks are read, and networkAppeared() comes when one is there that was not
// at the last reading. The first reading is taken at construction and never counts as an appearance.
// A link that keeps flapping faster than `debounce` triggers nothing until it settles.
class OnDemandTrigger : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultDebounce{1000};

    explicit OnDemandTrigger(NetworkMonitor& monitor, Clock& clock = Clock::system(),
            std::chrono::milliseconds debounce = kDefaultDebounce, QObject* parent = nullptr);

    // The usable networks at the last settled reading.
    const std::vector<UsableNetwork>& networks() const { return m_networks; }

signals:
    void networkAppeared();

private:
    void settle();

    NetworkMonitor& m_monitor;
    std::chrono::milliseconds m_debounce;
    std::vector<UsableNetwork> m_networks;
    DelayedCall m_settle;
};

} // namespace ravix::platform
