// Our tunnel stack (ravix-netd, ravix-tunnel, the engine adapter, backend_sim answering the connect
// loop) against openvpn run by hand with the same profile. Both do the same job: the server pushes
// redirect-gateway def1, so each is a full tunnel that routes everything through the tunnel device and
// keeps a route to the server through the namespace's default gateway.
//
// Two network namespaces hold an openvpn server (AES-256-GCM, a PKI made at run time) and an iperf3
// server. Each round runs both stacks one after the other, the order alternating from round to round:
// connect time, iperf3 throughput in both directions, CPU time and memory (RSS, PSS) of ravix-netd, the
// provider and openvpn. Every wait is driven by the event that ends it (a status push, an output
// line), never by polling. The goal's figure is the excess of our connect over raw openvpn's plus the
// provider's fixed start wait (3000 ms), round by round. Prints each figure's minimum, median and
// maximum and the ratio ours/raw of each round. The provider logs as a member's profile has it, without
// debug logging; --debug turns it on (it costs time) and then also shows the start wait as measured from
// the provider's log lines and the time of each step of our connect, from the lines of netd's output
// that mark them. The load average is printed before and after each transport: the machine's load moves
// these figures more than most changes do. Needs root.
//
// --steps has netd, the provider and its engine adapter log the time of each step of their part of the
// connect (the uid claim, the control groups, the provider's start, the engine's launch, the settings'
// parts) and prints each step's figures; the logging costs little, unlike --debug.
//
// --name has both profiles name the server by a host name (vpn.bench.test), which a DNS responder in the
// client namespace answers, on the address of the machine's own resolver (its first IPv4 nameserver,
// put on the namespace's loopback): both stacks look the name up as they would on a member's machine.
//
// --confinement measures raw openvpn alone, step by step, instead of our stack, each step adding one
// part of the confined engine's setting to the step before: as root; under a tunnel's uid and group (with
// CAP_NET_ADMIN, as the confined engine's device and routes need); then under the system-call filters the
// confined engine runs under (the provider's, and the engine's on top of it, as SystemCallFilter makes them:
// this program puts them in place and runs openvpn); then in the tunnel's control groups, made with their
// pids and memory limits by netd's own code (TunnelCgroups); then with the kill switch's two tables as they
// are. --old-block adds a step before the last: the two tables as they were before their servers' rules
// (each engine packet's destination type looked up in both). A last step, run only when named, adds a
// session of its own to the block's (and with it, where the kernel groups tasks by session for the
// scheduler, a group of its own), as netd's provider once had. Three more, also run only when named, each
// add one part of what our stack does around the engine to the block's alone: the management channel with
// no message asked for (quiet-management), the adapter's management channel (the engine connects to a
// socket of ours, state changes and every log line come over it) and the device as netd makes it
// (persistent, the tunnel uid's and group's, its address and routes set by us, not by the engine).
// --only-steps runs only the steps named (root, uid, filters, groups, old-block, block, session,
// quiet-management, management, device; each still has all the parts of the steps before it), in that
// order, each against the one named before it. Each round runs every step, the order
// reversed every other round; the ratios are each step's over the step before it, per round. Every step
// runs openvpn without the kernel's data channel (--disable-dco), as the confined engine runs. Each step's
// figures of each round also go to the standard error as they come; --pool FILES reports the rounds of
// several runs' standard error together; without --confinement, each round's figures of raw openvpn and
// of our stack go there too, and --pool reports those the same way. Each comparison gives the median of
// the per-round ratios with its 95 % interval and a sign test: on a busy machine one round's ratio can be
// half or twice another's.
//
//   sudo tunnel_benchmark [--rounds N] [--seconds S] [--transport udp|tcp|both] [--name] [--debug]
//                         [--steps] [--verbose]
//                         [--confinement [--old-block] [--only-steps NAME,NAME...]]
//   tunnel_benchmark --pool FILE...

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/netd/TunnelCgroups.h"
#include "platform/sandbox/SystemCallFilter.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/DnsResponder.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"

namespace {

using namespace ravix::test;
using ravix::platform::VPNStatus;

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";
constexpr int kConnectTimeoutMs = 60'000;
constexpr int kStopTimeoutMs = 20'000;
constexpr double kMiB = 1024.0 * 1024.0;
// The provider's fixed wait before its connect loop (it counts from netd's start of the tunnel), which the
// goal allows on top of raw openvpn.
constexpr double kFixedStartWaitMs = 3000;
// The two stacks' labels in a round of our stack against raw openvpn, as the standard error has them.
constexpr char kRawLabel[] = "raw openvpn";
constexpr char kOursLabel[] = "our stack";
// The first argument with which this program runs the rest of its command line under the confined
// engine's system-call filters (runUnderEngineFilters()).
constexpr char kUnderEngineFilters[] = "--under-engine-filters";

void must(bool ok, const char* what, const QString& why)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + why.toStdString());
}

// Runs the event loop until `done` holds. `done` is asked at the start and whenever one of the
// watched signals fires, so the wait ends with the event that ends it.
class EventWait
{
public:
    explicit EventWait(std::function<bool()> done)
        : m_done(std::move(done))
    {
    }

    template <typename Sender, typename Signal>
    void on(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_context, [this] {
            if (m_done())
                m_loop.quit();
        });
    }

    bool wait(int timeoutMs)
    {
        if (m_done())
            return true;
        QTimer::singleShot(timeoutMs, &m_context, [this] { m_loop.quit(); });
        m_loop.exec();
        return m_done();
    }

private:
    std::function<bool()> m_done;
    QObject m_context;
    QEventLoop m_loop;
};

// CPU time (user + system, whole process) and memory of one process, from /proc.
struct Usage
{
    double cpuMs = 0;
    double rssKiB = 0;
    double pssKiB = 0;
};

// The fields after "(comm)" of /proc/<pid>/stat: [0] state, [1] ppid, [11] utime, [12] stime.
QStringList statFields(qint64 pid, QString* comm = nullptr)
{
    const QString stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const auto open = stat.indexOf(QLatin1Char('('));
    const auto close = stat.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open)
        return {};
    if (comm)
        *comm = stat.mid(open + 1, close - open - 1);
    return stat.mid(close + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::optional<Usage> usageOf(qint64 pid)
{
    const QStringList fields = statFields(pid);
    if (fields.size() < 13)
        return std::nullopt;
    static const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    Usage usage;
    usage.cpuMs = (fields[11].toDouble() + fields[12].toDouble()) * msPerTick;
    for (const QString& line :
            readFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() >= 2 && words[0] == QLatin1String("Rss:"))
            usage.rssKiB = words[1].toDouble();
        else if (words.size() >= 2 && words[0] == QLatin1String("Pss:"))
            usage.pssKiB = words[1].toDouble();
    }
    return usage;
}

// The child of `parent` whose command name is `name`; 0 when there is none.
qint64 childNamed(qint64 parent, const QString& name)
{
    if (parent <= 0)
        return 0;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QString comm;
        if (!numeric)
            continue;
        const QStringList fields = statFields(pid, &comm);
        if (fields.size() > 1 && fields[1].toLongLong() == parent && comm == name)
            return pid;
    }
    return 0;
}

// The processes of one stack by role ("ravix-netd", "ravix-tunnel", "openvpn"), as they run now.
using Processes = std::map<QString, qint64>;

