/*
 * Runs ravix-netd as a child process for a test, along with a block holder when netd gets its own
 * network namespace. start() prepares the files, builds the command line and returns once the
 * socket accepts a connection and has its group. stop() and crash() end netd but leave the holder
 * running for the next start; the destructor ends both. What netd prints gathers in m_log through
 * output(), which also hands complete lines to a watcher. The provider's script and log are files
 * in the fixture's own folder.
 */
#include "testbed/netd/NetdProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testbed/TiedChild.h"

namespace ravix::test {

namespace {

constexpr int kStartTimeoutMs = 10'000;
// Longer than the 3000 ms grace that tunnelOptions() sets, so netd can still deal with a slow
// provider before stop() kills it.
constexpr int kStopTimeoutMs = 8'000;

// The group netd gives its socket for `group` (a name or number); nullopt where there is none.
std::optional<gid_t> socketGroup(const QString& group)
{
    bool numeric = false;
    // "1000" is taken as gid 1000 without a lookup, so such a group need not exist; a name goes
    // through getgrnam().
    const uint id = group.toUInt(&numeric);
    if (numeric)
        return gid_t(id);
    if (const ::group* entry = getgrnam(group.toLocal8Bit().constData()))
        return entry->gr_gid;
    return std::nullopt;
}

// netd listens first and gives the socket its group afterwards: until then root's probe connects but
// a member is refused.
bool socketHasGroup(const QString& path, std::optional<gid_t> group)
{
    struct stat status = {};
    // With no group to wait for, the answer is yes at once.
    return !group || (stat(QFile::encodeName(path).constData(), &status) == 0 && status.st_gid == *group);
}

} // namespace

NetdProcess::Options NetdProcess::tunnelOptions(const QString& netns, const QString& backendCaFile,
        const QString& storeBase, const QString& viciSocket, const QString& group)
{
    Options options;
    options.netns = netns;
    options.group = group;
    options.resolvConf = QByteArray(kOriginalResolvConf);
    options.provider = QStringLiteral("ravix-tunnel");
    options.providersAsRoot = false;
    options.stopGraceMs = 3000; // a provider's time to take its engine down before netd kills it
    // Unset here and below means that start() leaves the option off the command line.
    options.restartDelayMs = std::nullopt;
    options.messageTimeoutMs = std::nullopt;
    options.environment = {{"RAVIX_BACKEND_CA_FILE", backendCaFile}};
    if (!storeBase.isEmpty())
        options.extraArguments << "--store-base" << storeBase;
    if (!viciSocket.isEmpty())
        options.extraArguments << "--vici-socket" << viciSocket;
    // Between probes, start() then handles this thread's events instead of sleeping, so objects
    // living on it can respond while netd comes up.
    options.runEventLoopWhileStarting = true;
    return options;
}

// Root gets the folder under /run only if it is a real directory, owned by root and not writable
// by group or others; otherwise the temporary folder serves. lstat() does not follow a symlink, so
// one in that place is turned down. Mode 0711 passes, while 0775 fails because 0775 & 022 is 020.
QString NetdProcess::storeBaseTemplate()
{
    constexpr const char* kStores = "/run/ravix-test-stores";
    QString folder = QDir::tempPath();
    struct stat status = {};
    if (::geteuid() == 0 && (::mkdir(kStores, 0711) == 0 || errno == EEXIST) && ::lstat(kStores, &status) == 0
            && S_ISDIR(status.st_mode) && status.st_uid == 0 && (status.st_mode & 022) == 0)
        folder = QString::fromLatin1(kStores);
    return folder + QStringLiteral("/ravix-store-XXXXXX");
}

NetdProcess::NetdProcess(Options options)
    : m_options(std::move(options))
{
    // Other uids (callers, group members) must reach the socket; the socket's own mode still decides.
    chmod(QFile::encodeName(m_dir.path()).constData(), 0711);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Puts a script file in place, with its log path, even if the test never writes one.
    writeScript(platform::Json::object());
}

NetdProcess::~NetdProcess()
{
    // netd goes first, while the holder it was pointed to is still there.
    stop();
    if (m_holder.state() != QProcess::NotRunning) {
        m_holder.terminate();
        m_holder.waitForFinished(5000);
    }
}

void NetdProcess::killBlockHolder()
{
    m_holder.kill();
    m_holder.waitForFinished(5000);
}

// A holder that still runs is kept, so netd can stop, crash and start again against the same one.
bool NetdProcess::startBlockHolder()
{
    if (m_holder.state() != QProcess::NotRunning)
        return true;
    // The wait below takes the file's existence as the sign of readiness, so a leftover would end
    // it too early.
    QFile::remove(blockHolderSocketPath()); // a killed one's
    m_holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tieToTest(m_holder, SIGKILL);
    m_holder.start(binDir() + "/ravix-block-holder", {blockHolderSocketPath()});
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired() && m_holder.state() != QProcess::NotRunning) {
        if (QFileInfo(blockHolderSocketPath()).exists())
            return true;
        QThread::msleep(10);
    }
    m_log += QStringLiteral("fixture: ravix-block-holder did not start\n");
    return false;
}

