// kill -9 of each process of the OpenVPN road at each step of a connect and a disconnect. The
// application runs as a process of its own (connect_crash_application); after the kill it is ended
// too, ravix-netd is started again if it died, and the restarted application must find one consistent
// state: either the tunnel fully up and held by the application, or nothing left at all (engine,
// device, routes, resolver file, kill switch); the token file and the stored profiles readable; and
// the next connect and disconnect working. The application, both as its own process and in the test's
// process after the crash, runs as an unprivileged member. Needs root.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <signal.h>

#include "tests/e2e/connect/ConnectRoad.h"
#include "testbed/TiedChild.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "vpn_control/OpenVPNService.h"

namespace ravix::test {
namespace {

constexpr char kUser[] = "member-9";
constexpr char kPassword[] = "crash pa55";
constexpr char kTunnelDevice[] = "ravix0";
constexpr int kStepTimeoutMs = 60'000;
constexpr int kSettleTimeoutMs = 60'000;
constexpr int kStableMs = 3'000;   // a state must hold this long to count as where the road ended
constexpr int kStopWindowMs = 500; // how long after the disconnect began the kill comes

enum class Victim { application, netd, tunnel, engine };
enum class Step { saved, starting, connected, stopping };

struct CrashCase
{
    Victim victim;
    Step step;
};

std::string name(Victim victim)
{
    constexpr const char* names[] = {"Application", "Netd", "Tunnel", "Engine"};
    return names[static_cast<int>(victim)];
}

std::string name(Step step)
{
    constexpr const char* names[] = {"AfterTheProfileSave", "DuringTheStart", "Connected", "DuringTheStop"};
    return names[static_cast<int>(step)];
}

const char* untilArgument(Step step)
{
    constexpr const char* words[] = {"saved", "starting", "connected", "stopping"};
    return words[static_cast<int>(step)];
}

// What is left of a tunnel in the client's namespace, once it holds still.
enum class Road { up, down, unsettled };

class ConnectCrashTest : public ConnectRoad, public ::testing::WithParamInterface<CrashCase>
{
protected:
    bool startsApplication() const override { return false; }

    void startServers(RoadEnds& ends) override
    {
        ASSERT_TRUE(pki.make()) << pki.error().toStdString();
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options options;
        options.user = kUser;
        options.password = kPassword;
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
        ends = {hosts.client(), {}, "ovpn",
                {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", kPassword},
                        {"cert", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp).toStdString()}}};
        routesBefore = routes();
    }

    void TearDown() override
    {
        connect.reset();
        vpn.reset();
        asMember.reset(); // root again, to end what root started
        for (const pid_t frozen : frozenPids)
            kill(frozen, SIGCONT);
        if (application.state() != QProcess::NotRunning) {
            application.kill();
            application.waitForFinished(-1);
        }
        if (HasFailure())
            std::cerr << "application output:\n" << applicationLog.toStdString() << std::endl;
        ConnectRoad::TearDown();
    }

    std::string serverLog() override { return server ? server->output().toStdString() : std::string(); }

