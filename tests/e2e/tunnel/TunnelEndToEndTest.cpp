// The whole OpenVPN path in two network namespaces that each test creates and removes: Debian's
// openvpn as the server (a PKI made at run time, user name and password checked by a server-side
// script, AES-256-GCM, a pushed route and DNS server); backend_sim (the executable, scripted through its
// control socket) answering the provider's connect loop with that server's profile and credentials;
// ravix-netd in the foreground, started in the client namespace, spawning ravix-tunnel. The test speaks
// to ravix-netd as the application does. Needs root.

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/files/TunnelUids.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/BinDir.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/MachineLock.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "shared/KeychainStorage.h"
#include "shared/TokenSeal.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/ProviderConfig.h"

namespace ravix::test {
namespace {

using platform::VPNStatus;
using test::OpenVPNServer;
using Transport = test::OpenVPNTransport;

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "tunnel pa55 \"q\"";
constexpr int kConnectTimeoutMs = 45'000;
constexpr char kTunnelDevice[] = "ravix0";

std::string connecting(const char* step, int count)
{
    return nlohmann::ordered_json{{"connecting", {{"step", step}, {"count", count}}}}.dump();
}

constexpr uid_t kOtherMember = 64996; // a second member of the machine, without a user entry
constexpr gid_t kMembersGroup = 64999;
constexpr gid_t kTunnelGroup = test::NetdProcess::kTunnelGroup;

// What a process's descriptors lead to (their links in /proc), by number.
std::map<int, QString> descriptorsOf(qint64 pid)
{
    std::map<int, QString> result;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& name :
            QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t size =
                ::readlink(QFile::encodeName(folder + "/" + name).constData(), target, sizeof target);
        if (size > 0)
            result[name.toInt()] = QString::fromLocal8Bit(target, size);
    }
    return result;
}

// The netlink protocol of each netlink socket inode the process's namespace has.
std::map<QString, int> netlinkProtocols(qint64 pid)
{
    std::map<QString, int> result;
    const QStringList lines = test::readFile(QStringLiteral("/proc/%1/net/netlink").arg(pid)).split('\n');
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() >= 10)
            result[QStringLiteral("socket:[%1]").arg(fields.last())] = fields.at(1).toInt();
    }
    return result;
}

// Fails on each descriptor of `child` that came from one of `parents` without being handed over (the same
// socket, pipe or file open in both) and on each netlink socket but a routing one: beside its standard
// streams and `handedOver` (number, what it leads to), a child holds only what it made itself.
void expectOnlyItsOwnDescriptors(const char* name, qint64 child, const std::vector<qint64>& parents,
        const std::map<int, QString>& handedOver)
{
    const auto descriptors = descriptorsOf(child);
    ASSERT_FALSE(descriptors.empty()) << name;
    std::map<QString, qint64> parentTargets;
    for (const qint64 parent : parents) {
        for (const auto& [fd, target] : descriptorsOf(parent))
            parentTargets.emplace(target, parent);
    }
    const auto netlink = netlinkProtocols(child);
    QStringList all;
    for (const auto& [fd, target] : descriptors)
        all << QStringLiteral("%1 -> %2").arg(fd).arg(target);
    for (const auto& [number, target] : handedOver) {
        ASSERT_TRUE(descriptors.contains(number))
                << name << " lacks " << number << ": " << all.join(", ").toStdString();
        EXPECT_TRUE(descriptors.at(number).startsWith(target))
                << name << " " << number << ": " << descriptors.at(number).toStdString();
    }
    for (const auto& [fd, target] : descriptors) {
        if (fd <= STDERR_FILENO || handedOver.contains(fd))
            continue;
        const auto inherited = parentTargets.find(target);
        EXPECT_TRUE(target.startsWith("anon_inode:") || inherited == parentTargets.end())
                << name << " holds " << fd << " -> " << target.toStdString() << " of process "
                << (inherited == parentTargets.end() ? 0 : inherited->second);
        if (const auto protocol = netlink.find(target); protocol != netlink.end())
            EXPECT_EQ(protocol->second, 0)
                    << name << " holds " << fd << ": a netlink socket of protocol " << protocol->second;
    }
}

// Runs `action` in a child process as `uid` in the tunnel group; returns the errno it reports (0: it worked).
int errnoAs(uid_t uid, const std::function<int()>& action)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kTunnelGroup, kTunnelGroup, kTunnelGroup) != 0
                || ::setresuid(uid, uid, uid) != 0)
            _exit(255);
        _exit(action());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int openAs(uid_t uid, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return errnoAs(uid, [&] {
        const int fd = ::open(native.constData(), O_RDONLY);
        return fd >= 0 ? 0 : errno;
    });
}

// A process of `uid` (as a compromised engine could leave one behind), which only a signal ends.
class Leftover
{
public:
    explicit Leftover(uid_t uid)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::setgroups(0, nullptr) == 0 && ::setresgid(kTunnelGroup, kTunnelGroup, kTunnelGroup) == 0
                    && ::setresuid(uid, uid, uid) == 0) {
                ::setsid();
                for (;;)
                    ::pause();
            }
            _exit(1);
        }
    }
    ~Leftover()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Whether it was killed within `timeoutMs`.
    bool killed(int timeoutMs)
    {
        int status = 0;
        const bool ended =
                QTest::qWaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        m_ended = ended;
        return ended && WIFSIGNALED(status);
    }

