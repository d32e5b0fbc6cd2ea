#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/ikev2/ViciClient.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/netext/IKEv2NetdManager.h"
#include "platform/netext/NetdClient.h"
#include "tests/netext/fixtures/NetdProcess.h"
#include "vpn_control/IKEv2VPNService.h"

namespace ravix {
namespace {

using namespace std::chrono_literals;
using platform::blockingWait;
using platform::VPNStatus;

constexpr const char* kCharon = "/usr/lib/ipsec/charon";
constexpr const char* kServerAddress = "10.99.0.1";
constexpr const char* kClientAddress = "10.99.0.2";
constexpr const char* kInnerAddress = "10.8.0.1";
constexpr const char* kPassword = "pa ss w0rd";
constexpr int kConnectWaitMs = 20000;

// Runs a shell command; true on exit status 0. Output goes to `output` when given.
bool sh(const QString& command, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    const bool finished = process.waitForFinished(30000);
    if (output)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString charonConf(const QString& dir)
{
    return QStringLiteral(
            "charon {\n"
            "  load = random nonce openssl pem pkcs1 pkcs8 x509 revocation constraints pubkey kdf kernel-libipsec "
            "kernel-netlink socket-default vici updown eap-identity eap-mschapv2 attr\n"
            "  plugins {\n"
            "    vici { socket = unix://%1/charon.vici }\n"
            "    openssl { load_legacy = yes }\n"
            "  }\n"
            "  filelog { log { path = %1/charon.log\n time_format = %T\n default = 1\n append = no\n flush_line = yes } }\n"
            "  syslog { daemon { default = -1 } }\n"
            "}\n"
            "swanctl { load = pem pkcs1 pkcs8 x509 openssl revocation constraints pubkey }\n")
            .arg(dir);
}

// Two network namespaces joined by a veth pair: a strongSwan responder (EAP-MSCHAPv2 user, a pool of
// virtual addresses with a DNS attribute, userspace ESP in UDP) and the client's charon, which
// ravix-netd drives. Everything is removed again, also when a step fails.
class IKEv2Hosts
{
public:
    IKEv2Hosts()
        : m_server(QStringLiteral("rvxike-s%1").arg(::getpid()))
        , m_client(QStringLiteral("rvxike-c%1").arg(::getpid()))
    {
    }

    ~IKEv2Hosts()
    {
        for (QProcess* charon : {&m_serverCharon, &m_clientCharon}) {
            if (charon->state() != QProcess::NotRunning) {
                charon->terminate();
                if (!charon->waitForFinished(5000))
                    charon->kill();
                charon->waitForFinished(2000);
            }
        }
        sh(QStringLiteral("ip netns del %1 2>/dev/null; ip netns del %2 2>/dev/null").arg(m_server, m_client));
    }

    QString error;
    const QString& clientNetns() const { return m_client; }
    QString serverPem() const { return dir(QStringLiteral("server.pem")); }
    QString otherPem() const { return dir(QStringLiteral("other.pem")); }
    QString clientVici() const { return dir(QStringLiteral("cli/charon.vici")); }
    QString log(const char* side) const
    {
        QFile file(dir(QStringLiteral("%1/charon.log").arg(QLatin1String(side))));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    bool setUp()
    {
        const QString s = m_server;
        const QString c = m_client;
        if (!sh(QStringLiteral("ip netns add %1 && ip netns add %2 && "
                               "ip link add rvxike0 netns %1 type veth peer name rvxike1 netns %2 && "
                               "ip -n %1 addr add %3/24 dev rvxike0 && ip -n %2 addr add %4/24 dev rvxike1 && "
                               "ip -n %1 link set rvxike0 up && ip -n %2 link set rvxike1 up && "
                               "ip -n %1 link set lo up && ip -n %2 link set lo up && "
                               "ip -n %1 addr add %5/32 dev lo")
                        .arg(s, c, QLatin1String(kServerAddress), QLatin1String(kClientAddress),
                                QLatin1String(kInnerAddress))))
            return fail("network namespaces");
        QByteArray out;
        if (!sh(QStringLiteral("cd %1 && mkdir -p srv/run srv/swanctl/x509 srv/swanctl/private cli/run && "
                               "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                               "-keyout srv/swanctl/private/server.key -out server.pem -days 2 -subj /CN=%2 "
                               "-addext subjectAltName=IP:%2 && "
                               "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                               "-keyout other.key -out other.pem -days 2 -subj /CN=%2 -addext subjectAltName=IP:%2 && "
                               "cp server.pem srv/swanctl/x509/server.pem")
                        .arg(m_dir.path(), QLatin1String(kServerAddress)),
                    &out))
            return fail("PKI: " + out);
        const QByteArray swanctl = QStringLiteral(
                "connections { rw { version = 2\n local_addrs = %1\n pools = pool4\n encap = yes\n send_certreq = no\n"
                "  local { auth = pubkey\n certs = server.pem\n id = %1 }\n"
                "  remote { auth = eap-mschapv2\n eap_id = %any }\n"
                "  children { net { local_ts = %2/32 } } } }\n"
                "pools { pool4 { addrs = 10.8.0.64/26\n dns = %2 } }\n"
                "secrets { eap-alice { id = alice\n secret = \"%3\" } }\n")
                .arg(QLatin1String(kServerAddress), QLatin1String(kInnerAddress), QLatin1String(kPassword))
                .toUtf8();
        if (!writeFile(dir(QStringLiteral("srv/swanctl/swanctl.conf")), swanctl)
                || !writeFile(dir(QStringLiteral("srv/strongswan.conf")), charonConf(dir(QStringLiteral("srv"))).toUtf8())
                || !writeFile(dir(QStringLiteral("cli/strongswan.conf")), charonConf(dir(QStringLiteral("cli"))).toUtf8()))
            return fail("configuration files");
        if (!startCharon(m_serverCharon, s, QStringLiteral("srv")) || !startCharon(m_clientCharon, c, QStringLiteral("cli")))
            return false;
        if (!sh(QStringLiteral("cd %1/srv && STRONGSWAN_CONF=%1/srv/strongswan.conf SWANCTL_DIR=%1/srv/swanctl "
                               "swanctl --load-all --uri unix://%1/srv/charon.vici")
                        .arg(m_dir.path()),
                    &out))
            return fail("swanctl --load-all: " + out);
        return true;
    }

private:
    QString dir(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    bool fail(const QByteArray& what)
    {
        error = QString::fromUtf8(what);
        return false;
    }

    bool startCharon(QProcess& process, const QString& netns, const QString& side)
    {
        const QString folder = dir(side);
        QFile::remove(folder + QStringLiteral("/charon.vici"));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("ip"),
                {QStringLiteral("netns"), QStringLiteral("exec"), netns, QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount --bind %1/run /run && STRONGSWAN_CONF=%1/strongswan.conf exec %2")
                                .arg(folder, QLatin1String(kCharon))});
        for (int waited = 0; waited < 10000; waited += 50) {
            if (QFileInfo::exists(folder + QStringLiteral("/charon.vici")))
                return true;
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForFinished(50);
        }
        return fail("charon in " + side.toUtf8() + ": " + process.readAll());
    }

    QTemporaryDir m_dir;
    QString m_server;
    QString m_client;
    QProcess m_serverCharon;
    QProcess m_clientCharon;
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

class IKEv2EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces and charon need root";
        if (!QFileInfo(QString::fromLatin1(kCharon)).isExecutable())
            GTEST_SKIP() << "charon is not installed";
        hosts = std::make_unique<IKEv2Hosts>();
        ASSERT_TRUE(hosts->setUp()) << hosts->error.toStdString();
        qputenv("RAVIX_VICI_SOCKET", hosts->clientVici().toUtf8());
        netd = std::make_unique<test::NetdProcess>(test::NetdProcess::Options{hosts->clientNetns(), 0u});
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<platform::NetdClient>(netd->socketPath());
        manager = std::make_unique<platform::IKEv2NetdManager>(*client);
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        netd.reset();
        hosts.reset();
        qunsetenv("RAVIX_VICI_SOCKET");
    }

    IKEv2Config config(const QString& certificatePath, const char* password) const
    {
        return IKEv2Config{"net.ravix.RAVIX", "SUB-1", "SUB-1", "203.0.113.7", kServerAddress, "alice", password,
                readAll(certificatePath).toStdString()};
    }

    // Saves and starts the profile; the statuses seen from the start until the tunnel is connected
    // or down again.
    std::vector<VPNStatus> connect(IKEv2VPNService& service, const IKEv2Config& record)
    {
        blockingWait(service.saveProfile(record));
        std::vector<VPNStatus> seen;
        QObject context;
        QObject::connect(manager.get(), &platform::IKEv2Manager::statusChanged, &context,
                [&] { seen.push_back(manager->status()); });
        blockingWait(service.start());
        const bool ended = QTest::qWaitFor(
                [&] {
                    const bool started = std::find(seen.begin(), seen.end(), VPNStatus::Connecting) != seen.end();
                    return manager->status() == VPNStatus::Connected
                            || (started && manager->status() == VPNStatus::Disconnected);
                },
                kConnectWaitMs);
        EXPECT_TRUE(ended) << "no outcome within " << kConnectWaitMs << " ms";
        return seen;
    }

    QList<QByteArray> sharedSecretsInCharon()
    {
        platform::ViciClient vici;
        blockingWait(vici.connectToSocket(hosts->clientVici(), 5s));
        return blockingWait(vici.call("get-shared")).list("keys").value_or(QList<QByteArray>());
    }

    std::unique_ptr<IKEv2Hosts> hosts;
    std::unique_ptr<test::NetdProcess> netd;
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> manager;
    platform::MemoryKeychain keychain;
};

TEST_F(IKEv2EndToEndTest, connectsPingsThroughTheTunnelAndForgetsTheSecretOnStop)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    const auto seen = connect(service, config(hosts->serverPem(), kPassword));
    ASSERT_EQ(manager->status(), VPNStatus::Connected) << hosts->log("cli").toStdString();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), VPNStatus::Connecting);
    EXPECT_TRUE(service.getConnectionTime());
    EXPECT_FALSE(sharedSecretsInCharon().isEmpty());

