#include "platform/netext/netd/ikev2/IKEv2CharonService.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>

#include "platform/vici/ViciError.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

namespace {

constexpr const char* kConnectionPrefix = kIKEv2ConnectionPrefix;
const QByteArray kIkeUpDown = "ike-updown";
const QByteArray kChildUpDown = "child-updown";
// Each call of a stop waits at most this long, so that a stop ends within a bound even with a hung charon.
constexpr std::chrono::milliseconds kStopCallTimeout{3000};

[[noreturn]] void fail(WireErrorCode code, const std::string& what)
{
    throw WireError(code, what);
}

ViciMessage single(const char* key, const std::string& value)
{
    ViciMessage message;
    message.set(key, QByteArray::fromStdString(value));
    return message;
}

// charon answers once the SA is gone (forced: no DELETE exchange to wait for), after its down event,
// so that no down event of this SA comes after the answer. The wait stays inside `callTimeout`.
ViciMessage terminateRequest(const std::string& name, std::chrono::milliseconds callTimeout)
{
    ViciMessage message;
    message.set("ike", QByteArray::fromStdString(name));
    message.set("force", "yes");
    message.set("timeout",
            QByteArray::number(static_cast<qint64>(std::max<std::int64_t>(1, callTimeout.count() / 2))));
    return message;
}

ViciMessage initiateRequest(const std::string& name)
{
    ViciMessage message;
    message.set("child", QByteArray::fromStdString(name));
    message.set("ike", QByteArray::fromStdString(name));
    message.set("timeout", "-1"); // answer at once; the events tell the outcome
    return message;
}

Json resultJson(const std::optional<IKEv2Profile>& profile, const IKEv2SaState& state)
{
    Json result = json::encodeFields(IKEv2ProfileAnswer{profile});
    ProfileStatus(profile ? state.status : VPNStatus::Invalid, state.connectedDate).writeInto(result);
    return result;
}

} // namespace

IKEv2CharonService::IKEv2CharonService(QString viciSocketPath, IKEv2CharonOptions options,
        IKEv2CharonHooks hooks, QObject* parent)
    : QObject(parent)
    , m_viciSocketPath(!viciSocketPath.isEmpty()
                      ? std::move(viciSocketPath)
                      : qEnvironmentVariable(kViciSocketEnvironment, QString::fromLatin1(kDefaultViciSocket)))
    , m_options(std::move(options))
    , m_hooks(std::move(hooks))
{
    connect(&m_vici, &ViciClient::eventReceived, this, &IKEv2CharonService::onEvent);
    connect(&m_vici, &ViciClient::disconnected, this, &IKEv2CharonService::onCharonGone);
}

void IKEv2CharonService::onCharonGone()
{
    // A restarted charon holds none of our connections, SAs or secrets.
    for (auto& [uid, member] : m_members) {
        if (!member.loadedInCharon && member.state.status == VPNStatus::Disconnected)
            continue;
        qCWarning(lcIKEv2) << "charon went away; the IKEv2 tunnel of uid" << uid << "is down";
        member.loadedInCharon = false;
        revertDns(uid);
        if (member.stopsRunning == 0)
            setState(uid, IKEv2SaState{VPNStatus::Disconnected, std::nullopt});
    }
}

void IKEv2CharonService::updateIPv6Block()
{
    if (!m_hooks.blockIPv6)
        return;
    bool wanted = false;
    // The block would cut charon's own traffic to a server reached over IPv6: the address netd gave
    // charon, or the one charon resolved the given name to and talks to.
    std::set<std::string> servers;
    const auto addIfIPv6 = [&servers](const std::string& text) {
        const QHostAddress address(QString::fromStdString(text));
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            servers.insert(QHostAddress(address.toIPv6Address()).toString().toStdString());
    };
    for (const auto& [uid, member] : m_members) {
        const VPNStatus status = member.state.status;
        if (status != VPNStatus::Connected && status != VPNStatus::Reasserting
                && status != VPNStatus::Disconnecting)
            continue;
        wanted = true;
        if (member.profile && member.profile->protocolConfiguration)
            addIfIPv6(member.profile->protocolConfiguration->serverAddress);
        addIfIPv6(member.peerAddress);
    }
    std::vector<std::string> exempt =
            wanted ? std::vector<std::string>(servers.begin(), servers.end()) : std::vector<std::string>();
    if (wanted == m_ipv6Blocked && exempt == m_ipv6BlockServers)
        return;
    m_ipv6Blocked = wanted;
    m_ipv6BlockServers = std::move(exempt);
    m_hooks.blockIPv6(wanted, m_ipv6BlockServers);
}

