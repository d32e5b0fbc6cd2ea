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
        // Never another service's tunnel: without a record this screen cannot tell whose it is.
        controls.isDisconnectEnabled =
                !input.isDisableButton && (!input.isConnectedVPN || input.isCurrentVPN);
        break;
    }
    return controls;
}

} // namespace ravix
