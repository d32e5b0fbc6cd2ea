/*
 * Accepts TLS connections and answers the requests on each one through a handler. Every socket is
 * a child of the server and owns a Connection, which feeds received bytes to its parser and takes
 * one request at a time. An answer may wait for its gate, then for its delay, before its head is
 * written and its body follows in pieces. When the last piece has been handed to the socket, the
 * next queued request is served or the connection is closed.
 */
#include "tools/backend_sim/HttpsServer.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <chrono>
#include <memory>

#include "tools/backend_sim/AnswerBody.h"
#include "tools/backend_sim/HttpRequestParser.h"

namespace ravix::tools {

namespace {

constexpr int handshakeTimeoutMs = 10000;
// A body is written in pieces while less than this waits in the socket, so a client that reads slowly
// (or not at all) holds the server back instead of filling its memory.
constexpr qint64 pieceBytes = 64 * 1024;
constexpr qint64 highWaterBytes = 256 * 1024;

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

// One client connection: parses requests and answers them strictly in order.
class Connection : public QObject
{
public:
    // Being a child of the socket, the object is deleted with it, and timers and connections that
    // use it as their context end at the same time.
    Connection(QSslSocket* socket, HttpsServer::Handler handler)
        : QObject(socket)
        , m_socket(socket)
        , m_handler(std::move(handler))
    {
        connect(socket, &QSslSocket::readyRead, this, &Connection::onReadyRead);
        // Encrypted bytes leaving the socket make room below the high-water mark, so this signal
        // resumes a body that stopped there.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &Connection::writeBody);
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
        // While one answer is pending, later requests stay queued in the parser; the end of
        // writeBody calls back here for them.
        if (m_busy || m_closing)
            return;
        if (auto parsed = m_parser.take()) {
            m_busy = true;
            const bool keepAlive = parsed->keepAlive;
            Answer answer = m_handler(parsed->request);
            if (answer.gate && !answer.gate->isOpen()) {
                // Fetched before the connect call, because the lambda takes the answer, and the
                // gate in it, by move.
                AnswerGate* gate = answer.gate.get();
                // With this object as context, a gate that opens after the client has gone calls
                // nothing. m_busy stays set while waiting, so later requests cannot overtake this
                // one.
                connect(
                        gate, &AnswerGate::opened, this,
                        [this, answer = std::move(answer), keepAlive] {
                            answerAfterDelay(answer, keepAlive);
                        },
                        Qt::SingleShotConnection);
                return;
            }
            answerAfterDelay(answer, keepAlive);
            return;
        }
        // Reached only when no parsed request is left, so requests that arrived intact before the
        // bad bytes are answered first.
        if (m_parser.failed()) {
            Answer answer{m_parser.failureStatus(), {{"Content-Type", "text/plain"}},
                    m_parser.failureReason(), {}, false};
            finish(answer, false);
        }
    }

    void answerAfterDelay(const Answer& answer, bool keepAlive)
    {
        // The timer's lambda copies the answer, since the reference may no longer be valid when it
        // fires.
        const auto delay = answer.delay;
        if (delay.count() > 0)
            QTimer::singleShot(delay, this, [this, answer, keepAlive] { finish(answer, keepAlive); });
        else
            finish(answer, keepAlive);
    }

    void finish(const Answer& answer, bool keepAlive)
    {
        // The connection is cut without sending even a head.
        if (answer.dropConnection) {
            m_closing = true;
            m_socket->abort();
            m_socket->deleteLater();
            return;
        }
        // Created before the head is written, because the head states the size of the body as it
        // will be sent.
        m_body = std::make_unique<AnswerBody>(answer);
        m_socket->write(HttpsServer::serializeHead(answer, m_body->size()));
        // Either side can end the connection: the client through its request, or the answer
        // through closeAfter.
        m_keepAlive = keepAlive && !answer.closeAfter;
        m_pieceBytes = answer.chunkBytes > 0 ? answer.chunkBytes : pieceBytes;
        m_pieceInterval = answer.chunkInterval;
        writeBody();
    }

