#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "testbed/TiedChild.h"

namespace ravix::test {

// The member whose application a road of the bed runs: the unprivileged system user kName with a group of
// the same name (made where missing and kept on the machine for the tests after it), with a home and a
// runtime folder of its own and a session bus with an unlocked secret service (gnome-keyring) that run as
// the member, on a socket in that runtime folder (so every network namespace reaches it). Root only.
//
// One per test process (shared()): the keyring's client in the process keeps GLib's connection to the
// member's bus for the rest of the process, and GLib ends the process (SIGTERM) when that bus goes. So
// the bus, the keyring and the home go only when the application object ends, when no event loop runs.
class TestMember
{
public:
    static constexpr char kName[] = "ravix-member";

    // Started at the first call; error() says why when it could not be.
    static TestMember& shared();

    // The user alone, made where missing; false (with `error` set) when it cannot be.
    static bool ensureUser(QString* error = nullptr);
    // Adds the user to `group` in the group database, as an administrator lets a user use a service.
    static bool joinGroup(const QString& group, QString* error = nullptr);

    bool ok() const { return m_started; }
    const QString& error() const { return m_error; }

    const ChildIdentity& identity() const { return m_identity; }
    uid_t uid() const { return m_identity.uid; }
    gid_t gid() const { return m_identity.gid; }
    QString home() const { return m_home.path(); } // the member's, 0700
    QString runtimeDirectory() const { return home() + QStringLiteral("/runtime"); }
    QString busAddress() const
    {
        return QStringLiteral("unix:path=") + runtimeDirectory() + QStringLiteral("/bus");
    }
    // What the member's programs get: PATH, HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, USER, LOGNAME
    // and the test's LANG.
    QProcessEnvironment environment() const;

    // Makes the next start of `process` run as the member with environment(), ended with the test.
    void runAs(QProcess& process) const;

private:
    TestMember() = default;
    ~TestMember();
    TestMember(const TestMember&) = delete;
    TestMember& operator=(const TestMember&) = delete;

    bool start();
    bool fail(const QString& step);
    bool startBus();
    bool startKeyring();
    bool secretServiceOnBus();

    ChildIdentity m_identity;
    QTemporaryDir m_home{QStringLiteral("/tmp/ravix-member-XXXXXX")};
    QProcess m_bus;
    QProcess m_keyring;
    QString m_error;
    bool m_started = false;
};

// While it lives the calling process stands for `member`: its real and effective user and group are the
// member's, with the member's groups, and HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, USER and LOGNAME
// name the member's. Its saved user stays root: the destructor takes root and the environment back, and
// programs the test starts meanwhile through tieToTest() run as root. Make it after what needs root is up
// (network namespaces entered, netd started) and end it before that goes. With a saved user that is not its
// real one, libdbus (Qt D-Bus) counts the process as set-user-ID and ignores DBUS_SESSION_BUS_ADDRESS;
// GLib's D-Bus, which the keyring's client uses, judges by how the program was started and takes it.
class MemberScope
{
public:
    explicit MemberScope(const TestMember& member);
    ~MemberScope();
    MemberScope(const MemberScope&) = delete;
    MemberScope& operator=(const MemberScope&) = delete;

    bool ok() const { return m_ok; }

private:
    void restore();

    std::vector<gid_t> m_rootGroups;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_environment; // what it replaced
    bool m_ok = false;
};

// While it lives, a process that stands for a member (MemberScope) has root's effective ids again, all its
// threads with it: for a step of the test between the application's own that needs root (a root's socket
// to connect to). Does nothing in a process that is root.
class RootForNow
{
public:
    RootForNow();
    ~RootForNow();
    RootForNow(const RootForNow&) = delete;
    RootForNow& operator=(const RootForNow&) = delete;

private:
    std::optional<std::pair<uid_t, gid_t>> m_member; // the effective ids to go back to
};

} // namespace ravix::test
