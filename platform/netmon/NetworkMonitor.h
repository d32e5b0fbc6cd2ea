#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "platform/netmon/NetlinkChange.h"

namespace ravix::platform {

// The kind of link a usable network runs over, as an on-demand rule's interface match sees it.
enum class NetworkInterfaceType {
    Other,
    Ethernet,
    WiFi,
};

// A network the machine can reach the internet through: an up link that is not a tunnel, with a
// default route of the main table through it.
struct UsableNetwork
{
    int ifindex = 0;
    std::string name;
    NetworkInterfaceType type = NetworkInterfaceType::Other;

    bool operator==(const UsableNetwork&) const = default;
};

// Watches the machine's links, addresses and routes. notified() hands over every batch of notifications as
// read, the answers to the link dump taken at the start included (fromDump); changed() comes once per read of
// the socket that brought a real link or route change or an overrun, often in bursts. usableNetworks() reads
// the state as it is at the call. Callers debounce on their own clock. Main thread only.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkMonitor() override = default;

    virtual std::vector<UsableNetwork> usableNetworks() const = 0;

signals:
    void changed();
    void notified(const std::vector<ravix::platform::NetlinkChange>& changes);
};

// rtnetlink: link, IPv4/IPv6 address and route notifications of this network namespace. Null, with the
// system's reason in `error`, when the netlink socket cannot be opened or bound.
std::unique_ptr<NetworkMonitor> makeRtnetlinkNetworkMonitor(QString& error);

} // namespace ravix::platform
