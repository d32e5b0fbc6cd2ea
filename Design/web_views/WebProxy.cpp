#include "Design/web_views/WebProxy.h"

#include "Design/common/DesignLog.h"
#include "Design/images/KitNetwork.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <future>
#include <optional>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ravix {

namespace {

constexpr qint64 kWindow = 256 * 1024; // bytes held per direction before reading waits

bool isHopField(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = (colon < 0 ? line : line.left(colon)).trimmed().toLower();
    return name == "connection" || name == "proxy-connection" || name == "keep-alive"
            || name == "proxy-authorization";
}

// The fields of a head (after its first line) without the hop-by-hop ones, and "Connection: close".
QByteArray closingFields(const QList<QByteArray>& lines)
{
    QByteArray fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty() && !isHopField(lines[i]))
            fields += lines[i] + "\r\n";
    }
    return fields + "Connection: close\r\n\r\n";
}

// host:port as a CONNECT names it; an IPv6 address in brackets.
bool splitAuthority(const QByteArray& authority, QString& host, quint16& port)
{
    const qsizetype colon = authority.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QByteArray name = authority.left(colon);
    if (name.startsWith('[')) {
        if (!name.endsWith(']'))
            return false;
        name = name.mid(1, name.size() - 2);
    } else if (name.contains(':')) {
        return false;
    }
    bool ok = false;
    const uint number = authority.mid(colon + 1).toUInt(&ok);
    if (!ok || number == 0 || number > 65535 || name.isEmpty())
        return false;
    host = QString::fromLatin1(name);
    port = quint16(number);
    return true;
}

