#include "platform/netext/netd/NetdDaemon.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <linux/netfilter.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/PrivateDirectory.h"
#include "platform/files/UniqueFd.h"
#include "platform/netext/netd/BlockHolderLink.h"
#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/netd/NetdServer.h"
#include "platform/netext/netd/NetdVerbs.h"
#include "platform/netext/netd/NftablesWatch.h"
#include "platform/netext/netd/TunnelCgroups.h"
#include "platform/netext/netd/TunnelIdentities.h"
#include "platform/netext/netd/dns/ResolvConfDnsBackend.h"
#include "platform/netext/netd/dns/ResolvedDnsBackend.h"
#include "platform/netext/netd/ikev2/IKEv2DnsJournal.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

namespace {

// Machine-wide, whatever --runtime says: every netd of the machine claims its tunnels' uids here. Beside
// the runtime folder, not in it: its sweep at start and the unit's removal of it at stop leave the claims
// alone, and a container that shares the machine's uids can share this folder too.
constexpr const char* kTunnelUidClaims = "/run/ravix-uid-claims";
constexpr const char* kProviderName = "ravix-tunnel";
constexpr const char* kIKEv2UpdownName = "ravix-ikev2-updown";
constexpr int kLockTries = 20; // a --lift-block holds the lock for a moment only

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop.
bool quitOnSignals(QCoreApplication& app, std::unique_ptr<QSocketNotifier>& notifier)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    (void)signal(SIGPIPE, SIG_IGN);
    return true;
}

// systemd-resolved forgets what was set for the link; nothing when resolved does not run.
void revertResolvedLink(int ifindex)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.resolve1"),
            QStringLiteral("/org/freedesktop/resolve1"), QStringLiteral("org.freedesktop.resolve1.Manager"),
            QStringLiteral("RevertLink"));
    call << ifindex;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qCInfo(lcNetd).noquote() << "RevertLink:" << reply.errorMessage();
}

void undoNetworkJournals(const QString& directory)
{
    PrivateDirectory::open(directory); // made when missing; throws when it is not root's own
    QDir folder(directory);
    for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            const Json journal =
                    Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
            if (journal.is_object())
                undoNetworkJournal(journal);
        }
        file.remove();
        qCInfo(lcNetd).noquote() << "removed the network settings of a tunnel left by an earlier run:"
                                 << name;
    }
}

// A backup that cannot be put back is reported and kept; the daemon still starts.
void restoreLeftResolvConf(const QString& backupPath)
{
    try {
        restoreResolvConfBackup(backupPath);
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "resolv.conf left by an earlier run not restored:" << error.what();
    }
    if (const int left = removeLeftPreparedBackups(backupPath))
        qCInfo(lcNetd) << "removed" << left << "resolv.conf backups prepared by an earlier run";
}

// Every descriptor the hard limit allows: connections are bounded by netd itself (NetdServer).
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qCWarning(lcNetd) << "cannot raise the descriptor limit:" << std::strerror(errno);
}

// Another program that removes or changes one of `tables` (a firewall's reload: `nft flush ruleset`)
// has `putBack` put it back at once; null, with a warning, where nftables' changes cannot be followed.
std::unique_ptr<NftablesWatch> watchTables(std::vector<std::string> tables,
        std::function<void(const std::string& what)> putBack, std::vector<std::uint8_t> families = {})
{
    std::string error = "the port of netd's nftables socket is not known";
    std::unique_ptr<NftablesWatch> watch;
    const QString names = QString::fromStdString(tables.front());
    if (const std::uint32_t port = nftablesPort())
        watch = NftablesWatch::open(std::move(tables), port, error, std::move(families));
    if (!watch) {
        qCWarning(lcNetd).noquote() << "the table" << names
                                    << "is not watched, so a program that removes it opens the block until "
                                       "the next change:"
                                    << QString::fromStdString(error);
        return nullptr;
    }
    QObject::connect(watch.get(), &NftablesWatch::changedByOther, watch.get(),
            [putBack = std::move(putBack)](const NftablesChange& change) { putBack(describe(change)); });
    return watch;
}

