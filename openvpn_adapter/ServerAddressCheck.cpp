#include "openvpn_adapter/ServerAddressCheck.h"

#include <QHostInfo>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>

#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

namespace {

using namespace std::chrono_literals;

// openvpn's own pause between look-ups of a name it cannot resolve yet.
constexpr std::chrono::seconds kLookupRetry = 5s;
// openvpn prepends 6 random bytes in hex for remote-random-hostname.
constexpr int kRandomLabelBytes = 6;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// A port as an answer may carry it: digits or a service's name, never a blank that would add an
// argument to the command.
bool isPort(const QString& port)
{
    return !port.isEmpty() && port.size() <= 32 && std::all_of(port.begin(), port.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('-');
    });
}

QString randomLabel()
{
    QByteArray bytes(kRandomLabelBytes, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

bool ofFamily(const QHostAddress& address, int family)
{
    return family == 0 || (family == 4) == (address.protocol() == QAbstractSocket::IPv4Protocol);
}

// Why `host` may never be used: the first of its addresses that reaches this machine or a group of
// hosts. One is enough: the name's holder chose it. Empty when none does.
QString neverUsed(const LocalAddresses& local, const QString& host,
        const std::vector<QHostAddress>& addresses)
{
    for (const QHostAddress& address : addresses) {
        if (local.reachesThisMachine(address))
            return QStringLiteral("%1 reaches this machine (%2)").arg(host, address.toString());
        if (local.isGroupAddress(address))
            return QStringLiteral("%1 is a multicast or broadcast address (%2)")
                    .arg(host, address.toString());
    }
    return {};
}

} // namespace

HostLookup systemHostLookup()
{
    return [](const QString& name, QObject* context, std::function<void(HostLookupResult)> done) {
        QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo& info) {
            HostLookupResult result;
            const QList<QHostAddress> addresses = info.addresses();
            result.addresses.assign(addresses.begin(), addresses.end());
            result.notFound = info.error() == QHostInfo::HostNotFound;
            if (info.error() != QHostInfo::NoError)
                result.error = info.errorString();
            done(std::move(result));
        });
    };
}

ServerAddressCheck::ServerAddressCheck(platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_lookup(systemHostLookup())
    , m_readLocal([] { return LocalAddresses::read(); })
    , m_retry(clock)
{
}

void ServerAddressCheck::setLookup(HostLookup lookup)
{
    m_lookup = std::move(lookup);
}

void ServerAddressCheck::setLocalAddresses(std::function<LocalAddresses()> read)
{
    m_readLocal = std::move(read);
}

bool ServerAddressCheck::looksUpServers(const SanitizedProfile& profile)
{
    const auto named = [](const std::string& host) { return LocalAddresses::numericAddresses(host).empty(); };
    const bool viaProxies = profile.usesProxies();
    return std::any_of(profile.servers.begin(), profile.servers.end(), [&](const ProfileServer& server) {
        return viaProxies ? server.proxy && named(server.proxy->host) : named(server.host);
    });
}

void ServerAddressCheck::resolveServers()
{
    abandonQuestion();
    if (m_ended)
        return;
    std::vector<std::string> names;
    for (const auto& server : m_servers) {
        if (m_viaProxies && !server.proxy)
            continue; // named by its address (a name beside proxies is refused with the profile)
        const std::string& host = m_viaProxies ? server.proxy->host : server.host;
        if (LocalAddresses::numericAddresses(host).empty()
                && std::find(names.begin(), names.end(), host) == names.end())
            names.push_back(host);
    }
    struct Pending
    {
        std::size_t left = 0;
        std::map<std::string, HostLookupResult> results;
    };
    const auto pending = std::make_shared<Pending>();
    pending->left = names.size();
    if (names.empty()) {
        onServersLookedUp({});
        return;
    }
    const quint64 generation = m_generation;
    const QPointer self(this);
    for (const auto& host : names) {
        QString name = text(host);
        if (m_randomHostname && !m_viaProxies)
            name = randomLabel() + QLatin1Char('.') + name; // as openvpn does, to get past DNS caches
        m_lookup(name, this, [self, generation, pending, host](HostLookupResult result) {
            if (!self || !self->isCurrent(generation))
                return;
            pending->results[host] = std::move(result);
            if (--pending->left == 0)
                self->onServersLookedUp(pending->results);
        });
    }
}

void ServerAddressCheck::onServersLookedUp(const std::map<std::string, HostLookupResult>& results)
{
    if (m_viaProxies) {
        onProxiesLookedUp(results);
        return;
    }
    const LocalAddresses local = m_readLocal();
    ServerAddresses usable;
    QStringList skipped;
    bool noAnswer = false; // a name could not be looked up for now, and had no addresses before
    std::vector<std::string> seen;
    for (const auto& server : m_servers) {
        const std::string& host = server.host;
        if (std::find(seen.begin(), seen.end(), host) != seen.end())
            continue;
        seen.push_back(host);
        std::vector<QHostAddress> addresses;
        for (const QHostAddress& address : LocalAddresses::numericAddresses(host)) {
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address); // one a socket type
        }
        const bool named = addresses.empty();
        HostLookupResult result;
        if (named) {
            if (const auto found = results.find(host); found != results.end())
                result = found->second;
            addresses = addressesOrBefore("server", host, result);
        }
        QString why = neverUsed(local, text(host), addresses);
        if (!why.isEmpty()) {
            m_refusedAddress = true;
        } else if (addresses.empty()) {
            const QString error = result.error.isEmpty() ? QStringLiteral("no address") : result.error;
            why = result.notFound ? QStringLiteral("%1 is unknown: %2").arg(text(host), error)
                                  : QStringLiteral("%1 could not be looked up: %2").arg(text(host), error);
            noAnswer = noAnswer || !result.notFound;
        }
        if (!why.isEmpty()) {
            qCWarning(lcOpenVPN).noquote() << "server skipped:" << why;
            skipped.append(why);
            continue;
        }
        if (named) {
            m_found[host] = addresses;
            for (const QHostAddress& address : addresses)
                qCInfo(lcOpenVPN).noquote() << "server" << text(host) << "at" << address.toString();
        }
        usable[host] = std::move(addresses);
    }
    if (!usable.empty()) {
        m_serversFailedSince.reset();
        emit resolved(usable);
        return;
    }
    // No server for now: wait for a resolver as openvpn would, while resolv-retry allows.
    if (noAnswer && !m_refusedAddress && waitForResolver())
        return;
    refuse(QStringLiteral("no server of the profile can be used: ") + skipped.join(QStringLiteral("; ")));
}

