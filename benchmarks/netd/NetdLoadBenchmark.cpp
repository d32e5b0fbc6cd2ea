// netd_load_benchmark [--clients N] [--seconds S] [--rounds R] [--save-seconds T] [--member-seconds M]
//                     [--members-only | --churn-only]
// Runs ravix-netd (from the build's bin folder, with the tests' fixture provider and a connected
// tunnel), then measures for S seconds each: the member's status requests answered per second with
// netd to itself, and again while N other connections crowd it (status requests, bad requests,
// malformed, oversized, deeply nested and half-sent frames, requests whose answers are never read),
// R crowds one after the other. Prints netd's resident memory every few seconds; for each crowd its
// proportional memory (PSS) before it, at its peak (sampled every 200 ms) and one and five seconds
// after it left (the change against its level before the first crowd), with its open descriptors, and
// its resident memory then (all of it, and its own anonymous part, which no sharing of libraries with
// other programs changes), then netd's peak resident memory. Last, for T seconds,
// the answer time of another connection's requests while one saves profiles as large as netd keeps (and
// larger ones, which it refuses) as fast as it can, against the same without the saves. Then, for M seconds
// each, with a netd of members' group at a descriptor limit of 1,024, how another member and root fare
// (connects refused, the answer times of a connect, hello and close, and of root's list of every member's
// profiles) while members misbehave in turn:
// 4 members send requests on every connection they may hold and never read the answers; 13 members hold
// every connection they may; one member connects and closes in a loop from 1, 3 and 6 processes; one
// member saves IKEv2 profiles far over their bounds in a loop; with netd's memory after each (needs root: the
// members are setuid children; 0 skips it). Before them, at the unit's descriptor limit of 65,536, 30 members
// at their budgets: each with the largest lists it may keep asks for them on every connection it may hold and
// never reads the answers, for three times M seconds, and then leaves. --churn-only: the connect loops
// alone.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/ProfileStore.h"
#include "testbed/netd/NetdCrowd.h"
#include "testbed/netd/NetdProcess.h"
#include "testbed/netd/MemberProcess.h"

using namespace ravix::platform;
using ravix::test::NetdCrowd;
using ravix::test::NetdProcess;

