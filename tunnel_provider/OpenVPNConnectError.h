#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/json/JsonRecord.h"

namespace ravix {

// The provider's error: thrown inside its connect loop and adapter bridge, and carried inside the
// "error" answer. Its JSON form is an object with one key, the case name, holding an empty object,
// or {"message": text} for moduleError. A fatal error of the engine adapter is answered as
// evaluationFailed when it refused the profile, serverBusy when the server stayed busy, else moduleError.
class OpenVPNConnectError : public std::exception
{
public:
    enum class Case {
        timeout,
        responseData,
        notFoundServiceInfo,
        notFoundConnectInfo,
        notFoundService,
        evaluationFailed,
        moduleError, // carries the OpenVPN engine's error message
        serverBusy,  // the VPN server refused for now, each time it was asked again after its pause
    };

    explicit OpenVPNConnectError(Case kind); // for moduleError the message is empty
    static OpenVPNConnectError moduleError(std::string message);

    Case kind() const { return m_case; }
    const std::string& message() const { return m_message; } // empty unless moduleError
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const OpenVPNConnectError& other) const
    {
        return m_case == other.m_case && m_message == other.m_message;
    }

    json::Json toJson() const;
    // Throws MessageDecodingError (see OpenVPNMessageResponse for the rules).
    static OpenVPNConnectError fromJson(const json::Json& value);

private:
    OpenVPNConnectError(Case kind, std::string message);

    Case m_case;
    std::string m_message;
    std::string m_what;
};

std::string_view caseName(OpenVPNConnectError::Case kind);

} // namespace ravix

template <>
struct ravix::json::Codec<ravix::OpenVPNConnectError>
{
    static OpenVPNConnectError decode(const Json& value) { return OpenVPNConnectError::fromJson(value); }
    static Json encode(const OpenVPNConnectError& error) { return error.toJson(); }
    static std::string describe(const OpenVPNConnectError& error) { return error.what(); }
};
