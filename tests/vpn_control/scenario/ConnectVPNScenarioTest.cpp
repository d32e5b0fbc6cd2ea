/*
 * Runs whole connect attempts against a simulated provider API, fake tunnel back-ends and a test
 * clock, and checks what an attempt shows to the outside. Each test first arranges sim and
 * factory, then runs the attempt, either to its end with runAttempt or in stages with
 * connect->start and driveUntil, and last reads the notifications, the requests received, the
 * back-end call counts and the state left in vpn and connect. Scripted answers and prepare hooks
 * have to be in place before the start, since the attempt creates its back-ends and sends its
 * requests as it goes. The exact notification lists also prove that nothing else was posted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/netext/client/VPNError.h"
#include "vpn_control/IKEv2Error.h"
#include "tests/vpn_control/scenario/ScenarioFixture.h"

namespace ravix::test {
namespace {

using ::testing::ElementsAre;

using Connecting = OpenVPNMessageResponse::Connecting;

constexpr char kStatic[] = "SUB-STATIC-0001";   // the simulator's static service, 203.0.113.10
constexpr char kDynamic[] = "SUB-DYNAMIC-0002"; // its dynamic one, 198.51.100.20

// The default count of 0 keeps a done answer clear of the limit: the poll accepts done with 3 and
// fails it with 4.
OpenVPNMessageResponse connecting(OpenVPNConnectState state, std::int64_t count = 0)
{
    return Connecting{state, count};
}

// Leaves the HTTP status at the default of Answer, so a refusal sent this way is told by
// "status":false in the body and not by the HTTP code.
tools::Answer jsonAnswer(QByteArray body)
{
    tools::Answer answer;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = std::move(body);
    return answer;
}

class ConnectVPNScenarioTest : public ScenarioFixture
{
};

TEST_F(ConnectVPNScenarioTest, OpenVPNSuccessPostsTheProvidersPublicIP)
{
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        // The first answer sends the poll round once more and the second ends it, hence the two
        // status messages counted below.
        backend.statusAnswers = {connecting(OpenVPNConnectState::connect),
                connecting(OpenVPNConnectState::done)};
        backend.connectInfoAnswer = OpenVPNMessageResponse::ConnectInfo{ConnectModel{"192.0.2.77"}};
    };

    ASSERT_TRUE(
            runAttempt(VPNType::openVPN, service(kStatic, "static", "203.0.113.10"), QByteArray(32, 'n')));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN true 192.0.2.77",
                    "Connect_VPN_Status connected", "List_Reset"));
    // The full list also shows that a static service's success sends neither an error report nor a
    // terminated request, and that terminate goes out before connect.
    EXPECT_THAT(requestPaths(), ElementsAre("POST /api/v2/app/terminate", "POST /api/v2/app/connect"));
    const auto terminate = nlohmann::json::parse(sim.requests()[0].body.toStdString());
    // Compares the whole body, so an extra field would fail as well; the connect body below is
    // checked field by field.
    EXPECT_EQ(terminate, (nlohmann::json{{"subId", kStatic}, {"deviceId", kDeviceID}}));
    const auto connectBody = nlohmann::json::parse(sim.requests()[1].body.toStdString());
    EXPECT_EQ(connectBody.value("type", ""), "ovpn");
    EXPECT_FALSE(connectBody.contains("deviceId"));

    // The profile carries the service's name, its connect info and the attempt's token key.
    const auto& backend = factory->openVPNs.back();
    // ASSERT and not EXPECT, because the lines below read through configured, and later through
    // connectInfo.
    ASSERT_TRUE(backend->configured);
    EXPECT_EQ(backend->configured->vpnName, kStatic);
    EXPECT_EQ(backend->configured->cryptionKey, QByteArray(32, 'n'));
    ASSERT_TRUE(backend->configured->connectInfo);
    EXPECT_EQ(backend->configured->connectInfo->accessID, std::optional<std::string>("demo-vpn"));
    EXPECT_EQ(factory->count("openvpn.message(status)"), 2);

    EXPECT_EQ(connect->step().getCurrent(), VPNStartState::done);
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->type, VPNType::openVPN);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kStatic));
    EXPECT_TRUE(vpn->current->startDate);
    // A static service leaves no end to be told; the dynamic one in the IKEv2 test leaves this
    // flag true.
    EXPECT_FALSE(vpn->isNeedTerminated);
}

TEST_F(ConnectVPNScenarioTest, IKEv2SuccessPostsTheConnectInfosPublicIP)
{
    // IKEv2 connects without a token key, so nullopt is passed where the OpenVPN test gives 32
    // bytes.
    ASSERT_TRUE(runAttempt(VPNType::ikev2, service(kDynamic, "dynamic", "198.51.100.20"), std::nullopt));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN true 198.51.100.20",
                    "Connect_VPN_Status connected", "List_Reset"));
    // Checked first because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(factory->ikev2s.empty());
    const auto& backend = factory->ikev2s.back();
    ASSERT_TRUE(backend->saved);
    EXPECT_EQ(backend->saved->accessID, std::optional<std::string>("demo-ikev2"));
    EXPECT_TRUE(vpn->isNeedTerminated); // a dynamic-IP service: its end must be told
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->type, VPNType::ikev2);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kDynamic));
    EXPECT_TRUE(errorReports().empty());
}

// The report follows the public IP and not the cause of the failure: an address gives "Terminate
// Fail", nullopt gives "Public IP is null", and an empty string, which is a case of its own, gives
// "Unknown service type."
struct TerminateFailCase
{
    const char* name;
    // With false the fixture's deviceID is cleared, and the attempt then fails before any
    // terminate request is sent.
    bool hasDevice;
    std::optional<std::string> publicIP;
    const char* errorType;
    const char* errorMessage;
};

void PrintTo(const TerminateFailCase& c, std::ostream* os)
{
    *os << c.name;
}

class TerminateFailTest : public ScenarioFixture, public ::testing::WithParamInterface<TerminateFailCase>
{
};

TEST_P(TerminateFailTest, FailsAtOnceAndReportsByThePublicIP)
{
    const auto& c = GetParam();
    if (!c.hasDevice)
        deviceID.reset();
    // Scripted for each row, though the one without a device never gets this far: its request
    // count is 0.
    sim.script("POST", "/api/v2/app/terminate",
            jsonAnswer(R"({"status":false,"data":{"code":"E409","message":"In use elsewhere"}})"));

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kStatic, "static", c.publicIP)));

    // The trailing space in "Complete_VPN false " is the gap before an empty address;
    // postComplete(false, QString()) gives the same text in the last test.
    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failTerminate"));
    EXPECT_EQ(countRequests("POST /api/v2/app/terminate"), c.hasDevice ? 1 : 0);
    EXPECT_EQ(countRequests("POST /api/v2/app/connect"), 0);
    const auto reports = errorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("errorType", ""), c.errorType);
    EXPECT_EQ(reports[0].value("errorMessage", ""), c.errorMessage);
    // The message is the answer's code and text joined without a separator, "E409" and "In use
    // elsewhere". Without a device there was no answer to take it from, so it is empty.
    EXPECT_EQ(connect->step().failurMessage(), c.hasDevice ? "E409In use elsewhere" : "");
    // done marks the end of the attempt and not its success; a failed terminate ends there too.
    EXPECT_EQ(connect->step().getCurrent(), VPNStartState::done);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Terminate, TerminateFailTest, ::testing::Values(
    TerminateFailCase{"RefusedWithPublicIP",  true,  "203.0.113.10", "Terminate Fail", "Terminate API is failed."},
    TerminateFailCase{"NoDeviceNoPublicIP",   false, std::nullopt,   "Service Info",   "Public IP is null"},
    TerminateFailCase{"RefusedEmptyPublicIP", true,  "",             "Service Info",   "Unknown service type."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(ConnectVPNScenarioTest, RefusedConnectInfoFailsAndTellsTheEndOfADynamicService)
{
    // The connect request is still answered, but with a refusal in place of usable connect info,
    // so the attempt stops before a profile is configured.
    sim.data().connectInfo["ovpn"].status = false;

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kDynamic, "dynamic", "198.51.100.20")));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failInfo"));
    // The order is part of the check: the error report goes out before the terminated request.
    // That request is due although no tunnel was set up, because the service is dynamic.
    EXPECT_THAT(requestPaths(),
            ElementsAre("POST /api/v2/app/terminate", "POST /api/v2/app/connect", "POST /api/v1/app/error",
                    "POST /api/v2/app/terminated"));
    EXPECT_EQ(errorReports().at(0).value("errorType", ""), "Connect Info");
    // Cleared once the terminated request has gone through. Where that request fails, the flag
    // stays true, as in the permission test with the 500 answer.
    EXPECT_FALSE(vpn->isNeedTerminated);
    EXPECT_EQ(factory->count("openvpn.configureProfile"), 0);
}

// Each pass fetches new connect info, starts, polls, fails and resets. The fifth reset reaches the
// limit, so there are five starts and five kills but a single report.
TEST_F(ConnectVPNScenarioTest, FifthResetEndsWithTheRetryLimitAndTheLastPublicIP)
{
    sim.data().connectInfo["ovpn"].publicIP = "192.0.2.99";
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        // A Stop is judged as fail, so the poll of each pass ends in a reset.
        backend.lastStatusAnswer = OpenVPNMessageResponse::Stop{};
    };

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kDynamic, "dynamic", "198.51.100.20")));

    // OpenVPN resets are silent: the five passes post just their "connecting", and one completion
    // and one status close the attempt. IKEv2 posts more in each pass, as its own test shows.
    std::vector<std::string> expected(5, "Connect_VPN_Status connecting");
    expected.push_back("Complete_VPN false ");
    expected.push_back("Connect_VPN_Status disconnected failur=failReset");
    EXPECT_EQ(notifications, expected);
    EXPECT_EQ(countRequests("POST /api/v2/app/connect"), 5);
    EXPECT_EQ(factory->count("openvpn.start"), 5);
    EXPECT_EQ(factory->count("openvpn.message(kill)"), 5);
    EXPECT_EQ(countRequests("POST /api/v2/app/terminated"), 6); // each reset, then the fail step once
    EXPECT_FALSE(vpn->isNeedTerminated);
    const auto reports = errorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("errorType", ""), "Connect Retry Max");
    EXPECT_EQ(reports[0].value("pubIp", ""), "192.0.2.99");
    EXPECT_EQ(reports[0].value("protocol", ""), "ovpn");
    EXPECT_EQ(reports[0].value("subId", ""), kDynamic);
    // The count is cleared with the end of the attempt, so the next start does not inherit these
    // five resets.
    EXPECT_EQ(connect->step().countReset(), 0);
    EXPECT_FALSE(vpn->openVPNBackend());
}

// The provider refused the backend's profile: no further pass would mend it, so the first answer that
// says so ends the attempt after the reset that takes the tunnel down, with its own reason and report.
TEST_F(ConnectVPNScenarioTest, RefusedProfileEndsTheAttemptAtOnceWithItsReason)
{
    // A second pass would get the same refusal; the counts of 1 below show that none was begun.
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.lastStatusAnswer = OpenVPNMessageResponse::Error{
                OpenVPNConnectError(OpenVPNConnectError::Case::evaluationFailed)};
    };

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kDynamic, "dynamic", "198.51.100.20")));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failProfile"));
    EXPECT_EQ(factory->count("openvpn.start"), 1);
    EXPECT_EQ(factory->count("openvpn.message(kill)"), 1) << "the last reset, no new pass";
    EXPECT_EQ(countRequests("POST /api/v2/app/connect"), 1);
    EXPECT_EQ(countRequests("POST /api/v2/app/terminated"), 2); // the reset, then the fail step
    const auto reports = errorReports();
    ASSERT_EQ(reports.size(), 1u);
    // The reason and the report belong together: a refused profile gives failProfile with "Connect
    // Profile", while the retry limit gives failReset with "Connect Retry Max".
    EXPECT_EQ(reports[0].value("errorType", ""), "Connect Profile");
    EXPECT_FALSE(vpn->isNeedTerminated);
    EXPECT_FALSE(vpn->openVPNBackend()) << "the refused tunnel is removed";
}

// The engine gave up after its own tries (a push it refuses, a certificate it cannot check): a new pass
// would meet the same server, so this pass's reset is the last one, and the attempt ends as after it.
TEST_F(ConnectVPNScenarioTest, EngineErrorEndsTheAttemptAtOnceAsAfterItsLastReset)
{
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.lastStatusAnswer = OpenVPNMessageResponse::Error{OpenVPNConnectError::moduleError(
                "the options the server pushed were refused 3 times in a row: OPTIONS ERROR: ...")};
    };

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kDynamic, "dynamic", "198.51.100.20")));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failReset"));
    EXPECT_EQ(factory->count("openvpn.start"), 1);
    EXPECT_EQ(factory->count("openvpn.message(kill)"), 1) << "the last reset, no new pass";
    EXPECT_EQ(countRequests("POST /api/v2/app/connect"), 1);
    // One from the reset and one from the fail step; a run through all five passes would give 6.
    EXPECT_EQ(countRequests("POST /api/v2/app/terminated"), 2);
    const auto reports = errorReports();
    ASSERT_EQ(reports.size(), 1u);
    // The retry limit is reported after a single pass, because an engine error ends the attempt by
    // the same way out as the fifth reset. So one start and this error type are no contradiction.
    EXPECT_EQ(reports[0].value("errorType", ""), "Connect Retry Max");
    EXPECT_FALSE(vpn->openVPNBackend()) << "the failed tunnel is removed";
}

// The server stayed busy through its pauses: the member is told so, no new pass logs in again, and
// nothing of the client's is reported.
TEST_F(ConnectVPNScenarioTest, BusyServerEndsTheAttemptAtOnceWithItsOwnReason)
{
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.lastStatusAnswer =
                OpenVPNMessageResponse::Error{OpenVPNConnectError(OpenVPNConnectError::Case::serverBusy)};
    };

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kDynamic, "dynamic", "198.51.100.20")));

    // failBusy keeps this end apart from failReset, although the tunnel is reset and removed in
    // the same way.
    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failBusy"));
    EXPECT_EQ(factory->count("openvpn.start"), 1);
    EXPECT_EQ(factory->count("openvpn.message(kill)"), 1) << "the last reset, no new pass";
    EXPECT_EQ(countRequests("POST /api/v2/app/connect"), 1);
    EXPECT_EQ(countRequests("POST /api/v2/app/terminated"), 2);
    EXPECT_TRUE(errorReports().empty());
    EXPECT_FALSE(vpn->openVPNBackend());
}

TEST_F(ConnectVPNScenarioTest, IKEv2TunnelSlowerThanTheStartWaitCountsAsFailed)
{
    // The fake system stays at Connecting after the start, so the wait for the tunnel runs out in
    // each pass and the pass counts as failed.
    factory->ikev2System->statusAfterStart = platform::VPNStatus::Connecting;

    ASSERT_TRUE(runAttempt(VPNType::ikev2, service(kStatic, "static", "203.0.113.10"), std::nullopt));

    std::vector<std::string> expected;
    // Unlike an OpenVPN reset, each failed IKEv2 pass posts a false completion and a List_Reset: 5
    // passes of 3 notifications make 15, and the closing two make 17.
    for (int pass = 0; pass < 5; ++pass) {
        expected.insert(expected.end(),
                {"Connect_VPN_Status connecting", "Complete_VPN false ", "List_Reset"});
    }
    expected.insert(expected.end(),
            {"Complete_VPN false ", "Connect_VPN_Status disconnected failur=failReset"});
    EXPECT_EQ(notifications, expected);
    EXPECT_EQ(factory->count("ikev2.start"), 5);
    EXPECT_EQ(factory->count("openvpn.message(kill)"), 0);      // no kill for IKEv2
    EXPECT_EQ(countRequests("POST /api/v2/app/terminated"), 0); // a static service
    ASSERT_EQ(errorReports().size(), 1u);
    EXPECT_EQ(errorReports()[0].value("protocol", ""), "ikev2");
}

TEST_F(ConnectVPNScenarioTest, UnauthorisedAnswerEndsWithATokenReport)
{
    // Done before the attempt, so its requests are answered as unauthorised. No retry follows:
    // there is just one "connecting" below.
    sim.revokeTokens();

    ASSERT_TRUE(runAttempt(VPNType::ikev2, service(kStatic, "static", "203.0.113.10")));

    // The error status comes before the completion here; on the permission path the completion
    // comes first.
    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Connect_VPN_Status disconnected error",
                    "Complete_VPN false "));
    const auto reports = errorReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].value("errorType", ""), "Token Invaild");
    EXPECT_EQ(reports[0].value("errorMessage", ""), "Login Token Invaild");
    // The report still reaches the simulator with the tokens revoked, and names the protocol and
    // service of the attempt.
    EXPECT_EQ(reports[0].value("protocol", ""), "ikev2");
    EXPECT_EQ(reports[0].value("subId", ""), kStatic);
    EXPECT_EQ(connect->step().getCurrent(), VPNStartState::done);
}

TEST_F(ConnectVPNScenarioTest, ConfigurationReadWriteFailureTakesThePermissionPath)
{
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        // This is the error code that the decision table maps to the permission action when the
        // attempt is not cancelled.
        backend.failures["configureProfile"] = std::make_exception_ptr(platform::VPNError(
                platform::VPNErrorCode::ConfigurationReadWriteFailed, "not allowed to use the VPN service"));
    };

    // Started by hand and not with runAttempt, so that the test can stop between the completion
    // and the status that follows it.
    connect->start(VPNType::openVPN, kDynamic, service(kDynamic, "dynamic", "198.51.100.20"),
            QByteArray(32, 'n'));
    ASSERT_TRUE(driveUntil([this] { return notifications.size() == 2; }));
    // "Complete_VPN" first; the status follows only after the pause.
    EXPECT_THAT(notifications, ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false "));
    // Taken after the completion and before the status, so the difference below is the pause
    // alone, 200 ms on the test clock.
    const auto before = clock.now();
    ASSERT_TRUE(driveUntil([this] { return !connect->isRunning(); }));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected error"));
    EXPECT_EQ(clock.now() - before, std::chrono::milliseconds(200));
    // The list holds no error request: the permission path reports nothing, yet still tells the
    // end of a dynamic service.
    EXPECT_THAT(requestPaths(),
            ElementsAre("POST /api/v2/app/terminate", "POST /api/v2/app/connect",
                    "POST /api/v2/app/terminated"));
    EXPECT_FALSE(vpn->isNeedTerminated);
    EXPECT_EQ(connect->step().getCurrent(), VPNStartState::done);
}

TEST_F(ConnectVPNScenarioTest, PermissionPathEndsTheAttemptEvenWhenTheTerminatedRequestFails)
{
    tools::Answer refused;
    // The terminated request itself fails, which must not keep the attempt from ending.
    refused.status = 500;
    sim.script("POST", "/api/v2/app/terminated", refused);
    factory->prepareIKEv2 = [](FakeIKEv2Backend& backend) {
        // A refused save takes the same permission path as the OpenVPN read/write failure, from
        // another type of error.
        backend.failures["saveProfile"] =
                std::make_exception_ptr(IKEv2Error::failSaveProfile("[IKEv2] Failed save preferences"));
    };

    ASSERT_TRUE(runAttempt(VPNType::ikev2, service(kDynamic, "dynamic", "198.51.100.20")));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected error"));
    EXPECT_EQ(factory->count("ikev2.saveProfile"), 1); // not retried
    // Stays true because the terminated request did not succeed, so the end of the service still
    // has to be told.
    EXPECT_TRUE(vpn->isNeedTerminated);
    EXPECT_TRUE(errorReports().empty());
}

TEST_F(ConnectVPNScenarioTest, CancelDuringTheIKEv2StartCleansUpWithoutAReport)
{
    connect->start(VPNType::ikev2, kDynamic, service(kDynamic, "dynamic", "198.51.100.20"), std::nullopt);
    // Waits until the flow sleeps inside the connect step, with the tunnel started. Cancelling at
    // once would hit an earlier step and test a different clean-up.
    ASSERT_TRUE(driveUntil([this] {
        return connect->step().getCurrent() == VPNStartState::connect && clock.pendingSleeps() > 0;
    }));
    ASSERT_EQ(factory->count("ikev2.start"), 1);

    // Sent over the bus and not by a direct call, so the attempt's handling of the posted event is
    // covered too.
    postConnectVPNCancel(bus);
    ASSERT_TRUE(driveUntil([this] { return !connect->isRunning(); }));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Connect_VPN_Status disconnected error",
                    "Complete_VPN false "));
    EXPECT_EQ(factory->count("ikev2.stopAndRemove"), 1); // the clean-up; no back-end existed before the load
    // The service is dynamic, so its end is told on a cancel as well.
    EXPECT_EQ(countRequests("POST /api/v2/app/terminated"), 1);
    EXPECT_TRUE(errorReports().empty());
    EXPECT_FALSE(vpn->current);
}

TEST_F(ConnectVPNScenarioTest, CancelDuringTheOpenVPNPollTakesTheTunnelDown)
{
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        // Together with the unchanging status answer this keeps the poll going, which gives the
        // cancel a fixed place to land: after the third status message.
        backend.statusAfterStart = platform::VPNStatus::Connecting;
        backend.lastStatusAnswer = connecting(OpenVPNConnectState::connect);
    };
    connect->start(VPNType::openVPN, kStatic, service(kStatic, "static", "203.0.113.10"),
            QByteArray(32, 'n'));
    ASSERT_TRUE(driveUntil([this] { return factory->count("openvpn.message(status)") == 3; }));
    // Read before the cancel, since the attempt may have removed a tunnel earlier; only the
    // difference shows the clean-up.
    const int removalsBefore = factory->count("openvpn.stopAndRemove");

    postConnectVPNCancel(bus);
    ASSERT_TRUE(driveUntil([this] { return !connect->isRunning(); }));

    // A cancel during the poll closes with a false completion and a List_Reset, without a
    // disconnected status, and leaves the step at reset. A cancel during the IKEv2 start posts the
    // disconnected status instead.
    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ", "List_Reset"));
    EXPECT_EQ(factory->count("openvpn.message(status)"), 3);
    EXPECT_EQ(connect->step().getCurrent(), VPNStartState::reset);
    // The started tunnel does not outlive the cancel.
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), removalsBefore + 1);
    EXPECT_FALSE(vpn->openVPNBackend());
    EXPECT_TRUE(errorReports().empty());
}

TEST_F(ConnectVPNScenarioTest, SecondStartCancelsTheFirstAndBeginsAfresh)
{
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.statusAfterStart = platform::VPNStatus::Connecting;
        backend.lastStatusAnswer = connecting(OpenVPNConnectState::connect);
    };
    connect->start(VPNType::openVPN, kStatic, service(kStatic, "static", "203.0.113.10"),
            QByteArray(32, 'n'));
    ASSERT_TRUE(driveUntil([this] { return factory->count("openvpn.message(status)") == 2; }));

    // Nothing is cancelled by hand here: start itself has to end the running attempt before it
    // begins the new one.
    connect->start(VPNType::ikev2, kStatic, service(kStatic, "static", "203.0.113.10"), std::nullopt);
    ASSERT_TRUE(driveUntil([this] { return !connect->isRunning(); }));

    // The first three entries belong to the cancelled attempt. Its List_Reset must come before the
    // second "connecting", or its late false completion could be taken for the result of the new
    // attempt.
    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ", "List_Reset",
                    "Connect_VPN_Status connecting", "Complete_VPN true 203.0.113.10",
                    "Connect_VPN_Status connected", "List_Reset"));
    EXPECT_EQ(factory->count("openvpn.message(status)"), 2); // the first attempt polls no more
    EXPECT_EQ(connect->step().getCurrent(), VPNStartState::done);
    // The first attempt's reset does not count against the passes of the second.
    EXPECT_EQ(connect->step().countReset(), 0);
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->type, VPNType::ikev2);
}

TEST_F(ConnectVPNScenarioTest, NoAnswerFromTheProviderResetsWithoutNotifications)
{
    // An emptied lastStatusAnswer makes the fake give no answer, which the poll judges as fail at
    // once; hence one status message and then the kill.
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) { backend.lastStatusAnswer.reset(); };
    connect->start(VPNType::openVPN, kStatic, service(kStatic, "static", "203.0.113.10"),
            QByteArray(32, 'n'));
    ASSERT_TRUE(driveUntil([this] { return factory->count("openvpn.message(kill)") == 1; }));

    EXPECT_THAT(notifications, ElementsAre("Connect_VPN_Status connecting"));
    EXPECT_EQ(factory->count("openvpn.message(status)"), 1);
    // The attempt is in the middle of a reset and could go on to another pass, so it is stopped
    // and waited for before the fixture is torn down.
    connect->cancelTask();
    ASSERT_TRUE(driveUntil([this] { return !connect->isRunning(); }));
}

TEST_F(ConnectVPNScenarioTest, StatusIsPostedOnlyOnceAnAttemptWasStarted)
{
    // No attempt has started, so this posts nothing, while the completion after it does go out:
    // only the status depends on a start.
    connect->postStatus(ConnectVPNStatus::connected);
    connect->postComplete(false, QString());
    EXPECT_THAT(notifications, ElementsAre("Complete_VPN false "));
}

} // namespace
} // namespace ravix::test
