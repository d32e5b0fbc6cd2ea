#pragma once

#include <functional>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include "tools/backend_sim/BackendSim.h"

namespace ravix::tools {

// A small HTTPS/1.1 server: TLS on every connection, keep-alive, requests on one connection
// answered one after another in order. Each request goes to the handler, whose answer is written
// exactly as given (after its delay, at its pace, compressed when it says so), or the connection is
// dropped when the answer says so.
class HttpsServer : public QTcpServer
{
    Q_OBJECT

public:
    using Handler = std::function<Answer(const LoggedRequest&)>;

    HttpsServer(const QSslCertificate& certificate, const QSslKey& key, Handler handler,
            QObject* parent = nullptr);
    ~HttpsServer() override;

    // Closes the listening socket and every open connection.
    void closeAll();

    // The bytes of one answer on the wire: status line, the fields in order, Content-Encoding and
    // Content-Length when absent (see Answer), blank line, body. Small answers only: the body is made
    // whole.
    static QByteArray serialize(const Answer& answer);
    // The status line, fields and blank line of an answer whose body, as sent, has `bodySize` bytes.
    static QByteArray serializeHead(const Answer& answer, qint64 bodySize);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    Handler m_handler;
};

} // namespace ravix::tools
