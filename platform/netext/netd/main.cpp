#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <grp.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/Log.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/netd/ikev2/IKEv2DnsJournal.h"
#include "platform/netext/netd/BootBlock.h"
#include "platform/netext/netd/NetdAdminCommand.h"
#include "platform/netext/netd/NetdServer.h"
#include "platform/netext/netd/NftablesWatch.h"
#include "platform/netext/netd/dns/ResolvConfDnsBackend.h"
#include "platform/netext/netd/dns/ResolvedDnsBackend.h"

using namespace ravix::platform;

namespace {

constexpr const char* kDefaultSocket = "/run/ravix-netd.sock";
constexpr const char* kDefaultState = "/var/lib/ravix-netd";
constexpr const char* kDefaultGroup = "ravix";
constexpr const char* kDefaultTunnelGroup = "ravix-tunnel";
constexpr const char* kDefaultRuntime = "/run/ravix";
// Machine-wide, whatever --runtime says: every netd of the machine claims its tunnels' uids here. Beside
// the runtime folder, not in it: its sweep at start and the unit's removal of it at stop leave the claims
// alone, and a container that shares the machine's uids can share this folder too.
constexpr const char* kTunnelUidClaims = "/run/ravix-uid-claims";
constexpr const char* kDefaultMemberStore = "/var/lib/ravix-members";
constexpr const char* kProviderName = "ravix-tunnel";
constexpr const char* kIKEv2UpdownName = "ravix-ikev2-updown";

int signalPipe[2] = {-1, -1};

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

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

std::optional<gid_t> resolveGroup(const QString& value)
{
    bool isNumber = false;
    const uint number = value.toUInt(&isNumber);
    if (isNumber)
        return static_cast<gid_t>(number);
    if (const group* entry = getgrnam(value.toLocal8Bit().constData()))
        return entry->gr_gid;
    return std::nullopt;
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

// Another program that removes or changes the block's table (a firewall's reload: `nft flush ruleset`)
// gets it back at once; null, with a warning, where nftables' changes cannot be followed.
std::unique_ptr<NftablesWatch> watchTable(const std::shared_ptr<KillSwitchTable>& killSwitch)
{
    std::string error = "the port of netd's nftables socket is not known";
    std::unique_ptr<NftablesWatch> watch;
    if (const std::uint32_t port = nftablesPort())
        watch = NftablesWatch::open({kKillSwitchTable, kOwnedKillSwitchTable}, port, error);
    if (!watch) {
        qCWarning(lcNetd).noquote() << "kill switch: its table is not watched, so a program that removes it "
                                       "opens the block until the next change:"
                                    << QString::fromStdString(error);
        return nullptr;
    }
    QObject::connect(watch.get(), &NftablesWatch::changedByOther, watch.get(),
            [killSwitch](const NftablesChange& change) { killSwitch->putBack(describe(change)); });
    return watch;
}

// netd holds this lock on a file of its state folder for its whole life: --lift-block knows from it for
// certain whether a daemon runs, and a second daemon never runs over the first one's state.
constexpr const char* kLockFile = "netd.lock";
constexpr int kLockTries = 20; // a --lift-block holds it for a moment only
constexpr std::chrono::milliseconds kLockRetry{50};

// The lock of the daemon of `stateDirectory`, taken; invalid when another process holds it.
UniqueFd takeDaemonLock(const QString& stateDirectory, int tries)
{
    const QByteArray path = QFile::encodeName(stateDirectory + "/" + kLockFile);
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid())
        throw FileError("open", path.toStdString(), errno);
    for (int attempt = 1; ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
        if (errno != EWOULDBLOCK || attempt >= tries)
            return UniqueFd();
        std::this_thread::sleep_for(kLockRetry);
    }
    return fd;
}

// An administrator's verb says its outcome on the terminal itself (stdout, a refusal or failure on
// stderr); the journal, where one runs, keeps the log's lines of what it changed.
void printOutcomeOnly()
{
    LogRouting routing = detectLogRouting();
    routing.toStderr = false;
    // Run by the unit (ExecStopPost), what it prints reaches the journal already.
    if (isJournalStream(std::getenv("JOURNAL_STREAM"), STDOUT_FILENO))
        routing.journalSocket.clear();
    setLogRouting(routing);
}

// The --lift-block verb: only for a stopped service, whose table no daemon will take back.
int liftBlock(const QString& stateDirectory)
{
    printOutcomeOnly();
    UniqueFd lock;
    if (QFileInfo(stateDirectory).isDir()) {
        try {
            lock = takeDaemonLock(stateDirectory, 1);
        } catch (const FileError& error) {
            (void)std::fprintf(stderr, "cannot tell whether ravix-netd runs: %s\n", error.what());
            return 1;
        }
        if (!lock.isValid()) {
            const QByteArray path = QFile::encodeName(stateDirectory);
            (void)std::fprintf(stderr,
                    "ravix-netd runs with %s and holds its kill switch: nothing lifted. Stop it first "
                    "(systemctl stop ravix-netd), or stop its tunnel (ravix-netd list, ravix-netd stop "
                    "ID).\n",
                    path.constData());
            qCWarning(lcNetd).noquote() << "--lift-block refused: ravix-netd runs with" << stateDirectory;
            return 1;
        }
    }
    // Whether the block's table is there; nullopt, with the reason printed, when nftables cannot say. A
    // daemon that starts meanwhile waits for the lock.
    const auto tableHeld = []() -> std::optional<bool> {
        try {
            return killSwitchTableInKernel();
        } catch (const std::exception& error) {
            (void)std::fprintf(stderr, "cannot read the firewall: %s\n", error.what());
            return std::nullopt;
        }
    };
    const std::optional<bool> held = tableHeld();
    if (!held)
        return 1;
    if (!*held) {
        (void)std::printf("no kill switch in place: nothing to lift\n");
        return 0;
    }
    removeKillSwitchTable();
    const std::optional<bool> left = tableHeld();
    if (left.value_or(true)) {
        (void)std::fprintf(stderr, "the kill switch (nftables table inet %s) could not be removed\n",
                kKillSwitchTable);
        return 1;
    }
    (void)std::printf("kill switch lifted: traffic outside the tunnel flows again\n");
    qCInfo(lcNetd) << "kill switch lifted by --lift-block";
    return 0;
}

// The --block-from-boot verb, run before the network comes up: the block that ravix-netd's on-demand
// tunnels will hold once it runs, without the local networks it lets out then (the links have none yet).
int blockFromBoot(const QString& stateDirectory, const QString& tunnelGroup)
{
    printOutcomeOnly();
    std::vector<std::string> wanting;
    std::vector<uid_t> unread;
    try {
        // Before the daemon's first start there is no folder, and no profile.
        if (QFileInfo(stateDirectory + "/profiles").isDir()) {
            const ProfileStore store(stateDirectory);
            wanting = profilesWantingBlockFromBoot(store, unread);
        }
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "profiles not read: %s\n", error.what());
    }
    for (const uid_t uid : unread)
        (void)std::fprintf(stderr, "the profiles of uid %u do not read; ravix-netd does not start them\n",
                uid);
    if (wanting.empty()) {
        (void)std::printf("no on-demand profile includes all networks: no block from boot\n");
        return 0;
    }
    const std::optional<gid_t> group = resolveGroup(tunnelGroup);
    if (!group || *group == 0) {
        const QByteArray name = tunnelGroup.toLocal8Bit();
        (void)std::fprintf(stderr, "group %s does not exist or is root's: no block from boot\n",
                name.constData());
        return 1;
    }
    const auto table = std::make_shared<KillSwitchTable>(group);
    const std::unique_ptr<KillSwitch> hold = table->makeHold();
    try {
        hold->enable(KillSwitchRules{});
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "the block from boot is not in place: %s\n", error.what());
        return 1;
    }
    table->keepInKernel(); // for ravix-netd to adopt: the hold's end leaves the table
    std::string ids;
    for (const std::string& id : wanting)
        ids += (ids.empty() ? "" : ", ") + id;
    (void)std::printf(
            "kill switch on from boot until the tunnel is up (on-demand profiles of all networks: %s)\n",
            ids.c_str());
    return 0;
}