    // Writes the next pieces of the body while the socket is not backed up; called again when the
    // socket has written some, or when the pace allows the next piece.
    void writeBody()
    {
        // The written-bytes signal also arrives during a pause; without the m_pacing test it would
        // send the next piece too early.
        if (!m_body || m_pacing)
            return;
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            m_body.reset(); // the client went away mid-answer
            return;
        }
        // Both plain bytes not yet encrypted and encrypted bytes not yet sent count as waiting.
        // The limit is tested before each piece, so it can be passed by about one piece: 255 KiB
        // waiting still admits another 64 KiB.
        while (!m_body->atEnd()
                && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < highWaterBytes) {
            m_socket->write(m_body->read(m_pieceBytes));
            // No pause follows the last piece, so the answer finishes at once.
            if (m_pieceInterval.count() > 0 && !m_body->atEnd()) {
                m_pacing = true;
                QTimer::singleShot(m_pieceInterval, this, [this] {
                    m_pacing = false;
                    writeBody();
                });
                return;
            }
        }
        // The loop stopped at the high-water mark; encryptedBytesWritten will call this method
        // again.
        if (!m_body->atEnd())
            return;
        // Clearing the body first makes later written-bytes signals return at the top instead of
        // finishing the same answer twice.
        m_body.reset();
        m_busy = false;
        if (!m_keepAlive) {
            m_closing = true;
            m_socket->disconnectFromHost(); // after what is still buffered
            return;
        }
        // Requests that arrived while this one was answered.
        QTimer::singleShot(0, this, [this] { serveNext(); });
    }

    QSslSocket* m_socket;
    HttpsServer::Handler m_handler;
    HttpRequestParser m_parser;
    bool m_busy = false;
    // Once set it is never cleared, and serveNext takes no further request.
    bool m_closing = false;
    std::unique_ptr<AnswerBody> m_body; // the body being written, if any
    bool m_keepAlive = true;
    qint64 m_pieceBytes = pieceBytes;
    std::chrono::milliseconds m_pieceInterval{0};
    bool m_pacing = false;
};

} // namespace

HttpsServer::HttpsServer(const QSslCertificate& certificate, const QSslKey& key, Handler handler,
        QObject* parent)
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
    // Listening stops first, so no new connection is accepted while the existing ones are removed.
    close();
    // The result is a separate list, so deleting sockets in the loop does not disturb it. Each
    // socket takes its Connection with it, and all are gone when this returns.
    const auto sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    for (QSslSocket* socket : sockets) {
        socket->abort();
        delete socket;
    }
}

QByteArray HttpsServer::serializeHead(const Answer& answer, qint64 bodySize)
{
    QByteArray out =
            "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    bool hasLength = false;
    bool hasEncoding = false;
    // Headers keep their order and letter case. The flags record what the answer sets itself, so
    // that neither field is written a second time below.
    for (const auto& [name, value] : answer.headers) {
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        hasEncoding = hasEncoding || name.compare("Content-Encoding", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    if (const QByteArray encoding = AnswerBody::contentEncoding(answer.compression);
            !encoding.isEmpty() && !hasEncoding)
        out += "Content-Encoding: " + encoding + "\r\n";
    // Without a length, the client takes the close of the connection as the end of the body, which
    // finish brings about for closeAfter answers.
    if (!hasLength && !answer.closeAfter)
        out += "Content-Length: " + QByteArray::number(bodySize) + "\r\n";
    out += "\r\n";
    return out;
}

QByteArray HttpsServer::serialize(const Answer& answer)
{
    // Builds the complete answer in memory, ignoring its delay, gate and pacing; the connections
    // stream the body instead.
    AnswerBody body(answer);
    return serializeHead(answer, body.size()) + body.readAll();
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
    // Clients are not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_2OrLater);
    socket->setSslConfiguration(config);
    // Owned by the socket through its parent, and created before encryption starts so that its
    // signals and the handshake timer cover the handshake.
    new Connection(socket, m_handler);
    socket->startServerEncryption();
}

} // namespace ravix::tools
