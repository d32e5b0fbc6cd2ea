#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Common/ViewModel.h"

namespace ravix::test {
namespace {

using Response = OpenVPNMessageResponse;

struct HandlerCase
{
    const char* name;
    std::optional<VPNType> current;
    std::optional<Response> answer;
    bool messageFails;
    bool tunnelGone; // disconnect popup, disconnect, retry; else the network-error popup only
    bool asksProvider;
};

void PrintTo(const HandlerCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandleErrorTest : public AppFixture, public ::testing::WithParamInterface<HandlerCase>
{
};

TEST_P(HandleErrorTest, TellsAGoneTunnelFromTheNetwork)
{
    const HandlerCase& c = GetParam();
    currentVPN(c.current, c.answer, c.messageFails);
    ViewModel model(*services);
    std::vector<std::string> retries;
    const auto start = clock.now();
    auto finished = drive(model.handleErrorAsync([&]() -> QCoro::Task<> {
        // Runs behind the disconnect popup, after the tunnel went down and the pause.
        retries.push_back(openPopup()
                + (factory->count("openvpn.stopAndRemove") > 0 ? " after disconnect" : "")
                + (clock.now() - start >= std::chrono::milliseconds(300) ? " after pause" : ""));
        co_return;
    }));
    ASSERT_TRUE(finished->done);
    EXPECT_FALSE(finished->error);
    EXPECT_EQ(factory->count("openvpn.message(status)"), c.asksProvider ? 1 : 0);
    if (c.tunnelGone) {
        EXPECT_EQ(popups, (std::vector<std::string>{"disconnect", "none"}));
        EXPECT_EQ(retries, std::vector<std::string>{"disconnect after disconnect after pause"});
        EXPECT_EQ(openPopup(), "none");
    } else {
        EXPECT_EQ(popups, std::vector<std::string>{"networkError"});
        EXPECT_TRUE(retries.empty());
        EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
    }
}

Response connecting()
{
    return Response::Connecting{OpenVPNConnectState::info, 1};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, HandleErrorTest, ::testing::Values(
    HandlerCase{"NoCurrentVPN",       std::nullopt,     Response::Stop{},         false, false, false},
    HandlerCase{"IKEv2",              VPNType::ikev2,   Response::Stop{},         false, false, false},
    HandlerCase{"OpenVPNStopped",     VPNType::openVPN, Response::Stop{},         false, true,  true},
    HandlerCase{"OpenVPNDisconnected",VPNType::openVPN, Response::Disconnected{}, false, true,  true},
    HandlerCase{"OpenVPNConnecting",  VPNType::openVPN, connecting(),             false, false, true},
    HandlerCase{"OpenVPNIdle",        VPNType::openVPN, Response::Idle{},         false, false, true},
    HandlerCase{"OpenVPNNoAnswer",    VPNType::openVPN, std::nullopt,             false, false, true},
    HandlerCase{"OpenVPNMessageFails",VPNType::openVPN, std::nullopt,             true,  false, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(HandleErrorTest, FailingRetryRaisesNothingAndThePopupStillCloses)
{
    currentVPN(VPNType::openVPN, Response::Stop{});
    ViewModel model(*services);
    auto finished = drive(model.handleErrorAsync([]() -> QCoro::Task<> {
        throw NetworkError::decodeError("still down");
        co_return;
    }));
    EXPECT_FALSE(finished->error);
    EXPECT_EQ(popups, (std::vector<std::string>{"disconnect", "none"}));
}

// An untrusted certificate is no network trouble: its own popup, and no disconnect or retry even
// while the tunnel is gone.
TEST_F(HandleErrorTest, CertificateFailureShowsItsOwnPopupAndRetriesNothing)
{
    currentVPN(VPNType::openVPN, Response::Stop{});
    ViewModel model(*services);
    int retries = 0;
    auto finished = drive(model.handleErrorAsync(
            [&]() -> QCoro::Task<> {
                ++retries;
                co_return;
            },
            NetworkError::certificateError(
                    "The issuer certificate of a locally looked up certificate could not be found")));
    EXPECT_FALSE(finished->error);
    EXPECT_EQ(popups, (std::vector<std::string>{"certificateError"}));
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
}

} // namespace
} // namespace ravix::test
