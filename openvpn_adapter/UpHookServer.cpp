#include "openvpn_adapter/UpHookServer.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterLog.h"
#include "platform/files/PeerCredentials.h"

namespace ravix {

namespace {

constexpr qsizetype kMaxHookMessage = 262144;

// The parent of process `pid`, from /proc/<pid>/stat ("pid (name) state ppid ..."); 0 when unknown.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const auto nameEnd = text.lastIndexOf(')'); // the name itself may hold blanks and parentheses
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

UpHookMessage parseMessage(const QByteArray& line)
{
    using Json = nlohmann::ordered_json;
    const Json message = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    UpHookMessage result{std::nullopt, QStringLiteral("the up program sent a malformed message")};
    if (message.is_object()) {
        if (const auto warnings = message.find("warnings"); warnings != message.end() && warnings->is_array()) {
            for (const auto& warning : *warnings) {
                if (warning.is_string())
                    qCWarning(lcOpenVPN).noquote() << "up:" << QString::fromStdString(warning.get<std::string>());
            }
        }
        if (const auto error = message.find("error"); error != message.end() && error->is_string())
            result.problem = QString::fromStdString(error->get<std::string>());
        else if (const auto body = message.find("settings"); body != message.end())
            result.settings = OpenVPNNetworkSettings::fromJson(*body);
    }
    return result;
}

} // namespace

UpHookServer::UpHookServer(QObject* parent)
    : QObject(parent)
{
}

bool UpHookServer::listen(const QString& path)
{
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return false;
    QObject::connect(m_server, &QLocalServer::newConnection, this, &UpHookServer::onConnection);
    return true;
}

void UpHookServer::close()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = nullptr;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void UpHookServer::onConnection()
{
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const auto peer = platform::peerCredentials(static_cast<int>(socket->socketDescriptor()));
        const qint64 engine = m_enginePid ? m_enginePid() : 0;
        // Only the up program that our openvpn runs may hand over settings.
        if (m_socket || !peer || engine == 0 || peer->uid != geteuid() || parentOf(peer->pid) != engine) {
            qCWarning(lcOpenVPN) << "settings connection refused from uid" << (peer ? static_cast<int>(peer->uid) : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_socket = socket;
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onData(socket); });
        onData(socket);
    }
}

void UpHookServer::onData(QLocalSocket* socket)
{
    if (!m_enginePid || m_enginePid() == 0)
        return; // the engine has ended; its up program is answered with that
    if (socket != m_socket || !socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxHookMessage)
            answer(QStringLiteral("the up program's message is too long"));
        return;
    }
    socket->disconnect(this); // one message per run of the up program
    const QByteArray line = socket->readLine(kMaxHookMessage);
    if (m_handler)
        m_handler(parseMessage(line));
}

void UpHookServer::answer(const std::optional<QString>& error)
{
    if (!m_socket)
        return;
    nlohmann::ordered_json reply{{"ok", !error}};
    if (error)
        reply["error"] = error->toStdString();
    m_socket->write(QByteArray::fromStdString(reply.dump()) + '\n');
    m_socket->flush();
    m_socket->disconnectFromServer();
    m_socket->deleteLater();
    m_socket = nullptr;
}

} // namespace ravix