private:
    pid_t m_pid = -1;
    bool m_ended = false;
};

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A member's application reduced to what a connect needs, in a child process running as `uid` with
// blocking calls only: says hello (netd makes the member's folder), writes its sealed token file there
// as the application does, saves `profile`, starts it and waits for it to be connected; reports each
// step as a line, then holds the tunnel until the test writes to it, stops it and ends.
class MemberProcess
{
public:
    MemberProcess(uid_t uid, gid_t gid, const QString& socketPath, const QString& folder,
            const QByteArray& sealedToken, const platform::Json& profile)
    {
        int report[2];
        int control[2];
        if (::pipe(report) != 0 || ::pipe(control) != 0)
            return;
        const QByteArray socket = QFile::encodeName(socketPath);
        const QByteArray folderPath = QFile::encodeName(folder);
        const QByteArray saveFrame = platform::encodeFrame({{"id", 2}, {"op", "save"}, {"profile", profile}});
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            ::close(control[1]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                    || ::setresuid(uid, uid, uid) != 0)
                _exit(10);
            _exit(runChild(report[1], control[0], socket, folderPath, sealedToken, saveFrame));
        }
        ::close(report[1]);
        ::close(control[0]);
        m_report = report[0];
        m_control = control[1];
    }

    ~MemberProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_report);
        ::close(m_control);
    }

    // The next line the child reports; empty when it ended or took longer than `timeoutMs`.
    std::string nextLine(int timeoutMs)
    {
        for (;;) {
            if (const auto end = m_buffer.indexOf('\n'); end >= 0) {
                std::string line = m_buffer.left(end).toStdString();
                m_buffer.remove(0, end + 1);
                return line;
            }
            pollfd wait{m_report, POLLIN, 0};
            if (::poll(&wait, 1, timeoutMs) <= 0)
                return {};
            char buffer[4096];
            const ssize_t n = ::read(m_report, buffer, sizeof buffer);
            if (n <= 0)
                return {};
            m_buffer.append(buffer, n);
        }
    }

    // Lets the child stop its tunnel and end; true when it ended well.
    bool finish()
    {
        writeAll(m_control, "x");
        int status = 0;
        const bool ended = ::waitpid(std::exchange(m_pid, -1), &status, 0) > 0;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    static int runChild(int report, int control, const QByteArray& socketPath, const QByteArray& folder,
            const QByteArray& sealedToken, const QByteArray& saveFrame)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.constData(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return 11;
        platform::FrameReader reader;
        const auto nextFrame = [&](int timeoutMs) -> std::optional<platform::Json> {
            for (;;) {
                if (auto frame = reader.next())
                    return frame;
                pollfd wait{fd, POLLIN, 0};
                if (::poll(&wait, 1, timeoutMs) <= 0)
                    return std::nullopt;
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return std::nullopt;
                reader.append(QByteArray(buffer, n));
            }
        };
        const auto answerTo = [&](std::int64_t id) -> std::optional<platform::Json> {
            while (auto frame = nextFrame(10'000)) {
                if (frame->contains("id") && (*frame)["id"] == id)
                    return frame;
            }
            return std::nullopt;
        };
        const auto say = [&](const std::string& line) {
            writeAll(report, QByteArray::fromStdString(line + "\n"));
        };

        writeAll(fd, platform::encodeFrame({{"id", 1}, {"op", "hello"}}));
        if (!answerTo(1))
            return 12;
        // The application's token file: made in the member's folder, replaced whole, mode 0770.
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
        const int file = ::openat(folderFd, ".token.new", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (file < 0 || !writeAll(file, sealedToken) || ::fchmod(file, 0770) != 0 || ::close(file) != 0
                || ::renameat(folderFd, ".token.new", folderFd, KeychainStorage::kTokenFileName) != 0) {
            say("token file: " + std::string(std::strerror(errno)));
            return 13;
        }
        say("token written");
        writeAll(fd, saveFrame);
        const auto saved = answerTo(2);
        if (!saved || !saved->contains("result"))
            return 14;
        const std::string profileId = (*saved)["result"]["profile"]["id"].get<std::string>();
        writeAll(fd, platform::encodeFrame({{"id", 3}, {"op", "start"}, {"profileId", profileId}}));
        if (!answerTo(3))
            return 15;
        const auto waitStatus = [&](VPNStatus status) {
            while (auto frame = nextFrame(60'000)) {
                if (frame->value("event", "") == "status"
                        && frame->value("status", platform::Json()) == static_cast<int>(status))
                    return true;
            }
            return false;
        };
        if (!waitStatus(VPNStatus::Connected))
            return 16;
        say("connected");
        char byte = 0;
        if (::read(control, &byte, 1) != 1)
            return 17;
        writeAll(fd, platform::encodeFrame({{"id", 4}, {"op", "stop"}, {"profileId", profileId}}));
        return waitStatus(VPNStatus::Disconnected) ? 0 : 18;
    }

    pid_t m_pid = -1;
    int m_report = -1;
    int m_control = -1;
    QByteArray m_buffer;
};

class TunnelEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = test::tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        ASSERT_TRUE(pki.make()) << "PKI: " << pki.error().toStdString();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();

        ASSERT_TRUE(store.isValid());
        ASSERT_TRUE(backend.start(hosts.client())) << backend.error().toStdString();
        // The provider's refresh token, sealed under the key the profile carries.
        const auto tokens = backend.issueTokens();
        ASSERT_TRUE(tokens) << backend.error().toStdString();
        test::handOverToken(store, (*tokens)["refreshToken"].get<std::string>(), tokenKey);
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        if (HasFailure() && netd)
            std::cerr << "ravix-netd and provider output:\n" << netd->output().toStdString() << std::endl;
        netd.reset();
        backend.stop();
        server.reset();
    }

    QString resolvConf() const { return netd->resolvConfPath(); }

    void setConnectInfo(const QByteArray& profile, const std::string& password)
    {
        ASSERT_TRUE(backend.setConnectInfo("ovpn",
                {{"pip", "203.0.113.7"}, {"sip", "10.99.0.1"}, {"aid", kUser}, {"apw", password},
                        {"cert", profile.toStdString()}}))
                << backend.error().toStdString();
    }

    void startServer(Transport transport)
    {
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options options;
        options.transport = transport;
        options.user = kUser;
        options.password = kPassword;
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    }

    QString serverOutput() { return server->output(); }

    QByteArray clientProfile(Transport transport) const
    {
        return OpenVPNServer::clientProfile(pki, transport);
    }

    // provider: the program netd runs (binDir()'s ravix-tunnel when empty).
    void startNetd(const QString& provider = {})
    {
        auto options = test::NetdProcess::tunnelOptions(hosts.client(), backend.caFile(), store.base());
        if (!provider.isEmpty())
            options.provider = provider;
        netd = std::make_unique<test::NetdProcess>(std::move(options));
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<platform::NetdClient>(netd->socketPath());
    }

    QString netdOutput() { return netd->output(); }

    int netdOutputCount(const QString& text) { return static_cast<int>(netd->output().count(text)); }

    // Saves the service's packet-tunnel profile as the application writes it and starts it (saving
    // starts one on demand).
    void startTunnel(bool onDemand = false)
    {
        manager = test::saveTunnelProfile(*client, kSubID, backend.baseUrl(), tokenKey,
                {.isDebugMode = true, .onDemand = onDemand});
        platform::blockingWait(manager->connection().startVPNTunnel());
    }

    std::optional<std::string> askStatus()
    {
        try {
            const auto answer = platform::blockingWait(
                    manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::status)));
            if (answer)
                return answer->toStdString();
        } catch (const std::exception&) {
            // No provider runs (yet): no answer.
        }
        return std::nullopt;
    }

    VPNStatus vpnStatus() { return manager->connection().status(); }

    // Asks the provider for its status every 200 ms, keeping each new answer, until `done`.
    bool pollStatus(const std::function<bool(const std::optional<std::string>&)>& done, int timeoutMs)
    {
        return QTest::qWaitFor(
                [&] {
                    const auto answer = askStatus();
                    if (answer && (answers.empty() || answers.back() != *answer))
                        answers.push_back(*answer);
                    if (done(answer))
                        return true;
                    QTest::qWait(200);
                    return false;
                },
                timeoutMs);
    }

    bool waitConnected()
    {
        return pollStatus(
                [&](const auto& answer) {
                    return answer == connecting("done", 0) && vpnStatus() == VPNStatus::Connected;
                },
                kConnectTimeoutMs);
    }

    bool waitDisconnected(int timeoutMs = 20'000)
    {
        return QTest::qWaitFor([&] { return vpnStatus() == VPNStatus::Disconnected; }, timeoutMs);
    }

    bool ping()
    {
        const auto result =
                hosts.inClient(QStringLiteral("ping"), {"-c", "3", "-i", "0.2", "-W", "2", "10.8.0.1"});
        if (result.exitCode != 0)
            ADD_FAILURE() << result.output.toStdString();
        return result.exitCode == 0;
    }

    // openvpn processes inside the client namespace.
    int clientEngines() { return test::processesInNamespace(hosts.client(), QStringLiteral("openvpn")); }

    QString clientRoutes() { return hosts.ipClient({"route"}).output; }

    bool hasTunnelDevice() { return hosts.ipClient({"link", "show", kTunnelDevice}).exitCode == 0; }

    // The providers' runtime folders below netd's base.
    QStringList runtimeFolders() const
    {
        return QDir(netd->runtimeBase()).entryList({QStringLiteral("tunnel-*")}, QDir::Dirs | QDir::Hidden);
    }

    // The up hook lives only while it hands its settings over. ravix-tunnel runs the one beside it: a link
    // to the provider in a folder of the test, beside a hook that prints its own /proc status (it may write
    // no file outside its tunnel's folders) into the engine's output, which netd logs, and then becomes the
    // real hook (one process). Returns the provider's path; hookStatus() reads the status back.
    QString providerWithWitnessedHook()
    {
        const QString folder = hookFolder.path();
        QString provider = folder + "/ravix-tunnel";
        const QString real = test::binDir() + "/ravix-tunnel";
        const bool linked =
                ::link(QFile::encodeName(real).constData(), QFile::encodeName(provider).constData()) == 0;
        if (::chmod(QFile::encodeName(folder).constData(), 0711) != 0
                || (!linked && !QFile::copy(real, provider)))
            return {};
        QFile hook(folder + "/ravix-openvpn-up");
        // -p: the shell keeps the effective group it was started with, other than its real one.
        const QByteArray script = "#!/bin/sh -p\n/bin/sed 's/^/" + QByteArray(kWitnessPrefix)
                + "/' /proc/$$/status\nexec " + QFile::encodeName(test::binDir() + "/ravix-openvpn-up")
                + " \"$@\"\n";
        if (!hook.open(QIODevice::WriteOnly) || hook.write(script) != script.size())
            return {};
        hook.close();
        hook.setPermissions(
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        return provider;
    }

    static constexpr char kWitnessPrefix[] = "up-hook-status ";

    // What the witnessed hook printed of its /proc status.
    QString hookStatus()
    {
        QStringList lines;
        for (const QString& line : netdOutput().split('\n')) {
            if (const auto at = line.indexOf(QLatin1String(kWitnessPrefix)); at >= 0)
                lines << line.mid(at + qsizetype(std::strlen(kWitnessPrefix)));
        }
        return lines.join('\n');
    }

    // `name` runs in the client namespace under a tunnel uid in the tunnel group (its effective and file
    // group; the tunnel's own group is its real or saved one), with no other group, no capability in any
    // set, no way to gain privileges, and under a system-call filter. Returns its uid.
    uid_t expectUnprivileged(const QString& name)
    {
        const auto pids = test::pidsInNamespace(hosts.client(), name);
        EXPECT_EQ(pids.size(), 1u) << name.toStdString();
        return pids.empty() ? 0 : expectUnprivileged(name, test::processCredentials(pids.front()));
    }

    uid_t expectUnprivileged(const QString& name, std::map<QString, QString> credentials)
    {
        EXPECT_FALSE(credentials.empty()) << name.toStdString();
        const QStringList uids = credentials["Uid"].split(' ');
        const uid_t uid = uids.value(0).toUInt();
        EXPECT_TRUE(platform::isTunnelUid(uid)) << name.toStdString() << ": " << uid;
        EXPECT_EQ(uids, QStringList(4, QString::number(uid))) << name.toStdString();
        const QStringList gids = credentials["Gid"].split(' ');
        const QString group = QString::number(kTunnelGroup);
        const QStringList tunnelGroups{group, QString::number(uid)};
        EXPECT_EQ(gids.size(), 4) << name.toStdString();
        EXPECT_EQ(gids.value(1), group) << name.toStdString() << " effective group";
        EXPECT_EQ(gids.value(3), group) << name.toStdString() << " file group";
        EXPECT_TRUE(tunnelGroups.contains(gids.value(0)) && tunnelGroups.contains(gids.value(2)))
                << name.toStdString() << ": " << credentials["Gid"].toStdString();
        EXPECT_EQ(credentials["Groups"], QString()) << name.toStdString();
        for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb", "CapBnd"})
            EXPECT_EQ(credentials[set], QStringLiteral("0000000000000000"))
                    << name.toStdString() << " " << set;
        EXPECT_EQ(credentials["NoNewPrivs"], QStringLiteral("1")) << name.toStdString();
        EXPECT_EQ(credentials["Seccomp"], QStringLiteral("2")) << name.toStdString() << " runs unfiltered";
        return uid;
    }

    // The provider holds netd's socket (3), its member's folder (4) and the backend's certificate (5)
    // besides its standard streams and what it opened itself; the engine only the latter two kinds. Nothing
    // of netd's reaches either, nor anything of the provider's the engine.
    void expectOnlyHandedOverDescriptors()
    {
        const auto providers = test::pidsInNamespace(hosts.client(), QStringLiteral("ravix-tunnel"));
        const auto engines = test::pidsInNamespace(hosts.client(), QStringLiteral("openvpn"));
        ASSERT_EQ(providers.size(), 1u);
        ASSERT_EQ(engines.size(), 1u);
        expectOnlyItsOwnDescriptors("the provider", providers.front(), {netd->pid()},
                {{3, QStringLiteral("socket:")}, {4, store.base() + "/0"}, {5, backend.caFile()}});
        expectOnlyItsOwnDescriptors("the engine", engines.front(), {netd->pid(), providers.front()}, {});
    }

    // The provider and its engine stay in netd's session (the scheduler weighs them as it weighs netd's
    // own programs) without a terminal; the provider leads a process group of its own, which the engine
    // is in.
    void expectNetdsSessionWithoutATerminal()
    {
        const auto providers = test::pidsInNamespace(hosts.client(), QStringLiteral("ravix-tunnel"));
        const auto engines = test::pidsInNamespace(hosts.client(), QStringLiteral("openvpn"));
        ASSERT_EQ(providers.size(), 1u);
        ASSERT_EQ(engines.size(), 1u);
        // The fields after the program's name: state, parent, process group, session, terminal.
        const auto stat = [](qint64 pid) {
            const QString text = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            return text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        };
        const QStringList netdStat = stat(netd->pid());
        const QStringList provider = stat(providers.front());
        const QStringList engine = stat(engines.front());
        ASSERT_GE(netdStat.size(), 5);
        ASSERT_GE(provider.size(), 5);
        ASSERT_GE(engine.size(), 5);
        EXPECT_EQ(provider[3], netdStat[3]) << "the provider's session";
        EXPECT_EQ(engine[3], netdStat[3]) << "the engine's session";
        EXPECT_EQ(provider[2], QString::number(providers.front())) << "the provider's process group";
        EXPECT_EQ(engine[2], provider[2]) << "the engine's process group";
        EXPECT_EQ(provider[4], QStringLiteral("0")) << "the provider's terminal";
        EXPECT_EQ(engine[4], QStringLiteral("0")) << "the engine's terminal";
    }

    // The engine's private folder (its sockets), in its tunnel's runtime folder.
    QString engineFolder()
    {
        const QStringList folders = runtimeFolders();
        if (folders.size() != 1)
            return {};
        const QDir folder(netd->runtimeBase() + "/" + folders.first());
        const QStringList engines = folder.entryList({"openvpn-*"}, QDir::Dirs);
        return engines.size() == 1 ? folder.filePath(engines.first()) : QString();
    }

    void expectDown()
    {
        EXPECT_FALSE(clientRoutes().contains(kTunnelDevice)) << clientRoutes().toStdString();
        EXPECT_FALSE(test::readFile(resolvConf()).contains("10.8.0.1"))
                << test::readFile(resolvConf()).toStdString();
        // Counted in the member's namespace: other tests on the machine run providers of their own.
        EXPECT_EQ(test::processesInNamespace(hosts.client(), QStringLiteral("ravix-tunnel")), 0)
                << "no provider left";
    }

    test::TestPki pki;
    QTemporaryDir work;
    QTemporaryDir hookFolder; // providerWithWitnessedHook()
    test::NamespacePair hosts{QStringLiteral("tun")};
    QByteArray tokenKey = QByteArray(32, '\x5a');
    test::ProviderStore store; // the token and status files of this run only
    test::BackendSimProcess backend;
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<test::NetdProcess> netd;
    std::unique_ptr<platform::NetdClient> client;
    std::shared_ptr<platform::TunnelProviderManager> manager;
    std::vector<std::string> answers;
};

class TunnelEndToEndTransport : public TunnelEndToEnd, public ::testing::WithParamInterface<Transport>
{
};

TEST_P(TunnelEndToEndTransport, ConnectsPingsAppliesDnsAndKillTakesItAllDown)
{
    startServer(GetParam());
    const QString provider = providerWithWitnessedHook();
    ASSERT_FALSE(provider.isEmpty());
    startNetd(provider);
    setConnectInfo(clientProfile(GetParam()), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected()) << "last answers: " << (answers.empty() ? "none" : answers.back());

    // The answers follow the loop: idle during the first wait, then each step, ending at done.
    const std::vector<std::string> sequence{R"({"idle":{}})", connecting("restart", 0),
            connecting("service", 0), connecting("terminate", 0), connecting("info", 0),
            connecting("connect", 0), connecting("done", 0)};
    EXPECT_EQ(answers.front(), sequence.front());
    EXPECT_EQ(answers.back(), sequence.back());
    auto position = sequence.begin();
    for (const auto& answer : answers) {
        position = std::find(position, sequence.end(), answer);
        ASSERT_NE(position, sequence.end()) << "out of order: " << answer;
    }

    EXPECT_TRUE(ping());
    EXPECT_EQ(clientEngines(), 1);
    const uid_t uid = expectUnprivileged(QStringLiteral("ravix-tunnel"));
    EXPECT_EQ(expectUnprivileged(QStringLiteral("openvpn")), uid) << "the provider's and its engine's";
    expectOnlyHandedOverDescriptors();
    expectNetdsSessionWithoutATerminal();
    // The hook ran (the settings came through it) and has ended; what it saved of itself says who it was.
    EXPECT_EQ(expectUnprivileged(QStringLiteral("up hook"), test::credentialsFromStatus(hookStatus())), uid);
    EXPECT_EQ(runtimeFolders().size(), 1);
    EXPECT_TRUE(test::readFile(resolvConf()).contains("nameserver 10.8.0.1"))
            << test::readFile(resolvConf()).toStdString();
    EXPECT_TRUE(clientRoutes().contains(kTunnelDevice)) << clientRoutes().toStdString();
    EXPECT_TRUE(serverOutput().contains("alice")) << "the server checked the member's credentials";

    const auto killed = platform::blockingWait(
            manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::kill)));
    EXPECT_FALSE(killed);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return netdOutput().contains("exit code 0"); }, 5000))
            << netdOutput().toStdString();
    EXPECT_TRUE(qtLines(netdOutput()).isEmpty()) << "a warning of Qt's: " << netdOutput().toStdString();
    expectDown();
    EXPECT_EQ(clientEngines(), 0);
    EXPECT_FALSE(askStatus());
    EXPECT_EQ(store.storage().getStatus(), "idle");
    EXPECT_TRUE(runtimeFolders().isEmpty()) << runtimeFolders().join(' ').toStdString();
    EXPECT_FALSE(hasTunnelDevice()) << "the device netd made goes with its tunnel";
}

