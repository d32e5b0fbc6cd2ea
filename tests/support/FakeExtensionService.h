#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include <deque>
#include <string>
#include <vector>

#include "platform/netext/wire/WireProtocol.h"

namespace ravix::test {

// The tunnel service's side of activation requests, on a socket of the test's own: answers each
// "extension" request with the next outcome of its list (the last one repeats; "failed" when the list is
// empty), answers any other request with an empty result, and records the extension requests.
class FakeExtensionService
{
public:
    explicit FakeExtensionService(const QString& path)
    {
        m_server.listen(path);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                m_reader.append(socket->readAll());
                while (auto frame = m_reader.next())
                    socket->write(platform::encodeFrame(answer(*frame)));
            });
        });
    }

    bool isListening() const { return m_server.isListening(); }

    std::deque<std::string> outcomes;
    std::vector<std::string> requests; // "activate net.ravix.scenario.systemextension"

private:
    platform::Json answer(const platform::Json& frame)
    {
        const auto id = frame.at("id").get<std::int64_t>();
        if (frame.value("op", std::string()) != "extension")
            return platform::resultFrame(id);
        requests.push_back(
                frame.value("action", std::string()) + " " + frame.value("identifier", std::string()));
        std::string outcome = outcomes.empty() ? "failed" : outcomes.front();
        if (outcomes.size() > 1)
            outcomes.pop_front();
        return platform::resultFrame(id, platform::Json{{"outcome", outcome}});
    }

    QLocalServer m_server;
    platform::FrameReader m_reader;
};

} // namespace ravix::test
