#include "tools/backend_sim/HttpsServer.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "tools/backend_sim/HttpRequestParser.h"

namespace ravix::tools {

namespace {

constexpr int handshakeTimeoutMs = 10000;
constexpr qint64 endlessBacklog = 256 * 1024; // bytes queued on the socket before the next chunk

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray statusLine(int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

// One client connection: parses requests and answers them strictly in order.
class Connection : public QObject
{
public:
    Connection(QSslSocket* socket, HttpsServer::Handler handler)
        : QObject(socket)
        , m_socket(socket)
        , m_handler(std::move(handler))
    {
        connect(socket, &QSslSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            // A client that refuses our certificate or goes away: nothing to answer.
            socket->abort();
            socket->deleteLater();
        });
        // A client that never finishes its handshake does not keep the socket forever.
        QTimer::singleShot(handshakeTimeoutMs, socket, [socket] {
            if (!socket->isEncrypted()) {
                socket->abort();
                socket->deleteLater();
            }
        });
    }

private:
    void onReadyRead()
    {
        m_parser.append(m_socket->readAll());
        serveNext();
    }

    void serveNext()
    {
        if (m_busy || m_closing)
            return;
        if (auto parsed = m_parser.take()) {
            m_busy = true;
            const bool keepAlive = parsed->keepAlive;
            Answer answer = m_handler(parsed->request);
            const auto delay = answer.delay;
            if (delay.count() > 0) {
                QTimer::singleShot(delay, this,
                        [this, answer = std::move(answer), keepAlive] { finish(answer, keepAlive); });
            } else {
                finish(answer, keepAlive);
            }
            return;
        }
        if (m_parser.failed()) {
            Answer answer{m_parser.failureStatus(), {{"Content-Type", "text/plain"}},
                    m_parser.failureReason(), {}, false};
            finish(answer, false);
        }
    }

    void finish(const Answer& answer, bool keepAlive)
    {
        if (answer.dropConnection) {
            m_closing = true;
            m_socket->abort();
            m_socket->deleteLater();
            return;
        }
        if (answer.endless) {
            startEndless(answer);
            return;
        }
        m_socket->write(HttpsServer::serialize(answer));
        m_busy = false;
        if (!keepAlive) {
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        // Requests that arrived while this one was delayed.
        QTimer::singleShot(0, this, [this] { serveNext(); });
    }

    // The connection serves nothing else from now on: it only keeps the socket's queue filled.
    void startEndless(const Answer& answer)
    {
        m_closing = true;
        const QByteArray body = answer.body.isEmpty() ? QByteArray("\n") : answer.body; // an empty chunk ends the body
        m_endlessChunk = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
        m_socket->write(HttpsServer::serializeEndlessHead(answer));
        connect(m_socket, &QSslSocket::bytesWritten, this, &Connection::refill);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &Connection::refill);
        refill();
    }

    void refill()
    {
        while (m_socket->state() == QAbstractSocket::ConnectedState
                && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < endlessBacklog)
            m_socket->write(m_endlessChunk);
    }

    QSslSocket* m_socket;
    HttpsServer::Handler m_handler;
    QByteArray m_endlessChunk;
    HttpRequestParser m_parser;
    bool m_busy = false;
    bool m_closing = false;
};

} // namespace

HttpsServer::HttpsServer(
        const QSslCertificate& certificate, const QSslKey& key, Handler handler, QObject* parent)
    : QTcpServer(parent)
    , m_certificate(certificate)
    , m_key(key)
    , m_handler(std::move(handler))
{
}

HttpsServer::~HttpsServer()
{
    closeAll();
}

void HttpsServer::closeAll()
{
    close();
    const auto sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    for (QSslSocket* socket : sockets) {
        socket->abort();
        delete socket;
    }
}

QByteArray HttpsServer::serializeEndlessHead(const Answer& answer)
{
    QByteArray out = statusLine(answer.status);
    for (const auto& [name, value] : answer.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0
                && name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0)
            out += name + ": " + value + "\r\n";
    }
    return out + "Transfer-Encoding: chunked\r\n\r\n";
}

QByteArray HttpsServer::serialize(const Answer& answer)
{
    QByteArray out = statusLine(answer.status);
    bool hasLength = false;
    for (const auto& [name, value] : answer.headers) {
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += "\r\n";
    out += answer.body;
    return out;
}

void HttpsServer::incomingConnection(qintptr socketDescriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(m_certificate);
    config.setPrivateKey(m_key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(config);
    new Connection(socket, m_handler);
    socket->startServerEncryption();
}

} // namespace ravix::tools
