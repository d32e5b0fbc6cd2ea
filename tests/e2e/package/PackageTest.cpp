#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/files/TunnelUids.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/TiedChild.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/MachineLock.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/hosts/TunnelProfiles.h"

#include "tests/e2e/package/PackageBuild.h"
#include "tests/support/ChildWaits.h"

namespace ravix::test {
namespace {

constexpr char kPackage[] = "ravix";
constexpr char kSocket[] = "/run/ravix-netd.sock";
constexpr char kUser[] = "pkg";
constexpr char kPassword[] = "pkg-password";
constexpr int kConnectTimeoutMs = 60'000;

QString prefix()
{
    return qEnvironmentVariable("RAVIX_INSTALL_PREFIX");
}

// What the package puts on the machine, relative to the prefix unless absolute.
QStringList installedPaths()
{
    const QString p = prefix();
    return {p + "/lib/ravix/ravix", p + "/bin/ravix", p + "/lib/ravix/ravix-netd", p + "/sbin/ravix-netd",
            p + "/lib/ravix/ravix-tunnel", p + "/lib/ravix/ravix-openvpn-up",
            p + "/lib/ravix/ravix-ikev2-updown", p + "/lib/ravix/ravix-web.so",
            p + "/lib/ravix/ravix-html-bounds", p + "/lib/ravix/Localizable",
            p + "/lib/ravix/vantrel_Design.bundle", p + "/lib/systemd/system/ravix-netd.service",
            p + "/lib/systemd/system/ravix-netd-block.service", p + "/lib/ravix/ravix-block-holder",
            p + "/lib/systemd/system/ravix-block-holder.service", p + "/share/doc/ravix/copyright",
            p + "/share/doc/ravix/changelog.gz", p + "/lib/sysusers.d/ravix.conf",
            p + "/share/applications/ravix.desktop", p + "/share/icons/hicolor/scalable/apps/ravix.svg",
            "/etc/strongswan.d/ravix-ikev2.conf"};
}

bool packageInstalled()
{
    return run("dpkg-query", {"-W", "-f=${db:Status-Status}", kPackage}).output == "installed";
}

bool groupExists()
{
    return run("getent", {"group", "ravix"}).exitCode == 0;
}

bool hasTunDevice(const QString& netns)
{
    const auto links = nlohmann::json::parse(
            run("ip", {"-n", netns, "-j", "-d", "link", "show"}).output.toStdString(), nullptr, false);
    if (!links.is_array())
        return false;
    for (const auto& link : links) {
        if (link.contains("linkinfo") && link["linkinfo"].value("info_kind", "") == "tun")
            return true;
    }
    return false;
}

// lintian's findings on the package; empty when lintian is not installed (scripts/setup installs it).
std::optional<CommandResult> lint(const QString& deb)
{
    if (QStandardPaths::findExecutable("lintian").isEmpty())
        return std::nullopt;
    return run("lintian", {"--tag-display-limit", "0", deb}, 600'000);
}

// The daemon's command line as the installed unit gives it.
QStringList unitCommand()
{
    for (const QString& line : readFile(prefix() + "/lib/systemd/system/ravix-netd.service").split('\n')) {
        if (line.startsWith("ExecStart="))
            return line.mid(int(qstrlen("ExecStart="))).split(' ', Qt::SkipEmptyParts);
    }
    return {};
}

// The package is built from this build's install rules and installed on the machine; everything it
// adds is checked, its ravix-netd (started as the unit says) brings up a real tunnel, and a purge must
// leave neither daemon nor tunnel nor file. Root only; never touches a RAVIX that is already installed.
class PackageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        // Another run's package test on this machine goes first, or waits for this one.
        ASSERT_TRUE(machine.isHeld()) << machine.error().toStdString();
        if (prefix() != "/usr")
            GTEST_SKIP() << "the build is configured for prefix " << prefix().toStdString()
                         << "; packages use /usr";
        if (packageInstalled() || QFileInfo::exists(prefix() + "/lib/ravix") || QFileInfo::exists(kSocket))
            GTEST_SKIP() << "RAVIX is installed or its service runs on this machine";
        if (QFileInfo::exists("/run/systemd/system"))
            GTEST_SKIP() << "systemd runs here: the package would start the service itself";
        hadGroup = groupExists();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(store.isValid());
        // The providers' user must pass through to its runtime folder below work/run.
        ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0711), 0);
    }

    void TearDown() override
    {
        stopProcess(netd, 3000);
        if (packageInstalled() || QFileInfo::exists(prefix() + "/lib/ravix"))
            run("dpkg", {"--purge", kPackage});
        if (!hadGroup && groupExists())
            run("groupdel", {"ravix"});
    }

    QString buildPackage()
    {
        QString why;
        const QString deb = test::buildPackage(work.path(), why);
        EXPECT_FALSE(deb.isEmpty()) << why.toStdString();
        return deb;
    }

    // The installed daemon with the unit's command line, in the client namespace; the tunnel's DNS settings
    // go to a resolv.conf of the test's, not the host's, the members' token and status folders to the
    // test's store base and the providers' runtime folders to the test's folder.
    void startInstalledNetd(const QString& netns, const QString& backendCa)
    {
        const QStringList command = unitCommand();
        ASSERT_FALSE(command.isEmpty()) << "no ExecStart in the unit";
        ASSERT_EQ(command.first(), prefix() + "/lib/ravix/ravix-netd");
        ASSERT_TRUE(writeFile(work.filePath("resolv.conf"), "nameserver 192.0.2.53\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RAVIX_BACKEND_CA_FILE", backendCa);
        netd.setProcessEnvironment(environment);
        netd.setProcessChannelMode(QProcess::MergedChannels);
        tieToTest(netd);
        netd.start("nsenter",
                QStringList{"--net=/run/netns/" + netns, "--"} + command
                        + QStringList{"--resolv-conf", work.filePath("resolv.conf"), "--store-base",
                                store.base(), "--runtime", work.filePath("run")});
        ASSERT_TRUE(netd.waitForStarted(-1));
        // The socket gets its group and mode right after it exists; the log line follows.
        waitFor(
                [this] {
                    return netdOutput().contains("listening on") || netd.state() == QProcess::NotRunning;
                },
                kUnboundedMs);
        ASSERT_TRUE(netdOutput().contains("listening on")) << netdOutput().toStdString();
    }

    QString netdOutput()
    {
        netdLog += QString::fromUtf8(netd.readAll());
        return netdLog;
    }

    MachineLock machine; // first made, last gone
    QTemporaryDir work;
    ProviderStore store;
    QProcess netd;
    QString netdLog;
    bool hadGroup = false;
};

