#pragma once

#include <exception>

namespace ravix::platform {

// Thrown by an operation that ended because its CancellationToken was cancelled.
class CancelledError : public std::exception
{
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace ravix::platform