// One client connection: its request's head read, the host looked up and checked, then the bytes relayed
// between the client and the checked address until either side ends.
class ProxyConnection : public QObject
{
public:
    ProxyConnection(QTcpSocket* client, QObject* parent)
        : QObject(parent)
        , m_client(client)
    {
        client->setParent(this);
        client->setReadBufferSize(kWindow);
        connect(client, &QTcpSocket::readyRead, this, [this] { clientReadable(); });
        connect(client, &QTcpSocket::bytesWritten, this, [this] { pump(m_upstream, m_client); });
        connect(client, &QTcpSocket::disconnected, this, [this] { sideEnded(m_client, m_upstream); });
        clientReadable();
    }

private:
    void clientReadable()
    {
        if (m_relaying) {
            pump(m_client, m_upstream);
            return;
        }
        if (m_headDone)
            return; // held in the socket until the upstream connection is made
        m_head += m_client->read(WebProxy::maxHeadBytes + 1 - m_head.size());
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > WebProxy::maxHeadBytes)
                answer("431 Request Header Fields Too Large");
            return;
        }
        m_headDone = true;
        m_toUpstream = m_head.mid(end + 4);
        m_head.truncate(end);
        readHead();
    }

    void readHead()
    {
        const QList<QByteArray> lines = m_head.split('\n');
        QList<QByteArray> trimmed;
        for (const QByteArray& line : lines)
            trimmed.append(line.endsWith('\r') ? line.chopped(1) : line);
        const QList<QByteArray> request = trimmed.value(0).split(' ');
        if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
            answer("400 Bad Request");
            return;
        }
        const QByteArray& method = request[0];
        const QByteArray& target = request[1];
        if (method == "CONNECT") {
            m_tunnel = true;
            if (!splitAuthority(target, m_host, m_port)) {
                answer("400 Bad Request");
                return;
            }
        } else {
            const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
            if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()
                    || !url.userInfo().isEmpty()) {
                answer("400 Bad Request");
                return;
            }
            m_host = url.host();
            m_port = quint16(url.port(80));
            // The origin form: what follows the authority, "/" at least.
            const qsizetype authorityStart = target.indexOf("//") + 2;
            const qsizetype pathStart = target.indexOf('/', authorityStart);
            const qsizetype queryStart = target.indexOf('?', authorityStart);
            QByteArray origin = "/";
            if (pathStart >= 0 && (queryStart < 0 || pathStart < queryStart))
                origin = target.mid(pathStart);
            else if (queryStart >= 0)
                origin += target.mid(queryStart);
            m_toUpstream.prepend(method + ' ' + origin + ' ' + request[2] + "\r\n" + closingFields(trimmed));
        }
        KitNetworkAccessManager::lookUpHost(m_host, this,
                [this](const QList<QHostAddress>& addresses) { connectTo(addresses); });
    }

    void connectTo(const QList<QHostAddress>& addresses)
    {
        if (addresses.isEmpty()) {
            answer("502 Bad Gateway");
            return;
        }
        for (const QHostAddress& address : addresses) {
            if (!KitNetworkAccessManager::mayConnectTo(address, m_port)) {
                qCWarning(lcDesign).noquote()
                        << "a web page's request refused:" << m_host << "has the address"
                        << address.toString() << "which is not on the internet";
                answer("403 Forbidden");
                return;
            }
        }
        m_upstream = new QTcpSocket(this);
        m_upstream->setProxy(QNetworkProxy::NoProxy);
        m_upstream->setReadBufferSize(kWindow);
        connect(m_upstream, &QTcpSocket::connected, this, [this] { upstreamConnected(); });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] {
            if (m_relaying)
                pump(m_upstream, m_client);
        });
        connect(m_upstream, &QTcpSocket::bytesWritten, this, [this] { pump(m_client, m_upstream); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] { sideEnded(m_upstream, m_client); });
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (!m_relaying)
                answer("502 Bad Gateway");
        });
        m_upstream->connectToHost(addresses.first(), m_port);
    }

    void upstreamConnected()
    {
        m_relaying = true;
        if (m_tunnel)
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        m_upstream->write(std::exchange(m_toUpstream, {}));
        pump(m_client, m_upstream);
        pump(m_upstream, m_client);
    }

    // Moves what `from` has to `to` while `to` holds less than the window; everything once `from` ended.
    void pump(QTcpSocket* from, QTcpSocket* to)
    {
        if (!m_relaying || !from || !to)
            return;
        const bool ended = from->state() != QAbstractSocket::ConnectedState;
        const bool open = to->state() == QAbstractSocket::ConnectedState;
        while (from->bytesAvailable() > 0 && (ended || !open || to->bytesToWrite() < kWindow)) {
            QByteArray chunk = from->read(64 * 1024);
            if (from == m_upstream && !m_tunnel && !m_answerHeadDone)
                chunk = closingAnswerHead(chunk);
            if (open && !chunk.isEmpty())
                to->write(chunk); // else dropped: nobody is left to take it
        }
    }

    // The answer's head to a plain http request ends with "Connection: close", so that the engine sends
    // no other request (maybe for another host) on this connection.
    QByteArray closingAnswerHead(const QByteArray& chunk)
    {
        m_answerHead += chunk;
        const qsizetype end = m_answerHead.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_answerHead.size() <= WebProxy::maxHeadBytes * 4)
                return {};
            m_answerHeadDone = true; // not a head this proxy reads: passed on as it is
            return std::exchange(m_answerHead, {});
        }
        m_answerHeadDone = true;
        const QByteArray head = m_answerHead.left(end);
        const QByteArray rest = m_answerHead.mid(end + 4);
        m_answerHead.clear();
        const QList<QByteArray> lines = head.split('\n');
        QList<QByteArray> trimmed;
        for (const QByteArray& line : lines)
            trimmed.append(line.endsWith('\r') ? line.chopped(1) : line);
        return trimmed.value(0) + "\r\n" + closingFields(trimmed) + rest;
    }

    void sideEnded(QTcpSocket* ended, QTcpSocket* other)
    {
        if (m_relaying) {
            pump(ended, other);
            if (ended == m_upstream && !m_answerHead.isEmpty()
                    && m_client->state() == QAbstractSocket::ConnectedState)
                m_client->write(std::exchange(m_answerHead, {}));
        }
        if (other && other->state() != QAbstractSocket::UnconnectedState)
            other->disconnectFromHost();
        if ((!m_upstream || m_upstream->state() == QAbstractSocket::UnconnectedState)
                && m_client->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    void answer(const QByteArray& status)
    {
        if (m_answered)
            return;
        m_answered = true;
        m_relaying = false;
        if (m_upstream) {
            m_upstream->disconnect(this);
            m_upstream->abort();
        }
        if (m_client->state() == QAbstractSocket::ConnectedState) {
            m_client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            m_client->disconnectFromHost();
        }
        if (m_client->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    QTcpSocket* m_client;
    QPointer<QTcpSocket> m_upstream;
    QByteArray m_head;
    QByteArray m_toUpstream;
    QByteArray m_answerHead;
    QString m_host;
    quint16 m_port = 0;
    bool m_headDone = false;
    bool m_tunnel = false;
    bool m_relaying = false;
    bool m_answerHeadDone = false;
    bool m_answered = false;
};

// One end of a TCP connection as /proc/net/tcp writes it: the address's raw 32 bits and the port, in hex.
bool isEnd(const QByteArray& field, const sockaddr_in& end)
{
    const QList<QByteArray> parts = field.split(':');
    bool addressRead = false;
    bool portRead = false;
    return parts.size() == 2 && parts[0].toUInt(&addressRead, 16) == end.sin_addr.s_addr && addressRead
            && parts[1].toUInt(&portRead, 16) == ntohs(end.sin_port) && portRead;
}

// The uid whose socket is the other end of `descriptor`, a connection over 127.0.0.1: the kernel's
// table of TCP sockets names each socket's owner.
std::optional<uid_t> peerOwner(int descriptor)
{
    sockaddr_in peer{};
    sockaddr_in self{};
    socklen_t length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0
            || peer.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof self;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&self), &length) != 0
            || self.sin_family != AF_INET)
        return std::nullopt;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    table.readLine(); // the heading
    while (!table.atEnd()) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 8 || !isEnd(fields[1], peer) || !isEnd(fields[2], self))
            continue;
        if (fields[3] == "06")
            return std::nullopt; // TIME_WAIT: no owner is kept
        bool read = false;
        const uint uid = fields[7].toUInt(&read);
        return read ? std::optional<uid_t>(uid) : std::nullopt;
    }
    return std::nullopt;
}

