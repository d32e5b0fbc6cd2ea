#include "platform/netext/client/NetdClient.h"

#include <QFileInfo>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <algorithm>

#include "platform/async/CancelledError.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/ProfileRequests.h"

namespace ravix::platform {

namespace {

NetdClient* g_shared = nullptr;

} // namespace

class RequestNotifier : public QObject
{
    Q_OBJECT

signals:
    void done();
};

struct NetdClient::Pending
{
    RequestNotifier notifier;
    CancellationSource timeout;
    bool finished = false;
    std::optional<Json> result;
    std::optional<VPNError> error;
    std::uint64_t statusEventsAtAnswer = 0;

    void finish(std::optional<Json> value, std::optional<VPNError> failure)
    {
        if (std::exchange(finished, true))
            return;
        result = std::move(value);
        error = std::move(failure);
        timeout.cancel();
        emit notifier.done();
    }
};

NetdClient::NetdClient(QString socketPath, Clock& clock, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
    , m_clock(clock)
    , m_timeout(timeout)
    , m_reconnectCall(clock)
{
}

NetdClient::~NetdClient()
{
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, request] : pending)
        request->finish(std::nullopt,
                VPNError(VPNErrorCode::ConfigurationUnknown, "the VPN service client went away"));
    if (g_shared == this)
        g_shared = nullptr;
}

NetdClient& NetdClient::shared()
{
    if (!g_shared) {
        const QString path = qEnvironmentVariableIsSet(kSocketEnvironment)
                ? qEnvironmentVariable(kSocketEnvironment)
                : QString::fromLatin1(kDefaultSocketPath);
        g_shared = new NetdClient(path); // lives as long as the process
    }
    return *g_shared;
}

void NetdClient::setShared(NetdClient* client)
{
    g_shared = client;
}

void NetdClient::ensureConnected()
{
    if (m_link && m_link->isConnected())
        return;
    if (m_link)
        m_link->deleteLater();
    auto* socket = new QLocalSocket;
    // A Unix socket connects (or fails) at once; a hung daemon still accepts into its backlog, and the
    // request's time-out covers that.
    socket->connectToServer(m_socketPath);
    if (socket->state() != QLocalSocket::ConnectedState && !socket->waitForConnected(0)) {
        const std::string error = socket->errorString().toStdString();
        const QLocalSocket::LocalSocketError kind = socket->error();
        delete socket;
        // The socket's group decides who may connect: a refusal there is no service that is down.
        if (kind == QLocalSocket::SocketAccessError)
            throw VPNError(VPNErrorCode::ConfigurationReadWriteFailed,
                    "not allowed to use the VPN service: " + error);
        throw VPNError::serviceNotRunning("the VPN service is not running: " + error);
    }
    m_link = new FramedSocket(socket, this);
    connect(m_link, &FramedSocket::frameReceived, this, &NetdClient::onFrame);
    connect(m_link, &FramedSocket::disconnected, this, &NetdClient::onDisconnected);
    if (m_lost) {
        // A request got through before the next attempt: back now, told on the next turn.
        m_reconnectCall.cancel();
        QTimer::singleShot(0, this, [this] {
            if (m_lost && m_link && m_link->isConnected())
                restored();
        });
    }
}

QCoro::Task<Json> NetdClient::request(std::string op, Json arguments)
{
    co_return (co_await answered(std::move(op), std::move(arguments))).first;
}

QCoro::Task<std::pair<Json, std::uint64_t>> NetdClient::answered(std::string op, Json arguments)
{
    const QPointer self(this);
    auto pending = std::make_shared<Pending>();
    ensureConnected();
    const std::int64_t id = m_nextId++;
    const Json frame = requestFrame(id, op, std::move(arguments));
    m_pending[id] = pending;
    m_link->send(frame);
    expireLater(pending, m_clock, m_timeout);
    if (!pending->finished)
        co_await qCoro(&pending->notifier, &RequestNotifier::done);
    if (self)
        self->m_pending.erase(id);
    if (pending->error)
        throw *pending->error;
    co_return std::pair{std::move(*pending->result), pending->statusEventsAtAnswer};
}

std::optional<NetdClient::SeenStatus> NetdClient::statusEventAfter(const QString& profileId,
        std::uint64_t count) const
{
    const auto last = m_lastStatusEvent.find(profileId);
    if (last == m_lastStatusEvent.end() || last->second.at <= count)
        return std::nullopt;
    return last->second.seen;
}

QCoro::Task<> NetdClient::expireLater(std::shared_ptr<Pending> pending, Clock& clock,
        std::chrono::milliseconds timeout)
{
    try {
        co_await clock.sleepFor(timeout, pending->timeout.token());
    } catch (const CancelledError&) {
        co_return; // answered in time
    }
    pending->finish(std::nullopt,
            VPNError(VPNErrorCode::ConfigurationUnknown, "the VPN service did not answer in time", true));
}

