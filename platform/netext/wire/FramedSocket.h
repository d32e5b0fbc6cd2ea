#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <algorithm>
#include <memory>
#include <vector>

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

class FramedSocket;

// What the peers of several connections have left unread of our frames (their write buffers), together:
// a member's connections share one, whose bound is its share of the whole that every member's share is a
// part of. While a share holds its pause level, none of its connections takes another frame (each one's
// answer would only pile up); a connection whose send takes its share over the share's bound ends. The
// share's bound is at most an equal part of the whole's among the shares that hold anything, so that a
// crowd of members who read nothing cannot crowd out one who does: each of them is over its part first.
class OutputBudget
{
public:
    // `whole`: the budget this one is a share of; null for the whole itself.
    explicit OutputBudget(qsizetype bound, qsizetype pauseLevel,
            std::shared_ptr<OutputBudget> whole = nullptr)
        : m_bound(bound)
        , m_pauseLevel(pauseLevel)
        , m_whole(std::move(whole))
    {
    }

    qsizetype held() const { return m_held; }
    qsizetype bound() const; // this share's bound now
    bool paused() const { return m_held >= std::min(m_pauseLevel, bound() / 2); }

private:
    friend class FramedSocket;
    // Adds `bytes` (negative: frees them); false when this share is over its bound now.
    bool charge(qsizetype bytes);
    // Called when the share's pause ends: connections that waited take frames again.
    void wake();

    qsizetype m_bound;
    qsizetype m_pauseLevel;
    qsizetype m_held = 0;
    int m_holders = 0; // of the whole: shares that hold anything
    std::shared_ptr<OutputBudget> m_whole;
    std::vector<QPointer<FramedSocket>> m_waiting;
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
    // Counts what its peer has not read of our frames against `budget` (a share of OutputBudget), which
    // others may share; without one, kMaxPendingOutput and kMaxQueuedOutput bound this connection alone.
    void setOutputBudget(std::shared_ptr<OutputBudget> budget);

    bool isConnected() const;
    // Dropped when not connected. A send to a peer that has gone ends the connection on the spot:
    // disconnected() is emitted before send() returns.
    void send(const Json& frame);
    void close();
    // Takes what the peer has sent by now, without waiting: its frames come (frameReceived) before the
    // event loop serves anything else. Called from a frameReceived handler, they follow that one's.
    void takeArrived();
    QLocalSocket* socket() const { return m_socket; }
    // Memory held for the peer's frames not yet taken (a part of a frame, or frames left for a later turn).
    qsizetype heldInputBytes() const { return m_reader.capacity(); }

signals:
    void frameReceived(const ravix::platform::Json& frame);
    void disconnected();

private:
    friend class OutputBudget;
    void readAvailable();
    void resumeAfterOutput(); // its share's pause ended
    void watchPartialFrame(bool partial);
    // Brings the budget's count to what the reader holds now; false when the budget, or one it is a part
    // of, is over its bound.
    bool chargeInput();
    // Brings the output budget's count to what the socket holds to write now; false when over its bound.
    bool chargeOutput();
    bool mayTakeFrames() const; // nothing unread piles up beyond the pause level

    QPointer<QLocalSocket> m_socket;
    FrameReader m_reader;
    bool m_closed = false;
    bool m_turnQueued = false;
    std::unique_ptr<DelayedCall> m_frameDeadline;
    std::chrono::milliseconds m_frameBound{0};
    std::shared_ptr<InputBudget> m_inputBudget;
    qsizetype m_charged = 0; // of m_inputBudget
    std::shared_ptr<OutputBudget> m_outputBudget;
    qsizetype m_outputCharged = 0;   // of m_outputBudget
    bool m_waitingForOutput = false; // on m_outputBudget's list
};

} // namespace ravix::platform
