/*
 * Sets up a login session for an unprivileged user and lets the root test process switch between
 * root and that user. shared() runs start() once: the account is made and looked up, the folders
 * are given to it, then the bus is started and after it the keyring, whose readiness is asked over
 * that bus. A step that fails leaves its reason in m_error. MemberScope takes on the member's ids
 * but keeps 0 as the saved user, and both restore() and RootForNow rely on that to get root back.
 * A RootForNow has to end before the MemberScope around it.
 */
#include "testbed/hosts/TestMember.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <iterator>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/MachineLock.h"

namespace ravix::test {

namespace {

// Bounds each wait by itself, so a start that fails late can take several times as long.
constexpr int kMemberStartMs = 15'000;
constexpr char kKeyringPassword[] = "ravix-member-keyring"; // the throwaway keyring of one fixture
// useradd and usermod of tests side by side: the second would find /etc/passwd or /etc/group locked.
constexpr char kUsersLock[] = "/run/lock/ravix-test-users.lock";
// MemberScope takes the values by name from TestMember::environment(), so a name added here has to
// be set there too, or the process gets it empty. PATH and LANG are not listed and stay the
// test's.
constexpr const char* kMemberVariables[] = {"HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "USER",
        "LOGNAME"};

std::optional<ChildIdentity> identityOf(const char* name)
{
    const passwd* user = ::getpwnam(name);
    if (!user)
        return std::nullopt;
    ChildIdentity identity{user->pw_uid, user->pw_gid, {}};
    int count = 16;
    identity.groups.resize(std::size_t(count));
    // With more groups than fit, getgrouplist() returns -1 and sets count to the number needed:
    // for 20 groups the first call fails with count 20 and the second fills all 20.
    if (::getgrouplist(name, user->pw_gid, identity.groups.data(), &count) < 0) {
        identity.groups.resize(std::size_t(count));
        ::getgrouplist(name, user->pw_gid, identity.groups.data(), &count);
    }
    // Cuts the unused places: a user with one group ends with one entry, not 16, the rest of which
    // would be group 0.
    identity.groups.resize(std::size_t(count));
    return identity;
}

// Reads `process`'s output until a line holds `text`; the lines read so far go to `output`.
bool waitForLine(QProcess& process, const QByteArray& text, QByteArray& output)
{
    const QDeadlineTimer deadline(kMemberStartMs);
    // The search covers all output so far, so text split between two reads is still found.
    while (!output.contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        output += process.readAllStandardOutput();
    }
    return true;
}

} // namespace

// The start is tried once per process: after a failure, later calls return the same object with
// ok() false.
TestMember& TestMember::shared()
{
    static TestMember* const member = [] {
        auto* made = new TestMember;
        made->m_started = made->start();
        // Runs when the application object is destroyed; shared() must not be used after that, as
        // the static pointer still names the deleted object.
        qAddPostRoutine([] { delete &TestMember::shared(); });
        return made;
    }();
    return *member;
}

// The keyring is a client of the bus, so it is stopped first.
TestMember::~TestMember()
{
    stopProcess(m_keyring, 3000);
    stopProcess(m_bus, 3000);
}

// The first lookup takes no lock, so once the user exists a call neither waits for other tests nor
// runs useradd.
bool TestMember::ensureUser(QString* error)
{
    if (::getpwnam(kName))
        return true;
    const MachineLock users(QString::fromLatin1(kUsersLock));
    if (::getpwnam(kName))
        return true; // made by another test meanwhile
    // A system user with a group of its own, no home and no login.
    const CommandResult added = run(QStringLiteral("useradd"),
            {"--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                    "/usr/sbin/nologin", QString::fromLatin1(kName)});
    // The lookup decides, not useradd's exit code.
    if (::getpwnam(kName))
        return true;
    if (error)
        *error = QStringLiteral("cannot make the user %1: %2").arg(QString::fromLatin1(kName), added.output);
    return false;
}

// The user must exist already. start() reads the groups once, so a group joined after the first
// shared() is not in identity(). Without --append, usermod would replace the user's other
// supplementary groups.
bool TestMember::joinGroup(const QString& group, QString* error)
{
    const MachineLock users(QString::fromLatin1(kUsersLock));
    const CommandResult joined =
            run(QStringLiteral("usermod"), {"--append", "--groups", group, QString::fromLatin1(kName)});
    if (joined.exitCode == 0)
        return true;
    if (error)
        *error = QStringLiteral("cannot add %1 to %2: %3")
                         .arg(QString::fromLatin1(kName), group, joined.output);
    return false;
}

bool TestMember::fail(const QString& step)
{
    m_error = step;
    return false;
}

bool TestMember::start()
{
    QString error;
    if (!ensureUser(&error))
        return fail(error);
    const auto identity = identityOf(kName);
    if (!identity)
        return fail(QStringLiteral("no user %1").arg(QString::fromLatin1(kName)));
    m_identity = *identity;
    if (!m_home.isValid())
        return fail(QStringLiteral("no home folder"));
    if (!QDir().mkdir(runtimeDirectory()))
        return fail(QStringLiteral("no runtime folder"));
    // Root made both folders, so the member could not write to them before this.
    for (const QString& folder : {home(), runtimeDirectory()}) {
        const QByteArray path = QFile::encodeName(folder);
        if (::chown(path.constData(), uid(), gid()) != 0 || ::chmod(path.constData(), 0700) != 0)
            return fail(QStringLiteral("cannot give %1 to the member").arg(folder));
    }
    return startBus() && startKeyring();
}

// Starts from an empty environment, so LANG is the only variable taken over from the test.
QProcessEnvironment TestMember::environment() const
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress());
    environment.insert(QStringLiteral("USER"), QString::fromLatin1(kName));
    environment.insert(QStringLiteral("LOGNAME"), QString::fromLatin1(kName));
    environment.insert(QStringLiteral("LANG"), qEnvironmentVariable("LANG", QStringLiteral("C.UTF-8")));
    return environment;
}

// Needs m_identity filled and has to come before process.start(). The home is the working
// directory because the member may have no access to the test's own.
void TestMember::runAs(QProcess& process) const
{
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(home());
    tieToTest(process, SIGKILL, {}, m_identity);
}

bool TestMember::startBus()
{
    runAs(m_bus);
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon itself as the child that m_bus watches and stops.
    // --print-address=1 writes its address to standard output, the line waited for below; standard
    // error stays apart for the failure message.
    m_bus.start(QStringLiteral("dbus-daemon"),
            {"--session", "--nofork", "--nopidfile", "--address=" + busAddress(), "--print-address=1"});
    QByteArray output;
    if (!waitForLine(m_bus, "unix:path=", output))
        return fail(QStringLiteral("the member's session bus did not start: ")
                + QString::fromUtf8(output + m_bus.readAllStandardError()));
    return true;
}

bool TestMember::startKeyring()
{
    runAs(m_keyring);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
            {"--foreground", "--unlock", "--components=secrets"});
    // The password goes in through its standard input, which is all it reads there.
    if (!m_keyring.waitForStarted(kMemberStartMs))
        return fail(QStringLiteral("the member's keyring did not start: ") + m_keyring.errorString());
    m_keyring.write(kKeyringPassword);
    m_keyring.waitForBytesWritten(kMemberStartMs);
    // The end of the input marks the end of the password, which is written without a newline.
    m_keyring.closeWriteChannel();
    // It says nothing in the foreground: it is there once it owns its name, and then nothing asks the bus
    // to start another (locked) one in its place.
    const QDeadlineTimer deadline(kMemberStartMs);
    while (!secretServiceOnBus()) {
        if (deadline.hasExpired() || m_keyring.state() == QProcess::NotRunning)
            return fail(QStringLiteral("the member's keyring did not start: ")
                    + QString::fromUtf8(m_keyring.readAll()));
        QThread::msleep(50);
    }
    return true;
}