void IKEv2CharonService::notePeer(uid_t uid, const ViciMessage& ikeSa)
{
    const std::string host = ikeSa.value("remote-host").value_or(QByteArray()).toStdString();
    Member& member = m_members[uid];
    if (host.empty() || host == member.peerAddress)
        return;
    member.peerAddress = host;
    updateIPv6Block();
}

IKEv2CharonService::~IKEv2CharonService() = default;

bool IKEv2CharonService::handles(std::string_view op)
{
    return op.starts_with("ikev2.");
}

std::string IKEv2CharonService::connectionName(uid_t uid)
{
    return ikev2ConnectionName(uid);
}

void IKEv2CharonService::restoreProfile(uid_t uid, IKEv2Profile profile)
{
    m_members[uid].profile = std::move(profile);
}

VPNStatus IKEv2CharonService::status(uid_t uid) const
{
    const auto it = m_members.find(uid);
    if (it == m_members.end() || !it->second.profile)
        return VPNStatus::Invalid;
    return it->second.state.status;
}

bool IKEv2CharonService::runsTunnelOtherThan(uid_t uid) const
{
    return std::any_of(m_members.begin(), m_members.end(), [uid](const auto& entry) {
        return entry.first != uid
                && (entry.second.state.status != VPNStatus::Disconnected || entry.second.startsRunning > 0);
    });
}

// charon answers a connection with any secret loaded for its user: an on-demand connection keeps its
// secret while it is down (charon tries again with it).
bool IKEv2CharonService::keepsSecretForUserOfOtherThan(uid_t uid, const std::string& username) const
{
    return std::any_of(m_members.begin(), m_members.end(), [&](const auto& entry) {
        const Member& member = entry.second;
        return entry.first != uid && member.loadedInCharon && member.profile
                && ikev2IsOnDemand(*member.profile) && member.profile->protocolConfiguration
                && member.profile->protocolConfiguration->username == username;
    });
}

Json IKEv2CharonService::describe(uid_t uid) const
{
    const auto it = m_members.find(uid);
    if (it == m_members.end())
        return resultJson(std::nullopt, {});
    return resultJson(it->second.profile, it->second.state);
}

QCoro::Task<> IKEv2CharonService::ensureConnected()
{
    const QPointer self(this);
    if (m_vici.isConnected())
        co_return;
    try {
        co_await m_vici.connectToSocket(m_viciSocketPath, m_callTimeout);
        co_await m_vici.registerEvent(kIkeUpDown, m_callTimeout);
        co_await m_vici.registerEvent(kChildUpDown, m_callTimeout);
    } catch (const ViciError& error) {
        if (self)
            m_vici.disconnectFromSocket();
        fail(WireErrorCode::ProviderFailed,
                std::string("the IKEv2 service is not reachable: ") + error.what());
    }
}

void IKEv2CharonService::setState(uid_t uid, IKEv2SaState state)
{
    Member& member = m_members[uid];
    if (member.state == state)
        return;
    member.state = std::move(state);
    if (member.state.status == VPNStatus::Disconnected)
        member.peerAddress.clear();
    updateIPv6Block();
    emit statusChanged(uid, status(uid), member.state.connectedDate);
}

QCoro::Task<> IKEv2CharonService::refresh(uid_t uid)
{
    const QPointer self(this);
    const std::string name = connectionName(uid);
    ViciMessage request;
    request.set("noblock", "yes");
    request.set("ike", QByteArray::fromStdString(name));
    ViciClient::Collected collected;
    try {
        collected = co_await m_vici.callCollecting("list-sas", request, "list-sa", m_callTimeout);
    } catch (const ViciError& error) {
        qCCritical(lcIKEv2) << "list-sas failed:" << error.what();
        co_return;
    }
    if (!self)
        co_return;
    const ViciMessage* sa = nullptr;
    for (const auto& event : collected.events) {
        if (const ViciMessage* found = event.findSection(QByteArray::fromStdString(name)))
            sa = found;
    }
    // A listing without blocking skips an SA that charon is working on (it runs our updown helper,
    // for one): absent here is not gone. Only ike-updown's down event says that.
    if (sa && !isStopping(uid) && !isGone(uid, *sa)) {
        notePeer(uid, *sa);
        setState(uid, ikev2StateFromSa(sa, QDateTime::currentDateTimeUtc()));
    }
}

