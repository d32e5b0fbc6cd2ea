/*
 * Puts the concrete engine and the concrete reachability tracker behind the abstract interfaces
 * the provider works with. Calls are handed straight to the wrapped object, with no checks, state
 * or locking added here, so rules on call order and failures are those of the wrapped classes.
 * Each wrapper holds its object by value, and the two share nothing.
 */
#pragma once

#include <memory>

#include "openvpn_adapter/OpenVPNAdapter.h"
#include "openvpn_adapter/OpenVPNReachability.h"
#include "tunnel_provider/provider/TunnelAdapter.h"
#include "tunnel_provider/provider/TunnelReachability.h"

namespace ravix {

// The provider's engine: OpenVPNAdapter (openvpn 2.6) behind the TunnelAdapter operations.
class EngineTunnelAdapter final : public TunnelAdapter
{
public:
    explicit EngineTunnelAdapter(OpenVPNAdapterOptions options = {});

    void setDelegate(OpenVPNAdapterDelegate* delegate) override { m_adapter.setDelegate(delegate); }
    void prestartEngine() override { m_adapter.prestartEngine(); }
    OpenVPNConfigurationEvaluation applyConfiguration(const OpenVPNConfiguration& configuration) override
    {
        return m_adapter.applyConfiguration(configuration);
    }
    void provideCredentials(const OpenVPNCredentials& credentials) override
    {
        m_adapter.provideCredentials(credentials);
    }
    void connect(OpenVPNPacketFlow* packetFlow) override { m_adapter.connect(packetFlow); }
    void reconnect(double seconds) override { m_adapter.reconnect(seconds); }
    void pause(const QString& reason) override { m_adapter.pause(reason); }
    void resume() override { m_adapter.resume(); }
    void disconnect() override { m_adapter.disconnect(); }

    // Read-only access to what TunnelAdapter does not offer; being const, it cannot be used to
    // drive the engine past the interface.
    const OpenVPNAdapter& engine() const { return m_adapter; }

private:
    // Destroyed together with this wrapper, so a reference obtained from engine() must not be kept
    // longer.
    OpenVPNAdapter m_adapter;
};

// The provider's reachability tracker over rtnetlink; changes of the tunnel device are ignored.
class EngineTunnelReachability final : public TunnelReachability
{
public:
    explicit EngineTunnelReachability(const QString& tunnelDevice);

    void startTracking(std::function<void(int status)> callback) override
    {
        m_tracker.startTracking(std::move(callback));
    }
    void stopTracking() override { m_tracker.stopTracking(); }
    bool isTracking() const override { return m_tracker.isTracking(); }

private:
    OpenVPNReachability m_tracker;
};

} // namespace ravix
