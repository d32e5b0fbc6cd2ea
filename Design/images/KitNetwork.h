#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

#include <chrono>
#include <functional>

class QQmlEngine;

namespace ravix {

// Looks `host` up and calls `done` once with its addresses (none when it has none), on `context`'s thread,
// unless `context` is destroyed first.
using ImageHostLookup = std::function<void(const QString& host, QObject* context,
        std::function<void(const QList<QHostAddress>& addresses)> done)>;

// The kit's network access for remote images: GET over https only, at most 60 seconds per transfer, no
// cookies, no credentials, at most maxRedirects redirects, each to https. A request for any other remote
// scheme fails at once without touching the network; local schemes (file, qrc, data) are the engine's own
// business and pass.
//
// Images reach only the internet: the host's name is looked up here, every address it has is checked
// (mayConnectTo), and the connection goes to exactly the address checked, the TLS server name and the
// Host field still the name's; after a redirect the new host is looked up and checked again. A name with
// any address that may not be reached is refused whole, before any connection.
class KitNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds transferTimeout{60000};
    static constexpr int maxRedirects = 5;

    explicit KitNetworkAccessManager(QObject* parent = nullptr);

    // An address a remote image may come from: https with a host.
    static bool isAllowedRemoteUrl(const QUrl& url);

    // An address out on the internet: not loopback, unspecified, private, shared (carrier-grade NAT),
    // link-local, unique local, multicast, broadcast, reserved, documentation or benchmarking; an IPv4
    // address in an IPv6 form (mapped, NAT64) is judged as the IPv4 address it holds.
    static bool isPublicAddress(const QHostAddress& address);
    // `address` is public and neither one of this machine's own nor on one of its links' networks (read
    // at each call); or a test allowed it with its port.
    static bool mayConnectTo(const QHostAddress& address, quint16 port);
    // Looks `host` up as the checked requests do (an address literal as itself; the test lookup if set) and
    // calls `done` once, on `context`'s thread, with its addresses (none when it has none).
    static void lookUpHost(const QString& host, QObject* context,
            std::function<void(const QList<QHostAddress>& addresses)> done);

    // For tests, process-wide: names are looked up with `lookup` (empty: the system's resolver again),
    // and `address`:`port` counts as an image host on the internet (a local server standing for one).
    static void setLookupForTesting(ImageHostLookup lookup);
    static void allowForTesting(const QHostAddress& address, quint16 port);

    // The manager of the main thread, made on first use.
    static KitNetworkAccessManager& shared();

    // Gives a QML engine's remote images this access; call before the engine loads anything.
    static void install(QQmlEngine& engine);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
            QIODevice* outgoingData = nullptr) override;

private:
    QNetworkAccessManager* m_direct; // connects to the checked addresses, through no proxy
};

class KitNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager* create(QObject* parent) override { return new KitNetworkAccessManager(parent); }
};

} // namespace ravix
