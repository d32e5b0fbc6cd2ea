/*
 * Starts tunnels for stored profiles that ask for on-demand connection, once through startOnDemand
 * and again whenever the trigger built in setNetworkMonitor reports a network. Both paths walk the
 * store member by member and catch errors per member, so a failure skips the rest of that member's
 * profiles but not the next member. The monitor also supplies the network test placed in the
 * supervisors' environment.
 */
#include "platform/netext/netd/NetdServer.h"

#include <algorithm>
#include <vector>

#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/ikev2/IKEv2CharonService.h"

// NetdServer's on-demand starts: at daemon start, and when a usable network appears.

namespace ravix::platform {

void NetdServer::setNetworkMonitor(std::unique_ptr<NetworkMonitor> monitor, Clock& clock,
        std::chrono::milliseconds debounce)
{
    // The trigger was built on a reference to the old monitor, so it has to go before that monitor
    // is replaced.
    m_onDemandTrigger.reset();
    m_networkMonitor = std::move(monitor);
    if (!m_networkMonitor) {
        m_options.environment.hasOnDemandNetwork = nullptr;
        return;
    }
    // Networks are read at each call, so the test follows the links as they change. It
    // dereferences the monitor, which is why the branch above clears it when there is none.
    m_options.environment.hasOnDemandNetwork = [this](const TunnelProfile& profile) {
        return onDemandRulesMatch(profile.onDemandRules, m_networkMonitor->usableNetworks());
    };
    m_onDemandTrigger = std::make_unique<OnDemandTrigger>(*m_networkMonitor, clock, debounce);
    // A route of the links that takes a tunnel's key, or a tunnel's route that went, is seen at once.
    connect(m_networkMonitor.get(), &NetworkMonitor::changed, this, [this] {
        for (const auto& entry : m_supervisors)
            entry.second->reassertRoutes();
    });
    connect(m_onDemandTrigger.get(), &OnDemandTrigger::networkAppeared, this, &NetdServer::onNetworkAppeared);
}

void NetdServer::onNetworkAppeared()
{
    const std::vector<UsableNetwork>& networks = m_onDemandTrigger->networks();
    // Asked afresh for each profile: if two profiles match, the first to be started holds back the
    // second as soon as it reports running, even when another member owns it.
    const auto anyRunning = [this] {
        return std::any_of(m_supervisors.begin(), m_supervisors.end(),
                [](const auto& entry) { return entry.second->isRunning(); });
    };
    for (const uid_t uid : m_store->members()) {
        try {
            for (const auto& profile : m_store->load(uid)) {
                const bool wanted = profile.isEnabled && profile.isOnDemandEnabled
                        && profile.protocolConfiguration
                        && onDemandRulesMatch(profile.onDemandRules, networks);
                if (!wanted)
                    continue;
                // One tunnel at a time: a network coming back never replaces a running tunnel.
                if (anyRunning() || m_ikev2->runsTunnelOtherThan(uid)) {
                    qCDebug(lcNetd).noquote() << "on-demand profile" << QString::fromStdString(profile.id)
                                              << "not started: another tunnel runs";
                    continue;
                }
                // The supervisor may have been made just for this attempt, so it is offered for
                // dropping if the start came to nothing.
                TunnelSupervisor* supervisor = supervisorFor(uid, profile);
                supervisor->startOnDemand();
                dropIfIdle(supervisor);
            }
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << "on-demand start for uid" << uid << "failed:" << error.what();
        }
    }
    // This pass starts nothing; it just logs why a matching IKEv2 profile stays down.
    for (const uid_t uid : m_store->ikev2Members()) {
        try {
            const auto profile = m_store->loadIKEv2(uid);
            if (profile && profile->isEnabled && profile->isOnDemandEnabled
                    && onDemandRulesMatch(profile->onDemandRules, networks)
                    && m_ikev2->status(uid) == VPNStatus::Disconnected)
                qCDebug(lcNetd) << "IKEv2 on-demand profile of uid" << uid
                                << "not started: its password comes only with the app's start";
        } catch (const std::exception& error) {
            qCDebug(lcNetd) << "IKEv2 profile of uid" << uid << "not read:" << error.what();
        }
    }
}

void NetdServer::startOnDemand()
{
    for (const uid_t uid : m_store->members()) {
        try {
            for (const auto& profile : m_store->load(uid)) {
                // A throwaway supervisor, built from the environment as it stands now, answers
                // whether the profile wants a start; the tunnel itself goes through startTunnel.
                TunnelSupervisor probe(uid, profile, m_options.environment);
                if (probe.wantsOnDemand())
                    startTunnel(uid, profile);
            }
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << "on-demand start for uid" << uid << "failed:" << error.what();
        }
    }
}

} // namespace ravix::platform
