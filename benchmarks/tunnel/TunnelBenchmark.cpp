// Connect time and throughput of a tunnel through our stack (ravix-netd, ravix-tunnel, the engine
// adapter, backend_sim answering the connect loop) against openvpn run by hand with the same profile.
// Builds two network namespaces with an openvpn server (UDP, AES-256-GCM, a PKI made at run time) and
// an iperf3 server, measures one run of each and prints the figures and their ratios. Needs root.
//
//   sudo tunnel_benchmark [--seconds N]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/NetdClient.h"
#include "platform/netext/TunnelProviderManager.h"
#include "tunnel_provider/KeychainStorage.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "tunnel_provider/ProviderConfig.h"

namespace {

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password";
constexpr int kConnectTimeoutMs = 60'000;

struct Command
{
    int exitCode = -1;
    QString output;
};

Command run(const QString& program, const QStringList& arguments, int timeoutMs = 60'000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, "timed out: " + program};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

void must(const Command& command, const char* what)
{
    if (command.exitCode != 0)
        throw std::runtime_error(std::string(what) + ": " + command.output.toStdString());
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(bytes);
    file.close();
    if (permissions != QFileDevice::Permissions{})
        file.setPermissions(permissions);
}

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

void stop(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    process->terminate();
    if (!process->waitForFinished(8000)) {
        process->kill();
        process->waitForFinished(3000);
    }
    process.reset();
}

class Testbed
{
public:
    Testbed()
    {
        if (!m_work.isValid())
            throw std::runtime_error("no temporary folder");
        const QString id = QString::number(QRandomGenerator::global()->bounded(0x10000), 16);
        m_serverNs = "rvx-bench-srv-" + id;
        m_clientNs = "rvx-bench-cli-" + id;
        m_clientVeth = "rvxbc" + id;
        const QString serverVeth = "rvxbs" + id;
        m_made = true;
        const std::vector<QStringList> steps = {
                {"netns", "add", m_serverNs},
                {"netns", "add", m_clientNs},
                {"link", "add", serverVeth, "netns", m_serverNs, "type", "veth", "peer", "name", m_clientVeth, "netns", m_clientNs},
                {"-n", m_serverNs, "addr", "add", "10.99.0.1/24", "dev", serverVeth},
                {"-n", m_clientNs, "addr", "add", "10.99.0.2/24", "dev", m_clientVeth},
                {"-n", m_serverNs, "link", "set", "lo", "up"},
                {"-n", m_clientNs, "link", "set", "lo", "up"},
                {"-n", m_serverNs, "link", "set", serverVeth, "up"},
                {"-n", m_clientNs, "link", "set", m_clientVeth, "up"},
        };
        for (const auto& step : steps)
            must(run("ip", step), "ip");
        makePki();
        startServer();
    }

    ~Testbed()
    {
        m_manager.reset();
        m_client.reset();
        for (auto* process : {&m_netd, &m_backend, &m_iperf, &m_server})
            stop(*process);
        if (m_made) {
            run("ip", {"netns", "del", m_clientNs});
            run("ip", {"netns", "del", m_serverNs});
        }
        ravix::KeychainStorage().deleteOpenVPNStatus();
    }

    QString path(const char* name) const { return m_work.path() + "/" + name; }

    QByteArray profile() const
    {
        return QStringLiteral("client\ndev tun\nproto udp\nremote 10.99.0.1 1194\nnobind\nremote-cert-tls server\n"
                              "verify-x509-name server name\ndata-ciphers AES-256-GCM\nauth-user-pass\nverb 3\n"
                              "<ca>\n%1</ca>\n<tls-crypt>\n%2</tls-crypt>\n")
                .arg(readFile(path("ca.crt")), readFile(path("tc.key")))
                .toUtf8();
    }

    // openvpn by hand in the client namespace: from its start to "Initialization Sequence Completed".
    qint64 connectRaw()
    {
        writeFile(path("raw.ovpn"), profile());
        writeFile(path("raw.auth"), QByteArray(kUser) + "\n" + kPassword + "\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_raw = std::make_unique<QProcess>();
        m_raw->setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        m_raw->start("ip", {"netns", "exec", m_clientNs, "openvpn", "--config", path("raw.ovpn"), "--auth-user-pass",
                                   path("raw.auth"), "--dev", "rawtun0", "--dev-type", "tun"});
        QString log;
        if (!waitFor(
                    [&] {
                        log += QString::fromUtf8(m_raw->readAll());
                        return log.contains("Initialization Sequence Completed");
                    },
                    kConnectTimeoutMs))
            throw std::runtime_error("raw openvpn did not connect:\n" + log.toStdString());
        return timer.elapsed();
    }

    void disconnectRaw() { stop(m_raw); }

    // Our stack: from the start request to ravix-netd to the tunnel counted connected.
    qint64 connectOurs()
    {
        startBackend();
        startNetd();
        ravix::OpenVPNConfig config(kSubID, std::nullopt, "RAVIX", "net.ravix.RAVIX", m_baseUrl, m_tokenKey,
                ravix::OSPlatform::macOS, true, false, 0, false);
        ravix::platform::TunnelProviderProtocol protocol;
        protocol.serverAddress = "10.99.0.1";
        protocol.providerBundleIdentifier = "net.ravix.RAVIX.systemextension";
        protocol.providerConfiguration = ravix::providerConfiguration(config);
        m_manager = std::make_shared<ravix::platform::TunnelProviderManager>(*m_client);
        m_manager->setLocalizedDescription(kSubID);
        m_manager->setEnabled(true);
        m_manager->setProtocolConfiguration(protocol);
        ravix::platform::blockingWait(m_manager->saveToPreferences());

        QElapsedTimer timer;
        timer.start();
        ravix::platform::blockingWait(m_manager->connection().startVPNTunnel());
        if (!waitFor([&] { return m_manager->connection().status() == ravix::platform::VPNStatus::Connected; }, kConnectTimeoutMs))
            throw std::runtime_error("our tunnel did not connect:\n" + QString::fromUtf8(m_netd->readAll()).toStdString());
        return timer.elapsed();
    }

    // iperf3 through whichever tunnel is up: received bits per second.
    double throughput(int seconds)
    {
        const auto result = run("ip", {"netns", "exec", m_clientNs, "iperf3", "-c", "10.8.0.1", "-t",
                                              QString::number(seconds), "-J"},
                (seconds + 30) * 1000);
        const auto json = nlohmann::json::parse(result.output.toStdString(), nullptr, false);
        if (result.exitCode != 0 || json.is_discarded())
            throw std::runtime_error("iperf3: " + result.output.toStdString());
        return json["end"]["sum_received"]["bits_per_second"].get<double>();
    }

private:
    void makePki()
    {
        const QString d = m_work.path();
        writeFile(d + "/server.ext",
                "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:server\n");
        must(run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                    "-days", "2", "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-subj", "/CN=Bench CA",
                                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                    "keyUsage=critical,keyCertSign,cRLSign"}),
                "CA");
        must(run("openssl", {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                    "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=server"}),
                "server key");
        must(run("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                                    "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out", d + "/server.crt"}),
                "server certificate");
        must(run("openvpn", {"--genkey", "tls-crypt", d + "/tc.key"}), "tls-crypt key");
    }

    void startServer()
    {
        const QString d = m_work.path();
        writeFile(d + "/verify.sh",
                QStringLiteral("#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = '%1' ] && [ \"$(sed -n 2p \"$1\")\" = '%2' ]\n")
                        .arg(kUser, kPassword)
                        .toUtf8(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(d + "/server.conf",
                QStringLiteral("dev tun\nproto udp\nlocal 10.99.0.1\nport 1194\nserver 10.8.0.0 255.255.255.0\n"
                               "topology subnet\nca %1/ca.crt\ncert %1/server.crt\nkey %1/server.key\ndh none\n"
                               "tls-crypt %1/tc.key\ndata-ciphers AES-256-GCM\nverify-client-cert none\n"
                               "username-as-common-name\nauth-user-pass-verify %1/verify.sh via-file\nscript-security 2\n"
                               "push \"dhcp-option DNS 10.8.0.1\"\npush \"route 10.8.0.128 255.255.255.128\"\n"
                               "keepalive 10 60\ndisable-dco\nverb 3\n")
                        .arg(d)
                        .toUtf8());
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->start("ip", {"netns", "exec", m_serverNs, "openvpn", "--config", d + "/server.conf"});
        QString log;
        if (!waitFor(
                    [&] {
                        log += QString::fromUtf8(m_server->readAll());
                        return log.contains("Initialization Sequence Completed");
                    },
                    15'000))
            throw std::runtime_error("openvpn server did not start:\n" + log.toStdString());
        m_iperf = std::make_unique<QProcess>();
        m_iperf->start("ip", {"netns", "exec", m_serverNs, "iperf3", "-s"});
        m_iperf->waitForStarted();
    }

    void startBackend()
    {
        const QString sim = m_work.path() + "/sim";
        nlohmann::json info = {{"ovpn", {{"sip", "10.99.0.1"}, {"aid", kUser}, {"apw", kPassword}, {"cert", profile().toStdString()}}}};
        writeFile(m_work.path() + "/connect-info.json", QByteArray::fromStdString(info.dump()));
        m_backend = std::make_unique<QProcess>();
        m_backend->setProcessChannelMode(QProcess::MergedChannels);
        m_backend->start("ip", {"netns", "exec", m_clientNs, binDir() + "/backend_sim", "--listen", "127.0.0.1:0",
                                       "--state-dir", sim, "--connect-info", m_work.path() + "/connect-info.json"});
        if (!waitFor([&] { return QFile::exists(sim + "/base-url"); }, 15'000))
            throw std::runtime_error("backend_sim did not start");
        m_baseUrl = readFile(sim + "/base-url").trimmed().toStdString();

        QLocalSocket control;
        control.connectToServer(sim + "/control.sock");
        if (!control.waitForConnected(3000))
            throw std::runtime_error("no backend_sim control socket");
        control.write(R"({"command":"issue-tokens"})" "\n");
        QByteArray line;
        while (!line.contains('\n') && control.waitForReadyRead(5000))
            line += control.readAll();
        const auto tokens = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (tokens.is_discarded() || !tokens.value("ok", false))
            throw std::runtime_error("issue-tokens: " + line.toStdString());
        ravix::KeychainStorage store;
        store.deleteOpenVPNStatus();
        store.initialize("RAVIX", "group.net.ravix.RAVIX", m_tokenKey, false);
        store.saveToken(tokens["refreshToken"].get<std::string>());
    }

    void startNetd()
    {
        writeFile(m_work.path() + "/resolv.conf", "nameserver 192.0.2.53\n");
        const QString socket = m_work.path() + "/netd.sock";
        m_netd = std::make_unique<QProcess>();
        m_netd->setProcessChannelMode(QProcess::MergedChannels);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RAVIX_BACKEND_CA_FILE", m_work.path() + "/sim/ca.pem");
        m_netd->setProcessEnvironment(environment);
        m_netd->start("nsenter", {"--net=/run/netns/" + m_clientNs, "--", binDir() + "/ravix-netd", "--socket", socket,
                                         "--state", m_work.path() + "/state", "--provider", binDir() + "/ravix-tunnel",
                                         "--resolv-conf", m_work.path() + "/resolv.conf", "--group", "0"});
        if (!waitFor(
                    [&] {
                        QLocalSocket probe;
                        probe.connectToServer(socket);
                        return probe.waitForConnected(50);
                    },
                    10'000))
            throw std::runtime_error("ravix-netd did not start");
        m_client = std::make_unique<ravix::platform::NetdClient>(socket);
    }

    static QString binDir() { return QCoreApplication::applicationDirPath(); }

    QTemporaryDir m_work;
    QString m_serverNs, m_clientNs, m_clientVeth;
    bool m_made = false;
    QByteArray m_tokenKey = QByteArray(32, '\x42');
    std::string m_baseUrl;
    std::unique_ptr<QProcess> m_server, m_iperf, m_raw, m_backend, m_netd;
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
