#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

#include "platform/vici/ViciCodec.h"
#include "platform/vici/ViciMessage.h"

namespace ravix::platform {

// A client of charon's vici control socket.
//
// One command (or event registration) is on the wire at a time; later calls wait their turn in
// order. Events that charon sends meanwhile, also while a command is pending, go out through
// eventReceived() as they arrive. A command fails with ViciError when charon does not know it, when
// no answer comes within its time-out, or when the socket closes; a time-out or a protocol fault
// also closes the connection, since a late answer could no longer be matched to its command. A
// connect that charon refuses (a socket file left by a dead charon) fails at once. Whatever is pending
// when the client is destroyed fails with ViciError from the event loop, also an answer that came in
// just before; a caller that holds the client as a member checks that it still lives before it goes
// on. A slot of eventReceived() must not delete the client (use deleteLater()).
class ViciClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{10000};

    // The events of one streaming command and its final response.
    struct Collected
    {
        std::vector<ViciMessage> events;
        ViciMessage response;
    };

    explicit ViciClient(QObject* parent = nullptr);
    ~ViciClient() override;

    // Throws ViciError when the socket cannot be reached in time.
    QCoro::Task<> connectToSocket(QString path, std::chrono::milliseconds timeout = defaultTimeout);
    void disconnectFromSocket();
    bool isConnected() const;

    // Sends command `name` and returns charon's response. Throws ViciError (see above).
    QCoro::Task<ViciMessage> call(QByteArray name, ViciMessage request = {},
            std::chrono::milliseconds timeout = defaultTimeout);
    // call(), throwing ViciError with charon's "errmsg" when the response says "success" = "no".
    QCoro::Task<ViciMessage> callChecked(QByteArray name, ViciMessage request = {},
            std::chrono::milliseconds timeout = defaultTimeout);
    // Registers `event`, runs the command and gathers the events of that name that arrive before
    // its response (list-sas streams "list-sa", list-conns "list-conn"...), then unregisters.
    QCoro::Task<Collected> callCollecting(QByteArray name, ViciMessage request, QByteArray event,
            std::chrono::milliseconds timeout = defaultTimeout);

    // Registration is counted per event name: charon is asked only for the first registration
    // and told only at the last unregistration. Throws ViciError for an event charon does not know.
    QCoro::Task<> registerEvent(QByteArray event, std::chrono::milliseconds timeout = defaultTimeout);
    QCoro::Task<> unregisterEvent(QByteArray event, std::chrono::milliseconds timeout = defaultTimeout);

signals:
    void eventReceived(const QByteArray& name, const ravix::platform::ViciMessage& message);
    // The connection ended (closed by charon, a fault, or disconnectFromSocket()).
    void disconnected();

private:
    struct Operation;
    class Awaiter;

    QCoro::Task<ViciMessage> enqueue(ViciPacket packet, std::chrono::milliseconds timeout);
    void sendNext();
    void onReadyRead();
    void onPacket(ViciPacket packet);
    void finishFront(std::optional<ViciMessage> response, QString error);
    void finishConnect(std::optional<QString> error); // none: connected
    void fail(const QString& why);

    QLocalSocket m_socket;
    ViciPacketReader m_reader;
    QTimer m_timeout;
    std::shared_ptr<Operation> m_connecting;        // the connect under way
    std::deque<std::shared_ptr<Operation>> m_queue; // front is on the wire when m_inFlight
    bool m_inFlight = false;
    bool m_open = false;    // connected, and disconnected() not yet emitted
    bool m_failing = false; // inside fail()
    std::map<QByteArray, int> m_registrations;
};

} // namespace ravix::platform
