#pragma once

#include <QByteArray>
#include <QObject>

namespace ravix {

class ProxyThread;

// The browser engine's way out: a forwarding proxy on 127.0.0.1 that the engine sends all of its traffic
// to, loopback included (engineFlags). It takes CONNECT host:port (https, wss) and http requests in
// absolute form, looks the host up and checks every address it has as the kit's image requests do
// (KitNetworkAccessManager::mayConnectTo), and connects to exactly the address checked. A name with any
// address that may not be reached gets 403 and no connection. Plain http requests go out with
// "Connection: close" and their answers come back with it, so that a connection carries one request to
// one host. Only this process's uid may use it. Works on a thread of its own; stops with the object.
class WebProxy : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxHeadBytes = 16 * 1024; // a request's head: line and fields

    explicit WebProxy(QObject* parent = nullptr);
    ~WebProxy() override;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }

    // The engine's switches (its flags variable) that send everything through the proxy at `port`: the
    // switches of `existing` that choose a proxy or a WebRTC route are dropped, the rest kept.
    static QByteArray engineFlags(const QByteArray& existing, quint16 port);

private:
    ProxyThread* m_thread;
    quint16 m_port = 0;
};

} // namespace ravix
