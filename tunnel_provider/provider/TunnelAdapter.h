#pragma once

#include <QString>

#include "openvpn_adapter/OpenVPNAdapterDelegate.h"
#include "openvpn_adapter/OpenVPNConfiguration.h"

namespace ravix {

// The engine operations the packet-tunnel provider uses. EngineTunnelAdapter drives openvpn;
// tests use a fake. Called on the event-loop thread only; the delegate is called there too.
class TunnelAdapter
{
public:
    virtual ~TunnelAdapter() = default;

    virtual void setDelegate(OpenVPNAdapterDelegate* delegate) = 0; // not owned
    // Readies the engine before its profile is known (it starts and waits for it); nothing is reported.
    virtual void prestartEngine() {}
    // Checks and keeps the profile for the next connect. Throws OpenVPNAdapterError.
    virtual OpenVPNConfigurationEvaluation applyConfiguration(const OpenVPNConfiguration& configuration) = 0;
    // Keeps the credentials for the engine. Throws OpenVPNAdapterError.
    virtual void provideCredentials(const OpenVPNCredentials& credentials) = 0;
    // Starts connecting and returns at once; progress comes through the delegate.
    virtual void connect(OpenVPNPacketFlow* packetFlow) = 0;
    virtual void reconnect(double seconds) = 0;
    virtual void pause(const QString& reason) = 0;
    virtual void resume() = 0;
    // Stops the engine; does nothing when nothing runs.
    virtual void disconnect() = 0;
};

} // namespace ravix