    // The application process, run until `step`.
    void startApplicationProcess(Step step)
    {
        const auto tokens = backend->issueTokens();
        ASSERT_TRUE(tokens) << backend->error().toStdString();
        QProcessEnvironment environment = member.environment();
        environment.insert("RAVIX_TEST_ACCESS_TOKEN",
                QString::fromStdString((*tokens)["accessToken"].get<std::string>()));
        environment.insert("RAVIX_TEST_REFRESH_TOKEN",
                QString::fromStdString((*tokens)["refreshToken"].get<std::string>()));
        // The simulator's certificate, where the member may read it.
        const QString backendCa = member.home() + "/backend-ca.pem";
        QFile::remove(backendCa);
        ASSERT_TRUE(QFile::copy(backend->caFile(), backendCa));
        ASSERT_TRUE(QFile(backendCa).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        application.setProcessEnvironment(environment);
        application.setWorkingDirectory(member.home());
        application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tieToTest(application);
        // In the client's namespace as the member, as a member's application runs.
        application.start("nsenter",
                {"--net=/run/netns/" + hosts.client(), "--", "setpriv", "--reuid",
                        QString::number(member.uid()), "--regid", QString::number(member.gid()),
                        "--init-groups", "--pdeathsig", "SIGKILL", "--",
                        binDir() + "/connect_crash_application", "--socket", netd->socketPath(), "--store",
                        store.base(), "--backend", QString::fromStdString(backend->baseUrl()), "--ca",
                        backendCa, "--key", QString::fromLatin1(tokenKey.toHex()), "--until",
                        untilArgument(step)});
        ASSERT_TRUE(application.waitForStarted(-1)) << application.errorString().toStdString();
    }

    // Waits for the application's line `line`.
    void expectLine(const char* line)
    {
        const bool seen = waitFor(
                [&] {
                    applicationLog += QString::fromUtf8(application.readAllStandardOutput());
                    return applicationLog.split('\n').contains(QString::fromLatin1(line))
                            || application.state() == QProcess::NotRunning;
                },
                kStepTimeoutMs);
        applicationLog += QString::fromUtf8(application.readAllStandardOutput());
        ASSERT_TRUE(seen && applicationLog.split('\n').contains(QString::fromLatin1(line)))
                << "the application did not reach \"" << line << "\"";
    }

    // The one process of `name` in the client's namespace, once there is one.
    pid_t waitForProcess(const char* name)
    {
        std::vector<qint64> pids;
        waitFor([&] { return (pids = pidsInNamespace(hosts.client(), name)).size() == 1; }, kStepTimeoutMs);
        return pids.size() == 1 ? static_cast<pid_t>(pids.front()) : 0;
    }

    void freeze(pid_t pid)
    {
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        frozenPids.push_back(pid);
    }

    void thaw()
    {
        for (const pid_t frozen : frozenPids)
            kill(frozen, SIGCONT);
        frozenPids.clear();
    }

    // Runs the application to the case's step and kills the case's process there.
    void crash(const CrashCase& crashCase)
    {
        if (crashCase.step == Step::starting) { // the handshake waits for a server that does not answer
            ASSERT_NO_FATAL_FAILURE(freeze(serverPid()));
        }
        ASSERT_NO_FATAL_FAILURE(startApplicationProcess(crashCase.step));
        switch (crashCase.step) {
        case Step::saved:
            ASSERT_NO_FATAL_FAILURE(expectLine("saved"));
            break;
        case Step::starting:
            ASSERT_NO_FATAL_FAILURE(expectLine("starting"));
            ASSERT_GT(waitForProcess("openvpn"), 0) << "no engine started";
            break;
        case Step::connected:
            ASSERT_NO_FATAL_FAILURE(expectLine("connected"));
            break;
        case Step::stopping: {
            ASSERT_NO_FATAL_FAILURE(expectLine("connected"));
            // The engine cannot end while frozen: the stop stays under way until the kill.
            ASSERT_NO_FATAL_FAILURE(freeze(waitForProcess("openvpn")));
            application.write("stop\n");
            application.waitForBytesWritten();
            ASSERT_NO_FATAL_FAILURE(expectLine("stopping"));
            QTest::qWait(kStopWindowMs);
            break;
        }
        }

        pid_t victim = 0;
        switch (crashCase.victim) {
        case Victim::application:
            victim = static_cast<pid_t>(application.processId());
            break;
        case Victim::netd:
            victim = static_cast<pid_t>(netd->pid());
            break;
        case Victim::tunnel:
            victim = waitForProcess("ravix-tunnel");
            break;
        case Victim::engine:
            victim = waitForProcess("openvpn");
            break;
        }
        ASSERT_GT(victim, 0) << name(crashCase.victim) << " is not running at " << name(crashCase.step);
        ASSERT_EQ(kill(victim, SIGKILL), 0);
        thaw();

        // The application is closed as well and started again; so is netd, where it died.
        if (application.state() != QProcess::NotRunning) {
            application.kill();
            application.waitForFinished(-1);
        }
        if (crashCase.victim == Victim::netd) {
            waitFor([&] { return kill(victim, 0) != 0; }, 5000);
            netd->stop(); // reaps the killed one
            ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        }
    }

    pid_t serverPid()
    {
        const auto pids = pidsInNamespace(hosts.server(), "openvpn");
        return pids.size() == 1 ? static_cast<pid_t>(pids.front()) : 0;
    }

    QString routes() { return hosts.ipClient({"-4", "route"}).output; }
    bool tunnelDeviceExists() { return hosts.ipClient({"link", "show", kTunnelDevice}).exitCode == 0; }
    bool killSwitchPresent()
    {
        return hosts.inClient("nft", {"list", "table", "inet", "ravix_killswitch"}).exitCode == 0;
    }

    // Everything of a tunnel in place, or nothing of it.
    Road road()
    {
        const int engines = processesInNamespace(hosts.client(), "openvpn");
        const bool device = tunnelDeviceExists();
        const QString resolvConf = readFile(netd->resolvConfPath());
        if (engines == 1 && device && resolvConf.contains("nameserver 10.8.0.1"))
            return Road::up;
        if (engines == 0 && !device && resolvConf == NetdProcess::kOriginalResolvConf && !killSwitchPresent()
                && routes() == routesBefore)
            return Road::down;
        return Road::unsettled;
    }

    // Where the road ended: the first state that holds for kStableMs.
    Road settledRoad()
    {
        Road last = Road::unsettled;
        QElapsedTimer held;
        waitFor(
                [&] {
                    const Road now = road();
                    if (now != last) {
                        last = now;
                        held.start();
                    }
                    return last != Road::unsettled && held.elapsed() >= kStableMs;
                },
                kSettleTimeoutMs);
        return last;
    }

    std::vector<std::string> profileNames()
    {
        OpenVPNService service(std::nullopt, *client);
        platform::blockingWait(service.initilize(std::nullopt));
        std::vector<std::string> names;
        for (const auto& manager : service.managers.value_or(std::vector<OpenVPNService::Manager>{}))
            names.push_back(manager->localizedDescription().value_or("<none>"));
        return names;
    }

    std::string describeRoad()
    {
        return "engines " + std::to_string(processesInNamespace(hosts.client(), "openvpn")) + ", device "
                + (tunnelDeviceExists() ? "present" : "absent") + ", kill switch "
                + (killSwitchPresent() ? "present" : "absent") + "\nresolv.conf:\n"
                + readFile(netd->resolvConfPath()).toStdString() + "routes:\n" + routes().toStdString()
                + "routes before:\n" + routesBefore.toStdString();
    }

    TestPki pki;
    NamespacePair hosts{QStringLiteral("crs")};
    std::unique_ptr<OpenVPNServer> server;
    QProcess application;
    QString applicationLog;
    QString routesBefore;
    std::vector<pid_t> frozenPids;
};

TEST_P(ConnectCrashTest, RestartFindsOneConsistentStateAndTheNextConnectWorks)
{
    ASSERT_NO_FATAL_FAILURE(crash(GetParam()));

    const Road ended = settledRoad();
    ASSERT_NE(ended, Road::unsettled) << "half a tunnel is left:\n" << describeRoad();

    ASSERT_NO_FATAL_FAILURE(becomeMember());
    ASSERT_NO_FATAL_FAILURE(startApplication(false));
    if (ended == Road::up) {
        ASSERT_TRUE(vpn->current) << "a running tunnel the application does not know";
        EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kDynamicService));
    } else {
        EXPECT_FALSE(vpn->current) << "the application claims a tunnel that is gone";
    }
    for (const auto& profile : profileNames())
        EXPECT_EQ(profile, kDynamicService) << "a profile that is not whole";
    KeychainStorage tokens = store.storage();
    tokens.initialize(kTestAppName, std::string("group.") + kTestBundleIdentifier, tokenKey, false);
    const auto refreshToken = tokens.readToken();
    EXPECT_TRUE(refreshToken && !refreshToken->empty()) << "the token file no longer opens";

    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));
    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::openVPN));
    const auto ping =
            hosts.inClient("ping", {"-c", "2", "-i", "0.2", "-W", "2", OpenVPNServer::kInnerAddress});
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();

    terminateAndDisconnect();
    EXPECT_FALSE(vpn->current);
    EXPECT_TRUE(waitFor([&] { return road() == Road::down; }, 20'000)) << describeRoad();
}

// Where a process does not run yet, its row is left out: ravix-tunnel and the engine start with the start.
const CrashCase kCrashTable[] = {
        {Victim::application, Step::saved},
        {Victim::application, Step::starting},
        {Victim::application, Step::connected},
        {Victim::application, Step::stopping},
        {Victim::netd, Step::saved},
        {Victim::netd, Step::starting},
        {Victim::netd, Step::connected},
        {Victim::netd, Step::stopping},
        {Victim::tunnel, Step::starting},
        {Victim::tunnel, Step::connected},
        {Victim::tunnel, Step::stopping},
        {Victim::engine, Step::starting},
        {Victim::engine, Step::connected},
        {Victim::engine, Step::stopping},
};

INSTANTIATE_TEST_SUITE_P(Crashes, ConnectCrashTest, ::testing::ValuesIn(kCrashTable),
        [](const ::testing::TestParamInfo<CrashCase>& info) {
            return "Kill" + name(info.param.victim) + name(info.param.step);
        });

} // namespace
} // namespace ravix::test
