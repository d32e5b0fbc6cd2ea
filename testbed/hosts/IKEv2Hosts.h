#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ravix::test {

// Runs `command` with sh -c (up to 30 s); true on exit status 0. Output (stdout and stderr) goes to
// `output` when given. For test set-up only: the commands are the test's own.
bool runShell(const QString& command, QByteArray* output = nullptr);

// Two network namespaces joined by a veth pair: a strongSwan responder (an EAP-MSCHAPv2 user, a pool of
// virtual addresses that hands out a DNS server, userspace ESP in UDP) and a client charon with its own
// vici socket for the code under test to drive. Each charon's /run is a folder of its own, so the
// host's charon is never touched. Everything is removed again in the destructor, also after a failed
// setUp(). Needs root.
class IKEv2Hosts
{
public:
    struct Options
    {
        // The outer link carries IPv6 only: the responder is reached at a ULA address.
        bool outerIPv6 = false;
        // The responder's name (its IKE identity too), which the charons' hosts file maps to its
        // outer address; empty: the address is used.
        QString serverName;
    };

    IKEv2Hosts();
    explicit IKEv2Hosts(Options options);
    ~IKEv2Hosts();

    IKEv2Hosts(const IKEv2Hosts&) = delete;
    IKEv2Hosts& operator=(const IKEv2Hosts&) = delete;

    // Creates the namespaces, a PKI, starts both charons and loads the responder. On false, error() says
    // which step failed.
    bool setUp();
    const QString& error() const { return m_error; }

    static bool charonInstalled();

    QString serverAddress() const;      // what a profile names the responder by: its name, else its address
    QString serverOuterAddress() const; // the responder's outer address
    QString clientAddress() const;      // the client's outer address
    QString innerAddress() const; // reachable only through the tunnel; also the DNS server the pool hands out
    QString dnsAddress() const;   // the DNS server the responder's pool hands out
    QString username() const;
    QString password() const;

    const QString& serverNetns() const { return m_server; }
    const QString& clientNetns() const { return m_client; }

    QString serverCertificatePath() const; // the responder's certificate (PEM)
    QByteArray serverCertificatePem() const;
    QString otherCertificatePath() const; // same subject and address, another key (PEM)
    QByteArray otherCertificatePem() const;

    QString clientViciSocket() const; // the client charon's vici socket
    QString serverViciSocket() const;

    // kill -9 of the client charon (what it put in the kernel stays), and a new one in its place.
    bool killClientCharon();
    bool restartClientCharon();

    QString clientLog() const; // charon's log so far
    QString serverLog() const;
    QString folder() const { return m_dir.path(); }

private:
    QString path(const QString& name) const;
    bool fail(const QByteArray& what);
    bool startCharon(QProcess& process, const QString& netns, const QString& side);

    Options m_options;
    QTemporaryDir m_dir;
    QString m_server;
    QString m_client;
    QString m_error;
    QProcess m_serverCharon;
    QProcess m_clientCharon;
};

} // namespace ravix::test