#if defined(__GLIBC__)
// The allocator's per-thread cache holds freed chunks that malloc_trim cannot give back: after a crowd of
// clients they pin pages all over the heap that the crowd grew. netd keeps it at 2 chunks a size instead
// of 7 (none at all left less still, but cost the member's answers while a crowd is served). The setting
// is read only when a program starts, so netd starts itself once more with it. Its children get the
// environment netd was given.
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kSmallAllocatorCache = "glibc.malloc.tcache_count=2";
constexpr const char* kTunablesGiven = "RAVIX_NETD_TUNABLES_GIVEN"; // "-" when there were none

void startWithSmallAllocatorCache(char** argv)
{
    if (const char* given = std::getenv(kTunablesGiven)) {
        // Started again: the setting holds, the environment goes back to what it was.
        if (std::strcmp(given, "-") == 0)
            ::unsetenv(kTunables);
        else
            ::setenv(kTunables, given, 1);
        ::unsetenv(kTunablesGiven);
        return;
    }
    const char* tunables = std::getenv(kTunables);
    const std::string given = tunables ? tunables : "";
    const std::string wanted = given.empty() ? kSmallAllocatorCache : given + ":" + kSmallAllocatorCache;
    ::setenv(kTunablesGiven, tunables ? tunables : "-", 1);
    ::setenv(kTunables, wanted.c_str(), 1);
    // The program's own path, so that it keeps its name (the exec of /proc/self/exe would be "exe").
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0) {
        self[length] = '\0';
        ::execv(self, argv);
    }
    // Not started again: netd runs with the allocator's own cache.
    ::unsetenv(kTunablesGiven);
    if (tunables)
        ::setenv(kTunables, given.c_str(), 1);
    else
        ::unsetenv(kTunables);
}
#endif

} // namespace

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    startWithSmallAllocatorCache(argv);
#endif
    QCoreApplication app(argc, argv);
    Log::installQtMessageHandler(); // the journal, or stderr where none runs
    QCoreApplication::setApplicationName(QStringLiteral("ravix-netd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RAVIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("RAVIX tunnel service (runs as root)"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption socketOption("socket", "Listen on this Unix socket.", "path", kDefaultSocket);
    const QCommandLineOption stateOption("state", "Keep profiles and backups in this folder.", "dir",
            kDefaultState);
    const QCommandLineOption groupOption("group", "Members of this group may use the service.", "name|gid",
            kDefaultGroup);
    const QCommandLineOption providerOption("provider", "Tunnel provider executable (tests only).", "path");
    const QCommandLineOption resolvConfOption("resolv-conf", "Manage DNS through this resolv.conf file.",
            "path");
    const QCommandLineOption graceOption("stop-grace-ms", "Time a provider gets to stop before it is killed.",
            "ms", "5000");
    const QCommandLineOption backoffOption("restart-delay-ms", "First on-demand restart delay.", "ms",
            "1000");
    const QCommandLineOption messageOption("message-timeout-ms", "Time a provider gets to answer a message.",
            "ms", "8000");
    const QCommandLineOption viciOption("vici-socket",
            "charon's vici socket for IKEv2 (default: the system charon).", "path");
    const QCommandLineOption systemBusOption("system-bus",
            "D-Bus address where logind is asked about sleep (tests only).", "address");
    const QCommandLineOption tunnelGroupOption("tunnel-group",
            "Providers and their engines run in this group; the kill switch lets its traffic out.",
            "name|gid", kDefaultTunnelGroup);
    const QCommandLineOption noKillSwitchOption("no-kill-switch",
            "Never block traffic outside a tunnel (tests in the machine's own network only).");
    const QCommandLineOption storeBaseOption("store-base",
            "Base folder of the members' token and status folders.", "dir", kDefaultMemberStore);
    const QCommandLineOption providersAsRootOption("providers-as-root",
            "Providers run as root, without an identity of their own and without a system-call filter "
            "(tests with a stand-in provider only).");
    const QCommandLineOption runtimeOption("runtime", "Base folder of the providers' runtime folders.", "dir",
            kDefaultRuntime);
    const QCommandLineOption liftBlockOption("lift-block",
            "Remove the kill switch a stopped daemon left for its next start, and exit (the service is "
            "stopped "
            "for good). Refused while a daemon runs with --state.");
    const QCommandLineOption blockFromBootOption("block-from-boot",
            "Put the kill switch in place when a stored on-demand profile includes all networks, and exit "
            "(before the network comes up; the service adopts it).");
    const QCommandLineOption resolverUpstreamOption("resolver-upstream",
            "The upstream list of the stub resolver that resolv.conf names (tests only).", "path");
    const QCommandLineOption frameOption("frame-timeout-ms",
            "Time a client gets to send a frame it has begun.", "ms", "10000");
    parser.addOptions({socketOption, stateOption, groupOption, providerOption, resolvConfOption, graceOption,
            backoffOption, messageOption, viciOption, systemBusOption, tunnelGroupOption, noKillSwitchOption,
            storeBaseOption, providersAsRootOption, runtimeOption, liftBlockOption, frameOption,
            resolverUpstreamOption, blockFromBootOption});
    parser.addPositionalArgument("command",
            "Ask the running service instead of being it: list (every member's tunnels, as root), stop ID, "
            "remove ID.",
            "[list | stop ID | remove ID]");
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        printOutcomeOnly();
        return runNetdAdminCommand(parser.value(socketOption), parser.positionalArguments());
    }

    raiseDescriptorLimit();

    if (parser.isSet(liftBlockOption))
        return liftBlock(parser.value(stateOption));
    if (parser.isSet(blockFromBootOption))
        return blockFromBoot(parser.value(stateOption), parser.value(tunnelGroupOption));

    if (geteuid() != 0)
        qCWarning(lcNetd) << "not running as root: network settings will fail";

    NetdOptions options;
    options.socketPath = parser.value(socketOption);
    options.stateDirectory = parser.value(stateOption);
    options.group = resolveGroup(parser.value(groupOption));
    if (!options.group)
        qCWarning(lcNetd).noquote() << "group" << parser.value(groupOption)
                                    << "does not exist; only root may connect";
    options.version = QStringLiteral(RAVIX_VERSION);
    options.viciSocketPath = parser.value(viciOption);
    options.environment.providerPath = parser.isSet(providerOption)
            ? QFileInfo(parser.value(providerOption)).absoluteFilePath()
            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/" + kProviderName;
    options.environment.storeBaseFolder = QFileInfo(parser.value(storeBaseOption)).absoluteFilePath();
    options.environment.runtimeBase = QFileInfo(parser.value(runtimeOption)).absoluteFilePath();
    // The providers look names up behind the same resolver as the machine's DNS is managed.
    if (parser.isSet(resolvConfOption))
        options.environment.providerArguments << "--resolv-conf" << parser.value(resolvConfOption);
    if (parser.isSet(resolverUpstreamOption))
        options.environment.providerArguments << "--resolver-upstream"
                                              << parser.value(resolverUpstreamOption);
    options.environment.stopGrace = std::chrono::milliseconds(parser.value(graceOption).toLongLong());
    options.environment.firstRestartDelay =
            std::chrono::milliseconds(std::max(100LL, parser.value(backoffOption).toLongLong()));
    options.environment.messageTimeout =
            std::chrono::milliseconds(std::max(100LL, parser.value(messageOption).toLongLong()));
    options.frameDeadline =
            std::chrono::milliseconds(std::max(100LL, parser.value(frameOption).toLongLong()));
    const QString resolvConf = parser.value(resolvConfOption);
    const QString state = options.stateDirectory;
    options.environment.journalDirectory = options.stateDirectory + "/network";
    options.environment.makeConfigurator = [] { return makeNetlinkConfigurator(); };
    options.environment.makeDns = [resolvConf, state] { return makeDnsBackend(resolvConf, state); };
    // IKEv2 keeps its resolv.conf backup apart, so that it never overwrites the tunnels' one.
    const QString ikev2DnsState = state + "/ikev2-dns";
    options.makeIKEv2Dns = [resolvConf, ikev2DnsState] { return makeDnsBackend(resolvConf, ikev2DnsState); };
    options.ikev2DnsJournalDirectory = ikev2DnsState;
    const QFileInfo updownHelper(
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + "/" + kIKEv2UpdownName);
    if (updownHelper.isFile() && updownHelper.isExecutable())
        options.ikev2UpdownHelper = updownHelper.absoluteFilePath();
    else
        qCWarning(lcNetd).noquote() << kIKEv2UpdownName
                                    << "is not installed: IKEv2 does not apply received DNS";
    options.environment.providerGroup = resolveGroup(parser.value(tunnelGroupOption));
    if (options.environment.providerGroup == gid_t(0))
        options.environment.providerGroup.reset(); // root's group would let all of root's traffic out
    const bool providersAsRoot = parser.isSet(providersAsRootOption);
    if (providersAsRoot) {
        qCWarning(lcNetd) << "providers run as root";
    } else if (!options.environment.providerGroup) {
        qCCritical(lcNetd).noquote() << "group" << parser.value(tunnelGroupOption)
                                     << "does not exist or is root's";
        return 1; // a provider never runs as root by mistake
    } else {
        try {
            options.environment.providerFilter = std::make_shared<const sandbox::SystemCallFilter>(
                    sandbox::SystemCallFilter::forProgram(sandbox::SystemCallFilter::Program::Provider));
        } catch (const std::exception& error) {
            qCCritical(lcNetd) << error.what();
            return 1; // never a provider without its filter
        }
    }
    std::shared_ptr<KillSwitchTable> killSwitch;
    if (parser.isSet(noKillSwitchOption)) {
        qCWarning(lcNetd) << "kill switch off: traffic outside the tunnels is never blocked";
    } else {
        if (!options.environment.providerGroup)
            qCWarning(lcNetd).noquote()
                    << "group" << parser.value(tunnelGroupOption)
                    << "does not exist or is root's: profiles that include all networks cannot start";
        killSwitch = std::make_shared<KillSwitchTable>(options.environment.providerGroup,
                KillSwitchTable::Runner(), [] { return readLinkNetworks(); });
        killSwitch->keepOwnedCopy();
        options.environment.makeKillSwitch = [killSwitch] { return killSwitch->makeHold(); };
        options.blockIKEv2IPv6 = [](bool blocked) { setIPv6Blocked(blocked); };
    }

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    (void)signal(SIGPIPE, SIG_IGN);

    try {
        PrivateDirectory::open(options.stateDirectory); // made when missing; throws when not root's own
        const UniqueFd daemonLock = takeDaemonLock(options.stateDirectory, kLockTries);
        if (!daemonLock.isValid()) {
            qCCritical(lcNetd).noquote() << "another ravix-netd runs with" << options.stateDirectory;
            return 1;
        }
        NetdServer server(options);
        PrivateDirectory::open(ikev2DnsState);
        // Leftovers of a daemon that died with a tunnel up.
        revertJournalledDns(ikev2DnsState, revertResolvedLink);
        restoreLeftResolvConf(resolvConfBackupPath(ikev2DnsState));
        restoreLeftResolvConf(resolvConfBackupPath(options.stateDirectory));
        // A block left by a daemon that died stays until the on-demand tunnels below hold it again.
        undoNetworkJournals(options.environment.journalDirectory);
        if (!providersAsRoot) {
            const gid_t tunnelGroup = *options.environment.providerGroup;
            sandbox::ensureRuntimeBase(options.environment.runtimeBase);
            sandbox::allowTunDevice(tunnelGroup);
            sandbox::ensureMemberBase(options.environment.storeBaseFolder, tunnelGroup);
            sandbox::TunnelCgroups cgroups = sandbox::TunnelCgroups::detect();
            qCInfo(lcNetd).noquote() << "tunnel control groups below:" << QString::fromStdString(cgroups.describe());
            auto identities = std::make_shared<sandbox::TunnelIdentities>(tunnelGroup, kTunnelUidClaims,
                    std::move(cgroups));
            // What providers of a daemon that died left: their processes, folders (profiles, keys,
            // sockets), the device.
            if (const int left = identities->endUnclaimed())
                qCInfo(lcNetd) << "ended the processes of" << left << "tunnel uids left by an earlier run";
            if (const int left = sandbox::sweepRuntimeFolders(options.environment.runtimeBase))
                qCInfo(lcNetd) << "removed" << left << "runtime folders left by an earlier run";
            sandbox::removeTunDevice(options.environment.tunnelDevice.toStdString());
            server.setTunnelIdentities(std::move(identities));
        }
        server.removeIKEv2Leftovers();
        if (killSwitch)
            setIPv6Blocked(false); // the IKEv2 tunnel of a daemon that died is gone
        server.listen();
        server.setSleepMonitor(makeLogindSleepMonitor(parser.value(systemBusOption)));
        QString monitorError;
        std::unique_ptr<NetworkMonitor> monitor = makeRtnetlinkNetworkMonitor(monitorError);
        if (!monitor)
            qCWarning(lcNetd) << "no rtnetlink socket; on-demand tunnels do not follow the network:"
                              << monitorError;
        else if (killSwitch)
            QObject::connect(monitor.get(), &NetworkMonitor::changed, &app,
                    [killSwitch] { killSwitch->refreshLocalNetworks(); }); // local networks follow the links
        server.setNetworkMonitor(std::move(monitor));
        const std::unique_ptr<NftablesWatch> tableWatch = killSwitch ? watchTable(killSwitch) : nullptr;
        server.startOnDemand();
        if (killSwitch && !killSwitch->isHeld())
            removeKillSwitchTable(); // no tunnel wants the block that was left
        const int status = QCoreApplication::exec();
        if (killSwitch && server.wantsBlockAcrossRestart()) {
            // An on-demand tunnel is wanted: nothing leaves in the clear until the next start holds the
            // block again. `ravix-netd --lift-block` removes it when the service is stopped for good.
            killSwitch->keepInKernel();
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
        qCInfo(lcNetd) << "stopped";
        return status;
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "ravix-netd:" << error.what();
        return 1;
    }
}
