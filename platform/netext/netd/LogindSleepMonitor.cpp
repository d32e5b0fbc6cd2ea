/*
 * Turns logind's sleep and wake announcements into signals for the tunnels, and holds a delay lock
 * so that they get time to react before the machine sleeps. Creation subscribes first and then
 * takes the lock with a blocking call. After that, aboutToSleep() goes out, allowSleep() gives the
 * lock up, and waking emits resumed() and asks for a new lock asynchronously. Without a lock the
 * signals still come, but sleep does not wait for them.
 */
#include "platform/netext/netd/LogindSleepMonitor.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "platform/netext/wire/NetextLog.h"

namespace ravix::platform {

namespace {

constexpr const char* kPrivateBusName = "ravix-netd-system-bus";
// Also bounds how long create() can block its caller, since the first lock is asked for
// synchronously.
constexpr int kInhibitTimeoutMs = 3000;

QDBusMessage inhibitCall()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(LogindSleepMonitor::kService),
            QString::fromLatin1(LogindSleepMonitor::kPath),
            QString::fromLatin1(LogindSleepMonitor::kInterface), QStringLiteral("Inhibit"));
    // The arguments are what, who, why and mode. "delay" only postpones sleep, up to logind's own
    // limit, where "block" would forbid it.
    call << QStringLiteral("sleep") << QStringLiteral("RAVIX")
         << QStringLiteral("Telling the VPN tunnel that the machine sleeps") << QStringLiteral("delay");
    return call;
}

} // namespace

std::unique_ptr<SleepMonitor> makeLogindSleepMonitor(const QString& busAddress)
{
    QDBusConnection bus = busAddress.isEmpty()
            ? QDBusConnection::systemBus()
            : QDBusConnection::connectToBus(busAddress, QString::fromLatin1(kPrivateBusName));
    if (!bus.isConnected()) {
        qCWarning(lcNetd) << "no system bus: tunnels are not told about sleep and wake";
        return nullptr;
    }
    return LogindSleepMonitor::create(bus);
}

std::unique_ptr<LogindSleepMonitor> LogindSleepMonitor::create(QDBusConnection bus)
{
    std::unique_ptr<LogindSleepMonitor> monitor(new LogindSleepMonitor(bus));
    // Watch first: a sleep announced right after the lock was taken is not missed.
    if (!bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("PrepareForSleep"), monitor.get(),
                SLOT(onPrepareForSleep(bool)))) {
        qCWarning(lcNetd)
                << "cannot watch logind's PrepareForSleep: tunnels are not told about sleep and wake";
        return nullptr;
    }
    const QDBusMessage reply = bus.call(inhibitCall(), QDBus::Block, kInhibitTimeoutMs);
    // A timeout lands here too: its error name matches neither below, so the monitor is kept
    // without a lock.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
            qCWarning(lcNetd) << "no logind: tunnels are not told about sleep and wake";
            return nullptr;
        }
        // logind runs but refuses the lock: sleep and wake still reach the tunnels, just without a wait.
        qCWarning(lcNetd).noquote() << "logind refused a sleep delay lock:" << reply.errorMessage();
    } else if (!reply.arguments().isEmpty()) {
        // The lock lasts as long as a descriptor of it is open, so it is kept in the monitor.
        monitor->m_lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    }
    qCInfo(lcNetd) << "following logind's sleep and wake";
    return monitor;
}

LogindSleepMonitor::LogindSleepMonitor(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

void LogindSleepMonitor::onPrepareForSleep(bool sleeping)
{
    // Set before the signal, because a slot may call allowSleep() directly and that does nothing
    // while this is false.
    m_sleeping = sleeping;
    if (sleeping) {
        qCInfo(lcNetd) << "the machine is about to sleep";
        emit aboutToSleep();
    } else {
        qCInfo(lcNetd) << "the machine woke up";
        emit resumed();
        // Does nothing if allowSleep() was never called and the old lock is still held.
        takeLock();
    }
}

void LogindSleepMonitor::allowSleep()
{
    if (!m_sleeping)
        return; // a lock given up while awake would let the next sleep go without the tunnels
    m_lock = QDBusUnixFileDescriptor(); // closes our copy: logind goes on
}

void LogindSleepMonitor::takeLock()
{
    // The flag is set only when no lock is held. With sleep, wake, sleep, wake in quick
    // succession, the second wake finds the first request pending and sends no other.
    if (m_lock.isValid() || std::exchange(m_taking, true))
        return;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(inhibitCall(), kInhibitTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // Cleared on failure as well, so that the next wake can ask again.
        m_taking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
        if (reply.isError()) {
            qCWarning(lcNetd).noquote() << "no new sleep delay lock:" << reply.error().message();
            return;
        }
        // A lock that arrives once the next sleep has begun is dropped, which closes it:
        // allowSleep() may already have run, and nothing else would release it before the sleep.
        if (!m_sleeping)
            m_lock = reply.value();
    });
}

} // namespace ravix::platform
