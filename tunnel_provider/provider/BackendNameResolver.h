#pragma once

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

#include "openvpn_adapter/ServerAddressCheck.h"

namespace ravix {

// Where the machine names its resolver, and where a stub resolver on loopback keeps the servers it asks.
struct ResolverFiles
{
    QString resolvConf = QStringLiteral("/etc/resolv.conf");
    // systemd-resolved's upstream list, then dnsmasq's (as its Debian package writes it).
    QStringList upstreamFiles = {QStringLiteral("/run/systemd/resolve/resolv.conf"),
            QStringLiteral("/run/dnsmasq/resolv.conf")};
};

// The "nameserver" addresses of resolv.conf text, in order.
std::vector<QHostAddress> nameserversIn(const QByteArray& resolvConf);

// Where resolv.conf names only servers on loopback (a stub resolver), the first upstream file's servers
// that are not; empty when resolv.conf names another server (the provider's own lookups reach it) or
// when no upstream file names one.
std::vector<QHostAddress> stubUpstreamServers(const ResolverFiles& files);

// Asks each server in turn for `name`'s IPv4 and then IPv6 address, from this process. Nullopt when
// none knows it.
QCoro::Task<std::optional<QHostAddress>> lookUpAt(QString name, std::vector<QHostAddress> servers);

// Every IPv4 and IPv6 address of `name`, each kind from the first of `servers` that answers.
QCoro::Task<HostLookupResult> lookUpAddressesAt(QString name, std::vector<QHostAddress> servers);

// How the engine's servers are looked up: behind a stub resolver on loopback, at its upstream servers
// from this process (the block lets the provider's own queries out, not the stub's), else by the
// system's resolver.
HostLookup engineHostLookup(ResolverFiles files);

// Sends the requests for a pinned host name to the address it was pinned to; the name stays the Host
// header and the name the TLS peer is checked against (and is told, SNI).
class PinnedNameNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT

public:
    using QNetworkAccessManager::QNetworkAccessManager;

    // The process's one, made on first use and kept by the application object: it outlives each provider,
    // so that a request in flight when its provider goes still ends with its answer.
    static PinnedNameNetworkAccess* shared();

    void pin(const QString& host, const QHostAddress& address);
    void unpin();

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
            QIODevice* outgoingData) override;

private:
    QString m_host;
    QHostAddress m_address;
};

} // namespace ravix