std::map<QString, Usage> usages(const Processes& processes)
{
    std::map<QString, Usage> result;
    for (const auto& [role, pid] : processes) {
        if (const auto usage = usageOf(pid))
            result[role] = *usage;
    }
    return result;
}

double totalCpuMs(const std::map<QString, Usage>& usage)
{
    double sum = 0;
    for (const auto& [role, one] : usage)
        sum += one.cpuMs;
    return sum;
}

// The steps of our connect, each ended by the first line of netd's output (its own and its provider's)
// that holds `marker`, searched in this order. Most come only with debug logging.
struct Step
{
    const char* label;
    const char* marker;
};

constexpr Step kSteps[] = {
        {"kill switch on", "kill switch on for"},
        {"provider spawned", "provider started for"},
        {"provider's first log line", "PacketTunnel/OpenVPN"},
        {"app version asked", "URL: https://"},
        {"app version answered", "Status Code:"},
        {"start wait over, restart asked", "🟣 restart"},
        {"restart, service, terminate, info", "🟣 connect"},
        {"engine spawned", "starting /usr/sbin/openvpn"},
        {"engine at its hold", "hold release"},
        {"engine's settings to netd", "network settings:"},
        {"netd applied, engine ready", "Initialization Sequence Completed"},
        {"netd says connected", " connected"},
};
constexpr std::size_t kStepCount = std::size(kSteps);

// One stack's figures in one round.
struct Figures
{
    double connectMs = NAN;
    double startWaitMs =
            NAN; // ours only, with --debug: the provider's wait before its connect loop, as measured
    std::vector<double> stepMs =
            std::vector<double>(kStepCount, NAN);           // ours: each step's time after the last found
    std::vector<std::pair<std::string, double>> timedSteps; // ours, with --steps: as logged, in order
    double upMbps = NAN;
    double downMbps = NAN;
    double connectCpuMs = NAN;
    std::map<QString, double> connectCpuByRole; // ours: each process's part of it
    double carryCpuMs = NAN;
    double carriedBytes = NAN;
    std::map<QString, Usage> afterCarrying; // per process: CPU while carrying, memory after it
};

class Testbed
{
public:
    Testbed(int seconds, bool debug, bool steps, bool verbose, bool byName)
        : m_seconds(seconds)
        , m_verbose(verbose)
        , m_byName(byName)
    {
        must(m_work.isValid() && m_store.isValid(), "temporary folders", {});
        must(m_hosts.setUp(), "namespaces", m_hosts.error());
        if (m_byName)
            answerServerName();
        // A default gateway, as a machine has: redirect-gateway keeps the server's route through it.
        const auto route =
                m_hosts.ipClient({"route", "add", "default", "via", NamespacePair::kServerAddress});
        must(route.exitCode == 0, "default route", route.output);
        must(m_pki.make(), "PKI", m_pki.error());
        m_iperf.start("ip", {"netns", "exec", m_hosts.server(), "iperf3", "-s"});
        must(m_iperf.waitForStarted(), "iperf3 server", m_iperf.errorString());

        must(m_backend.start(m_hosts.client()), "backend_sim", m_backend.error());
        const auto tokens = m_backend.issueTokens();
        must(tokens.has_value(), "issue-tokens", m_backend.error());
        handOverToken(m_store, (*tokens)["refreshToken"].get<std::string>(), m_tokenKey);
        auto options = NetdProcess::tunnelOptions(m_hosts.client(), m_backend.caFile(), m_store.base());
        if (steps) // the providers inherit it
            options.environment.emplace_back(QStringLiteral("QT_LOGGING_RULES"),
                    QStringLiteral("ravix.steps.info=true"));
        m_netd = std::make_unique<NetdProcess>(std::move(options));
        must(m_netd->start(), "ravix-netd", m_netd->output());
        m_netd->watchOutput([this](const QString& line) { onNetdLine(line); });
        m_client = std::make_unique<ravix::platform::NetdClient>(m_netd->socketPath());
        // Debug mode: the provider logs the steps its start wait lies between.
        m_manager =
                saveTunnelProfile(*m_client, kSubID, m_backend.baseUrl(), m_tokenKey, {.isDebugMode = debug});
    }

    ~Testbed()
    {
        m_manager.reset();
        m_client.reset();
        m_netd.reset();
        m_backend.stop();
        stopProcess(m_raw);
        stopProcess(m_iperf);
        m_server.reset();
    }

    void useTransport(OpenVPNTransport transport)
    {
        m_server.reset();
        m_server = std::make_unique<OpenVPNServer>(m_pki, m_hosts.server());
        OpenVPNServer::Options options;
        options.transport = transport;
        options.user = kUser;
        options.password = kPassword;
        options.keepalive = QStringLiteral("10 60");
        options.extraPushes = {QStringLiteral("redirect-gateway def1")};
        must(m_server->start(options), "openvpn server", m_server->error());
        m_profile = OpenVPNServer::clientProfile(m_pki, transport);
        if (m_byName)
            m_profile.replace(QByteArray("remote ") + NamespacePair::kServerAddress + " ",
                    QByteArray("remote ") + kServerName + " ");
        must(m_backend.setConnectInfo("ovpn",
                     {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", kPassword},
                             {"cert", m_profile.toStdString()}}),
                "set-connect-info", m_backend.error());
    }

    // How raw openvpn runs in a step of --confinement; each but OldBlock and Block adds to the one before
    // (Session, QuietManagement, Management and Device each to Block alone).
    enum class RawWay {
        Root,
        TunnelUid,
        Filters,
        Groups,
        OldBlock,
        Block,
        Session,
        QuietManagement,
        Management,
        Device
    };

    // The tunnel's control groups as netd makes them; throws where this machine has none to make.
    void useCgroups()
    {
        m_cgroups = ravix::platform::sandbox::TunnelCgroups::detect();
        std::printf("the tunnel's control groups: %s\n", m_cgroups.describe().c_str());
        for (const std::string& missing : m_cgroups.missing())
            std::printf("  missing: %s\n", missing.c_str());
        must(m_cgroups.limitsTasks() && m_cgroups.limitsMemory(), "the tunnel's control groups",
                "no pids or memory controller to make them with");
    }

