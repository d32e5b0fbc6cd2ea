#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <QCoro/QCoroNetworkReply>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/NetdClient.h"
#include "testbed/TiedChild.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/MachineLock.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "tests/support/ChildWaits.h"

namespace ravix::test {
namespace {

constexpr char kStoreBase[] = "/var/lib/ravix-members";
constexpr char kService[] = "SUB-STATIC-0001"; // the demo member's service the application connects
constexpr char kVpnServerInner[] = "10.9.0.1"; // the demo's openvpn server inside its tunnel

// What the host must look like again after the demo: its routes, rules, links and firewall. The list of
// namespaces is not part of it: other test runs on the machine add and remove theirs meanwhile (the
// demo's own are checked by name).
QString hostState()
{
    QString state;
    for (const QStringList& command : {QStringList{"-j", "route", "show", "table", "all"},
                 QStringList{"-j", "-6", "route", "show", "table", "all"}, QStringList{"-j", "rule"},
                 QStringList{"-j", "link"}})
        state += run("ip", command).output + '\n';
    return state + run("nft", {"list", "ruleset"}).output;
}

// scripts/demo as the README runs it, without a display and with the build as it is: the hosts, and the
// application offscreen in the member's namespace as an unprivileged member (--member, as root without
// sudo runs it), logging in against the demo's backend and connecting a service over OpenVPN through
// the real ravix-netd, provider and openvpn. Its folder is added after the other e2e tests', so in a
// whole run it meets the machine as they leave it.
class DemoScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        // The demo shares the machine-wide store folder with the member's application: another run's demo
        // (or package test) goes first, or waits for this one.
        ASSERT_TRUE(machine.isHeld()) << machine.error().toStdString();
        QString error;
        ASSERT_TRUE(TestMember::ensureUser(&error)) << error.toStdString();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RAVIX_BUILD_DIR", qEnvironmentVariable("RAVIX_BUILD_ROOT"));
        environment.remove("SUDO_USER");
        environment.insert("RAVIX_DEMO_CONNECT", kService);
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        tieToTest(demo, SIGINT); // the script takes its namespaces and programs down on SIGINT
    }

    void TearDown() override
    {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(pid_t(demo.processId()), SIGINT);
            demo.waitForFinished(kChildEventBoundMs);
        }
    }

    QString output()
    {
        log += QString::fromUtf8(demo.readAll());
        return log;
    }

    MachineLock machine; // first made, last gone
    QProcess demo;
    QString log;
};

