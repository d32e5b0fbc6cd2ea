#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include "platform/netext/netd/SleepMonitor.h"

namespace ravix::platform {

// SleepMonitor over logind (org.freedesktop.login1.Manager on `bus`): holds a "sleep" inhibitor lock
// of mode "delay" while awake, gives it up on allowSleep() and takes a new one after resume.
class LogindSleepMonitor final : public SleepMonitor
{
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    // Null when logind does not answer on `bus` (the reason is logged).
    static std::unique_ptr<LogindSleepMonitor> create(QDBusConnection bus);

    void allowSleep() override;
    bool holdsLock() const { return m_lock.isValid(); }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    explicit LogindSleepMonitor(QDBusConnection bus);
    void takeLock();

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_lock;
    bool m_sleeping = false;
    bool m_taking = false;
};

} // namespace ravix::platform