void ServerAddressCheck::onProxiesLookedUp(const std::map<std::string, HostLookupResult>& results)
{
    const LocalAddresses local = m_readLocal();
    ServerAddresses chosen; // per proxy name: its address for this try
    QStringList unanswered;
    for (const auto& [host, result] : results) {
        std::vector<QHostAddress> addresses = addressesOrBefore("proxy", host, result);
        if (const QString why = neverUsed(local, text(host), addresses); !why.isEmpty()) {
            m_refusedAddress = true;
            refuse(QStringLiteral("the proxy ") + why);
            return;
        }
        const QString error = result.error.isEmpty() ? QStringLiteral("no address") : result.error;
        if (addresses.empty() && result.notFound) {
            refuse(QStringLiteral("the proxy %1 is unknown: %2").arg(text(host), error));
            return;
        }
        if (addresses.empty()) {
            unanswered.append(QStringLiteral("%1: %2").arg(text(host), error));
            continue;
        }
        m_found[host] = addresses;
        // Each try takes the name's next address, as openvpn goes through a name's addresses.
        QHostAddress address = addresses[m_turns[host]++ % addresses.size()];
        address.setScopeId({});
        qCInfo(lcOpenVPN).noquote() << "proxy" << text(host) << "at" << address.toString();
        chosen[host] = {address};
    }
    if (unanswered.isEmpty()) {
        m_serversFailedSince.reset();
        emit resolved(chosen);
        return;
    }
    if (waitForResolver())
        return;
    refuse(QStringLiteral("the proxy could not be looked up: ") + unanswered.join(QStringLiteral("; ")));
}

std::vector<QHostAddress> ServerAddressCheck::addressesOrBefore(const char* what, const std::string& host,
        const HostLookupResult& result) const
{
    if (!result.addresses.empty() || result.notFound)
        return result.addresses;
    const auto before = m_found.find(host);
    if (before == m_found.end())
        return {};
    qCInfo(lcOpenVPN).noquote() << what << text(host) << "could not be looked up (" << result.error
                                << "); its addresses of before are used";
    return before->second;
}

bool ServerAddressCheck::waitForResolver()
{
    if (!m_serversFailedSince)
        m_serversFailedSince = m_clock.now();
    const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(m_clock.now() - *m_serversFailedSince);
    if (m_resolveRetrySeconds && waited.count() + kLookupRetry.count() > *m_resolveRetrySeconds)
        return false;
    qCInfo(lcOpenVPN).noquote() << (m_viaProxies ? "no proxy" : "no server") << "could be looked up; again in"
                                << kLookupRetry.count() << "seconds";
    const QPointer self(this);
    const quint64 generation = m_generation;
    m_retry.start(kLookupRetry, [self, generation] {
        if (self && self->isCurrent(generation))
            self->resolveServers();
    });
    return true;
}