// What the service runs with, from its command line; nullopt, logged, where it must not start.
std::optional<NetdOptions> serviceOptions(const NetdCommandLine& line)
{
    NetdOptions options;
    options.socketPath = line.socket;
    options.stateDirectory = line.state;
    options.group = resolveGroup(line.group);
    if (!options.group)
        qCWarning(lcNetd).noquote() << "group" << line.group << "does not exist; only root may connect";
    options.version = QStringLiteral(RAVIX_VERSION);
    options.viciSocketPath = line.viciSocket;
    const QString here = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    auto& environment = options.environment;
    environment.providerPath = line.provider.isEmpty() ? here + "/" + kProviderName
                                                       : QFileInfo(line.provider).absoluteFilePath();
    environment.storeBaseFolder = QFileInfo(line.storeBase).absoluteFilePath();
    environment.runtimeBase = QFileInfo(line.runtime).absoluteFilePath();
    // The providers look names up behind the same resolver as the machine's DNS is managed.
    if (!line.resolvConf.isEmpty())
        environment.providerArguments << "--resolv-conf" << line.resolvConf;
    if (!line.resolverUpstream.isEmpty())
        environment.providerArguments << "--resolver-upstream" << line.resolverUpstream;
    environment.stopGrace = line.stopGrace;
    environment.firstRestartDelay = line.firstRestartDelay;
    environment.messageTimeout = line.messageTimeout;
    options.frameDeadline = line.frameDeadline;
    const QString resolvConf = line.resolvConf;
    const QString state = line.state;
    environment.journalDirectory = state + "/network";
    environment.makeConfigurator = [] { return makeNetlinkConfigurator(); };
    environment.makeDns = [resolvConf, state] { return makeDnsBackend(resolvConf, state); };
    // IKEv2 keeps its resolv.conf backup apart, so that it never overwrites the tunnels' one.
    const QString ikev2DnsState = state + "/ikev2-dns";
    options.makeIKEv2Dns = [resolvConf, ikev2DnsState] { return makeDnsBackend(resolvConf, ikev2DnsState); };
    options.ikev2DnsJournalDirectory = ikev2DnsState;
    const QFileInfo updownHelper(here + "/" + kIKEv2UpdownName);
    if (updownHelper.isFile() && updownHelper.isExecutable())
        options.ikev2UpdownHelper = updownHelper.absoluteFilePath();
    else
        qCWarning(lcNetd).noquote() << kIKEv2UpdownName
                                    << "is not installed: IKEv2 does not apply received DNS";
    environment.providerGroup = resolveGroup(line.tunnelGroup);
    if (environment.providerGroup == gid_t(0))
        environment.providerGroup.reset(); // root's group would let all of root's traffic out
    if (line.providersAsRoot) {
        qCWarning(lcNetd) << "providers run as root";
        return options;
    }
    if (!environment.providerGroup) {
        qCCritical(lcNetd).noquote() << "group" << line.tunnelGroup << "does not exist or is root's";
        return std::nullopt; // a provider never runs as root by mistake
    }
    try {
        environment.providerFilter = std::make_shared<const sandbox::SystemCallFilter>(
                sandbox::SystemCallFilter::forProgram(sandbox::SystemCallFilter::Program::Provider));
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << error.what();
        return std::nullopt; // never a provider without its filter
    }
    return options;
}

// The machine's block, and IKEv2's IPv6 block, as the service holds them.
struct Blocks
{
    std::shared_ptr<KillSwitchTable> killSwitch; // null: --no-kill-switch
    std::shared_ptr<IPv6Block> ipv6;
    std::unique_ptr<BlockHolderLink> holder;
    std::unique_ptr<NftablesWatch> killSwitchWatch;
    std::unique_ptr<NftablesWatch> ipv6Watch;
};

Blocks makeBlocks(const NetdCommandLine& line, NetdOptions& options)
{
    Blocks blocks;
    if (line.noKillSwitch) {
        qCWarning(lcNetd) << "kill switch off: traffic outside the tunnels is never blocked";
        return blocks;
    }
    if (!options.environment.providerGroup)
        qCWarning(lcNetd).noquote() << "group" << line.tunnelGroup
                                    << "does not exist or is root's: profiles that include all networks "
                                       "cannot start";
    // First of all nftables' work: the socket that owns the block's copy may be an earlier daemon's.
    blocks.holder = std::make_unique<BlockHolderLink>(QFile::encodeName(line.blockHolder).toStdString());
    blocks.holder->start();
    blocks.killSwitch = std::make_shared<KillSwitchTable>(options.environment.providerGroup,
            KillSwitchTable::Runner(), [] { return readLinkState(); });
    blocks.killSwitch->keepOwnedCopy();
    options.environment.makeKillSwitch = [table = blocks.killSwitch] { return table->makeHold(); };
    blocks.ipv6 = std::make_shared<IPv6Block>();
    blocks.ipv6->keepOwnedCopy();
    options.blockIKEv2IPv6 = [ipv6 = blocks.ipv6](bool blocked, const std::vector<std::string>& servers) {
        ipv6->set(blocked, servers);
    };
    return blocks;
}

// What providers of a daemon that died left: their processes, folders (profiles, keys, sockets), the
// device.
void clearLeftTunnels(NetdServer& server, const NetdOptions& options)
{
    const gid_t tunnelGroup = *options.environment.providerGroup;
    sandbox::ensureRuntimeBase(options.environment.runtimeBase);
    sandbox::allowTunDevice(tunnelGroup);
    sandbox::ensureMemberBase(options.environment.storeBaseFolder, tunnelGroup);
    sandbox::TunnelCgroups cgroups = sandbox::TunnelCgroups::detect();
    qCInfo(lcNetd).noquote() << "tunnel control groups below:" << QString::fromStdString(cgroups.describe());
    for (const std::string& missing : cgroups.missing())
        qCWarning(lcNetd).noquote() << "tunnel control groups:" << QString::fromStdString(missing);
    auto identities =
            std::make_shared<sandbox::TunnelIdentities>(tunnelGroup, kTunnelUidClaims, std::move(cgroups),
                    QStringList{options.environment.storeBaseFolder, options.environment.runtimeBase});
    if (const int left = identities->endUnclaimed())
        qCInfo(lcNetd) << "ended the processes of" << left << "tunnel uids left by an earlier run";
    identities->removeLeftRuntimeFolders(options.environment.runtimeBase);
    sandbox::removeTunDevice(options.environment.tunnelDevice.toStdString());
    server.setTunnelIdentities(std::move(identities));
}