    // `kernelChannel`: openvpn may use the kernel's data channel where the machine has it; the confined
    // engine is run without it (its filter lets no generic netlink socket be made).
    Figures runRaw(RawWay way = RawWay::Root, bool kernelChannel = true)
    {
        const QString profile = m_work.path() + "/raw.ovpn";
        const QString auth = m_work.path() + "/raw.auth";
        writeFile(profile, m_profile);
        writeFile(auth, QByteArray(kUser) + "\n" + kPassword + "\n",
                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QStringList command{"netns", "exec", m_hosts.client()};
        if (way != RawWay::Root) {
            // The tunnel's uid reads its files; its group is the one the block lets out.
            must(::chown(profile.toUtf8().constData(), kTunnelId, kGroup) == 0
                            && ::chown(auth.toUtf8().constData(), kTunnelId, kGroup) == 0
                            && ::chmod(m_work.path().toUtf8().constData(), 0711) == 0,
                    "the tunnel uid's files", {});
            command << "setpriv" << QStringLiteral("--reuid=%1").arg(kTunnelId)
                    << QStringLiteral("--regid=%1").arg(kGroup) << "--clear-groups"
                    << "--inh-caps=+net_admin"
                    << "--ambient-caps=+net_admin";
        }
        if (way >= RawWay::Filters) // this program, under the tunnel's uid, puts them in place
            command << QCoreApplication::applicationFilePath() << QString::fromLatin1(kUnderEngineFilters);
        // Between fork and exec, as netd's provider joins them: all that runs from there on is in them.
        std::vector<ravix::platform::UniqueFd> joins;
        std::array<int, 4> joinFds{-1, -1, -1, -1};
        if (way >= RawWay::Groups) {
            m_cgroups.make(kTunnelId);
            joins = m_cgroups.openJoins(kTunnelId);
            for (std::size_t i = 0; i < joins.size() && i < joinFds.size(); ++i)
                joinFds[i] = joins[i].get();
        }
        // A session of its own, as netd's provider and its engine once had: the scheduler's automatic group
        // of its own too, where the kernel makes those.
        const bool ownSession = way == RawWay::Session;
        const bool managed = way == RawWay::QuietManagement || way == RawWay::Management;
        const bool madeDevice = way == RawWay::Device;
        // The device as netd makes it for a tunnel (persistent, its uid's and group's), which the engine
        // opens and leaves to netd to set up.
        if (madeDevice) {
            const auto made = m_hosts.ipClient({"tuntap", "add", "dev", "rawtun0", "mode", "tun", "user",
                    QString::number(kTunnelId), "group", QString::number(kGroup)});
            must(made.exitCode == 0, "the tunnel device", made.output);
        }
        // The engine's management channel as the adapter runs it: the engine connects to our socket, and
        // its state changes and every log line come over it (QuietManagement: the channel alone, neither
        // asked for).
        QLocalServer management;
        std::unique_ptr<QLocalSocket> managementClient;
        const QString managementPath = m_work.path() + "/management.sock";
        if (managed) {
            QLocalServer::removeServer(managementPath);
            management.setSocketOptions(QLocalServer::WorldAccessOption);
            must(management.listen(managementPath), "the management socket", management.errorString());
            QObject::connect(&management, &QLocalServer::newConnection, &management, [&] {
                managementClient.reset(management.nextPendingConnection());
                if (!managementClient)
                    return;
                managementClient->setParent(nullptr);
                QObject::connect(managementClient.get(), &QLocalSocket::readyRead, managementClient.get(),
                        [client = managementClient.get()] { client->readAll(); });
                if (way == RawWay::Management)
                    managementClient->write("state on\nlog on\n");
            });
        }
        m_raw.setChildProcessModifier([joinFds, ownSession] {
            for (const int join : joinFds) {
                if (join >= 0 && ::write(join, "0", 1) != 1)
                    _exit(127);
            }
            if (ownSession && ::setsid() < 0)
                _exit(127);
        });
        const bool block = way == RawWay::OldBlock || way >= RawWay::Block;
        if (block)
            putBlock(way != RawWay::OldBlock);
        m_raw.setProcessChannelMode(QProcess::MergedChannels);
        Figures figures;
        QString log;
        qint64 connectedAt = -1;
        QElapsedTimer timer;
        EventWait connected([&] {
            log += QString::fromUtf8(m_raw.readAll());
            if (connectedAt < 0 && log.contains("Initialization Sequence Completed"))
                connectedAt = timer.elapsed();
            return connectedAt >= 0 || m_raw.state() == QProcess::NotRunning;
        });
        connected.on(&m_raw, &QProcess::readyRead);
        connected.on(&m_raw, &QProcess::finished);
        timer.start();
        // ip netns exec runs openvpn in its own process: the pid is openvpn's.
        m_raw.start("ip",
                command << QStringList{"openvpn", "--config", profile, "--auth-user-pass", auth, "--dev",
                        "rawtun0", "--dev-type", "tun"}
                        << (kernelChannel ? QStringList{} : QStringList{"--disable-dco"})
                        << (managed ? QStringList{"--management", managementPath, "unix",
                                    "--management-client"}
                                    : QStringList{})
                        << (madeDevice ? QStringList{"--ifconfig-noexec", "--route-noexec"} : QStringList{}));
        connected.wait(kConnectTimeoutMs);
        must(connectedAt >= 0, "raw openvpn did not connect", log);
        figures.connectMs = static_cast<double>(connectedAt);
        if (madeDevice)
            setUpDevice(log);
        if (managed)
            must(managementClient != nullptr, "the engine did not connect to the management socket", log);
        requireFullTunnel("rawtun0");
        const Processes processes{{QStringLiteral("openvpn"), m_raw.processId()}};
        figures.connectCpuMs = totalCpuMs(usages(processes));
        carry(processes, figures);

        EventWait ended([&] { return m_raw.state() == QProcess::NotRunning; });
        ended.on(&m_raw, &QProcess::finished);
        m_raw.terminate();
        must(ended.wait(kStopTimeoutMs), "raw openvpn did not stop", {});
        if (way >= RawWay::Groups)
            must(m_cgroups.end(kTunnelId), "the tunnel's control groups did not empty", {});
        if (madeDevice)
            must(m_hosts.ipClient({"tuntap", "del", "dev", "rawtun0", "mode", "tun"}).exitCode == 0,
                    "the tunnel device's removal", {});
        if (block)
            must(m_hosts.inClient("nft",
                                {"delete", "table", "inet", "ravix_killswitch", ";", "delete", "table",
                                        "inet", "ravix_killswitch_owned"})
                                    .exitCode
                            == 0,
                    "the block's removal", {});
        return figures;
    }

    Figures runOurs()
    {
        auto& session = m_manager->connection();
        m_store.storage().deleteOpenVPNStatus(); // an earlier round's stop must not refuse this start
        const Processes before{{QStringLiteral("ravix-netd"), m_netd->pid()}};
        const double netdCpuBefore = totalCpuMs(usages(before));
        Figures figures;
        qint64 connectedAt = -1;
        bool left = false; // the status left disconnected: a later disconnected is a failed start
        m_lines.clear();
        m_clock.start();
        EventWait connected([&] {
            if (connectedAt < 0 && session.status() == VPNStatus::Connected)
                connectedAt = m_clock.elapsed();
            left = left || session.status() != VPNStatus::Disconnected;
            return connectedAt >= 0 || (left && session.status() == VPNStatus::Disconnected)
                    || !m_netd->isRunning();
        });
        connected.on(&session, &ravix::platform::TunnelProviderSession::statusChanged);
        ravix::platform::blockingWait(session.startVPNTunnel());
        connected.wait(kConnectTimeoutMs);
        must(connectedAt >= 0, "our tunnel did not connect", m_netd->output());
        figures.connectMs = static_cast<double>(connectedAt);
        figures.startWaitMs = measuredStartWait();
        figures.stepMs = measuredSteps();
        figures.timedSteps = timedSteps();
        requireFullTunnel("ravix0");

        Processes processes = before;
        processes[QStringLiteral("ravix-tunnel")] = childNamed(m_netd->pid(), QStringLiteral("ravix-tunnel"));
        processes[QStringLiteral("openvpn")] =
                childNamed(processes[QStringLiteral("ravix-tunnel")], QStringLiteral("openvpn"));
        must(processes[QStringLiteral("openvpn")] > 0, "no openvpn under the provider", m_netd->output());
        const auto connecting = usages(processes);
        figures.connectCpuMs = totalCpuMs(connecting) - netdCpuBefore;
        for (const auto& [role, usage] : connecting)
            figures.connectCpuByRole[role] =
                    usage.cpuMs - (role == QLatin1String("ravix-netd") ? netdCpuBefore : 0);
        carry(processes, figures);

        EventWait stopped([&] { return session.status() == VPNStatus::Disconnected; });
        stopped.on(&session, &ravix::platform::TunnelProviderSession::statusChanged);
        session.stopVPNTunnel();
        must(stopped.wait(kStopTimeoutMs), "our tunnel did not stop", m_netd->output());
        // Not timed: the engine may take a moment after the provider to go.
        must(waitFor([&] { return processesInNamespace(m_hosts.client(), QStringLiteral("openvpn")) == 0; },
                     kStopTimeoutMs),
                "our openvpn did not end", m_netd->output());
        return figures;
    }

private:
    static constexpr uid_t kTunnelId = 64990; // raw openvpn's uid in its confined steps
    // and its group, which netd lets open the tun device as its tunnels' group
    static constexpr gid_t kGroup = NetdProcess::kTunnelGroup;

    // The kill switch's table and a second one with the same chain, as netd keeps its owned copy (here
    // without the owner flag, which would take it away with nft's socket); `withServer`: the server's
    // rule as the block has it now, else the chain as it was before it.
    void putBlock(bool withServer)
    {
        ravix::platform::KillSwitchPolicy policy;
        policy.providerGroup = kGroup;
        policy.tunnelInterfaces = {"rawtun0"};
        if (withServer)
            policy.servers = {NamespacePair::kServerAddress};
        QString copy = QString::fromStdString(ravix::platform::ownedKillSwitchScript(policy));
        copy.remove(QStringLiteral("  flags owner\n"));
        const QString path = m_work.path() + "/block.nft";
        writeFile(path, QByteArray::fromStdString(ravix::platform::killSwitchScript(policy)) + copy.toUtf8());
        const auto result = m_hosts.inClient("nft", {"-f", path});
        must(result.exitCode == 0, "the block", result.output);
    }

    // What netd does with the pushed settings where the engine leaves them to it: the address on the
    // device, the device up, the two halves of the default route through it.
    void setUpDevice(const QString& log)
    {
        static const QRegularExpression pushed(
                QStringLiteral("ifconfig (\\d+\\.\\d+\\.\\d+\\.\\d+) (\\d+\\.\\d+\\.\\d+\\.\\d+)"));
        const auto match = pushed.match(log.mid(log.indexOf(QLatin1String("PUSH_REPLY"))));
        must(match.hasMatch(), "no address pushed", log);
        const int prefix = QHostAddress::parseSubnet(QStringLiteral("0.0.0.0/") + match.captured(2)).second;
        must(prefix > 0, "the pushed netmask", match.captured(2));
        const QString address = match.captured(1) + QLatin1Char('/') + QString::number(prefix);
        for (const QStringList& command : {QStringList{"addr", "add", address, "dev", "rawtun0"},
                     QStringList{"link", "set", "dev", "rawtun0", "up"},
                     QStringList{"route", "add", "0.0.0.0/1", "dev", "rawtun0", "proto", "static"},
                     QStringList{"route", "add", "128.0.0.0/1", "dev", "rawtun0", "proto", "static"}}) {
            const auto result = m_hosts.ipClient(command);
            must(result.exitCode == 0, "the device's settings", result.output);
        }
    }

    // Both stacks must do the same job: everything through `device`, the server through the gateway.
    void requireFullTunnel(const char* device)
    {
        const QString routes = m_hosts.ipClient({"route", "show"}).output;
        const QString server = QString::fromLatin1(NamespacePair::kServerAddress);
        for (const QString& wanted : {QStringLiteral("0.0.0.0/1 "), QStringLiteral("128.0.0.0/1 ")}) {
            const auto at = routes.indexOf(wanted);
            must(at >= 0
                            && routes.mid(at, routes.indexOf(QLatin1Char('\n'), at) - at)
                                       .contains(QLatin1String(device)),
                    "not a full tunnel", routes);
        }
        // openvpn run by hand adds a host route to a server given by its address, none to one given by
        // name; on a network of the link, the link's route covers it either way. The route the kernel
        // takes is what counts.
        const QString taken = m_hosts.ipClient({"route", "get", server}).output;
        must(taken.contains(QLatin1String(" dev rv")), "no route to the server outside the tunnel",
                routes + taken);
    }

    // iperf3 through the tunnel that is up, both directions; CPU while carrying and memory after it.
    void carry(const Processes& processes, Figures& figures)
    {
        const auto before = usages(processes);
        double bytes = 0;
        figures.upMbps = throughput(false, bytes);
        figures.downMbps = throughput(true, bytes);
        figures.afterCarrying = usages(processes);
        for (auto& [role, usage] : figures.afterCarrying) {
            if (const auto it = before.find(role); it != before.end())
                usage.cpuMs -= it->second.cpuMs;
        }
        figures.carryCpuMs = totalCpuMs(figures.afterCarrying);
        figures.carriedBytes = bytes;
    }

    // Received bits per second; adds the bytes received to `bytes`. The iperf3 server runs one test at a
    // time and may still be closing the last one (for seconds on a busy machine): a refused run is tried
    // again (not counted).
    double throughput(bool reverse, double& bytes)
    {
        QStringList arguments{"netns", "exec", m_hosts.client(), "iperf3", "-c", OpenVPNServer::kInnerAddress,
                "-t", QString::number(m_seconds), "-J"};
        if (reverse)
            arguments << "-R";
        for (int attempt = 1;; ++attempt) {
            const auto result = run("ip", arguments, (m_seconds + 30) * 1000);
            const auto json = nlohmann::json::parse(
                    result.output.mid(result.output.indexOf('{')).toStdString(), nullptr, false);
            const bool measured = result.exitCode == 0 && json.is_object() && !json.contains("error")
                    && json.contains("end") && json["end"].contains("sum_received")
                    && json["end"]["sum_received"].contains("bytes")
                    && json["end"]["sum_received"].contains("bits_per_second");
            if (measured) {
                const auto& received = json["end"]["sum_received"];
                bytes += received["bytes"].get<double>();
                return received["bits_per_second"].get<double>() / 1e6;
            }
            must(attempt < 10, "iperf3", result.output);
            (void)std::fprintf(stderr, "iperf3 gave no figures (%s); again\n",
                    json.is_object() && json.contains("error") ? json["error"].dump().c_str() : "no result");
            waitFor([] { return false; }, 1000);
        }
    }

    void onNetdLine(const QString& line)
    {
        if (!m_clock.isValid())
            return;
        m_lines.emplace_back(m_clock.elapsed(), line);
        if (m_verbose)
            std::printf("  %7lld ms  %s\n", static_cast<long long>(m_clock.elapsed()),
                    line.toUtf8().constData());
    }

    // The provider starts its wait after its status file line and asks for the app version during it;
    // its connect loop's first step ends the wait (or the version's answer, when that comes later). NaN
    // when the provider's log did not come to netd's output (it goes to the journal where one runs).
    double measuredStartWait() const
    {
        const auto before = std::find_if(m_lines.begin(), m_lines.end(), [](const auto& entry) {
            return entry.second.contains(QLatin1String("Prev Connect Loop Status"));
        });
        const auto loop = std::find_if(before, m_lines.end(),
                [](const auto& entry) { return entry.second.contains(QStringLiteral("🟣")); });
        if (before == m_lines.end() || loop == m_lines.end())
            return NAN;
        return static_cast<double>(loop->first - before->first);
    }

    // Each step's time after the step before it that was found (the first after our start request).
    std::vector<double> measuredSteps() const
    {
        std::vector<double> steps(kStepCount, NAN);
        auto from = m_lines.begin();
        qint64 last = 0;
        for (std::size_t i = 0; i < kStepCount; ++i) {
            const QString marker = QString::fromUtf8(kSteps[i].marker);
            const auto found = std::find_if(from, m_lines.end(),
                    [&](const auto& entry) { return entry.second.contains(marker); });
            if (found == m_lines.end())
                continue;
            steps[i] = static_cast<double>(found->first - last);
            last = found->first;
            from = std::next(found);
        }
        return steps;
    }

    // The "step <name>: <ms> ms" lines since our start request, a name seen again added to its first.
    std::vector<std::pair<std::string, double>> timedSteps() const
    {
        static const QRegularExpression line(QStringLiteral("step (.+): ([0-9.]+) ms$"));
        std::vector<std::pair<std::string, double>> steps;
        for (const auto& entry : m_lines) {
            const auto match = line.match(entry.second);
            if (!match.hasMatch())
                continue;
            const std::string name = match.captured(1).toStdString();
            const double ms = match.captured(2).toDouble();
            const auto known = std::find_if(steps.begin(), steps.end(),
                    [&](const auto& step) { return step.first == name; });
            if (known == steps.end())
                steps.emplace_back(name, ms);
            else
                known->second += ms;
        }
        return steps;
    }

    // The client namespace's resolver, where the machine's resolv.conf points: the server's name.
    void answerServerName()
    {
        QFile conf(QStringLiteral("/etc/resolv.conf"));
        must(conf.open(QIODevice::ReadOnly), "resolv.conf", conf.errorString());
        QHostAddress resolver;
        for (const QByteArray& line : conf.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words[0] == "nameserver"
                    && QHostAddress(QString::fromLatin1(words[1])).protocol()
                            == QAbstractSocket::IPv4Protocol) {
                resolver = QHostAddress(QString::fromLatin1(words[1]));
                break;
            }
        }
        must(!resolver.isNull(), "resolv.conf", QStringLiteral("no IPv4 nameserver"));
        const auto added = m_hosts.ipClient({"addr", "add", resolver.toString() + "/32", "dev", "lo"});
        must(added.exitCode == 0, "the resolver's address", added.output);
        m_dns.add(QString::fromLatin1(kServerName),
                {QHostAddress(QString::fromLatin1(NamespacePair::kServerAddress))});
        const NamespaceEntry entry(m_hosts.client()); // the socket is made there; the thread goes back
        must(entry.ok(), "client namespace", entry.error());
        must(m_dns.listen(resolver), "DNS responder", resolver.toString());
    }