void ServerAddressCheck::start(const SanitizedProfile& profile)
{
    abandonQuestion();
    m_servers = profile.servers;
    m_resolveRetrySeconds = profile.resolveRetrySeconds;
    m_randomHostname = profile.randomHostname;
    m_viaProxies = profile.usesProxies();
    m_ended = false;
    m_skipped.clear();
    m_refusedAddress = false;
    m_turns.clear();
    m_found.clear();
    m_serversFailedSince.reset();
}

void ServerAddressCheck::abandonQuestion()
{
    ++m_generation;
    m_retry.cancel();
}

void ServerAddressCheck::askedForRemote(const QString& question)
{
    abandonQuestion();
    if (m_ended)
        return;
    // "<host>,<port>,<proto>": the host holds no comma, an IPv6 address no comma either
    const auto protoAt = question.lastIndexOf(QLatin1Char(','));
    const auto portAt = protoAt <= 0 ? -1 : question.lastIndexOf(QLatin1Char(','), protoAt - 1);
    if (portAt <= 0) {
        refuse(QStringLiteral("openvpn asked for a server in a form the adapter does not know: %1")
                        .arg(question));
        return;
    }
    Question asked;
    asked.host = question.left(portAt).toStdString();
    asked.port = question.mid(portAt + 1, protoAt - portAt - 1);
    const QString proto = question.mid(protoAt + 1);
    asked.family = proto.contains(QLatin1Char('4')) ? Family::IPv4
            : proto.contains(QLatin1Char('6'))      ? Family::IPv6
                                                    : Family::Any;
    resolve(std::move(asked));
}

void ServerAddressCheck::askedForProxy(const QString& question)
{
    abandonQuestion();
    if (m_ended)
        return;
    // "<n>,<TCP|UDP>,<host>": n counts openvpn's connection list from 1, after any remote-random
    const QStringList fields = question.split(QLatin1Char(','));
    if (fields.size() < 3) {
        refuse(QStringLiteral("openvpn asked for a proxy in a form the adapter does not know: %1")
                        .arg(question));
        return;
    }
    bool numbered = false;
    const int number = fields.at(0).toInt(&numbered);
    const std::string host = fields.mid(2).join(QLatin1Char(',')).toStdString();
    const ProfileServer* server = nullptr;
    if (numbered && number >= 1 && static_cast<std::size_t>(number) <= m_servers.size()
            && m_servers[static_cast<std::size_t>(number) - 1].host == host) {
        server = &m_servers[static_cast<std::size_t>(number) - 1];
    } else {
        const auto found = std::find_if(m_servers.begin(), m_servers.end(),
                [&](const ProfileServer& s) { return s.host == host; });
        server = found == m_servers.end() ? nullptr : &*found;
    }
    if (!server) {
        refuse(QStringLiteral("openvpn asked for the proxy of a server the profile does not name: %1")
                        .arg(text(host)));
        return;
    }
    if (!server->proxy) {
        // Reached directly: the profile names it by its address, which was checked with the profile.
        emit answer(QStringLiteral("proxy NONE"));
        return;
    }
    Question asked;
    asked.proxy = true;
    asked.host = server->proxy->host;
    asked.port = text(server->proxy->port);
    asked.profileProxy = server->proxy;
    resolve(std::move(asked));
}

void ServerAddressCheck::resolve(Question question)
{
    if (!isPort(question.port)) {
        refuse(QStringLiteral("openvpn asked for %1 at port \"%2\", which the adapter does not take")
                        .arg(text(question.host), question.port));
        return;
    }
    const quint64 generation = m_generation;
    const auto numeric = LocalAddresses::numericAddresses(question.host);
    if (!numeric.empty()) {
        HostLookupResult given;
        given.addresses = numeric;
        onLookedUp(std::move(question), given);
        return;
    }
    QString name = text(question.host);
    if (m_randomHostname && !question.proxy)
        name = randomLabel() + QLatin1Char('.') + name; // as openvpn does, to get past DNS caches
    const QPointer self(this);
    m_lookup(name, this, [self, generation, question](HostLookupResult result) {
        if (self && self->isCurrent(generation))
            self->onLookedUp(question, result);
    });
}

