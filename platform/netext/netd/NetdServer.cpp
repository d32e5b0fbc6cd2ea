#include "platform/netext/netd/NetdServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/files/FileError.h"
#include "platform/files/UnixSocket.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/ikev2/IKEv2CharonService.h"
#include "platform/netext/netd/ikev2/IKEv2DnsJournal.h"

namespace ravix::platform {

namespace {

constexpr int kSocketMode = 0660;
// Each vici call at start and shutdown waits this long at most, so that a hung charon cannot hold the
// daemon.
constexpr std::chrono::milliseconds kIKEv2CallTimeoutAtStartAndStop{2000};
// A member's app needs a few connections (its own, a helper's); far more is a fault or an attack.
constexpr std::size_t kMaxConnectionsPerMember = 64;
// While accepting pauses for want of descriptors, it is tried again this often (a provider's end frees some).
constexpr std::chrono::milliseconds kAcceptRetry{1000};
// Clients that keep coming and going postpone the trim at most this many trim delays.
constexpr int kTrimPostponements = 5;

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
            QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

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

ConnectionLimits ConnectionLimits::forDescriptors(std::size_t descriptors, std::size_t openNow)
{
    // Kept for netd's own work: providers' pipes and sockets, tun devices, netlink, files.
    const std::size_t ownWork = std::clamp<std::size_t>(descriptors / 8, 32, 256);
    ConnectionLimits limits;
    limits.total = descriptors > openNow + ownWork ? descriptors - openNow - ownWork : 0;
    limits.total = std::max<std::size_t>(limits.total, 4);
    const std::size_t rootReserve = std::clamp<std::size_t>(limits.total / 8, 2, 64);
    limits.members = limits.total - rootReserve;
    // A quarter at most, so that one member leaves room to the others.
    limits.perMember = std::clamp<std::size_t>(limits.members / 4, 1, kMaxConnectionsPerMember);
    return limits;
}

NetdServer::NetdServer(NetdOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_policy(m_options.group)
    , m_store(std::make_unique<ProfileStore>(m_options.stateDirectory))
    , m_acceptRetry(*m_options.environment.clock)
    , m_inputBudget(std::make_shared<InputBudget>(m_options.heldInputBound))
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
            qCWarning(lcNetd) << "IKEv2 profile of uid" << uid << "not loaded:" << error.what();
        }
    }
    connect(m_ikev2.get(), &IKEv2CharonService::statusChanged, this,
            [this](uid_t uid, VPNStatus status, const std::optional<QDateTime>& date) {
                pushToMember(uid, IKEv2CharonService::statusEvent(status, date));
            });
}

void NetdServer::setSleepMonitor(std::unique_ptr<SleepMonitor> monitor)
{
    m_sleepMonitor = std::move(monitor);
    if (!m_sleepMonitor)
        return;
    connect(m_sleepMonitor.get(), &SleepMonitor::aboutToSleep, this, &NetdServer::onAboutToSleep);
    connect(m_sleepMonitor.get(), &SleepMonitor::resumed, this, &NetdServer::onResumed);
}

void NetdServer::onAboutToSleep()
{
    m_sleepWaiting.clear();
    for (auto& [key, supervisor] : m_supervisors) {
        if (supervisor->sleep())
            m_sleepWaiting.insert(supervisor);
    }
    if (m_sleepWaiting.empty()) {
        allowSleep();
        return;
    }
    m_sleepBound.start(m_options.sleepAnswerBound, [this] {
        qCInfo(lcNetd) << m_sleepWaiting.size()
                       << "provider(s) did not answer the sleep in time; sleeping anyway";
        allowSleep();
    });
}

void NetdServer::onSleepFinished(TunnelSupervisor* supervisor)
{
    if (m_sleepWaiting.erase(supervisor) && m_sleepWaiting.empty())
        allowSleep();
}

void NetdServer::allowSleep()
{
    m_sleepBound.cancel();
    m_sleepWaiting.clear();
    if (m_sleepMonitor)
        m_sleepMonitor->allowSleep();
}

void NetdServer::onResumed()
{
    m_sleepBound.cancel();
    m_sleepWaiting.clear();
    for (auto& [key, supervisor] : m_supervisors)
        supervisor->wake();
}

void NetdServer::setNetworkMonitor(std::unique_ptr<NetworkMonitor> monitor, Clock& clock,
        std::chrono::milliseconds debounce)
{
    m_onDemandTrigger.reset();
    m_networkMonitor = std::move(monitor);
    if (!m_networkMonitor) {
        m_options.environment.hasOnDemandNetwork = nullptr;
        return;
    }
    m_options.environment.hasOnDemandNetwork = [this](const TunnelProfile& profile) {
        return onDemandRulesMatch(profile.onDemandRules, m_networkMonitor->usableNetworks());
    };
    m_onDemandTrigger = std::make_unique<OnDemandTrigger>(*m_networkMonitor, clock, debounce);
    connect(m_onDemandTrigger.get(), &OnDemandTrigger::networkAppeared, this, &NetdServer::onNetworkAppeared);
}

