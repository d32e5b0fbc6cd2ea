/*
 * Watches kernel link and route notifications and reports whether a usable interface exists once
 * changes have settled. Each batch from the monitor goes to handleChanges(), which records link
 * flags by interface index and, for a relevant change, starts the delayed report that ends in
 * fire(). Call ignoreInterface() before the interface's link is first seen, because it does not
 * take out flags already recorded.
 */
#include "openvpn_adapter/OpenVPNReachability.h"

#include <QPointer>

#include <linux/rtnetlink.h>
#include <net/if.h>

#include "openvpn_adapter/OpenVPNAdapterError.h"
#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

namespace {

constexpr unsigned kLowerUp = 1u << 16; // IFF_LOWER_UP, which <net/if.h> lacks
// Changes in other flags, such as promiscuous mode, are masked out and cause no report.
constexpr unsigned kRelevantLinkFlags = IFF_UP | IFF_RUNNING | kLowerUp;

} // namespace

OpenVPNReachability::OpenVPNReachability(platform::Clock& clock, std::chrono::milliseconds quietPeriod,
        QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_quietPeriod(quietPeriod)
    , m_report(clock)
{
}

OpenVPNReachability::~OpenVPNReachability()
{
    stopTracking();
}

void OpenVPNReachability::ignoreInterface(const QString& name)
{
    m_ignoredNames.insert(name);
    // An interface that does not exist yet has index 0; then only its name is kept, and noteLink()
    // learns the index when the link appears.
    if (const unsigned index = if_nametoindex(name.toLocal8Bit().constData()))
        m_ignoredIndexes.insert(static_cast<int>(index));
}

void OpenVPNReachability::startTracking(std::function<void(int status)> callback)
{
    // A second call while tracking replaces the callback but keeps the monitor.
    m_callback = std::move(callback);
    if (m_tracking)
        return;
    if (m_watchesSystem)
        openMonitor();
    // Set only after openMonitor(), which can throw: a failed start leaves tracking off, so a
    // later call tries again.
    m_tracking = true;
}

void OpenVPNReachability::stopTracking()
{
    m_tracking = false;
    m_report.cancel();
    m_monitor.reset();
}

int OpenVPNReachability::status() const
{
    for (auto it = m_linkFlags.cbegin(); it != m_linkFlags.cend(); ++it) {
        // Both bits are needed: an interface that is enabled but not running does not count.
        if ((it.value() & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
            return Reachable;
    }
    return NotReachable;
}

void OpenVPNReachability::openMonitor()
{
    QString reason;
    m_monitor = platform::makeRtnetlinkNetworkMonitor(reason);
    if (!m_monitor)
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("cannot watch the network: ") + reason, false);
    connect(m_monitor.get(), &platform::NetworkMonitor::notified, this, &OpenVPNReachability::handleChanges);
}

bool OpenVPNReachability::isIgnored(int interfaceIndex, const QString& name) const
{
    return name == QLatin1String("lo") || m_ignoredNames.contains(name)
            || m_ignoredIndexes.contains(interfaceIndex);
}

bool OpenVPNReachability::noteLink(const platform::NetlinkChange& change)
{
    if (m_ignoredNames.contains(change.interfaceName))
        m_ignoredIndexes.insert(change.interfaceIndex); // routes name it by index only
    if (isIgnored(change.interfaceIndex, change.interfaceName))
        return false;
    // Removing a link that was never recorded is no change.
    if (change.removed)
        return m_linkFlags.remove(change.interfaceIndex) > 0;
    const unsigned flags = change.linkFlags & kRelevantLinkFlags;
    const auto known = m_linkFlags.constFind(change.interfaceIndex);
    const bool changed = known == m_linkFlags.cend() || known.value() != flags;
    m_linkFlags.insert(change.interfaceIndex, flags);
    // Links from the initial dump fill the map without counting as changes. Later, going from up
    // and running to merely up counts, while a repeat of the same flags does not.
    return changed && !change.fromDump;
}

void OpenVPNReachability::handleChanges(const std::vector<platform::NetlinkChange>& changes)
{
    bool relevant = false;
    for (const auto& change : changes) {
        switch (change.kind) {
        case platform::NetlinkChange::Kind::Link:
            // noteLink() must stand before the "||": the other way round, one relevant change
            // would skip it for the remaining links and leave their flags stale.
            relevant = noteLink(change) || relevant;
            break;
        case platform::NetlinkChange::Kind::Route:
            // Local-table and non-unicast routes follow addresses and multicast, not the path.
            if (change.fromDump || change.routeTable != RT_TABLE_MAIN || change.routeType != RTN_UNICAST
                    || isIgnored(change.interfaceIndex, {}))
                break;
            relevant = true;
            break;
        case platform::NetlinkChange::Kind::Address:
            break; // the path follows the routes an address brings
        case platform::NetlinkChange::Kind::Overrun:
            // Notifications were lost, so a change has to be assumed.
            relevant = true;
            break;
        }
    }
    if (!relevant || !m_tracking)
        return;
    const QPointer self(this);
    m_report.start(m_quietPeriod, [self] {
        if (self)
            self->fire();
    });
}

void OpenVPNReachability::fire()
{
    if (!m_tracking || !m_callback)
        return;
    // Read now rather than when the change arrived, so a link that dropped and came back meanwhile
    // counts as up. An unchanged status is reported too, since a new route can move the path while
    // the links stay as they were.
    const int current = status();
    qCInfo(lcOpenVPN) << "network changed; reachability" << current;
    const auto callback = m_callback; // the callback may stop or restart tracking
    callback(current);
}

} // namespace ravix
