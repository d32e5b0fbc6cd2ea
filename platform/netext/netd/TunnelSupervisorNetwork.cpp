#include "platform/netext/netd/TunnelSupervisor.h"

#include <QFile>
#include <QLocalSocket>

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/files/AtomicFile.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/StepTimes.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelFrames.h"
#include "platform/netext/netd/OutsideRoutes.h"

// TunnelSupervisor's network: the provider's network settings, their journal and the kill switch's block.

namespace ravix::platform {

namespace {

// What the settings make the tunnel's: its addresses' networks, its routes but the default one (those the
// default route covers too), and its server.
std::vector<std::string> tunnelNetworksOf(const TunnelNetworkSettings& settings)
{
    std::vector<std::string> result;
    const auto add = [&result](const QHostAddress& address, int prefixLength) {
        std::string network = networkOf(address.toString().toStdString(), prefixLength);
        if (!network.empty())
            result.push_back(std::move(network));
    };
    for (const auto* addresses : {&settings.ipv4Addresses, &settings.ipv6Addresses}) {
        for (const auto& assignment : *addresses)
            add(assignment.address, assignment.prefixLength);
    }
    for (const auto* routes :
            {&settings.ipv4IncludedRoutes, &settings.ipv4CoveredRoutes, &settings.ipv6IncludedRoutes}) {
        for (const auto& route : *routes) {
            if (!route.isDefault())
                add(route.destination, route.prefixLength);
        }
    }
    if (!settings.tunnelRemoteAddress.isNull())
        add(settings.tunnelRemoteAddress,
                settings.tunnelRemoteAddress.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
    return result;
}

// For the step times only: whether the provider's next frame (its start's answer) comes while netd still
// works after its answer to the settings, and how much of that work "connected" then waits for. A thread
// watches the provider's socket, without reading it, until netd is done; none while step times are off.
class NextFrameWatch
{
public:
    explicit NextFrameWatch(const FramedSocket* link)
    {
        if (!lcSteps().isInfoEnabled() || !link || !link->socket())
            return;
        const int fd = static_cast<int>(link->socket()->socketDescriptor());
        m_done = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        if (fd < 0 || !m_done.isValid())
            return;
        m_since.start();
        m_thread = std::thread([this, fd] {
            pollfd watched[] = {{fd, POLLIN, 0}, {m_done.get(), POLLIN, 0}};
            while (::poll(watched, 2, -1) < 0 && errno == EINTR) {}
            if (watched[0].revents != 0)
                m_arrivedNs = m_since.nsecsElapsed();
        });
    }

    NextFrameWatch(const NextFrameWatch&) = delete;
    NextFrameWatch& operator=(const NextFrameWatch&) = delete;

    // netd is done.
    ~NextFrameWatch()
    {
        if (!m_thread.joinable())
            return;
        const qint64 doneNs = m_since.nsecsElapsed();
        (void)::eventfd_write(m_done.get(), 1);
        m_thread.join();
        const qint64 arrivedNs = m_arrivedNs;
        if (arrivedNs >= 0)
            StepTimes::note("settings: provider's next frame after the answer",
                    std::chrono::nanoseconds(arrivedNs));
        StepTimes::note("settings: netd's work after the provider's next frame",
                std::chrono::nanoseconds(arrivedNs >= 0 ? std::max<qint64>(0, doneNs - arrivedNs) : 0));
    }

private:
    UniqueFd m_done;
    QElapsedTimer m_since;
    std::atomic<qint64> m_arrivedNs{-1};
    std::thread m_thread;
};

// A tunnel of all networks keeps outside only what the block's rule for local networks lets out; the
// other routes asked for outside are refused, with a line each.
void limitOutsideRoutes(TunnelNetworkSettings& settings, const TunnelProfile& profile)
{
    const auto& protocol = profile.protocolConfiguration;
    if (!protocol || !protocol->includeAllNetworks
            || (settings.ipv4ExcludedRoutes.empty() && settings.ipv6ExcludedRoutes.empty()))
        return;
    const std::vector<LinkNetwork> links = readLinkNetworks();
    for (auto* routes : {&settings.ipv4ExcludedRoutes, &settings.ipv6ExcludedRoutes}) {
        if (routes->empty())
            continue;
        OutsideRoutes outside = outsideRoutes(*routes, links, protocol->excludeLocalNetworks);
        for (const std::string& refused : outside.refused)
            qCWarning(lcNetd).noquote()
                    << "a route outside the tunnel is refused, it goes through the tunnel:"
                    << QString::fromStdString(refused);
        *routes = std::move(outside.kept);
    }
}

} // namespace

void TunnelSupervisor::onNetworkSettings(std::int64_t requestId, const Json& json)
{
    bool answered = false;
    try {
        if (json.is_null()) {
            revertNetwork();
            dropTunnelDevice();
        } else {
            TunnelNetworkSettings settings = TunnelNetworkSettings::fromJson(json);
            // A provider without privileges has the one device made for it: settings for another link
            // (the uplink, loopback) would change that link as root and let everything out there past
            // the block.
            const std::string device = m_environment.tunnelDevice.toStdString();
            if (m_environment.identities && settings.interfaceName != device)
                throw WireError(WireErrorCode::BadRequest,
                        "the settings are for " + settings.interfaceName + ", not the tunnel device "
                                + device);
            limitOutsideRoutes(settings, m_profile);
            StepTimes steps;
            if (!m_configurator)
                m_configurator = m_environment.makeConfigurator();
            m_configurator->apply(settings);
            steps.mark("settings: addresses and routes");
            // The engine needs its device's addresses and routes, nothing more of ours: it finishes its
            // connect while the rest is done here. Nothing says connected before this returns (the
            // provider's start answer is read after it); until the block's rules name the device, what
            // the routes send into it is dropped.
            if (m_link)
                m_link->send(resultFrame(requestId));
            answered = true;
            NextFrameWatch watch(m_link); // its thread writes to it
            if (settings.dns) {
                if (!m_dns)
                    m_dns = m_environment.makeDns();
                m_dns->apply(*settings.dns, settings.interfaceName);
            } else if (m_dns) {
                m_dns->revert();
            }
            steps.mark("settings: dns");
            if (wantsBlock()) {
                m_tunnelInterface = settings.interfaceName;
                m_tunnelNetworks = tunnelNetworksOf(settings);
                m_tunnelServer = settings.tunnelRemoteAddress.isNull()
                        ? std::string()
                        : settings.tunnelRemoteAddress.toString().toStdString();
                holdBlock();
            }
            steps.mark("settings: kill switch rules");
            writeJournal();
            steps.mark("settings: journal");
        }
        if (m_link && !answered)
            m_link->send(resultFrame(requestId));
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "network settings failed:" << error.what();
        revertNetwork();
        dropTunnelDevice();
        if (!answered) {
            if (m_link)
                m_link->send(errorFrame(requestId, WireErrorCode::Internal, error.what()));
            return;
        }
        // Told they were applied, the provider cannot fail them any more: the tunnel ends as when the
        // provider cancels it for an error of its own.
        m_failedBeforeUp = !m_startCompleted;
        const bool stopping = m_stopRequested;
        if (m_process)
            beginStop(StopReason::ProviderFailed);
        m_stopRequested = stopping;
    }
}

QString TunnelSupervisor::journalPath() const
{
    if (m_environment.journalDirectory.isEmpty())
        return {};
    return m_environment.journalDirectory + "/" + QString::number(m_uid) + "-"
            + QString::fromStdString(m_profile.id) + ".json";
}

void TunnelSupervisor::writeJournal()
{
    const QString path = journalPath();
    if (path.isEmpty() || !m_configurator)
        return;
    try {
        // What it lists (routes, addresses) goes with a reboot: it must outlive netd, not a power loss.
        WriteRules rules{0600};
        rules.durable = false;
        writeFileAtomically(path, QByteArray::fromStdString(m_configurator->journal().dump()), rules);
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "journal:" << error.what(); // the tunnel works; only crash clean-up is lost
    }
}

void TunnelSupervisor::reassertRoutes()
{
    if (!m_configurator)
        return;
    const bool missing = !m_configurator->reassert();
    if (std::exchange(m_routesMissing, missing) == missing)
        return;
    if (m_startCompleted && (m_status == VPNStatus::Connected || m_status == VPNStatus::Reasserting))
        setStatus(missing || m_reasserting ? VPNStatus::Reasserting : VPNStatus::Connected);
}

void TunnelSupervisor::revertNetwork()
{
    m_routesMissing = false;
    if (const QString path = journalPath(); !path.isEmpty())
        QFile::remove(path);
    if (m_dns)
        m_dns->revert();
    if (m_configurator)
        m_configurator->revert();
}

bool TunnelSupervisor::wantsBlock() const
{
    const auto& protocol = m_profile.protocolConfiguration;
    return protocol && protocol->includeAllNetworks && m_environment.makeKillSwitch;
}

void TunnelSupervisor::holdBlock()
{
    if (!m_killSwitch)
        m_killSwitch = m_environment.makeKillSwitch();
    const auto& protocol = m_profile.protocolConfiguration;
    std::vector<std::string> networks = m_tunnelNetworks;
    std::vector<std::string> servers;
    if (!m_tunnelServer.empty())
        servers.push_back(m_tunnelServer);
    // A server named by its address is known before the first settings come.
    if (protocol && !protocol->serverAddress.empty()) {
        const std::string server = networkOf(protocol->serverAddress, 128);
        networks.push_back(server.empty() ? networkOf(protocol->serverAddress, 32) : server);
        if (networks.back().empty())
            networks.pop_back();
        else
            servers.push_back(networks.back().substr(0, networks.back().find('/')));
    }
    m_killSwitch->enable(KillSwitchRules{m_tunnelInterface, protocol && protocol->excludeLocalNetworks,
            networks, servers});
    if (!std::exchange(m_blocking, true))
        qCInfo(lcNetd).noquote() << "kill switch on for" << QString::fromStdString(m_profile.id);
}

void TunnelSupervisor::liftBlock()
{
    m_tunnelNetworks.clear();
    m_tunnelServer.clear();
    if (!std::exchange(m_blocking, false))
        return;
    m_killSwitch->disable();
    // A daemon that stops while this on-demand tunnel is wanted keeps the block for its next start, and
    // says so once.
    if (!m_killSwitch->keptInKernel())
        qCInfo(lcNetd).noquote() << "kill switch off for" << QString::fromStdString(m_profile.id);
}

void TunnelSupervisor::dropTunnelDevice()
{
    if (std::exchange(m_tunnelInterface, {}).empty() || !m_blocking)
        return;
    try {
        holdBlock();
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "kill switch:" << error.what(); // the block stays as it was
    }
}

} // namespace ravix::platform
