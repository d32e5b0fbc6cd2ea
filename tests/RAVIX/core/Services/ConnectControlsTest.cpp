#include "RAVIX/core/Services/ConnectControls.h"

#include <gtest/gtest.h>

namespace ravix::test {
namespace {

using Status = ConnectControls::ButtonStatus;

struct ControlsCase
{
    const char* name;
    ConnectControls::Input input;
    ConnectControls expected; // radio row visible, radio enabled, connect live, disconnect live
};

void PrintTo(const ControlsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectControlsTest : public ::testing::TestWithParam<ControlsCase>
{
};

TEST_P(ConnectControlsTest, LiveButtonsFollowTheStatusAndTheTunnel)
{
    EXPECT_EQ(ConnectControls::make(GetParam().input), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Situations, ConnectControlsTest, ::testing::Values(
    // Nothing is up: no Disconnect to offer, also while the record cannot load (a backend that is down).
    ControlsCase{"RecordNotLoadedNoTunnel",
                 {Status::onlyDisconnect, false, std::nullopt, false, false, false}, {true, true, false, false}},
    ControlsCase{"RecordNotLoadedOwnTunnel",
                 {Status::onlyDisconnect, false, std::nullopt, true, true, false}, {true, false, false, true}},
    // Without a record the screen cannot tell whose tunnel it is: it leaves another service's alone.
    ControlsCase{"RecordNotLoadedAnotherServicesTunnel",
                 {Status::onlyDisconnect, false, std::nullopt, true, false, false}, {true, true, false, false}},
    ControlsCase{"ActiveNoTunnel", {Status::connect, true, "N", false, false, false}, {true, true, true, false}},
    ControlsCase{"ActiveAnotherServicesTunnel", {Status::connect, true, "N", true, false, false}, {true, true, true, false}},
    ControlsCase{"ActiveOwnTunnelLocksTheRadios", {Status::disconnect, true, "N", true, true, false}, {true, false, false, true}},
    ControlsCase{"EndedNotItsTunnel", {Status::serviceApply, true, "Y", false, false, false}, {false, true, false, false}},
    ControlsCase{"UnflaggedNotItsTunnel", {Status::serviceApply, true, std::nullopt, false, false, false}, {true, true, false, false}},
    ControlsCase{"EndedOwnTunnel", {Status::onlyDisconnect, true, "Y", true, true, false}, {false, false, false, true}},
    ControlsCase{"ConnectDisabledWhileAnUnknownTunnelGoes", {Status::connect, true, "N", true, false, true}, {true, true, false, false}},
    ControlsCase{"OnlyDisconnectDisabled", {Status::onlyDisconnect, true, "Y", true, true, true}, {false, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