INSTANTIATE_TEST_SUITE_P(Transports, TunnelEndToEndTransport,
        ::testing::Values(Transport::Udp, Transport::Tcp), [](const auto& info) {
            return info.param == Transport::Udp ? std::string("Udp") : std::string("Tcp");
        });

TEST_F(TunnelEndToEnd, WrongPasswordIsAFatalModuleErrorWithAuthFailedInTheLog)
{
    startServer(Transport::Udp);
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), "wrong password");
    startTunnel();
    ASSERT_TRUE(pollStatus([&](const auto&) { return netdOutput().contains("!!!!🛑"); }, kConnectTimeoutMs))
            << netdOutput().toStdString();
    ASSERT_TRUE(waitDisconnected());
    const QString output = netdOutput();
    EXPECT_TRUE(output.contains("[Log] AUTH_FAILED"));
    EXPECT_TRUE(output.contains("[Log] 🛑 계정정보 불일치"));
    EXPECT_TRUE(output.contains("OpenVPNAdapterErrorMessageKey = AUTH_FAILED"));
    EXPECT_FALSE(output.contains(kPassword)) << "no password in any log";
    EXPECT_FALSE(output.contains("wrong password")) << "no password in any log";
    expectDown();
    EXPECT_EQ(store.storage().getStatus(), "idle") << "an engine error is no stop for good";
}

