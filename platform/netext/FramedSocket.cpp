/*
 * Wraps a local socket so that its byte stream comes out as whole JSON frames and outgoing frames
 * are encoded and flushed at once. Incoming bytes collect in a reader that yields a frame when one
 * is complete. The end of a connection can show up in several ways, and m_closed makes them emit
 * disconnected() once.
 */
#include "platform/netext/FramedSocket.h"

#include "platform/netext/NetextLog.h"

namespace ravix::platform {

FramedSocket::FramedSocket(QLocalSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, &FramedSocket::readAvailable);
    connect(socket, &QLocalSocket::disconnected, this, [this] {
        if (!std::exchange(m_closed, true))
            emit disconnected();
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // An error that leaves the socket connected is not taken as the end of the connection.
        if (error == QLocalSocket::PeerClosedError || m_socket->state() != QLocalSocket::ConnectedState) {
            if (!std::exchange(m_closed, true))
                emit disconnected();
        }
    });
}

FramedSocket* FramedSocket::fromDescriptor(int fd, QObject* parent)
{
    auto* socket = new QLocalSocket;
    socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    return new FramedSocket(socket, parent);
}

bool FramedSocket::isConnected() const
{
    return !m_closed && m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void FramedSocket::send(const Json& frame)
{
    if (!isConnected())
        return;
    m_socket->write(encodeFrame(frame));
    m_socket->flush();
}

void FramedSocket::close()
{
    if (m_socket)
        m_socket->abort();
    if (!std::exchange(m_closed, true))
        emit disconnected();
}

void FramedSocket::readAvailable()
{
    m_reader.append(m_socket->readAll());
    // A frameReceived() handler may delete this object or close the connection, so both are
    // checked before each further frame.
    const QPointer self(this);
    try {
        while (self && !m_closed) {
            auto frame = m_reader.next();
            if (!frame)
                break;
            emit frameReceived(*frame);
        }
    } catch (const WireError& error) {
        qCWarning(lcNetext) << "closing connection:" << error.what();
        if (self)
            close();
    }
}

} // namespace ravix::platform
