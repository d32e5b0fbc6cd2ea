/*
 * Runs a request-and-reply protocol over a local socket and lets coroutines await the answers.
 * Commands and event registrations are queued, and one at a time is written to the socket; the
 * packet that answers it completes the front entry, wakes its coroutine and lets the next one go
 * out. Event packets may come in between and are passed on as a signal. A time-out, a broken
 * packet or a closed socket ends the whole connection and fails everything pending. Connecting
 * uses the same awaitable operation and the same timer as the requests.
 */
#include "platform/vici/ViciClient.h"

#include <coroutine>

#include <QCoreApplication>
#include <QPointer>

#include "platform/vici/ViciError.h"

namespace ravix::platform {

// One pending connect or request. Shared ownership lets the waiting coroutine still read the
// result after the client has dropped the entry or is itself destroyed.
struct ViciClient::Operation
{
    QByteArray bytes;
    ViciPacketType type = ViciPacketType::CmdRequest;
    QByteArray name;
    std::chrono::milliseconds timeout{};
    bool done = false;
    std::optional<ViciMessage> response;
    QString error;
    std::coroutine_handle<> waiter;

    // Stores the result before waking anyone. With no waiter yet, the later co_await sees done and
    // doesn't suspend; taking the handle out means it is resumed once at most.
    void complete(std::optional<ViciMessage> result, QString why)
    {
        done = true;
        response = std::move(result);
        error = std::move(why);
        if (const auto handle = std::exchange(waiter, nullptr)) {
            // Resumed from the event loop, never from inside the client's own packet handling.
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
        }
    }
};

class ViciClient::Awaiter
{
public:
    explicit Awaiter(std::shared_ptr<Operation> operation)
        : m_operation(std::move(operation))
    {
    }

    bool await_ready() const { return m_operation->done; }
    void await_suspend(std::coroutine_handle<> handle) { m_operation->waiter = handle; }
    // A missing response is what marks failure, so success without content needs an empty message.
    // The response is moved out, so an operation can be awaited only once.
    ViciMessage await_resume()
    {
        if (!m_operation->response)
            throw ViciError(m_operation->error.toStdString());
        return std::move(*m_operation->response);
    }

private:
    std::shared_ptr<Operation> m_operation;
};

ViciClient::ViciClient(QObject* parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.setTimerType(Qt::PreciseTimer);
    // One timer serves both cases: it runs during a connect or while a request is in flight, so
    // without a connect the queue has a front.
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_connecting) {
            // Finished before the abort, so that signals from the abort find no connect pending
            // and can't finish it a second time.
            finishConnect(QStringLiteral("no connection in time"));
            m_socket.abort();
            return;
        }
        // The whole connection goes, not just this request: replies are matched by order alone, so
        // a late answer would be taken for that of the next request.
        fail(QStringLiteral("vici: no answer to \"%1\" in time")
                        .arg(QString::fromUtf8(m_queue.front()->name)));
    });
    connect(&m_socket, &QLocalSocket::connected, this, [this] {
        if (m_connecting)
            finishConnect(std::nullopt);
    });
    connect(&m_socket, &QLocalSocket::errorOccurred, this, [this] {
        if (m_connecting)
            finishConnect(m_socket.errorString());
    });
    connect(&m_socket, &QLocalSocket::readyRead, this, &ViciClient::onReadyRead);
    connect(&m_socket, &QLocalSocket::disconnected, this,
            [this] { fail(QStringLiteral("vici: the connection was closed")); });
}

ViciClient::~ViciClient()
{
    // Cut first, so that the socket closing during destruction doesn't call handlers on a
    // half-destroyed client.
    m_socket.disconnect(this);
    m_timeout.stop();
    // What is pending ends with an error once the event loop runs; the coroutines find the client gone.
    const QString why = QStringLiteral("vici: the client was destroyed");
    if (const auto connecting = std::exchange(m_connecting, nullptr))
        connecting->complete(std::nullopt, why);
    for (const auto& operation : std::exchange(m_queue, {}))
        operation->complete(std::nullopt, why);
}

