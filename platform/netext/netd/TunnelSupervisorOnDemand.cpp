/*
 * Brings a tunnel back after its provider has ended, while its profile still wants it on demand.
 * scheduleRestart() arms the timer; when it fires, onRestartDue() starts the tunnel, waits another
 * round or parks it until startOnDemand(). updateProfile() drops a pending restart or a block the
 * new profile no longer asks for.
 */
#include "platform/netext/netd/TunnelSupervisor.h"

#include <algorithm>

#include "platform/netext/wire/NetextLog.h"

// TunnelSupervisor's on-demand restarts: when they are wanted, their back-off and the wait for a network.

namespace ravix::platform {

void TunnelSupervisor::onRestartDue()
{
    if (!wantsOnDemand() || m_process)
        return;
    if (m_environment.otherMemberTunnelRuns && m_environment.otherMemberTunnelRuns(m_uid)) {
        qCInfo(lcNetd).noquote() << "on-demand restart of" << QString::fromStdString(m_profile.id)
                                 << "waits: another member's tunnel is running";
        scheduleRestart();
        return;
    }
    if (m_environment.hasOnDemandNetwork && !m_environment.hasOnDemandNetwork(m_profile)) {
        // Parked with its back-off until startOnDemand(): a network coming and going cannot reset it.
        qCInfo(lcNetd).noquote() << "on-demand restart of" << QString::fromStdString(m_profile.id)
                                 << "waits for a network";
        m_waitingForNetwork = true;
        return;
    }
    restartNow();
}

void TunnelSupervisor::restartNow()
{
    qCInfo(lcNetd).noquote() << "on-demand restart of" << QString::fromStdString(m_profile.id);
    try {
        start();
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "on-demand restart failed:" << error.what(); // start() scheduled the next one
    }
}

void TunnelSupervisor::startOnDemand()
{
    if (!wantsOnDemand() || m_process)
        return;
    restartNow();
}

void TunnelSupervisor::updateProfile(TunnelProfile profile)
{
    m_profile = std::move(profile);
    if (!wantsOnDemand()) {
        m_restartCall.cancel();
        m_waitingForNetwork = false;
    }
    if (!m_process) {
        // With no provider running the block only bridges the gap to a later start, so it goes
        // once the profile wants no restart or no block.
        if (!wantsOnDemand() || !wantsBlock())
            endGap();
        return;
    }
    // A running tunnel's block follows the saved profile.
    if (!wantsBlock()) {
        liftBlock();
        return;
    }
    try {
        // Builds the rules anew from m_profile, so a changed server address or local networks
        // choice reaches the running tunnel.
        holdBlock();
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "kill switch:" << error.what();
    }
}

bool TunnelSupervisor::wantsOnDemand() const
{
    return m_profile.isEnabled && m_profile.isOnDemandEnabled && m_profile.hasConnectOnDemandRule()
            && m_profile.protocolConfiguration.has_value();
}

void TunnelSupervisor::scheduleRestart()
{
    qCInfo(lcNetd) << "on-demand restart in" << m_restartDelay.count() << "ms";
    m_restartCall.start(m_restartDelay, [this] { onRestartDue(); });
    // Doubled after the timer took the current value: from 1000 ms with a maximum of 5000, the
    // waits are 1000, 2000, 4000, 5000. onProcessFinished() resets it after a stable connection.
    m_restartDelay = std::min(m_restartDelay * 2, m_environment.maxRestartDelay);
}

} // namespace ravix::platform
