/*
 * Turns a local socket's byte stream into JSON frames and back, and limits what a peer may leave
 * unread or unfinished. Arriving bytes pass through m_reader in readAvailable(), which emits
 * frameReceived() for each whole frame and pauses while too much output is pending. send() queues
 * a frame and charges the unwritten bytes to the output budget. Budgets can be shared, so each
 * socket remembers its own part in m_charged and m_outputCharged and gives it back on close or
 * destruction. However a connection ends, m_closed lets disconnected() out only once.
 */
#include "platform/netext/wire/FramedSocket.h"

#include <algorithm>

#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

qsizetype OutputBudget::bound() const
{
    if (!m_whole)
        return m_bound;
    // The whole is split evenly among the budgets that hold bytes. With a bound of 8 MB, a whole
    // of 12 MB and 3 holders, the result is min(8, 4) = 4 MB. The max() avoids dividing by zero
    // while nobody holds any.
    return std::min(m_bound, m_whole->m_bound / std::max(1, m_whole->m_holders));
}

// Takes a difference, negative to give bytes back, and tells whether the total is within the
// bound. Zero only asks.
bool OutputBudget::charge(qsizetype bytes)
{
    if (bytes == 0)
        return m_held <= bound();
    // Read before the totals change, since the bound itself moves with the number of holders.
    const bool wasPaused = paused();
    const bool held = m_held > 0;
    m_held += bytes;
    if (m_whole) {
        m_whole->m_held += bytes;
        // Counts this budget once, however much it holds: 0 to 500 bytes adds a holder, 500 to 200
        // changes nothing, 200 to 0 takes it away.
        m_whole->m_holders += int(m_held > 0) - int(held);
    }
    if (wasPaused && !paused())
        wake();
    return m_held <= bound();
}

void OutputBudget::wake()
{
    // The list is emptied first, so a socket that has to wait again joins a fresh one. The calls
    // are queued because charge() can run in the middle of a send() or a destructor.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const QPointer<FramedSocket>& socket : waiting) {
        if (socket)
            QMetaObject::invokeMethod(socket, &FramedSocket::resumeAfterOutput, Qt::QueuedConnection);
    }
}

FramedSocket::FramedSocket(QLocalSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    socket->setParent(this);
    socket->setReadBufferSize(kReadBufferSize);
    connect(socket, &QLocalSocket::readyRead, this, &FramedSocket::readAvailable);
    connect(socket, &QLocalSocket::bytesWritten, this, [this] {
        chargeOutput();
        if (mayTakeFrames())
            readAvailable(); // frames left waiting while the peer was not reading
    });
    connect(socket, &QLocalSocket::disconnected, this, [this] {
        if (!std::exchange(m_closed, true))
            emit disconnected();
    });
    connect(socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // Other errors on a socket that is still connected do not end the connection.
        if (error == QLocalSocket::PeerClosedError || m_socket->state() != QLocalSocket::ConnectedState) {
            if (!std::exchange(m_closed, true))
                emit disconnected();
        }
    });
}

FramedSocket::~FramedSocket()
{
    if (m_inputBudget)
        m_inputBudget->charge(-m_charged);
    if (m_outputBudget)
        m_outputBudget->charge(-m_outputCharged);
}

FramedSocket* FramedSocket::fromDescriptor(int fd, QObject* parent)
{
    auto* socket = new QLocalSocket;
    socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite);
    return new FramedSocket(socket, parent);
}

void FramedSocket::setFrameDeadline(Clock& clock, std::chrono::milliseconds bound)
{
    m_frameDeadline = std::make_unique<DelayedCall>(clock);
    m_frameBound = bound;
}

void FramedSocket::setInputBudget(std::shared_ptr<InputBudget> budget)
{
    // The old budget gets its bytes back and m_charged drops to 0, so chargeInput() then charges
    // the full amount to the new budget.
    if (m_inputBudget)
        m_inputBudget->charge(-std::exchange(m_charged, 0));
    m_inputBudget = std::move(budget);
    chargeInput();
}

void FramedSocket::setOutputBudget(std::shared_ptr<OutputBudget> budget)
{
    if (m_outputBudget)
        m_outputBudget->charge(-std::exchange(m_outputCharged, 0));
    m_outputBudget = std::move(budget);
    chargeOutput();
}

bool FramedSocket::chargeOutput()
{
    if (!m_outputBudget)
        return true;
    const qsizetype now = m_closed || !m_socket ? 0 : m_socket->bytesToWrite();
    // Only the change since the last call is charged: going from 300 to 1000 pending bytes charges
    // 700, and closing then charges -1000.
    return m_outputBudget->charge(now - std::exchange(m_outputCharged, now));
}

