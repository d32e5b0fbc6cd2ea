/*
 * Converts the VPN enums to their fixed texts and back. Each public function is a lookup in one of
 * the constant tables, so both directions share the same rows and cannot drift apart.
 */
#include "platform/json/RawValue.h"
#include "vpn_control/VPNServiceType.h"
#include "vpn_control/VPNStartFailState.h"
#include "vpn_control/VPNType.h"

namespace ravix {

namespace {

constexpr RawValueTable<VPNType, 2> kTypes{{
        {VPNType::ikev2, "IKEv2"},
        {VPNType::openVPN, "OpenVPN"},
}};
// One-way names: only apiTypeName reads this table. vpnType searches kTypes instead, so "ovpn"
// gives no value there, and neither does "ikev2", which differs in case from "IKEv2".
constexpr RawValueTable<VPNType, 2> kApiTypeNames{{
        {VPNType::ikev2, "ikev2"},
        {VPNType::openVPN, "ovpn"},
}};
constexpr RawValueTable<VPNServiceType, 2> kServiceTypes{{
        {VPNServiceType::staticVPN, "static"},
        {VPNServiceType::dynamicVPN, "dynamic"},
}};
using F = VPNStartFailState;
// A new fail state needs a row here and a higher count in the table's type.
constexpr RawValueTable<F, 6> kFailStates{{
        {F::none, "none"},
        {F::failTerminate, "failTerminate"},
        {F::failInfo, "failInfo"},
        {F::failReset, "failReset"},
        {F::failProfile, "failProfile"},
        {F::failBusy, "failBusy"},
}};

} // namespace

std::string_view rawValue(VPNType type)
{
    return rawValueIn(kTypes, type);
}

std::optional<VPNType> vpnType(std::string_view text)
{
    return caseIn(kTypes, text);
}

std::string_view apiTypeName(VPNType type)
{
    return rawValueIn(kApiTypeNames, type);
}

std::string_view rawValue(VPNServiceType type)
{
    return rawValueIn(kServiceTypes, type);
}

std::optional<VPNServiceType> vpnServiceType(std::string_view text)
{
    return caseIn(kServiceTypes, text);
}

std::string_view rawValue(VPNStartFailState state)
{
    return rawValueIn(kFailStates, state);
}

std::optional<VPNStartFailState> vpnStartFailState(std::string_view text)
{
    return caseIn(kFailStates, text);
}

} // namespace ravix
