// The hosts of the demo. The "internet" namespace holds backend_sim (on the server address), an openvpn
// server and a strongSwan responder; the member's namespace holds ravix-netd with its providers and the
// charon it drives for IKEv2. backend_sim hands out both servers' credentials, so every service of its
// data set connects for real. Addresses exist only inside the two namespaces: the host's routes, DNS
// and firewall are never touched. Runs until SIGINT or SIGTERM and then removes everything it made.
//
//   demo_bed --state-dir DIR [--member-uid UID] [--member-group GID]
//
// Writes DIR/demo.env last (shell assignments; the ready marker): the member's namespace, the backend's
// address and certificate, netd's socket and the demo member's login.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/IKEv2Hosts.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/netd/NetdProcess.h"
#include "shared/BundleIdentifier.h"
#include "shared/KeychainStorage.h"
#include "shared/SharedStoreFolder.h"

namespace {

using namespace ravix::test;

constexpr char kVpnUser[] = "demo-vpn";
constexpr char kVpnPassword[] = "demo-vpn-password";
constexpr char kMemberId[] = "demo"; // backend_sim's member
constexpr char kMemberPassword[] = "demo-password";
constexpr char kOpenVPNSubnet[] = "10.9.0";     // apart from the responder's 10.8.0.0/24
constexpr char kBackendAddress[] = "10.99.0.3"; // on the VPN server's link, beside its 10.99.0.1

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void must(bool ok, const char* what, const QString& why)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + why.toStdString());
}

