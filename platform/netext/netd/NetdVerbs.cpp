#include "platform/netext/netd/NetdVerbs.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files/FileError.h"
#include "platform/log/Log.h"
#include "platform/netext/netd/BlockHolder.h"
#include "platform/netext/netd/BootBlock.h"
#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/netd/NetdAdminCommand.h"
#include "platform/netext/netd/ProfileStore.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

namespace {

constexpr const char* kLockFile = "netd.lock";
constexpr std::chrono::milliseconds kLockRetry{50};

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

// Whether `table` of `family` is there; nullopt, with the reason printed, when nftables cannot say.
std::optional<bool> tableHeld(const char* family, const char* table)
{
    try {
        return killSwitchTableInKernel(table, family);
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "cannot read the firewall: %s\n", error.what());
        return std::nullopt;
    }
}

// The holder lets go of the socket that owns the block's copy, which goes with it. False, with the reason
// printed, where a holder answers but does not let go; true where none runs.
bool releaseHeldCopy(const QString& holderPath)
{
    std::string error;
    const UniqueFd holder = connectToBlockHolder(QFile::encodeName(holderPath).toStdString(), error);
    if (!holder.isValid())
        return true;
    if (dropHeldSocket(holder.get(), error))
        return true;
    (void)std::fprintf(stderr, "ravix-block-holder did not let go of the kill switch: %s\n", error.c_str());
    return false;
}

} // namespace

int askRunningService(const NetdCommandLine& line)
{
    printOutcomeOnly();
    return runNetdAdminCommand(line.socket, line.askArguments);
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

// Only for a stopped service, whose table no daemon will take back.
int liftBlock(const NetdCommandLine& line)
{
    printOutcomeOnly();
    UniqueFd lock;
    if (QFileInfo(line.state).isDir()) {
        try {
            lock = takeDaemonLock(line.state, 1);
        } catch (const FileError& error) {
            (void)std::fprintf(stderr, "cannot tell whether ravix-netd runs: %s\n", error.what());
            return 1;
        }
        if (!lock.isValid()) {
            const QByteArray path = QFile::encodeName(line.state);
            (void)std::fprintf(stderr,
                    "ravix-netd runs with %s and holds its kill switch: nothing lifted. Stop it first "
                    "(systemctl stop ravix-netd), or stop its tunnel (ravix-netd list, ravix-netd stop "
                    "ID).\n",
                    path.constData());
            qCWarning(lcNetd).noquote() << "--lift-block refused: ravix-netd runs with" << line.state;
            return 1;
        }
    }
    // A daemon that starts meanwhile waits for the lock.
    const std::pair<const char*, const char*> tables[] = {{"inet", kKillSwitchTable},
            {"inet", kOwnedKillSwitchTable}, {"netdev", kKillSwitchTable}, {"netdev", kOwnedKillSwitchTable}};
    bool any = false;
    for (const auto& [family, table] : tables) {
        const std::optional<bool> held = tableHeld(family, table);
        if (!held)
            return 1;
        any = any || *held;
    }
    if (!any) {
        (void)std::printf("no kill switch in place: nothing to lift\n");
        return 0;
    }
    if (!releaseHeldCopy(line.blockHolder))
        return 1;
    removeKillSwitchTable();
    for (const auto& [family, table] : tables) {
        if (tableHeld(family, table).value_or(true)) {
            (void)std::fprintf(stderr, "the kill switch (nftables table %s %s) could not be removed\n",
                    family, table);
            return 1;
        }
    }
    (void)std::printf("kill switch lifted: traffic outside the tunnel flows again\n");
    qCInfo(lcNetd) << "kill switch lifted by --lift-block";
    return 0;
}

// Run before the network comes up: the block that ravix-netd's on-demand tunnels will hold once it runs,
// without the local networks it lets out then (the links have none yet).
int blockFromBoot(const NetdCommandLine& line)
{
    printOutcomeOnly();
    std::vector<std::string> wanting;
    std::vector<uid_t> unread;
    try {
        // Before the daemon's first start there is no folder, and no profile.
        if (QFileInfo(line.state + "/profiles").isDir()) {
            const ProfileStore store(line.state);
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
    const std::optional<gid_t> group = resolveGroup(line.tunnelGroup);
    if (!group || *group == 0) {
        const QByteArray name = line.tunnelGroup.toLocal8Bit();
        (void)std::fprintf(stderr, "group %s does not exist or is root's: no block from boot\n",
                name.constData());
        return 1;
    }
    // The links there are now: what is bridged out of them is judged too.
    const auto table = std::make_shared<KillSwitchTable>(group, KillSwitchTable::Runner(),
            [] { return readLinkState(); });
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

} // namespace ravix::platform
