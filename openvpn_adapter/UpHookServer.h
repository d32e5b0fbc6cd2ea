#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "openvpn_adapter/EngineSocketServer.h"
#include "openvpn_adapter/OpenVPNNetworkSettings.h"

namespace ravix {

// What the up program handed over: the settings, or why there are none.
struct UpHookMessage
{
    std::optional<OpenVPNNetworkSettings> settings;
    QString problem; // when there are no settings
};

// The socket on which ravix-openvpn-up hands the pushed settings over: one connection per run of the
// up program, only from a child of the engine running as our user, one JSON line in, one answer out
// ({"ok":true} or {"ok":false,"error":...}), after which the up program ends and openvpn goes on.
// Used on the event-loop thread only.
class UpHookServer : public QObject
{
    Q_OBJECT

public:
    using MessageHandler = std::function<void(UpHookMessage message)>;

    explicit UpHookServer(QObject* parent = nullptr);

    // Pid of the engine whose up program may connect; 0 while none runs.
    void setEnginePid(std::function<qint64()> enginePid) { m_enginePid = std::move(enginePid); }
    void setMessageHandler(MessageHandler handler) { m_handler = std::move(handler); }

    bool listen(const QString& path);
    void close(); // the server and a waiting up program, which then sees its connection end

    // Answers the waiting up program, if one waits: nothing for success, else the error.
    void answer(const std::optional<QString>& error);

private:
    void onConnected(QLocalSocket* socket);
    void onData(QLocalSocket* socket);

    std::function<qint64()> m_enginePid;
    MessageHandler m_handler;
    EngineSocketServer m_server; // its connection: the up program waiting for its answer
};

} // namespace ravix