TEST_F(TunnelEndToEnd, ProfilesWithScriptsOrPluginsNeverReachOpenvpn)
{
    startServer(Transport::Udp);
    startNetd();
    // The profiles are on demand, as the application's, and a network their rule matches is up.
    ASSERT_EQ(hosts.addClientDefaultRoute(), QString());
    const QString marker = work.path() + "/check-ran";
    const QByteArray profiles[] = {clientProfile(Transport::Udp)
                    + "script-security 2\ntls-verify \"/usr/bin/touch " + marker.toUtf8() + "\"\n",
            clientProfile(Transport::Udp) + "plugin /usr/lib/openvpn/evil.so\n"};
    const std::string refused = R"({"error":{"error":{"evaluationFailed":{}}}})";
    for (const QByteArray& profile : profiles) {
        SCOPED_TRACE(profile.right(60).toStdString());
        setConnectInfo(profile, kPassword);
        store.storage().deleteOpenVPNStatus(); // as the application does before it connects again
        const int endsBefore = netdOutputCount(QStringLiteral("no on-demand restart of"));
        startTunnel(true);
        int most = 0;
        // Refused once, the provider stops for good with the reason; it goes once that was read.
        ASSERT_TRUE(pollStatus(
                [&](const auto& answer) {
                    most = std::max(most, clientEngines());
                    return answer == refused;
                },
                kConnectTimeoutMs))
                << netdOutput().toStdString();
        ASSERT_TRUE(waitDisconnected());
        // The engine starts during the start wait, ahead of its profile; the refusal kills it unread.
        EXPECT_LE(most, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return clientEngines() == 0; }, kConnectTimeoutMs));
        EXPECT_EQ(store.storage().getStatus(), "stop") << "no start on demand fetches it again";
        EXPECT_EQ(netdOutputCount(QStringLiteral("no on-demand restart of")), endsBefore + 1)
                << "netd makes none either";
        expectDown();
    }
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(netdOutputCount(QStringLiteral("ended its tunnel: profile refused: ")), 2) << "netd says why";
    EXPECT_EQ(netdOutputCount(QStringLiteral("provider started for")), 2) << "no restart on demand";
    EXPECT_EQ(netdOutputCount(QStringLiteral("evaluation is error")), 2) << "each profile once, no retry";
    EXPECT_EQ(netdOutputCount(QStringLiteral("[Log] 🟣 reset")), 0);
    EXPECT_EQ(netdOutputCount(QStringLiteral("🔄 연결 완료")), 0);
}

