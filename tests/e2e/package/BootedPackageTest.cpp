#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "shared/KeychainStorage.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "tests/e2e/package/BootedContainer.h"
#include "tests/e2e/package/PackageBuild.h"
#include "tests/support/ChildWaits.h"

namespace ravix::test {
namespace {

constexpr char kBootUser[] = "boot";
constexpr char kBootPassword[] = "boot-password";
constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kTunnelDns[] = "10.8.0.1";
constexpr char kTunnelDomain[] = "corp.example";
constexpr char kDaemon[] = "/usr/lib/ravix/ravix-netd";
constexpr char kCaInContainer[] = "/etc/ravix-test/backend-ca.pem";
constexpr int kBootConnectTimeoutMs = 90'000;

QString containerDebs()
{
    const QString dir = qEnvironmentVariable("RAVIX_CONTAINER_DEBS");
    return dir.isEmpty() ? QStringLiteral("/var/cache/ravix/container-debs") : dir;
}

// The tunnel device in `netns`, empty when there is none.
QString tunDevice(const QString& netns)
{
    const auto links = nlohmann::json::parse(
            run("ip", {"-n", netns, "-j", "-d", "link", "show"}).output.toStdString(), nullptr, false);
    if (links.is_array()) {
        for (const auto& link : links) {
            if (link.contains("linkinfo") && link["linkinfo"].value("info_kind", "") == "tun")
                return QString::fromStdString(link.value("ifname", ""));
        }
    }
    return {};
}

bool blockInKernel(const QString& netns)
{
    return run("ip", {"netns", "exec", netns, "nft", "list", "table", "inet", "ravix_killswitch"}).exitCode
            == 0;
}

bool ownedCopyInKernel(const QString& netns)
{
    return run("ip", {"netns", "exec", netns, "nft", "list", "table", "inet", "ravix_killswitch_owned"})
                   .exitCode
            == 0;
}

// Counts the DNS packets that leave `netns` through `device` and through every other device but
// loopback (the stub resolver's), ahead of every other output chain (the block drops its packets later).
class DnsProbe
{
public:
    DnsProbe(QString netns, const QString& device)
        : m_netns(std::move(netns))
    {
        const QString table = "inet rvxdnsprobe";
        for (const QString& command : {"add table " + table,
                     "add chain " + table + " out { type filter hook output priority -300 ; }",
                     "add rule " + table + " out oifname \"" + device
                             + "\" meta l4proto { tcp, udp } th dport 53 counter comment \"tunnel\"",
                     "add rule " + table + " out oifname != { \"lo\", \"" + device
                             + "\" } meta l4proto { tcp, udp } th dport 53 counter comment \"outside\""})
            m_ok = m_ok && nft(command).exitCode == 0;
    }
    ~DnsProbe() { nft("delete table inet rvxdnsprobe"); }

    bool ok() const { return m_ok; }
    // Packets counted by the rule of `comment` ("tunnel", "outside"); -1 when unread.
    int packets(const QString& comment) const
    {
        const QString listed = nft("list table inet rvxdnsprobe").output;
        const QRegularExpression rule("counter packets (\\d+) bytes \\d+ comment \"" + comment + "\"");
        const auto match = rule.match(listed);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    }

private:
    CommandResult nft(const QString& command) const
    {
        return run("ip", {"netns", "exec", m_netns, "nft", command});
    }

    QString m_netns;
    bool m_ok = true;
};

// The installed package on a machine that boots systemd: the container's own tree is this machine's
// through an overlay, in the client namespace of the test bed, whose server namespace holds the openvpn
// server and the backend. Everything it installs or changes stays inside the container.
class BootedPackageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        if (qEnvironmentVariable("RAVIX_INSTALL_PREFIX") != "/usr")
            GTEST_SKIP() << "the build is configured for another prefix than /usr";
        if (QFileInfo::exists("/usr/lib/ravix"))
            GTEST_SKIP() << "RAVIX is installed on this machine: the container would see it";
        ASSERT_EQ(run("systemd-nspawn", {"--version"}).exitCode, 0) << "systemd-container (scripts/setup)";
        const auto resolved = QDir(containerDebs()).entryList({"systemd-resolved_*.deb"}, QDir::Files);
        ASSERT_EQ(resolved.size(), 1) << "systemd-resolved's package for the container is not in "
                                      << containerDebs().toStdString() << " (scripts/setup)";
        resolvedDeb = QDir(containerDebs()).filePath(resolved.first());
        ASSERT_TRUE(work.isValid());
    }

