/*
 * Helpers for tests that run programs, wait for conditions and inspect processes through /proc.
 * run blocks until the program ends, while waitFor keeps the event loop turning so that Qt objects
 * make progress. The namespace functions combine run's output with readFile. Failures come back as
 * ordinary values, such as exit code -1, false or empty text, so callers have to check them.
 */
#include "testbed/hosts/E2ECommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include "testbed/TiedChild.h"

namespace ravix::test {

// The timeout applies to the start and to the finish separately. Code -1 stands for a failed
// start, a timeout or a crash; the text tells the first two apart, and a timeout returns its
// message instead of the output.
CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    tieToTest(process);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return {-1, QStringLiteral("did not start: ") + program};
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1,
                QStringLiteral("timed out: ") + program + QLatin1Char(' ')
                        + arguments.join(QLatin1Char(' '))};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// A file that cannot be opened reads as empty text, which the /proc functions rely on when a
// process ends between being listed and being read.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // An empty permission set means leaving the file's mode as it is.
    return permissions == QFileDevice::Permissions{} || file.setPermissions(permissions);
}

// The condition is tested before the clock, so it runs at least once, even with a timeout of 0,
// and once more after the last sleep.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

// Asks with SIGTERM first, and sends SIGKILL only after the grace time. A process that is not
// running returns at once, so repeated calls do no harm.
void stopProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

int processesMentioning(const QString& text)
{
    int count = 0;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        // Arguments in cmdline are separated by zero bytes, so text that spans two arguments with
        // a space is not found. The caller itself counts if its own command line holds the text.
        if (numeric && readFile(QStringLiteral("/proc/%1/cmdline").arg(entry)).contains(text))
            ++count;
    }
    return count;
}

std::vector<qint64> pidsInNamespace(const QString& netns, const QString& name)
{
    std::vector<qint64> result;
    const auto pids =
            run(QStringLiteral("ip"), {"netns", "pids", netns}).output.split('\n', Qt::SkipEmptyParts);
    for (const QString& pid : pids) {
        // The kernel cuts comm to 15 characters, so a longer name does not match. The file ends in
        // a line feed, hence the trimming.
        if (readFile(QStringLiteral("/proc/%1/comm").arg(pid.trimmed())).trimmed() == name)
            result.push_back(pid.trimmed().toLongLong());
    }
    return result;
}

int processesInNamespace(const QString& netns, const QString& name)
{
    return static_cast<int>(pidsInNamespace(netns, name).size());
}

std::map<QString, QString> processCredentials(qint64 pid)
{
    return credentialsFromStatus(readFile(QStringLiteral("/proc/%1/status").arg(pid)));
}

// Keeps only the listed fields and turns tabs into single spaces: "Uid:", tab, "0", tab, "0"
// becomes "0 0" under "Uid". Fields absent from the text get no entry, so empty text gives an
// empty map.
std::map<QString, QString> credentialsFromStatus(const QString& status)
{
    static const QStringList kNames{"Uid", "Gid", "Groups", "CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb",
            "NoNewPrivs", "Seccomp"};
    std::map<QString, QString> result;
    for (const QString& line : status.split('\n')) {
        const QString name = line.section(':', 0, 0);
        if (kNames.contains(name))
            result[name] = line.section(':', 1).simplified();
    }
    return result;
}

} // namespace ravix::test