    static constexpr const char* kServerName = "vpn.bench.test";

    int m_seconds;
    bool m_verbose;
    bool m_byName;
    DnsResponder m_dns;
    QTemporaryDir m_work;
    ProviderStore m_store;
    NamespacePair m_hosts{QStringLiteral("bnch")};
    TestPki m_pki;
    QByteArray m_tokenKey = QByteArray(32, '\x42');
    QByteArray m_profile;
    std::unique_ptr<OpenVPNServer> m_server;
    QProcess m_iperf;
    QProcess m_raw;
    BackendSimProcess m_backend;
    std::unique_ptr<NetdProcess> m_netd;
    std::unique_ptr<ravix::platform::NetdClient> m_client;
    std::shared_ptr<ravix::platform::TunnelProviderManager> m_manager;
    ravix::platform::sandbox::TunnelCgroups m_cgroups;
    QElapsedTimer m_clock;                           // from our start request on
    std::vector<std::pair<qint64, QString>> m_lines; // netd's output lines since then, with arrival time
};

// min / median / max of the finite values.
struct Spread
{
    double min = NAN;
    double median = NAN;
    double max = NAN;
};

Spread spread(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
            values.end());
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

std::string show(const Spread& s, int decimals)
{
    if (!std::isfinite(s.median))
        return "-";
    char text[96];
    (void)std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f", decimals, s.min, decimals, s.median,
            decimals, s.max);
    return text;
}

