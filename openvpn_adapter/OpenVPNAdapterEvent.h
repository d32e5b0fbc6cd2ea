#pragma once

#include <QString>

namespace ravix {

// The numbered events the adapter reports. 0 to 2 drive the provider; the others are informational.
enum class OpenVPNAdapterEvent : int {
    Disconnected = 0,
    Connected = 1,
    Reconnecting = 2,
    AuthPending = 3,
    Resolve = 4,
    Wait = 5,
    Connecting = 6,
    GetConfig = 7,
    AssignIP = 8,
    AddRoutes = 9,
    Pause = 10,
    Resume = 11,
    Info = 12,
    Unknown = 13,
};

// The event for an engine state name (">STATE:" field 2): "TCP_CONNECT" and "AUTH" count as
// Connecting, "EXITING" as Disconnected, an unknown name as Unknown.
OpenVPNAdapterEvent eventForEngineState(const QString& stateName);

} // namespace ravix
