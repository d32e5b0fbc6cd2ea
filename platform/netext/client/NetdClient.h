#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/netext/wire/FramedSocket.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/client/VPNError.h"

namespace ravix::platform {

// The app's connection to ravix-netd: one Unix socket, requests matched to answers by id, status
// events pushed by the daemon. Every request has a time-out on the injected clock, so a dead or hung
// daemon fails the call with VPNError (ConfigurationUnknown) instead of hanging it. A connection that
// was up and is lost is noticed at once (connectionLost()); the client then connects again as soon as
// the socket's folder changes (netd puts its socket there once it listens), and besides with a doubling
// delay on the clock (up to 8 s, or 0.5 s where the folder cannot be watched, so that its return shows
// within a second), and, once back, reads every tunnel's status anew and emits it as statusEvent()
// (connectionRestored() first). Main thread only.
class NetdClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
    static constexpr const char* kDefaultSocketPath = "/run/ravix-netd.sock";
    static constexpr const char* kSocketEnvironment = "RAVIX_NETD_SOCKET"; // set by the demo and tests
    static constexpr std::chrono::milliseconds kFirstReconnectDelay{250};
    static constexpr std::chrono::milliseconds kMaxReconnectDelay{8000};
    static constexpr std::chrono::milliseconds kMaxUnwatchedReconnectDelay{500};

    explicit NetdClient(QString socketPath, Clock& clock = Clock::system(),
            std::chrono::milliseconds timeout = kDefaultTimeout, QObject* parent = nullptr);
    ~NetdClient() override;

    // The process's client: the socket named by RAVIX_NETD_SOCKET, else the system one.
    static NetdClient& shared();
    static void setShared(NetdClient* client); // tests; nullptr restores the default

    const QString& socketPath() const { return m_socketPath; }

    // Sends `op` with `arguments` (an object) and returns the answer's result. Throws VPNError: the
    // daemon's error mapped by code, or ConfigurationUnknown when it cannot be reached, drops the
    // connection or does not answer within the time-out.
    QCoro::Task<Json> request(std::string op, Json arguments = Json::object());

    // request(), with the count of status events received when its answer came: an event that comes
    // later is newer than any status the answer carries (statusEventAfter()).
    QCoro::Task<std::pair<Json, std::uint64_t>> answered(std::string op, Json arguments = Json::object());

    struct SeenStatus
    {
        VPNStatus status;
        std::optional<QDateTime> connectedDate;
    };
    // The latest status event for `profileId`, if it came after the first `count` events.
    std::optional<SeenStatus> statusEventAfter(const QString& profileId, std::uint64_t count) const;

    // Requests sent and not yet answered (nor failed).
    std::size_t pendingRequests() const { return m_pending.size(); }
    // The connection was lost and is not back yet.
    bool isReconnecting() const { return m_lost; }

signals:
    void statusEvent(const QString& profileId, ravix::platform::VPNStatus status,
            const std::optional<QDateTime>& connectedDate);
    void connectionLost();
    void connectionRestored();

private:
    struct Pending;
    void ensureConnected();
    void onFrame(const Json& frame);
    void onDisconnected();
    void tryReconnect();
    void watchSocketFolder();
    bool watchesSocketFolder() const;
    void restored();
    QCoro::Task<> readStatusesAgain();
    static QCoro::Task<> expireLater(std::shared_ptr<Pending> pending, Clock& clock,
            std::chrono::milliseconds timeout);

    QString m_socketPath;
    Clock& m_clock;
    std::chrono::milliseconds m_timeout;
    QPointer<FramedSocket> m_link;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> m_pending;
    bool m_lost = false;
    std::chrono::milliseconds m_reconnectDelay = kFirstReconnectDelay;
    DelayedCall m_reconnectCall;
    std::unique_ptr<QFileSystemWatcher> m_folderWatch; // while the connection is lost
    // Status events counted as they come, and each profile's latest with its count: a status an answer
    // carries gives way to an event for its profile that came after the answer (it is newer).
    struct LastStatusEvent
    {
        std::uint64_t at = 0;
        SeenStatus seen;
    };
    std::uint64_t m_statusEvents = 0;
    std::map<QString, LastStatusEvent> m_lastStatusEvent;
};

} // namespace ravix::platform