    // Figures of the run, for the log.
    void lap(const char* step)
    {
        std::cout << "[ figure ] " << step << ": " << clock.restart() << " ms" << std::endl;
    }

    // A command inside the container that must succeed; its output.
    QString must(const QStringList& command, int timeoutMs = 120'000)
    {
        const auto result = machine->exec(command, timeoutMs);
        EXPECT_EQ(result.exitCode, 0) << command.join(' ').toStdString() << ":\n"
                                      << result.output.toStdString();
        return result.output;
    }

    // The status column of `ravix-netd list` inside the container.
    bool listed(const char* status)
    {
        static const QRegularExpression columns("\\s+");
        for (const QString& line : machine->exec({kDaemon, "list"}).output.split('\n')) {
            if (line.split(columns).value(2) == QLatin1String(status))
                return true;
        }
        return false;
    }

    // The journal of `units` in this boot, for a failure's message.
    std::string log(const char* units)
    {
        return machine->exec({"journalctl", "-b", "-u", units, "--no-pager"}).output.toStdString();
    }

    // The journal's entries of SYSLOG_IDENTIFIER ravix-netd in this boot.
    std::vector<nlohmann::json> journal()
    {
        std::vector<nlohmann::json> entries;
        const auto read = machine->exec({"journalctl", "-b", "-t", "ravix-netd", "-o", "json", "--no-pager"});
        for (const QString& line : read.output.split('\n', Qt::SkipEmptyParts)) {
            auto entry = nlohmann::json::parse(line.toStdString(), nullptr, false);
            if (entry.is_object())
                entries.push_back(std::move(entry));
        }
        return entries;
    }

    QTemporaryDir work;
    QString resolvedDeb;
    QElapsedTimer clock;
    std::unique_ptr<BootedContainer> machine;
};

TEST_F(BootedPackageTest, ServesATunnelThroughResolvedKeepsTheBlockFromBootAndPurgesClean)
{
    clock.start();
    QString why;
    // The container is this machine's tree, with every library: PackageTest checks the package's
    // library dependencies.
    const QString deb = buildPackage(work.path(), why, false);
    ASSERT_FALSE(deb.isEmpty()) << why.toStdString();
    lap("package built");

    NamespacePair hosts(QStringLiteral("boot"));
    ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
    TestPki pki;
    ASSERT_TRUE(pki.make()) << pki.error().toStdString();
    OpenVPNServer server(pki, hosts.server());
    OpenVPNServer::Options options;
    options.user = kBootUser;
    options.password = kBootPassword;
    options.extraPushes = {QStringLiteral("dhcp-option DNS %1").arg(kTunnelDns),
            QStringLiteral("dhcp-option DOMAIN %1").arg(kTunnelDomain)};
    ASSERT_TRUE(server.start(options)) << server.error().toStdString();
    BackendSimProcess backend;
    ASSERT_TRUE(backend.start(hosts.server(), {}, QString(NamespacePair::kServerAddress) + ":0"))
            << backend.error().toStdString();
    ASSERT_TRUE(backend.setConnectInfo("ovpn",
            {{"sip", NamespacePair::kServerAddress}, {"aid", kBootUser}, {"apw", kBootPassword},
                    {"cert", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp).toStdString()}}));
    const auto tokens = backend.issueTokens();
    ASSERT_TRUE(tokens);

