#include "openvpn_adapter/OpenVPNReachability.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterError.h"
#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

namespace {

constexpr unsigned kLowerUp = 1u << 16; // IFF_LOWER_UP, which <net/if.h> lacks
constexpr unsigned kRelevantLinkFlags = IFF_UP | IFF_RUNNING | kLowerUp;
constexpr std::size_t kReceiveBuffer = 65536;

} // namespace

OpenVPNReachability::OpenVPNReachability(platform::Clock& clock, std::chrono::milliseconds quietPeriod, QObject* parent)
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
    if (const unsigned index = if_nametoindex(name.toLocal8Bit().constData()))
        m_ignoredIndexes.insert(static_cast<int>(index));
}

void OpenVPNReachability::startTracking(std::function<void(int status)> callback)
{
    m_callback = std::move(callback);
    if (m_tracking)
        return;
    if (m_watchesSystem)
        openSocket();
    m_tracking = true;
}

void OpenVPNReachability::stopTracking()
{
    m_tracking = false;
    m_report.cancel();
    closeSocket();
}

int OpenVPNReachability::status() const
{
    for (auto it = m_linkFlags.cbegin(); it != m_linkFlags.cend(); ++it) {
        if ((it.value() & (IFF_UP | IFF_RUNNING)) == (IFF_UP | IFF_RUNNING))
            return Reachable;
    }
    return NotReachable;
}

void OpenVPNReachability::openSocket()
{
    m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    socklen_t length = sizeof local;
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        closeSocket();
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("cannot watch the network: ") + reason, false);
    }
    m_port = local.nl_pid;

    // Learn the links as they are now, so that only real changes count.
    struct
    {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_socket, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        qCWarning(lcOpenVPN) << "link dump request failed:" << std::strerror(errno);

    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &OpenVPNReachability::readSocket);
}

void OpenVPNReachability::closeSocket()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}

void OpenVPNReachability::readSocket()
{
    QByteArray buffer(kReceiveBuffer, Qt::Uninitialized);
    for (;;) {
        const auto n = recv(m_socket, buffer.data(), static_cast<size_t>(buffer.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            // The kernel dropped notifications: something changed that we did not see.
            NetlinkChange overrun;
            overrun.kind = NetlinkChange::Kind::Overrun;
            handleChanges({overrun});
            continue;
        }
        if (n <= 0)
            return;
        handleChanges(NetlinkChange::parse(buffer.left(n), m_port));
        if (m_socket < 0)
            return; // stopped from the callback
    }
}

bool OpenVPNReachability::isIgnored(int interfaceIndex, const QString& name) const
{
    return name == QLatin1String("lo") || m_ignoredNames.contains(name) || m_ignoredIndexes.contains(interfaceIndex);
}

bool OpenVPNReachability::noteLink(const NetlinkChange& change)
{
    if (m_ignoredNames.contains(change.interfaceName))
        m_ignoredIndexes.insert(change.interfaceIndex); // routes name it by index only
    if (isIgnored(change.interfaceIndex, change.interfaceName))
        return false;
    if (change.removed)
        return m_linkFlags.remove(change.interfaceIndex) > 0;
    const unsigned flags = change.linkFlags & kRelevantLinkFlags;
    const auto known = m_linkFlags.constFind(change.interfaceIndex);
    const bool changed = known == m_linkFlags.cend() || known.value() != flags;
    m_linkFlags.insert(change.interfaceIndex, flags);
    return changed && !change.fromDump;
}

void OpenVPNReachability::handleChanges(const std::vector<NetlinkChange>& changes)
{
    bool relevant = false;
    for (const auto& change : changes) {
        switch (change.kind) {
        case NetlinkChange::Kind::Link:
            relevant = noteLink(change) || relevant;
            break;
        case NetlinkChange::Kind::Route:
            // Local-table and non-unicast routes follow addresses and multicast, not the path.
            if (change.fromDump || change.routeTable != RT_TABLE_MAIN || change.routeType != RTN_UNICAST
                    || isIgnored(change.interfaceIndex, {}))
                break;
            relevant = true;
            break;
        case NetlinkChange::Kind::Overrun:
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
    const int current = status();
    qCInfo(lcOpenVPN) << "network changed; reachability" << current;
    const auto callback = m_callback; // the callback may stop or restart tracking
    callback(current);
}

} // namespace ravix
