#pragma once

#include <stdexcept>
#include <string>

namespace ravix::platform {

// A failed step of applying network settings: the operation ("RTM_NEWROUTE", "SetLinkDNS", "nft"),
// an errno-like number (0 when none) and what it was about. Never holds a secret.
class NetworkConfigError : public std::runtime_error
{
public:
    NetworkConfigError(std::string operation, int errorNumber, const std::string& detail)
        : std::runtime_error(operation + ": " + detail)
        , m_operation(std::move(operation))
        , m_errno(errorNumber)
    {
    }

    const std::string& operation() const { return m_operation; }
    int errnoValue() const { return m_errno; }

private:
    std::string m_operation;
    int m_errno;
};

} // namespace ravix::platform