// The engine that starts during the provider's fixed wait, ahead of its profile, goes with a stop then.
TEST_F(TunnelEndToEnd, AStopDuringTheStartWaitLeavesNoEngine)
{
    startServer(Transport::Udp);
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), kPassword);
    startTunnel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return clientEngines() == 1; }, kConnectTimeoutMs))
            << netdOutput().toStdString();
    const auto status = askStatus();
    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitDisconnected());
    EXPECT_EQ(status, std::optional<std::string>(R"({"idle":{}})")) << "stopped during the wait";
    EXPECT_TRUE(QTest::qWaitFor([&] { return clientEngines() == 0; }, kConnectTimeoutMs));
    EXPECT_EQ(netdOutputCount(QStringLiteral("🔄 연결 시도")), 0) << "the loop never reached the engine";
    expectDown();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runtimeFolders().isEmpty(); }, kConnectTimeoutMs))
            << runtimeFolders().join(' ').toStdString();
}

// An IPv6-only tunnel whose server pushes its DNS server as "dhcp-option DNS" with an IPv6 address, as
// openvpn 2.6 passes it on: the member's names go to that server, in the tunnel, while it is up.
TEST_F(TunnelEndToEnd, IPv6OnlyTunnelKeepsItsPushedIPv6DnsServerWhileConnected)
{
    server = std::make_unique<OpenVPNServer>(pki, hosts.server());
    OpenVPNServer::Options options;
    options.user = kUser;
    options.password = kPassword;
    options.ipv6Only = true;
    options.extraPushes = QStringList{"dhcp-option DNS fd00:8::53", "dhcp-option DOMAIN six.test"};
    ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected()) << netdOutput().toStdString();

    const QString resolv = test::readFile(resolvConf());
    EXPECT_TRUE(resolv.contains("nameserver fd00:8::53\n")) << resolv.toStdString();
    EXPECT_FALSE(resolv.contains("nameserver 192.0.2")) << "the member's own server, outside the tunnel";
    EXPECT_TRUE(resolv.contains("search six.test")) << resolv.toStdString();
    EXPECT_TRUE(hosts.ipClient({"-6", "route", "get", "fd00:8::53"}).output.contains(kTunnelDevice));
    EXPECT_FALSE(netdOutput().contains("has an invalid value")) << netdOutput().toStdString();

    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitDisconnected());
    EXPECT_EQ(test::readFile(resolvConf()), test::NetdProcess::kOriginalResolvConf);
}