bool IKEv2CharonService::isGone(uid_t uid, const ViciMessage& sa) const
{
    const auto it = m_members.find(uid);
    const QByteArray id = sa.value("uniqueid").value_or(QByteArray());
    return it != m_members.end() && !id.isEmpty() && id == it->second.goneSa;
}

void IKEv2CharonService::onEvent(const QByteArray& name, const ViciMessage& message)
{
    if (name != kIkeUpDown && name != kChildUpDown)
        return;
    for (const auto& entry : message.entries()) {
        if (entry.kind != ViciEntry::Kind::Section || !entry.name.startsWith(kConnectionPrefix))
            continue;
        bool ok = false;
        const uid_t uid = entry.name.mid(static_cast<qsizetype>(strlen(kConnectionPrefix))).toUInt(&ok);
        // A connection this run has not loaded is an earlier run's, which removeLeftovers() takes out:
        // its SA's going says nothing of this run's tunnel, which is down.
        const auto member = ok ? m_members.find(uid) : m_members.end();
        if (member == m_members.end() || !member->second.loadedInCharon || isGone(uid, entry.section))
            continue;
        const bool down = name == kIkeUpDown && message.value("up") != QByteArray("yes");
        if (down) // charon may report its child's end after it
            member->second.goneSa = entry.section.value("uniqueid").value_or(QByteArray());
        if (isStopping(uid)) {
            // The stop says "disconnected" itself, once the secret is out of charon too.
            if (down)
                revertDns(uid);
            continue;
        }
        if (down) {
            // Down for good (failed authentication, a dead peer, a stop): no SA is left to list.
            revertDns(uid);
            setState(uid, IKEv2SaState{VPNStatus::Disconnected, std::nullopt});
            forgetSecret(uid);
            continue;
        }
        // The event carries the SA as it is now; the listing then catches up with anything later.
        const IKEv2SaState now = ikev2StateFromSa(&entry.section, QDateTime::currentDateTimeUtc());
        if (now.status != VPNStatus::Disconnected) {
            notePeer(uid, entry.section);
            setState(uid, now);
        }
        refresh(uid);
    }
}

QCoro::Task<> IKEv2CharonService::startConnection(uid_t uid, QByteArray password)
{
    const QPointer self(this);
    // One tunnel at a time: another member's running tunnel, of either kind, is not ours to end.
    if (runsTunnelOtherThan(uid) || (m_hooks.otherMemberTunnelRuns && m_hooks.otherMemberTunnelRuns(uid)))
        fail(WireErrorCode::ProviderFailed, "another member's tunnel is running");
    // Counts as running from here on, also while charon has not yet answered.
    ++m_members[uid].startsRunning;
    const auto ended = qScopeGuard([this, self, uid] {
        if (self)
            --m_members[uid].startsRunning;
    });
    const std::string name = connectionName(uid);
    const IKEv2Profile profile = *m_members[uid].profile;
    const ViciMessage conn = ikev2LoadConnRequest(name, profile, m_options); // the user name is there
    if (keepsSecretForUserOfOtherThan(uid, *profile.protocolConfiguration->username))
        fail(WireErrorCode::ProviderFailed,
                "another member's on-demand IKEv2 connection keeps a secret for this user name");
    co_await ensureConnected();
    try {
        co_await m_vici.callChecked("load-conn", conn, m_callTimeout);
        if (self)
            m_members[uid].loadedInCharon = true; // even if the secret fails: stop unloads it
        co_await m_vici.callChecked("load-shared",
                ikev2LoadSharedRequest(name, *profile.protocolConfiguration->username, password),
                m_callTimeout);
        if (!self)
            co_return;
        m_members[uid].loadedInCharon = true;
        setState(uid, IKEv2SaState{VPNStatus::Connecting, std::nullopt});
        co_await m_vici.callChecked("initiate", initiateRequest(name), m_callTimeout);
    } catch (const ViciError& error) {
        if (self) {
            setState(uid, IKEv2SaState{VPNStatus::Disconnected, std::nullopt});
            if (!ikev2IsOnDemand(profile))
                unloadSecret(uid); // its call is queued at once, ahead of any later start's
        }
        fail(WireErrorCode::ProviderFailed,
                std::string("the IKEv2 connection could not be started: ") + error.what());
    }
}

