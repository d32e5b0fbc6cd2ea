#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "platform/files/PeerCredentials.h"

class QLocalServer;

namespace ravix {

// A Unix socket in the adapter's private directory that holds one connection at a time, and only from
// a peer that `accepts` lets in (checked by SO_PEERCRED); others are refused and logged with `name`.
// Connect to the connection's signals with this object as the context: close() cuts them before it
// ends the connection, so nothing is reported from there. Used on the event-loop thread only.
class EngineSocketServer : public QObject
{
    Q_OBJECT

public:
    using PeerCheck = std::function<bool(const platform::PeerCredentials& peer)>;

    EngineSocketServer(QString name, PeerCheck accepts, QObject* parent = nullptr);

    bool listen(const QString& path);
    void close(); // the server and the connection, at once
    // The connection; nothing once close() or forget() let it go.
    QLocalSocket* connection() const { return m_socket; }
    void forget() { m_socket = nullptr; } // the caller ends the connection itself

signals:
    void connected(QLocalSocket* socket);

private:
    void onConnection();

    QString m_name;
    PeerCheck m_accepts;
    QLocalServer* m_server = nullptr;
    QPointer<QLocalSocket> m_socket;
};

} // namespace ravix