bool FramedSocket::mayTakeFrames() const
{
    if (!m_socket)
        return false;
    // Without a budget the socket's own backlog decides. With one, the budget does, so a backlog
    // on one socket also pauses the others that share it.
    if (!m_outputBudget)
        return m_socket->bytesToWrite() <= kMaxPendingOutput;
    return !m_outputBudget->paused();
}

bool FramedSocket::chargeInput()
{
    if (!m_inputBudget)
        return true;
    // Counts what the reader has allocated, not just the bytes in use.
    const qsizetype now = m_reader.capacity();
    return m_inputBudget->charge(now - std::exchange(m_charged, now));
}

void FramedSocket::watchPartialFrame(bool partial)
{
    if (!m_frameDeadline)
        return;
    if (!partial) {
        m_frameDeadline->cancel();
        return;
    }
    if (m_frameDeadline->isPending())
        return; // the bound counts from the frame's first byte
    m_frameDeadline->start(m_frameBound, [this] {
        qCInfo(lcNetext) << "closing connection: a frame did not arrive whole in time";
        close();
    });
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
    // Writes what the kernel takes at once, so the checks below see only the rest. This can emit
    // bytesWritten and so deliver waiting frames before send() returns.
    m_socket->flush();
    if (m_socket->bytesToWrite() > kMaxQueuedOutput || !chargeOutput()) {
        qCWarning(lcNetext) << "closing connection: the peer reads nothing of what we send";
        close();
    }
}

void FramedSocket::close()
{
    if (m_socket)
        m_socket->abort();
    // Must come before chargeInput(), which then gives back the old reader's capacity.
    m_reader = FrameReader(); // nothing more is taken from this peer
    chargeInput();
    chargeOutput(); // what it would have read is gone with it
    if (!std::exchange(m_closed, true))
        emit disconnected();
}

void FramedSocket::resumeAfterOutput()
{
    // Cleared first, so that readAvailable() can put the socket on the waiting list again if
    // output is still paused.
    m_waitingForOutput = false;
    readAvailable();
}

void FramedSocket::takeArrived()
{
    if (m_closed || !m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    // What the descriptor holds goes into the socket's buffer, and its frames are taken now; from a handler
    // of frameReceived they come to that handler again, nested, as after a send (bytesWritten).
    const QPointer self(this);
    m_socket->waitForReadyRead(0);
    if (self)
        readAvailable();
}

void FramedSocket::readAvailable()
{
    // A handler of frameReceived may delete this socket, so the loop tests `self` before it
    // touches a member.
    const QPointer self(this);
    int taken = 0;
    try {
        while (self && !m_closed && m_socket) {
            if (!mayTakeFrames()) {
                if (m_outputBudget && !std::exchange(m_waitingForOutput, true))
                    m_outputBudget->m_waiting.push_back(this); // its share's pause may end elsewhere
                break;
            }
            // Gives the event loop a turn after a run of frames, so one busy peer does not hold up
            // the others. m_turnQueued keeps nested calls from queueing a second continuation.
            if (taken == kFramesPerTurn) {
                if (!std::exchange(m_turnQueued, true)) {
                    QMetaObject::invokeMethod(
                            this,
                            [this] {
                                m_turnQueued = false;
                                readAvailable();
                            },
                            Qt::QueuedConnection);
                }
                return;
            }
            auto frame = m_reader.next();
            if (!frame) {
                // read(n) allocates n bytes whatever arrived, and the reader would keep that allocation.
                const QByteArray more = m_socket->read(std::min(m_socket->bytesAvailable(), kReadBufferSize));
                if (more.isEmpty()) {
                    // Everything that arrived is used up; bytes left in the reader are an
                    // unfinished frame, whose deadline starts now unless it already runs.
                    watchPartialFrame(m_reader.holdsBytes());
                    break;
                }
                m_reader.append(more);
                if (!chargeInput()) {
                    qCWarning(lcNetext)
                            << "closing connection: the peers' frames not yet taken hold over"
                            << m_inputBudget->bound() << "bytes, or over a budget it is a part of";
                    close();
                    return;
                }
                continue;
            }
            ++taken;
            chargeInput();
            // Ends this frame's deadline. Bytes of the next frame get a new one once the loop runs
            // out of input.
            watchPartialFrame(false);
            emit frameReceived(*frame);
        }
    } catch (const WireError& error) {
        qCWarning(lcNetext) << "closing connection:" << error.what();
        if (self)
            close();
    }
}

} // namespace ravix::platform