// Takes connections of this process's uid only: the engine runs as the member, and another local user
// must not reach the internet (or the member's tunnel) as the member through it.
class ProxyServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const std::optional<uid_t> owner = peerOwner(int(descriptor));
        if (owner != ::getuid()) {
            if (!m_refusedSaid) {
                m_refusedSaid = true;
                qCWarning(lcDesign).noquote() << "the web pages' proxy refuses a connection from"
                                              << (owner ? QStringLiteral("uid %1").arg(*owner)
                                                        : QStringLiteral("an unknown owner"));
            }
            ::close(int(descriptor));
            return;
        }
        auto* socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new ProxyConnection(socket, this);
    }

private:
    bool m_refusedSaid = false;
};

// The switches that choose how the engine reaches the network, whatever `existing` said.
bool choosesARoute(QByteArray token)
{
    while (token.startsWith('"') || token.startsWith('-'))
        token.remove(0, 1);
    const qsizetype equals = token.indexOf('=');
    const QByteArray name = (equals < 0 ? token : token.left(equals)).toLower();
    return name.startsWith("proxy-") || name == "no-proxy-server" || name == "winhttp-proxy-resolver"
            || name == "force-webrtc-ip-handling-policy";
}

} // namespace

// The server and its connections live and end on the thread.
class ProxyThread : public QThread
{
public:
    std::promise<quint16> listening; // the port, 0 when it does not listen

protected:
    void run() override
    {
        ProxyServer server;
        server.setProxy(QNetworkProxy::NoProxy);
        listening.set_value(server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0);
        exec();
    }
};

WebProxy::WebProxy(QObject* parent)
    : QObject(parent)
    , m_thread(new ProxyThread)
{
    m_thread->setObjectName(QStringLiteral("web-proxy"));
    std::future<quint16> listening = m_thread->listening.get_future();
    m_thread->start();
    m_port = listening.get();
    if (!m_port)
        qCWarning(lcDesign).noquote() << "the web pages' proxy does not listen";
}

WebProxy::~WebProxy()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QByteArray WebProxy::engineFlags(const QByteArray& existing, quint16 port)
{
    // Split as the engine splits it: at spaces outside double quotes.
    QList<QByteArray> kept;
    QByteArray token;
    bool quoted = false;
    const auto endToken = [&] {
        if (!token.isEmpty() && !choosesARoute(token))
            kept.append(token);
        token.clear();
    };
    for (const char c : existing) {
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted)
            endToken();
        else
            token += c;
    }
    endToken();
    // "<-loopback>" takes away the engine's own rule that loopback and link-local go direct.
    kept.append("--proxy-server=http://127.0.0.1:" + QByteArray::number(port));
    kept.append("--proxy-bypass-list=<-loopback>");
    kept.append("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    return kept.join(' ');
}

} // namespace ravix