    QByteArray out;
    EXPECT_TRUE(sh(QStringLiteral("ip netns exec %1 ping -c 3 -i 0.2 -W 2 %2").arg(hosts->clientNetns(),
                           QLatin1String(kInnerAddress)),
            &out))
            << out.toStdString();

    service.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->status() == VPNStatus::Disconnected; }, 10000));
    EXPECT_TRUE(sharedSecretsInCharon().isEmpty());
}

TEST_F(IKEv2EndToEndTest, aWrongPasswordOrAnotherServerCertificateNeverConnects)
{
    struct Row
    {
        const char* name;
        bool otherCertificate;
        const char* password;
        const char* clientLogs; // why charon gave up
    };
    const Row rows[] = {
        {"wrong password", false, "wrong", "EAP-MS-CHAPv2 failed"},
        {"server certificate other than the pinned one", true, kPassword, "constraint check failed"},
    };
    for (const auto& row : rows) {
        IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
        const auto seen = connect(service, config(row.otherCertificate ? hosts->otherPem() : hosts->serverPem(), row.password));
        EXPECT_EQ(manager->status(), VPNStatus::Disconnected) << row.name;
        ASSERT_FALSE(seen.empty()) << row.name;
        EXPECT_EQ(seen.front(), VPNStatus::Connecting) << row.name;
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), VPNStatus::Connected) == seen.end()) << row.name;
        EXPECT_TRUE(hosts->log("cli").contains(QLatin1String(row.clientLogs))) << row.name;
        blockingWait(service.stopAndRemove());
        EXPECT_TRUE(sharedSecretsInCharon().isEmpty()) << row.name;
    }
}

} // namespace
} // namespace ravix