TEST_F(TunnelEndToEnd, LinkFlapCausesExactlyOneReconnect)
{
    startServer(Transport::Udp);
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected());
    QTest::qWait(6000); // longer than the tracker's quiet period and the reconnect delay together
    ASSERT_EQ(netdOutputCount(QStringLiteral("🔄 재연결 - ")), 0)
            << "bringing the tunnel up is no network change";

    ASSERT_EQ(hosts.ipClient({"link", "set", hosts.clientVeth(), "down"}).exitCode, 0);
    QTest::qWait(300);
    ASSERT_EQ(hosts.ipClient({"link", "set", hosts.clientVeth(), "up"}).exitCode, 0);

    ASSERT_TRUE(pollStatus(
            // Up again after one reconnect: no reconnect count is left for the application to read.
            [&](const auto& answer) {
                return answer && answer->starts_with(R"({"connecting":{"step":"done")")
                        && vpnStatus() == VPNStatus::Connected && netdOutput().contains("reconnecting 0");
            },
            30'000))
            << netdOutput().toStdString();
    QTest::qWait(6000);
    EXPECT_EQ(netdOutputCount(QStringLiteral("🔄 재연결 - ")), 1);
    EXPECT_EQ(netdOutputCount(QStringLiteral("---------------------- reconnecting ")), 1);
    EXPECT_TRUE(ping());
    EXPECT_EQ(vpnStatus(), VPNStatus::Connected);
}

TEST_F(TunnelEndToEnd, RuntimeFolderGoesWithAKilledProviderAndWhatADeadDaemonLeftWithItsNextStart)
{
    startServer(Transport::Udp);
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected());
    ASSERT_EQ(runtimeFolders().size(), 1);
    const QString folder = netd->runtimeBase() + "/" + runtimeFolders().first();
    EXPECT_EQ(QDir(folder).entryList({"openvpn-*"}, QDir::Dirs).size(), 1)
            << "the engine's profile and sockets";

    const auto providers = test::pidsInNamespace(hosts.client(), QStringLiteral("ravix-tunnel"));
    ASSERT_EQ(providers.size(), 1u);
    ::kill(pid_t(providers.front()), SIGKILL);
    ASSERT_TRUE(waitDisconnected());
    // Removed on netd's remover, off its event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return runtimeFolders().isEmpty(); }, kConnectTimeoutMs))
            << "the key and profile went with the provider";

    startTunnel();
    ASSERT_TRUE(waitConnected());
    ASSERT_EQ(runtimeFolders().size(), 1);
    netd->crash();
    EXPECT_EQ(runtimeFolders().size(), 1) << "a daemon that died removes nothing";
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runtimeFolders().isEmpty(); }, kConnectTimeoutMs))
            << runtimeFolders().join(' ').toStdString();
    // The start's sweep of the dead daemon's tunnel uid may take the folder (it lies in a place every user
    // may write) before the start looks for left runtime folders: either says so.
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QString output = netdOutput();
                return output.contains("runtime folders left by an earlier run")
                        || output.contains("tunnel uids left by an earlier run");
            },
            10'000))
            << netdOutput().toStdString();
}