void printRow(const char* label, const std::vector<double>& ours, const std::vector<double>& raw,
        int decimals)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < raw.size(); ++i)
        ratios.push_back(raw[i] != 0 ? ours[i] / raw[i] : NAN);
    std::printf("%-38s %-26s %-26s %s\n", label, show(spread(ours), decimals).c_str(),
            show(spread(raw), decimals).c_str(), raw.empty() ? "-" : show(spread(ratios), 2).c_str());
}

template <typename Pick>
std::vector<double> each(const std::vector<Figures>& rounds, Pick pick)
{
    std::vector<double> values;
    values.reserve(rounds.size());
    for (const Figures& figures : rounds)
        values.push_back(pick(figures));
    return values;
}

double perGiB(const Figures& f)
{
    return f.carriedBytes > 0 ? f.carryCpuMs / (f.carriedBytes / (kMiB * 1024.0)) : NAN;
}

double memory(const Figures& f, double Usage::*field, const QString& role = {})
{
    double sum = 0;
    for (const auto& [name, usage] : f.afterCarrying) {
        if (role.isEmpty() || name == role)
            sum += usage.*field;
    }
    return sum / 1024.0;
}

void report(const char* transport, const std::vector<Figures>& ours, const std::vector<Figures>& raw)
{
    const std::string title = std::string(transport) + " tunnel";
    std::printf("\n%-38s %-26s %-26s %s\n", title.c_str(), "ours", "raw openvpn", "ratio ours/raw");
    printRow("connect, start to connected (ms)", each(ours, [](const Figures& f) { return f.connectMs; }),
            each(raw, [](const Figures& f) { return f.connectMs; }), 0);
    std::vector<double> excess;
    for (std::size_t i = 0; i < ours.size() && i < raw.size(); ++i)
        excess.push_back(ours[i].connectMs - kFixedStartWaitMs - raw[i].connectMs);
    printRow("excess over raw + 3000 ms (ms)", excess, {}, 0);
    // Less moved by one slow round of either stack than the median of the rounds' excesses.
    const double medianExcess = spread(each(ours, [](const Figures& f) { return f.connectMs; })).median
            - kFixedStartWaitMs - spread(each(raw, [](const Figures& f) { return f.connectMs; })).median;
    std::printf("%-38s %.0f\n", "  the same of the medians (ms)", medianExcess);
    if (std::any_of(ours.begin(), ours.end(), [](const Figures& f) { return std::isfinite(f.startWaitMs); }))
        printRow("  provider's start wait, measured (ms)",
                each(ours, [](const Figures& f) { return f.startWaitMs; }), {}, 0);
    bool anyStep = false;
    for (std::size_t i = 0; i < kStepCount; ++i) {
        const auto step = each(ours, [i](const Figures& f) { return f.stepMs[i]; });
        if (std::none_of(step.begin(), step.end(), [](double v) { return std::isfinite(v); }))
            continue;
        if (!std::exchange(anyStep, true))
            std::printf("  our steps, each after the last one found (ms)\n");
        printRow((std::string("    ") + kSteps[i].label).c_str(), step, {}, 0);
    }
    std::vector<std::string> timed; // each step's name, in the order first seen
    for (const Figures& figures : ours) {
        for (const auto& [name, ms] : figures.timedSteps) {
            if (std::find(timed.begin(), timed.end(), name) == timed.end())
                timed.push_back(name);
        }
    }
    if (!timed.empty())
        std::printf("  steps as netd, the provider and the adapter timed them (ms)\n");
    for (const std::string& name : timed) {
        const auto ms = each(ours, [&](const Figures& f) {
            const auto it = std::find_if(f.timedSteps.begin(), f.timedSteps.end(),
                    [&](const auto& step) { return step.first == name; });
            return it == f.timedSteps.end() ? NAN : it->second;
        });
        printRow(("    " + name).c_str(), ms, {}, 2);
    }
    printRow("throughput client to server (Mbit/s)", each(ours, [](const Figures& f) { return f.upMbps; }),
            each(raw, [](const Figures& f) { return f.upMbps; }), 1);
    printRow("throughput server to client (Mbit/s)", each(ours, [](const Figures& f) { return f.downMbps; }),
            each(raw, [](const Figures& f) { return f.downMbps; }), 1);
    printRow("CPU while connecting (ms)", each(ours, [](const Figures& f) { return f.connectCpuMs; }),
            each(raw, [](const Figures& f) { return f.connectCpuMs; }), 0);
    printRow("CPU while carrying, both ways (ms)", each(ours, [](const Figures& f) { return f.carryCpuMs; }),
            each(raw, [](const Figures& f) { return f.carryCpuMs; }), 0);
    printRow("CPU per GiB carried (ms)", each(ours, perGiB), each(raw, perGiB), 0);
    printRow("RSS after carrying (MiB)",
            each(ours, [](const Figures& f) { return memory(f, &Usage::rssKiB); }),
            each(raw, [](const Figures& f) { return memory(f, &Usage::rssKiB); }), 1);
    printRow("PSS after carrying (MiB)",
            each(ours, [](const Figures& f) { return memory(f, &Usage::pssKiB); }),
            each(raw, [](const Figures& f) { return memory(f, &Usage::pssKiB); }), 1);
    for (const char* role : {"ravix-netd", "ravix-tunnel", "openvpn"}) {
        const QString name = QString::fromLatin1(role);
        const bool inRaw = name == QLatin1String("openvpn");
        const auto cpu = [&](const Figures& f) {
            const auto it = f.afterCarrying.find(name);
            return it == f.afterCarrying.end() ? NAN : it->second.cpuMs;
        };
        std::printf("  %s\n", role);
        printRow("    CPU while connecting (ms)",
                each(ours,
                        [&](const Figures& f) {
                            const auto it = f.connectCpuByRole.find(name);
                            return it == f.connectCpuByRole.end() ? NAN : it->second;
                        }),
                inRaw ? each(raw, [](const Figures& f) { return f.connectCpuMs; }) : std::vector<double>{},
                0);
        printRow("    CPU while carrying (ms)", each(ours, cpu),
                inRaw ? each(raw, cpu) : std::vector<double>{}, 0);
        printRow("    RSS (MiB)",
                each(ours, [&](const Figures& f) { return memory(f, &Usage::rssKiB, name); }),
                inRaw ? each(raw, [&](const Figures& f) { return memory(f, &Usage::rssKiB, name); })
                      : std::vector<double>{},
                1);
        printRow("    PSS (MiB)",
                each(ours, [&](const Figures& f) { return memory(f, &Usage::pssKiB, name); }),
                inRaw ? each(raw, [&](const Figures& f) { return memory(f, &Usage::pssKiB, name); })
                      : std::vector<double>{},
                1);
    }
}

