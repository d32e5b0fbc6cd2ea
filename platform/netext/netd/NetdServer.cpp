#include "platform/netext/netd/NetdServer.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/ikev2/IKEv2CharonService.h"
#include "platform/netext/netd/ikev2/IKEv2DnsJournal.h"

// The daemon's life: its start and end, the request table and the tunnels it runs. Its connections are in
// NetdServerConnections.cpp, the request handlers in NetdServerHandlers.cpp, sleep and wake in
// NetdServerSleep.cpp and on-demand starts in NetdServerOnDemand.cpp.

namespace ravix::platform {

namespace {

// Each vici call at start and shutdown waits this long at most, so that a hung charon cannot hold the
// daemon.
constexpr std::chrono::milliseconds kIKEv2CallTimeoutAtStartAndStop{2000};
// How long the shutdown waits for each killed provider to be reaped (SIGKILL ends it at once).
constexpr int kKilledProviderWaitMs = 2000;

IKEv2CharonOptions ikev2Options(const NetdOptions& options)
{
    IKEv2CharonOptions result;
    if (options.ikev2UpdownHelper.isEmpty())
        return result;
    const QString socket = QFileInfo(options.socketPath).absoluteFilePath();
    if (const auto command = ikev2UpdownCommand(options.ikev2UpdownHelper, socket))
        result.updownCommand = *command;
    else
        qCWarning(lcNetd) << "IKEv2: the updown helper or the socket path cannot be quoted; received DNS is "
                             "not applied";
    return result;
}

} // namespace

NetdServer::NetdServer(NetdOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_policy(m_options.group)
    , m_store(std::make_unique<ProfileStore>(m_options.stateDirectory))
    , m_acceptRetry(*m_options.environment.clock)
    , m_gateLift(Clock::system())
    , m_inputBudget(std::make_shared<InputBudget>(m_options.heldInputBound))
    , m_membersInputBudget(std::make_shared<InputBudget>(
              m_options.heldInputBound - m_options.heldInputBound / 4, m_inputBudget))
    , m_membersOutputBudget(
              std::make_shared<OutputBudget>(m_options.heldOutputBound, m_options.heldOutputBound))
    , m_trimCall(Clock::system())
    , m_sleepBound(*m_options.environment.clock)
{
    IKEv2CharonHooks hooks;
    auto makeDns = m_options.makeIKEv2Dns ? m_options.makeIKEv2Dns : m_options.environment.makeDns;
    if (makeDns && !m_options.ikev2DnsJournalDirectory.isEmpty()) {
        hooks.makeDns = [makeDns, journal = m_options.ikev2DnsJournalDirectory] {
            return makeJournalledDnsBackend(makeDns(), journal);
        };
    } else {
        hooks.makeDns = makeDns;
    }
    hooks.blockIPv6 = m_options.blockIKEv2IPv6;
    const auto otherMemberOpenVPNRuns = [this](uid_t uid) {
        return std::any_of(m_supervisors.begin(), m_supervisors.end(),
                [uid](const auto& entry) { return entry.first.first != uid && entry.second->isRunning(); });
    };
    hooks.otherMemberTunnelRuns = otherMemberOpenVPNRuns;
    m_options.environment.otherMemberTunnelRuns = [this, otherMemberOpenVPNRuns](uid_t uid) {
        return otherMemberOpenVPNRuns(uid) || (m_ikev2 && m_ikev2->runsTunnelOtherThan(uid));
    };
    hooks.storeProfile = [this](uid_t uid, const std::optional<IKEv2Profile>& profile) {
        if (profile)
            m_store->saveIKEv2(uid, *profile);
        else
            m_store->removeIKEv2(uid);
    };
    m_ikev2 = std::make_unique<IKEv2CharonService>(m_options.viciSocketPath, ikev2Options(m_options),
            std::move(hooks));
    for (const uid_t uid : m_store->ikev2Members()) {
        try {
            if (auto profile = m_store->loadIKEv2(uid))
                m_ikev2->restoreProfile(uid, std::move(*profile));
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << "IKEv2 profile of uid" << uid << "not loaded:" << error.what();
        }
    }
    connect(m_ikev2.get(), &IKEv2CharonService::statusChanged, this,
            [this](uid_t uid, VPNStatus status, const std::optional<QDateTime>& date) {
                pushToMember(uid, IKEv2CharonService::statusEvent(status, date));
            });
}

NetdServer::~NetdServer()
{
    shutdown();
    if (m_listening) {
        m_acceptNotifier.reset();
        m_listener = UniqueFd();
        ::unlink(QFile::encodeName(m_options.socketPath).constData()); // the next start makes it anew
    }
}

void NetdServer::setTunnelIdentities(std::shared_ptr<sandbox::TunnelIdentities> identities)
{
    m_options.environment.identities = std::move(identities);
}

void NetdServer::removeIKEv2Leftovers()
{
    auto task = m_ikev2->removeLeftovers(kIKEv2CallTimeoutAtStartAndStop);
    blockingWait(task);
}

bool NetdServer::wantsBlockAcrossRestart() const
{
    return std::any_of(m_supervisors.begin(), m_supervisors.end(),
            [](const auto& entry) { return entry.second->isBlocking() && entry.second->wantsOnDemand(); });
}

void NetdServer::shutdown()
{
    m_trimCall.cancel();
    if (!std::exchange(m_shuttingDown, true)) {
        // From now on only charon's updown helper is served (its reports come while IKEv2 ends).
        std::vector<QPointer<FramedSocket>> members;
        for (const auto& [key, client] : m_clients)
            members.push_back(client.socket);
        for (const auto& socket : members) {
            if (socket)
                socket->close();
        }
    }
    if (!std::exchange(m_ikev2ShutDown, true)) {
        auto task = m_ikev2->shutdown(kIKEv2CallTimeoutAtStartAndStop);
        blockingWait(task); // the socket still answers meanwhile: charon's updown helper reports to it
    }
    m_onDemandTrigger.reset();
    m_sleepWaiting.clear();
    auto supervisors = std::move(m_supervisors);
    m_supervisors.clear();
    std::vector<QPointer<QProcess>> killed;
    for (auto& [key, supervisor] : supervisors) {
        supervisor->disconnect(this);
        killed.push_back(supervisor->killNow());
        delete supervisor;
    }
    // Reaped here: a provider still dying when the daemon's objects go would make Qt wait and warn.
    for (const auto& process : killed) {
        if (process)
            process->waitForFinished(kKilledProviderWaitMs);
    }
}

void NetdServer::onRequest(const Client& client, const Json& frame)
{
    const QPointer<FramedSocket> socket = client.socket;
    RequestFrame request; // a refused op is answered with the id read before it
    try {
        decodeRecordInto(frame, request);
        const std::int64_t id = request.id;
        const std::string& op = request.op;
        if (m_shuttingDown && op != "ikev2.updown") {
            if (socket)
                socket->close(); // the caller learns at once that the daemon is going
            return;
        }
        const bool allowed = m_policy.isAllowed(client.credentials);
        if (op == "extension") {
            // Activation answers an outsider too: with "needs approval" and nothing else.
            if (socket)
                socket->send(resultFrame(id, handleExtension(client, frame, allowed)));
            return;
        }
        if (!allowed) {
            qCWarning(lcNetd) << "refused uid" << client.credentials.uid << "pid" << client.credentials.pid;
            throw WireError(WireErrorCode::NotAuthorized, "not allowed to use the VPN service");
        }
        ensureMemberFolder(client.credentials.uid);
        if (IKEv2CharonService::handles(op)) {
            m_ikev2->respond(socket, client.credentials.uid, op, frame, id); // answers when charon has
            return;
        }
        Json result = handle(client, op, frame, id);
        if (!result.is_null() && socket)
            socket->send(resultFrame(id, std::move(result)));
    } catch (const WireError& error) {
        if (socket)
            socket->send(errorFrame(request.id, error.code(), error.what()));
    } catch (const std::exception& error) {
        if (socket)
            socket->send(errorFrame(request.id, WireErrorCode::Internal, error.what()));
    }
}

// The member's token and status folder, which only root can make, exists from its first request on.
void NetdServer::ensureMemberFolder(uid_t uid)
{
    const auto& identities = m_options.environment.identities;
    if (!identities || m_memberFolders.contains(uid))
        return;
    try {
        sandbox::openMemberFolder(m_options.environment.storeBaseFolder, uid, identities->tunnelGroup());
        m_memberFolders.insert(uid);
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "member folder of uid" << uid << error.what();
    }
}

// The request table: each op and the handler that answers it (NetdServerHandlers.cpp). A handler answers
// at once with a result, or returns null when the answer comes later (provider messages).
Json NetdServer::handle(const Client& client, const std::string& op, const Json& frame, std::int64_t id)
{
    using Handler = Json (NetdServer::*)(const Client&, const Json&, std::int64_t);
    static const std::map<std::string, Handler, std::less<>> kHandlers{
            {"hello", &NetdServer::handleHello},
            {"loadAll", &NetdServer::handleLoadAll},
            {"load", &NetdServer::handleLoad},
            {"save", &NetdServer::handleSave},
            {"remove", &NetdServer::handleRemove},
            {"start", &NetdServer::handleStart},
            {"stop", &NetdServer::handleStop},
            {"message", &NetdServer::handleMessage},
    };
    const auto it = kHandlers.find(op);
    if (it == kHandlers.end())
        throw WireError(WireErrorCode::BadRequest, "unknown op " + op);
    return (this->*(it->second))(client, frame, id);
}

TunnelSupervisor* NetdServer::findSupervisor(uid_t uid, const std::string& id) const
{
    auto it = m_supervisors.find({uid, id});
    return it == m_supervisors.end() ? nullptr : it->second;
}

TunnelSupervisor* NetdServer::supervisorFor(uid_t uid, const TunnelProfile& profile)
{
    if (TunnelSupervisor* existing = findSupervisor(uid, profile.id)) {
        existing->updateProfile(profile);
        return existing;
    }
    auto* supervisor = new TunnelSupervisor(uid, profile, m_options.environment, this);
    m_supervisors[{uid, profile.id}] = supervisor;
    connect(supervisor, &TunnelSupervisor::statusChanged, this,
            [this, supervisor] { pushStatus(*supervisor); });
    connect(supervisor, &TunnelSupervisor::finished, this, [this, supervisor] { dropIfIdle(supervisor); });
    connect(supervisor, &TunnelSupervisor::sleepFinished, this,
            [this, supervisor] { onSleepFinished(supervisor); });
    return supervisor;
}

void NetdServer::startTunnel(uid_t uid, const TunnelProfile& profile)
{
    // One tunnel at a time, as on the platform the app was designed for: a member's new start
    // supersedes their other tunnel, also one that waits for an on-demand restart; another member's
    // running tunnel, of either kind, is not ours to end.
    if (m_ikev2->runsTunnelOtherThan(uid))
        throw WireError(WireErrorCode::ProviderFailed, "another member's tunnel is running");
    std::vector<TunnelSupervisor*> waiting;
    for (auto& [key, other] : m_supervisors) {
        if (key.second == profile.id && key.first == uid)
            continue;
        if (!other->isRunning()) {
            if (key.first == uid && other->hasPendingRestart())
                waiting.push_back(other);
            continue;
        }
        if (key.first != uid)
            throw WireError(WireErrorCode::ProviderFailed, "another member's tunnel is running");
        other->stop(StopReason::Superseded);
    }
    supervisorFor(uid, profile)->start();
    // Only now, so that the block of the waiting tunnel is never lifted before the new one holds it.
    for (TunnelSupervisor* other : waiting)
        other->stop(StopReason::Superseded);
}

void NetdServer::pushStatus(const TunnelSupervisor& supervisor)
{
    const TunnelProfile& profile = supervisor.profile();
    VPNStatus status = supervisor.status();
    if (status == VPNStatus::Disconnected && (!profile.isEnabled || !profile.protocolConfiguration))
        status = VPNStatus::Invalid; // as a list load reports it
    StatusEvent event;
    event.profileId = profile.id;
    event.status = status;
    if (supervisor.connectedDate())
        event.connectedDate = supervisor.connectedDate()->toMSecsSinceEpoch();
    pushToMember(supervisor.uid(), json::encodeFields(event));
}

void NetdServer::pushToMember(uid_t uid, const Json& event)
{
    // Sending to a connection whose peer has just gone (an app that quit, charon's updown helper after
    // its answer) ends it at once, and its end erases it from m_clients: walk a copy, skip the ended.
    std::vector<QPointer<FramedSocket>> sockets;
    for (const auto& [key, client] : m_clients) {
        if (client.credentials.uid == uid && client.socket && m_policy.isAllowed(client.credentials))
            sockets.push_back(client.socket);
    }
    for (const QPointer<FramedSocket>& socket : sockets) {
        if (socket)
            socket->send(event); // nothing once the connection ended
    }
}

void NetdServer::dropIfIdle(TunnelSupervisor* supervisor)
{
    if (supervisor->isRunning() || supervisor->hasPendingRestart() || supervisor->isRemovingDevice())
        return;
    // Keep the supervisor of a saved profile only while it has something to do.
    m_supervisors.erase({supervisor->uid(), supervisor->profile().id});
    onSleepFinished(supervisor);
    supervisor->disconnect(this);
    supervisor->deleteLater();
}

} // namespace ravix::platform
