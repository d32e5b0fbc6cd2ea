#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace ravix::platform {

// Tells when the machine goes to sleep and when it resumes. After aboutToSleep() the machine waits
// for allowSleep() (or for the system's own limit) before it sleeps; the monitor holds it back again
// after resumed(). Main thread only.
class SleepMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SleepMonitor() override = default;

    // Lets the announced sleep go on; nothing when nothing is held back.
    virtual void allowSleep() = 0;

signals:
    void aboutToSleep();
    void resumed();
};

// logind's PrepareForSleep signal on the system bus, held back with a "delay" inhibitor lock of mode
// "sleep". `busAddress` empty: the system bus. Null (logged once) when there is no such bus or no logind.
std::unique_ptr<SleepMonitor> makeLogindSleepMonitor(const QString& busAddress = {});

} // namespace ravix::platform
