#include "tunnel_provider/OpenVPNConnectState.h"

#include "tunnel_provider/OpenVPNConnectStatus.h"
#include "tunnel_provider/RawValue.h"

namespace ravix {

namespace {

using S = OpenVPNConnectState;
constexpr RawValueTable<S, 8> kStates{{
        {S::restart, "restart"},
        {S::service, "service"},
        {S::terminate, "terminate"},
        {S::info, "info"},
        {S::reset, "reset"},
        {S::connect, "connect"},
        {S::fail, "fail"},
        {S::done, "done"},
}};

using F = OpenVPNConnectFailState;
constexpr RawValueTable<F, 6> kFailStates{{
        {F::none, "none"},
        {F::failRestart, "failRestart"},
        {F::failService, "failService"},
        {F::failTerminate, "failTerminate"},
        {F::failInfo, "failInfo"},
        {F::failReset, "failReset"},
}};

constexpr RawValueTable<OpenVPNConnectStatus, 2> kStatuses{{
        {OpenVPNConnectStatus::idle, "idle"},
        {OpenVPNConnectStatus::stop, "stop"},
}};

} // namespace

std::string_view rawValue(OpenVPNConnectState state)
{
    return rawValueIn(kStates, state);
}

std::optional<OpenVPNConnectState> openVPNConnectState(std::string_view text)
{
    return caseIn(kStates, text);
}

std::string_view rawValue(OpenVPNConnectFailState state)
{
    return rawValueIn(kFailStates, state);
}

std::optional<OpenVPNConnectFailState> openVPNConnectFailState(std::string_view text)
{
    return caseIn(kFailStates, text);
}

std::string_view rawValue(OpenVPNConnectStatus status)
{
    return rawValueIn(kStatuses, status);
}

std::optional<OpenVPNConnectStatus> openVPNConnectStatus(std::string_view text)
{
    return caseIn(kStatuses, text);
}

} // namespace ravix