// One step's figures in one round of --confinement, as its line on the standard error has them.
struct StepFigures
{
    double upMbps = NAN;
    double downMbps = NAN;
    double msPerGiB = NAN;
};

// A round of --confinement: each step's figures by its label.
using StepRound = std::map<std::string, StepFigures>;

// The median of per-round ratios with its 95 % interval (the order statistics whose ranks a binomial of
// p = 1/2 puts at least 95 % of the median's chance between), and the two-sided sign test of "as often
// above 1 as below".
struct RatioTest
{
    double median = NAN;
    double low = NAN;
    double high = NAN;
    int above = 0;
    int counted = 0; // the ratios other than exactly 1
    double p = NAN;
};

// P(X <= k) for X binomial with n trials of p = 1/2.
double halfBinomialAtMost(int k, int n)
{
    double term = std::pow(0.5, n);
    double sum = 0;
    for (int i = 0; i <= k && i <= n; ++i) {
        sum += term;
        term = term * (n - i) / (i + 1);
    }
    return std::min(sum, 1.0);
}

RatioTest ratioTest(std::vector<double> ratios)
{
    ratios.erase(std::remove_if(ratios.begin(), ratios.end(), [](double v) { return !std::isfinite(v); }),
            ratios.end());
    RatioTest test;
    if (ratios.empty())
        return test;
    std::sort(ratios.begin(), ratios.end());
    const int n = static_cast<int>(ratios.size());
    test.median = spread(ratios).median;
    int k = 0; // the interval is [k-th, (n-1-k)-th]; k = 0 where n is too small for more
    while (k + 1 < n - 1 - (k + 1) && halfBinomialAtMost(k + 1, n) <= 0.025)
        ++k;
    test.low = ratios[k];
    test.high = ratios[n - 1 - k];
    test.above =
            static_cast<int>(std::count_if(ratios.begin(), ratios.end(), [](double v) { return v > 1; }));
    const int below =
            static_cast<int>(std::count_if(ratios.begin(), ratios.end(), [](double v) { return v < 1; }));
    test.counted = test.above + below;
    test.p = test.counted == 0
            ? 1.0
            : std::min(1.0, 2 * halfBinomialAtMost(std::min(test.above, below), test.counted));
    return test;
}

// --confinement: each step's figures beside the step before it, the ratio taken per round over the rounds
// that ran both; `steps`: the labels in the steps' order.
void reportConfinement(const std::string& transport, const std::vector<std::string>& steps,
        const std::vector<StepRound>& rounds)
{
    std::printf("\n%s tunnel, %s\n", transport.c_str(),
            steps.size() == 2 && steps.front() == kRawLabel ? "our stack against raw openvpn, per round"
                                                            : "raw openvpn step by step");
    const std::pair<const char*, double StepFigures::*> figures[] = {
            {"throughput client to server (Mbit/s)", &StepFigures::upMbps},
            {"throughput server to client (Mbit/s)", &StepFigures::downMbps},
            {"CPU per GiB carried (ms)", &StepFigures::msPerGiB},
    };
    // The figure of `step` and of `before` in each round that ran both.
    const auto paired = [&](double StepFigures::*field, const std::string& step, const std::string& before) {
        std::pair<std::vector<double>, std::vector<double>> values;
        for (const StepRound& round : rounds) {
            const auto mine = round.find(step);
            const auto theirs = round.find(before);
            if (mine != round.end() && (before.empty() || theirs != round.end())) {
                values.first.push_back(mine->second.*field);
                if (!before.empty())
                    values.second.push_back(theirs->second.*field);
            }
        }
        return values;
    };
    const auto row = [&](double StepFigures::*field, const std::string& label, const std::string& step,
                             const std::string& before) {
        const auto [mine, theirs] = paired(field, step, before);
        printRow(label.c_str(), mine, theirs, 2);
        if (theirs.empty())
            return;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < mine.size(); ++i)
            ratios.push_back(theirs[i] != 0 ? mine[i] / theirs[i] : NAN);
        const RatioTest test = ratioTest(ratios);
        std::printf(
                "%-38s %zu rounds: median ratio %.3f [%.3f-%.3f], above 1 in %d of %d, sign test p %.3f\n",
                "", mine.size(), test.median, test.low, test.high, test.above, test.counted, test.p);
    };
    for (const auto& [title, field] : figures) {
        std::printf("%-38s %-26s %-26s %s\n", title, "this step", "the step before", "ratio");
        for (std::size_t i = 0; i < steps.size(); ++i)
            row(field, "  " + steps[i], steps[i], i == 0 ? std::string() : steps[i - 1]);
        if (steps.size() > 2)
            row(field, "  the last step against the first", steps.back(), steps.front());
    }
}

