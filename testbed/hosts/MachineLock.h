#pragma once

#include <QString>

namespace ravix::test {

// For a test that changes what a machine has only once (an installed package and its service, the
// store folder the member's application shares with the provider): held for the test's life, so that
// such a test of another run on the same machine waits for this one instead of meeting it halfway.
// The lock is the kernel's (flock), so a test that dies releases it; its descriptor is closed on exec, so
// no program the test starts keeps it.
class MachineLock
{
public:
    MachineLock(); // waits for the lock
    // The lock of another file (a test of the lock itself); with `wait` false, only when it is free now.
    explicit MachineLock(const QString& path, bool wait = true);
    ~MachineLock();

    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    bool isHeld() const { return m_fd >= 0; }
    const QString& error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace ravix::test