QCoro::Task<> ViciClient::connectToSocket(QString path, std::chrono::milliseconds timeout)
{
    const QPointer self(this);
    // An existing connection or a running attempt is dropped first, which fails whatever was
    // waiting on it.
    if (m_socket.state() != QLocalSocket::UnconnectedState || m_connecting)
        disconnectFromSocket();
    // A half-received packet of the previous connection must not be joined to the first bytes of
    // the new one.
    m_reader = ViciPacketReader();
    auto attempt = std::make_shared<Operation>();
    m_connecting = attempt;
    // A refused connect (a socket file left by a dead charon) or a missing file fails in here already,
    // through errorOccurred.
    m_socket.connectToServer(path);
    // Compared with this attempt because errorOccurred may have finished it already; finishConnect
    // would then have no operation to complete.
    if (m_connecting == attempt && m_socket.state() == QLocalSocket::UnconnectedState)
        finishConnect(m_socket.errorString());
    // A negative timeout starts no timer, so the connect then has no limit of its own.
    if (m_connecting == attempt && timeout.count() >= 0)
        m_timeout.start(timeout);
    Awaiter awaiter(attempt);
    std::optional<QString> failure;
    try {
        co_await awaiter;
    } catch (const ViciError& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Checked before any member is used, as the client may have been destroyed during the wait.
    if (!self)
        throw ViciError("vici: the client was destroyed");
    // The coroutine resumes a turn of the event loop after the connected signal, and the socket
    // may have closed in between.
    if (!failure && !isConnected())
        failure = QStringLiteral("the connection was closed");
    if (failure)
        throw ViciError(QStringLiteral("vici: cannot connect to %1: %2").arg(path, *failure).toStdString());
    // Set only once the caller is about to learn of success, so the disconnected signal is emitted
    // only for connections that were reported as open.
    m_open = true;
}

// Needs a pending connect: the attempt is taken out and used without a null check. Success is an
// empty message, since no message at all would be thrown as an error.
void ViciClient::finishConnect(std::optional<QString> error)
{
    m_timeout.stop();
    const auto attempt = std::exchange(m_connecting, nullptr);
    if (error)
        attempt->complete(std::nullopt, error->isEmpty() ? QStringLiteral("the connect failed") : *error);
    else
        attempt->complete(ViciMessage(), {});
}

// Requests still queued end with this text, while a connect in progress ends as "cancelled".
void ViciClient::disconnectFromSocket()
{
    fail(QStringLiteral("vici: disconnected"));
}

bool ViciClient::isConnected() const
{
    return m_socket.state() == QLocalSocket::ConnectedState;
}

QCoro::Task<ViciMessage> ViciClient::call(QByteArray name, ViciMessage request,
        std::chrono::milliseconds timeout)
{
    // GCC 12 may destroy a temporary of a co_await's full-expression twice: each task is made in a
    // statement of its own and awaited by name.
    ViciPacket packet{ViciPacketType::CmdRequest, std::move(name), std::move(request)};
    auto task = enqueue(std::move(packet), timeout);
    co_return co_await task;
}

QCoro::Task<ViciMessage> ViciClient::callChecked(QByteArray name, ViciMessage request,
        std::chrono::milliseconds timeout)
{
    // Copied because the name is moved into the call before the error text needs it.
    const QByteArray command = name;
    auto task = call(std::move(name), std::move(request), timeout);
    ViciMessage response = co_await task;
    // Only an explicit "no" counts as failure; a response without a success value is returned as
    // it is.
    if (response.value("success") == QByteArray("no")) {
        throw ViciError("vici: " + command.toStdString()
                + " failed: " + response.value("errmsg").value_or("no reason given").toStdString());
    }
    co_return response;
}

// Registers the event before sending the command, so that events raised from the command's start
// on are caught, and unregisters it after the answer or a failure.
QCoro::Task<ViciClient::Collected> ViciClient::callCollecting(QByteArray name, ViciMessage request,
        QByteArray event, std::chrono::milliseconds timeout)
{
    const QPointer self(this);
    auto registration = registerEvent(event, timeout);
    co_await registration;
    Collected collected;
    // The handler writes into a local of this coroutine by reference, so it has to be disconnected
    // before the coroutine ends.
    const auto connection = connect(this, &ViciClient::eventReceived, this,
            [&collected, event](const QByteArray& received, const ViciMessage& message) {
                if (received == event)
                    collected.events.push_back(message);
            });
    std::optional<ViciError> failure;
    auto command = call(std::move(name), std::move(request), timeout);
    try {
        collected.response = co_await command;
    } catch (const ViciError& error) {
        failure = error; // co_await is not allowed inside a handler
    }
    QObject::disconnect(connection);
    // After a lost connection there is nothing to unregister, and the client itself may be gone,
    // so self is tested first.
    if (self && isConnected()) {
        auto unregistration = unregisterEvent(event, timeout);
        co_await unregistration;
    }
    if (failure)
        throw *failure;
    co_return collected;
}

QCoro::Task<> ViciClient::registerEvent(QByteArray event, std::chrono::milliseconds timeout)
{
    const QPointer self(this);
    // Registrations are counted per event and only the first sends a packet: a second one raises
    // the count to 2 and returns at once.
    if (m_registrations[event]++ > 0)
        co_return;
    ViciPacket packet{ViciPacketType::EventRegister, event, {}};
    auto task = enqueue(std::move(packet), timeout);
    std::optional<ViciError> failure;
    try {
        co_await task;
    } catch (const ViciError& error) {
        failure = error;
    }
    if (failure) {
        // Not registered after all (the count is gone already when the connection failed).
        if (self) {
            if (const auto it = m_registrations.find(event); it != m_registrations.end() && --it->second == 0)
                m_registrations.erase(it);
        }
        throw *failure;
    }
}

QCoro::Task<> ViciClient::unregisterEvent(QByteArray event, std::chrono::milliseconds timeout)
{
    // An event with no count, such as after a connection loss cleared them, is silently ignored.
    // From a count of 2 the first call only lowers it to 1; the second sends the packet.
    const auto it = m_registrations.find(event);
    if (it == m_registrations.end())
        co_return;
    if (--it->second > 0)
        co_return;
    m_registrations.erase(it);
    ViciPacket packet{ViciPacketType::EventUnregister, event, {}};
    auto task = enqueue(std::move(packet), timeout);
    co_await task;
}

QCoro::Task<ViciMessage> ViciClient::enqueue(ViciPacket packet, std::chrono::milliseconds timeout)
{
    auto operation = std::make_shared<Operation>();
    operation->bytes = ViciCodec::encodePacket(packet);
    operation->type = packet.type;
    operation->name = packet.name;
    operation->timeout = timeout;
    // Refused here because sendNext writes nothing without a connection, and the request would
    // wait with no timer running.
    if (!isConnected())
        throw ViciError("vici: not connected");
    const QPointer self(this);
    m_queue.push_back(operation);
    sendNext();
    Awaiter awaiter(operation);
    ViciMessage response = co_await awaiter;
    // An answer that came in just before the client went: the caller would go on with the client.
    if (!self)
        throw ViciError("vici: the client was destroyed");
    co_return response;
}

// Does nothing while a request is unanswered, so it may be called after any change to the queue.
// The front stays queued until its answer arrives, because onPacket and the time-out look it up
// there.
void ViciClient::sendNext()
{
    if (m_inFlight || m_queue.empty() || !isConnected())
        return;
    const auto& front = m_queue.front();
    m_inFlight = true;
    m_socket.write(front->bytes);
    // The time starts with the write, so waiting behind other requests doesn't count: of two calls
    // with 5 seconds each, the second's begin when the first is answered.
    m_timeout.start(front->timeout);
}

void ViciClient::onReadyRead()
{
    m_reader.append(m_socket.readAll());
    try {
        // One read may hold several packets, so the loop goes on until the reader has none to
        // give.
        while (auto packet = m_reader.take()) {
            onPacket(std::move(*packet));
            // Handling a packet can end the connection, through fail or a slot of eventReceived;
            // the remaining input is then no longer wanted.
            if (!isConnected())
                return;
        }
    } catch (const ViciError& error) {
        fail(QString::fromStdString(error.what()));
    }
}

void ViciClient::onPacket(ViciPacket packet)
{
    // Replies are checked by kind against the front request: a command takes CmdResponse or
    // CmdUnknown, a registration or unregistration EventConfirm or EventUnknown. Anything else, or
    // a reply with nothing in flight, ends the connection.
    const bool commandPending = m_inFlight && m_queue.front()->type == ViciPacketType::CmdRequest;
    const bool registrationPending = m_inFlight && !commandPending;
    switch (packet.type) {
    case ViciPacketType::Event:
        emit eventReceived(packet.name, packet.message);
        return;
    case ViciPacketType::CmdResponse:
        if (commandPending)
            return finishFront(std::move(packet.message), {});
        break;
    case ViciPacketType::CmdUnknown:
        if (commandPending) {
            return finishFront(std::nullopt,
                    QStringLiteral("vici: unknown command \"%1\"")
                            .arg(QString::fromUtf8(m_queue.front()->name)));
        }
        break;
    case ViciPacketType::EventConfirm:
        if (registrationPending)
            return finishFront(ViciMessage(), {});
        break;
    case ViciPacketType::EventUnknown:
        if (registrationPending) {
            return finishFront(std::nullopt,
                    QStringLiteral("vici: unknown event \"%1\"")
                            .arg(QString::fromUtf8(m_queue.front()->name)));
        }
        break;
    default:
        break;
    }
    fail(QStringLiteral("vici: unexpected packet of type %1").arg(static_cast<int>(packet.type)));
}

void ViciClient::finishFront(std::optional<ViciMessage> response, QString error)
{
    m_timeout.stop();
    const auto operation = m_queue.front();
    m_queue.pop_front();
    // Cleared before sendNext, which would otherwise return at once and leave the queue stuck.
    // Completing only schedules the waiting coroutine, so the next request is written before that
    // caller continues.
    m_inFlight = false;
    operation->complete(std::move(response), std::move(error));
    sendNext();
}

// The single way a connection ends, apart from a failed connect and destruction. All state is
// taken out or reset before the waiters are completed and the signal is emitted.
void ViciClient::fail(const QString& why)
{
    if (m_failing)
        return; // abort() below reports the close once more
    m_failing = true;
    m_timeout.stop();
    const auto connecting = std::exchange(m_connecting, nullptr);
    auto pending = std::exchange(m_queue, {});
    m_inFlight = false;
    // The counts belong to the connection: after a new connect, events have to be registered
    // again.
    m_registrations.clear();
    m_reader = ViciPacketReader();
    const bool wasOpen = std::exchange(m_open, false);
    if (m_socket.state() != QLocalSocket::UnconnectedState)
        m_socket.abort();
    m_failing = false;
    if (connecting)
        connecting->complete(std::nullopt, QStringLiteral("cancelled"));
    for (const auto& operation : pending)
        operation->complete(std::nullopt, why);
    // Emitted last, so a slot that connects again finds the client already reset.
    if (wasOpen)
        emit disconnected();
}

} // namespace ravix::platform
