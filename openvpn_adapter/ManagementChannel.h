#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

#include "openvpn_adapter/EngineSocketServer.h"

namespace ravix {

// The management socket of one engine run: listens in the private directory, takes one connection and
// only from the engine process itself, and hands over its lines one by one. After the engine ended,
// finishReading() reads on until the socket closes or stays quiet for a moment, so that its last lines
// (an AUTH_FAILED, a >FATAL) are not lost. Used on the event-loop thread only.
class ManagementChannel : public QObject
{
    Q_OBJECT

public:
    explicit ManagementChannel(QObject* parent = nullptr);

    // Pid of the engine that may connect; 0 while none runs.
    void setEnginePid(std::function<qint64()> enginePid) { m_enginePid = std::move(enginePid); }

    bool listen(const QString& path);
    void close(); // the server and the connection; no signal follows

    bool isConnected() const { return m_server.connection() != nullptr; }
    // One command line; `logForm` is what the debug log shows instead (a password redacted).
    void send(const QString& command, const QString& logForm = {});
    void finishReading();

signals:
    void lineReceived(const QString& line);
    void closed(); // the engine closed the connection
    void quiet();  // finishReading(): nothing more came for a moment

private:
    void onConnected(QLocalSocket* socket);
    void onData();
    void onClosed();

    std::function<qint64()> m_enginePid;
    EngineSocketServer m_server;
    QByteArray m_buffer;
    quint64 m_generation = 0; // close() ends the reading of lines already in the buffer
    bool m_finishing = false;
    int m_quietRounds = 0;
    QTimer m_quietTimer;
};

} // namespace ravix
