#pragma once

#include <stdexcept>
#include <string>

#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

inline constexpr const char* kVPNErrorDomain = "NEVPNErrorDomain";

// The codes of the VPN error domain that app-side callers sort errors by.
enum class VPNErrorCode : int {
    ConfigurationInvalid = 1,         // bad or unsaved profile
    ConfigurationDisabled = 2,        // the profile is disabled
    ConnectionFailed = 3,             // the provider could not be started
    ConfigurationStale = 4,           // the profile no longer exists
    ConfigurationReadWriteFailed = 5, // not allowed to use the VPN service
    ConfigurationUnknown = 6,         // the service failed, is gone or did not answer in time
};

// An error of the app-side tunnel client: domain, code and a description without secrets.
class VPNError : public std::runtime_error
{
public:
    VPNError(VPNErrorCode code, const std::string& description, bool timedOut = false)
        : std::runtime_error(description)
        , m_code(code)
        , m_timedOut(timedOut)
    {
    }

    static const char* domain() { return kVPNErrorDomain; }
    VPNErrorCode code() const { return m_code; }
    int codeValue() const { return static_cast<int>(m_code); }
    bool timedOut() const { return m_timedOut; } // the service did not answer within the client's time-out

    // The service's socket is not there or nobody listens on it: ravix-netd does not run.
    static VPNError serviceNotRunning(const std::string& description)
    {
        VPNError error(VPNErrorCode::ConfigurationUnknown, description);
        error.m_notRunning = true;
        return error;
    }
    bool isServiceNotRunning() const { return m_notRunning; }

    // The code an error frame of ravix-netd maps to.
    static VPNErrorCode fromWire(WireErrorCode code);

private:
    VPNErrorCode m_code;
    bool m_timedOut;
    bool m_notRunning = false;
};

} // namespace ravix::platform
