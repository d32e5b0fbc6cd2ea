#include "tests/e2e/package/BootedContainer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "testbed/TiedChild.h"
#include "tests/support/ChildWaits.h"

namespace ravix::test {

namespace {

constexpr char kTunnelUidClaims[] = "/run/ravix-uid-claims";

constexpr int kBootTimeoutMs = 120'000;

// Units of this machine that a fresh Debian install with the package would not run, or that only slow
// the boot: its own services and timers, and the timers of maintenance.
const QStringList kMaskedUnits = {"postgresql.service", "openvpn.service", "e2scrub_reap.service",
        "apt-daily.timer", "apt-daily-upgrade.timer", "man-db.timer", "e2scrub_all.timer", "fstrim.timer",
        "dpkg-db-backup.timer", "systemd-timesyncd.service", "getty@tty1.service"};

const QStringList kCleanEnvironment = {"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};

} // namespace

BootedContainer::BootedContainer(QString netns, QStringList binds, QStringList readOnlyBinds)
    : m_netns(std::move(netns))
    , m_binds(std::move(binds))
    , m_readOnlyBinds(std::move(readOnlyBinds))
{
}

BootedContainer::~BootedContainer()
{
    if (m_nspawn.state() != QProcess::NotRunning && !shutDown(false)) {
        m_nspawn.kill();
        m_nspawn.waitForFinished(-1);
    }
    removeOwnGroups();
    if (m_mounted) {
        ::umount2(QFile::encodeName(root()).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(m_dir.filePath("layer")).constData(), MNT_DETACH);
    }
}

bool BootedContainer::prepare()
{
    const QString layer = m_dir.filePath("layer");
    if (!m_dir.isValid() || !QDir().mkpath(layer) || !QDir().mkpath(root())) {
        m_error = "no folder for the container";
        return false;
    }
    // The upper layer on a file system of its own: an overlay refuses one inside its lower layer.
    if (::mount("tmpfs", QFile::encodeName(layer).constData(), "tmpfs", 0, "mode=0755,size=6g") != 0) {
        m_error = "tmpfs not mounted";
        return false;
    }
    m_mounted = true;
    QDir().mkpath(layer + "/upper");
    QDir().mkpath(layer + "/work");
    // The machine's own RAVIX state, which other tests change meanwhile, is not the container's: a
    // whiteout hides it (a lower layer that changes under an overlay gives undefined results).
    QDir().mkpath(layer + "/upper/var/lib");
    for (const char* state : {"/upper/var/lib/ravix-members", "/upper/var/lib/ravix-netd"}) {
        if (::mknod(QFile::encodeName(layer + state).constData(), S_IFCHR | 0000, ::makedev(0, 0)) != 0) {
            m_error = "no whiteout for the machine's state";
            return false;
        }
    }
    const QByteArray options = "lowerdir=/,upperdir=" + QFile::encodeName(layer)
            + "/upper,workdir=" + QFile::encodeName(layer) + "/work";
    if (::mount("overlay", QFile::encodeName(root()).constData(), "overlay", 0, options.constData()) != 0) {
        m_error = "overlay not mounted";
        return false;
    }
    for (const QString& unit : kMaskedUnits)
        QFile::link("/dev/null", root() + "/etc/systemd/system/" + unit);
    // A real machine starts the services its packages install (this one's tree may forbid it), and
    // leaves the manual pages' index for later.
    QFile::remove(root() + "/usr/sbin/policy-rc.d");
    QFile::remove(root() + "/var/lib/man-db/auto-update");
    return true;
}

void BootedContainer::makeOwnGroups()
{
    QStringList whyNot;
    QStringList owned;
    // "<id>:<controllers>:<group>" for each hierarchy of the test's; a v1 one is mounted by its name.
    for (const QString& line : readFile("/proc/self/cgroup").split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(':');
        const QStringList controllers = fields.value(1).split(',');
        if (fields.size() < 3 || (!controllers.contains("pids") && !controllers.contains("memory")))
            continue;
        const QString hierarchy = "/sys/fs/cgroup/" + fields[1];
        const QString folder = QDir::cleanPath(hierarchy + fields.mid(2).join(':'))
                + QStringLiteral("/ravix-boot-%1-%2").arg(::getpid()).arg(m_boots);
        if (!QFileInfo(hierarchy).isDir()) {
            whyNot << hierarchy + " is not mounted";
        } else if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0) {
            whyNot << QStringLiteral("cannot make %1 (%2)")
                              .arg(folder, QString::fromUtf8(std::strerror(errno)));
        } else {
            m_ownGroups.push_back({fields[1], folder});
            owned << controllers;
        }
    }
    if (owned.contains("pids") && owned.contains("memory")) {
        m_controllersWhyNot.clear();
    } else {
        whyNot << "the pids and memory controllers are not both v1 hierarchies of their own here";
        m_controllersWhyNot = whyNot.join("; ");
    }
}

bool BootedContainer::removeOwnGroups()
{
    bool removedAll = true;
    for (const OwnGroup& group : m_ownGroups) {
        // Each group the container's systemd left in it first, the deepest first; they go once their
        // processes have (right after the container's end).
        const bool removed = waitFor(
                [&] {
                    QStringList folders = {group.folder};
                    QDirIterator below(group.folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
                    while (below.hasNext())
                        folders << below.next();
                    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder)
                        ::rmdir(QFile::encodeName(*folder).constData());
                    return !QFileInfo::exists(group.folder);
                },
                kChildEventBoundMs);
        if (!removed) {
            m_error = "the container's control group " + group.folder + " is left";
            removedAll = false;
        }
    }
    m_ownGroups.clear();
    return removedAll;
}

bool BootedContainer::boot()
{
    m_nspawn.setProcessChannelMode(QProcess::MergedChannels);
    ++m_boots;
    makeOwnGroups();
    // systemd-nspawn, and so the container, starts in the container's groups: their cgroup namespace has
    // them as its root, where each is bound writable in place of the read-only hierarchy (below a tmpfs of
    // the container's own: the one of /sys has no folders to bind to).
    std::vector<int> joins;
    QStringList groupBinds;
    for (const OwnGroup& group : m_ownGroups) {
        joins.push_back(
                ::open(QFile::encodeName(group.folder + "/cgroup.procs").constData(), O_WRONLY | O_CLOEXEC));
        if (joins.back() < 0) {
            m_error = "cannot join " + group.folder;
            joins.pop_back();
            for (const int join : joins)
                ::close(join);
            return false;
        }
        groupBinds << QStringLiteral("--bind=%1:/sys/fs/cgroup/%2").arg(group.folder, group.controller);
    }
    if (!groupBinds.isEmpty())
        groupBinds.prepend("--tmpfs=/sys/fs/cgroup:mode=755");
    tieToTest(m_nspawn, SIGKILL, [joins] {
        for (const int join : joins) {
            if (::write(join, "0", 1) != 1)
                ::_exit(125);
        }
    });
    QStringList arguments = {"-D", root(), "-b", "--register=no", "--keep-unit",
            // The network namespace is the container's own, as --private-network would make it.
            "--network-namespace-path=/run/netns/" + m_netns, "--capability=CAP_NET_ADMIN",
            "--bind=/dev/net/tun", "--system-call-filter=bpf", "--console=passive",
            QStringLiteral("--machine=ravix-boot-%1-%2").arg(::getpid()).arg(m_boots)};
    arguments << groupBinds;
    // The container's processes share the machine's uids: its netd claims tunnel uids where this
    // machine's netds do, or one's sweep of a uid would end the other's provider.
    if (!QDir().mkpath(kTunnelUidClaims)
            || !QFile::setPermissions(kTunnelUidClaims,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        m_error = "no folder for the tunnel uids' claims";
        return false;
    }
    arguments << QStringLiteral("--bind=%1").arg(kTunnelUidClaims);
    for (const QString& bind : m_binds)
        arguments << "--bind=" + bind;
    for (const QString& bind : m_readOnlyBinds)
        arguments << "--bind-ro=" + bind;
    m_nspawn.start("systemd-nspawn", arguments);
    const bool started = m_nspawn.waitForStarted(-1);
    for (const int join : joins)
        ::close(join);
    if (!started) {
        m_error = "systemd-nspawn did not start";
        return false;
    }
    // The container's init is the child of systemd-nspawn that runs systemd.
    m_leader = 0;
    const bool found = waitFor(
            [this] {
                const QString children =
                        readFile(QStringLiteral("/proc/%1/task/%1/children").arg(m_nspawn.processId()));
                for (const QString& child : children.split(' ', Qt::SkipEmptyParts)) {
                    if (readFile("/proc/" + child + "/comm").trimmed() == "systemd")
                        m_leader = child.toLongLong();
                }
                return m_leader > 0 || m_nspawn.state() == QProcess::NotRunning;
            },
            kBootTimeoutMs);
    if (!found || m_leader == 0) {
        m_error = "no init in the container: " + output();
        return false;
    }
    // Its bus answers a little after it runs; then the boot's end is waited for.
    QString state;
    waitFor(
            [&] {
                state = exec({"systemctl", "is-system-running", "--wait"}, kBootTimeoutMs).output.trimmed();
                return state == "running" || state == "degraded" || m_nspawn.state() == QProcess::NotRunning;
            },
            kBootTimeoutMs);
    if (state != "running" && state != "degraded") {
        m_error = "the container did not finish booting (" + state + "): " + output();
        return false;
    }
    return true;
}

bool BootedContainer::shutDown(bool reboot)
{
    if (m_nspawn.state() == QProcess::NotRunning)
        return true;
    // The call returns when systemd begins to go down, or fails as its bus goes away: either is fine.
    exec({"systemctl", reboot ? "reboot" : "poweroff"}, 30'000);
    const bool ended = m_nspawn.waitForFinished(kChildEventBoundMs);
    output();
    m_leader = 0;
    return ended && removeOwnGroups();
}

QString BootedContainer::running(const QString& path) const
{
    return QStringLiteral("/proc/%1/root").arg(m_leader) + path;
}

CommandResult BootedContainer::exec(const QStringList& command, int timeoutMs) const
{
    if (m_leader == 0)
        return {-1, "the container does not run"};
    return run("nsenter",
            QStringList{"--target", QString::number(m_leader), "--all", "--"} + kCleanEnvironment + command,
            timeoutMs);
}

QString BootedContainer::output()
{
    m_log += QString::fromUtf8(m_nspawn.readAll());
    return m_log;
}

} // namespace ravix::test
