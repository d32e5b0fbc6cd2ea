/*
 * Runs ravix-netd as a child process inside a named network namespace and gathers its output.
 * start() prepares the temporary folder once, then launch() builds the command line and polls the
 * socket until netd answers or exits; restart() goes through launch() again with the same folder,
 * so the state survives. Output passes through output(), which appends it to one log and feeds
 * complete lines to the watcher.
 */
#include "tests/support/e2e/RavixNetd.h"

#include <QFile>
#include <QLocalSocket>

#include "tests/support/e2e/E2ECommands.h"
#include "tests/support/TiedChild.h"

namespace ravix::test {

namespace {

constexpr int kStartTimeoutMs = 10'000;

} // namespace

RavixNetd::RavixNetd(QString netns, QString backendCaFile, QString storeBase, QString viciSocket, QString group)
    : m_netns(std::move(netns))
    , m_backendCaFile(std::move(backendCaFile))
    , m_storeBase(std::move(storeBase))
    , m_viciSocket(std::move(viciSocket))
    , m_group(std::move(group))
{
}

RavixNetd::~RavixNetd()
{
    // Runs before the members go, as output arriving during the stop can still call output() and
    // the watcher.
    stop();
}

bool RavixNetd::start()
{
    if (!m_dir.isValid() || !writeFile(resolvConfPath(), kOriginalResolvConf)) {
        m_error = QStringLiteral("cannot prepare netd's folder");
        return false;
    }
    // Mode 0711 lets others pass through to the socket by its path but not list the folder; for
    // group 0 it stays the owner's alone.
    if (m_group != QStringLiteral("0"))
        QFile::setPermissions(m_dir.path(),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    return launch();
}

bool RavixNetd::restart()
{
    stop();
    // Moves the ended run's last output into m_log before the same QProcess starts again.
    output();
    return launch();
}

bool RavixNetd::launch()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RAVIX_BACKEND_CA_FILE", m_backendCaFile);
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"--net=/run/netns/" + m_netns, "--", binDir() + "/ravix-netd", "--socket", socketPath(),
            "--state", m_dir.path() + "/state", "--provider", binDir() + "/ravix-tunnel", "--resolv-conf",
            resolvConfPath(), "--group", m_group, "--stop-grace-ms", QString::number(kStopGraceMs), "--tunnel-group",
            QString::number(kTunnelGroup)};
    if (!m_storeBase.isEmpty())
        arguments << "--store-base" << m_storeBase;
    if (!m_viciSocket.isEmpty())
        arguments << "--vici-socket" << m_viciSocket;
    tieToTest(m_process);
    // nsenter replaces itself with netd, so the pid and the signals of m_process are netd's own.
    m_process.start(QStringLiteral("nsenter"), arguments);
    const bool answers = m_process.waitForStarted()
            && waitFor(
                    [&] {
                        QLocalSocket probe;
                        probe.connectToServer(socketPath());
                        // An exit also ends the wait, so a netd that fails at once does not cost
                        // the whole timeout; the state is therefore checked again below.
                        return probe.waitForConnected(100) || m_process.state() == QProcess::NotRunning;
                    },
                    kStartTimeoutMs);
    if (!answers || m_process.state() == QProcess::NotRunning) {
        m_error = QStringLiteral("ravix-netd did not start:\n") + output();
        return false;
    }
    return true;
}

void RavixNetd::stop()
{
    stopProcess(m_process);
}

QString RavixNetd::output()
{
    m_log += m_decoder.decode(m_process.readAll()); // keeps a character cut between two reads
    if (m_watcher) {
        // Only whole lines go out: with "ab\ncd" and m_watched 0, the watcher gets "ab", m_watched
        // becomes 3, and "cd" waits for its newline.
        for (qsizetype end; (end = m_log.indexOf(QLatin1Char('\n'), m_watched)) >= 0; m_watched = end + 1)
            m_watcher(m_log.mid(m_watched, end - m_watched));
    }
    return m_log;
}

void RavixNetd::watchOutput(std::function<void(const QString& line)> watcher)
{
    m_watcher = std::move(watcher);
    // Starts at the end of the log, so lines already collected are not replayed.
    m_watched = m_log.size();
    QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { output(); });
}

} // namespace ravix::test
