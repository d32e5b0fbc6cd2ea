#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <QCoro/QCoroTask>

#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/TunnelProfile.h"

namespace ravix::platform {

// The process's IKEv2 profile: an in-memory copy that reflects the stored profile only after a
// load, and reaches the system only by a save. The connection's status and connected date are
// cached here and change with statusChanged(), delivered on the main thread. Main thread only.
class IKEv2Manager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IKEv2Manager() override = default;

    // The process's manager; tests install their own. nullptr restores the default.
    static IKEv2Manager& shared();
    static void setShared(IKEv2Manager* manager);

    // Turns a protocol's passwordReference into the password, which goes to the service with every
    // save and start; absent when the item is gone. Set by the owner of the keychain.
    using PasswordResolver = std::function<QCoro::Task<std::optional<QByteArray>>(QByteArray reference)>;
    void setPasswordResolver(PasswordResolver resolver) { m_passwordResolver = std::move(resolver); }

    // Replace the in-memory profile with the stored one (absent protocol when none is stored).
    // Throw VPNError when the service fails or does not answer.
    virtual QCoro::Task<> loadFromPreferences() = 0;
    // Store the in-memory profile. Throws VPNError.
    virtual QCoro::Task<> saveToPreferences() = 0;
    // Remove the stored profile and stop its tunnel; the in-memory protocol becomes absent. Throws VPNError.
    virtual QCoro::Task<> removeFromPreferences() = 0;

    // Asks for the tunnel to start and returns once the request is accepted; does not wait for the
    // tunnel. Throws VPNError when the profile is missing, disabled or cannot be started.
    virtual QCoro::Task<> startVPNTunnel() = 0;
    // Asks for the tunnel to stop; never fails, does not wait.
    virtual void stopVPNTunnel() = 0;

    virtual VPNStatus status() const = 0;
    virtual std::optional<QDateTime> connectedDate() const = 0;

    const std::optional<IKEv2Protocol>& protocolConfiguration() const { return m_protocol; }
    void setProtocolConfiguration(std::optional<IKEv2Protocol> protocol) { m_protocol = std::move(protocol); }
    const std::optional<std::string>& localizedDescription() const { return m_localizedDescription; }
    void setLocalizedDescription(std::optional<std::string> name)
    {
        m_localizedDescription = std::move(name);
    }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    const std::vector<OnDemandRule>& onDemandRules() const { return m_onDemandRules; }
    void setOnDemandRules(std::vector<OnDemandRule> rules) { m_onDemandRules = std::move(rules); }
    bool isOnDemandEnabled() const { return m_onDemandEnabled; }
    void setOnDemandEnabled(bool enabled) { m_onDemandEnabled = enabled; }

signals:
    void statusChanged();

protected:
    PasswordResolver m_passwordResolver;
    std::optional<IKEv2Protocol> m_protocol;
    std::optional<std::string> m_localizedDescription;
    bool m_enabled = false;
    std::vector<OnDemandRule> m_onDemandRules;
    bool m_onDemandEnabled = false;
};

} // namespace ravix::platform
