/*
 * Takes an exclusive flock on a file in the constructor and gives it back by closing the
 * descriptor, which is valid only while the lock is held.
 */
#include "testbed/hosts/MachineLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ravix::test {

namespace {

constexpr const char* kLockFile = "/run/lock/ravix-machine-tests.lock";

} // namespace

MachineLock::MachineLock()
    : MachineLock(QString::fromLatin1(kLockFile))
{
}

MachineLock::MachineLock(const QString& path, bool wait)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int result = -1;
    // A signal can interrupt the wait, so EINTR means trying again, not failure.
    while (m_fd >= 0 && (result = ::flock(m_fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (m_fd < 0 || result != 0) {
        // Read errno before close(), which may change it.
        m_error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
}

MachineLock::~MachineLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

} // namespace ravix::test
