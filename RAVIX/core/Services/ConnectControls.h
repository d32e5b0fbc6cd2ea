#pragma once

#include <optional>
#include <string>

namespace ravix {

// Which parts of the service detail's connect controls are live: the protocol radio row (shown, and
// changeable) and the Connect and Disconnect buttons of the area that the button status picks. The
// screen only draws it.
struct ConnectControls
{
    // The screen model's button status, in its order: the apply button alone; a live Connect and a dead
    // Disconnect; a dead Connect and a live Disconnect; a plain Connect label and a Disconnect that is
    // live only while this service's own tunnel is up (a service that is not connected never offers it).
    enum class ButtonStatus { serviceApply, connect, disconnect, onlyDisconnect };

    struct Input
    {
        ButtonStatus buttonStatus = ButtonStatus::disconnect;
        bool hasService = false;                   // the service record has loaded
        std::optional<std::string> serviceEndedYn; // of the record
        bool isConnectedVPN = false;
        bool isCurrentVPN = false;
        bool isDisableButton = false;
    };

    static ConnectControls make(const Input& input);

    bool isRadioRowVisible = true;
    bool isRadioEnabled = true;
    bool isConnectEnabled = false;
    bool isDisconnectEnabled = false;

    bool operator==(const ConnectControls&) const = default;
};

} // namespace ravix
