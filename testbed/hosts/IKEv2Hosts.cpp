/*
 * Builds an IKEv2 responder and client on one machine for tests, with real charon daemons and the
 * shell tools ip, openssl and swanctl. The constructor only chooses names; setUp() then goes in a
 * fixed order: namespaces and link, optional hosts file, certificates, configuration files, both
 * charons, and last the responder's connections over its vici socket. Each step needs the files or
 * devices of those before it, and the first failure ends it with a text in m_error. Both sides
 * live in subfolders srv and cli of one temporary folder, from which the path, certificate and log
 * accessors read.
 */
#include "testbed/hosts/IKEv2Hosts.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <utility>

#include <unistd.h>

#include "testbed/TiedChild.h"

namespace ravix::test {

namespace {

constexpr const char* kCharon = "/usr/lib/ipsec/charon";
constexpr const char* kServerAddress = "10.99.0.1";
constexpr const char* kClientAddress = "10.99.0.2";
constexpr const char* kServerAddress6 = "fd99::1";
constexpr const char* kClientAddress6 = "fd99::2";
constexpr const char* kInnerAddress = "10.8.0.1";
constexpr const char* kPool = "10.8.0.64/26";
constexpr const char* kUsername = "alice";
constexpr const char* kPassword = "pa ss w0rd";
constexpr int kCharonStartMs = 10000;
constexpr int kShellTimeoutMs = 30000;

// Shared by all objects of the process: together with the process id it keeps the names of several
// pairs in one test program apart.
std::atomic<int> nextInstance{0};

// Replaces the whole file and counts a short write as failure. The folder must exist already,
// since opening a file does not create it.
bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// An unreadable file gives the same empty result as an empty one, so a log asked for before its
// charon has started is simply empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The updown plugin hands received DNS servers to the updown command only with dns_handler. The log's
// lines are dated to the millisecond, as ravix-netd's are.
QString charonConf(const QString& dir)
{
    // The one arg() call fills every %1 with the side's folder, while %F and %T stay for charon
    // because no digit follows the percent sign. The socket path must remain the one that
    // startCharon() waits for and clientViciSocket() and serverViciSocket() return. With
    // flush_line a test can read a line as soon as it is logged; with append = no a restarted
    // charon begins its log anew.
    return QStringLiteral(
            "charon {\n"
            "  load = random nonce openssl pem pkcs1 pkcs8 x509 revocation constraints pubkey "
            "kdf kernel-libipsec "
            "kernel-netlink socket-default vici updown eap-identity eap-mschapv2 attr\n"
            "  plugins {\n"
            "    vici { socket = unix://%1/charon.vici }\n"
            "    openssl { load_legacy = yes }\n"
            "    updown { dns_handler = yes }\n"
            "  }\n"
            "  filelog { log { path = %1/charon.log\n time_format = %F %T\n time_add_ms = yes\n "
            "default = 1\n append = no\n flush_line = yes } }\n"
            "  syslog { daemon { default = -1 } }\n"
            "}\n"
            "swanctl { load = pem pkcs1 pkcs8 x509 openssl revocation constraints pubkey }\n")
            .arg(dir);
}

// Namespaces (and the charons inside them) of an earlier test process that died before its clean-up.
void removeStalePairs()
{
    QByteArray list;
    if (!runShell(QStringLiteral("ip netns list"), &list))
        return;
    // Must match the names the constructor makes: rvxike-s4242-0 yields the process id 4242.
    const QRegularExpression ours(QStringLiteral("^rvxike-[sc]([0-9]+)-[0-9]+$"));
    for (const QByteArray& line : list.split('\n')) {
        // `ip netns list` may print an id after the name, as in "rvxike-s4242-0 (id: 1)", so only
        // the first word counts.
        const QString name = QString::fromUtf8(line.split(' ').value(0));
        const auto match = ours.match(name);
        // A pair whose process id is still in /proc stays, which protects test runs going on in
        // parallel and this process's own other pairs. If the id has been taken by a new process,
        // the pair stays until a later set-up.
        if (!match.hasMatch() || QFileInfo::exists(QStringLiteral("/proc/") + match.captured(1)))
            continue;
        // The processes go first: deleting a namespace only removes its name, and a charon still
        // running inside would keep it alive.
        runShell(QStringLiteral("for pid in $(ip netns pids %1); do kill -9 $pid; done; ip netns del %1")
                         .arg(name));
    }
}

} // namespace

// Waits up to kShellTimeoutMs, then kills the shell and reports failure even if it has printed
// something. The output is filled on failure too, which is how setUp() gets the tool's own message
// into m_error.
bool runShell(const QString& command, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    const bool finished = process.waitForFinished(kShellTimeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (output)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

IKEv2Hosts::IKEv2Hosts()
    : IKEv2Hosts(Options{})
{
}

// Only composes the names, such as rvxike-s4242-0 and rvxike-c4242-0 for the first pair of process
// 4242; nothing exists on the machine before setUp(). removeStalePairs() reads the process id back
// out of them, so the two formats must change together.
IKEv2Hosts::IKEv2Hosts(Options options)
    : m_options(std::move(options))
{
    const int instance = nextInstance++;
    m_server = QStringLiteral("rvxike-s%1-%2").arg(::getpid()).arg(instance);
    m_client = QStringLiteral("rvxike-c%1-%2").arg(::getpid()).arg(instance);
}

// Ends the charons before their namespaces are deleted, with SIGTERM and up to 5 s to finish, then
// SIGKILL. After a failed setUp() a charon may never have started and a namespace may be missing,
// hence the state check and the discarded errors of `ip`. The temporary folder is a member, so it
// outlasts this body and the charons keep their files until they have ended.
IKEv2Hosts::~IKEv2Hosts()
{
    for (QProcess* charon : {&m_serverCharon, &m_clientCharon}) {
        if (charon->state() != QProcess::NotRunning) {
            charon->terminate();
            if (!charon->waitForFinished(5000))
                charon->kill();
            charon->waitForFinished(2000);
        }
    }
    runShell(QStringLiteral("ip netns del %1 2>/dev/null; ip netns del %2 2>/dev/null")
                     .arg(m_server, m_client));
}

bool IKEv2Hosts::charonInstalled()
{
    return QFileInfo(QString::fromLatin1(kCharon)).isExecutable();
}

// This value is also the certificate's common name and the responder's IKE identity in setUp(), so
// a client that uses it finds all three in agreement.
QString IKEv2Hosts::serverAddress() const
{
    return m_options.serverName.isEmpty() ? serverOuterAddress() : m_options.serverName;
}

QString IKEv2Hosts::serverOuterAddress() const
{
    return QString::fromLatin1(m_options.outerIPv6 ? kServerAddress6 : kServerAddress);
}

QString IKEv2Hosts::clientAddress() const
{
    return QString::fromLatin1(m_options.outerIPv6 ? kClientAddress6 : kClientAddress);
}

QString IKEv2Hosts::innerAddress() const
{
    return QString::fromLatin1(kInnerAddress);
}

QString IKEv2Hosts::dnsAddress() const
{
    return QString::fromLatin1(kInnerAddress);
}

QString IKEv2Hosts::username() const
{
    return QString::fromLatin1(kUsername);
}

QString IKEv2Hosts::password() const
{
    return QString::fromLatin1(kPassword);
}

QString IKEv2Hosts::serverCertificatePath() const
{
    return path(QStringLiteral("server.pem"));
}

QByteArray IKEv2Hosts::serverCertificatePem() const
{
    return readFile(serverCertificatePath());
}

QString IKEv2Hosts::otherCertificatePath() const
{
    return path(QStringLiteral("other.pem"));
}

QByteArray IKEv2Hosts::otherCertificatePem() const
{
    return readFile(otherCertificatePath());
}

QString IKEv2Hosts::clientViciSocket() const
{
    return path(QStringLiteral("cli/charon.vici"));
}

QString IKEv2Hosts::serverViciSocket() const
{
    return path(QStringLiteral("srv/charon.vici"));
}

QString IKEv2Hosts::clientLog() const
{
    return QString::fromUtf8(readFile(path(QStringLiteral("cli/charon.log"))));
}

QString IKEv2Hosts::serverLog() const
{
    return QString::fromUtf8(readFile(path(QStringLiteral("srv/charon.log"))));
}

QString IKEv2Hosts::path(const QString& name) const
{
    return m_dir.path() + QLatin1Char('/') + name;
}

// Returns false always, so that a failing step can store its message and leave in one statement.
bool IKEv2Hosts::fail(const QByteArray& what)
{
    m_error = QString::fromUtf8(what);
    return false;
}

bool IKEv2Hosts::setUp()
{
    if (!m_dir.isValid())
        return fail("temporary folder");
    removeStalePairs();
    // The fixed device names cannot clash with another pair's, because both ends are created
    // directly inside their own namespaces. The inner address sits on the server's loopback, off
    // the veth network, so the client has no direct route to it. For IPv6, nodad skips duplicate
    // address detection, during which a new address is not yet usable. The && chain stops at the
    // first command that fails.
    if (!runShell(QStringLiteral(
                "ip netns add %1 && ip netns add %2 && "
                "ip link add rvxike0 netns %1 type veth peer name rvxike1 netns %2 && "
                "ip -n %1 addr add %3/%6 dev rvxike0 && ip -n %2 addr add %4/%6 dev rvxike1 && "
                "ip -n %1 link set rvxike0 up && ip -n %2 link set rvxike1 up && "
                "ip -n %1 link set lo up && ip -n %2 link set lo up && "
                "ip -n %1 addr add %5/32 dev lo")
                          .arg(m_server, m_client, serverOuterAddress(), clientAddress(), innerAddress(),
                                  QLatin1String(m_options.outerIPv6 ? "64 nodad" : "24"))))
        return fail("network namespaces");
    // Has to be written before startCharon(), which mounts this file over /etc/hosts for each
    // charon when a server name is set.
    if (!m_options.serverName.isEmpty()
            && !writeFile(path(QStringLiteral("hosts")),
                    QStringLiteral("127.0.0.1 localhost\n::1 localhost\n%1 %2\n")
                            .arg(serverOuterAddress(), m_options.serverName)
                            .toUtf8()))
        return fail("hosts file");
    const QString identity = m_options.serverName.isEmpty() ? QStringLiteral("IP:") + serverOuterAddress()
                                                            : QStringLiteral("DNS:") + m_options.serverName;
    QByteArray out;
    // Makes two self-signed certificates with the same names but different keys. Only server.pem
    // is installed for the responder; other.pem lets a test present a certificate that looks right
    // and does not fit the server's key. The srv/run and cli/run folders made here are what
    // startCharon() mounts over /run.
    if (!runShell(QStringLiteral(
                          "cd %1 && mkdir -p srv/run srv/swanctl/x509 srv/swanctl/private cli/run && "
                          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                          "-keyout srv/swanctl/private/server.key -out server.pem -days 2 -subj /CN=%2 "
                          "-addext subjectAltName=%3 && "
                          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                          "-keyout other.key -out other.pem -days 2 -subj /CN=%2 -addext "
                          "subjectAltName=%3 && "
                          "cp server.pem srv/swanctl/x509/server.pem")
                          .arg(m_dir.path(), serverAddress(), identity),
                &out))
        return fail("PKI: " + out);
    const QByteArray swanctl = QStringLiteral("connections { rw { version = 2\n local_addrs = %7\n pools = "
                                              "pool4\n encap = yes\n send_certreq = no\n"
                                              "  local { auth = pubkey\n certs = server.pem\n id = %1 }\n"
                                              "  remote { auth = eap-mschapv2\n eap_id = %any }\n"
                                              "  children { net { local_ts = %2/32 } } } }\n"
                                              "pools { pool4 { addrs = %6\n dns = %3 } }\n"
                                              "secrets { eap-user { id = %4\n secret = \"%5\" } }\n")
                                       .arg(serverAddress(), innerAddress(), dnsAddress(), username(),
                                               password(), QLatin1String(kPool))
                                       .arg(serverOuterAddress())
                                       .toUtf8();
    if (!writeFile(path(QStringLiteral("srv/swanctl/swanctl.conf")), swanctl)
            || !writeFile(path(QStringLiteral("srv/strongswan.conf")),
                    charonConf(path(QStringLiteral("srv"))).toUtf8())
            || !writeFile(path(QStringLiteral("cli/strongswan.conf")),
                    charonConf(path(QStringLiteral("cli"))).toUtf8()))
        return fail("configuration files");
    // startCharon() has already stored its message, so this must not call fail() again and
    // overwrite it.
    if (!startCharon(m_serverCharon, m_server, QStringLiteral("srv"))
            || !startCharon(m_clientCharon, m_client, QStringLiteral("cli")))
        return false;
    // Possible only now, since swanctl talks to the socket that startCharon() waited for. The
    // client charon gets no connection here; that is left to the code under test.
    if (!runShell(QStringLiteral(
                          "cd %1/srv && STRONGSWAN_CONF=%1/srv/strongswan.conf SWANCTL_DIR=%1/srv/swanctl "
                          "swanctl --load-all --uri unix://%1/srv/charon.vici")
                          .arg(m_dir.path()),
                &out))
        return fail("swanctl --load-all: " + out);
    return true;
}

bool IKEv2Hosts::killClientCharon()
{
    if (m_clientCharon.state() == QProcess::NotRunning)
        return false;
    m_clientCharon.kill(); // SIGKILL to charon itself: `ip netns exec` and the shell exec it
    return m_clientCharon.waitForFinished(5000);
}

// The former charon must have ended, as after killClientCharon(), because a QProcess that still
// runs cannot be started again. Folder, namespace and socket path stay the same, but the new
// charon's log replaces the old one.
bool IKEv2Hosts::restartClientCharon()
{
    return startCharon(m_clientCharon, m_client, QStringLiteral("cli"));
}

bool IKEv2Hosts::startCharon(QProcess& process, const QString& netns, const QString& side)
{
    const QString folder = path(side);
    // A killed charon leaves its socket file behind; the loop below would take it for the new
    // one's and report success too early.
    QFile::remove(folder + QStringLiteral("/charon.vici"));
    process.setProcessChannelMode(QProcess::MergedChannels);
    tieToTest(process);
    // `ip netns exec` gives the command a mount namespace of its own, so the mounts over /run and
    // /etc/hosts are seen by this charon alone. The final exec puts charon in the shell's place,
    // so signals sent through the QProcess reach it directly.
    process.start(QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), netns, QStringLiteral("sh"),
                    QStringLiteral("-c"),
                    QStringLiteral("mount --bind %1/run /run && %3"
                                   "STRONGSWAN_CONF=%1/strongswan.conf exec %2")
                            .arg(folder, QLatin1String(kCharon),
                                    m_options.serverName.isEmpty()
                                            ? QString()
                                            : QStringLiteral("mount --bind %1/hosts /etc/hosts && ")
                                                      .arg(m_dir.path()))});
    // Looks for the socket every 50 ms, up to 200 times. Waiting on the process instead of
    // sleeping ends the pause at once when charon dies.
    for (int waited = 0; waited < kCharonStartMs; waited += 50) {
        if (QFileInfo::exists(folder + QStringLiteral("/charon.vici")))
            return true;
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForFinished(50);
    }
    return fail("charon in " + side.toUtf8() + ": " + process.readAll());
}

} // namespace ravix::test
