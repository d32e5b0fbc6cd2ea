/*
 * Drives the view model's error handler through the application fixture and checks which popups it
 * pushes, whether it asks the VPN provider for its status, and whether it takes the tunnel down
 * and retries. Each test first sets up the VPN state with currentVPN(), then runs the handler with
 * a retry coroutine that records its calls. The results are read from the fixture's popup list and
 * the fake back-end's log. The first suite varies the VPN and its answer without naming a failure;
 * the second varies the failure while OpenVPN is current.
 */
#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Common/ViewModel.h"

namespace ravix::test {
namespace {

using Response = OpenVPNMessageResponse;

// One VPN state and the reaction expected to it. An empty `current` means that no VPN is current,
// and an empty `answer` that the provider gives no status; `messageFails` makes the status request
// throw instead.
struct HandlerCase
{
    const char* name;
    std::optional<VPNType> current;
    std::optional<Response> answer;
    bool messageFails;
    bool tunnelGone; // disconnect popup, disconnect, retry; else the network-error popup only
    // False for no VPN and for IKEv2, whose cases still carry a Stop answer: were the provider
    // asked by mistake, that answer would show up as a teardown.
    bool asksProvider;
};

void PrintTo(const HandlerCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the one AppFixture already has.
class HandleErrorTest : public AppFixture, public ::testing::WithParamInterface<HandlerCase>
{
};

TEST_P(HandleErrorTest, TellsAGoneTunnelFromTheNetwork)
{
    const HandlerCase& c = GetParam();
    currentVPN(c.current, c.answer, c.messageFails);
    ViewModel model(*services);
    std::vector<std::string> retries;
    // Taken after currentVPN(), which can itself move the virtual clock, so that only the
    // handler's own wait is measured.
    const auto start = clock.now();
    // Each retry notes the state it finds. With the popup open, one stopAndRemove logged and 300
    // ms of virtual time gone, the note reads "disconnect after disconnect after pause"; a step
    // that is missing or comes too late leaves its part out.
    auto finished = drive(model.handleErrorAsync([&]() -> QCoro::Task<> {
        // Runs behind the disconnect popup, after the tunnel went down and the pause.
        retries.push_back(openPopup()
                + (factory->count("openvpn.stopAndRemove") > 0 ? " after disconnect" : "")
                + (clock.now() - start >= std::chrono::milliseconds(300) ? " after pause" : ""));
        co_return;
    }));
    ASSERT_TRUE(finished->done);
    EXPECT_FALSE(finished->error);
    // currentVPN() clears the log at its end, so this counts only the handler's own requests.
    EXPECT_EQ(factory->count("openvpn.message(status)"), c.asksProvider ? 1 : 0);
    if (c.tunnelGone) {
        // "none" is a push that carries no popup, which closes the open one. The network-error
        // popup below gets no such push and stays open.
        EXPECT_EQ(popups, (std::vector<std::string>{"disconnect", "none"}));
        // A list of exactly one note also proves that the retry ran once.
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
        // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
        // task and surfaces when that is awaited, not at the call.
        co_return;
    }));
    EXPECT_FALSE(finished->error);
    EXPECT_EQ(popups, (std::vector<std::string>{"disconnect", "none"}));
}

// One failure handed to the handler, with the full sequence of popups it must push.
struct FailureCase
{
    const char* name;
    NetworkError error;
    bool tunnelGone;
    std::vector<std::string> popups;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailurePopupTest : public AppFixture, public ::testing::WithParamInterface<FailureCase>
{
};

// A failure the member cannot fix by checking the connection gets its own popup while the tunnel is up;
// a tunnel that went down is torn down and the request retried whatever the failure was, an untrusted
// certificate included (the retry meets the backend over the network the member is on then).
TEST_P(FailurePopupTest, EachFailureHasItsPopupAndAGoneTunnelIsRetried)
{
    const FailureCase& c = GetParam();
    // Stop stands for a tunnel that is gone, connecting() for one the handler still counts as up.
    currentVPN(VPNType::openVPN, c.tunnelGone ? Response(Response::Stop{}) : connecting());
    ViewModel model(*services);
    int retries = 0;
    auto finished = drive(model.handleErrorAsync(
            [&]() -> QCoro::Task<> {
                ++retries;
                co_return;
            },
            c.error));
    EXPECT_FALSE(finished->error);
    // The provider is asked once whatever the failure is, because a gone tunnel takes precedence
    // over the failure's own popup.
    EXPECT_EQ(factory->count("openvpn.message(status)"), 1);
    EXPECT_EQ(popups, c.popups);
    EXPECT_EQ(retries, c.tunnelGone ? 1 : 0);
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), c.tunnelGone ? 1 : 0);
}

// The same sequence for any failure once the tunnel is gone: kCertificate gives "certificateError"
// with the tunnel up, but this pair without it.
const std::vector<std::string> kGone{"disconnect", "none"};
const NetworkError kCertificate = NetworkError::certificateError(
        "The issuer certificate of a locally looked up certificate could not be found");

// clang-format off
INSTANTIATE_TEST_SUITE_P(Failures, FailurePopupTest, ::testing::Values(
    FailureCase{"Transport",            NetworkError::decodeError("The request timed out."), false, {"networkError"}},
    FailureCase{"ServerStatus",         NetworkError::validError("500\n"),                   false, {"networkError"}},
    FailureCase{"ServerRefused",        NetworkError::serverDown("Connection refused"),      false, {"serverDown"}},
    FailureCase{"Certificate",          kCertificate,                                        false, {"certificateError"}},
    FailureCase{"CertificateTunnelGone", kCertificate,                                       true,  kGone},
    FailureCase{"AnswerTooLarge",       NetworkError::answerTooLarge("The answer is larger than the 4 MiB the client accepts."),
                                                                                             false, {"answerTooLarge"}},
    FailureCase{"AnswerUnreadable",     NetworkError::answerUnreadable("The answer's body is not JSON."),
                                                                                             false, {"answerUnreadable"}},
    FailureCase{"UnreadableTunnelGone", NetworkError::answerUnreadable("The answer's body is not JSON."),
                                                                                             true,  kGone}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