// charon finds an EAP secret by the identity it is for, not by connection: a secret left behind would
// answer for any later connection that names the same user, another member's to a server of its own
// among them. So it goes once the connection is down for good, unless charon tries again on demand, or a
// start (which loads its own) or a stop (which unloads it) of the member runs.
void IKEv2CharonService::forgetSecret(uid_t uid)
{
    const Member& member = m_members[uid];
    if (!member.loadedInCharon || member.startsRunning > 0 || isStopping(uid) || !member.profile
            || ikev2IsOnDemand(*member.profile))
        return;
    unloadSecret(uid);
}

QCoro::Task<> IKEv2CharonService::unloadSecret(uid_t uid)
{
    try {
        co_await m_vici.call("unload-shared", single("id", connectionName(uid)),
                std::min(m_callTimeout, kStopCallTimeout));
    } catch (const ViciError& error) {
        qCCritical(lcIKEv2) << "unload-shared failed:" << error.what();
    }
}

QCoro::Task<> IKEv2CharonService::stopConnection(uid_t uid, bool unload)
{
    const QPointer self(this);
    const std::string name = connectionName(uid);
    revertDns(uid);
    if (!m_members[uid].loadedInCharon) {
        if (m_members[uid].state.status != VPNStatus::Disconnected)
            setState(uid, IKEv2SaState{VPNStatus::Disconnected, std::nullopt});
        co_return;
    }
    try {
        co_await ensureConnected();
    } catch (const WireError& error) {
        // No charon: nothing of ours is left in it, and no tunnel runs.
        qCWarning(lcIKEv2) << "stop without charon:" << error.what();
        if (self) {
            m_members[uid].loadedInCharon = false;
            setState(uid, IKEv2SaState{VPNStatus::Disconnected, std::nullopt});
        }
        co_return;
    }
    if (!self)
        co_return;
    const auto callTimeout = std::min(m_callTimeout, kStopCallTimeout);
    if (m_members[uid].state.status != VPNStatus::Disconnected)
        setState(uid, IKEv2SaState{VPNStatus::Disconnecting, std::nullopt});
    // Until the stop ends, charon's events and listings do not change the status: "disconnected" comes
    // only when the secret is gone as well.
    ++m_members[uid].stopsRunning;
    // Each step runs even when an earlier one fails, so that the secret never stays behind.
    try {
        co_await m_vici.call("terminate", terminateRequest(name, callTimeout), callTimeout);
    } catch (const ViciError& error) {
        qCCritical(lcIKEv2) << "terminate failed:" << error.what();
    }
    if (!self)
        co_return;
    co_await unloadSecret(uid);
    if (!self)
        co_return;
    if (unload) {
        try {
            co_await m_vici.call("unload-conn", single("name", name), callTimeout);
        } catch (const ViciError& error) {
            qCCritical(lcIKEv2) << "unload-conn failed:" << error.what();
        }
    }
    if (!self)
        co_return;
    --m_members[uid].stopsRunning;
    if (unload)
        m_members[uid].loadedInCharon = false;
    setState(uid, IKEv2SaState{VPNStatus::Disconnected, std::nullopt});
}

bool IKEv2CharonService::isStopping(uid_t uid) const
{
    const auto it = m_members.find(uid);
    return it != m_members.end() && it->second.stopsRunning > 0;
}

