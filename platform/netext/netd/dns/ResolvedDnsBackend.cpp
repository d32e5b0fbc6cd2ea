/*
 * Sets a tunnel's DNS servers and domains on its network link through systemd-resolved's Manager
 * object on the system bus, and chooses between that and the resolv.conf backend. apply() turns
 * the settings into D-Bus structures and sends three blocking calls for the link's index. The
 * index stays in m_ifindex, which is all that revert() needs for its single RevertLink call. The
 * structures travel inside QVariants, so their types must be registered with Qt before the first
 * call; the constructor does that.
 */
#include "platform/netext/netd/dns/ResolvedDnsBackend.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QtEndian>

#include <net/if.h>
#include <sys/socket.h>

#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/dns/ResolvConfDnsBackend.h"
#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::platform {

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kInterface = "org.freedesktop.resolve1.Manager";
// Each call holds up the calling thread for at most this long, so an apply() whose three calls are
// all slow can take about 9 seconds.
constexpr int kCallTimeoutMs = 3000;

// One element of the SetLinkDNS array, (iay) on the bus: the address family, then the raw address
// in network byte order, 4 bytes for AF_INET and 16 for AF_INET6.
struct ResolvedAddress
{
    int family = 0;
    QByteArray address;
};

// One element of the SetLinkDomains array, (sb) on the bus. A routing-only domain steers queries
// to this link; the others also complete short host names.
struct ResolvedDomain
{
    QString domain;
    bool routingOnly = false;
};

} // namespace
} // namespace ravix::platform

Q_DECLARE_METATYPE(ravix::platform::ResolvedAddress)
Q_DECLARE_METATYPE(ravix::platform::ResolvedDomain)

namespace ravix::platform {

namespace {

// The order of the fields between begin and end is the wire format; operator>> must read them in
// the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedAddress& value)
{
    argument.beginStructure();
    argument << value.family << value.address;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedAddress& value)
{
    argument.beginStructure();
    argument >> value.family >> value.address;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedDomain& value)
{
    argument.beginStructure();
    argument << value.domain << value.routingOnly;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedDomain& value)
{
    argument.beginStructure();
    argument >> value.domain >> value.routingOnly;
    argument.endStructure();
    return argument;
}

class ResolvedDnsBackend final : public DnsBackend
{
public:
    ResolvedDnsBackend()
    {
        qDBusRegisterMetaType<ResolvedAddress>();
        qDBusRegisterMetaType<QList<ResolvedAddress>>();
        qDBusRegisterMetaType<ResolvedDomain>();
        qDBusRegisterMetaType<QList<ResolvedDomain>>();
    }

    ~ResolvedDnsBackend() override { revert(); }

    void apply(const DnsSettings& settings, const std::string& interfaceName) override
    {
        const int ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
        if (ifindex == 0)
            throw NetworkConfigError("if_nametoindex", errno, interfaceName);
        // Kept before the first call, so that revert() can still undo a link that was only partly
        // set when a later call throws.
        m_ifindex = ifindex;
        QList<ResolvedAddress> servers;
        for (const auto& server : settings.servers) {
            if (server.protocol() == QAbstractSocket::IPv4Protocol) {
                const quint32 raw = qToBigEndian(server.toIPv4Address());
                servers.append({AF_INET, QByteArray(reinterpret_cast<const char*>(&raw), 4)});
            } else {
                const Q_IPV6ADDR raw = server.toIPv6Address();
                servers.append({AF_INET6, QByteArray(reinterpret_cast<const char*>(raw.c), 16)});
            }
        }
        QList<ResolvedDomain> domains;
        // No match domains, or an empty one among them, means all queries: {"corp.example", ""}
        // gives the routing domains "corp.example" and ".".
        bool routesAll = settings.matchDomains.empty();
        for (const auto& domain : settings.matchDomains) {
            if (domain.empty())
                routesAll = true;
            else
                domains.append({QString::fromStdString(domain), true});
        }
        if (routesAll)
            domains.append({QStringLiteral("."), true}); // "~.": every query not claimed by a longer domain
        for (const auto& domain : settings.searchDomains)
            domains.append({QString::fromStdString(domain), false});

        call("SetLinkDNS", {ifindex, QVariant::fromValue(servers)});
        call("SetLinkDomains", {ifindex, QVariant::fromValue(domains)});
        // With split DNS this is false, which keeps queries that match none of the link's domains
        // away from the tunnel's servers.
        call("SetLinkDefaultRoute", {ifindex, routesAll});
    }

    void revert() override
    {
        if (m_ifindex == 0)
            return;
        try {
            // The index is cleared before the call goes out, so a failed revert is not tried again
            // by the destructor.
            call("RevertLink", {std::exchange(m_ifindex, 0)});
        } catch (const NetworkConfigError& error) {
            // The link is usually gone with the tunnel, and resolved forgets it by itself then.
            qCInfo(lcNetd) << "RevertLink:" << error.what();
        }
    }

private:
    void call(const char* method, const QVariantList& arguments)
    {
        QDBusMessage message =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(method));
        message.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw NetworkConfigError(method, 0,
                    reply.errorName().toStdString() + " " + reply.errorMessage().toStdString());
    }

    int m_ifindex = 0;
};

bool resolvedIsRunning()
{
    // Without a bus connection interface() is null, hence the order of the checks. A failed query
    // counts as not running.
    const QDBusConnection bus = QDBusConnection::systemBus();
    return bus.isConnected() && bus.interface()
            && bus.interface()->isServiceRegistered(QString::fromLatin1(kService));
}

} // namespace

std::unique_ptr<DnsBackend> makeResolvedDnsBackend()
{
    return std::make_unique<ResolvedDnsBackend>();
}

// A path given by the caller wins even when systemd-resolved is running.
std::unique_ptr<DnsBackend> makeDnsBackend(const QString& resolvConfPath, const QString& stateDirectory)
{
    if (!resolvConfPath.isEmpty())
        return makeResolvConfDnsBackend(resolvConfPath, resolvConfBackupPath(stateDirectory));
    if (resolvedIsRunning())
        return makeResolvedDnsBackend();
    return makeResolvConfDnsBackend(QStringLiteral("/etc/resolv.conf"), resolvConfBackupPath(stateDirectory));
}

} // namespace ravix::platform
