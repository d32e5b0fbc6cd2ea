#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

#include "platform/async/DelayedCall.h"
#include "platform/netext/wire/WireProtocol.h"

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
// from its first byte, or the connection ends: a slow peer cannot hold a part of a frame for ever. With
// setInputBudget(), the connections that share a budget hold at most its bound of their peers' frames
// not yet taken, together: a connection whose read takes them over it ends. A budget may be a part of a
// larger one, which bounds it and the other parts together.
class InputBudget
{
public:
    // `whole`: the budget this one is a part of; what is held here is held there too.
    explicit InputBudget(qsizetype bound, std::shared_ptr<InputBudget> whole = nullptr)
        : m_bound(bound)
        , m_whole(std::move(whole))
    {
    }

    qsizetype bound() const { return m_bound; }
    qsizetype held() const { return m_held; } // by every connection that shares it or a part, now

private:
    friend class FramedSocket;
    // Adds `bytes` (negative: frees them) here and to the budgets this one is a part of; false when one of
    // them is over its bound.
    bool charge(qsizetype bytes)
    {
        bool within = true;
        for (InputBudget* budget = this; budget; budget = budget->m_whole.get()) {
            budget->m_held += bytes;
            within = within && budget->m_held <= budget->m_bound;
        }
        return within;
    }

    qsizetype m_bound;
    qsizetype m_held = 0;
    std::shared_ptr<InputBudget> m_whole;
};

class FramedSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxPendingOutput = 1024 * 1024;
    static constexpr qint64 kMaxQueuedOutput = 16 * 1024 * 1024;
    static constexpr qint64 kReadBufferSize = 256 * 1024;
    static constexpr int kFramesPerTurn = 16;

    explicit FramedSocket(QLocalSocket* socket, QObject* parent = nullptr);
    ~FramedSocket() override;
    // Adopts a connected Unix socket descriptor (one end of a socketpair).
    static FramedSocket* fromDescriptor(int fd, QObject* parent = nullptr);

    // Ends the connection when a frame begun is still not whole after `bound` on `clock`.
    void setFrameDeadline(Clock& clock, std::chrono::milliseconds bound);
    // Counts what this connection holds of its peer's frames against `budget`, which others may share.
    void setInputBudget(std::shared_ptr<InputBudget> budget);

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
    // Brings the budget's count to what the reader holds now; false when the budget, or one it is a part
    // of, is over its bound.
    bool chargeInput();

    QPointer<QLocalSocket> m_socket;
    FrameReader m_reader;
    bool m_closed = false;
    bool m_turnQueued = false;
    std::unique_ptr<DelayedCall> m_frameDeadline;
    std::chrono::milliseconds m_frameBound{0};
    std::shared_ptr<InputBudget> m_inputBudget;
    qsizetype m_charged = 0; // of m_inputBudget
};

} // namespace ravix::platform