void ServerAddressCheck::onLookedUp(Question question, const HostLookupResult& result)
{
    const QString what = question.proxy ? QStringLiteral("proxy") : QStringLiteral("server");
    const QString host = text(question.host);
    const LocalAddresses local = m_readLocal();
    if (const QString why = neverUsed(local, host, result.addresses); !why.isEmpty()) {
        m_refusedAddress = true;
        if (question.proxy)
            refuse(QStringLiteral("the proxy ") + why);
        else
            skip(why);
        return;
    }
    const int family = question.family == Family::IPv4 ? 4 : question.family == Family::IPv6 ? 6 : 0;
    std::vector<QHostAddress> usable;
    std::copy_if(result.addresses.begin(), result.addresses.end(), std::back_inserter(usable),
            [&](const QHostAddress& address) { return ofFamily(address, family); });
    if (!usable.empty()) {
        m_found[question.host] = result.addresses;
        // Each attempt at a name takes its next address, as openvpn goes through a name's addresses.
        auto& turn = m_turns[question.host];
        answerWith(question, usable[turn++ % usable.size()]);
        return;
    }
    if (!result.addresses.empty()) {
        skip(QStringLiteral("%1 has no IPv%2 address").arg(host).arg(family));
        return;
    }
    const QString error = result.error.isEmpty() ? QStringLiteral("no address") : result.error;
    if (result.notFound) {
        if (question.proxy)
            refuse(QStringLiteral("the proxy %1 is unknown: %2").arg(host, error));
        else
            skip(QStringLiteral("%1 is unknown: %2").arg(host, error));
        return;
    }
    // No answer for now (no network, no resolver): the addresses of the last look-up, checked again,
    // or another look-up while resolv-retry allows.
    if (const auto found = m_found.find(question.host); found != m_found.end()) {
        qCInfo(lcOpenVPN).noquote() << what << host << "could not be looked up (" << error
                                    << "); its addresses of before are used";
        HostLookupResult before;
        before.addresses = found->second;
        onLookedUp(std::move(question), before);
        return;
    }
    // As openvpn tries each of several servers once: the next one, unless every other one was skipped
    // since a server last answered, which would end openvpn's run.
    if (!question.proxy && static_cast<std::size_t>(m_skipped.size()) + 1 < m_servers.size()) {
        skip(QStringLiteral("%1 could not be looked up for now: %2").arg(host, error));
        return;
    }
    if (!question.failedBefore) {
        question.failedBefore = true;
        question.firstFailure = m_clock.now();
    }
    const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(m_clock.now() - question.firstFailure);
    if (m_resolveRetrySeconds && waited.count() + kLookupRetry.count() > *m_resolveRetrySeconds) {
        if (question.proxy)
            refuse(QStringLiteral("the proxy %1 could not be looked up: %2").arg(host, error));
        else
            skip(QStringLiteral("%1 could not be looked up: %2").arg(host, error));
        return;
    }
    qCInfo(lcOpenVPN).noquote() << what << host << "could not be looked up (" << error << "); again in"
                                << kLookupRetry.count() << "seconds";
    const QPointer self(this);
    const quint64 generation = m_generation;
    m_retry.start(kLookupRetry, [self, generation, question] {
        if (self && self->isCurrent(generation))
            self->resolve(question);
    });
}

void ServerAddressCheck::answerWith(const Question& question, const QHostAddress& address)
{
    m_skipped.clear();
    QHostAddress numeric = address;
    numeric.setScopeId({});
    const QString value = numeric.toString();
    if (question.proxy) {
        const ProfileProxy& proxy = *question.profileProxy;
        const bool http = proxy.kind == ProfileProxy::Kind::Http;
        qCInfo(lcOpenVPN).noquote() << "proxy" << text(question.host) << "at" << value;
        emit answer(
                QStringLiteral("proxy %1 %2 %3%4")
                        .arg(http ? QStringLiteral("HTTP") : QStringLiteral("SOCKS"), value, question.port,
                                http && proxy.noCleartextAuth ? QStringLiteral(" nct") : QString()));
        return;
    }
    qCInfo(lcOpenVPN).noquote() << "server" << text(question.host) << "at" << value;
    emit answer(QStringLiteral("remote MOD %1 %2").arg(value, question.port));
}

void ServerAddressCheck::skip(const QString& why)
{
    qCWarning(lcOpenVPN).noquote() << "server skipped:" << why;
    m_skipped.append(why);
    // openvpn gives up after going through its list twice; every server skipped once in a row says why.
    if (static_cast<std::size_t>(m_skipped.size()) >= std::max<std::size_t>(m_servers.size(), 1)) {
        refuse(QStringLiteral("no server of the profile can be used: ")
                + m_skipped.join(QStringLiteral("; ")));
        return;
    }
    emit answer(QStringLiteral("remote SKIP"));
}

void ServerAddressCheck::refuse(const QString& reason)
{
    abandonQuestion();
    m_ended = true;
    emit refused(reason, m_refusedAddress);
}

} // namespace ravix
