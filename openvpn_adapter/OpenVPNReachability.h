#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/netmon/NetworkMonitor.h"

namespace ravix {

// Watches the network for changes that can break the tunnel's path: links that come, go, or go up or
// down, and main-table routes that appear or disappear (the rtnetlink NetworkMonitor). Changes of the ignored
// interfaces (our own tunnel device), of loopback and of the local routing table are not changes of the path.
// A burst of changes is reported once, when the network has been quiet for the quiet period.
class OpenVPNReachability : public QObject
{
    Q_OBJECT

public:
    enum Status { NotReachable = 0, Reachable = 1 }; // a link other than ours is up and running

    static constexpr std::chrono::milliseconds kQuietPeriod{2000};

    explicit OpenVPNReachability(platform::Clock& clock = platform::Clock::system(),
            std::chrono::milliseconds quietPeriod = kQuietPeriod, QObject* parent = nullptr);
    ~OpenVPNReachability() override;

    void ignoreInterface(const QString& name);
    // false: no network monitor; only handleChanges() feeds the tracker (tests). Default true.
    void setWatchesSystem(bool watches) { m_watchesSystem = watches; }

    // Opens the network monitor and reports each settled burst of changes to `callback` with the
    // current status. Throws OpenVPNAdapterError when the monitor cannot be opened. Tracking again
    // replaces the callback.
    void startTracking(std::function<void(int status)> callback);
    void stopTracking();
    bool isTracking() const { return m_tracking; }
    int status() const;

    // Takes parsed notifications, as the socket delivers them.
    void handleChanges(const std::vector<platform::NetlinkChange>& changes);

private:
    void openMonitor();
    bool isIgnored(int interfaceIndex, const QString& name) const;
    bool noteLink(const platform::NetlinkChange& change);
    void fire();

    platform::Clock& m_clock;
    std::chrono::milliseconds m_quietPeriod;
    std::function<void(int)> m_callback;
    bool m_tracking = false;
    bool m_watchesSystem = true;
    std::unique_ptr<platform::NetworkMonitor> m_monitor;
    QSet<QString> m_ignoredNames;
    QSet<int> m_ignoredIndexes;
    QHash<int, unsigned> m_linkFlags; // relevant flags of every link seen, by index
    platform::DelayedCall m_report;
};

} // namespace ravix
