#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "platform/ikev2/ViciClient.h"
#include "platform/netext/FramedSocket.h"
#include "platform/netext/IKEv2Profile.h"
#include "platform/netext/TunnelTypes.h"
#include "platform/netext/WireProtocol.h"
#include "platform/netext/ikev2/IKEv2CharonConfig.h"

namespace ravix::platform {

// ravix-netd's IKEv2 side: each member's one IKEv2 profile, realised as a charon connection over
// vici. The member's password comes with each save and start and goes only into charon's memory
// (load-shared); stop and remove take it out again. Status follows charon's SA state and its
// ike-updown and child-updown events. Requests ("ikev2.load", "ikev2.save", "ikev2.remove",
// "ikev2.start", "ikev2.stop") answer as the README's table says. Main thread only.
class IKEv2CharonService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kDefaultViciSocket = "/run/charon.vici";
    static constexpr const char* kViciSocketEnvironment = "RAVIX_VICI_SOCKET";

    // An empty `viciSocketPath` means RAVIX_VICI_SOCKET, else the system charon's socket.
    IKEv2CharonService(QString viciSocketPath, IKEv2CharonOptions options = {}, QObject* parent = nullptr);
    ~IKEv2CharonService() override;

    static bool handles(std::string_view op); // "ikev2.*"

    // Runs one request of member `uid`. Throws WireError.
    QCoro::Task<Json> handle(uid_t uid, std::string op, Json arguments);

    // handle() for a request frame of ravix-netd's socket: sends its result or error frame to `socket`.
    QCoro::Task<> respond(QPointer<FramedSocket> socket, uid_t uid, std::string op, Json frame, std::int64_t id);
    // The status event pushed to the member's connections.
    static Json statusEvent(VPNStatus status, const std::optional<QDateTime>& connectedDate);

    // Terminates every connection and forgets every secret (daemon shutdown).
    QCoro::Task<> shutdown();

    VPNStatus status(uid_t uid) const;

signals:
    void statusChanged(uid_t uid, ravix::platform::VPNStatus status, const std::optional<QDateTime>& connectedDate);

private:
    struct Member
    {
        std::optional<IKEv2Profile> profile;
        IKEv2SaState state;
        bool loadedInCharon = false;
    };

    static std::string connectionName(uid_t uid);
    QCoro::Task<> ensureConnected();
    QCoro::Task<> startConnection(uid_t uid, QByteArray password);
    QCoro::Task<> stopConnection(uid_t uid, bool unload);
    QCoro::Task<> refresh(uid_t uid);
    void onEvent(const QByteArray& name, const ViciMessage& message);
    void setState(uid_t uid, IKEv2SaState state);
    Json describe(uid_t uid) const;

    QString m_viciSocketPath;
    IKEv2CharonOptions m_options;
    ViciClient m_vici;
    std::map<uid_t, Member> m_members;
};

} // namespace ravix::platform
