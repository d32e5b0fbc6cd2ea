// Connect time and throughput of a tunnel through our stack (ravix-netd, ravix-tunnel, the engine
// adapter, backend_sim answering the connect loop) against openvpn run by hand with the same profile.
// Builds two network namespaces with an openvpn server (UDP, AES-256-GCM, a PKI made at run time) and
// an iperf3 server, measures one run of each and prints the figures and their ratios. Needs root.
//
//   sudo tunnel_benchmark [--seconds N]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/NetdClient.h"
#include "platform/netext/TunnelProviderManager.h"
#include "tests/support/e2e/BackendSimProcess.h"
#include "tests/support/e2e/E2ECommands.h"
#include "tests/support/e2e/NamespacePair.h"
#include "tests/support/e2e/OpenVPNServer.h"
#include "tests/support/e2e/RavixNetd.h"
#include "tests/support/e2e/TestPki.h"
#include "tests/support/e2e/TunnelProfiles.h"
#include "tunnel_provider/KeychainStorage.h"

namespace {

using namespace ravix::test;

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";
constexpr int kConnectTimeoutMs = 60'000;

void must(bool ok, const char* what, const QString& why)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + why.toStdString());
}

class Testbed
{
public:
    Testbed()
    {
        must(m_work.isValid(), "temporary folder", {});
        must(m_hosts.setUp(), "namespaces", m_hosts.error());
        must(m_pki.make(), "PKI", m_pki.error());
        m_server = std::make_unique<OpenVPNServer>(m_pki, m_hosts.server());
        OpenVPNServer::Options options;
        options.user = kUser;
        options.password = kPassword;
        options.keepalive = QStringLiteral("10 60");
        must(m_server->start(options), "openvpn server", m_server->error());
        m_iperf.start("ip", {"netns", "exec", m_hosts.server(), "iperf3", "-s"});
        m_iperf.waitForStarted();
    }

    ~Testbed()
    {
        m_manager.reset();
        m_client.reset();
        m_netd.reset();
        m_backend.reset();
        stopProcess(m_raw);
        stopProcess(m_iperf);
        m_server.reset();
        ravix::KeychainStorage().deleteOpenVPNStatus();
    }

    // openvpn by hand in the client namespace: from its start to "Initialization Sequence Completed".
    qint64 connectRaw()
    {
        const QString profile = m_work.path() + "/raw.ovpn";
        const QString auth = m_work.path() + "/raw.auth";
        writeFile(profile, OpenVPNServer::clientProfile(m_pki, OpenVPNTransport::Udp));
        writeFile(auth, QByteArray(kUser) + "\n" + kPassword + "\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_raw.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        m_raw.start("ip", {"netns", "exec", m_hosts.client(), "openvpn", "--config", profile, "--auth-user-pass", auth,
                                  "--dev", "rawtun0", "--dev-type", "tun"});
        QString log;
        const bool connected = waitFor(
                [&] {
                    log += QString::fromUtf8(m_raw.readAll());
                    return log.contains("Initialization Sequence Completed");
                },
                kConnectTimeoutMs);
        must(connected, "raw openvpn did not connect", log);
        return timer.elapsed();
    }

    void disconnectRaw() { stopProcess(m_raw); }

    // Our stack: from the start request to ravix-netd to the tunnel counted connected.
    qint64 connectOurs()
    {
        ravix::KeychainStorage().deleteOpenVPNStatus();
        m_backend = std::make_unique<BackendSimProcess>();
        must(m_backend->start(m_hosts.client()), "backend_sim", m_backend->error());
        must(m_backend->setConnectInfo("ovpn",
                     {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", kPassword},
                             {"cert", OpenVPNServer::clientProfile(m_pki, OpenVPNTransport::Udp).toStdString()}}),
                "set-connect-info", m_backend->error());
        const auto tokens = m_backend->issueTokens();
        must(tokens.has_value(), "issue-tokens", m_backend->error());
        handOverToken((*tokens)["refreshToken"].get<std::string>(), m_tokenKey);
        m_netd = std::make_unique<RavixNetd>(m_hosts.client(), m_backend->caFile());
        must(m_netd->start(), "ravix-netd", m_netd->error());
        m_client = std::make_unique<ravix::platform::NetdClient>(m_netd->socketPath());
        m_manager = saveTunnelProfile(*m_client, kSubID, m_backend->baseUrl(), m_tokenKey, {});

        QElapsedTimer timer;
        timer.start();
        ravix::platform::blockingWait(m_manager->connection().startVPNTunnel());
        const bool connected = waitFor(
                [&] { return m_manager->connection().status() == ravix::platform::VPNStatus::Connected; },
                kConnectTimeoutMs);
        must(connected, "our tunnel did not connect", m_netd->output());
        return timer.elapsed();
    }

    // iperf3 through whichever tunnel is up: received bits per second.
    double throughput(int seconds)
    {
        const auto result = run("ip", {"netns", "exec", m_hosts.client(), "iperf3", "-c", OpenVPNServer::kInnerAddress, "-t",
                                              QString::number(seconds), "-J"},
                (seconds + 30) * 1000);
        const auto json = nlohmann::json::parse(result.output.toStdString(), nullptr, false);
        must(result.exitCode == 0 && !json.is_discarded(), "iperf3", result.output);
        return json["end"]["sum_received"]["bits_per_second"].get<double>();
    }

private:
    QTemporaryDir m_work;
    NamespacePair m_hosts{QStringLiteral("bnch")};
    TestPki m_pki;
    QByteArray m_tokenKey = QByteArray(32, '\x42');
    std::unique_ptr<OpenVPNServer> m_server;
    QProcess m_iperf;
    QProcess m_raw;
    std::unique_ptr<BackendSimProcess> m_backend;
    std::unique_ptr<RavixNetd> m_netd;
    std::unique_ptr<ravix::platform::NetdClient> m_client;
    std::shared_ptr<ravix::platform::TunnelProviderManager> m_manager;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 5;
    const auto arguments = app.arguments();
    if (const auto i = arguments.indexOf("--seconds"); i >= 0 && i + 1 < arguments.size())
        seconds = std::max(1, arguments.at(i + 1).toInt());
    if (geteuid() != 0) {
        std::fprintf(stderr, "tunnel_benchmark: needs root (network namespaces, openvpn, ravix-netd)\n");
        return 2;
    }
    try {
        Testbed bed;
        const qint64 rawConnect = bed.connectRaw();
        const double rawRate = bed.throughput(seconds);
        bed.disconnectRaw();
        QThread::msleep(500);
        const qint64 ourConnect = bed.connectOurs();
        const double ourRate = bed.throughput(seconds);

        std::printf("connect (start to connected)  ravix %6lld ms   raw openvpn %6lld ms   ratio %.2f\n",
                static_cast<long long>(ourConnect), static_cast<long long>(rawConnect),
                rawConnect > 0 ? double(ourConnect) / double(rawConnect) : 0.0);
        const qint64 withoutWait = ourConnect - 3000; // the provider's fixed wait before its connect loop
        std::printf("  without the provider's fixed 3000 ms wait  ravix %6lld ms   ratio %.2f\n",
                static_cast<long long>(withoutWait), rawConnect > 0 ? double(withoutWait) / double(rawConnect) : 0.0);
        std::printf("throughput (iperf3, %d s)      ravix %8.1f Mbit/s   raw openvpn %8.1f Mbit/s   ratio %.2f\n", seconds,
                ourRate / 1e6, rawRate / 1e6, rawRate > 0 ? ourRate / rawRate : 0.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tunnel_benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
