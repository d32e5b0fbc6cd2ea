// netd_load_benchmark [--clients N] [--seconds S] [--rounds R]
// Runs ravix-netd (from the build's bin folder, with the tests' fixture provider and a connected
// tunnel), then measures for S seconds each: the member's status requests answered per second with
// netd to itself, and again while N other connections crowd it (status requests, bad requests,
// malformed, oversized, deeply nested and half-sent frames, requests whose answers are never read),
// R crowds one after the other. Prints netd's resident memory every few seconds, and after each crowd
// has left its resident and proportional memory and open descriptors, then its peak.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/async/BlockingWait.h"
#include "platform/netext/TunnelProviderManager.h"
#include "tests/support/netd/NetdCrowd.h"
#include "tests/support/netd/NetdProcess.h"

using namespace ravix::platform;
using ravix::test::NetdCrowd;
using ravix::test::NetdProcess;

namespace {

struct Phase
{
    double memberAnswersPerSecond = 0;
    double crowdAnswersPerSecond = 0;
    std::uint64_t closedByNetd = 0;
};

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
    while (clock.elapsed() < seconds * 1000) {
        const auto profiles = blockingWait(TunnelProviderManager::loadAllFromPreferences(client));
        if (profiles.size() != 1 || profiles[0]->connection().status() != VPNStatus::Connected) {
            std::fprintf(stderr, "netd_load_benchmark: the member got a wrong answer\n");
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
    Phase phase;
    phase.memberAnswersPerSecond = double(answers) / elapsed;
    if (crowd) {
        const NetdCrowd::Counts after = crowd->counts();
        phase.crowdAnswersPerSecond = double(after.answers - before.answers) / elapsed;
        phase.closedByNetd = after.closedByNetd - before.closedByNetd;
    }
    return phase;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int clients = 200;
    int seconds = 30;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0)
            clients = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    NetdProcess netd(NetdProcess::Options{});
    if (!netd.start()) {
        std::fprintf(stderr, "netd_load_benchmark: ravix-netd did not start: %s\n", qPrintable(netd.output()));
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
    std::printf("netd alone: resident %.1f MiB, proportional %.1f MiB, %d descriptors\n", mib(idle.residentKiB),
            mib(idle.proportionalKiB), idle.descriptors);
    const Phase alone = measure(client, netd, nullptr, seconds);
    std::printf("member alone: %.0f answers/s\n", alone.memberAnswersPerSecond);

    for (int round = 1; round <= rounds; ++round) {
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
        // The crowd's connections end in netd once it has read their closes: a second of the member alone.
        measure(client, netd, nullptr, 1);
        const auto after = ravix::test::processMemory(netd.pid());
        std::printf("netd as the crowd left: resident %.1f MiB, %d descriptors; a second later: resident %.1f MiB, "
                    "proportional %.1f MiB, %d descriptors\n",
                mib(leaving.residentKiB), leaving.descriptors, mib(after.residentKiB), mib(after.proportionalKiB),
                after.descriptors);
    }
    std::printf("netd memory: peak %.1f MiB\n", mib(ravix::test::processMemory(netd.pid()).peakKiB));
    manager->connection().stopVPNTunnel();
    return 0;
}
