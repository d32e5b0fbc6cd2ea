#pragma once

#include <exception>
#include <string>

#include "vpn_control/VPNType.h"

namespace ravix {

// The error of the connection layer, thrown by the VPN manager and the connection attempt.
class VPNConnectError : public std::exception
{
public:
    enum class Case {
        notFoundService,     // a tunnel was to start whose service object does not exist; carries the kind
        timeout,             // part of the type; nothing raises it
        responseData,        // a terminate or connect-info answer without a decodable body
        notFoundServiceInfo, // a reset found no service type in the service record
        notFoundConnectInfo, // no connect info, or a credential or profile text missing
    };

    explicit VPNConnectError(Case kind);
    static VPNConnectError notFoundService(VPNType type);

    Case kind() const { return m_case; }
    VPNType type() const { return m_type; } // meaningful for notFoundService only
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    VPNConnectError(Case kind, VPNType type);

    Case m_case;
    VPNType m_type = VPNType::openVPN;
    std::string m_what;
};

} // namespace ravix
