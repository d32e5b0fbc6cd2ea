#pragma once

#include <QObject>

#include <memory>
#include <string>
#include <vector>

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

// Watches the machine's links and routes. changed() comes for every link or route change, often in
// bursts; usableNetworks() reads the state as it is at the call. Main thread only.
class NetworkMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkMonitor() override = default;

    virtual std::vector<UsableNetwork> usableNetworks() const = 0;

signals:
    void changed();
};

// rtnetlink: link and IPv4/IPv6 route notifications of this network namespace. Null (logged) when the
// netlink socket cannot be opened.
std::unique_ptr<NetworkMonitor> makeRtnetlinkNetworkMonitor();

} // namespace ravix::platform