void NetdClient::onFrame(const Json& frame)
{
    try {
        if (frame.contains("event")) {
            if (frame.at("event") != "status")
                return;
            // A date that does not read is left out; the event still counts.
            const auto event = json::decodeAvailableFields<StatusEvent>(frame);
            std::optional<QDateTime> date;
            if (event.connectedDate)
                date = QDateTime::fromMSecsSinceEpoch(*event.connectedDate, Qt::UTC);
            const QString profileId = QString::fromStdString(event.profileId);
            m_lastStatusEvent[profileId] = {++m_statusEvents, {event.status, date}};
            emit statusEvent(profileId, event.status, date);
            return;
        }
        const auto answer = json::decode<AnswerFrame>(frame);
        auto it = m_pending.find(answer.id);
        if (it == m_pending.end())
            return; // timed out already
        const auto pending = it->second;
        m_pending.erase(it);
        pending->statusEventsAtAnswer = m_statusEvents;
        if (answer.error) {
            const auto code = wireErrorFromName(answer.error->code.value_or(std::string()))
                                      .value_or(WireErrorCode::Internal);
            pending->finish(std::nullopt,
                    VPNError(VPNError::fromWire(code), answer.error->message.value_or(std::string())));
        } else {
            pending->finish(answer.result.value_or(Json::object()), std::nullopt);
        }
    } catch (const std::exception& error) {
        qCWarning(lcNetext) << "bad frame from the VPN service:" << error.what();
    }
}

void NetdClient::onDisconnected()
{
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, request] : pending)
        request->finish(std::nullopt,
                VPNError(VPNErrorCode::ConfigurationUnknown, "the VPN service closed the connection"));
    if (m_lost) {
        // A link of a reconnect that ended at once (a daemon on its way out): the attempts go on.
        if (!m_reconnectCall.isPending())
            m_reconnectCall.start(m_reconnectDelay, [this] { tryReconnect(); });
        return;
    }
    m_lost = true;
    m_reconnectDelay = kFirstReconnectDelay;
    qCWarning(lcNetext) << "lost the connection to the VPN service; connecting again";
    watchSocketFolder();
    m_reconnectCall.start(m_reconnectDelay, [this] { tryReconnect(); });
    emit connectionLost();
}

void NetdClient::tryReconnect()
{
    if (!m_lost)
        return;
    try {
        ensureConnected(); // queues restored()
    } catch (const VPNError&) {
        m_reconnectDelay = std::min(m_reconnectDelay * 2,
                watchesSocketFolder() ? kMaxReconnectDelay : kMaxUnwatchedReconnectDelay);
        m_reconnectCall.start(m_reconnectDelay, [this] { tryReconnect(); });
    }
}

void NetdClient::watchSocketFolder()
{
    // netd binds its socket elsewhere and moves it into place once it listens: a change of the folder
    // is the moment its return can be seen, long before the next attempt of the back-off.
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    // inotify needs the right to read the folder; without it Qt logs its refusal as an error line.
    if (!QFileInfo(folder).isReadable())
        return;
    m_folderWatch = std::make_unique<QFileSystemWatcher>();
    if (!m_folderWatch->addPath(folder)) {
        m_folderWatch.reset(); // no inotify, or no watch left: the back-off stays short instead
        return;
    }
    connect(m_folderWatch.get(), &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!m_lost)
            return;
        try {
            ensureConnected(); // queues restored()
        } catch (const VPNError&) {
            // Another file of the folder, or a stale socket: the next change or attempt tries again.
        }
    });
}

bool NetdClient::watchesSocketFolder() const
{
    return m_folderWatch && !m_folderWatch->directories().isEmpty(); // a removed folder is dropped
}

void NetdClient::restored()
{
    m_lost = false;
    m_folderWatch.reset();
    qCInfo(lcNetext) << "connected to the VPN service again";
    emit connectionRestored();
    readStatusesAgain(); // nobody awaits it; it throws nothing
}

QCoro::Task<> NetdClient::readStatusesAgain()
{
    const QPointer self(this);
    struct Known
    {
        QString profileId;
        ProfileStatus status;
        std::uint64_t readAt; // the status events counted when its answer came
    };
    std::vector<Known> known;
    try {
        const auto [all, allAt] = co_await answered(std::string("loadAll"));
        for (const Json& entry : decodeRecord<ProfileListAnswer>(all).profiles) {
            if (entry.is_object() && entry.contains("id") && entry.at("id").is_string())
                known.push_back({QString::fromStdString(entry.at("id").get<std::string>()),
                        ProfileStatus::readFrom(entry), allAt});
        }
        if (!self)
            co_return;
        const auto [ikev2, ikev2At] = co_await answered(std::string("ikev2.load"));
        known.push_back({QString::fromLatin1(kIKEv2ProfileId), ProfileStatus::readFrom(ikev2), ikev2At});
    } catch (const std::exception& error) {
        qCWarning(lcNetext) << "reading the tunnels' status again failed:" << error.what();
    }
    if (!self)
        co_return;
    // An event that came after a status was read is newer than it: the event stands.
    std::erase_if(known, [this](const Known& entry) {
        const auto last = m_lastStatusEvent.find(entry.profileId);
        return last != m_lastStatusEvent.end() && last->second.at > entry.readAt;
    });
    // Tunnels that are down first, so that one still up is the last word.
    std::stable_sort(known.begin(), known.end(), [](const Known& a, const Known& b) {
        const auto down = [](const Known& k) {
            const VPNStatus status = k.status.statusOrInvalid();
            return status == VPNStatus::Invalid || status == VPNStatus::Disconnected;
        };
        return down(a) && !down(b);
    });
    for (const Known& entry : known)
        emit statusEvent(entry.profileId, entry.status.statusOrInvalid(), entry.status.connectedDateTime());
}

} // namespace ravix::platform

#include "NetdClient.moc"
