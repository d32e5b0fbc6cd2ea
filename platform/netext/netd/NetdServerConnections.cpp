#include "platform/netext/netd/NetdServer.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/FileError.h"
#include "platform/files/UnixSocket.h"
#include "platform/netext/wire/NetextLog.h"

// NetdServer's connections: the socket it listens on, their bounds, admission by peer credentials and the
// memory trim after clients left.

namespace ravix::platform {

namespace {

constexpr int kSocketMode = 0660;
// A member's app needs a few connections (its own, a helper's); far more is a fault or an attack.
constexpr std::size_t kMaxConnectionsPerMember = 64;
// Each connection costs netd some 30 KiB beyond what the budgets bound (its socket's buffers and
// notifiers, its frame reader): whatever the descriptor limit, netd keeps no more than this many.
constexpr std::size_t kMaxConnections = 512;
// A member with fewer open is served before those who hold many: it may take a connection of the
// newcomers' reserve, and one of the largest hoard's once that is taken too.
constexpr std::size_t kFewConnections = 4;
// While accepting pauses for want of descriptors, it is tried again this often (a provider's end frees some).
constexpr std::chrono::milliseconds kAcceptRetry{1000};
// Clients that keep coming and going postpone the trim at most this many trim delays.
constexpr int kTrimPostponements = 5;
// Accepted in one turn of the event loop at most: a member that connects and closes in a loop cannot keep
// netd from the requests of those already connected.
constexpr int kAcceptsPerTurn = 64;
// A member's processes that connect and close in a loop, together faster than netd takes connections,
// fill the listen queue with connections already closed, and everyone else's connects fail (EAGAIN). No
// queue size, second queue or accept order prevents that: netd learns whose a connection is only once it
// has taken it. So a member with this share of the queue's length closed before they were taken, since
// the queue was last empty, has its connects refused at the socket's path (EACCES, which costs the queue
// nothing) for a while; its open connections stay.
constexpr int kGateShareOfBacklog = 4; // a quarter
constexpr std::size_t kGateMinimum = 32;
constexpr std::chrono::milliseconds kGateTime{2000};

// The longest queue of connections not yet accepted that the system allows (net.core.somaxconn): the
// queue must not fill while a member connects and closes in a loop, or everyone else's connects fail.
int systemBacklog()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    const int value = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&ok) : 0;
    return ok && value > 0 ? value : SOMAXCONN;
}

