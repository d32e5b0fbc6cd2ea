/*
 * Keeps the application to one process with two things in one folder: a lock file that decides
 * which start is first, and a local socket through which later starts reach it. The first start
 * calls acquire(), which takes the lock and then listens. A start that finds the lock taken can
 * call askRunningToShow(), and when that fails endRunning(), followed by acquire() again. The talk
 * on the socket is one line each way, "show" answered by "shown", after which the first process
 * closes the connection.
 */
#include "RAVIX/core/StartUp/SingleInstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

namespace ravix {

namespace {

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";

} // namespace

SingleInstance::SingleInstance(QString folder, QString name, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_name(std::move(name))
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    // Closing removes the socket file, so it happens while m_lock is still held: once the lock is
    // free, the file at that path may belong to the next instance.
    m_server.close();
}

QString SingleInstance::defaultFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) : runtime;
}

QString SingleInstance::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() const
{
    return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

bool SingleInstance::acquire()
{
    try {
        platform::makeFolders(m_folder);
    } catch (const platform::FileError&) {
        // The lock below fails.
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // tryLock() takes over a lock whose process is gone.
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return false;
    }
    // Done only with the lock held: without it, this would remove the socket of the instance that
    // is running.
    QLocalServer::removeServer(socketPath()); // left by a process that died
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(socketPath()); // without it, later starts still end; they only cannot show this window
    return true;
}

bool SingleInstance::askRunningToShow() const
{
    QElapsedTimer timer;
    timer.start();
    // A holder 4 s old has 11000 ms of grace left, so the limit is 11000; one 13 s old has 2000
    // left, so the limit stays at 3000.
    const qint64 limit = std::max<qint64>(kAskTimeout.count(), holderGraceLeftMs());
    for (;;) {
        const qint64 left = limit - timer.elapsed();
        if (left <= 0)
            return false;
        // Only a failed connection is tried again; one that was made but brought no proper answer
        // ends the question at once.
        switch (ask(int(left))) {
        case Asked::shown:
            return true;
        case Asked::unanswered:
            return false;
        case Asked::notListening:
            QThread::msleep(50); // the first start has the lock but listens only a moment later
            break;
        }
    }
}

SingleInstance::Asked SingleInstance::ask(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return Asked::notListening;
    socket.write(kShow);
    if (!socket.waitForBytesWritten(timeoutMs))
        return Asked::unanswered;
    // The answer may arrive in pieces, so it is read only once its newline is there.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return Asked::unanswered;
    }
    return socket.readLine() == kShown ? Asked::shown : Asked::unanswered;
}

qint64 SingleInstance::holderGraceLeftMs() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!QLockFile(lockPath()).getLockInfo(&pid, &host, &application) || pid <= 0)
        return 0;
    // Field 22 of /proc/<pid>/stat: when it started, in clock ticks after boot; its name (field 2) may hold
    // spaces and parentheses, so the fields are counted after its last ')'.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Skipping the ')' and the space after it makes field 3 index 0, so field 22 is index 19. A
    // shorter line gives an empty value there, which fails the conversion and ends in 0.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const qint64 startTicks = fields.value(19).toLongLong(&ok);
    const double upSeconds = uptime.readAll().split(' ').value(0).toDouble();
    if (!ok || upSeconds <= 0)
        return 0;
    // Up 1000 s, started at tick 99000, 100 ticks a second: 1000000 - 990000 = 10000 ms old, which
    // leaves 5000 of the 15000.
    const qint64 ageMs = qint64(upSeconds * 1000) - startTicks * 1000 / ::sysconf(_SC_CLK_TCK);
    return std::max<qint64>(0, kStartingGrace.count() - ageMs);
}

bool SingleInstance::endRunning(const QString& executable) const
{
    QLockFile lock(lockPath());
    qint64 pid = 0;
    QString host;
    QString application;
    // A process number from another host means nothing here, so only the lock itself is tried. The
    // comma expression releases it again and yields true.
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0 || host != QSysInfo::machineHostName())
        return lock.tryLock(0) && (lock.unlock(), true); // nobody holds it (any more)
    const QString running = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath();
    if (running.isEmpty() || running != QFileInfo(executable).canonicalFilePath())
        return false; // not ours to end
    ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer timer;
    timer.start();
    bool killed = false;
    // Free once the process has ended: QLockFile takes over the lock of a process that is gone.
    while (!lock.tryLock(100)) {
        // With a grace of 8 s, SIGKILL goes out once after 8 s, and the wait is given up after 16
        // s if the lock is still held.
        if (!killed && timer.elapsed() > kEndGrace.count()) {
            ::kill(pid_t(pid), SIGKILL);
            killed = true;
        } else if (timer.elapsed() > 2 * kEndGrace.count()) {
            return false;
        }
    }
    lock.unlock();
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer(socket)] {
            if (!socket || !socket->canReadLine())
                return;
            // The signal comes before the answer, so directly connected slots have run by the time
            // the later start reads "shown". Any other line is dropped without an answer.
            if (socket->readLine(64) == kShow) {
                emit showRequested();
                socket->write(kShown);
                socket->flush();
            }
            // Bytes still waiting to be written are sent before the socket closes, so the answer
            // is not cut off.
            socket->disconnectFromServer();
        });
    }
}

} // namespace ravix
