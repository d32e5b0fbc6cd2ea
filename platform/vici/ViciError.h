#pragma once

#include <stdexcept>
#include <string>

namespace ravix::platform {

// A failure of the vici client: a malformed message, a closed or silent socket, a command or event
// that charon does not know, or a command that charon answered with "success" = "no".
class ViciError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace ravix::platform
