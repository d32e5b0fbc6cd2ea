#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

#include "platform/async/DelayedCall.h"
#include "platform/netext/WireProtocol.h"

namespace ravix::platform {

// A QLocalSocket that speaks frames (WireProtocol.h). Takes ownership of the socket. A frame that is
// too large or not JSON ends the connection: the peer is broken or hostile.
//
// Memory per connection stays bounded whatever the peer does: while more than kMaxPendingOutput of
// our frames wait for the peer to read them, none of its frames are taken (Qt reads at most
// kReadBufferSize ahead), so a peer that sends requests without reading the answers stalls only
// itself; a peer that lets frames we push pile up beyond kMaxQueuedOutput is dropped. At most
// kFramesPerTurn frames are taken before the event loop serves others, so a busy peer cannot keep a
// daemon from its other connections. With setFrameDeadline(), a frame must arrive whole within a bound
// from its first byte, or the connection ends: a slow peer cannot hold a part of a frame for ever.
class FramedSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxPendingOutput = 1024 * 1024;
    static constexpr qint64 kMaxQueuedOutput = 16 * 1024 * 1024;
    static constexpr qint64 kReadBufferSize = 256 * 1024;
    static constexpr int kFramesPerTurn = 16;

    explicit FramedSocket(QLocalSocket* socket, QObject* parent = nullptr);
    // Adopts a connected Unix socket descriptor (one end of a socketpair).
    static FramedSocket* fromDescriptor(int fd, QObject* parent = nullptr);

    // Ends the connection when a frame begun is still not whole after `bound` on `clock`.
    void setFrameDeadline(Clock& clock, std::chrono::milliseconds bound);

    bool isConnected() const;
    // Dropped when not connected. A send to a peer that has gone ends the connection on the spot:
    // disconnected() is emitted before send() returns.
    void send(const Json& frame);
    void close();
    QLocalSocket* socket() const { return m_socket; }
    // Memory held for the peer's frames not yet taken (a part of a frame, or frames left for a later turn).
    qsizetype heldInputBytes() const { return m_reader.capacity(); }

signals:
    void frameReceived(const ravix::platform::Json& frame);
    void disconnected();

private:
    void readAvailable();
    void watchPartialFrame(bool partial);

    QPointer<QLocalSocket> m_socket;
    FrameReader m_reader;
    bool m_closed = false;
    bool m_turnQueued = false;
    std::unique_ptr<DelayedCall> m_frameDeadline;
    std::chrono::milliseconds m_frameBound{0};
};

} // namespace ravix::platform