// Whether `pid` runs: a process that has ended but was not reaped yet (its parent died) does not.
bool processRuns(qint64 pid)
{
    const QString stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.section(QLatin1Char(')'), -1).section(QLatin1Char(' '), 1, 1) != "Z";
}

// The pid of an openvpn in the client namespace that holds the tun device open, or 0.
qint64 engineHoldingTheDevice(const QString& netns)
{
    for (const qint64 pid : test::pidsInNamespace(netns, QStringLiteral("openvpn"))) {
        const QDir descriptors(QStringLiteral("/proc/%1/fdinfo").arg(pid));
        for (const QString& fd : descriptors.entryList(QDir::Files)) {
            if (test::readFile(descriptors.filePath(fd)).contains(QStringLiteral("iff:\t") + kTunnelDevice))
                return pid;
        }
    }
    return 0;
}

// A provider killed while its openvpn holds the tun device, twenty times over: the engine dies with it, a
// moment after netd saw the provider's end, and the device goes once the engine has let go, each time.
// The provider is the test bed's stand-in running openvpn as ravix-tunnel does, without the backend and
// the fixed wait before the engine starts, which would make each round last seconds longer.
TEST_F(TunnelEndToEnd, NoTunDeviceOutlivesAProviderKilledWhileItsEngineHeldIt)
{
    startServer(Transport::Udp);
    // What the engine reads, as the providers' user.
    ASSERT_EQ(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
    const QString profile = work.path() + "/client.ovpn";
    const QString credentials = work.path() + "/credentials";
    ASSERT_TRUE(test::writeFile(profile, clientProfile(Transport::Udp)));
    ASSERT_TRUE(test::writeFile(credentials, QByteArray(kUser) + "\n" + kPassword + "\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(credentials).constData(), 0644), 0);
    startNetd(test::binPath(QStringLiteral("netext_fixture_provider")));
    netd->writeScript({{"engine",
            {"/usr/sbin/openvpn", "--config", profile.toStdString(), "--auth-user-pass",
                    credentials.toStdString(), "--dev", kTunnelDevice, "--dev-type", "tun",
                    "--ifconfig-noexec", "--route-noexec", "--nobind", "--verb", "1"}}});
    manager = test::saveTunnelProfile(*client, kSubID, backend.baseUrl(), tokenKey, {});

    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        platform::blockingWait(manager->connection().startVPNTunnel());
        qint64 engine = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (engine = engineHoldingTheDevice(hosts.client())) != 0; },
                kConnectTimeoutMs))
                << netdOutput().toStdString();
        const qint64 provider = test::readFile(QStringLiteral("/proc/%1/stat").arg(engine))
                                        .section(QLatin1Char(')'), -1)
                                        .section(QLatin1Char(' '), 2, 2)
                                        .toLongLong();
        ASSERT_GT(provider, 1);
        ::kill(pid_t(provider), SIGKILL);
        ASSERT_TRUE(waitDisconnected());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !processRuns(engine); }, 10'000))
                << "the engine outlived its provider";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !hasTunnelDevice(); }, 10'000))
                << "the tun device outlived its tunnel";
    }
    EXPECT_FALSE(netdOutput().contains("is still held")) << netdOutput().toStdString();
}

