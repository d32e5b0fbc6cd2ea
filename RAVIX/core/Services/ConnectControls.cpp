#include "RAVIX/core/Services/ConnectControls.h"

namespace ravix {

ConnectControls ConnectControls::make(const Input& input)
{
    const bool ownTunnelUp = input.isConnectedVPN && input.isCurrentVPN;
    ConnectControls controls;
    controls.isRadioRowVisible =
            !(input.hasService && input.serviceEndedYn == std::optional<std::string>("Y"));
    controls.isRadioEnabled = !ownTunnelUp;
    switch (input.buttonStatus) {
    case ButtonStatus::serviceApply:
        break;
    case ButtonStatus::connect:
        controls.isConnectEnabled = !input.isDisableButton;
        break;
    case ButtonStatus::disconnect:
        controls.isDisconnectEnabled = !input.isDisableButton;
        break;
    case ButtonStatus::onlyDisconnect:
        // Only this service's own tunnel: with none up there is nothing to disconnect, and without a
        // record this screen cannot tell whose another tunnel is.
        controls.isDisconnectEnabled = !input.isDisableButton && ownTunnelUp;
        break;
    }
    return controls;
}

} // namespace ravix
