#include "platform/netext/netd/TunnelIdentities.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/FolderEntries.h"
#include "platform/files/TunnelUids.h"
#include "platform/log/StepTimes.h"
#include "platform/netext/netd/ProviderSandbox.h"
#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform::sandbox {

namespace {

// What /proc says of one task (a thread): its uids (real, effective, saved, file system) and whether it
// runs. Threads have credentials of their own, and a process whose leader thread has exited shows the
// leader as a zombie while its other threads run on: each task is read.
struct TaskIds
{
    uid_t uids[4] = {};
    bool runs = false; // a zombie or a dead task runs nothing
};

std::optional<TaskIds> readTaskIds(int procFd, const std::string& path)
{
    const UniqueFd fd(::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isValid())
        return std::nullopt; // gone meanwhile
    char text[2048];
    const ssize_t size = ::read(fd.get(), text, sizeof text - 1);
    if (size <= 0)
        return std::nullopt;
    text[size] = '\0';
    const char* state = std::strstr(text, "\nState:");
    const char* uid = std::strstr(text, "\nUid:");
    if (!state || !uid)
        return std::nullopt;
    char letter = 0;
    unsigned long values[4] = {};
    if (std::sscanf(state, "\nState:%*[ \t]%c", &letter) != 1
            || std::sscanf(uid, "\nUid:%lu%lu%lu%lu", &values[0], &values[1], &values[2], &values[3]) != 4)
        return std::nullopt;
    TaskIds ids;
    ids.runs = letter != 'Z' && letter != 'X';
    for (int i = 0; i < 4; ++i)
        ids.uids[i] = static_cast<uid_t>(values[i]);
    return ids;
}

bool isNumber(const std::string& name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Calls `visit` with the ids of every task of the machine (of netd's process namespace).
template <typename Visit>
void forEachTask(Visit visit)
{
    const UniqueFd procFd(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd.isValid())
        return;
    for (const FolderEntry& process : folderEntries(procFd.get())) {
        if (!isNumber(process.name))
            continue;
        const std::string tasks = process.name + "/task";
        const UniqueFd tasksFd(::openat(procFd.get(), tasks.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!tasksFd.isValid())
            continue; // gone meanwhile
        for (const FolderEntry& task : folderEntries(tasksFd.get())) {
            if (!isNumber(task.name))
                continue;
            if (const auto ids = readTaskIds(procFd.get(), tasks + "/" + task.name + "/status"))
                visit(*ids);
        }
    }
}

// Where every user may write: a tunnel's uid can leave files there (and memory, in /dev/shm), which go
// with its tunnel.
constexpr const char* kSharedPlaces[] = {"/tmp", "/var/tmp", "/dev/shm", "/run/lock", "/dev/mqueue"};

void logRemoval(const RemovalCount& count, const QString& what)
{
    if (count.removed > 0)
        qCInfo(lcNetd).noquote() << "removed" << count.removed << "entries of" << what;
    if (count.stayed > 0)
        qCWarning(lcNetd).noquote() << count.stayed << "entries of" << what << "stay: they cannot be removed";
}

// Removes what `uid` owns in the shared places; how many entries stayed. `again`: a place where some
// stayed is swept once more (another sweep at work there can leave a folder not yet empty).
std::size_t removeSharedFilesOf(uid_t uid, const std::vector<QByteArray>& kept, bool again = false)
{
    std::size_t stayed = 0;
    for (const char* place : kSharedPlaces) {
        RemovalCount count = removeOwnedBelow(place, uid, kept);
        if (again && count.stayed > 0) {
            const RemovalCount more = removeOwnedBelow(place, uid, kept);
            count = {count.removed + more.removed, more.stayed};
        }
        logRemoval(count, QStringLiteral("uid %1 in %2").arg(uid).arg(QLatin1String(place)));
        stayed += count.stayed;
    }
    return stayed;
}

bool anyRunsUnder(uid_t uid)
{
    bool found = false;
    forEachTask([&](const TaskIds& ids) {
        found = found
                || (ids.runs
                        && std::find(std::begin(ids.uids), std::end(ids.uids), uid) != std::end(ids.uids));
    });
    return found;
}

// The claim of `uid` in `folder`: a lock on a file of its own; invalid when another holds it.
UniqueFd lockClaim(const QString& folder, uid_t uid)
{
    const QByteArray path = QFile::encodeName(folder + "/" + QString::number(uid));
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return UniqueFd();
    return fd;
}

// A user entry names `uid` (thread-safe).
bool isNamedUser(uid_t uid)
{
    passwd entry = {};
    passwd* found = nullptr;
    char buffer[4096];
    return ::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found != nullptr;
}

// SIGKILL to every process `uid` may signal, from a child that becomes `uid`: those whose real or saved
// uid it is, a leader that has exited included (its credentials stay until its last thread ends). The
// kernel walks them in one pass, and a fork it meets is undone.
void killEverythingOf(uid_t uid)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(uid, uid, uid) == 0 && ::getuid() == uid && ::geteuid() == uid)
            ::kill(-1, SIGKILL);
        ::_exit(0);
    }
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

} // namespace

bool endProcessesOf(uid_t uid, std::chrono::milliseconds bound)
{
    if (uid == 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (!anyRunsUnder(uid))
            return true;
        killEverythingOf(uid);
        if (!anyRunsUnder(uid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause); // SIGKILL is taken on the way back to user space
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

std::set<uid_t> tunnelUidsInUse()
{
    std::set<uid_t> uids;
    forEachTask([&](const TaskIds& ids) {
        for (const uid_t uid : ids.uids) {
            if (ids.runs && isTunnelUid(uid))
                uids.insert(uid);
        }
    });
    return uids;
}

TunnelIdentities::TunnelIdentities(gid_t tunnelGroup, QString claimFolder, TunnelCgroups cgroups,
        QStringList keptFolders)
    : m_group(tunnelGroup)
    , m_claimFolder(std::move(claimFolder))
    , m_cgroups(std::move(cgroups))
{
    for (const QString& folder : keptFolders)
        m_keptPaths.push_back(QFile::encodeName(folder));
    const QByteArray path = QFile::encodeName(m_claimFolder);
    const QByteArray parent = QFile::encodeName(QFileInfo(m_claimFolder).absolutePath());
    struct stat info = {};
    openRootFolder(parent, 0711, info);
    const UniqueFd fd = openRootFolder(path, 0700, info);
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        throw FileError("set permissions of folder", path.toStdString(), errno);
}

TunnelIdentities::~TunnelIdentities()
{
    for (const auto& [uid, fd] : m_claims)
        endAll(uid, std::chrono::milliseconds(2000));
}

UniqueFd TunnelIdentities::lock(uid_t uid) const
{
    return lockClaim(m_claimFolder, uid);
}

bool TunnelIdentities::endAll(uid_t uid, std::chrono::milliseconds bound) const
{
    // The groups first: they hold every task of the tunnel whatever its uid and state; then what runs
    // under the uid outside them (left by a netd that had no groups).
    const bool groupsEmpty = m_cgroups.end(uid, bound);
    return endProcessesOf(uid, bound) && groupsEmpty;
}

ProviderIdentity TunnelIdentities::claim()
{
    for (auto it = m_stuck.begin(); it != m_stuck.end();) {
        if (endAll(*it, std::chrono::milliseconds(0))) {
            removeLeftFiles(*it, std::move(m_claims.extract(*it).mapped()));
            it = m_stuck.erase(it);
        } else {
            ++it;
        }
    }
    StepTimes steps;
    // The spare waits while the start's sweep may still remove its files.
    const bool sweeping = m_startSweep->load();
    std::optional<uid_t> uid = sweeping ? std::nullopt : std::exchange(m_spare, std::nullopt);
    if (!uid)
        uid = claimSwept();
    steps.mark("uid sweep");
    if (!uid)
        throw FileError("claim a tunnel uid in", m_claimFolder.toStdString(), EAGAIN, "every one is in use");
    try {
        // The start's sweep passes a uid claimed here: it may not have reached its files yet.
        if (sweeping)
            m_gates[*uid] = sweepBeforeUse(*uid);
        m_cgroups.make(*uid);
        steps.mark("cgroup creation");
    } catch (const FileError&) {
        m_cgroups.end(*uid);
        m_gates.erase(*uid);
        m_claims.erase(*uid);
        throw;
    }
    return ProviderIdentity{*uid, m_group, static_cast<gid_t>(*uid)};
}

UniqueFd TunnelIdentities::readyGate(uid_t uid)
{
    const auto gate = m_gates.find(uid);
    return gate == m_gates.end() ? UniqueFd() : std::move(m_gates.extract(gate).mapped());
}

UniqueFd TunnelIdentities::sweepBeforeUse(uid_t uid)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw FileError("make a pipe for the claim of uid", std::to_string(uid), errno);
    auto writer = std::make_shared<UniqueFd>(ends[1]);
    m_claimSweeper.post([uid, writer, kept = m_keptPaths] {
        // Again where some stayed: the start's sweep may be at work in the same folder.
        const std::size_t stayed = removeSharedFilesOf(uid, kept, true);
        (void)!::write(writer->get(), stayed == 0 ? "y" : "n", 1);
    });
    return UniqueFd(ends[0]);
}

std::optional<uid_t> TunnelIdentities::claimSwept()
{
    for (uid_t tried = 0; tried < kTunnelUidCount; ++tried) {
        const uid_t offset = (m_next + tried) % kTunnelUidCount;
        const uid_t uid = kFirstTunnelUid + offset;
        if (m_claims.contains(uid) || ::getpwuid(uid))
            continue; // ours already, or a user entry names it: not ours to take
        UniqueFd fd = lock(uid);
        if (!fd.isValid())
            continue; // another netd's tunnel
        m_claims.emplace(uid, std::move(fd));
        if (!endAll(uid, std::chrono::milliseconds(2000))) {
            qCWarning(lcNetd) << "tasks of uid" << uid << "do not end; it stays claimed";
            m_stuck.insert(uid);
            continue;
        }
        m_next = (offset + 1) % kTunnelUidCount;
        return uid;
    }
    return std::nullopt;
}

void TunnelIdentities::prepareSpare() noexcept
{
    if (m_spare)
        return;
    try {
        m_spare = claimSwept(); // none free: the next claim() tries again, and fails as it would have
    } catch (const std::exception& error) {
        qCWarning(lcNetd) << "no spare tunnel uid:" << error.what();
    }
}

void TunnelIdentities::removeLeftFiles(uid_t uid, UniqueFd claim, const QString& runtimeFolder)
{
    auto held = std::make_shared<UniqueFd>(std::move(claim));
    m_remover.post([uid, held, runtimeFolder, kept = m_keptPaths] {
        if (!runtimeFolder.isEmpty())
            logRemoval(removeRuntimeFolder(runtimeFolder), runtimeFolder);
        removeSharedFilesOf(uid, kept);
        held->reset(); // the uid may be handed out again
    });
}

void TunnelIdentities::release(uid_t uid, const QString& runtimeFolder)
{
    m_gates.erase(uid);
    if (!m_claims.contains(uid) || m_stuck.contains(uid)) {
        if (!runtimeFolder.isEmpty())
            m_remover.post(
                    [runtimeFolder] { logRemoval(removeRuntimeFolder(runtimeFolder), runtimeFolder); });
        return;
    }
    if (endAll(uid, std::chrono::milliseconds(2000))) {
        removeLeftFiles(uid, std::move(m_claims.extract(uid).mapped()), runtimeFolder);
    } else {
        qCWarning(lcNetd) << "tasks of uid" << uid << "did not end with their tunnel; it stays claimed";
        m_stuck.insert(uid);
        // Nobody else enters it; what the tasks still write in the shared places goes when they end.
        if (!runtimeFolder.isEmpty())
            m_remover.post(
                    [runtimeFolder] { logRemoval(removeRuntimeFolder(runtimeFolder), runtimeFolder); });
    }
    prepareSpare();
}

void TunnelIdentities::removeLeftRuntimeFolders(const QString& base)
{
    const QStringList folders = leftRuntimeFolders(base);
    if (folders.isEmpty())
        return;
    qCInfo(lcNetd) << "removing" << folders.size() << "runtime folders left by an earlier run";
    m_remover.post([folders] {
        for (const QString& folder : folders)
            logRemoval(removeRuntimeFolder(folder), folder);
    });
}

int TunnelIdentities::endUnclaimed()
{
    std::set<uid_t> left = tunnelUidsInUse();
    for (const uid_t uid : m_cgroups.groupUids())
        left.insert(uid);
    int ended = 0;
    for (const uid_t uid : left) {
        if (m_claims.contains(uid) || !isTunnelUid(uid))
            continue;
        UniqueFd fd = lock(uid);
        if (!fd.isValid())
            continue; // a running netd's tunnel
        if (endAll(uid, std::chrono::milliseconds(2000)))
            removeLeftFiles(uid, std::move(fd));
        else
            qCWarning(lcNetd) << "tasks of uid" << uid << "left by an earlier run do not end";
        ++ended;
    }
    prepareSpare();
    removeFilesOfIdleUids();
    return ended;
}

void TunnelIdentities::removeFilesOfIdleUids()
{
    m_startSweep->store(true);
    m_remover.post([claimFolder = m_claimFolder, kept = m_keptPaths, spare = m_spare,
                           sweeping = m_startSweep] {
        // A uid whose files are met is claimed, and so kept from any tunnel, until the sweep ends; one
        // that another tunnel holds, one a task still runs under and one a user entry names are passed.
        // The spare is this netd's, and no tunnel gets it meanwhile.
        std::map<uid_t, UniqueFd> claimed;
        std::set<uid_t> passed;
        const auto idle = [&](uid_t uid) {
            if (!isTunnelUid(uid) || passed.contains(uid))
                return false;
            if (claimed.contains(uid) || uid == spare)
                return true;
            UniqueFd claim = isNamedUser(uid) ? UniqueFd() : lockClaim(claimFolder, uid);
            if (!claim.isValid() || anyRunsUnder(uid)) {
                passed.insert(uid);
                return false;
            }
            claimed.emplace(uid, std::move(claim));
            return true;
        };
        for (const char* place : kSharedPlaces) {
            logRemoval(removeOwnedBelow(place, idle, kept),
                    QStringLiteral("tunnel uids left by an earlier run in %1").arg(QLatin1String(place)));
        }
        sweeping->store(false);
    });
}

} // namespace ravix::platform::sandbox
