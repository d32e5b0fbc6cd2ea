#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ravix::test {

class TestPki;

enum class OpenVPNTransport { Udp, Tcp };

// Debian's openvpn as a server in a network namespace: 10.99.0.1 port 1194, tunnel net 10.8.0.0/24
// (the server is 10.8.0.1; Options::subnet moves it), AES-256-GCM with tls-crypt, no client certificate;
// the user name and password are checked by a server-side script. Pushes DNS 10.8.0.1 and the route
// 10.8.0.128/25 plus any further lines the test gives. Stopped with the object.
class OpenVPNServer
{
public:
    static constexpr const char* kInnerAddress = "10.8.0.1";

    struct Options
    {
        OpenVPNTransport transport = OpenVPNTransport::Udp;
        QString user;
        QString password;        // may hold spaces, quotes and backslashes
        QStringList extraPushes; // e.g. "redirect-gateway def1"
        QString keepalive = "2 10";
        QString subnet = "10.8.0"; // the tunnel net's first three numbers: the server is <subnet>.1
        // An IPv6-only tunnel in kInnerNet6 (the server is fd00:8::1): no IPv4 net, and of the pushes
        // only the test's own.
        bool ipv6Only = false;
        QString configLines; // further lines of the server's own configuration
        // The first this many logins are refused for now with this reason ("TEMP[backoff 5]: busy").
        int temporaryRefusals = 0;
        QString temporaryRefusal;
    };

    static constexpr const char* kInnerNet6 = "fd00:8::/64";

    OpenVPNServer(const TestPki& pki, QString netns);
    ~OpenVPNServer();

    OpenVPNServer(const OpenVPNServer&) = delete;
    OpenVPNServer& operator=(const OpenVPNServer&) = delete;

    // Starts the server and waits until it has finished its initialisation; on false error() says why.
    bool start(const Options& options);
    void stop();
    const QString& error() const { return m_error; }

    // Everything the server printed so far.
    QString output();
    qint64 pid() const { return m_process.processId(); }
    // How many logins this run of the server checked (refused or not).
    int logins() const;

    // A client profile for this server: the CA and tls-crypt key inline, credentials asked for
    // (auth-user-pass), followed by `extraLines`.
    static QByteArray clientProfile(const TestPki& pki, OpenVPNTransport transport,
            const QString& extraLines = {});

private:
    const TestPki& m_pki;
    QString m_netns;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_log;
    QString m_error;
};

} // namespace ravix::test
