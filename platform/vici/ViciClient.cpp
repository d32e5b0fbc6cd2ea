#include "platform/vici/ViciClient.h"

#include <coroutine>

#include <QCoreApplication>
#include <QCoro/QCoroLocalSocket>

#include "platform/vici/ViciError.h"

namespace ravix::platform {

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
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("vici: no answer to \"%1\" in time").arg(QString::fromUtf8(m_queue.front()->name)));
    });
    connect(&m_socket, &QLocalSocket::readyRead, this, &ViciClient::onReadyRead);
    connect(&m_socket, &QLocalSocket::disconnected, this,
            [this] { fail(QStringLiteral("vici: the connection was closed")); });
}

ViciClient::~ViciClient()
{
    m_socket.disconnect(this);
    m_timeout.stop();
    // Callers must not leave calls pending; their coroutines cannot be resumed once the client is gone.
    for (const auto& operation : m_queue)
        operation->waiter = nullptr;
}

QCoro::Task<> ViciClient::connectToSocket(QString path, std::chrono::milliseconds timeout)
{
    if (m_socket.state() != QLocalSocket::UnconnectedState)
        disconnectFromSocket();
    m_reader = ViciPacketReader();
    m_socket.connectToServer(path);
    auto waiting = qCoro(m_socket).waitForConnected(timeout);
    const bool connected = co_await waiting;
    if (!connected) {
        const QString why = m_socket.errorString();
        m_socket.abort();
        throw ViciError(QStringLiteral("vici: cannot connect to %1: %2").arg(path, why).toStdString());
    }
    m_open = true;
}

void ViciClient::disconnectFromSocket()
{
    fail(QStringLiteral("vici: disconnected"));
}

bool ViciClient::isConnected() const
{
    return m_socket.state() == QLocalSocket::ConnectedState;
}

QCoro::Task<ViciMessage> ViciClient::call(QByteArray name, ViciMessage request, std::chrono::milliseconds timeout)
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
    const QByteArray command = name;
    auto task = call(std::move(name), std::move(request), timeout);
    ViciMessage response = co_await task;
    if (response.value("success") == QByteArray("no")) {
        throw ViciError("vici: " + command.toStdString()
                + " failed: " + response.value("errmsg").value_or("no reason given").toStdString());
    }
    co_return response;
}

QCoro::Task<ViciClient::Collected> ViciClient::callCollecting(QByteArray name, ViciMessage request, QByteArray event,
        std::chrono::milliseconds timeout)
{
    auto registration = registerEvent(event, timeout);
    co_await registration;
    Collected collected;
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
    disconnect(connection);
    if (isConnected()) {
        auto unregistration = unregisterEvent(event, timeout);
        co_await unregistration;
    }
    if (failure)
        throw *failure;
    co_return collected;
}

QCoro::Task<> ViciClient::registerEvent(QByteArray event, std::chrono::milliseconds timeout)
{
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
        if (const auto it = m_registrations.find(event); it != m_registrations.end() && --it->second == 0)
            m_registrations.erase(it);
        throw *failure;
    }
}

QCoro::Task<> ViciClient::unregisterEvent(QByteArray event, std::chrono::milliseconds timeout)
{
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
    if (!isConnected())
        throw ViciError("vici: not connected");
    m_queue.push_back(operation);
    sendNext();
    Awaiter awaiter(operation);
    co_return co_await awaiter;
}

void ViciClient::sendNext()
{
    if (m_inFlight || m_queue.empty() || !isConnected())
        return;
    const auto& front = m_queue.front();
    m_inFlight = true;
    m_socket.write(front->bytes);
    m_timeout.start(front->timeout);
}

void ViciClient::onReadyRead()
{
    m_reader.append(m_socket.readAll());
    try {
        while (auto packet = m_reader.take()) {
            onPacket(std::move(*packet));
            if (!isConnected())
                return;
        }
    } catch (const ViciError& error) {
        fail(QString::fromStdString(error.what()));
    }
}

void ViciClient::onPacket(ViciPacket packet)
{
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
                    QStringLiteral("vici: unknown command \"%1\"").arg(QString::fromUtf8(m_queue.front()->name)));
        }
        break;
    case ViciPacketType::EventConfirm:
        if (registrationPending)
            return finishFront(ViciMessage(), {});
        break;
    case ViciPacketType::EventUnknown:
        if (registrationPending) {
            return finishFront(std::nullopt,
                    QStringLiteral("vici: unknown event \"%1\"").arg(QString::fromUtf8(m_queue.front()->name)));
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
    m_inFlight = false;
    operation->complete(std::move(response), std::move(error));
    sendNext();
}

void ViciClient::fail(const QString& why)
{
    if (m_failing)
        return; // abort() below reports the close once more
    m_failing = true;
    m_timeout.stop();
    auto pending = std::exchange(m_queue, {});
    m_inFlight = false;
    m_registrations.clear();
    m_reader = ViciPacketReader();
    const bool wasOpen = std::exchange(m_open, false);
    if (m_socket.state() != QLocalSocket::UnconnectedState)
        m_socket.abort();
    m_failing = false;
    for (const auto& operation : pending)
        operation->complete(std::nullopt, why);
    if (wasOpen)
        emit disconnected();
}

} // namespace ravix::platform
