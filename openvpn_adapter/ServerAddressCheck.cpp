/*
 * Turns the host names of a profile into checked addresses and reports each round through
 * resolved(), refused() or a later retry. start() stores what a run needs, and resolveServers()
 * then asks for each distinct name and gathers the answers in one shared record. The last answer
 * passes the whole set to the server or the proxy handler, which compares the addresses with this
 * machine's own as they are read at that moment. Where no answer came for now, waitForResolver()
 * leads back into resolveServers() after a pause. A generation number ties callbacks to their
 * round, and refuse() blocks further rounds until start() is called again.
 */
#include "openvpn_adapter/ServerAddressCheck.h"

#include <QHostInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringList>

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

QString randomLabel()
{
    // The 6 bytes become 12 hex digits, which fits well within the 63 characters a DNS label may
    // have.
    QByteArray bytes(kRandomLabelBytes, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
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
            // HostNotFound is the one error taken as final. Any other error leaves notFound false,
            // which the handlers read as no answer for now: they fall back on earlier addresses or
            // wait.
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
    // A host that yields no numeric address is taken to be a name. With proxies in use, the
    // server's own name does not count, since this machine does not look it up.
    const auto named = [](const std::string& host) { return LocalAddresses::numericAddresses(host).empty(); };
    const bool viaProxies = profile.usesProxies();
    return std::any_of(profile.servers.begin(), profile.servers.end(), [&](const ProfileServer& server) {
        return viaProxies ? server.proxy && named(server.proxy->host) : named(server.host);
    });
}

void ServerAddressCheck::resolveServers()
{
    // This comes before the generation is read below, so a second call retires both the answers
    // still due to the first and its waiting retry. Otherwise two rounds could report side by
    // side.
    abandonLookUps();
    if (m_ended)
        return;
    std::vector<std::string> names;
    for (const auto& server : m_servers) {
        if (m_viaProxies && !server.proxy)
            continue; // named by its address (a name beside proxies is refused with the profile)
        const std::string& host = m_viaProxies ? server.proxy->host : server.host;
        // A host listed twice, say with two ports, is asked for once. The count of answers to wait
        // for is taken from this list, so it has to match the number of look-ups started.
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
    // The full count is set before the first look-up starts. With two names it goes from 2 to 1 to
    // 0, so even an answer that arrives at once cannot finish the round early.
    pending->left = names.size();
    // With no name to ask for, no callback would come to finish the round. The handler is called
    // directly, and servers given by address still go through its checks.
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
            // A look-up under way is not stopped when its round is abandoned; its answer is
            // dropped here instead.
            if (!self || !self->isCurrent(generation))
                return;
            // Stored under the profile's host, not under the name asked for, which may carry a
            // random label. The handlers search by the profile's host.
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
        // Must be read before addressesOrBefore() fills the list, after which a name and a numeric
        // host look alike.
        const bool named = addresses.empty();
        HostLookupResult result;
        if (named) {
            if (const auto found = results.find(host); found != results.end())
                result = found->second;
            addresses = addressesOrBefore("server", host, result);
        }
        // Earlier addresses go through this check too, because this machine's own addresses may
        // have changed since they were stored.
        QString why = neverUsed(local, text(host), addresses);
        if (!why.isEmpty()) {
            // The flag stays set until start(), so a later round of the same run that finds no
            // usable server refuses at once instead of waiting for a resolver.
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
            // Stored after the check has passed, so a refused address is not brought back by a
            // later failed look-up.
            m_found[host] = addresses;
            for (const QHostAddress& address : addresses)
                qCInfo(lcOpenVPN).noquote() << "server" << text(host) << "at" << address.toString();
        }
        usable[host] = std::move(addresses);
    }
    // One usable server is enough, even if others were skipped. Clearing the failure time gives
    // the next outage the full resolv-retry period again.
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
    // Unlike servers, proxies are not skipped one by one: a single forbidden or unknown one ends
    // the run, and a single unanswered one holds back the whole set.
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
        // The list is not empty here, so the modulo below is defined. With three addresses,
        // successive tries take index 0, 1, 2 and 0 again; if the list has shrunk to two by the
        // fourth try, 3 % 2 gives index 1. The turn advances even when another proxy's missing
        // answer holds this round back.
        m_found[host] = addresses;
        // Each try takes the name's next address, as openvpn goes through a name's addresses.
        QHostAddress address = addresses[m_turns[host]++ % addresses.size()];
        // toString() would append an IPv6 scope such as "%eth0"; clearing it leaves the bare
        // address to hand on.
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
    // A name reported as not existing returns its empty list, so addresses of before do not
    // outlive that answer. They stand in just for a look-up that failed for now.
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
    // The first failure sets the time and later ones leave it, so the limit covers the whole
    // outage and not a single try.
    if (!m_serversFailedSince)
        m_serversFailedSince = m_clock.now();
    const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(m_clock.now() - *m_serversFailedSince);
    // The next try must still fall within the limit. With a limit of 12 and answers that fail at
    // once, 0 + 5 and 5 + 5 allow a wait, but 10 + 5 exceeds 12 and ends it. Without a limit the
    // wait repeats for as long as look-ups fail.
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
    // Retires the last run's callbacks before its state is replaced. No look-up begins here; that
    // takes a call of resolveServers().
    abandonLookUps();
    m_servers = profile.servers;
    m_resolveRetrySeconds = profile.resolveRetrySeconds;
    m_randomHostname = profile.randomHostname;
    m_viaProxies = profile.usesProxies();
    m_ended = false;
    m_refusedAddress = false;
    m_turns.clear();
    m_found.clear();
    m_serversFailedSince.reset();
}

void ServerAddressCheck::abandonLookUps()
{
    ++m_generation;
    m_retry.cancel();
}

void ServerAddressCheck::refuse(const QString& reason)
{
    abandonLookUps();
    // Set before the signal, so a slot that calls resolveServers() starts nothing, and one that
    // calls start() does not have its new run marked as ended afterwards.
    m_ended = true;
    emit refused(reason, m_refusedAddress);
}

} // namespace ravix
