#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/vici/ViciCodec.h"

namespace ravix::test {

// A vici server in the test process, on a socket in a temporary folder. It records every packet,
// answers commands from a script (events first, then the response), confirms known events, and
// answers unknown commands and events as charon does. It counts requests that were on the wire
// at the same time, which a correct client never lets happen.
class FakeViciServer : public QObject
{
public:
    using Packet = platform::ViciPacket;
    using Type = platform::ViciPacketType;

    FakeViciServer()
    {
        m_server.listen(m_dir.filePath(QStringLiteral("charon.vici")));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QLocalSocket::readyRead, this, &FakeViciServer::onReadyRead);
        });
    }

    QString path() const { return m_server.fullServerName(); }

    // The packets charon sends for command `name`: any events, then its response.
    void script(const QByteArray& name, std::vector<Packet> packets) { m_scripts[name] = std::move(packets); }
    void knowEvent(const QByteArray& name) { m_events.insert(name); }
    void neverAnswer(const QByteArray& name) { m_silent.insert(name); }

    void send(const Packet& packet) { sendRaw(platform::ViciCodec::encodePacket(packet)); }
    void sendRaw(const QByteArray& bytes)
    {
        if (m_client)
            m_client->write(bytes);
    }
    void closeClient()
    {
        if (m_client)
            m_client->disconnectFromServer();
    }

    std::vector<Packet> received;
    int answerDelayMs = 0;
    int maxOutstanding = 0;
    // Answers decided but not yet sent.
    int pendingAnswers() const { return m_pendingAnswers; }

private:
    void onReadyRead()
    {
        m_reader.append(m_client->readAll());
        while (auto packet = m_reader.take()) {
            received.push_back(*packet);
            maxOutstanding = std::max(maxOutstanding, ++m_outstanding);
            if (m_silent.count(packet->name))
                continue;
            const std::vector<Packet> answer = answerTo(*packet);
            ++m_pendingAnswers;
            QTimer::singleShot(answerDelayMs, this, [this, answer] {
                for (const Packet& p : answer)
                    send(p);
                --m_outstanding;
                --m_pendingAnswers;
            });
        }
    }

    std::vector<Packet> answerTo(const Packet& packet) const
    {
        switch (packet.type) {
        case Type::CmdRequest:
            if (const auto it = m_scripts.find(packet.name); it != m_scripts.end())
                return it->second;
            return {Packet{Type::CmdUnknown, {}, {}}};
        case Type::EventRegister:
        case Type::EventUnregister:
            return {Packet{m_events.count(packet.name) ? Type::EventConfirm : Type::EventUnknown, {}, {}}};
        default:
            return {};
        }
    }

    QTemporaryDir m_dir;
    QLocalServer m_server;
    QPointer<QLocalSocket> m_client;
    platform::ViciPacketReader m_reader;
    std::map<QByteArray, std::vector<Packet>> m_scripts;
    std::set<QByteArray> m_events;
    std::set<QByteArray> m_silent;
    int m_outstanding = 0;
    int m_pendingAnswers = 0;
};

} // namespace ravix::test
