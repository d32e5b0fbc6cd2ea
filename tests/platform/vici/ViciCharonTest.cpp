/*
 * Runs the vici client against a real charon that the test process starts for itself, so it needs
 * root and an installed daemon and skips otherwise. For each test the fixture writes a
 * configuration into a temporary folder, starts charon in its own namespaces, polls until the vici
 * socket takes connections, and then connects the client to it. The tests send commands over that
 * connection and compare charon's replies and streamed events with what a freshly started daemon
 * must hold. The last test kills the daemon to see how the client treats the socket file left
 * behind.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/async/BlockingWait.h"
#include "platform/vici/ViciClient.h"
#include "platform/vici/ViciError.h"
#include "testbed/TiedChild.h"

using ravix::platform::blockingWait;
using ravix::platform::ViciClient;
using ravix::platform::ViciError;
using ravix::platform::ViciMessage;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

constexpr const char* charonPath = "/usr/lib/ipsec/charon";

// A listener takes connections on the socket file at `path`.
bool accepts(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // Equal length is refused too, because the path needs room for its terminating zero byte,
    // which the zeroed address supplies. With a 108-byte field, 107 bytes still fit and 108 do
    // not.
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Only the outcome of the connect matters; the probe connection is closed unused, so charon
    // sees short-lived clients that send nothing.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A charon of the test's own: in a fresh network namespace (only a loopback that is down, so it
// reaches nothing) and a mount namespace with a private /run, because charon's pid file path is
// fixed. Its configuration and vici socket live in a temporary folder.
class Charon
{
public:
    Charon()
    {
        const QString dir = m_dir.path();
        QFile conf(dir + QStringLiteral("/strongswan.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return;
        // Both %1 marks take the same folder, which keeps the socket and the log private to this
        // instance. Flushing each line lets diagnostics() read the log while charon still runs or
        // after it was killed.
        conf.write(QStringLiteral(
                "charon {\n"
                "  load = random nonce openssl pem pkcs1 x509 kdf kernel-netlink socket-default vici\n"
                "  install_routes = no\n"
                "  install_virtual_ip = no\n"
                "  plugins { vici { socket = unix://%1/charon.vici } }\n"
                "  filelog { log { path = %1/charon.log\n default = 1\n flush_line = yes } }\n"
                "  syslog { daemon { default = -1 } }\n"
                "}\n")
                           .arg(dir)
                           .toUtf8());
        // Closing writes the buffered text out; charon must find the complete file when it starts.
        conf.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STRONGSWAN_CONF"), conf.fileName());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The order matters: the new mount namespace comes first, then its mounts are made private
        // so that nothing propagates back to the host, and only then is /run covered by a tmpfs.
        // If any step fails the process exits instead of running charon in the host's namespaces,
        // and waitForSocket() sees it end.
        tieToTest(m_process, SIGKILL, [] {
            if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0
                    || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
                ::_exit(127);
        });
        m_process.start(QString::fromLatin1(charonPath), {});
    }

    ~Charon()
    {
        // Runs before the members are destroyed, so the temporary folder still exists while charon
        // shuts down. It gets five seconds to end by itself before it is killed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(-1);
            }
        }
    }

    // The vici socket once charon listens on it; empty when charon ends first.
    QString waitForSocket()
    {
        QString path = m_dir.path() + QStringLiteral("/charon.vici");
        // The file is there from charon's bind(), before its listen(): a connection tells.
        while (!accepts(path)) {
            // Also covers a charon that was never started, as when the configuration file could
            // not be opened.
            if (m_process.state() == QProcess::NotRunning)
                return {};
            // Returns early if charon ends during the 50 ms, so the next round notices at once.
            m_process.waitForFinished(50); // a turn, not a bound
        }
        return path;
    }

    // kill -9: charon leaves its socket file behind.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(-1);
    }

    // Reading the process output drains it, so a second call returns only output that came since,
    // followed by the whole log again.
    QString diagnostics()
    {
        QFile log(m_dir.path() + QStringLiteral("/charon.log"));
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(m_process.readAll() + log.readAll());
    }

private:
    // Declared before the process so that the folder is removed after the process object is gone.
    QTemporaryDir m_dir;
    QProcess m_process;
};

class ViciCharonTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp() keeps the test body from running, so the tests
        // may use the charon pointer and the connection without checking them.
        if (::geteuid() != 0)
            GTEST_SKIP() << "a private charon needs root (mount and network namespaces)";
        if (!QFileInfo(QString::fromLatin1(charonPath)).isExecutable())
            GTEST_SKIP() << "charon is not installed";
        charon = std::make_unique<Charon>();
        socket = charon->waitForSocket();
        ASSERT_FALSE(socket.isEmpty()) << charon->diagnostics().toStdString();
        blockingWait(client.connectToSocket(socket, 5s));
    }

    QString socket;

    // Declared before the client, so the client is destroyed first, while its daemon still runs.
    std::unique_ptr<Charon> charon;
    ViciClient client;
};

TEST_F(ViciCharonTest, VersionNamesTheDaemon)
{
    const ViciMessage version = blockingWait(client.call("version"));
    EXPECT_EQ(version.value("daemon"), QByteArray("charon"));
    EXPECT_FALSE(version.value("version").value_or("").isEmpty());
    EXPECT_TRUE(version.value("sysname"));
}

TEST_F(ViciCharonTest, ListSasStreamsNothingWithoutSas)
{
    const auto collected = blockingWait(client.callCollecting("list-sas", {}, "list-sa"));
    EXPECT_TRUE(collected.events.empty());
}

TEST_F(ViciCharonTest, LoadedConnectionComesBackAsAStreamedEvent)
{
    // The sections are filled through references into this one message, so the request must
    // outlive them. Loading goes through callChecked(), which turns an unsuccessful answer into an
    // exception and stops the test there.
    ViciMessage request;
    ViciMessage& conn = request.section("demo");
    conn.set("version", "2").setList("remote_addrs", {"127.0.0.1"}).setList("vips", {"0.0.0.0"});
    conn.section("local").set("auth", "eap-mschapv2").set("eap_id", "alice");
    conn.section("remote").set("auth", "pubkey").set("id", "127.0.0.1");
    conn.section("children").section("demo").setList("remote_ts", {"0.0.0.0/0"});
    blockingWait(client.callChecked("load-conn", request));

    const auto collected = blockingWait(client.callCollecting("list-conns", {}, "list-conn"));
    ASSERT_EQ(collected.events.size(), 1u);
    const ViciMessage* demo = collected.events[0].findSection("demo");
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->list("remote_addrs"), QList<QByteArray>{"127.0.0.1"});
    ASSERT_TRUE(demo->findSection("children"));
    EXPECT_TRUE(demo->findSection("children")->findSection("demo"));

    ViciMessage unload;
    unload.set("name", "demo");
    blockingWait(client.callChecked("unload-conn", unload));
    EXPECT_TRUE(blockingWait(client.callCollecting("list-conns", {}, "list-conn")).events.empty());
}

// Covers two kinds of refusal: a command charon does not know fails in plain call(), while a known
// command that reports failure needs callChecked(). Neither may cost the connection, which the
// final registration proves by using it.
TEST_F(ViciCharonTest, RefusalsFromCharonBecomeErrors)
{
    EXPECT_THROW(blockingWait(client.call("no-such-command")), ViciError);
    ViciMessage unknown;
    unknown.set("name", "never-loaded");
    EXPECT_THROW(blockingWait(client.callChecked("unload-conn", unknown)), ViciError);
    EXPECT_TRUE(client.isConnected());
    EXPECT_NO_THROW(blockingWait(client.registerEvent("ike-updown")));
}

TEST_F(ViciCharonTest, AKilledCharonsSocketFileRefusesAtOnce)
{
    // The spy has to exist before the kill, or an early signal would be lost. Since wait() only
    // sees new emissions, the count is checked first.
    QSignalSpy disconnected(&client, &ViciClient::disconnected);
    charon->kill();
    ASSERT_TRUE(disconnected.count() > 0 || disconnected.wait(10000));
    ASSERT_TRUE(QFileInfo::exists(socket)) << "charon removed its socket file";
    // Far longer than the test may run: only a refusal ends it.
    EXPECT_THROW(blockingWait(client.connectToSocket(socket, 1h)), ViciError);
    EXPECT_FALSE(client.isConnected());
}

} // namespace
} // namespace ravix::test