void NetdServer::onNetworkAppeared()
{
    const std::vector<UsableNetwork>& networks = m_onDemandTrigger->networks();
    const auto anyRunning = [this] {
        return std::any_of(m_supervisors.begin(), m_supervisors.end(),
                [](const auto& entry) { return entry.second->isRunning(); });
    };
    for (const uid_t uid : m_store->members()) {
        try {
            for (const auto& profile : m_store->load(uid)) {
                const bool wanted = profile.isEnabled && profile.isOnDemandEnabled
                        && profile.protocolConfiguration
                        && onDemandRulesMatch(profile.onDemandRules, networks);
                if (!wanted)
                    continue;
                // One tunnel at a time: a network coming back never replaces a running tunnel.
                if (anyRunning()) {
                    qCDebug(lcNetd).noquote() << "on-demand profile" << QString::fromStdString(profile.id)
                                              << "not started: another tunnel runs";
                    continue;
                }
                TunnelSupervisor* supervisor = supervisorFor(uid, profile);
                supervisor->startOnDemand();
                dropIfIdle(supervisor);
            }
        } catch (const std::exception& error) {
            qCWarning(lcNetd) << "on-demand start for uid" << uid << "failed:" << error.what();
        }
    }
    for (const uid_t uid : m_store->ikev2Members()) {
        try {
            const auto profile = m_store->loadIKEv2(uid);
            if (profile && profile->isEnabled && profile->isOnDemandEnabled
                    && onDemandRulesMatch(profile->onDemandRules, networks)
                    && m_ikev2->status(uid) == VPNStatus::Disconnected)
                qCDebug(lcNetd) << "IKEv2 on-demand profile of uid" << uid
                                << "not started: its password comes only with the app's start";
        } catch (const std::exception& error) {
            qCDebug(lcNetd) << "IKEv2 profile of uid" << uid << "not read:" << error.what();
        }
    }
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

void NetdServer::listen()
{
    // Connecting needs write access: root and the group only. SO_PEERCRED still decides every request.
    const SocketRules rules = m_options.group ? SocketRules(kSocketMode, m_options.group) : SocketRules(0600);
    UniqueFd socket;
    try {
        socket = listenOnUnixSocket(m_options.socketPath, rules);
    } catch (const FileError& error) {
        throw WireError(WireErrorCode::Internal, std::string("cannot listen: ") + error.what());
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw WireError(WireErrorCode::Internal, "cannot listen on " + m_options.socketPath.toStdString());
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    const std::size_t limit =
            descriptors.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : descriptors.rlim_cur;
    m_limits = ConnectionLimits::forDescriptors(limit, openDescriptors());
    m_listener = std::move(socket);
    // Our own accept loop: QLocalServer closes its listening socket for good when accept() fails.
    m_acceptNotifier = std::make_unique<QSocketNotifier>(m_listener.get(), QSocketNotifier::Read);
    connect(m_acceptNotifier.get(), &QSocketNotifier::activated, this, &NetdServer::acceptConnections);
    m_listening = true;
    qCInfo(lcNetd).noquote() << "listening on" << m_options.socketPath << "for" << m_limits.total
                             << "connections (" << m_limits.perMember << "per member)";
}

void NetdServer::acceptConnections()
{
    while (m_listener.get() >= 0) {
        if (m_clients.size() >= m_limits.total) {
            pauseAccepting("the connection bound is reached");
            return;
        }
        const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            admit(UniqueFd(fd));
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            continue;
        case EAGAIN:
            return;
        case EMFILE:
        case ENFILE:
            pauseAccepting("no descriptor is free");
            return;
        default:
            pauseAccepting(std::strerror(errno)); // ENOBUFS, ENOMEM: tried again soon
            return;
        }
    }
}

void NetdServer::pauseAccepting(const char* why)
{
    if (!m_acceptNotifier)
        return;
    m_acceptNotifier->setEnabled(false);
    m_acceptPaused = true;
    if (!std::exchange(m_pauseLogged, true))
        qCWarning(lcNetd) << "accepting paused:" << why << "with" << m_clients.size() << "connections";
    m_acceptRetry.start(kAcceptRetry, [this] { resumeAccepting(); });
}

void NetdServer::resumeAccepting()
{
    if (!m_acceptPaused || !m_acceptNotifier)
        return;
    m_acceptPaused = false;
    m_acceptRetry.cancel();
    m_acceptNotifier->setEnabled(true);
    acceptConnections();
    if (!m_acceptPaused && std::exchange(m_pauseLogged, false))
        qCInfo(lcNetd) << "accepting again with" << m_clients.size() << "connections";
}

void NetdServer::admit(UniqueFd fd)
{
    const auto credentials = peerCredentials(fd.get());
    if (!credentials) {
        qCWarning(lcNetd) << "connection without peer credentials refused";
        return;
    }
    const uid_t uid = credentials->uid;
    if (m_shuttingDown && uid != 0)
        return; // closed with fd: while netd ends it serves only charon's updown helper
    std::size_t& ofUid = m_connectionsOf[uid];
    if (uid != 0 && (ofUid >= m_limits.perMember || m_memberConnections >= m_limits.members)) {
        if (m_overShare.insert(uid).second)
            qCWarning(lcNetd) << "uid" << uid << "has" << ofUid << "connections, members"
                              << m_memberConnections << ": its new connections are closed";
        if (ofUid == 0)
            m_connectionsOf.erase(uid);
        return; // closed with fd
    }
    auto* socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(fd.get(), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCWarning(lcNetd) << "connection of uid" << uid << "not taken:" << socket->errorString();
        delete socket;
        if (ofUid == 0)
            m_connectionsOf.erase(uid);
        return;
    }
    fd.release();
    ++ofUid;
    if (uid != 0)
        ++m_memberConnections;
    const quintptr key = m_nextClient++;
    auto* framed = new FramedSocket(socket, this);
    framed->setFrameDeadline(*m_options.environment.clock, m_options.frameDeadline);
    framed->setInputBudget(m_inputBudget);
    m_clients[key] = Client{framed, *credentials};
    connect(framed, &FramedSocket::frameReceived, this, [this, key](const Json& frame) {
        auto it = m_clients.find(key);
        if (it == m_clients.end())
            return;
        const Client client = it->second; // the request may end this very connection
        onRequest(client, frame);
    });
    connect(framed, &FramedSocket::disconnected, this, [this, key] { onClientGone(key); });
}

void NetdServer::onClientGone(quintptr key)
{
    auto it = m_clients.find(key);
    if (it == m_clients.end())
        return;
    if (it->second.socket) {
        it->second.socket->close(); // its descriptor is free now, not only once the object goes
        it->second.socket->deleteLater();
    }
    const uid_t uid = it->second.credentials.uid;
    m_clients.erase(it);
    if (auto count = m_connectionsOf.find(uid); count != m_connectionsOf.end() && --count->second == 0)
        m_connectionsOf.erase(count);
    if (uid != 0)
        --m_memberConnections;
    if (!m_connectionsOf.contains(uid) || m_connectionsOf[uid] < m_limits.perMember)
        m_overShare.erase(uid);
    if (m_acceptPaused)
        QMetaObject::invokeMethod(this, &NetdServer::resumeAccepting, Qt::QueuedConnection);
    scheduleTrim();
}

// The allocator keeps what a crowd of clients freed; a quiet moment after they left gives it back.
// Housekeeping in real time: the environment's clock is the tunnels' (virtual in tests).
void NetdServer::scheduleTrim()
{
    if (m_shuttingDown)
        return;
    Clock& clock = Clock::system();
    if (!m_trimWanted)
        m_trimWanted = clock.now();
    else if (clock.now() - *m_trimWanted >= m_options.trimDelay * kTrimPostponements
            && m_trimCall.isPending())
        return; // clients keep going: the trim waits no longer
    m_trimCall.start(m_options.trimDelay, [this] {
        m_trimWanted.reset();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

void NetdServer::startOnDemand()
{
    for (const uid_t uid : m_store->members()) {
        try {
            for (const auto& profile : m_store->load(uid)) {
                TunnelSupervisor probe(uid, profile, m_options.environment);
                if (probe.wantsOnDemand())
                    startTunnel(uid, profile);
            }
        } catch (const std::exception& error) {
            qCWarning(lcNetd) << "on-demand start for uid" << uid << "failed:" << error.what();
        }
    }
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
    for (auto& [key, supervisor] : supervisors) {
        supervisor->disconnect(this);
        supervisor->killNow();
        delete supervisor;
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
            qCInfo(lcNetd) << "refused uid" << client.credentials.uid << "pid" << client.credentials.pid;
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
    const auto& identity = m_options.environment.providerIdentity;
    if (!identity || m_memberFolders.contains(uid))
        return;
    try {
        sandbox::openMemberFolder(m_options.environment.storeBaseFolder, uid, identity);
        m_memberFolders.insert(uid);
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "member folder of uid" << uid << error.what();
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
    // running tunnel is not ours to end.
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
    if (supervisor->isRunning() || supervisor->hasPendingRestart())
        return;
    // Keep the supervisor of a saved profile only while it has something to do.
    m_supervisors.erase({supervisor->uid(), supervisor->profile().id});
    onSleepFinished(supervisor);
    supervisor->disconnect(this);
    supervisor->deleteLater();
}

} // namespace ravix::platform
