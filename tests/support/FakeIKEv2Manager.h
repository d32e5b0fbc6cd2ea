#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include <QDateTime>

#include <QCoro/QCoroTask>

#include "platform/async/CancellationToken.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "platform/netext/client/IKEv2Manager.h"
#include "platform/netext/client/VPNError.h"

namespace ravix::test {

// An IKEv2Manager for tests: the stored profile is a record here; loads take `loadDelay` on the given
// clock (or fail, or never end), saves and removes can be made to fail, and status changes are set
// by the test. Counts every call.
class FakeIKEv2Manager final : public platform::IKEv2Manager
{
public:
    struct Stored
    {
        std::optional<platform::IKEv2Protocol> protocol;
        std::optional<std::string> localizedDescription;
        bool enabled = false;
        std::vector<platform::OnDemandRule> onDemandRules;
        bool onDemandEnabled = false;
    };

    explicit FakeIKEv2Manager(platform::Clock& clock)
        : m_clock(clock)
    {
    }
    // A load that never ends ends with the manager, so that no coroutine outlives the test.
    ~FakeIKEv2Manager() override { m_hang.cancel(); }

    // Behaviour.
    std::chrono::milliseconds loadDelay{0};
    bool loadFails = false;
    bool loadHangs = false;
    bool saveFails = false;
    bool startRefused = false;
    // When set, stopVPNTunnel() moves the status there at once.
    std::optional<platform::VPNStatus> statusAfterStop = platform::VPNStatus::Disconnected;

    // What the "system" holds.
    Stored stored;
    std::optional<QByteArray> lastPassword; // what the resolver gave at the last save or start

    // Counters.
    int loads = 0;
    int completedLoads = 0;
    int saves = 0;
    int removes = 0;
    int starts = 0;
    int stops = 0;
    int statusReads = 0;

    void setStatus(platform::VPNStatus status, std::optional<QDateTime> date = std::nullopt)
    {
        m_status = status;
        m_date = std::move(date);
        emit statusChanged();
    }

    QCoro::Task<> loadFromPreferences() override
    {
        ++loads;
        if (loadHangs) {
            co_await m_clock.sleepFor(std::chrono::hours(24 * 365), m_hang.token());
        }
        if (loadDelay.count() > 0)
            co_await m_clock.sleepFor(loadDelay);
        if (loadFails)
            throw platform::VPNError(platform::VPNErrorCode::ConfigurationReadWriteFailed, "load failed");
        m_protocol = stored.protocol;
        m_localizedDescription = stored.localizedDescription;
        m_enabled = stored.enabled;
        m_onDemandRules = stored.onDemandRules;
        m_onDemandEnabled = stored.onDemandEnabled;
        ++completedLoads;
    }

    QCoro::Task<> saveToPreferences() override
    {
        ++saves;
        if (saveFails)
            throw platform::VPNError(platform::VPNErrorCode::ConfigurationReadWriteFailed, "save failed");
        if (m_protocol && m_passwordResolver)
            lastPassword = co_await m_passwordResolver(m_protocol->passwordReference);
        stored = Stored{m_protocol, m_localizedDescription, m_enabled, m_onDemandRules, m_onDemandEnabled};
    }

    QCoro::Task<> removeFromPreferences() override
    {
        ++removes;
        stored = Stored{};
        m_protocol.reset();
        co_return;
    }

    QCoro::Task<> startVPNTunnel() override
    {
        ++starts;
        if (startRefused)
            throw platform::VPNError(platform::VPNErrorCode::ConfigurationDisabled, "start refused");
        if (m_protocol && m_passwordResolver)
            lastPassword = co_await m_passwordResolver(m_protocol->passwordReference);
        setStatus(platform::VPNStatus::Connecting);
    }

    void stopVPNTunnel() override
    {
        ++stops;
        if (statusAfterStop)
            setStatus(*statusAfterStop);
    }

    platform::VPNStatus status() const override
    {
        ++const_cast<FakeIKEv2Manager*>(this)->statusReads;
        return m_status;
    }

    std::optional<QDateTime> connectedDate() const override { return m_date; }

private:
    platform::Clock& m_clock;
    platform::CancellationSource m_hang;
    platform::VPNStatus m_status = platform::VPNStatus::Disconnected;
    std::optional<QDateTime> m_date;
};

} // namespace ravix::test
