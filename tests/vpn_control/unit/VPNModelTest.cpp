/*
 * Pins the text forms of the VPN enums and of one connect error. Parsing is exact: text that
 * differs in case, is cut short or is empty gives nullopt instead of a default. The tests need no
 * shared state or order.
 */
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "vpn_control/VPNConnectError.h"
#include "vpn_control/VPNServiceType.h"
#include "vpn_control/VPNStartFailState.h"
#include "vpn_control/VPNType.h"

namespace ravix::test {
namespace {

TEST(VPNModelTest, TunnelKindsMatchExactlyAndHaveTheirBackendWord)
{
    EXPECT_EQ(vpnType("IKEv2"), VPNType::ikev2);
    EXPECT_EQ(vpnType("OpenVPN"), VPNType::openVPN);
    // "ovpn" is refused although it is the backend word for OpenVPN: apiTypeName goes one way, and
    // vpnType reads only the rawValue form.
    for (const char* text : {"ikev2", "OPENVPN", "ovpn", ""})
        EXPECT_EQ(vpnType(text), std::nullopt) << text;
    EXPECT_EQ(apiTypeName(VPNType::ikev2), "ikev2");
    EXPECT_EQ(apiTypeName(VPNType::openVPN), "ovpn");
    EXPECT_EQ(rawValue(VPNType::openVPN), "OpenVPN");
    EXPECT_EQ(allVPNTypes.front(), VPNType::ikev2); // loops take IKEv2 first
}

TEST(VPNModelTest, ServiceKindsMatchExactly)
{
    EXPECT_EQ(vpnServiceType("dynamic"), VPNServiceType::dynamicVPN);
    EXPECT_EQ(vpnServiceType("static"), VPNServiceType::staticVPN);
    EXPECT_EQ(vpnServiceType("Dynamic"), std::nullopt);
    EXPECT_EQ(rawValue(VPNServiceType::dynamicVPN), "dynamic");
}

TEST(VPNModelTest, FailStatesAreTheirCaseNames)
{
    // Each state goes to text and back, so two states sharing one text would fail here.
    for (const auto state : {VPNStartFailState::none, VPNStartFailState::failTerminate,
                 VPNStartFailState::failInfo, VPNStartFailState::failReset, VPNStartFailState::failProfile})
        EXPECT_EQ(vpnStartFailState(rawValue(state)), state);
    EXPECT_EQ(rawValue(VPNStartFailState::failReset), "failReset");
    EXPECT_EQ(vpnStartFailState("fail"), std::nullopt);
    EXPECT_EQ(vpnStartFailState(""), std::nullopt);
}

TEST(VPNModelTest, NotFoundServiceCarriesTheKind)
{
    const auto error = VPNConnectError::notFoundService(VPNType::ikev2);
    EXPECT_EQ(error.kind(), VPNConnectError::Case::notFoundService);
    EXPECT_EQ(error.type(), VPNType::ikev2);
    // The message embeds the rawValue spelling, "IKEv2", not the backend's "ikev2". The
    // string_view makes this a comparison of text, not of pointers.
    EXPECT_EQ(std::string_view(error.what()), "VPNConnectError.notFoundService(type: IKEv2)");
}

} // namespace
} // namespace ravix::test
