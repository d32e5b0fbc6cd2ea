#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "platform/vici/ViciClient.h"
#include "platform/netext/wire/FramedSocket.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/WireProtocol.h"
#include "platform/netext/netd/ikev2/IKEv2CharonConfig.h"
#include "platform/netext/netd/dns/DnsBackend.h"

namespace ravix::platform {

// What the service needs from ravix-netd; each part may be empty (then that part does nothing).
struct IKEv2CharonHooks
{
    // A DNS backend for the servers charon received, one per member while the tunnel is up.
    std::function<std::unique_ptr<DnsBackend>()> makeDns;
    // Stores the member's profile (absent: removes it). Throws WireError; a failed save is not taken.
    std::function<void(uid_t, const std::optional<IKEv2Profile>&)> storeProfile;
    // Blocks IPv6 outside loopback and the link (true) or lifts that block: the tunnel carries IPv4
    // only, so while it is up no IPv6 may leave beside it. The second argument, the IPv6 addresses of
    // the servers charon was given or talks to, are the tunnel's own, whose IKE and ESP packets must
    // leave. Called on every change of either.
    std::function<void(bool, const std::vector<std::string>&)> blockIPv6;
    // Whether a tunnel of a member other than the given one runs beside this service (an OpenVPN one).
    std::function<bool(uid_t)> otherMemberTunnelRuns;
};

// ravix-netd's IKEv2 side: each member's one IKEv2 profile, realised as a charon connection over
// vici. The member's password comes with each save and start and goes only into charon's memory
// (load-shared); stop and remove take it out again. Status follows charon's SA state and its
// ike-updown and child-updown events. Requests ("ikev2.load", "ikev2.save", "ikev2.remove",
// "ikev2.start", "ikev2.stop") answer as the README's table says. "ikev2.updown" is the updown
// helper's report, taken only from root and only for a connection loaded here: it applies the DNS
// servers charon received through a DnsBackend and takes them out on down, stop, remove and shutdown.
// When charon goes away (its vici socket closes), every tunnel is down and nothing of ours is left in
// it: the status says disconnected and DNS is taken out, as after a crash of ours. Main thread only.
class IKEv2CharonService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kDefaultViciSocket = "/run/charon.vici";
    static constexpr const char* kViciSocketEnvironment = "RAVIX_VICI_SOCKET";

    // An empty `viciSocketPath` means RAVIX_VICI_SOCKET, else the system charon's socket.
    IKEv2CharonService(QString viciSocketPath, IKEv2CharonOptions options = {}, IKEv2CharonHooks hooks = {},
            QObject* parent = nullptr);
    ~IKEv2CharonService() override;

    static bool handles(std::string_view op); // "ikev2.*"

    // Runs one request of member `uid`. Throws WireError.
    QCoro::Task<Json> handle(uid_t uid, std::string op, Json arguments);

    // handle() for a request frame of ravix-netd's socket: sends its result or error frame to `socket`.
    QCoro::Task<> respond(QPointer<FramedSocket> socket, uid_t uid, std::string op, Json frame,
            std::int64_t id);
    // The status event pushed to the member's connections.
    static Json statusEvent(VPNStatus status, const std::optional<QDateTime>& connectedDate);

    // A profile saved by an earlier run (daemon start); it is not in charon until the next start.
    void restoreProfile(uid_t uid, IKEv2Profile profile);

    // Terminates and unloads the connections and secrets with our name prefix that this run did not
    // load: what a daemon that died left in charon. Each vici call waits at most `callTimeout`; a charon
    // that does not run leaves nothing to remove. Never throws.
    QCoro::Task<> removeLeftovers(std::chrono::milliseconds callTimeout);

    // Terminates every connection, forgets every secret and takes out received DNS settings (daemon
    // shutdown). Each vici call waits at most `callTimeout`. Never throws.
    QCoro::Task<> shutdown(std::chrono::milliseconds callTimeout = ViciClient::defaultTimeout);

    VPNStatus status(uid_t uid) const;
    // Whether the IKEv2 tunnel of a member other than `uid` runs, is being started or is stopping.
    bool runsTunnelOtherThan(uid_t uid) const;

signals:
    void statusChanged(uid_t uid, ravix::platform::VPNStatus status,
            const std::optional<QDateTime>& connectedDate);

private:
    struct Member
    {
        std::optional<IKEv2Profile> profile;
        IKEv2SaState state;
        bool loadedInCharon = false;
        int stopsRunning = 0;    // stops between their first call to charon and their end
        int startsRunning = 0;   // starts not yet ended, before their status says connecting
        std::string peerAddress; // the server address of the IKE SA charon last reported
        std::unique_ptr<DnsBackend> dns;
        // The IKE SA charon reported down (its uniqueid): news of it that comes later (its child's
        // down event, a listing made before it went) is stale.
        QByteArray goneSa;
    };

    static std::string connectionName(uid_t uid);
    QCoro::Task<> ensureConnected();
    void applyUpdown(const IKEv2UpdownReport& report);
    void revertDns(uid_t uid);
    QCoro::Task<> startConnection(uid_t uid, QByteArray password);
    QCoro::Task<> stopConnection(uid_t uid, bool unload);
    // Whether an on-demand connection of a member other than `uid` keeps a secret for `username` in charon.
    bool keepsSecretForUserOfOtherThan(uid_t uid, const std::string& username) const;
    // Takes the secret of a connection that went down for good out of charon (see the definition).
    void forgetSecret(uid_t uid);
    QCoro::Task<> unloadSecret(uid_t uid);
    bool isStopping(uid_t uid) const;
    bool isGone(uid_t uid, const ViciMessage& sa) const;
    QCoro::Task<> refresh(uid_t uid);
    void onEvent(const QByteArray& name, const ViciMessage& message);
    void setState(uid_t uid, IKEv2SaState state);
    void notePeer(uid_t uid, const ViciMessage& ikeSa);
    void onCharonGone();
    void updateIPv6Block();
    Json describe(uid_t uid) const;

    QString m_viciSocketPath;
    IKEv2CharonOptions m_options;
    IKEv2CharonHooks m_hooks;
    std::chrono::milliseconds m_callTimeout = ViciClient::defaultTimeout;
    bool m_stopping = false; // shutdown() began: nothing new is loaded into charon
    ViciClient m_vici;
    std::map<uid_t, Member> m_members;
    bool m_ipv6Blocked = false;
    std::vector<std::string> m_ipv6BlockServers;
};

} // namespace ravix::platform
