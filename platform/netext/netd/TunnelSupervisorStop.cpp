#include "platform/netext/netd/TunnelSupervisor.h"

#include <QCoreApplication>

#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelFrames.h"

// TunnelSupervisor's stop path: stopping and killing the provider, its end, and the status it reports.

namespace ravix::platform {

void TunnelSupervisor::stop(StopReason reason)
{
    m_restartCall.cancel();
    m_waitingForNetwork = false;
    if (!m_process) {
        endGap();
        return;
    }
    beginStop(reason);
}

void TunnelSupervisor::beginStop(StopReason reason)
{
    m_stopRequested = true;
    if (m_status == VPNStatus::Disconnecting)
        return;
    setStatus(VPNStatus::Disconnecting);
    if (m_link)
        m_link->send(json::encode(StopFrame{.reason = static_cast<int>(reason)}));
    m_killCall.start(m_environment.stopGrace, [this] {
        if (m_process) {
            qCWarning(lcNetd) << "provider did not stop in time; killing it";
            m_process->kill();
        }
    });
}

QPointer<QProcess> TunnelSupervisor::killNow()
{
    QPointer<QProcess> killed;
    m_restartCall.cancel();
    m_waitingForNetwork = false;
    m_sleepRequestId = 0; // shutdown: nobody waits any more
    m_startTimer.stop();
    m_killCall.cancel();
    if (QProcess* process = std::exchange(m_process, nullptr)) {
        m_stopRequested = true;
        process->disconnect(this);
        process->kill();
        // Reaped when it is gone: deleting a running QProcess would wait for it here. Meanwhile the
        // application object holds it, so that one still dying when the process ends is reaped then.
        QCoreApplication* app = QCoreApplication::instance();
        process->setParent(app && app->thread() == process->thread() ? app : nullptr);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        killed = process;
    }
    releaseSandbox(); // a device the dying engine still holds goes at the next start's sweep
    revertNetwork();
    m_tunnelInterface.clear();
    liftBlock();
    answerAllMessages();
    return killed;
}

void TunnelSupervisor::onProcessFinished()
{
    QProcess* process = std::exchange(m_process, nullptr);
    m_killCall.cancel();
    m_startTimer.stop();
    qCInfo(lcNetd).noquote() << "provider of" << QString::fromStdString(m_profile.id) << "ended, exit code"
                             << process->exitCode();
    process->deleteLater();
    if (m_link) {
        m_link->close();
        m_link->deleteLater();
    }
    releaseSandbox();
    revertNetwork();
    answerAllMessages();
    endSleep(); // a provider that is gone cannot hold the sleep back
    const bool wasStable =
            m_startCompleted && m_environment.clock->now() - m_connectedAt >= m_environment.stableConnection;
    m_startCompleted = false;
    m_reasserting = false;
    m_connectedDate.reset();
    const bool onDemand = !m_stopRequested && wantsOnDemand();
    const bool restarts = onDemand && !m_failedBeforeUp;
    if (onDemand && m_failedBeforeUp) {
        qCWarning(lcNetd).noquote() << "no on-demand restart of" << QString::fromStdString(m_profile.id)
                                    << "after its provider's error before it was up; it starts again with"
                                    << "a network that appears later, or when it is started";
    }
    if (restarts && m_blocking) {
        dropTunnelDevice();
        setStatus(VPNStatus::Connecting); // the block holds through the gap the restart closes
    } else if (onDemand && m_blocking) {
        // Ended, but still wanted on demand: nothing leaves in the clear until a later network starts it
        // again, or the member stops it or turns on-demand off.
        dropTunnelDevice();
        setStatus(VPNStatus::Disconnected);
        m_waitingForNetwork = true;
    } else {
        m_tunnelInterface.clear();
        endGap();
    }
    if (restarts) {
        if (wasStable)
            m_restartDelay = m_environment.firstRestartDelay;
        scheduleRestart();
    }
    if (!m_process && !m_restartCall.isPending())
        emit finished();
}

void TunnelSupervisor::endGap()
{
    // Disconnected first: traffic flows again only once the status says so.
    setStatus(VPNStatus::Disconnected);
    liftBlock();
}

void TunnelSupervisor::answerAllMessages()
{
    auto pending = std::move(m_messages);
    m_messages.clear();
    for (auto& [id, message] : pending)
        message.reply(std::nullopt);
}

void TunnelSupervisor::setStatus(VPNStatus status)
{
    if (status == VPNStatus::Connected && m_routesMissing)
        status = VPNStatus::Reasserting;
    if (m_status == status)
        return;
    m_status = status;
    qCInfo(lcNetd).noquote() << "tunnel" << QString::fromStdString(m_profile.id) << vpnStatusName(status);
    emit statusChanged();
}

} // namespace ravix::platform