std::size_t openDescriptors()
{
    return static_cast<std::size_t>(
            QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

ConnectionLimits ConnectionLimits::forDescriptors(std::size_t descriptors, std::size_t openNow)
{
    // Kept for netd's own work: providers' pipes and sockets, tun devices, netlink, files.
    const std::size_t ownWork = std::clamp<std::size_t>(descriptors / 8, 32, 256);
    ConnectionLimits limits;
    // Two descriptors each: its socket, and the timer of a frame under way (FramedSocket's deadline).
    limits.total = descriptors > openNow + ownWork ? (descriptors - openNow - ownWork) / 2 : 0;
    limits.total = std::clamp<std::size_t>(limits.total, 4, kMaxConnections);
    const std::size_t rootReserve = std::clamp<std::size_t>(limits.total / 8, 2, 64);
    limits.newcomers = std::clamp<std::size_t>(limits.total / 8, 1, 64);
    limits.members =
            limits.total > rootReserve + limits.newcomers ? limits.total - rootReserve - limits.newcomers : 1;
    // A quarter at most, so that one member leaves room to the others.
    limits.perMember = std::clamp<std::size_t>(limits.members / 4, 1, kMaxConnectionsPerMember);
    return limits;
}

void NetdServer::listen()
{
    // Connecting needs write access: root and the group only. SO_PEERCRED still decides every request.
    const SocketRules rules = m_options.group ? SocketRules(kSocketMode, m_options.group) : SocketRules(0600);
    UniqueFd socket;
    m_backlog = systemBacklog();
    try {
        socket = listenOnUnixSocket(m_options.socketPath, rules, m_backlog);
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
                             << "connections (" << m_limits.perMember << "per member," << m_limits.newcomers
                             << "kept for members with none)";
}

void NetdServer::acceptConnections()
{
    for (int accepted = 0; m_listener.get() >= 0; ++accepted) {
        if (accepted == kAcceptsPerTurn)
            return; // the rest next turn: the notifier fires again while the queue holds any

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
            m_closedBeforeTaken.clear(); // the queue is empty: nobody fills it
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
    // A peer that has closed already (one that connects and closes in a loop) costs nothing more.
    char byte = 0;
    if (::recv(fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        if (uid != 0)
            noteClosedBeforeTaken(uid);
        return;
    }
    std::size_t& ofUid = m_connectionsOf[uid];
    // A member with few open (an application that connects again before netd has seen its last
    // connection end) may take one of the newcomers' reserve, which those who hold more cannot fill;
    // with that taken too, the member who holds the most gives up one.
    const bool few = ofUid < kFewConnections;
    const std::size_t membersBound = few ? m_limits.members + m_limits.newcomers : m_limits.members;
    if (uid != 0 && few && m_memberConnections >= membersBound)
        dropOneOfTheLargestHoard(ofUid);
    if (uid != 0 && (ofUid >= m_limits.perMember || m_memberConnections >= membersBound)) {
        if (m_overShare.insert(uid).second)
            qCWarning(lcNetd) << "uid" << uid << "has" << ofUid << "connections, members"
                              << m_memberConnections << ": its new connections are closed";
        if (ofUid == 0)
            m_connectionsOf.erase(uid);
        return; // closed with fd
    }
    auto* socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(fd.get(), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCCritical(lcNetd) << "connection of uid" << uid << "not taken:" << socket->errorString();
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
    if (uid == 0) {
        framed->setInputBudget(m_inputBudget);
    } else {
        // A quarter holds a frame of the largest size, whatever its buffer's growth.
        std::shared_ptr<InputBudget>& share = m_memberInputBudgets[uid];
        if (!share)
            share = std::make_shared<InputBudget>(m_options.heldInputBound / 4, m_membersInputBudget);
        framed->setInputBudget(share);
        std::shared_ptr<OutputBudget>& output = m_memberOutputBudgets[uid];
        if (!output)
            output = std::make_shared<OutputBudget>(m_options.memberOutputBound, m_options.memberOutputPause,
                    m_membersOutputBudget);
        framed->setOutputBudget(output);
    }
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

void NetdServer::dropOneOfTheLargestHoard(std::size_t openOfCaller)
{
    uid_t largest = 0;
    std::size_t most = openOfCaller + 1; // only from a member who holds more than the caller would then
    for (const auto& [uid, count] : m_connectionsOf) {
        if (uid != 0 && count > most) {
            largest = uid;
            most = count;
        }
    }
    if (largest == 0)
        return;
    for (const auto& [key, client] : m_clients) {
        if (client.credentials.uid == largest && client.socket) {
            if (m_overShare.insert(largest).second) // once, until it is under its share again
                qCWarning(lcNetd) << "uid" << largest << "has" << most
                                  << "connections: one of them is closed for each member with none";
            const QPointer<FramedSocket> socket = client.socket;
            socket->close(); // ends it here: the counts are down when this returns
            return;
        }
    }
}

void NetdServer::noteClosedBeforeTaken(uid_t uid)
{
    const std::size_t bound =
            std::max(kGateMinimum, static_cast<std::size_t>(std::max(m_backlog, 0) / kGateShareOfBacklog));
    if (++m_closedBeforeTaken[uid] < bound || m_connectGates.contains(uid) || !m_options.group)
        return;
    m_closedBeforeTaken.erase(uid);
    m_connectGates[uid] = Clock::system().now() + kGateTime;
    qCWarning(lcNetd) << "uid" << uid << "fills the listen queue with connections it closes at once:"
                      << "its connects are refused for" << kGateTime.count() << "ms";
    applyConnectGates();
}

// Puts the socket's refusals in place for the gates that hold, and lifts each when its time is up.
void NetdServer::applyConnectGates()
{
    const Clock::TimePoint now = Clock::system().now();
    std::erase_if(m_connectGates, [&](const auto& gate) { return gate.second <= now; });
    std::set<uid_t> denied;
    for (const auto& [uid, until] : m_connectGates)
        denied.insert(uid);
    if (!denyConnects(m_options.socketPath, SocketRules(kSocketMode, m_options.group), denied)
            && !std::exchange(m_gateFailureLogged, true))
        qCWarning(lcNetd) << "cannot refuse a member's connects at" << m_options.socketPath << ":"
                          << std::strerror(errno);
    if (m_connectGates.empty()) {
        m_gateLift.cancel();
        return;
    }
    const auto next = std::min_element(m_connectGates.begin(), m_connectGates.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
    m_gateLift.start(std::chrono::ceil<std::chrono::milliseconds>(next->second - now),
            [this] { applyConnectGates(); });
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
    if (auto count = m_connectionsOf.find(uid); count != m_connectionsOf.end() && --count->second == 0) {
        m_connectionsOf.erase(count);
        m_memberInputBudgets.erase(uid); // its connections still charge it until they are deleted
        m_memberOutputBudgets.erase(uid);
    }
    if (uid != 0)
        --m_memberConnections;
    if (!m_connectionsOf.contains(uid) || m_connectionsOf[uid] < m_limits.perMember)
        m_overShare.erase(uid);
    if (m_acceptPaused)
        QMetaObject::invokeMethod(this, &NetdServer::resumeAccepting, Qt::QueuedConnection);
    scheduleTrim();
}

// The allocator keeps what a crowd of clients freed; a quiet moment after they left gives it back (all
// of it but live data and the allocator's per-thread cache, which netd keeps small: main.cpp).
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

} // namespace ravix::platform