TEST_F(TunnelEndToEnd, PlantedFoldersStopNoConnectionAndTwoMembersTunnelsEachHaveTheirOwnTokenAndUid)
{
    // At the earlier version's machine-wide path: another user's folder with a token of its own.
    const QString oldFolder = QStringLiteral("/var/tmp/net.ravix.RAVIX");
    const bool planted = !QFileInfo::exists(oldFolder) && QDir().mkdir(oldFolder);
    if (planted) {
        test::writeFile(oldFolder + "/packet-tunnel.data", "planted");
        ::chown(QFile::encodeName(oldFolder).constData(), 65534, 65534);
        ::chmod(QFile::encodeName(oldFolder).constData(), 0777);
    }
    const auto removePlanted = qScopeGuard([&] {
        if (planted)
            QDir(oldFolder).removeRecursively();
    });
    // The member's own folder, as another user had taken it (root alone can make one there).
    const QString memberFolder = store.base() + "/0";
    ASSERT_EQ(::chown(QFile::encodeName(memberFolder).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(memberFolder).constData(), 0777), 0);

    startServer(Transport::Udp);
    netd = std::make_unique<test::NetdProcess>(test::NetdProcess::tunnelOptions(hosts.client(),
            backend.caFile(), store.base(), {}, QString::number(kMembersGroup)));
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    client = std::make_unique<platform::NetdClient>(netd->socketPath());
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(store.base()).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0701u) << "members enter it, the providers' group does not";
    EXPECT_NE(test::run("setpriv",
                      {"--reuid", "65534", "--regid", "65534", "--clear-groups", "mkdir",
                              store.base() + "/65534"})
                      .exitCode,
            0)
            << "nobody else makes a folder there";

    setConnectInfo(clientProfile(Transport::Udp), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected()) << netdOutput().toStdString();
    EXPECT_TRUE(ping());
    ASSERT_EQ(::stat(QFile::encodeName(memberFolder).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "netd gave the folder back to its member";
    EXPECT_EQ(info.st_mode & 07777, 0770u);
    // The first tunnel's identity, and a process of it left behind, as a compromised engine could leave one.
    const uid_t first = expectUnprivileged(QStringLiteral("openvpn"));
    const QString firstEngineFolder = engineFolder();
    ASSERT_EQ(::stat(QFile::encodeName(firstEngineFolder).constData(), &info), 0)
            << firstEngineFolder.toStdString();
    EXPECT_EQ(info.st_uid, first);
    Leftover leftBehind(first);
    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(leftBehind.killed(10'000)) << "a process of the tunnel's uid outlived it";

    // A second member: a token of its own under a key of its own, in a folder netd makes on its hello.
    const QByteArray otherKey(32, '\x3c');
    const auto tokens = backend.issueTokens();
    ASSERT_TRUE(tokens) << backend.error().toStdString();
    const auto sealed = sealToken(otherKey, (*tokens)["refreshToken"].get<std::string>());
    ASSERT_TRUE(sealed);
    OpenVPNConfig config(kSubID, std::nullopt, test::kTestAppName, test::kTestBundleIdentifier,
            backend.baseUrl(), otherKey, OSPlatform::macOS, true, false, 0, true);
    platform::TunnelProfile profile;
    profile.localizedDescription = kSubID;
    profile.isEnabled = true;
    platform::TunnelProviderProtocol protocol;
    protocol.serverAddress = "10.99.0.1";
    protocol.providerBundleIdentifier = std::string(test::kTestBundleIdentifier) + ".systemextension";
    protocol.providerConfiguration = providerConfiguration(config);
    protocol.includeAllNetworks = true;
    protocol.excludeLocalNetworks = true;
    profile.protocolConfiguration = protocol;
    const QString otherFolder = store.base() + "/" + QString::number(kOtherMember);
    MemberProcess member(kOtherMember, kMembersGroup, netd->socketPath(), otherFolder, *sealed,
            profile.toJson());
    EXPECT_EQ(member.nextLine(10'000), "token written");
    ASSERT_EQ(member.nextLine(kConnectTimeoutMs), "connected") << netdOutput().toStdString();
    EXPECT_TRUE(ping());
    const uid_t second = expectUnprivileged(QStringLiteral("openvpn"));
    EXPECT_NE(second, first) << "each tunnel has a uid of its own";
    // Another tunnel's identity reaches neither this tunnel's files nor its engine's memory; its own
    // identity cannot read the engine's memory either (undumpable: its /proc files are root's).
    const auto engine = test::pidsInNamespace(hosts.client(), QStringLiteral("openvpn"));
    ASSERT_EQ(engine.size(), 1u);
    const QString memory = QStringLiteral("/proc/%1/mem").arg(engine.front());
    const QString secondEngineFolder = engineFolder();
    ASSERT_FALSE(secondEngineFolder.isEmpty());
    EXPECT_EQ(openAs(first, secondEngineFolder), EACCES);
    EXPECT_EQ(openAs(first, QFileInfo(secondEngineFolder).path()), EACCES);
    EXPECT_EQ(openAs(first, memory), EACCES);
    EXPECT_EQ(openAs(second, secondEngineFolder), 0) << "its own files are its own";
    EXPECT_EQ(openAs(second, memory), EACCES);
    ASSERT_EQ(::stat(QFile::encodeName(memory).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "the engine is dumpable: groups "
                               << test::processCredentials(engine.front())["Gid"].toStdString();
    Leftover secondLeftBehind(second);
    // Not this tunnel's: it stays. The first tunnel's uid is free again, so it is claimed here, as a tunnel
    // of another netd would hold it; a netd that readies a free uid as its spare sweeps it, rightly.
    // (Where another netd beside this test claimed it first, that netd's sweep is not this tunnel's end.)
    const MachineLock otherClaim(QStringLiteral("/run/ravix-uid-claims/%1").arg(first), false);
    Leftover otherIdentity(first);

    // The provider wrote that member's status file (as its own user), which the member reads.
    const QString otherStatus = otherFolder + "/" + KeychainStorage::kStatusFileName;
    EXPECT_EQ(test::readFile(otherStatus), "idle");
    EXPECT_EQ(test::run("setpriv",
                      {"--reuid", QString::number(kOtherMember), "--regid", QString::number(kMembersGroup),
                              "--clear-groups", "cat", otherStatus})
                      .output,
            "idle");
    EXPECT_TRUE(member.finish());
    EXPECT_TRUE(secondLeftBehind.killed(10'000)) << "a process of the tunnel's uid outlived it";
    if (otherClaim.isHeld())
        EXPECT_FALSE(otherIdentity.killed(0)) << "the end of a tunnel ended a process of another uid";
    ASSERT_EQ(::stat(QFile::encodeName(otherFolder).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherMember);
}

} // namespace
} // namespace ravix::test