namespace {

struct Phase
{
    double memberAnswersPerSecond = 0;
    double crowdAnswersPerSecond = 0;
    std::uint64_t closedByNetd = 0;
    std::uint64_t peakProportionalKiB = 0; // the largest PSS sampled
};

constexpr qint64 kPssSampleMs = 200;

double mib(std::uint64_t kib)
{
    return double(kib) / 1024.0;
}

// The member's round trips: every profile with its status, as the application loads them.
Phase measure(NetdClient& client, const NetdProcess& netd, NetdCrowd* crowd, int seconds)
{
    const NetdCrowd::Counts before = crowd ? crowd->counts() : NetdCrowd::Counts{};
    QElapsedTimer clock;
    clock.start();
    std::uint64_t answers = 0;
    qint64 nextReport = 5000;
    qint64 nextSample = 0;
    Phase phase;
    while (clock.elapsed() < seconds * 1000) {
        if (clock.elapsed() >= nextSample) {
            phase.peakProportionalKiB = std::max(phase.peakProportionalKiB,
                    ravix::test::processMemory(netd.pid()).proportionalKiB);
            nextSample = clock.elapsed() + kPssSampleMs;
        }
        const auto profiles = blockingWait(TunnelProviderManager::loadAllFromPreferences(client));
        if (profiles.size() != 1 || profiles[0]->connection().status() != VPNStatus::Connected) {
            (void)std::fprintf(stderr, "netd_load_benchmark: the member got a wrong answer\n");
            std::exit(1);
        }
        ++answers;
        if (clock.elapsed() >= nextReport) {
            const auto memory = ravix::test::processMemory(netd.pid());
            std::printf("  %3llds: netd resident %.1f MiB, peak %.1f MiB\n", clock.elapsed() / 1000,
                    mib(memory.residentKiB), mib(memory.peakKiB));
            nextReport += 5000;
        }
    }
    const double elapsed = double(clock.elapsed()) / 1000.0;
    phase.memberAnswersPerSecond = double(answers) / elapsed;
    if (crowd) {
        const NetdCrowd::Counts after = crowd->counts();
        phase.crowdAnswersPerSecond = double(after.answers - before.answers) / elapsed;
        phase.closedByNetd = after.closedByNetd - before.closedByNetd;
    }
    return phase;
}

// A blocking connection that asks one request at a time.
class Asker
{
public:
    explicit Asker(const QString& socketPath)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            (void)std::fprintf(stderr, "netd_load_benchmark: cannot connect: %s\n", std::strerror(errno));
            std::exit(1);
        }
    }
    ~Asker() { ::close(m_fd); }

    Json ask(const Json& request)
    {
        const QByteArray frame = encodeFrame(request);
        for (qsizetype done = 0; done < frame.size();) {
            const ssize_t n =
                    ::send(m_fd, frame.constData() + done, std::size_t(frame.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                fail();
            done += n;
        }
        char buffer[65536];
        while (true) {
            if (auto answer = m_reader.next())
                return *answer;
            const ssize_t n = ::read(m_fd, buffer, sizeof(buffer));
            if (n <= 0)
                fail();
            m_reader.append(QByteArray(buffer, n));
        }
    }

private:
    [[noreturn]] static void fail()
    {
        (void)std::fprintf(stderr, "netd_load_benchmark: netd ended a connection\n");
        std::exit(1);
    }

    int m_fd;
    FrameReader m_reader;
};

// A profile's save request of about `bytes` in its description and configuration.
Json largeSave(std::int64_t id, const std::string& profileId, std::size_t descriptionBytes,
        std::size_t configurationBytes)
{
    TunnelProfile profile;
    profile.id = profileId;
    profile.localizedDescription = std::string(descriptionBytes, 'd');
    profile.isEnabled = true;
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.providerConfiguration = Json{{"subID", "SUB-1"}, {"pad", std::string(configurationBytes, 'c')}};
    profile.protocolConfiguration = protocol;
    return Json{{"id", id}, {"op", "save"}, {"profile", profile.toJson()}};
}

struct Latencies
{
    std::vector<double> ms;

    double at(double share) const
    {
        return ms.empty() ? 0 : ms[std::min(ms.size() - 1, std::size_t(share * double(ms.size())))];
    }
    void print(const char* what) const
    {
        std::printf("%s: %zu answers; answer time min %.3f, median %.3f, p99 %.3f, max %.3f ms\n", what,
                ms.size(), at(0), at(0.5), at(0.99), ms.empty() ? 0 : ms.back());
    }
};

// Another connection's hello, one after the other, for `seconds`.
Latencies measureAnswers(const QString& socketPath, int seconds)
{
    Asker asker(socketPath);
    Latencies result;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (std::int64_t id = 1; std::chrono::steady_clock::now() < end; ++id) {
        const auto start = std::chrono::steady_clock::now();
        asker.ask(Json{{"id", id}, {"op", "hello"}});
        result.ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(result.ms.begin(), result.ms.end());
    return result;
}

// One connection fills the member's profiles up to the limit with profiles near the size limit, then
// replaces them in turn, with a refused oversized save (900 kB) every fourth time.
void saveLargeProfiles(const QString& socketPath, const std::atomic<bool>& stop,
        std::atomic<std::uint64_t>& saves, std::atomic<std::uint64_t>& refusals, Latencies& saveTimes)
{
    Asker saver(socketPath);
    const std::size_t configuration = ProfileStore::kMaxProviderConfigurationBytes - 200;
    const std::size_t description = ProfileStore::kMaxDescriptionBytes;
    std::vector<std::string> ids;
    bool full = false; // new profiles are refused: replace those saved
    for (std::int64_t id = 1; !stop; ++id) {
        Json request;
        const bool oversized = id % 4 == 0;
        if (oversized)
            request = largeSave(id, {}, 900 * 1024, 0);
        else if (!full || ids.empty())
            request = largeSave(id, {}, description, configuration);
        else
            request = largeSave(id, ids[std::size_t(id) % ids.size()], description, configuration);
        const auto start = std::chrono::steady_clock::now();
        const Json answer = saver.ask(request);
        const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (answer.contains("error")) {
            ++refusals;
            full = full || !oversized;
            continue;
        }
        saveTimes.ms.push_back(ms);
        ++saves;
        const std::string savedId = answer["result"]["profile"]["id"];
        if (std::find(ids.begin(), ids.end(), savedId) == ids.end())
            ids.push_back(savedId);
    }
    for (const std::string& id : ids)
        saver.ask(Json{{"id", 0}, {"op", "remove"}, {"profileId", id}});
    std::sort(saveTimes.ms.begin(), saveTimes.ms.end());
}

// The members' part: a netd whose group is kMembersGroup, at the descriptor limit of a default system.
constexpr gid_t kMembersGroup = 64989;
constexpr unsigned kMembersDescriptorLimit = 1024;
constexpr unsigned kUnitDescriptorLimit = 65536; // LimitNOFILE of ravix-netd.service
constexpr uid_t kFirstMember = 64900;            // none of these uids has a user entry
const ravix::test::MemberIdentity kMemberB{64899, kMembersGroup, {}};
const ravix::test::MemberIdentity kRootIdentity{0, 0, {}};

ravix::test::MemberIdentity member(int n)
{
    return ravix::test::MemberIdentity{kFirstMember + uid_t(n), kMembersGroup, {}};
}

// What one caller met in a phase: its connects, those refused, and the answer times of the others.
struct CallerFigures
{
    std::uint64_t connects = 0;
    std::uint64_t refused = 0;
    Latencies answers;
};

// `who` connects (not waiting for a full queue: that is a refusal), sends `request` (hello unless given),
// reads the answer and closes, again and again for `seconds`, in a child process; its figures come back
// through a pipe.
class CallerTimer
{
public:
    CallerTimer(const ravix::test::MemberIdentity& who, const QString& socketPath, int seconds,
            const Json& request = Json{{"id", 1}, {"op", "hello"}})
    {
        int report[2];
        if (::pipe(report) != 0)
            return;
        const QByteArray path = QFile::encodeName(socketPath);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            using namespace ravix::test::member_detail;
            if (!becomeMember(who))
                ::_exit(10);
            const QByteArray hello = encodeFrame(request);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            std::uint64_t connects = 0;
            std::uint64_t refused = 0;
            QByteArray times;
            while (std::chrono::steady_clock::now() < end) {
                const auto start = std::chrono::steady_clock::now();
                ++connects;
                const int fd = connectTo(path, true);
                if (fd < 0) {
                    ++refused;
                    ::usleep(1000);
                    continue;
                }
                ::fcntl(fd, F_SETFL, 0);
                bool answered = writeAll(fd, hello);
                FrameReader reader;
                std::optional<Json> answer;
                char buffer[4096];
                while (answered && !answer) {
                    pollfd wait{fd, POLLIN, 0};
                    const ssize_t n = ::poll(&wait, 1, 10'000) > 0 ? ::read(fd, buffer, sizeof buffer) : 0;
                    if (n <= 0)
                        answered = false;
                    else
                        reader.append(QByteArray(buffer, n));
                    while (answered && (answer = reader.next()) && answer->contains("event"))
                        answer.reset();
                }
                ::close(fd);
                if (!answered) {
                    ++refused;
                    continue;
                }
                times += QByteArray::number(std::chrono::duration<double, std::milli>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count(),
                                 'f', 3)
                        + ' ';
            }
            writeAll(report[1],
                    QByteArray::number(connects) + ' ' + QByteArray::number(refused) + '\n' + times);
            ::_exit(0);
        }
        ::close(report[1]);
        m_report = report[0];
    }

    // Reads netd's output meanwhile: a netd whose log nobody reads stalls on its next line.
    CallerFigures wait(NetdProcess& netd)
    {
        CallerFigures figures;
        QByteArray text;
        char buffer[4096];
        for (;;) {
            pollfd ready{m_report, POLLIN, 0};
            if (::poll(&ready, 1, 50) == 0) {
                netd.waitForPendingOutput();
                netd.output();
                continue;
            }
            const ssize_t n = ::read(m_report, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, n);
        }
        ::close(m_report);
        ::waitpid(m_pid, nullptr, 0);
        const auto lines = text.split('\n');
        const auto counts = lines.value(0).split(' ');
        figures.connects = counts.value(0).toULongLong();
        figures.refused = counts.value(1).toULongLong();
        for (const QByteArray& time : lines.value(1).split(' ')) {
            if (!time.isEmpty())
                figures.answers.ms.push_back(time.toDouble());
        }
        std::sort(figures.answers.ms.begin(), figures.answers.ms.end());
        return figures;
    }

private:
    pid_t m_pid = -1;
    int m_report = -1;
};

// A member that saves IKEv2 profiles of a 900 kB description with 2,000 on-demand rules, as fast as netd
// answers, until stop().
class OversizedIKEv2Saver
{
public:
    OversizedIKEv2Saver(const ravix::test::MemberIdentity& who, const QString& socketPath)
    {
        Json rules = Json::array();
        for (int i = 0; i < 2000; ++i)
            rules.push_back(Json{{"interfaceTypeMatch", 0}});
        const Json profile{{"localizedDescription", std::string(900 * 1024, 'x')}, {"isEnabled", false},
                {"isOnDemandEnabled", false}, {"onDemandRules", rules}, {"protocolConfiguration", nullptr}};
        const Json save{{"id", 1}, {"op", "ikev2.save"}, {"profile", profile}};
        m_pid = ::fork();
        if (m_pid == 0) {
            for (;;)
                ravix::test::requestsAs(who, socketPath, {save});
        }
    }
    ~OversizedIKEv2Saver() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

void printCaller(const char* who, const CallerFigures& figures)
{
    const double share = figures.connects ? 100.0 * double(figures.refused) / double(figures.connects) : 0;
    std::printf("    %-14s %6llu connects, %5.1f%% refused or unanswered; ", who,
            static_cast<unsigned long long>(figures.connects), share);
    figures.answers.print("answers");
}

// Another member and root while `load` runs: their figures for `seconds`, and netd's memory then.
void measureMembersPhase(const char* name, NetdProcess& netd, int seconds)
{
    std::printf("  %s:\n", name);
    CallerTimer other(kMemberB, netd.socketPath(), seconds);
    CallerTimer root(kRootIdentity, netd.socketPath(), seconds);
    // What `ravix-netd list` asks.
    CallerTimer list(kRootIdentity, netd.socketPath(), seconds,
            Json{{"id", 1}, {"op", "loadAll"}, {"allMembers", true}});
    printCaller("another member", other.wait(netd));
    printCaller("root", root.wait(netd));
    printCaller("root's list", list.wait(netd));
    const auto memory = ravix::test::processMemory(netd.pid());
    std::printf("    netd: resident %.1f MiB (peak %.1f MiB), %d descriptors\n", mib(memory.residentKiB),
            mib(memory.peakKiB), memory.descriptors);
    if (qEnvironmentVariableIsSet("NETD_BENCH_DEBUG"))
        std::fprintf(stderr, "%s\n", qPrintable(netd.output().right(3000)));
}

// 30 members at their budgets, at the unit's descriptor limit: the largest lists, asked for on every
// connection each may hold (64), the answers never read.
int measureBudgets(int seconds)
{
    NetdProcess::Options options;
    options.group = QString::number(kMembersGroup);
    options.descriptorLimit = kUnitDescriptorLimit;
    NetdProcess netd(options);
    if (!netd.start()) {
        (void)std::fprintf(stderr, "netd_load_benchmark: ravix-netd did not start: %s\n",
                qPrintable(netd.output()));
        return 1;
    }
    const QString socket = netd.socketPath();
    std::printf("members at their budgets (descriptor limit %u):\n", kUnitDescriptorLimit);
    measureMembersPhase("alone", netd, seconds);
    std::vector<std::unique_ptr<ravix::test::RequestFlooder>> flooders;
    for (int n = 40; n < 70; ++n) {
        std::vector<Json> saves;
        for (std::size_t i = 0; i < ProfileStore::kMaxProfilesPerMember; ++i)
            saves.push_back(largeSave(std::int64_t(i) + 1, {}, ProfileStore::kMaxDescriptionBytes,
                    ProfileStore::kMaxProviderConfigurationBytes - 200));
        ravix::test::requestsAs(member(n), socket, saves);
        flooders.push_back(std::make_unique<ravix::test::RequestFlooder>(member(n), socket, 64,
                Json{{"id", 1}, {"op", "loadAll"}}, 1000));
    }
    for (int round = 1; round <= 3; ++round)
        measureMembersPhase(round == 1 ? "30 members never reading their answers" : "  and on", netd,
                seconds);
    flooders.clear();
    measureMembersPhase("after them", netd, seconds);
    return 0;
}

// One member connecting and closing in a loop from 1, 3 and 6 processes at once.
void measureChurn(NetdProcess& netd, int seconds)
{
    for (const int processes : {1, 3, 6}) {
        std::vector<std::unique_ptr<ravix::test::ConnectLoop>> loops;
        for (int n = 0; n < processes; ++n)
            loops.push_back(std::make_unique<ravix::test::ConnectLoop>(member(30), netd.socketPath()));
        const std::string name = "a member connecting and closing in a loop from " + std::to_string(processes)
                + (processes == 1 ? " process" : " processes");
        measureMembersPhase(name.c_str(), netd, seconds);
    }
}

int measureMembers(int seconds, bool churnOnly)
{
    NetdProcess::Options options;
    options.group = QString::number(kMembersGroup);
    options.descriptorLimit = kMembersDescriptorLimit;
    NetdProcess netd(options);
    if (!netd.start()) {
        (void)std::fprintf(stderr, "netd_load_benchmark: ravix-netd did not start: %s\n",
                qPrintable(netd.output()));
        return 1;
    }
    const QString socket = netd.socketPath();
    std::printf("members (descriptor limit %u):\n", kMembersDescriptorLimit);
    measureMembersPhase("alone", netd, seconds);
    if (churnOnly) {
        measureChurn(netd, seconds);
        return 0;
    }
    {
        // The largest lists a member keeps, asked for on 64 connections each, the answers never read.
        std::vector<std::unique_ptr<ravix::test::RequestFlooder>> flooders;
        for (int n = 0; n < 4; ++n) {
            std::vector<Json> saves;
            for (std::size_t i = 0; i < ProfileStore::kMaxProfilesPerMember; ++i)
                saves.push_back(largeSave(std::int64_t(i) + 1, {}, ProfileStore::kMaxDescriptionBytes,
                        ProfileStore::kMaxProviderConfigurationBytes - 200));
            ravix::test::requestsAs(member(n), socket, saves);
            flooders.push_back(std::make_unique<ravix::test::RequestFlooder>(member(n), socket, 64,
                    Json{{"id", 1}, {"op", "loadAll"}}, 1000));
        }
        measureMembersPhase("4 members who never read their answers", netd, seconds);
    }
    {
        std::vector<std::unique_ptr<ravix::test::ConnectionHoarder>> hoarders;
        for (int n = 10; n < 23; ++n)
            hoarders.push_back(std::make_unique<ravix::test::ConnectionHoarder>(member(n), socket, 64));
        measureMembersPhase("13 members holding 64 connections each", netd, seconds);
    }
    measureChurn(netd, seconds);
    {
        OversizedIKEv2Saver saver(member(31), socket);
        measureMembersPhase("a member saving oversized IKEv2 profiles in a loop", netd, seconds);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int clients = 200;
    int seconds = 30;
    int rounds = 1;
    int saveSeconds = 10;
    int memberSeconds = 5;
    bool membersOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0)
            clients = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--save-seconds") == 0)
            saveSeconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--member-seconds") == 0)
            memberSeconds = std::max(0, std::atoi(argv[i + 1]));
    }
    if (argc > 1 && std::strcmp(argv[argc - 1], "--members-only") == 0)
        membersOnly = true;
    if (argc > 1 && std::strcmp(argv[argc - 1], "--churn-only") == 0)
        return ::geteuid() == 0 ? measureMembers(std::max(memberSeconds, 1), true) : 1;
    if (membersOnly)
        return ::geteuid() == 0 && measureBudgets(std::max(memberSeconds, 1)) == 0
                ? measureMembers(std::max(memberSeconds, 1), false)
                : 1;

    NetdProcess netd(NetdProcess::Options{});
    if (!netd.start()) {
        (void)std::fprintf(stderr, "netd_load_benchmark: ravix-netd did not start: %s\n",
                qPrintable(netd.output()));
        return 1;
    }
    NetdClient client(netd.socketPath());
    auto manager = std::make_shared<TunnelProviderManager>(client);
    manager->setLocalizedDescription("load");
    manager->setEnabled(true);
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.providerConfiguration = Json{{"subID", "SUB-1"}};
    manager->setProtocolConfiguration(protocol);
    blockingWait(manager->saveToPreferences());
    blockingWait(manager->connection().startVPNTunnel());
    QElapsedTimer wait;
    wait.start();
    while (manager->connection().status() != VPNStatus::Connected && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    const auto idle = ravix::test::processMemory(netd.pid());
    std::printf("netd alone: resident %.1f MiB, proportional %.1f MiB, %d descriptors\n",
            mib(idle.residentKiB), mib(idle.proportionalKiB), idle.descriptors);
    const Phase alone = measure(client, netd, nullptr, seconds);
    std::printf("member alone: %.0f answers/s\n", alone.memberAnswersPerSecond);

    ravix::test::ProcessMemory beforeCrowds;
    for (int round = 1; round <= rounds; ++round) {
        const auto before = ravix::test::processMemory(netd.pid());
        if (round == 1)
            beforeCrowds = before;
        std::printf("crowd %d of %d: %d other clients\n", round, rounds, clients);
        NetdCrowd crowd(netd.socketPath(), clients);
        crowd.start();
        const Phase crowded = measure(client, netd, &crowd, seconds);
        crowd.stop();
        const auto leaving = ravix::test::processMemory(netd.pid());
        std::printf("member under load: %.0f answers/s (%.0f%% of alone)\n", crowded.memberAnswersPerSecond,
                100.0 * crowded.memberAnswersPerSecond / alone.memberAnswersPerSecond);
        std::printf("crowd: %.0f answers/s, %llu connections ended by netd\n", crowded.crowdAnswersPerSecond,
                static_cast<unsigned long long>(crowded.closedByNetd));
        // The crowd's connections end in netd once it has read their closes: the member alone meanwhile.
        measure(client, netd, nullptr, 1);
        const auto second = ravix::test::processMemory(netd.pid());
        measure(client, netd, nullptr, 4);
        const auto after = ravix::test::processMemory(netd.pid());
        const auto change = [&](const ravix::test::ProcessMemory& m) {
            return 100.0 * (double(m.proportionalKiB) - double(beforeCrowds.proportionalKiB))
                    / double(std::max<std::uint64_t>(beforeCrowds.proportionalKiB, 1));
        };
        std::printf(
                "netd resident: before the first crowd %.1f MiB; as the crowd left %.1f MiB, %d "
                "descriptors; 1 s after %.1f MiB, %d descriptors; 5 s after %.1f MiB (%+.2f MiB; anonymous "
                "%.2f MiB before the first crowd, %+.2f MiB)\n",
                mib(beforeCrowds.residentKiB), mib(leaving.residentKiB), leaving.descriptors,
                mib(second.residentKiB), second.descriptors, mib(after.residentKiB),
                mib(after.residentKiB) - mib(beforeCrowds.residentKiB), mib(beforeCrowds.anonymousKiB),
                mib(after.anonymousKiB) - mib(beforeCrowds.anonymousKiB));
        std::printf("netd PSS: before the first crowd %.1f MiB, before this one %.1f MiB, peak %.1f MiB, 1 s "
                    "after "
                    "%.1f MiB (%+.1f%% of before the first), 5 s after %.1f MiB (%+.1f%%), %d descriptors\n",
                mib(beforeCrowds.proportionalKiB), mib(before.proportionalKiB),
                mib(std::max(crowded.peakProportionalKiB, leaving.proportionalKiB)),
                mib(second.proportionalKiB), change(second), mib(after.proportionalKiB), change(after),
                after.descriptors);
    }
    std::printf("netd memory: peak %.1f MiB\n", mib(ravix::test::processMemory(netd.pid()).peakKiB));

    measureAnswers(netd.socketPath(), saveSeconds).print("another connection alone");
    std::atomic<bool> stopSaving{false};
    std::atomic<std::uint64_t> saves{0};
    std::atomic<std::uint64_t> refusals{0};
    Latencies saveTimes;
    std::thread saver(saveLargeProfiles, netd.socketPath(), std::cref(stopSaving), std::ref(saves),
            std::ref(refusals), std::ref(saveTimes));
    const Latencies whileSaving = measureAnswers(netd.socketPath(), saveSeconds);
    stopSaving = true;
    saver.join();
    whileSaving.print("another connection while one saves large profiles");
    std::printf("saves: %llu kept (%.0f/s), %llu refused\n", static_cast<unsigned long long>(saves.load()),
            double(saves.load()) / saveSeconds, static_cast<unsigned long long>(refusals.load()));
    saveTimes.print("the saver's own saves");
    manager->connection().stopVPNTunnel();
    if (memberSeconds > 0 && ::geteuid() == 0)
        return measureBudgets(memberSeconds) == 0 ? measureMembers(memberSeconds, false) : 1;
    return 0;
}
