/*
 * Runs a real openvpn server inside a given network namespace, with a configuration and a login
 * script written anew at each start. start() returns once the server's log reports that it is up,
 * and stop() or the destructor ends it. The script keeps a count of login attempts in the server's
 * folder, which logins() reads. The log text gathers in m_log across restarts, and clientProfile()
 * makes the client configuration that fits this server.
 */
#include "testbed/hosts/OpenVPNServer.h"

#include <QFile>

#include "testbed/TiedChild.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TestPki.h"

namespace ravix::test {

namespace {

constexpr int kStartTimeoutMs = 15'000;

// `text` as one single-quoted word of sh.
QString shellQuoted(QString text)
{
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'. User
    // names, passwords and paths can thus hold blanks or $ without the shell acting on them.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

} // namespace

OpenVPNServer::OpenVPNServer(const TestPki& pki, QString netns)
    : m_pki(pki)
    , m_netns(std::move(netns))
{
}

OpenVPNServer::~OpenVPNServer()
{
    // Runs before the members are destroyed, so the server has its folder until it has ended.
    stop();
}

bool OpenVPNServer::start(const Options& options)
{
    const RootForNow root; // its files and folder are root's, also while the test stands for a member
    const QString d = m_dir.path();
    // openvpn hands the script a file for the reason of a refusal; a temporary one starts with TEMP.
    const QByteArray script =
            QStringLiteral(
                    "#!/bin/sh\nu=$(sed -n 1p \"$1\"); p=$(sed -n 2p \"$1\")\n"
                    "n=$(cat %3/logins 2>/dev/null || echo 0); echo $((n + 1)) > %3/logins\n"
                    "if [ \"$n\" -lt %4 ]; then printf '%s' %5 > \"$auth_failed_reason_file\"; exit 1; fi\n"
                    "[ \"$u\" = %1 ] && [ \"$p\" = %2 ] && exit 0\nexit 1\n")
                    .arg(shellQuoted(options.user), shellQuoted(options.password), shellQuoted(d))
                    .arg(options.temporaryRefusals)
                    .arg(shellQuoted(options.temporaryRefusal))
                    .toUtf8();
    if (!m_dir.isValid()
            || !writeFile(d + "/verify.sh", script,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        m_error = QStringLiteral("cannot write the verify script");
        return false;
    }
    QString pushes;
    const QString net = options.subnet;
    const QStringList ownPushes = options.ipv6Only
            ? QStringList()
            : QStringList{"dhcp-option DNS " + net + ".1", "route " + net + ".128 255.255.255.128"};
    for (const QString& push : ownPushes + options.extraPushes)
        pushes += QStringLiteral("push \"%1\"\n").arg(push);
    const QString tunnelNet = options.ipv6Only ? QStringLiteral("server-ipv6 ") + kInnerNet6
                                               : QStringLiteral("server %1.0 255.255.255.0").arg(net);
    // All ten markers are filled in a single call, so a percent sign inside a pushed option or
    // extra line is not taken for a marker. Each push line brings its own line end, which is why
    // %7 stands directly before keepalive.
    const QString config = QStringLiteral(
            "dev tun\nproto %1\nlocal 10.99.0.1\nport 1194\n%9\ntopology subnet\n"
            "ca %2\ncert %3\nkey %4\ndh none\ntls-crypt %5\ndata-ciphers AES-256-GCM\n"
            "verify-client-cert none\nusername-as-common-name\nauth-user-pass-verify %6 via-file\n"
            "script-security 2\n%7keepalive %8\ndisable-dco\nverb 3\n%10")
                                   .arg(options.transport == OpenVPNTransport::Udp ? "udp" : "tcp-server",
                                           m_pki.path("ca.crt"), m_pki.path("server.crt"),
                                           m_pki.path("server.key"), m_pki.path("tc.key"), d + "/verify.sh",
                                           pushes, options.keepalive, tunnelNet, options.configLines);
    if (!writeFile(d + "/server.conf", config.toUtf8())) {
        m_error = QStringLiteral("cannot write the server configuration");
        return false;
    }
    // A restarted server's log goes on from its last run's: this run is up at its own line.
    const qsizetype runsBefore = output().count(QStringLiteral("Initialization Sequence Completed"));
    QFile::remove(d + QStringLiteral("/logins")); // each run counts its own, and refuses its first ones
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(d);
    tieToTest(m_process);
    m_process.start(QStringLiteral("ip"),
            {"netns", "exec", m_netns, "openvpn", "--config", d + "/server.conf"});
    // The log may already hold the completion line of an earlier run, so only a higher count than
    // before the start proves that this run is up.
    if (!m_process.waitForStarted()
            || !waitFor(
                    [&] {
                        return output().count(QStringLiteral("Initialization Sequence Completed"))
                                > runsBefore;
                    },
                    kStartTimeoutMs)) {
        m_error = QStringLiteral("openvpn server did not start (%1, exit %2):\n")
                          .arg(m_process.errorString())
                          .arg(m_process.exitCode())
                + output();
        return false;
    }
    return true;
}

void OpenVPNServer::stop()
{
    const RootForNow root; // the server runs as root
    stopProcess(m_process, 5000);
}

int OpenVPNServer::logins() const
{
    // Without the file, as before the first attempt of a run, the answer is 0.
    const RootForNow root; // the count is the server's file
    QFile file(m_dir.path() + QStringLiteral("/logins"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

QString OpenVPNServer::output()
{
    // Reading takes the text out of the process, so it is added to m_log and each call returns the
    // whole log. Code that read m_process directly would make lines vanish from here, also the one
    // start() waits for.
    if (m_process.isOpen()) // also asked before the start, for a message of a start that failed
        m_log += QString::fromUtf8(m_process.readAll());
    return m_log;
}

QByteArray OpenVPNServer::clientProfile(const TestPki& pki, OpenVPNTransport transport,
        const QString& extraLines)
{
    // Protocol, port and tls-crypt key must match the configuration in start(), and the server's
    // certificate must carry the name "server". The closing tags follow the inserted texts
    // directly, so the PEM, the key and extraLines each have to end with a line break.
    return QStringLiteral("client\ndev tun\nproto %1\nremote 10.99.0.1 1194\nnobind\nremote-cert-tls server\n"
                          "verify-x509-name server name\ndata-ciphers AES-256-GCM\nauth-user-pass\n"
                          "connect-retry 1 2\nverb 3\n%2<ca>\n%3</ca>\n<tls-crypt>\n%4</tls-crypt>\n")
            .arg(transport == OpenVPNTransport::Udp ? "udp" : "tcp-client", extraLines, pki.caPem(),
                    pki.tlsCryptKey())
            .toUtf8();
}

} // namespace ravix::test