    // Sanitizer reports of the installed programs reach the run's folder, as the tests' own do, and the
    // programs read their suppressions from the source tree.
    QStringList binds;
    QStringList readOnlyBinds;
    const QString reports = qEnvironmentVariable("RAVIX_SANITIZER_REPORT_DIR");
    const QString suppressions = qEnvironmentVariable("RAVIX_SANITIZER_SUPPRESSIONS_DIR");
    if (!reports.isEmpty() && QFileInfo(reports).isDir()) {
        binds << reports;
        if (!suppressions.isEmpty())
            readOnlyBinds << suppressions;
    }
    machine = std::make_unique<BootedContainer>(hosts.client(), binds, readOnlyBinds);
    ASSERT_TRUE(machine->prepare()) << machine->error().toStdString();
    const QString root = machine->root();
    ASSERT_TRUE(QFile::copy(deb, root + "/var/tmp/ravix.deb"));
    ASSERT_TRUE(QFile::copy(resolvedDeb, root + "/var/tmp/systemd-resolved.deb"));
    ASSERT_TRUE(QDir().mkpath(root + "/etc/ravix-test"));
    ASSERT_TRUE(QFile::copy(backend.caFile(), root + kCaInContainer));
    // What the test adds to the units: the backend's certificate to trust, and the reports' and
    // suppressions' folders, bound into the unit's own view of the files (a checkout under /tmp has them
    // under the private /tmp of the unit, where a ReadWritePaths= entry would not find them).
    QByteArray writable;
    if (!binds.isEmpty())
        writable += "BindPaths=" + reports.toUtf8() + "\n";
    if (!readOnlyBinds.isEmpty())
        writable += "BindReadOnlyPaths=" + suppressions.toUtf8() + "\n";
    for (const char* unit :
            {"ravix-netd.service", "ravix-netd-block.service", "ravix-block-holder.service"}) {
        const QString dropIns = root + "/etc/systemd/system/" + unit + ".d";
        ASSERT_TRUE(QDir().mkpath(dropIns));
        ASSERT_TRUE(writeFile(dropIns + "/test.conf",
                "[Service]\nEnvironment=RAVIX_BACKEND_CA_FILE=" + QByteArray(kCaInContainer) + "\n"
                        + writable));
    }
    lap("container prepared");
    ASSERT_TRUE(machine->boot()) << machine->error().toStdString();
    lap("container booted");

