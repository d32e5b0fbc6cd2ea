/*
 * Runs ravix-netd with a scripted provider for one test, in the machine's own network or in a
 * namespace. The options become arguments and environment in start(), which then polls the socket
 * until a connection succeeds. The provider and the test share a temporary folder: writeScript()
 * leaves the provider's instructions there, and providerLog() reads back the log file the script
 * names.
 */
#include "tests/support/netd/NetdProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>

#include "tests/support/TiedChild.h"

namespace ravix::test {

NetdProcess::NetdProcess(Options options)
    : m_options(std::move(options))
{
    // Other uids of the caller tests must reach the socket; the socket's own mode still decides.
    chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
    // Leaves a script with nothing but its logPath, so the file exists even when a test never
    // writes one.
    writeScript(platform::Json::object());
}

NetdProcess::~NetdProcess()
{
    stop();
}

QString NetdProcess::binDir()
{
    // Test programs are built into the same folder as the executables.
    const QString fromEnvironment = qEnvironmentVariable("RAVIX_BIN_DIR");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

bool NetdProcess::start()
{
    QStringList arguments{"--socket", socketPath(), "--state", stateDirectory(), "--provider",
            binDir() + "/" + m_options.provider, "--stop-grace-ms", QString::number(m_options.stopGraceMs)};
    // Optional settings are passed only when set; otherwise netd's own defaults apply.
    if (m_options.restartDelayMs)
        arguments << "--restart-delay-ms" << QString::number(*m_options.restartDelayMs);
    if (m_options.messageTimeoutMs)
        arguments << "--message-timeout-ms" << QString::number(*m_options.messageTimeoutMs);
    arguments << "--group"
              << (m_options.group ? QString::number(*m_options.group) : QStringLiteral("ravix-test-no-such-group"));
    if (m_options.manageResolvConf)
        arguments << "--resolv-conf" << resolvConfPath();
    // A block in the machine's own network would cut off everything else on it.
    if (m_options.netns.isEmpty())
        arguments << "--no-kill-switch";
    else
        arguments << "--tunnel-group" << QString::number(kTunnelGroup);
    arguments << m_options.extraArguments;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RAVIX_FIXTURE_SCRIPT", m_dir.path() + "/script.json");
    // Inserted after the script path and over the inherited environment, so a test's entry wins
    // when names collide.
    for (const auto& [name, value] : m_options.environment)
        environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    tieToTest(m_process);
    if (m_options.netns.isEmpty()) {
        m_process.start(binDir() + "/ravix-netd", arguments);
    } else {
        // ip netns exec replaces itself with netd, so terminate() and kill() reach netd and not a
        // wrapper.
        m_process.start("ip", QStringList{"netns", "exec", m_options.netns, binDir() + "/ravix-netd"} + arguments);
    }
    if (!m_process.waitForStarted(5000))
        return false;
    // A fresh 5 s for the socket, on top of the up to 5 s allowed above for the process to start.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket probe;
        probe.connectToServer(socketPath());
        if (probe.waitForConnected(100))
            return true;
        // Tested after the probe: a netd that has exited will never answer, so there is no point
        // in using up the deadline.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        // A refused connection returns at once, so this pause of about 20 ms keeps the loop from
        // spinning. Running events instead lets objects on the test's thread work while netd
        // starts.
        if (m_options.runEventLoopWhileStarting)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        else
            QThread::msleep(20);
    }
    return false;
}

void NetdProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to this pid only
    // Blocks for 7 s at most: 5 s for an orderly end, then 2 s after SIGKILL.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void NetdProcess::writeScript(platform::Json script)
{
    // Set on the function's own copy and last, so it replaces any logPath the caller put in.
    script["logPath"] = (m_dir.path() + "/provider.log").toStdString();
    QFile file(m_dir.path() + "/script.json");
    // Truncating matters when a shorter script follows a longer one, as leftover text would break
    // the JSON.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArray::fromStdString(script.dump()));
}

QStringList NetdProcess::providerLog() const
{
    QFile file(m_dir.path() + "/provider.log");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QByteArray NetdProcess::output() const
{
    // Reading consumes: each call returns only what came since the one before, so a caller that
    // needs the whole output must add the pieces up.
    return const_cast<QProcess&>(m_process).readAll();
}

void NetdProcess::waitForPendingOutput()
{
    // With a zero timeout each round takes in what the pipe already holds, and the first round
    // that finds nothing new ends the loop; a following output() then returns it all.
    while (m_process.waitForReadyRead(0)) {}
}

} // namespace ravix::test