QStringList loadAverage()
{
    return readFile(QStringLiteral("/proc/loadavg")).split(QLatin1Char(' ')).mid(0, 3);
}

void printLoad(const char* when)
{
    std::printf("load average %s: %s\n", when, loadAverage().join(QLatin1Char(' ')).toUtf8().constData());
}

// A step's figures in a round of --confinement as the standard error has them (--pool reads them back).
std::string roundLine(const std::string& transport, int round, const std::string& step, const StepFigures& f)
{
    char text[256];
    (void)std::snprintf(text, sizeof text, "%s round %d, %s: up %.1f, down %.1f Mbit/s, %.0f ms per GiB",
            transport.c_str(), round, step.c_str(), f.upMbps, f.downMbps, f.msPerGiB);
    return text;
}

// --pool: the rounds of earlier runs' standard error (each file one run), by transport, each with the
// steps it ran; with the load averages (the last minute's) after the rounds.
struct Pooled
{
    std::vector<std::string> transports; // in the order first seen
    std::map<std::string, std::vector<StepRound>> rounds;
    std::vector<double> loads;
};

Pooled poolRounds(const QStringList& files)
{
    static const QRegularExpression stepLine(
            QStringLiteral("^(\\S+) round (\\d+), (.+): up (\\S+), down (\\S+) Mbit/s, (\\S+) ms per GiB$"));
    static const QRegularExpression doneLine(QStringLiteral("^\\S+ round \\d+ done, load (\\S+)$"));
    Pooled pooled;
    for (const QString& file : files) {
        QFile in(file);
        must(in.open(QIODevice::ReadOnly), "--pool", file + ": " + in.errorString());
        std::map<std::pair<std::string, int>, StepRound> run; // by transport and round
        for (const QByteArray& bytes : in.readAll().split('\n')) {
            const QString line = QString::fromUtf8(bytes).trimmed();
            if (const auto done = doneLine.match(line); done.hasMatch()) {
                pooled.loads.push_back(done.captured(1).toDouble());
                continue;
            }
            const auto match = stepLine.match(line);
            if (!match.hasMatch())
                continue;
            const std::string transport = match.captured(1).toStdString();
            if (std::find(pooled.transports.begin(), pooled.transports.end(), transport)
                    == pooled.transports.end())
                pooled.transports.push_back(transport);
            const auto number = [&](int i) {
                bool ok = false;
                const double value = match.captured(i).toDouble(&ok);
                return ok ? value : NAN;
            };
            run[{transport, match.captured(2).toInt()}][match.captured(3).toStdString()] = {number(4),
                    number(5), number(6)};
        }
        for (auto& [key, round] : run)
            pooled.rounds[key.first].push_back(std::move(round));
    }
    return pooled;
}

int option(const QStringList& arguments, const char* name, int fallback)
{
    const auto i = arguments.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < arguments.size() ? std::max(1, arguments.at(i + 1).toInt()) : fallback;
}

// A step's name for --only-steps.
const char* stepName(Testbed::RawWay way)
{
    using Way = Testbed::RawWay;
    switch (way) {
    case Way::Root:
        return "root";
    case Way::TunnelUid:
        return "uid";
    case Way::Filters:
        return "filters";
    case Way::Groups:
        return "groups";
    case Way::OldBlock:
        return "old-block";
    case Way::Block:
        return "block";
    case Way::Session:
        return "session";
    case Way::QuietManagement:
        return "quiet-management";
    case Way::Management:
        return "management";
    case Way::Device:
        return "device";
    }
    return "";
}

// The steps of --confinement in their order, each with its label.
constexpr std::pair<const char*, Testbed::RawWay> kConfinementSteps[] = {{"as root", Testbed::RawWay::Root},
        {"under the tunnel's uid", Testbed::RawWay::TunnelUid},
        {"+ the engine's filters", Testbed::RawWay::Filters},
        {"+ the tunnel's control groups", Testbed::RawWay::Groups},
        {"+ the block as before", Testbed::RawWay::OldBlock}, {"+ the block", Testbed::RawWay::Block},
        {"+ a session of its own", Testbed::RawWay::Session},
        {"+ the management channel, no messages", Testbed::RawWay::QuietManagement},
        {"+ the adapter's management channel", Testbed::RawWay::Management},
        {"+ the device as netd makes it", Testbed::RawWay::Device}};

// --pool: the report of --confinement (or of our stack against raw openvpn) over the rounds of earlier
// runs, each step against the one before it among those pooled.
int reportPooled(const QStringList& files)
{
    const Pooled pooled = poolRounds(files);
    if (pooled.transports.empty()) {
        (void)std::fprintf(stderr, "tunnel_benchmark: --pool found no round\n");
        return 1;
    }
    std::printf("rounds pooled from %lld files", static_cast<long long>(files.size()));
    if (!pooled.loads.empty())
        std::printf("; load average after a round %.2f to %.2f",
                *std::min_element(pooled.loads.begin(), pooled.loads.end()),
                *std::max_element(pooled.loads.begin(), pooled.loads.end()));
    std::printf("\n");
    for (const std::string& transport : pooled.transports) {
        const std::vector<StepRound>& rounds = pooled.rounds.at(transport);
        std::vector<std::string> labels;
        std::vector<const char*> known{kRawLabel, kOursLabel};
        for (const auto& [label, way] : kConfinementSteps)
            known.push_back(label);
        for (const char* label : known) {
            if (std::any_of(rounds.begin(), rounds.end(),
                        [label = std::string(label)](
                                const StepRound& round) { return round.count(label) > 0; }))
                labels.emplace_back(label);
        }
        reportConfinement(transport, labels, rounds);
    }
    return 0;
}

