#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "openvpn_adapter/OpenVPNAdapterError.h"
#include "openvpn_adapter/OpenVPNAdapterEvent.h"
#include "openvpn_adapter/OpenVPNNetworkSettings.h"

namespace ravix {

// Receives what the adapter learns about its connection. Every call comes on the event-loop thread.
class OpenVPNAdapterDelegate
{
public:
    using SettingsCompletion = std::function<void(std::optional<QString> error)>;

    virtual ~OpenVPNAdapterDelegate() = default;

    // Apply `settings` to the tunnel device and call `completion` once: with nothing when they are in
    // place, with an error text when not. The engine waits, at most 30 seconds; an error or no answer
    // in time ends the connection with a fatal TunnelSetupFailed error.
    virtual void configureTunnel(std::optional<OpenVPNNetworkSettings> settings,
            SettingsCompletion completion) = 0;
    virtual void handleEvent(OpenVPNAdapterEvent event, const QString& message) = 0;
    // Fatal errors end the connection (a Disconnected event follows); others are reports only.
    virtual void handleError(const OpenVPNAdapterError& error) = 0;
    virtual void handleLogMessage(const QString& line) = 0;
};

// Reads packets from and writes packets to the tunnel for an engine that does not own the device. The
// openvpn engine opens the tunnel device itself and moves the packets, so the adapter never calls it.
class OpenVPNPacketFlow
{
public:
    using ReadCompletion = std::function<void(std::vector<QByteArray> packets, std::vector<int> families)>;

    virtual ~OpenVPNPacketFlow() = default;

    virtual void readPackets(ReadCompletion completion) = 0;
    virtual bool writePackets(const std::vector<QByteArray>& packets, const std::vector<int>& families) = 0;
};

} // namespace ravix