// Leftovers of a daemon that died with a tunnel up. A block it left stays until the on-demand tunnels
// hold it again.
void clearLeftovers(NetdServer& server, const NetdOptions& options, bool providersAsRoot)
{
    PrivateDirectory::open(options.ikev2DnsJournalDirectory);
    revertJournalledDns(options.ikev2DnsJournalDirectory, revertResolvedLink);
    restoreLeftResolvConf(resolvConfBackupPath(options.ikev2DnsJournalDirectory));
    restoreLeftResolvConf(resolvConfBackupPath(options.stateDirectory));
    undoNetworkJournals(options.environment.journalDirectory);
    if (!providersAsRoot)
        clearLeftTunnels(server, options);
    server.removeIKEv2Leftovers();
}

// Follows the links (on-demand rules, the kill switch's local networks) and the blocks' tables.
void watchAround(NetdServer& server, Blocks& blocks, const QString& systemBus)
{
    server.setSleepMonitor(makeLogindSleepMonitor(systemBus));
    QString monitorError;
    std::unique_ptr<NetworkMonitor> monitor = makeRtnetlinkNetworkMonitor(monitorError);
    if (!monitor)
        qCWarning(lcNetd) << "no rtnetlink socket; on-demand tunnels do not follow the network:"
                          << monitorError;
    else if (blocks.killSwitch)
        QObject::connect(monitor.get(), &NetworkMonitor::changed, monitor.get(),
                [table = blocks.killSwitch] { table->refreshLocalNetworks(); });
    server.setNetworkMonitor(std::move(monitor));
    if (!blocks.killSwitch)
        return;
    blocks.killSwitchWatch = watchTables({kKillSwitchTable, kOwnedKillSwitchTable},
            [table = blocks.killSwitch](const std::string& what) { table->putBack(what); },
            {NFPROTO_INET, NFPROTO_NETDEV});
    blocks.ipv6Watch = watchTables({kIPv6BlockTable, kOwnedIPv6BlockTable},
            [ipv6 = blocks.ipv6](const std::string& what) { ipv6->putBack(what); });
}

// The service's stop: a wanted on-demand tunnel keeps the block for the next start; the tunnels end.
void stopService(NetdServer& server, const Blocks& blocks, const NetdOptions& options, bool providersAsRoot)
{
    if (blocks.killSwitch && server.wantsBlockAcrossRestart()) {
        // Nothing leaves in the clear until the next start holds the block again. `ravix-netd
        // --lift-block` removes it when the service is stopped for good.
        blocks.killSwitch->keepInKernel();
        qCWarning(lcNetd) << "kill switch kept for the next start (an on-demand tunnel is wanted): "
                             "traffic stays blocked until ravix-netd runs again or "
                             "`ravix-netd --lift-block` lifts it";
    }
    server.shutdown();
    if (!providersAsRoot) {
        // The providers were just killed; their engines let go of the device as they die. It must not
        // outlive the service (after a removal there is no next start to sweep it).
        const std::string device = options.environment.tunnelDevice.toStdString();
        for (int attempt = 0; attempt < 100 && !sandbox::removeTunDevice(device); ++attempt)
            ::usleep(50'000);
    }
}

} // namespace

int runNetdDaemon(const NetdCommandLine& line)
{
    raiseDescriptorLimit();
    if (geteuid() != 0)
        qCWarning(lcNetd) << "not running as root: network settings will fail";
    std::optional<NetdOptions> options = serviceOptions(line);
    if (!options)
        return 1;
    std::unique_ptr<QSocketNotifier> signalWatch;
    if (!quitOnSignals(*QCoreApplication::instance(), signalWatch))
        return 1;
    try {
        PrivateDirectory::open(options->stateDirectory); // made when missing; throws when not root's own
        const UniqueFd daemonLock = takeDaemonLock(options->stateDirectory, kLockTries);
        if (!daemonLock.isValid()) {
            qCCritical(lcNetd).noquote() << "another ravix-netd runs with" << options->stateDirectory;
            return 1;
        }
        Blocks blocks = makeBlocks(line, *options);
        NetdServer server(*options);
        clearLeftovers(server, *options, line.providersAsRoot);
        if (blocks.ipv6)
            blocks.ipv6->set(false); // the IKEv2 tunnel of a daemon that died is gone
        server.listen();
        watchAround(server, blocks, line.systemBus);
        server.startOnDemand();
        if (blocks.killSwitch && !blocks.killSwitch->isHeld())
            removeKillSwitchTable(); // no tunnel wants the block that was left
        const int status = QCoreApplication::exec();
        stopService(server, blocks, *options, line.providersAsRoot);
        qCInfo(lcNetd) << "stopped";
        return status;
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "ravix-netd:" << error.what();
        return 1;
    }
}

} // namespace ravix::platform