QString shellWord(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// `line` with its end, led by the time it is written unless it has a date of its own (netd's, openvpn's,
// charon's): every line of the demo's logs carries its time.
QByteArray stampedLine(const QString& line)
{
    static const QRegularExpression dated(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    QByteArray out = line.toUtf8() + '\n';
    if (!dated.match(line).hasMatch())
        out.prepend(
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")).toUtf8());
    return out;
}

// Each line of `text`, stamped; a last line without its end counts as a line.
QByteArray stampedLines(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QByteArray out;
    for (const QString& line : text.split(QLatin1Char('\n')))
        out += stampedLine(line);
    return out;
}

ravix::KeychainStorage::Location memberStore(uid_t memberUid)
{
    ravix::KeychainStorage::Location location;
    location.memberUid = memberUid;
    return location;
}

// Everything the demo runs, made in order and removed in reverse order.
class DemoBed
{
public:
    DemoBed(uid_t memberUid, const QString& memberGroup, const QString& logDir)
        : m_store(memberStore(memberUid))
        , m_storeFolder(QString::fromStdString(
                  ravix::SharedStoreFolder(m_store.baseFolder, std::to_string(memberUid), memberUid).path()))
        , m_storeFolderExisted(QFileInfo::exists(m_storeFolder))
    {
        // A "stop" of an earlier run would refuse every start. The folder the member's application shares
        // with the provider is made for the member.
        ravix::KeychainStorage(m_store).deleteOpenVPNStatus();
        must(m_hosts.setUp(), "namespaces and strongSwan", m_hosts.error());
        must(m_pki.make(), "PKI", m_pki.error());
        m_openvpn = std::make_unique<OpenVPNServer>(m_pki, m_hosts.serverNetns());
        OpenVPNServer::Options options;
        options.user = kVpnUser;
        options.password = kVpnPassword;
        options.subnet = kOpenVPNSubnet;
        options.keepalive = QStringLiteral("10 60");
        must(m_openvpn->start(options), "openvpn server", m_openvpn->error());

        // The backend is a host of its own beside the VPN server: while a tunnel is up, the server's
        // address answers only the engine.
        const CommandResult backendAddress = run(QStringLiteral("ip"),
                {QStringLiteral("-n"), m_hosts.serverNetns(), QStringLiteral("addr"), QStringLiteral("add"),
                        QString::fromLatin1(kBackendAddress) + QStringLiteral("/24"), QStringLiteral("dev"),
                        QStringLiteral("rvxike0")});
        must(backendAddress.exitCode == 0, "the backend's address", backendAddress.output);
        m_backend = std::make_unique<BackendSimProcess>();
        must(m_backend->start(m_hosts.serverNetns(), {},
                     QString::fromLatin1(kBackendAddress) + QStringLiteral(":0")),
                "backend_sim", m_backend->error());
        must(m_backend->setConnectInfo("ovpn",
                     {{"sip", m_hosts.serverAddress().toStdString()}, {"aid", kVpnUser},
                             {"apw", kVpnPassword},
                             {"cert",
                                     OpenVPNServer::clientProfile(m_pki, OpenVPNTransport::Udp)
                                             .toStdString()}}),
                "backend_sim connect info", m_backend->error());
        must(m_backend->setConnectInfo("ikev2",
                     {{"sip", m_hosts.serverAddress().toStdString()},
                             {"aid", m_hosts.username().toStdString()},
                             {"apw", m_hosts.password().toStdString()},
                             {"cert", m_hosts.serverCertificatePem().toStdString()}}),
                "backend_sim connect info", m_backend->error());

        // The member's folder under the machine-wide base: the member's application shares it with the
        // providers.
        m_netd = std::make_unique<NetdProcess>(NetdProcess::tunnelOptions(m_hosts.clientNetns(),
                m_backend->caFile(), QString(), m_hosts.clientViciSocket(), memberGroup));
        must(m_netd->start(), "ravix-netd", m_netd->output());
        if (!logDir.isEmpty()) {
            keepNetdLog(QDir(logDir).filePath(QStringLiteral("netd.log")));
            keepHostLogs(logDir);
        }
    }

    ~DemoBed()
    {
        // netd first: it takes its tunnels down while their servers still answer.
        m_netd.reset();
        m_hostLogTimer.stop();
        flushHostLogs(true);
        m_backend.reset();
        m_openvpn.reset();
        ravix::KeychainStorage(m_store).deleteOpenVPNStatus();
        if (!m_storeFolderExisted) {
            QDir folder(m_storeFolder);
            for (const char* name :
                    {ravix::KeychainStorage::kTokenFileName, ravix::KeychainStorage::kStatusFileName})
                folder.remove(QString::fromLatin1(name));
            QDir().rmdir(m_storeFolder); // only when nothing else is in it
        }
    }

    QByteArray environment() const
    {
        const QList<std::pair<const char*, QString>> values{
                {"RAVIX_DEMO_NETNS", m_hosts.clientNetns()},
                {"RAVIX_DEMO_INTERNET_NETNS", m_hosts.serverNetns()},
                {"RAVIX_DEMO_BACKEND_URL", QString::fromStdString(m_backend->baseUrl())},
                {"RAVIX_DEMO_BACKEND_CA", m_backend->caFile()},
                {"RAVIX_DEMO_NETD_SOCKET", m_netd->socketPath()},
                {"RAVIX_DEMO_MEMBER_ID", kMemberId},
                {"RAVIX_DEMO_MEMBER_PASSWORD", kMemberPassword},
        };
        QByteArray out;
        for (const auto& [name, value] : values)
            out += QByteArray(name) + '=' + shellWord(value).toUtf8() + '\n';
        return out;
    }

private:
    // netd's output, with its providers' and their engines', line by line into `path` (the member's to read).
    void keepNetdLog(const QString& path)
    {
        m_netdLog.setFileName(path);
        openLog(m_netdLog);
        if (!m_netd->output().isEmpty())
            m_netdLog.write(stampedLines(m_netd->output()));
        m_netdLog.flush();
        m_netd->watchOutput([this](const QString& line) {
            m_netdLog.write(stampedLine(line));
            m_netdLog.flush();
        });
    }

    // The servers' own output (backend_sim, the openvpn server, both charons), appended to a file each as it
    // grows (they print little): the member reads why the other side refused a connection.
    void keepHostLogs(const QString& logDir)
    {
        const std::pair<const char*, std::function<QString()>> sources[] = {
                {"backend_sim.log", [this] { return m_backend->output(); }},
                {"openvpn-server.log", [this] { return m_openvpn->output(); }},
                {"charon-client.log", [this] { return m_hosts.clientLog(); }},
                {"charon-server.log", [this] { return m_hosts.serverLog(); }},
        };
        for (const auto& [name, source] : sources) {
            auto file = std::make_unique<QFile>(QDir(logDir).filePath(QString::fromLatin1(name)));
            openLog(*file);
            m_hostLogs.push_back({std::move(file), source});
        }
        flushHostLogs(false);
        QObject::connect(&m_hostLogTimer, &QTimer::timeout, [this] { flushHostLogs(false); });
        m_hostLogTimer.start(1000);
    }

    // The whole lines each host printed since the last flush (`all`: and what it printed of its last).
    void flushHostLogs(bool all)
    {
        for (HostLog& log : m_hostLogs) {
            const QString text = log.source();
            const qsizetype end = all ? text.size() : text.lastIndexOf(QLatin1Char('\n')) + 1;
            if (end <= log.written)
                continue;
            log.file->write(stampedLines(text.mid(log.written, end - log.written)));
            log.file->flush();
            log.written = end;
        }
    }

    // A new file in the member's log folder, readable by all: never one that is there already (nor a link).
    static void openLog(QFile& file)
    {
        must(file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text), "a log file",
                file.fileName() + QStringLiteral(": ") + file.errorString());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther);
    }

    struct HostLog
    {
        std::unique_ptr<QFile> file;
        std::function<QString()> source; // everything the host printed so far
        qsizetype written = 0;
    };

    std::vector<HostLog> m_hostLogs;
    QTimer m_hostLogTimer;
    QFile m_netdLog; // declared before m_netd: netd's last lines reach it while netd goes
    ravix::KeychainStorage::Location m_store;
    QString m_storeFolder;
    bool m_storeFolderExisted;
    IKEv2Hosts m_hosts;
    TestPki m_pki;
    std::unique_ptr<OpenVPNServer> m_openvpn;
    std::unique_ptr<BackendSimProcess> m_backend;
    std::unique_ptr<NetdProcess> m_netd;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The hosts of the RAVIX demo (root; see scripts/demo)."));
    parser.addHelpOption();
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
            QStringLiteral("Where demo.env goes (required)."), QStringLiteral("DIR"));
    const QCommandLineOption groupOption(QStringLiteral("member-group"),
            QStringLiteral("Members of this group (name or number) may use ravix-netd."),
            QStringLiteral("GROUP"), QStringLiteral("0"));
    const QCommandLineOption uidOption(QStringLiteral("member-uid"),
            QStringLiteral("The member whose application runs in the demo."), QStringLiteral("UID"),
            QStringLiteral("0"));
    const QCommandLineOption logOption(QStringLiteral("log-dir"),
            QStringLiteral(
                    "Where the logs go: netd's (with its providers' and their engines') and the servers'."),
            QStringLiteral("DIR"));
    parser.addOptions({stateOption, uidOption, groupOption, logOption});
    parser.process(app);
    if (geteuid() != 0) {
        (void)std::fprintf(stderr,
                "demo_bed: needs root (network namespaces, openvpn, charon, ravix-netd)\n");
        return 2;
    }
    if (!parser.isSet(stateOption)) {
        (void)std::fprintf(stderr, "demo_bed: --state-dir is required\n");
        return 2;
    }
    const QString envFile = QDir(parser.value(stateOption)).filePath(QStringLiteral("demo.env"));

    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return 1;
    (void)std::signal(SIGTERM, onSignal);
    (void)std::signal(SIGINT, onSignal);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    std::unique_ptr<DemoBed> bed;
    try {
        bed = std::make_unique<DemoBed>(uid_t(parser.value(uidOption).toUInt()), parser.value(groupOption),
                parser.value(logOption));
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "demo_bed: %s\n", error.what());
        return 1;
    }
    QSaveFile file(envFile);
    const QByteArray environment = bed->environment();
    if (!file.open(QIODevice::WriteOnly) || file.write(environment) != environment.size() || !file.commit()) {
        (void)std::fprintf(stderr, "demo_bed: cannot write %s\n", qPrintable(envFile));
        return 1;
    }
    std::printf("demo_bed: ready\n%s", environment.constData());
    (void)std::fflush(stdout);

    const int status = app.exec();
    std::printf("demo_bed: stopping\n");
    (void)std::fflush(stdout);
    bed.reset();
    QFile::remove(envFile);
    return status;
}