TEST_F(PackageTest, InstallsRunsATunnelAndPurgesWithoutATrace)
{
    const QString deb = buildPackage();
    ASSERT_FALSE(deb.isEmpty()) << "cpack made no package";
    // Debian's checks of the package: no error (lintian exits 1 on one).
    if (const auto linted = lint(deb)) {
        std::cout << "lintian:\n" << linted->output.toStdString() << std::endl;
        EXPECT_EQ(linted->exitCode, 0) << "lintian found errors (E:)";
        EXPECT_FALSE(QRegularExpression("^E: ", QRegularExpression::MultilineOption)
                             .match(linted->output)
                             .hasMatch());
    } else {
        std::cout << "lintian is not installed: the package is not linted" << std::endl;
    }
    const auto installed = run("dpkg", {"-i", deb}, 120'000);
    ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();

    for (const QString& path : installedPaths())
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(groupExists()) << "the install creates the group of the service's members";
    const auto tunnelGroup = run("getent", {"group", "ravix-tunnel"});
    EXPECT_EQ(tunnelGroup.exitCode, 0) << "the install creates the providers' group";
    // How much the unit's sandbox leaves exposed, for the log (systemd need not run for this).
    const auto security = run("systemd-analyze",
            {"security", "--offline=true", prefix() + "/lib/systemd/system/ravix-netd.service"});
    if (security.exitCode >= 0)
        std::cout << "systemd-analyze security of the installed unit:\n"
                  << security.output.toStdString() << std::endl;
    EXPECT_EQ(QFileInfo("/etc/systemd/system/multi-user.target.wants/ravix-netd.service")
                      .canonicalFilePath()
                      .toStdString(),
            QFileInfo(prefix() + "/lib/systemd/system/ravix-netd.service").canonicalFilePath().toStdString())
            << "the install enables the service";
    // The application from the package finds its libraries and starts (offscreen, only its help).
    const auto help = run(prefix() + "/bin/ravix", {"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output.toStdString();
    EXPECT_TRUE(help.output.contains("--backend-url")) << help.output.toStdString();

    NamespacePair hosts(QStringLiteral("pkg"));
    ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
    TestPki pki;
    ASSERT_TRUE(pki.make()) << pki.error().toStdString();
    OpenVPNServer server(pki, hosts.server());
    OpenVPNServer::Options options;
    options.user = kUser;
    options.password = kPassword;
    ASSERT_TRUE(server.start(options)) << server.error().toStdString();
    BackendSimProcess backend;
    ASSERT_TRUE(backend.start(hosts.client())) << backend.error().toStdString();
    ASSERT_TRUE(backend.setConnectInfo("ovpn",
            {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", kPassword},
                    {"cert", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp).toStdString()}}));
    const auto tokens = backend.issueTokens();
    ASSERT_TRUE(tokens);
    const QByteArray tokenKey(32, '\x5a');
    // The member connects: a user whom the administrator put in the package's group.
    QString error;
    ASSERT_TRUE(TestMember::ensureUser(&error) && TestMember::joinGroup("ravix", &error))
            << error.toStdString();
    const TestMember& member = TestMember::shared();
    ASSERT_TRUE(member.ok()) << member.error().toStdString();

    ASSERT_NO_FATAL_FAILURE(startInstalledNetd(hosts.client(), backend.caFile()));
    struct stat socketInfo = {};
    ASSERT_EQ(::stat(kSocket, &socketInfo), 0);
    EXPECT_EQ(socketInfo.st_mode & 0007, 0u) << "only root and the group may connect";
    EXPECT_EQ(run("getent", {"group", QString::number(socketInfo.st_gid)})
                      .output.section(':', 0, 0)
                      .toStdString(),
            "ravix");
    {
        const MemberScope asMember(member);
        ASSERT_TRUE(asMember.ok());
        platform::NetdClient client(kSocket);
        auto manager = saveTunnelProfile(client, "SUB-STATIC-0001", backend.baseUrl(), tokenKey, {});
        // The member's application hands its token over in the folder netd made at its first request.
        handOverToken(store, (*tokens)["refreshToken"].get<std::string>(), tokenKey);
        platform::blockingWait(manager->connection().startVPNTunnel());
        ASSERT_TRUE(waitFor([&] { return manager->connection().status() == platform::VPNStatus::Connected; },
                kConnectTimeoutMs))
                << netdOutput().toStdString();
        ASSERT_TRUE(hasTunDevice(hosts.client()));
        EXPECT_EQ(processesInNamespace(hosts.client(), "openvpn"), 1);
        // The provider and its engine run under their tunnel's uid in the package's group, without
        // capabilities.
        const QString gid = tunnelGroup.output.section(':', 2, 2);
        for (const QString& name : {QStringLiteral("ravix-tunnel"), QStringLiteral("openvpn")}) {
            for (const qint64 pid : pidsInNamespace(hosts.client(), name)) {
                auto credentials = processCredentials(pid);
                EXPECT_TRUE(platform::isTunnelUid(credentials["Uid"].section(' ', 0, 0).toUInt()))
                        << name.toStdString() << ": " << credentials["Uid"].toStdString();
                EXPECT_EQ(credentials["Gid"].section(' ', 1, 1), gid) << name.toStdString();
                EXPECT_EQ(credentials["CapEff"], "0000000000000000") << name.toStdString();
            }
        }
    }

    // The administrator's command as the README gives it: by name, on root's path.
    const auto listed = run("env", {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "ravix-netd", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output.toStdString();
    EXPECT_TRUE(listed.output.contains("connected")) << listed.output.toStdString();

    const auto purged = run("dpkg", {"--purge", kPackage}, 120'000);
    ASSERT_EQ(purged.exitCode, 0) << purged.output.toStdString();

    EXPECT_TRUE(netd.state() == QProcess::NotRunning || netd.waitForFinished(kChildEventBoundMs))
            << "the removal stops the daemon";
    EXPECT_EQ(netd.exitStatus(), QProcess::NormalExit) << "stopped, not killed";
    // netd kills its provider and engine as it stops; the device goes once the dying engine lets go of it.
    EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "openvpn") == 0; }, 10'000));
    EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "ravix-tunnel") == 0; }, 10'000));
    EXPECT_TRUE(waitFor([&] { return !hasTunDevice(hosts.client()); }, 10'000))
            << "no tunnel outlives the package";
    EXPECT_FALSE(packageInstalled());
    for (const QString& path : installedPaths()
                    + QStringList{prefix() + "/lib/ravix", "/var/lib/ravix-netd", "/var/lib/ravix-members",
                            kSocket, "/etc/systemd/system/multi-user.target.wants/ravix-netd.service"})
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink())
                << path.toStdString() << " is left";
}

} // namespace
} // namespace ravix::test
