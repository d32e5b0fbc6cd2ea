#pragma once

#include <map>
#include <optional>
#include <string>

#include <QLocalServer>
#include <QString>

#include <nlohmann/json.hpp>

#include "tools/backend_sim/BackendSim.h"

namespace ravix::tools {

// Reads connect info in the connect route's own keys ("pip", "sip", "aid", "apw", "cert", each
// optional text) plus an optional Boolean "status". Nullopt when a value has the wrong type.
std::optional<ConnectInfo> connectInfoFromJson(const nlohmann::json& object, QString* error = nullptr);

// Reads a connect-info file: a JSON object whose members are connection kinds ("ovpn", "ikev2"),
// each a connect-info object as above.
std::optional<std::map<std::string, ConnectInfo>> loadConnectInfoFile(const QString& path, QString* error);

// The control interface of the backend_sim executable: a Unix socket that only its owner may open
// (mode 0600 and the peer's uid checked), speaking one JSON object per line each way. Every command
// gets exactly one answer line: {"ok": true, ...} or {"ok": false, "error": text}. The commands
// are listed in tools/backend_sim/README.md and in `backend_sim --help`.
class ControlServer : public QObject
{
    Q_OBJECT

public:
    // `baseline` is connect info applied again after every reset (from --connect-info).
    ControlServer(BackendSim& sim, std::map<std::string, ConnectInfo> baseline, QObject* parent = nullptr);
    ~ControlServer() override;

    bool listen(const QString& socketPath, QString* error);

    // Runs one command; public so that tests can drive it without a socket.
    nlohmann::json execute(const nlohmann::json& command);

    void applyBaseline();

private:
    void onNewConnection();

    BackendSim& m_sim;
    std::map<std::string, ConnectInfo> m_baseline;
    QLocalServer m_server;
};

} // namespace ravix::tools
