/*
 * Creates two network namespaces joined by a veth pair by running `ip` step by step, and lets a
 * thread enter one of them. A NamespacePair fixes its names in the constructor, makes the devices
 * in setUp() and runs programs in either side through `ip netns exec`. A NamespaceEntry instead
 * moves the calling thread itself with setns and takes it back when destroyed.
 */
#include "testbed/hosts/NamespacePair.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace ravix::test {

namespace {

std::atomic<int> nextPair{0};

// The process id (6 hex digits) and a counter (1): a crashed run's names tell whose they were.
QString pairId()
{
    // For process 4242 (hex 1092) the first id is 0010920. The counter wraps after 16 to stay one
    // digit, so a process can hold at most 16 pairs of one tag at a time.
    return QStringLiteral("%1%2").arg(::getpid(), 6, 16, QLatin1Char('0')).arg(nextPair++ % 16, 1, 16);
}

// Removes the namespaces of pairs, and those behind a pair's client, whose process has ended without
// removing them (a crashed run).
void removeLeftovers()
{
    static const QRegularExpression ours(
            QStringLiteral("^rvx-[a-z0-9]+-(srv|cli|beh)-([0-9a-f]{6})[0-9a-f]$"));
    const auto names = QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System);
    for (const QString& name : names) {
        const auto match = ours.match(name);
        // Turns the six hex digits back into a decimal process id, 001092 into /proc/4242; the
        // last digit, the counter, is not part of it.
        if (match.hasMatch()
                && !QFile::exists(QStringLiteral("/proc/%1").arg(match.captured(2).toInt(nullptr, 16))))
            run(QStringLiteral("ip"), {"netns", "del", name});
    }
}

} // namespace

NamespacePair::NamespacePair(const QString& tag)
{
    const QString id = pairId();
    m_server = QStringLiteral("rvx-%1-srv-%2").arg(tag, id);
    m_client = QStringLiteral("rvx-%1-cli-%2").arg(tag, id);
    // Device names hold at most 15 characters.
    m_serverVeth = QStringLiteral("rv%1s%2").arg(tag.left(4), id);
    // At most 2 + 4 + 1 + 7 = 14 characters, which is why the tag is cut to four here but not in
    // the namespace names.
    m_clientVeth = QStringLiteral("rv%1c%2").arg(tag.left(4), id);
}

NamespacePair::~NamespacePair()
{
    if (!m_made)
        return;
    for (const QString& ns : {m_client, m_server}) {
        // After a set-up that failed early, one or both namespaces may not exist.
        if (QFile::exists(QStringLiteral("/run/netns/") + ns))
            run(QStringLiteral("ip"), {"netns", "del", ns});
    }
}

bool NamespacePair::setUp()
{
    removeLeftovers();
    // Set before the first step, so the destructor also clears away what a set-up that fails
    // halfway has made.
    m_made = true;
    const QString prefix = QStringLiteral("/24");
    // The order matters: the link needs both namespaces, and addresses and link state need the
    // devices.
    const std::vector<QStringList> steps = {
            {"netns", "add", m_server},
            {"netns", "add", m_client},
            {"link", "add", m_serverVeth, "netns", m_server, "type", "veth", "peer", "name", m_clientVeth,
                    "netns", m_client},
            {"-n", m_server, "addr", "add", kServerAddress + prefix, "dev", m_serverVeth},
            {"-n", m_client, "addr", "add", kClientAddress + prefix, "dev", m_clientVeth},
            {"-n", m_server, "link", "set", "lo", "up"},
            {"-n", m_client, "link", "set", "lo", "up"},
            {"-n", m_server, "link", "set", m_serverVeth, "up"},
            {"-n", m_client, "link", "set", m_clientVeth, "up"},
    };
    for (const auto& step : steps) {
        const auto result = run(QStringLiteral("ip"), step);
        if (result.exitCode != 0) {
            m_error = QStringLiteral("ip ") + step.join(QLatin1Char(' ')) + QStringLiteral(": ")
                    + result.output;
            return false;
        }
    }
    return true;
}

CommandResult NamespacePair::inServer(const QString& program, const QStringList& arguments) const
{
    return run(QStringLiteral("ip"), QStringList{"netns", "exec", m_server, program} + arguments);
}

CommandResult NamespacePair::inClient(const QString& program, const QStringList& arguments) const
{
    return run(QStringLiteral("ip"), QStringList{"netns", "exec", m_client, program} + arguments);
}

CommandResult NamespacePair::ipClient(const QStringList& arguments) const
{
    return run(QStringLiteral("ip"), QStringList{"-n", m_client} + arguments);
}

QString NamespacePair::addClientDefaultRoute() const
{
    // Needs a finished setUp(): the gateway is reachable only once the client's device has its
    // address and is up.
    const CommandResult result = ipClient({"route", "add", "default", "via", kServerAddress});
    return result.exitCode == 0 ? QString() : result.output;
}

NamespaceEntry::NamespaceEntry(const QString& netns)
{
    // A network namespace belongs to a thread, so this is thread-self; /proc/self would give the
    // main thread's. It is opened before the switch as the way back.
    m_original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target =
            open(QFile::encodeName(QStringLiteral("/run/netns/") + netns).constData(), O_RDONLY | O_CLOEXEC);
    if (m_original < 0 || target < 0) {
        m_error =
                QStringLiteral("cannot open the namespaces: ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (setns(target, CLONE_NEWNET) != 0) {
        m_error = QStringLiteral("setns: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    // Once the thread has entered, it keeps the namespace alive itself and the descriptor is no
    // longer needed.
    if (target >= 0)
        close(target);
}

// Must run on the thread that made the object, since setns moves only its caller.
NamespaceEntry::~NamespaceEntry()
{
    if (m_original < 0)
        return;
    setns(m_original, CLONE_NEWNET);
    close(m_original);
}

} // namespace ravix::test
