// netd_load_benchmark [--clients N] [--seconds S] [--rounds R] [--save-seconds T]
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
// larger ones, which it refuses) as fast as it can, against the same without the saves.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/ProfileStore.h"
#include "testbed/netd/NetdCrowd.h"
#include "testbed/netd/NetdProcess.h"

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int clients = 200;
    int seconds = 30;
    int rounds = 1;
    int saveSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0)
            clients = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--save-seconds") == 0)
            saveSeconds = std::max(1, std::atoi(argv[i + 1]));
    }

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
    return 0;
}
