#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ravix::test {

// The backend_sim executable on 127.0.0.1 (a free port; or where start() says) inside a network namespace,
// scripted through its control socket. Stopped with the object.
class BackendSimProcess
{
public:
    BackendSimProcess();
    ~BackendSimProcess();

    BackendSimProcess(const BackendSimProcess&) = delete;
    BackendSimProcess& operator=(const BackendSimProcess&) = delete;

    // `connectInfoFile`: optional --connect-info file; `listen`: where inside `netns` (a free port when
    // it ends in ":0"). On false error() says why.
    // `names`: host names its certificate names besides its address.
    bool start(const QString& netns, const QString& connectInfoFile = {},
            const QString& listen = "127.0.0.1:0", const QStringList& names = {});
    void stop();
    const QString& error() const { return m_error; }

    std::string baseUrl() const { return m_baseUrl; } // "https://ADDRESS:PORT"
    QString caFile() const;                           // the simulator's certificate (PEM), to trust
    QString output();
    qint64 pid() const { return m_process.processId(); }

    // One control command and its answer; {"ok":false,"error":...} when the socket fails.
    nlohmann::json control(const nlohmann::json& command);
    // set-connect-info for kind "ovpn" or "ikev2"; false with the answer in error().
    bool setConnectInfo(const std::string& type, const nlohmann::json& connectInfo);
    // issue-tokens: {"accessToken","refreshToken"}; nothing on failure.
    std::optional<nlohmann::json> issueTokens();
    // The request log, oldest first: {"method","path","query","headers","body"} each.
    std::vector<nlohmann::json> requests();
    // "METHOD /path" of every request, oldest first.
    std::vector<std::string> requestLines();

private:
    QString stateDir() const { return m_dir.path() + "/sim"; }

    QTemporaryDir m_dir;
    QProcess m_process;
    std::string m_baseUrl;
    QString m_log;
    QString m_error;
};

} // namespace ravix::test