QCoro::Task<Json> IKEv2CharonService::handle(uid_t uid, std::string op, Json arguments)
{
    const QPointer self(this);
    std::optional<QByteArray> password;
    if (const auto given = decodeRecord<IKEv2PasswordArguments>(arguments).password)
        password = QByteArray::fromStdString(*given);

    if (op == "ikev2.load")
        co_return describe(uid);
    if (m_stopping && (op == "ikev2.save" || op == "ikev2.start"))
        fail(WireErrorCode::ProviderFailed, "the IKEv2 service is stopping");

    if (op == "ikev2.save") {
        IKEv2Profile profile = decodeRecord<IKEv2SaveArguments>(arguments).profile;
        checkIKEv2ProfileLimits(profile);
        if (profile.protocolConfiguration)
            ikev2LoadConnRequest(connectionName(uid), profile, m_options); // refuses what charon cannot use
        if (m_hooks.storeProfile)
            m_hooks.storeProfile(uid, profile);
        Member& member = m_members[uid];
        const bool wasRunning = member.state.status != VPNStatus::Disconnected;
        member.profile = std::move(profile);
        if (!member.profile->isEnabled && wasRunning) {
            co_await stopConnection(uid, true);
            if (!self)
                fail(WireErrorCode::ProviderFailed, "the IKEv2 service stopped");
        }
        const bool onDemand = member.profile->isEnabled && member.profile->isOnDemandEnabled
                && !member.profile->onDemandRules.empty() && member.profile->protocolConfiguration;
        if (onDemand && password && status(uid) == VPNStatus::Disconnected)
            co_await startConnection(uid, *password); // a connect-any rule matches at once
        co_return describe(uid);
    }

    if (op == "ikev2.remove") {
        if (m_hooks.storeProfile)
            m_hooks.storeProfile(uid, std::nullopt);
        if (m_members.count(uid))
            co_await stopConnection(uid, true);
        if (self)
            m_members.erase(uid);
        co_return Json::object();
    }

    if (op == "ikev2.start") {
        const auto it = m_members.find(uid);
        if (it == m_members.end() || !it->second.profile)
            fail(WireErrorCode::NotFound, "no IKEv2 profile");
        if (!it->second.profile->protocolConfiguration)
            fail(WireErrorCode::NotSaved, "the IKEv2 profile has no protocol configuration");
        if (!it->second.profile->isEnabled)
            fail(WireErrorCode::Disabled, "the IKEv2 profile is disabled");
        if (!password)
            fail(WireErrorCode::BadRequest, "missing password");
        co_await startConnection(uid, *password);
        co_return Json::object();
    }

    if (op == "ikev2.updown") {
        // Only charon, which runs as root, runs the updown helper; a member could otherwise point
        // everyone's DNS anywhere.
        if (uid != 0)
            fail(WireErrorCode::NotAuthorized, "updown reports come from charon only");
        const IKEv2UpdownReport report = ikev2UpdownReportFromJson(arguments);
        applyUpdown(report);
        co_return Json::object();
    }

    if (op == "ikev2.stop") {
        if (m_members.count(uid))
            co_await stopConnection(uid, false);
        co_return Json::object();
    }

    fail(WireErrorCode::BadRequest, "unknown op " + op);
}

QCoro::Task<> IKEv2CharonService::respond(QPointer<FramedSocket> socket, uid_t uid, std::string op,
        Json frame, std::int64_t id)
{
    Json answer;
    try {
        answer = resultFrame(id, co_await handle(uid, std::move(op), std::move(frame)));
    } catch (const WireError& error) {
        answer = errorFrame(id, error.code(), error.what());
    } catch (const std::exception& error) {
        answer = errorFrame(id, WireErrorCode::Internal, error.what());
    }
    if (socket)
        socket->send(answer);
}

Json IKEv2CharonService::statusEvent(VPNStatus status, const std::optional<QDateTime>& connectedDate)
{
    StatusEvent event;
    event.profileId = kIKEv2ProfileId;
    event.status = status;
    if (connectedDate)
        event.connectedDate = connectedDate->toMSecsSinceEpoch();
    return json::encodeFields(event);
}

void IKEv2CharonService::applyUpdown(const IKEv2UpdownReport& report)
{
    const auto uid = ikev2ConnectionUid(report.connection);
    const auto it = uid ? m_members.find(*uid) : m_members.end();
    if (it == m_members.end() || !it->second.loadedInCharon)
        fail(WireErrorCode::NotFound, "not a connection of this service");
    if (!report.up || report.dnsServers.empty()) {
        revertDns(*uid);
        return;
    }
    if (!m_hooks.makeDns)
        return;
    Member& member = it->second;
    if (!member.dns)
        member.dns = m_hooks.makeDns();
    DnsSettings settings;
    settings.servers = report.dnsServers;
    settings.matchDomains = {""}; // every IPv4 packet goes through the tunnel, so every query does
    try {
        member.dns->apply(settings, report.interfaceName);
        qCInfo(lcIKEv2) << "DNS of" << QString::fromStdString(report.connection)
                        << "applied:" << settings.servers.size() << "servers";
    } catch (const std::exception& error) {
        qCCritical(lcIKEv2) << "applying the received DNS servers failed:" << error.what();
        revertDns(*uid);
        fail(WireErrorCode::Internal, std::string("DNS settings failed: ") + error.what());
    }
}

