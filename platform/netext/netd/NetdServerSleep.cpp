/*
 * Holds the machine's sleep until the providers have answered, then wakes them on resume.
 * onAboutToSleep collects the supervisors whose sleep() returned true, and allowSleep follows when
 * the last one finishes, when the time bound runs out, or at once if none has to be awaited.
 */
#include "platform/netext/netd/NetdServer.h"

#include "platform/netext/wire/NetextLog.h"

// NetdServer relays the machine's sleep and wake to the running providers.

namespace ravix::platform {

void NetdServer::setSleepMonitor(std::unique_ptr<SleepMonitor> monitor)
{
    m_sleepMonitor = std::move(monitor);
    if (!m_sleepMonitor)
        return;
    connect(m_sleepMonitor.get(), &SleepMonitor::aboutToSleep, this, &NetdServer::onAboutToSleep);
    connect(m_sleepMonitor.get(), &SleepMonitor::resumed, this, &NetdServer::onResumed);
}

void NetdServer::onAboutToSleep()
{
    m_sleepWaiting.clear();
    for (auto& [key, supervisor] : m_supervisors) {
        if (supervisor->sleep())
            m_sleepWaiting.insert(supervisor);
    }
    if (m_sleepWaiting.empty()) {
        allowSleep();
        return;
    }
    m_sleepBound.start(m_options.sleepAnswerBound, [this] {
        qCInfo(lcNetd) << m_sleepWaiting.size()
                       << "provider(s) did not answer the sleep in time; sleeping anyway";
        allowSleep();
    });
}

void NetdServer::onSleepFinished(TunnelSupervisor* supervisor)
{
    // An answer that comes after the bound or a resume finds the set already cleared, erases
    // nothing and so does not allow sleep again.
    if (m_sleepWaiting.erase(supervisor) && m_sleepWaiting.empty())
        allowSleep();
}

void NetdServer::allowSleep()
{
    m_sleepBound.cancel();
    m_sleepWaiting.clear();
    if (m_sleepMonitor)
        m_sleepMonitor->allowSleep();
}

void NetdServer::onResumed()
{
    m_sleepBound.cancel();
    m_sleepWaiting.clear();
    for (auto& [key, supervisor] : m_supervisors)
        supervisor->wake();
}

} // namespace ravix::platform
