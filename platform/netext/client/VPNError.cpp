/*
 * Maps the service's wire error codes onto the codes that app-side callers sort by; a bad request
 * and an unsaved profile both become ConfigurationInvalid.
 */
#include "platform/netext/client/VPNError.h"

namespace ravix::platform {

VPNErrorCode VPNError::fromWire(WireErrorCode code)
{
    switch (code) {
    case WireErrorCode::BadRequest:
    case WireErrorCode::NotSaved:
        return VPNErrorCode::ConfigurationInvalid;
    case WireErrorCode::Disabled:
        return VPNErrorCode::ConfigurationDisabled;
    case WireErrorCode::ProviderFailed:
        return VPNErrorCode::ConnectionFailed;
    case WireErrorCode::NotFound:
        return VPNErrorCode::ConfigurationStale;
    case WireErrorCode::NotAuthorized:
        return VPNErrorCode::ConfigurationReadWriteFailed;
    case WireErrorCode::Internal:
        return VPNErrorCode::ConfigurationUnknown;
    }
    // Reached only by a value outside the listed cases, such as a number cast to the enum.
    return VPNErrorCode::ConfigurationUnknown;
}

} // namespace ravix::platform