void IKEv2CharonService::revertDns(uid_t uid)
{
    const auto it = m_members.find(uid);
    if (it == m_members.end() || !it->second.dns)
        return;
    it->second.dns->revert();
    it->second.dns.reset();
}

QCoro::Task<> IKEv2CharonService::removeLeftovers(std::chrono::milliseconds callTimeout)
{
    const QPointer self(this);
    if (!QFileInfo::exists(m_viciSocketPath))
        co_return; // no charon runs, so it holds nothing of ours
    m_callTimeout = callTimeout;
    std::set<QByteArray> connections;
    QList<QByteArray> secrets;
    try {
        co_await ensureConnected();
        if (!self)
            co_return;
        ViciClient::Collected conns =
                co_await m_vici.callCollecting("list-conns", {}, "list-conn", callTimeout);
        if (!self)
            co_return;
        for (const auto& event : conns.events) {
            for (const auto& entry : event.entries()) {
                if (entry.kind == ViciEntry::Kind::Section && entry.name.startsWith(kConnectionPrefix))
                    connections.insert(entry.name);
            }
        }
        ViciMessage noblock;
        noblock.set("noblock", "yes");
        ViciClient::Collected sas =
                co_await m_vici.callCollecting("list-sas", noblock, "list-sa", callTimeout);
        if (!self)
            co_return;
        for (const auto& event : sas.events) {
            for (const auto& entry : event.entries()) {
                if (entry.kind == ViciEntry::Kind::Section && entry.name.startsWith(kConnectionPrefix))
                    connections.insert(entry.name);
            }
        }
        const ViciMessage shared = co_await m_vici.call("get-shared", {}, callTimeout);
        if (!self)
            co_return;
        for (const QByteArray& key : shared.list("keys").value_or(QList<QByteArray>())) {
            if (key.startsWith(kConnectionPrefix))
                secrets.push_back(key);
        }
    } catch (const std::exception& error) {
        qCWarning(lcIKEv2) << "no IKEv2 left-overs removed:" << error.what();
        if (self)
            m_callTimeout = ViciClient::defaultTimeout;
        co_return;
    }
    // Whatever this run loaded meanwhile is not a left-over.
    auto ours = [this](const QByteArray& name) {
        const auto uid = ikev2ConnectionUid(name.toStdString());
        const auto it = uid ? m_members.find(*uid) : m_members.end();
        return it != m_members.end() && it->second.loadedInCharon;
    };
    for (const QByteArray& name : connections) {
        if (!self || ours(name))
            continue;
        qCInfo(lcIKEv2).noquote() << "removing the connection" << name << "left by an earlier run";
        try {
            co_await m_vici.call("terminate", terminateRequest(name.toStdString(), callTimeout), callTimeout);
            if (self)
                co_await m_vici.call("unload-conn", single("name", name.toStdString()), callTimeout);
        } catch (const std::exception& error) {
            qCCritical(lcIKEv2) << "removing a left-over connection failed:" << error.what();
        }
    }
    for (const QByteArray& id : secrets) {
        if (!self || ours(id))
            continue;
        qCInfo(lcIKEv2).noquote() << "removing the secret" << id << "left by an earlier run";
        try {
            co_await m_vici.call("unload-shared", single("id", id.toStdString()), callTimeout);
        } catch (const std::exception& error) {
            qCCritical(lcIKEv2) << "removing a left-over secret failed:" << error.what();
        }
    }
    if (self)
        m_callTimeout = ViciClient::defaultTimeout;
}

QCoro::Task<> IKEv2CharonService::shutdown(std::chrono::milliseconds callTimeout)
{
    const QPointer self(this);
    m_stopping = true;
    m_callTimeout = callTimeout;
    std::vector<uid_t> uids;
    for (const auto& [uid, member] : m_members)
        uids.push_back(uid);
    for (uid_t uid : uids) {
        if (!self)
            co_return;
        revertDns(uid);
        if (!m_members[uid].loadedInCharon)
            continue;
        try {
            co_await stopConnection(uid, true);
        } catch (const std::exception& error) {
            // stopConnection() only throws when charon cannot be reached at all.
            qCCritical(lcIKEv2) << "charon did not answer at shutdown; its IKEv2 connection is left:"
                                << error.what();
            if (self)
                m_members[uid].loadedInCharon = false;
        }
    }
}

} // namespace ravix::platform
