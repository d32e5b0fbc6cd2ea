#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include "platform/netext/WireProtocol.h"

namespace ravix::platform {

// A QLocalSocket that speaks frames (WireProtocol.h). Takes ownership of the socket. A frame that is
// too large or not JSON ends the connection: the peer is broken or hostile.
class FramedSocket : public QObject
{
    Q_OBJECT

public:
    explicit FramedSocket(QLocalSocket* socket, QObject* parent = nullptr);
    // Adopts a connected Unix socket descriptor (one end of a socketpair).
    static FramedSocket* fromDescriptor(int fd, QObject* parent = nullptr);

    bool isConnected() const;
    // Dropped when not connected. A send to a peer that has gone ends the connection on the spot:
    // disconnected() is emitted before send() returns.
    void send(const Json& frame);
    void close();
    QLocalSocket* socket() const { return m_socket; }

signals:
    void frameReceived(const ravix::platform::Json& frame);
    void disconnected();

private:
    void readAvailable();

    QPointer<QLocalSocket> m_socket;
    FrameReader m_reader;
    bool m_closed = false;
};

} // namespace ravix::platform