TEST_F(DemoScriptTest, HostsAnswerTheApplicationLogsInConnectsAndCtrlCLeavesNothingBehind)
{
    const QString before = hostState();
    // The folder the member's application shares with the provider.
    const QString storeFolder = QStringLiteral("%1/%2")
                                        .arg(QString::fromLatin1(kStoreBase))
                                        .arg(::getpwnam(TestMember::kName)->pw_uid);
    const bool storeFolderBefore = QFileInfo::exists(storeFolder);
    demo.start("bash",
            {qEnvironmentVariable("RAVIX_SOURCE_DIR") + "/scripts/demo", "--headless", "--no-build",
                    "--member", TestMember::kName});
    ASSERT_TRUE(
            waitFor([&] { return output().contains("hosts ready") || demo.state() == QProcess::NotRunning; },
                    kUnboundedMs));
    const auto ready = QRegularExpression(
            "hosts ready in (\\S+): backend (\\S+), ravix-netd (\\S+), member namespace (\\S+)")
                               .match(output());
    ASSERT_TRUE(ready.hasMatch()) << output().toStdString();
    const auto logs = QRegularExpression("logs in (\\S+) \\(kept").match(output());
    ASSERT_TRUE(logs.hasMatch()) << output().toStdString();
    const QString logFolder = logs.captured(1);
    const QString folder = ready.captured(1);
    const QString backend = ready.captured(2);
    const QString socket = ready.captured(3);
    const QString netns = ready.captured(4);
    const auto internet =
            QRegularExpression("^RAVIX_DEMO_INTERNET_NETNS='([^']+)'$", QRegularExpression::MultilineOption)
                    .match(readFile(folder + "/demo.env"));
    ASSERT_TRUE(internet.hasMatch()) << readFile(folder + "/demo.env").toStdString();

    {
        platform::NetdClient netd(socket);
        const auto hello = platform::blockingWait(netd.request("hello"));
        EXPECT_TRUE(hello.contains("version")) << "ravix-netd answers on the member's side: " << hello.dump();
    }
    {
        // The member's side reaches the backend on the "internet" side, and only there.
        NamespaceEntry entry(netns);
        ASSERT_TRUE(entry.ok()) << entry.error().toStdString();
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(backend + "/api/v1/config/info"));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromPath(folder + "/backend-ca.pem"));
        request.setSslConfiguration(ssl);
        request.setTransferTimeout(10'000);
        QNetworkReply* reply = network.get(request);
        platform::blockingWait(qCoro(reply).waitForFinished());
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200)
                << reply->errorString().toStdString();
        delete reply;
    }
    EXPECT_EQ(run("ip", {"route", "get", "10.99.0.1"}).output.contains("dev lo"), false)
            << "the demo's addresses exist only in its namespaces";

    // The application, in the member's namespace, reached the backend on the other side and logged in.
    ASSERT_TRUE(waitFor(
            [&] {
                return output().contains("the application logged in") || demo.state() == QProcess::NotRunning;
            },
            kUnboundedMs))
            << output().toStdString();
    ASSERT_TRUE(output().contains("the application logged in")) << output().toStdString();
    EXPECT_GE(processesMentioning(folder + "/backend-ca.pem"), 1) << "the application runs";
    for (const qint64 pid : pidsMentioning(folder + "/backend-ca.pem")) {
        if (readFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "demo_member") {
            EXPECT_EQ(processCredentials(pid)["Uid"].section(' ', 0, 0),
                    QString::number(::getpwnam(TestMember::kName)->pw_uid))
                    << "the application runs as the member";
        }
    }

    // It connects the service: the detail shows the tunnel up, and the member's side reaches the VPN
    // server through it.
    const QString appLog = logFolder + "/app.log";
    ASSERT_TRUE(waitFor(
            [&] {
                const QString log = readFile(appLog);
                return log.contains("demo_member: connect") || demo.state() == QProcess::NotRunning;
            },
            kUnboundedMs))
            << readFile(appLog).toStdString();
    ASSERT_TRUE(readFile(appLog).contains(QStringLiteral("demo_member: connected ") + kService))
            << readFile(appLog).toStdString() << readFile(logFolder + "/netd.log").toStdString();
    const auto ping =
            run("ip", {"netns", "exec", netns, "ping", "-c", "3", "-i", "0.2", "-W", "2", kVpnServerInner});
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();

    ASSERT_EQ(::kill(pid_t(demo.processId()), SIGINT), 0);
    ASSERT_TRUE(demo.waitForFinished(kChildEventBoundMs)) << output().toStdString();
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << output().toStdString();
    EXPECT_TRUE(output().contains("everything is removed"));

    EXPECT_FALSE(QFileInfo::exists(folder)) << "the hosts' folder is removed";
    EXPECT_FALSE(QFileInfo::exists("/run/netns/" + netns));
    EXPECT_FALSE(QFileInfo::exists("/run/netns/" + internet.captured(1)));
    EXPECT_EQ(processesMentioning(folder), 0) << "no process of the demo is left";
    EXPECT_EQ(hostState().toStdString(), before.toStdString())
            << "routes, rules, links and firewall as before";
    EXPECT_EQ(QFileInfo::exists(storeFolder), storeFolderBefore) << "the shared store folder as before";

    // Every process's log stays for the member to read: netd's (with its providers') and the application's.
    EXPECT_TRUE(output().contains("the logs stay in " + logFolder)) << output().toStdString();
    EXPECT_TRUE(QFileInfo(logFolder + "/netd.log").isFile());
    EXPECT_TRUE(readFile(logFolder + "/app.log").contains("demo_member: logged in"));
    EXPECT_TRUE(QFileInfo(logFolder + "/hosts.log").isFile());
    // Each line of every log carries its date and time, so that the logs are read beside each other.
    const QRegularExpression dated("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    const QFileInfoList logFiles = QDir(logFolder).entryInfoList(QDir::Files);
    EXPECT_GE(logFiles.size(), 7) << "app, hosts, netd, backend_sim, openvpn-server and both charons";
    for (const QFileInfo& file : logFiles) {
        for (const QString& line : readFile(file.filePath()).split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(dated.match(line).hasMatch())
                    << file.fileName().toStdString() << ": " << line.toStdString();
    }
    QDir(logFolder).removeRecursively();
}

} // namespace
} // namespace ravix::test
