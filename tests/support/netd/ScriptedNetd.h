#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/netext/wire/WireProtocol.h"

namespace ravix::test {

// A stand-in for ravix-netd on a socket of the test's own: keeps each request as received and writes back the
// frames that `answer` gives for it.
class ScriptedNetd
{
public:
    using Json = platform::Json;
    using Answer = std::function<std::vector<Json>(const Json& request)>;

    ScriptedNetd(const QString& path, Answer answer)
        : m_answer(std::move(answer))
    {
        m_listening = m_server.listen(path);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                m_reader.append(socket->readAll());
                while (auto frame = m_reader.next()) {
                    requests.push_back(frame->dump());
                    for (const Json& reply : m_answer(*frame))
                        socket->write(platform::encodeFrame(reply));
                }
            });
        });
    }

    // Answers every request with `result` under its id.
    ScriptedNetd(const QString& path, Json result)
        : ScriptedNetd(path, [result = std::move(result)](const Json& request) {
            return std::vector<Json>{platform::resultFrame(request.at("id").get<std::int64_t>(), result)};
        })
    {
    }

    bool listening() const { return m_listening; }

    std::vector<std::string> requests; // as received

private:
    Answer m_answer;
    QLocalServer m_server;
    platform::FrameReader m_reader;
    bool m_listening = false;
};

} // namespace ravix::test