// NameHasOwner only asks the bus who is there, while a call to the secrets name itself could make
// the bus start a service. A failed or late dbus-send counts as "not yet".
bool TestMember::secretServiceOnBus()
{
    QProcess ask;
    runAs(ask);
    ask.start(QStringLiteral("dbus-send"),
            {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    return ask.waitForFinished(kMemberStartMs) && ask.readAllStandardOutput().contains("boolean true");
}

// Needs root: without it the id changes fail, and restore() then ends the process.
MemberScope::MemberScope(const TestMember& member)
{
    const int count = ::getgroups(0, nullptr);
    m_rootGroups.resize(std::size_t(count > 0 ? count : 0));
    const int read = count > 0 ? ::getgroups(count, m_rootGroups.data()) : 0;
    m_rootGroups.resize(std::size_t(read > 0 ? read : 0)); // none kept when the list could not be read
    const QProcessEnvironment environment = member.environment();
    for (const char* name : kMemberVariables) {
        // An unset variable is kept as nullopt, apart from an empty one, so that restore() can
        // unset it again.
        m_environment.emplace_back(name,
                qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());
    }
    const ChildIdentity& who = member.identity();
    // Groups, then group, then user: the change of user gives up the effective root rights that
    // the other two need. The last 0 keeps root as the saved id.
    m_ok = ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setresgid(who.gid, who.gid, 0) == 0
            && ::setresuid(who.uid, who.uid, 0) == 0;
    if (!m_ok) {
        // Some of the steps may have worked, so everything is taken back.
        restore();
        return;
    }
    // A change of user makes the process undumpable, and its /proc files root's: keep them its own.
    ::prctl(PR_SET_DUMPABLE, 1);
}

MemberScope::~MemberScope()
{
    if (m_ok)
        restore();
}

void MemberScope::restore()
{
    // The user comes first, allowed by the saved 0, because setgroups() needs root's rights back.
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0
            || ::setgroups(m_rootGroups.size(), m_rootGroups.data()) != 0)
        std::abort(); // the test cannot clean up what it made as root
    ::prctl(PR_SET_DUMPABLE, 1);
    for (const auto& [name, value] : m_environment) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
    m_ok = false;
}

RootForNow::RootForNow()
{
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    // Leaves m_member empty, so the destructor does nothing either. Ids 998, 998, 0 (real,
    // effective, saved) go on; a nested RootForNow sees 998, 0, 0 and stops here.
    if (::getresuid(&real, &effective, &saved) != 0 || effective == 0 || saved != 0)
        return;
    m_member.emplace(effective, ::getegid());
    // An id of -1 is left as it is, so the real ids stay the member's, as do the supplementary
    // groups.
    if (::setresuid(uid_t(-1), 0, uid_t(-1)) != 0 || ::setresgid(gid_t(-1), 0, gid_t(-1)) != 0)
        std::abort(); // a scope that cannot go back was never a member's
}

RootForNow::~RootForNow()
{
    if (!m_member)
        return;
    // The group goes back while the effective user is still root. The saved ids stay 0, so a later
    // RootForNow works again.
    if (::setresgid(gid_t(-1), m_member->second, gid_t(-1)) != 0
            || ::setresuid(uid_t(-1), m_member->first, uid_t(-1)) != 0)
        std::abort(); // the test would go on as root where it means the member
    ::prctl(PR_SET_DUMPABLE, 1);
}

} // namespace ravix::test
