#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include "testbed/hosts/E2ECommands.h"

namespace ravix::test {

// A Debian machine booted with systemd in a container (systemd-nspawn): this machine's own tree through an
// overlay whose upper layer, a tmpfs, takes every change, in a network namespace the test made. A reboot
// keeps the upper layer, as a disk keeps its files; the namespace's kernel state (its nftables tables)
// stays too, so a test that stands for a power cycle removes it between the boots. Where this machine
// mounts the pids and memory controllers as v1 hierarchies, the container gets a group of its own in each,
// below the test's, writable as its root there (systemd-nspawn alone gives it these read-only): its
// services get their groups and delegated subtrees there as on a machine of their own. Root only.
class BootedContainer
{
public:
    // `netns`: the network namespace (ip netns name) the container runs in; `binds`: host folders
    // bound at the same path inside (`readOnlyBinds`: read-only).
    BootedContainer(QString netns, QStringList binds, QStringList readOnlyBinds = {});
    ~BootedContainer(); // powers the container off and removes the overlay
    BootedContainer(const BootedContainer&) = delete;
    BootedContainer& operator=(const BootedContainer&) = delete;

    // Mounts the overlay and masks the units of this machine that a fresh install would not run.
    bool prepare();
    // Starts the container and waits until its systemd has finished booting (running or degraded).
    bool boot();
    // Asks the container's systemd to reboot (true) or power off and waits until the container ended and
    // its groups are removed.
    bool shutDown(bool reboot);
    const QString& error() const { return m_error; }

    // The container's tree as this machine sees it: a file written below is the container's own.
    QString root() const { return m_dir.path() + QStringLiteral("/merged"); }
    // A path inside the running container (its /run included) as this machine reaches it.
    QString running(const QString& path) const;
    // Runs a command inside the container, in all its namespaces, as root.
    CommandResult exec(const QStringList& command, int timeoutMs = 60'000) const;
    // What systemd-nspawn printed.
    QString output();
    // Whether the container's last boot had the pids and memory controllers writable; why not, if not.
    bool ownsControllers() const { return m_controllersWhyNot.isEmpty(); }
    const QString& controllersWhyNot() const { return m_controllersWhyNot; }

private:
    struct OwnGroup
    {
        QString controller; // its hierarchy's name below /sys/fs/cgroup
        QString folder;
    };

    // Makes the container's groups for the next boot (none where the machine has no such hierarchy).
    void makeOwnGroups();
    // Removes them with every group the container made in them, once their processes are gone; false
    // (and error()) where one stays.
    bool removeOwnGroups();

    QString m_netns;
    QStringList m_binds;
    QStringList m_readOnlyBinds;
    QTemporaryDir m_dir;
    QProcess m_nspawn;
    QString m_log;
    qint64 m_leader = 0;
    int m_boots = 0;
    bool m_mounted = false;
    std::vector<OwnGroup> m_ownGroups;
    QString m_controllersWhyNot = QStringLiteral("the container did not boot");
    QString m_error;
};

} // namespace ravix::test
