/*
 * Finds host addresses by asking chosen DNS servers directly, and can redirect requests for one
 * host name to a known address. The resolver files decide the route: when resolv.conf lists only
 * loopback servers, their upstream servers are read from other files and asked with QDnsLookup,
 * otherwise the system lookup is used. The lookups are coroutines that put one question at a time,
 * so a silent server delays those after it. The pinning class is separate from this and depends
 * only on the host and address last given to it.
 */
#include "tunnel_provider/provider/BackendNameResolver.h"

#include "platform/async/ApplicationShared.h"

#include <QCoreApplication>
#include <QDnsLookup>
#include <QFile>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <memory>

namespace ravix {

namespace {

constexpr std::chrono::seconds kLookupTimeout{10};

bool isLoopback(const QHostAddress& address)
{
    return address.isLoopback();
}

} // namespace

std::vector<QHostAddress> nameserversIn(const QByteArray& resolvConf)
{
    std::vector<QHostAddress> result;
    for (const QByteArray& rawLine : resolvConf.split('\n')) {
        // simplified() turns tabs and runs of blanks into single spaces, so the address is always
        // the second word. A line whose address does not parse is skipped.
        const QList<QByteArray> words = rawLine.simplified().split(' ');
        if (words.size() < 2 || words.at(0) != "nameserver")
            continue;
        QHostAddress address;
        if (address.setAddress(QString::fromLatin1(words.at(1))))
            result.push_back(address);
    }
    return result;
}

std::vector<QHostAddress> stubUpstreamServers(const ResolverFiles& files)
{
    const auto read = [](const QString& path) {
        QFile file(path);
        // A file that cannot be opened counts as one without servers, and at most 64 KiB are read.
        return file.open(QIODevice::ReadOnly) ? nameserversIn(file.read(64 * 1024))
                                              : std::vector<QHostAddress>();
    };
    const auto servers = read(files.resolvConf);
    // The empty test is needed because all_of is true for an empty list.
    if (servers.empty() || !std::all_of(servers.begin(), servers.end(), isLoopback))
        return {};
    for (const QString& path : files.upstreamFiles) {
        std::vector<QHostAddress> upstream;
        for (const auto& server : read(path)) {
            if (!server.isLoopback())
                upstream.push_back(server);
        }
        // The first file with a usable server wins; the lists are not merged.
        if (!upstream.empty())
            return upstream;
    }
    return {};
}

namespace {

// One question to one server: the finished lookup, or nothing when the server did not answer in time.
QCoro::Task<std::unique_ptr<QDnsLookup>> askServer(QDnsLookup::Type type, QString name, QHostAddress server)
{
    auto lookup = std::make_unique<QDnsLookup>(type, name, server);
    // Connected before the lookup starts, which may finish at once.
    auto finished = qCoro(lookup.get(), &QDnsLookup::finished, kLookupTimeout);
    lookup->lookup();
    if (!co_await finished) {
        lookup->abort();
        co_return std::unique_ptr<QDnsLookup>();
    }
    co_return lookup;
}

} // namespace

QCoro::Task<std::optional<QHostAddress>> lookUpAt(QString name, std::vector<QHostAddress> servers)
{
    // The address type is the outer loop, so with two servers both are asked for IPv4 before
    // either is asked for IPv6.
    for (const auto type : {QDnsLookup::A, QDnsLookup::AAAA}) {
        for (const auto& server : servers) {
            const auto lookup = co_await askServer(type, name, server);
            if (!lookup || lookup->error() != QDnsLookup::NoError)
                continue;
            for (const auto& record : lookup->hostAddressRecords()) {
                if (!record.value().isNull())
                    co_return record.value();
            }
        }
    }
    co_return std::nullopt;
}

QCoro::Task<HostLookupResult> lookUpAddressesAt(QString name, std::vector<QHostAddress> servers)
{
    HostLookupResult result;
    bool answered = false; // a server said the name has no such address, or does not exist
    // Each question may wait the full timeout: two silent servers cost 2 types × 2 servers × 10
    // seconds = 40 seconds.
    for (const auto type : {QDnsLookup::A, QDnsLookup::AAAA}) {
        for (const auto& server : servers) {
            const auto lookup = co_await askServer(type, name, server);
            if (!lookup) {
                result.error = QStringLiteral("no answer from %1").arg(server.toString());
                continue;
            }
            // NotFoundError is a real answer and ends the search for this type, whereas other
            // errors move on to the next server.
            if (lookup->error() != QDnsLookup::NoError && lookup->error() != QDnsLookup::NotFoundError) {
                result.error = lookup->errorString();
                continue;
            }
            answered = true;
            for (const auto& record : lookup->hostAddressRecords()) {
                if (!record.value().isNull())
                    result.addresses.push_back(record.value());
            }
            break;
        }
    }
    // When no server gave an answer, notFound stays false and error keeps the last failure, so
    // callers can tell an unknown name from unreachable servers.
    result.notFound = result.addresses.empty() && answered;
    if (result.notFound)
        result.error = QStringLiteral("unknown to the local resolver's upstream");
    co_return result;
}

HostLookup engineHostLookup(ResolverFiles files)
{
    return [files = std::move(files), system = systemHostLookup()](const QString& name, QObject* context,
                   std::function<void(HostLookupResult)> done) {
        // The files are read again for each lookup, so a changed resolver setup takes effect
        // without a new HostLookup.
        std::vector<QHostAddress> servers = stubUpstreamServers(files);
        if (servers.empty()) {
            system(name, context, std::move(done));
            return;
        }
        // Tying the task to context means done is not called once context has been destroyed.
        QCoro::connect(lookUpAddressesAt(name, std::move(servers)), context, std::move(done));
    };
}

PinnedNameNetworkAccess* PinnedNameNetworkAccess::shared()
{
    return platform::applicationShared<PinnedNameNetworkAccess>();
}

// There is one pin at a time: a second call replaces the first, also for other users of the shared
// object.
void PinnedNameNetworkAccess::pin(const QString& host, const QHostAddress& address)
{
    m_host = host;
    m_address = address;
}

void PinnedNameNetworkAccess::unpin()
{
    m_host.clear();
    m_address.clear();
}

QNetworkReply* PinnedNameNetworkAccess::createRequest(Operation op, const QNetworkRequest& request,
        QIODevice* outgoingData)
{
    QUrl url = request.url();
    // An empty m_host means nothing is pinned. Host names ignore case, hence the comparison.
    if (m_host.isEmpty() || url.host().compare(m_host, Qt::CaseInsensitive) != 0)
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    QNetworkRequest pinned(request);
    // port() is -1 when the URL names none, and the Host header is then the bare name; with port
    // 8443 it ends in ":8443".
    const int port = url.port();
    url.setHost(m_address.toString());
    pinned.setUrl(url);
    pinned.setRawHeader("Host", (port < 0 ? m_host : m_host + ':' + QString::number(port)).toUtf8());
    // Without this the TLS check would compare the certificate with the numeric address now in the
    // URL.
    pinned.setPeerVerifyName(m_host);
    return QNetworkAccessManager::createRequest(op, pinned, outgoingData);
}

} // namespace ravix