    // systemd-resolved first, so that ravix-netd finds it as a desktop's machine has it. Started by its
    // install before the bus knew its user, it is not on the bus: started again, it is.
    must({"dpkg", "-i", "/var/tmp/systemd-resolved.deb"});
    must({"systemctl", "restart", "systemd-resolved.service"});
    ASSERT_TRUE(waitFor(
            [&] {
                return machine->exec({"resolvectl", "status"}).exitCode == 0;
            },
            30'000))
            << log("systemd-resolved");
    const bool charonRan = machine->exec({"pidof", "charon"}).exitCode == 0;
    const QString installed = must({"dpkg", "-i", "/var/tmp/ravix.deb"});
    std::cout << "dpkg -i ravix:\n" << installed.toStdString() << std::endl;
    lap("systemd-resolved and ravix installed");
    EXPECT_EQ(machine->exec({"systemctl", "is-active", "ravix-netd.service"}).output.trimmed(), "active")
            << log("ravix-netd");
    EXPECT_EQ(machine->exec({"systemctl", "is-enabled", "ravix-netd.service"}).output.trimmed(), "enabled");
    EXPECT_EQ(machine->exec({"systemctl", "is-active", "ravix-netd-block.service"}).output.trimmed(),
            "active");
    EXPECT_EQ(machine->exec({"systemctl", "is-active", "ravix-block-holder.service"}).output.trimmed(),
            "active")
            << log("ravix-block-holder");
    EXPECT_TRUE(must({"systemctl", "show", "-P", "Environment", "ravix-netd.service"})
                        .contains("GLIBC_TUNABLES=glibc.malloc.tcache_count=2"));
    // strongSwan's setting in effect: a charon that ran before it, with no IKE connection up, was
    // restarted and loads no resolve plugin.
    if (charonRan) {
        EXPECT_TRUE(installed.contains("ravix: restarted strongSwan")) << installed.toStdString();
        const QString stats = must({"swanctl", "--stats"});
        static const QRegularExpression plugins("^loaded plugins: (.*)$",
                QRegularExpression::MultilineOption);
        const QStringList loaded = plugins.match(stats).captured(1).split(' ');
        EXPECT_TRUE(loaded.contains("updown") && !loaded.contains("resolve")) << stats.toStdString();
    } else {
        std::cout << "no charon ran in the container: its restart is not checked" << std::endl;
    }
    for (const char* unit : {"ravix-netd.service", "ravix-netd-block.service"}) {
        std::cout << "systemd-analyze security " << unit << ":\n"
                  << machine->exec({"systemd-analyze", "security", "--no-pager", unit}).output.toStdString()
                  << std::endl;
    }

    // A member of the group is served; anyone else is refused at the socket.
    must({"useradd", "--system", "--no-create-home", "--groups", "ravix", "member"});
    must({"useradd", "--system", "--no-create-home", "outsider"});
    const auto served =
            machine->exec({"setpriv", "--reuid=member", "--regid=member", "--init-groups", kDaemon, "list"});
    EXPECT_EQ(served.exitCode, 0) << served.output.toStdString();
    EXPECT_TRUE(served.output.startsWith("OWNER")) << served.output.toStdString();
    const auto refused = machine->exec(
            {"setpriv", "--reuid=outsider", "--regid=outsider", "--init-groups", kDaemon, "list"});
    EXPECT_EQ(refused.exitCode, 1) << refused.output.toStdString();
    EXPECT_TRUE(refused.output.contains("Permission denied")) << refused.output.toStdString();

    // A real tunnel through the installed unit, root's (the application's side is the test's).
    const QByteArray tokenKey(32, '\x5a');
    KeychainStorage::Location location;
    location.baseFolder = QFile::encodeName(root + "/var/lib/ravix-members").toStdString();
    KeychainStorage storage(location);
    storage.initialize(kTestAppName, std::string("group.") + kTestBundleIdentifier, tokenKey, false);
    storage.saveToken((*tokens)["refreshToken"].get<std::string>());
    auto client = std::make_unique<platform::NetdClient>(machine->running("/run/ravix-netd.sock"));
    bool groupsPossible = true;
    {
        auto manager = saveTunnelProfile(*client, kSubID, backend.baseUrl(), tokenKey, {});
        try {
            platform::blockingWait(manager->connection().startVPNTunnel());
        } catch (const std::exception& error) {
            FAIL() << error.what() << "\n" << log("ravix-netd");
        }
        ASSERT_TRUE(waitFor([&] { return manager->connection().status() == platform::VPNStatus::Connected; },
                kBootConnectTimeoutMs))
                << machine->exec({"journalctl", "-b", "-u", "ravix-netd", "--no-pager"}).output.toStdString();
        lap("tunnel connected");
        // The tunnel's control groups, in the unit's delegated subtree, hold it to its limits:
        // "<file> <value> <processes>" of each limit file of each group (cgroup2 or v1).
        const QStringList tunnelGroups = {"sh", "-c",
                "for d in $(find /sys/fs/cgroup -type d -path '*/ravix-netd.service/*' "
                "-name 'ravix-tunnel-*'); do for f in pids.max memory.max memory.limit_in_bytes; do "
                "[ -f $d/$f ] && echo $f $(cat $d/$f) $(wc -l < $d/cgroup.procs); done; done; true"};
        const QString limits = must(tunnelGroups);
        std::cout << "the tunnel's control groups:\n" << limits.toStdString() << std::endl;
        static const QRegularExpression tasks("^pids\\.max 256 [1-9]", QRegularExpression::MultilineOption);
        static const QRegularExpression memory("^memory\\.(max|limit_in_bytes) 268435456 [1-9]",
                QRegularExpression::MultilineOption);
        // The container owns its pids and memory controllers where this machine has them as v1 hierarchies
        // (the hybrid layout). Elsewhere systemd-nspawn gives it the v1 ones read-only and none on cgroup2:
        // netd can make no group there, and says so (the limits are then unprovable).
        groupsPossible = machine->ownsControllers()
                || !machine->exec({"journalctl", "-b", "-u", "ravix-netd", "--no-pager"})
                            .output.contains("cannot make groups in /sys/fs/cgroup/pids");
        if (groupsPossible)
            EXPECT_TRUE(tasks.match(limits).hasMatch() && memory.match(limits).hasMatch())
                    << limits.toStdString() << log("ravix-netd");
        else
            std::printf(
                    "[ figure ] tunnel control groups: the container's controllers are read-only here (%s)\n",
                    machine->controllersWhyNot().toUtf8().constData());
        const QString device = tunDevice(hosts.client());
        ASSERT_FALSE(device.isEmpty());
        // netd's resolved backend: the tunnel's servers and routing domain on its link.
        EXPECT_TRUE(must({"resolvectl", "dns", device}).contains(kTunnelDns)) << log("systemd-resolved");
        EXPECT_TRUE(must({"resolvectl", "domain", device}).contains(kTunnelDomain));
        DnsProbe probe(hosts.client(), device);
        ASSERT_TRUE(probe.ok());
        // Nobody answers there: the queries are what counts.
        machine->exec(
                {"timeout", "5", "resolvectl", "query", "--cache=no", "--legend=no", "host.corp.example"});
        machine->exec({"timeout", "5", "getent", "ahosts", "www.example.com"});
        EXPECT_GT(probe.packets("tunnel"), 0) << "no DNS query went through the tunnel";
        EXPECT_EQ(probe.packets("outside"), 0) << "DNS queries left outside the tunnel";

        manager->connection().stopVPNTunnel();
        ASSERT_TRUE(waitFor(
                [&] { return manager->connection().status() == platform::VPNStatus::Disconnected; }, 30'000));
        ASSERT_TRUE(waitFor([&] { return tunDevice(hosts.client()).isEmpty(); }, 15'000));
        // Its groups go with it.
        EXPECT_TRUE(waitFor([&] { return must(tunnelGroups).isEmpty(); }, kChildEventBoundMs))
                << must(tunnelGroups).toStdString();
        const QString left = must({"resolvectl", "status", "--no-pager"});
        EXPECT_FALSE(left.contains(kTunnelDns) || left.contains(kTunnelDomain)) << left.toStdString();
        lap("tunnel and its DNS checked");
    }

    // The journal has netd's lines with the fields systemd's own tools read.
    bool listening = false;
    for (const auto& entry : journal()) {
        EXPECT_FALSE(entry.contains("CODE_FILE")) << entry.dump();
        // Under the unit every control group hierarchy netd expects is there, where the host lets it be.
        if (groupsPossible)
            EXPECT_EQ(entry.value("MESSAGE", "").find("tunnel control groups:"), std::string::npos)
                    << entry.dump();
        if (entry.value("MESSAGE", "").find("listening on") == std::string::npos)
            continue;
        listening = true;
        EXPECT_EQ(entry.value("SYSLOG_IDENTIFIER", ""), "ravix-netd");
        EXPECT_EQ(entry.value("SYSLOG_PID", ""), entry.value("_PID", "-"));
        EXPECT_EQ(entry.value("PRIORITY", ""), "6");
        EXPECT_EQ(entry.value("RAVIX_CATEGORY", ""), "ravix.netd");
        EXPECT_EQ(entry.value("_SYSTEMD_UNIT", ""), "ravix-netd.service");
    }
    EXPECT_TRUE(listening) << "journalctl -t ravix-netd has no \"listening on\"";

    // An on-demand profile of all networks: saving starts it and its block, which a reboot keeps.
    auto onDemand = saveTunnelProfile(*client, kSubID, backend.baseUrl(), tokenKey, {.onDemand = true});
    ASSERT_TRUE(waitFor([&] { return listed("connected"); }, kBootConnectTimeoutMs)) << log("ravix-netd");
    ASSERT_TRUE(blockInKernel(hosts.client()));
    const auto refusedLift = machine->exec({kDaemon, "--lift-block"});
    EXPECT_EQ(refusedLift.exitCode, 1);
    EXPECT_TRUE(refusedLift.output.contains(
            "runs with /var/lib/ravix-netd and holds its kill switch: nothing lifted"))
            << refusedLift.output.toStdString();
    onDemand.reset();
    client.reset();
    ASSERT_TRUE(machine->shutDown(true)) << machine->output().toStdString();
    lap("rebooted");
    EXPECT_TRUE(blockInKernel(hosts.client())) << "the block did not last through the shutdown";
    // A power cycle takes the kernel's tables; the next boot must put the block back before the network.
    ASSERT_EQ(
            run("ip", {"netns", "exec", hosts.client(), "nft", "delete", "table", "inet", "ravix_killswitch"})
                    .exitCode,
            0);
    ASSERT_TRUE(machine->boot()) << machine->error().toStdString();
    lap("booted again");
    EXPECT_TRUE(blockInKernel(hosts.client())) << "no block right after the boot\n" << log("ravix-netd*");
    EXPECT_TRUE(must({"journalctl", "-b", "-u", "ravix-netd-block.service", "-o", "cat", "--no-pager"})
                        .contains("kill switch on from boot"));
    const auto enteredAt = [&](const char* unit) {
        return must({"systemctl", "show", "-P", "ActiveEnterTimestampMonotonic", unit})
                .trimmed()
                .toULongLong();
    };
    EXPECT_GT(enteredAt("network-pre.target"), 0u);
    EXPECT_LE(enteredAt("ravix-netd-block.service"), enteredAt("network-pre.target"))
            << "the block came after the network's start";
    ASSERT_TRUE(waitFor([&] { return listed("connected"); }, kBootConnectTimeoutMs))
            << "the on-demand tunnel did not come back after the boot";
    lap("on-demand tunnel back after the boot");

    // netd killed and a firewall reload before systemd starts it again: the holder keeps the block's
    // owned copy, and the next daemon takes it back.
    must({"systemctl", "kill", "--signal=KILL", "ravix-netd.service"});
    ASSERT_TRUE(waitFor([&] { return !listed("connected"); }, 10'000));
    ASSERT_EQ(run("ip", {"netns", "exec", hosts.client(), "nft", "flush", "ruleset"}).exitCode, 0);
    EXPECT_TRUE(ownedCopyInKernel(hosts.client())) << "the owned copy went with the killed daemon";
    ASSERT_TRUE(waitFor([&] { return listed("connected"); }, kBootConnectTimeoutMs))
            << "the on-demand tunnel did not come back after the kill\n"
            << log("ravix-netd*");
    EXPECT_TRUE(blockInKernel(hosts.client()));
    EXPECT_TRUE(must({"journalctl", "-b", "-u", "ravix-netd.service", "-o", "cat", "--no-pager"})
                        .contains("took back the nftables socket that ravix-block-holder kept"));
    lap("netd killed, the firewall reloaded, the tunnel back");

    // A stop keeps the block and says so once, also through a reload; the administrator lifts it at a
    // terminal.
    must({"systemctl", "stop", "ravix-netd.service"});
    ASSERT_EQ(run("ip", {"netns", "exec", hosts.client(), "nft", "flush", "ruleset"}).exitCode, 0);
    EXPECT_TRUE(ownedCopyInKernel(hosts.client())) << "the owned copy went with the stopped service";
    bool kept = false;
    for (const auto& entry : journal()) {
        const std::string message = entry.value("MESSAGE", "");
        if (message.find("kill switch kept for the next start") != std::string::npos)
            kept = entry.value("PRIORITY", "") == "4";
        EXPECT_TRUE(message.find("kill switch off for") == std::string::npos || !kept) << message;
    }
    EXPECT_TRUE(kept) << "no warning that the block stays";
    const auto lifted = machine->exec({kDaemon, "--lift-block"});
    EXPECT_EQ(lifted.exitCode, 0);
    EXPECT_EQ(lifted.output, "kill switch lifted: traffic outside the tunnel flows again\n");
    EXPECT_FALSE(blockInKernel(hosts.client()));
    EXPECT_FALSE(ownedCopyInKernel(hosts.client()));

    // The purge leaves neither service, block, tunnel nor file; only the system groups stay.
    const QString purged = must({"dpkg", "--purge", "ravix"});
    lap("purged");
    EXPECT_EQ(machine->exec({"systemctl", "cat", "ravix-netd.service"}).exitCode, 1);
    EXPECT_FALSE(blockInKernel(hosts.client()));
    EXPECT_TRUE(tunDevice(hosts.client()).isEmpty());
    EXPECT_EQ(processesInNamespace(hosts.client(), "ravix-netd"), 0);
    EXPECT_EQ(processesInNamespace(hosts.client(), "ravix-tunnel"), 0);
    EXPECT_NE(machine->exec({"pidof", "ravix-block-holder"}).exitCode, 0) << "the block's holder is left";
    for (const char* path : {"/usr/lib/ravix", "/var/lib/ravix-netd", "/var/lib/ravix-members",
                 "/lib/systemd/system/ravix-netd.service", "/lib/systemd/system/ravix-netd-block.service",
                 "/lib/systemd/system/ravix-block-holder.service", "/etc/strongswan.d/ravix-ikev2.conf",
                 "/etc/systemd/system/multi-user.target.wants/ravix-netd.service", "/usr/share/doc/ravix"})
        EXPECT_FALSE(QFileInfo::exists(root + path) || QFileInfo(root + path).isSymLink())
                << path << " is left";
    ASSERT_TRUE(machine->shutDown(false));
    lap("powered off");
}

} // namespace
} // namespace ravix::test
