/*
 * Defines the states of the connect loop and its failed steps, each with a table that pairs every
 * enumerator with its text. The tables specialise RawValues, which is where the generic raw-value
 * lookups find them, and the two functions at the end parse text through them.
 */
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "platform/json/RawValue.h"

namespace ravix {

// States of the provider's connect loop; the state also travels inside the "connecting" answer.
enum class OpenVPNConnectState { restart, service, terminate, info, reset, connect, fail, done };

template <>
struct RawValues<OpenVPNConnectState>
{
    using S = OpenVPNConnectState;
    static constexpr std::pair<S, std::string_view> table[] = {
            {S::restart, "restart"},
            {S::service, "service"},
            {S::terminate, "terminate"},
            {S::info, "info"},
            {S::reset, "reset"},
            {S::connect, "connect"},
            {S::fail, "fail"},
            {S::done, "done"},
    };
};

// Which step of the provider's connect loop failed.
enum class OpenVPNConnectFailState { none, failRestart, failService, failTerminate, failInfo, failReset };

// The states restart, service, terminate, info and reset each have a failure here; connect, fail
// and done have none. An enumerator added above also needs its row in this table.
template <>
struct RawValues<OpenVPNConnectFailState>
{
    using F = OpenVPNConnectFailState;
    static constexpr std::pair<F, std::string_view> table[] = {
            {F::none, "none"},
            {F::failRestart, "failRestart"},
            {F::failService, "failService"},
            {F::failTerminate, "failTerminate"},
            {F::failInfo, "failInfo"},
            {F::failReset, "failReset"},
    };
};

std::optional<OpenVPNConnectState> openVPNConnectState(std::string_view text);
std::optional<OpenVPNConnectFailState> openVPNConnectFailState(std::string_view text);

} // namespace ravix
