/*
 * Takes one JSON line from a child process of the engine over a local socket and turns it into
 * settings or a problem text for the message handler. A peer is judged by its user and its parent
 * process. The connection stays open after the handler is called, until answer() writes the reply
 * and lets go of it. The engine pid callback has to be set first: without it peers are refused and
 * incoming data is ignored.
 */
#include "openvpn_adapter/UpHookServer.h"

#include <QFile>
#include <QLocalSocket>

#include "openvpn_adapter/UpHookEnvironment.h"
#include "platform/json/Json.h"

#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterLog.h"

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
    // For "42 (a b) S 7 ..." the rest after ") " is "S 7 ...", so field 0 is the state and field 1
    // the parent, 7.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

UpHookMessage parseMessage(const QByteArray& line)
{
    using json::Json;
    const Json message = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    // The problem text is preset and stays in place beside settings that were read, so look at the
    // settings first.
    UpHookMessage result{std::nullopt, QStringLiteral("the up program sent a malformed message")};
    if (!message.is_object())
        return result;
    const auto read = json::decodeAvailableFields<UpHookLine>(message);
    for (const auto& warning : read.warnings.value_or(std::vector<Json>{})) {
        if (warning.is_string())
            qCWarning(lcOpenVPN).noquote() << "up:" << QString::fromStdString(warning.get<std::string>());
    }
    if (read.error)
        result.problem = QString::fromStdString(*read.error);
    else if (read.settings)
        result.settings = OpenVPNNetworkSettings::fromJson(*read.settings);
    return result;
}

} // namespace

// Only the up program that our openvpn runs may hand over settings.
UpHookServer::UpHookServer(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("settings"), [this](const platform::PeerCredentials& peer) {
        const qint64 engine = m_enginePid ? m_enginePid() : 0;
        // An unknown parent is 0 too, so without the first test it would match while no engine
        // runs.
        return engine != 0 && peer.uid == geteuid() && parentOf(peer.pid) == engine;
    })
{
    QObject::connect(&m_server, &EngineSocketServer::connected, this, &UpHookServer::onConnected);
}

bool UpHookServer::listen(const QString& path)
{
    return m_server.listen(path);
}

void UpHookServer::close()
{
    m_server.close();
}

void UpHookServer::onConnected(QLocalSocket* socket)
{
    QObject::connect(socket, &QLocalSocket::readyRead, &m_server, [this, socket] { onData(socket); });
    // Bytes that came before the connect above may raise no new signal, so look at them now.
    onData(socket);
}

void UpHookServer::onData(QLocalSocket* socket)
{
    if (!m_enginePid || m_enginePid() == 0)
        return; // the engine has ended; its up program is answered with that
    if (socket != m_server.connection() || !socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxHookMessage)
            answer(QStringLiteral("the up program's message is too long"));
        return;
    }
    socket->disconnect(&m_server); // one message per run of the up program
    const QByteArray line = socket->readLine(kMaxHookMessage);
    if (m_handler)
        m_handler(parseMessage(line));
}

void UpHookServer::answer(const std::optional<QString>& error)
{
    QLocalSocket* socket = m_server.connection();
    if (!socket)
        return;
    const UpHookAnswer reply{!error, error ? std::optional(error->toStdString()) : std::nullopt};
    socket->write(QByteArray::fromStdString(json::encodeFields(reply).dump()) + '\n');
    socket->flush();
    socket->disconnectFromServer();
    // Deleted later because the handler may answer from inside this socket's own readyRead signal.
    socket->deleteLater();
    m_server.forget();
}

} // namespace ravix