// Puts the filters in place as the confined engine has them, the provider's and then the engine's own
// (the provider's children inherit its filter), and runs `command`; returns only when it cannot.
int runUnderEngineFilters(char** command)
{
    using ravix::platform::sandbox::SystemCallFilter;
    try {
        const SystemCallFilter provider = SystemCallFilter::forProgram(SystemCallFilter::Program::Provider);
        const SystemCallFilter engine = SystemCallFilter::forProgram(SystemCallFilter::Program::Engine);
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !provider.apply() || !engine.apply()) {
            (void)std::fprintf(stderr, "tunnel_benchmark: the filters: %s\n", std::strerror(errno));
            return 127;
        }
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "tunnel_benchmark: the filters: %s\n", error.what());
        return 127;
    }
    execvp(command[0], command);
    (void)std::fprintf(stderr, "tunnel_benchmark: %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 2 && std::strcmp(argv[1], kUnderEngineFilters) == 0)
        return runUnderEngineFilters(argv + 2);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 2 && arguments.at(1) == QLatin1String("--pool")) {
        try {
            return reportPooled(arguments.mid(2));
        } catch (const std::exception& error) {
            (void)std::fprintf(stderr, "tunnel_benchmark: %s\n", error.what());
            return 1;
        }
    }
    // An option it does not know (a typo, --help) starts no run of several minutes.
    const QStringList flags{"--verbose", "--debug", "--steps", "--name", "--confinement", "--old-block"};
    const QStringList valued{"--rounds", "--seconds", "--transport", "--only-steps"};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (flags.contains(arguments.at(i)))
            continue;
        if (valued.contains(arguments.at(i)) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        (void)std::fprintf(stderr,
                "tunnel_benchmark: unknown option, or one without its value: %s\nusage: tunnel_benchmark "
                "[--rounds N] [--seconds S] "
                "[--transport udp|tcp|both] [--name] [--steps] [--debug] [--verbose] [--confinement "
                "[--old-block] [--only-steps NAMES]] | --pool FILES\n",
                qPrintable(arguments.at(i)));
        return 2;
    }
    const int rounds = option(arguments, "--rounds", 9);
    const int seconds = option(arguments, "--seconds", 5);
    const bool verbose = arguments.contains(QLatin1String("--verbose"));
    const bool debug = arguments.contains(QLatin1String("--debug"));
    const bool steps = arguments.contains(QLatin1String("--steps"));
    const bool byName = arguments.contains(QLatin1String("--name"));
    const bool confinement = arguments.contains(QLatin1String("--confinement"));
    const bool oldBlock = arguments.contains(QLatin1String("--old-block"));
    QStringList onlySteps;
    if (const auto i = arguments.indexOf(QLatin1String("--only-steps")); i >= 0 && i + 1 < arguments.size())
        onlySteps = arguments.at(i + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QString transports = QStringLiteral("both");
    if (const auto i = arguments.indexOf(QLatin1String("--transport")); i >= 0 && i + 1 < arguments.size())
        transports = arguments.at(i + 1);
    for (const QString& name : onlySteps) {
        using Way = Testbed::RawWay;
        const Way all[] = {Way::Root, Way::TunnelUid, Way::Filters, Way::Groups, Way::OldBlock, Way::Block,
                Way::Session, Way::QuietManagement, Way::Management, Way::Device};
        if (std::none_of(std::begin(all), std::end(all),
                    [&](Way way) { return name == QLatin1String(stepName(way)); })) {
            (void)std::fprintf(stderr,
                    "tunnel_benchmark: --only-steps takes root, uid, filters, groups, old-block, block, "
                    "session, quiet-management, management, device\n");
            return 2;
        }
    }
    if (onlySteps.size() == 1) {
        (void)std::fprintf(stderr, "tunnel_benchmark: --only-steps needs two steps to compare\n");
        return 2;
    }
    if (geteuid() != 0) {
        (void)std::fprintf(stderr,
                "tunnel_benchmark: needs root (network namespaces, openvpn, ravix-netd)\n");
        return 2;
    }
    std::vector<std::pair<const char*, OpenVPNTransport>> kinds;
    if (transports == QLatin1String("udp") || transports == QLatin1String("both"))
        kinds.emplace_back("UDP", OpenVPNTransport::Udp);
    if (transports == QLatin1String("tcp") || transports == QLatin1String("both"))
        kinds.emplace_back("TCP", OpenVPNTransport::Tcp);
    if (kinds.empty()) {
        (void)std::fprintf(stderr, "tunnel_benchmark: --transport is udp, tcp or both\n");
        return 2;
    }
    try {
        Testbed bed(seconds, debug, steps, verbose, byName);
        if (confinement)
            bed.useCgroups();
        if (confinement)
            std::printf(
                    "%d rounds per transport, raw openvpn in each step in turn (the order reversed every "
                    "other round), full tunnels;\niperf3 for %d s each way; each figure min / median / max "
                    "over the rounds, the ratio taken per round; the server named by %s\n",
                    rounds, seconds, byName ? "a host name" : "its address");
        else
            std::printf("%d rounds per transport, raw openvpn and ours in turn (the order alternating), both "
                        "full tunnels;\n"
                        "iperf3 for %d s each way; each figure min / median / max over the rounds, the ratio "
                        "and the excess\n"
                        "taken per round (the excess: ours - raw - the provider's fixed 3000 ms wait); debug "
                        "logging %s;\nthe server named by %s\n",
                    rounds, seconds, debug ? "on" : "off", byName ? "a host name" : "its address");
        for (const auto& [name, transport] : kinds) {
            bed.useTransport(transport);
            printLoad((std::string("before ") + name).c_str());
            if (confinement) {
                using Way = Testbed::RawWay;
                std::vector<std::pair<const char*, Way>> ways(std::begin(kConfinementSteps),
                        std::end(kConfinementSteps));
                // Unless named, the steps run are those up to the block as it is.
                if (!oldBlock && !onlySteps.contains(QLatin1String("old-block")))
                    std::erase_if(ways, [](const auto& way) { return way.second == Way::OldBlock; });
                if (onlySteps.isEmpty())
                    std::erase_if(ways, [](const auto& way) { return way.second > Way::Block; });
                else
                    ways.erase(std::remove_if(ways.begin(), ways.end(),
                                       [&](const auto& way) {
                                           return !onlySteps.contains(QLatin1String(stepName(way.second)));
                                       }),
                            ways.end());
                std::vector<StepRound> done;
                for (int round = 0; round < rounds; ++round) {
                    StepRound figures;
                    for (std::size_t i = 0; i < ways.size(); ++i) {
                        const auto& [label, way] = ways[round % 2 == 0 ? i : ways.size() - 1 - i];
                        const Figures measured = bed.runRaw(way, false);
                        figures[label] = {measured.upMbps, measured.downMbps, perGiB(measured)};
                        (void)std::fprintf(stderr, "%s\n",
                                roundLine(name, round + 1, label, figures[label]).c_str());
                    }
                    done.push_back(std::move(figures));
                    (void)std::fprintf(stderr, "%s round %d done, load %s\n", name, round + 1,
                            loadAverage().first(1).join(QString()).toUtf8().constData());
                }
                printLoad((std::string("after ") + name).c_str());
                std::vector<std::string> labels;
                for (const auto& way : ways)
                    labels.emplace_back(way.first);
                reportConfinement(name, labels, done);
                continue;
            }
            std::vector<Figures> ours;
            std::vector<Figures> raw;
            std::vector<StepRound> stackRounds; // the same, as --pool reads them back
            for (int round = 0; round < rounds; ++round) {
                if (round % 2 == 0) {
                    raw.push_back(bed.runRaw());
                    ours.push_back(bed.runOurs());
                } else {
                    ours.push_back(bed.runOurs());
                    raw.push_back(bed.runRaw());
                }
                StepRound figures;
                const std::pair<const char*, const Figures*> stacks[] = {{kRawLabel, &raw.back()},
                        {kOursLabel, &ours.back()}};
                for (const auto& [label, measured] : stacks) {
                    figures[label] = {measured->upMbps, measured->downMbps, perGiB(*measured)};
                    (void)std::fprintf(stderr, "%s\n",
                            roundLine(name, round + 1, label, figures[label]).c_str());
                }
                stackRounds.push_back(std::move(figures));
                (void)std::fprintf(stderr, "%s round %d done, load %s\n", name, round + 1,
                        loadAverage().first(1).join(QString()).toUtf8().constData());
            }
            printLoad((std::string("after ") + name).c_str());
            report(name, ours, raw);
            reportConfinement(name, {kRawLabel, kOursLabel}, stackRounds);
        }
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "tunnel_benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
