/*
 * Listens on a socket path and announces an accepted peer through connected(). While that
 * connection is held, later ones are aborted; close(), forget() or the socket's destruction makes
 * room again.
 */
#include "openvpn_adapter/EngineSocketServer.h"

#include <QLocalServer>

#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

EngineSocketServer::EngineSocketServer(QString name, PeerCheck accepts, QObject* parent)
    : QObject(parent)
    , m_name(std::move(name))
    , m_accepts(std::move(accepts))
{
}

bool EngineSocketServer::listen(const QString& path)
{
    // Accepted sockets are children of their server, so one still held is destroyed here too and
    // m_socket turns null.
    delete m_server;
    m_server = new QLocalServer(this);
    // The private folder (0700) keeps others out, and each peer is checked: an access option would only
    // have the socket made in a temporary folder and moved, on every connect.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return false;
    QObject::connect(m_server, &QLocalServer::newConnection, this, &EngineSocketServer::onConnection);
    return true;
}

void EngineSocketServer::close()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        // Deferred, because close() may be running inside one of this socket's own signals.
        m_socket->deleteLater();
    }
    m_socket = nullptr;
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}

void EngineSocketServer::onConnection()
{
    // m_server is tested again each round: a connected() handler may call close(), which nulls it.
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        const auto peer = platform::peerCredentials(static_cast<int>(socket->socketDescriptor()));
        if (m_socket || !peer || !m_accepts(*peer)) {
            qCWarning(lcOpenVPN).noquote()
                    << m_name << "connection refused from pid" << (peer ? peer->pid : -1) << "uid"
                    << (peer ? static_cast<int>(peer->uid) : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Stored before the signal, so that connection() already returns it in the handlers.
        m_socket = socket;
        emit connected(socket);
    }
}

} // namespace ravix
