#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <functional>
#include <memory>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"

namespace ravix::test {

// Runs the event loop until `done` holds or `ms` pass; returns whether it holds.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for `ms` whatever happens.
inline void pump(int ms)
{
    waitUntil([] { return false; }, ms);
}

// Whether this machine has an IPv4 default route: ravix-netd restarts an on-demand tunnel only while a
// network its rules match is up, so tests of those restarts need one.
inline bool hostHasDefaultRoute()
{
    QFile routes("/proc/net/route");
    if (!routes.open(QIODevice::ReadOnly))
        return false;
    routes.readLine(); // header
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() > 1 && fields[1] == "00000000")
            return true;
    }
    return false;
}

// Qt's own lines in the output of netd and its providers (their categories are ravix.* and the like),
// through the platform log or not, whatever their level: a warning of Qt's points at a fault (a connection
// to an object that is gone, a process set up against itself).
inline QStringList qtLines(const QString& output)
{
    static const QRegularExpression line(QStringLiteral("^(Qt/(qt\\.\\S*|default) |qt\\.\\S*: ).*$"),
            QRegularExpression::MultilineOption);
    QStringList found;
    for (auto match = line.globalMatch(output); match.hasNext();)
        found << match.next().captured(0);
    return found;
}

// The protocol of the tests' packet-tunnel profile.
inline platform::TunnelProviderProtocol testProtocol()
{
    platform::TunnelProviderProtocol result;
    result.serverAddress = "203.0.113.5";
    result.providerBundleIdentifier = "com.example.ravix.systemextension";
    result.providerConfiguration = platform::Json{{"subID", "SUB-1"}};
    return result;
}

// Saves the tests' profile "SUB-1" through `client`, enabled, with a connect-on-demand rule when asked.
inline std::shared_ptr<platform::TunnelProviderManager> savedTestProfile(platform::NetdClient& client,
        bool onDemand = false)
{
    auto manager = std::make_shared<platform::TunnelProviderManager>(client);
    manager->setLocalizedDescription("SUB-1");
    manager->setEnabled(true);
    manager->setProtocolConfiguration(testProtocol());
    if (onDemand) {
        manager->setOnDemandRules({platform::OnDemandRule{}});
        manager->setOnDemandEnabled(true);
    }
    platform::blockingWait(manager->saveToPreferences());
    return manager;
}

} // namespace ravix::test