bool NetdProcess::start()
{
    // Written before the first start only, so a later start finds the file as the previous run
    // left it. After a failed write m_started is still false, and the next call tries again.
    if (!m_started && m_options.resolvConf) {
        QFile resolvConf(resolvConfPath());
        if (!resolvConf.open(QIODevice::WriteOnly | QIODevice::Truncate)
                || resolvConf.write(*m_options.resolvConf) != m_options.resolvConf->size()) {
            m_log += QStringLiteral("fixture: cannot write %1\n").arg(resolvConfPath());
            return false;
        }
    }
    m_started = true;
    output(); // what the last run printed, before a new start drops it

    // "ravix-tunnel" is looked up in binDir(); an absolute path is used as it stands.
    const QString provider = QDir::isAbsolutePath(m_options.provider) ? m_options.provider
                                                                      : binDir() + "/" + m_options.provider;
    QStringList arguments{"--socket", socketPath(), "--state", stateDirectory(), "--provider", provider,
            "--stop-grace-ms", QString::number(m_options.stopGraceMs)};
    if (m_options.restartDelayMs)
        arguments << "--restart-delay-ms" << QString::number(*m_options.restartDelayMs);
    if (m_options.messageTimeoutMs)
        arguments << "--message-timeout-ms" << QString::number(*m_options.messageTimeoutMs);
    arguments << "--group" << m_options.group << "--runtime" << runtimeBase();
    if (m_options.providersAsRoot)
        arguments << "--providers-as-root";
    if (m_options.resolvConf)
        arguments << "--resolv-conf" << resolvConfPath();
    // A block in the machine's own network would cut off everything else on it.
    if (m_options.netns.isEmpty())
        arguments << "--no-kill-switch";
    else if (!startBlockHolder())
        return false;
    arguments << "--block-holder" << blockHolderSocketPath();
    // Left out only when netd shares the machine's network and its providers run as root.
    if (!m_options.netns.isEmpty() || !m_options.providersAsRoot)
        arguments << "--tunnel-group" << QString::number(kTunnelGroup);
    arguments << m_options.extraArguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RAVIX_FIXTURE_SCRIPT", m_dir.path() + "/script.json");
    environment.insert("GLIBC_TUNABLES", "glibc.malloc.tcache_count=2"); // as ravix-netd.service has it
    // Inserted last, so a test's value replaces the fixture's or the system's for the same name.
    for (const auto& [name, value] : m_options.environment)
        environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
    std::function<void()> inChild;
    if (const auto limit = m_options.descriptorLimit) {
        // Captured by value because limit is out of scope by the time the function runs. It sets
        // the soft and the hard limit alike.
        inChild = [limit = *limit] {
            const rlimit descriptors{limit, limit};
            ::setrlimit(RLIMIT_NOFILE, &descriptors);
        };
    }
    tieToTest(m_process, SIGKILL, inChild);
    if (m_options.netns.isEmpty()) {
        m_process.start(binDir() + "/ravix-netd", arguments);
    } else {
        // nsenter enters the network namespace only: ip netns exec would mount the namespace's sysfs.
        m_process.start(QStringLiteral("nsenter"),
                QStringList{"--net=/run/netns/" + m_options.netns, "--", binDir() + "/ravix-netd"}
                        + arguments);
    }
    // With a namespace this shows only that nsenter started; the probes below show that netd is
    // up. nsenter then becomes netd by exec, so the pid that stop() and crash() signal is netd's.
    if (!m_process.waitForStarted(5000)) {
        m_log += QStringLiteral("fixture: ravix-netd did not start: %1\n").arg(m_process.errorString());
        return false;
    }
    // Looked up once, since the probes compare only the number.
    const std::optional<gid_t> group = socketGroup(m_options.group);
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Each pass connects with a fresh socket, and a connection alone is not enough: the group must
    // be set as well. If netd exits, the wait ends before the deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(100) && socketHasGroup(socketPath(), group))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (m_options.runEventLoopWhileStarting)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        else
            QThread::msleep(20);
    }
    m_log += QStringLiteral("fixture: ravix-netd's socket did not answer or got no group\n");
    return false;
}

// Takes up to 10 seconds: 8 for SIGTERM to work, then 2 more after a kill. The last output is read
// before returning.
void NetdProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to this pid only
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    output();
}

// netd gets no chance to tidy up, so the next start() meets whatever it left behind.
void NetdProcess::crash()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill(); // SIGKILL to this pid only
    m_process.waitForFinished(5000);
    output();
}

void NetdProcess::writeScript(platform::Json script)
{
    // Set over anything the caller put there, because providerLog() reads this path.
    script["logPath"] = (m_dir.path() + "/provider.log").toStdString();
    QFile file(m_dir.path() + "/script.json");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(script.dump()));
}

// A missing log and an empty one both give an empty list; blank lines are dropped.
QStringList NetdProcess::providerLog() const
{
    QFile file(m_dir.path() + "/provider.log");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString NetdProcess::output()
{
    // Not before the first start; the decoder keeps a character cut between two reads.
    if (m_process.isOpen())
        m_log += m_decoder.decode(m_process.readAll());
    if (m_watcher) {
        // m_watched is the start of the first line not yet reported. With "ab\ncd" in the log from
        // 0, the watcher gets "ab", m_watched becomes 3, and "cd" waits for its newline.
        for (qsizetype end; (end = m_log.indexOf(QLatin1Char('\n'), m_watched)) >= 0; m_watched = end + 1)
            m_watcher(m_log.mid(m_watched, end - m_watched));
    }
    return m_log;
}

// A timeout of 0 takes in what is already in the pipe without waiting for more. Each round emits
// readyRead, so a watcher sees those lines before this returns.
void NetdProcess::waitForPendingOutput()
{
    while (m_process.waitForReadyRead(0)) {}
}

void NetdProcess::watchOutput(std::function<void(const QString& line)> watcher)
{
    // Fetches earlier output before the watcher is set, so that the new one starts with what comes
    // after this call.
    output();
    m_watcher = std::move(watcher);
    m_watched = m_log.size();
    QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { output(); });
}

} // namespace ravix::test
