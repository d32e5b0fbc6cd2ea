#include "openvpn_adapter/ManagementChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "openvpn_adapter/OpenVPNAdapterLog.h"
#include "platform/files/PeerCredentials.h"

namespace ravix {

namespace {

constexpr qsizetype kMaxManagementLine = 65536;
constexpr int kDrainRounds = 100;
constexpr int kDrainWaitMs = 50; // management quiet this long after openvpn ended: nothing more comes

} // namespace

ManagementChannel::ManagementChannel(QObject* parent)
    : QObject(parent)
{
    m_quietTimer.setSingleShot(true);
    QObject::connect(&m_quietTimer, &QTimer::timeout, this, &ManagementChannel::quiet);
}

bool ManagementChannel::listen(const QString& path)
{
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return false;
    QObject::connect(m_server, &QLocalServer::newConnection, this, &ManagementChannel::onConnection);
    return true;
}

void ManagementChannel::close()
{
    ++m_generation;
    m_quietTimer.stop();
    m_finishing = false;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_socket = nullptr;
    m_buffer.clear();
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void ManagementChannel::onConnection()
{
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const auto peer = platform::peerCredentials(static_cast<int>(socket->socketDescriptor()));
        const qint64 engine = m_enginePid ? m_enginePid() : 0;
        // Only the openvpn we started may speak for the engine.
        if (m_socket || !peer || engine == 0 || peer->pid != engine) {
            qCWarning(lcOpenVPN) << "management connection refused from pid" << (peer ? peer->pid : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_socket = socket;
        QObject::connect(socket, &QLocalSocket::readyRead, this, &ManagementChannel::onData);
        QObject::connect(socket, &QLocalSocket::disconnected, this, &ManagementChannel::onClosed);
        onData();
    }
}

void ManagementChannel::finishReading()
{
    m_finishing = true;
    m_quietRounds = 0;
    m_quietTimer.start(kDrainWaitMs);
    onData();
}

void ManagementChannel::onData()
{
    // After openvpn ended, each arrival waits for the next quiet moment, a bounded number of times.
    if (m_finishing && m_socket && m_socket->bytesAvailable() > 0 && ++m_quietRounds < kDrainRounds)
        m_quietTimer.start(kDrainWaitMs);
    const QPointer self(this);
    const quint64 generation = m_generation;
    while (self && generation == m_generation && m_socket) {
        m_buffer += m_socket->readAll();
        const auto end = m_buffer.indexOf('\n');
        if (end < 0) {
            if (m_buffer.size() > kMaxManagementLine)
                m_buffer.clear(); // no line is this long; drop the garbage
            return;
        }
        const QString line = QString::fromUtf8(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        emit lineReceived(line);
    }
}

void ManagementChannel::onClosed()
{
    qCDebug(lcOpenVPN) << "management connection closed";
    if (m_socket)
        m_socket->deleteLater();
    m_socket = nullptr;
    emit closed();
}

void ManagementChannel::send(const QString& command, const QString& logForm)
{
    if (!m_socket)
        return;
    qCDebug(lcOpenVPN).noquote() << ">>" << (logForm.isEmpty() ? command : logForm);
    m_socket->write(command.toUtf8() + '\n');
    m_socket->flush();
}

} // namespace ravix
