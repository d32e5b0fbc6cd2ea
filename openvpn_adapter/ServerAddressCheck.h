#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "openvpn_adapter/ClientProfileRules.h"
#include "openvpn_adapter/ProfileSanitizer.h"
#include "openvpn_adapter/ResolvedProfile.h"
#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"

namespace ravix {

// What a look-up of a server's or proxy's name found.
struct HostLookupResult
{
    std::vector<QHostAddress> addresses; // in the resolver's order of preference
    bool notFound = false;               // the name does not exist (else no address means no answer yet)
    QString error;                       // why none was found, for the log
};

// Looks `name` up and calls `done` once, on the event-loop thread, unless `context` is destroyed first.
using HostLookup = std::function<void(const QString& name, QObject* context,
        std::function<void(HostLookupResult)> done)>;

// The system's resolver (getaddrinfo: the hosts file, then DNS), as openvpn itself would ask it.
HostLookup systemHostLookup();

// Checks the addresses openvpn connects to, where the profile names a server or proxy by a host name. The
// names are looked up before openvpn starts and before each of its restarts (resolveServers): the
// servers' names, or where the profile reaches its servers through proxies, the proxies' names (the proxy
// looks up the server's). openvpn is handed the addresses in its profile, each checked, and uses them as
// they stand: whatever a name resolves to, and whenever, openvpn never connects to this machine
// (loopback, link-local, unspecified or one of its own addresses, read at each look-up) nor sends to a
// group of hosts (multicast or broadcast). A host of this machine's own networks may be a server or
// proxy: a proxy on the local network is common. A server with such an address is skipped with a line in
// the log; when every server of the profile was skipped, or a proxy has such an address, refused() ends
// the run. A name that cannot be looked up for now (no network, the tunnel's own resolver while it
// reconnects) keeps the addresses it had in this run, as openvpn keeps a server's address across its
// restarts; else it is asked again every 5 seconds for as long as the profile's resolv-retry allows.
// Each try takes a proxy's next address.
// Used on the event-loop thread only.
class ServerAddressCheck : public QObject
{
    Q_OBJECT

public:
    explicit ServerAddressCheck(platform::Clock& clock = platform::Clock::system(),
            QObject* parent = nullptr);

    void setLookup(HostLookup lookup);
    void setLocalAddresses(std::function<LocalAddresses()> read); // LocalAddresses::read unless told

    // `profile` names a server it reaches without a proxy, or a proxy, by a host name: resolveServers()
    // looks the names up before each try.
    static bool looksUpServers(const SanitizedProfile& profile);

    // A new engine run of `profile`: what the last run looked up is forgotten.
    void start(const SanitizedProfile& profile);
    // The run stops or restarts: a look-up still under way, or one waiting for its next try, is dropped.
    void abandonLookUps();

    // Looks up every server of the run's profile and checks each address, then hands what may be used
    // to resolved(): a server with an address that may never be used, or none, is left out (a name that
    // cannot be looked up for now keeps its addresses of before in this run); refused() where none is left.
    // Where the servers are reached through proxies, the proxies' names instead: resolved() has the one
    // address of each for this try, and a proxy that is unknown or has an address that may never be used ends
    // the run. Waits for a resolver as long as resolv-retry allows.
    void resolveServers();

signals:
    void resolved(const ravix::ServerAddresses& addresses);
    // No server of the profile can be used: the run must end. `refusedAddress`: a server or proxy has
    // an address it may never have, this machine's or a group's (else names were unknown or could not
    // be looked up, as openvpn fails too).
    void refused(const QString& reason, bool refusedAddress);

private:
    void onServersLookedUp(const std::map<std::string, HostLookupResult>& results);
    void onProxiesLookedUp(const std::map<std::string, HostLookupResult>& results);
    bool waitForResolver(); // no name could be looked up for now: again later, while resolv-retry allows
    // The name's addresses as looked up; where it could not be looked up for now, those of before.
    std::vector<QHostAddress> addressesOrBefore(const char* what, const std::string& host,
            const HostLookupResult& result) const;
    void refuse(const QString& reason);
    bool isCurrent(quint64 generation) const { return generation == m_generation; }

    platform::Clock& m_clock;
    HostLookup m_lookup;
    std::function<LocalAddresses()> m_readLocal;
    platform::DelayedCall m_retry;

    std::vector<ProfileServer> m_servers;
    std::optional<int> m_resolveRetrySeconds;
    bool m_randomHostname = false;
    bool m_viaProxies = false; // the servers are reached through proxies: the proxies' names are looked up

    quint64 m_generation = 0;                   // a newer look-up or abandonLookUps() retires one under way
    bool m_ended = false;                       // refused(): nothing more is looked up until start()
    bool m_refusedAddress = false;              // a name of this run resolved to this machine or a group
    std::map<std::string, std::size_t> m_turns; // per name: which of its addresses comes next
    std::map<std::string, std::vector<QHostAddress>> m_found;       // per name: its addresses last looked up
    std::optional<platform::Clock::TimePoint> m_serversFailedSince; // resolveServers() found none for now
};

} // namespace ravix
