// The provider's connect loop against the backend simulator: the request sequence, the status the
// application reads at each step, and the ways a loop ends.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "tests/tunnel_provider/provider/ProviderFixture.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"

namespace ravix::test {
namespace {

// Scripts a 200 answer with the text exactly as given. It is not checked, so an empty string makes
// an answer without a body.
tools::Answer jsonAnswer(const char* body)
{
    tools::Answer answer;
    answer.status = 200;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = body;
    return answer;
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

using ConnectLoop = ProviderFixture;

// The reference run: later tests change one condition and look at how the sequence, the statuses
// or the ending differ from this one.
TEST_F(ConnectLoop, PassRunsEveryRequestInOrderAndHandsTheProfileToTheEngine)
{
    engine.connects = false; // the test says when the engine is connected
    start();
    // Waits for both, since the engine call and the final step are separate observations and the
    // checks below rely on each.
    ASSERT_TRUE(drive([&] {
        return engine.count("connect") == 1 && provider->step().getCurrent() == OpenVPNConnectState::done;
    }));
    // Lets pending events run, so that a completion queued too early would be seen by the next
    // check.
    QTest::qWait(0);
    EXPECT_TRUE(completions.empty()) << "the start completes with the engine's connection";
    EXPECT_FALSE(fakePlatform.exitStatus);
    EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /api/v1/config/version/mac", "GET /api/v1/app/restart/status",
                    "GET /api/v2/app/service/SUB-STATIC-0001", "POST /api/v2/app/terminate",
                    "POST /api/v2/app/connect"}));
    const auto requests = sim.requests();
    // Compared as text, which fixes the parameter order and the unescaped colons of the device
    // address.
    EXPECT_EQ(requests[1].query.toStdString(), "subId=SUB-STATIC-0001&deviceId=02:00:5e:00:00:01");
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(nlohmann::json::parse(requests[3].body.toStdString()),
            (nlohmann::json{{"subId", "SUB-STATIC-0001"}, {"deviceId", "02:00:5e:00:00:01"}}));
    // Unlike the terminate request, this one must not carry the device.
    const auto connectBody = nlohmann::json::parse(requests[4].body.toStdString());
    EXPECT_EQ(connectBody["type"], "ovpn");
    EXPECT_FALSE(connectBody.contains("deviceId"));

    // One entry per step, each reported as the step begins. The number is the count of resets so
    // far, 0 throughout this run.
    EXPECT_EQ(statuses,
            (std::vector<std::string>{"none", R"({"idle":{}})", connecting("restart", 0),
                    connecting("service", 0), connecting("terminate", 0), connecting("info", 0),
                    connecting("connect", 0), connecting("done", 0)}));
    // The start waits for the engine: the platform shows the tunnel connecting until it is up.
    EXPECT_EQ(fakePlatform.reassertingChanges, (std::vector<bool>{true}));
    EXPECT_EQ(statusFile(), "idle");

    // Credentials go in between the configuration and the connection. An autologin profile skips
    // that middle call.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"apply", "credentials", "connect"}));
    const auto& configuration = engine.configurations.front();
    EXPECT_EQ(configuration.fileContent.toStdString(), kProfile);
    // The access password serves twice: here for the private key and below as the login password.
    EXPECT_EQ(configuration.privateKeyPassword, "secret-pw");
    EXPECT_EQ(configuration.connectionTimeout, 7);
    EXPECT_TRUE(configuration.settings.isEmpty());
    EXPECT_FALSE(configuration.autologinSessions || configuration.retryOnAuthFailed
            || configuration.disableClientCert);
    EXPECT_EQ(engine.credentials.front().username, "member-1");
    EXPECT_EQ(engine.credentials.front().password, "secret-pw");
    EXPECT_FALSE(engine.credentials.front().cachePassword
            || engine.credentials.front().replacePasswordWithSessionID);
    EXPECT_TRUE(reachability.tracking);

    // The credentials are logged without the password.
    EXPECT_TRUE(log.contains("[Log] 🟣 info: accessID member-1 | accessPW <redacted>"));
    EXPECT_FALSE(log.contains("secret-pw"));

    // The finished loop stays in `task`: a second start does nothing until CONNECTED clears it.
    EXPECT_TRUE(provider->hasTask());
    provider->startConnectLoop();
    // Gives a wrongly started second loop time to send something. The count must stay at the five
    // requests of the first.
    QTest::qWait(50);
    EXPECT_EQ(sim.requests().size(), 5u);
    // The event does three things at once: it drops the finished task, ends the reasserting state
    // and completes the pending start.
    provider->handleEvent(OpenVPNAdapterEvent::Connected, "connected");
    EXPECT_FALSE(provider->hasTask());
    EXPECT_EQ(fakePlatform.reassertingChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(statuses.back(), connecting("done", 0)); // CONNECTED leaves the status as it was
    ASSERT_EQ(completions.size(), 1u);
    // Completed without an error.
    EXPECT_FALSE(completions.front());
}

TEST_F(ConnectLoop, SecondStartWhileALoopRunsLeavesItAlone)
{
    start();
    // Makes sure that the first loop exists before the second start is tried.
    ASSERT_TRUE(drive([&] { return provider->hasTask(); }));
    provider->startConnectLoop();
    ASSERT_TRUE(driveToCompletion());
    // One request of each kind shows that the running loop was neither restarted nor doubled.
    EXPECT_EQ(requestCount("GET /api/v1/app/restart/status"), 1);
    EXPECT_EQ(requestCount("POST /api/v2/app/connect"), 1);
    EXPECT_EQ(engine.count("connect"), 1);
    EXPECT_EQ(statuses.back(), connecting("done", 0));
}

TEST_F(ConnectLoop, AutologinProfileGetsNoCredentialsAndAbsentValuesBecomeEmpty)
{
    engine.autologin = true;
    // A reference into the simulator's own data, changed before the start so that the answer goes
    // out without both values.
    auto& info = sim.data().connectInfo["ovpn"];
    info.accessID.reset();
    info.accessPassword.reset();
    start();
    ASSERT_TRUE(driveToCompletion());
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"apply", "connect"}));
    // The missing password reaches the engine as an empty string.
    EXPECT_EQ(engine.configurations.front().privateKeyPassword, "");

    engine.autologin = false;
    // From here the provider is called directly, without a loop, so the list must show only the
    // calls of the next line.
    engine.calls.clear();
    provider->connectAdapter(ConnectModel{});
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"disconnect"}))
            << "no profile text: nothing is configured";
    ConnectModel bare;
    bare.cert = kProfile;
    provider->connectAdapter(bare);
    // The autologin run stored no credentials, so this entry comes from the call just above.
    ASSERT_EQ(engine.credentials.size(), 1u);
    EXPECT_EQ(engine.credentials.front().username, "");
    EXPECT_EQ(engine.credentials.front().password, "");
}

// The refusals that end a pass in `fail`: stop for good, file "stop", tunnel cancelled, no exit.
struct RefusalCase
{
    const char* name;
    const char* service;
    // An empty string is not the same as nullptr: it scripts an answer with no body, which is a
    // refusal of its own.
    const char* restartBody;   // nullptr: the simulator's own answer
    const char* terminateBody; // nullptr: the simulator's own answer
    bool deviceKnown;
    // The step that was running when the refusal came, as named in the status text.
    const char* lastStep;
    OpenVPNConnectFailState failur;
    // Expected count of requests that tell the backend the session ended. It is 1 only in the row
    // with the dynamic service.
    int terminatedRequests;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// Uses the parameter interface because the fixture is already a test class; deriving from
// TestWithParam as well would bring in the test base twice.
class ConnectLoopRefusal : public ProviderFixture, public ::testing::WithParamInterface<RefusalCase>
{
};

// Each row breaks one step, and the ending must be the same wherever that happens.
TEST_P(ConnectLoopRefusal, StopsForGoodWithoutEndingTheProcess)
{
    const auto& c = GetParam();
    useService(c.service);
    if (!c.deviceKnown)
        deviceID.reset();
    // Scripts have to be in place before start(), as the restart status is the first request they
    // can affect.
    if (c.restartBody)
        sim.script("GET", "/api/v1/app/restart/status", jsonAnswer(c.restartBody));
    if (c.terminateBody)
        sim.script("POST", "/api/v2/app/terminate", jsonAnswer(c.terminateBody));
    start();
    ASSERT_TRUE(driveToCompletion());

    // Guards the indexes below: the size is unsigned, so subtracting 3 from a shorter list would
    // wrap around.
    ASSERT_GE(statuses.size(), 3u);
    // The tail is read backwards: the step that was refused, then "fail", then the stop that ends
    // it.
    EXPECT_EQ(statuses[statuses.size() - 3], connecting(c.lastStep, 0));
    EXPECT_EQ(statuses[statuses.size() - 2], connecting("fail", 0));
    EXPECT_EQ(statuses.back(), R"({"stop":{}})");
    EXPECT_EQ(provider->step().getFailur(), c.failur);
    EXPECT_EQ(statusFile(), "stop");
    ASSERT_EQ(fakePlatform.cancels.size(), 1u);
    // Cancelled without an error, in contrast to a refused profile, which passes its reason along.
    EXPECT_FALSE(fakePlatform.cancels.front());
    EXPECT_FALSE(fakePlatform.exitStatus);
    EXPECT_FALSE(provider->hasTask());
    EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), c.terminatedRequests);
    // The refusal comes before connect info is used, so the engine is never touched.
    EXPECT_TRUE(engine.calls.empty());
}

// The serviceEnded row scripts a positive restart answer so that the pass gets as far as the
// service step. In the noDeviceID row nothing is scripted, and the absent device alone fails the
// restart step.
INSTANTIATE_TEST_SUITE_P(Table, ConnectLoopRefusal,
        ::testing::Values(
                // clang-format off
                RefusalCase{"restartFalse",    kStaticService,  R"({"status":false})", nullptr, true,  "restart",   OpenVPNConnectFailState::failRestart,   0},
                RefusalCase{"restartNoBody",   kStaticService,  "",                    nullptr, true,  "restart",   OpenVPNConnectFailState::failRestart,   0},
                RefusalCase{"noDeviceID",      kStaticService,  nullptr,               nullptr, false, "restart",   OpenVPNConnectFailState::failRestart,   0},
                RefusalCase{"serviceEnded",    kEndedService,   R"({"status":true})",  nullptr, true,  "service",   OpenVPNConnectFailState::failService,   0},
                RefusalCase{"terminateFalse",  kDynamicService, nullptr, R"({"status":false,"data":{"code":"E409","message":"held elsewhere"}})",
                                                                                                true,  "terminate", OpenVPNConnectFailState::failTerminate, 1}),
        // clang-format on
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectLoop, RefusedTerminateKeepsCodeAndMessage)
{
    sim.script("POST", "/api/v2/app/terminate",
            jsonAnswer(R"({"status":false,"data":{"code":"E409","message":"held elsewhere"}})"));
    start();
    ASSERT_TRUE(driveToCompletion());
    // Code and message are joined with no separator: "E409" and "held elsewhere" give "E409held
    // elsewhere".
    EXPECT_EQ(provider->step().failurMessage(), "E409held elsewhere");
}

TEST_F(ConnectLoop, UnauthorizedStopsForGoodWithoutEndingTheProcess)
{
    // Revoked before the start, so the loop stops before it reaches the service request, which the
    // last check confirms.
    sim.revokeTokens();
    start();
    ASSERT_TRUE(driveToCompletion());
    EXPECT_EQ(statuses.back(), R"({"stop":{}})");
    EXPECT_EQ(statusFile(), "stop");
    EXPECT_EQ(fakePlatform.cancels.size(), 1u);
    EXPECT_FALSE(fakePlatform.exitStatus);
    EXPECT_EQ(requestCount("GET /api/v2/app/service/SUB-STATIC-0001"), 0);
}

// A pass tries the engine five times and then resets. After a reset the loop resumes at terminate,
// so the restart and service requests are made once, while terminate and connect repeat on every
// pass.
TEST_F(ConnectLoop, FailingAttemptsResetWithoutLimitAndTellTheBackendOnlyOnce)
{
    useService(kDynamicService);
    engine.refuseConfiguration = true;
    start();
    // Three connect-info fetches: the first pass and two resets; the third pass has failed too.
    ASSERT_TRUE(drive(
            [&] { return requestCount("POST /api/v2/app/connect") == 3 && clock.pendingSleeps() > 0; }));

    // Three passes of five attempts each make 15, and each failed attempt is followed by a
    // disconnect.
    EXPECT_EQ(engine.count("apply"), 15);
    EXPECT_EQ(engine.count("disconnect"), 15);
    EXPECT_EQ(engine.count("connect"), 0);
    // Only the first reset sends it; the later ones do not repeat it.
    EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), 1);
    EXPECT_EQ(requestCount("GET /api/v1/app/restart/status"), 1);
    EXPECT_EQ(requestCount("GET /api/v2/app/service/SUB-DYNAMIC-0002"), 1);
    EXPECT_EQ(requestCount("POST /api/v2/app/terminate"), 3);
    EXPECT_TRUE(contains(statuses, connecting("reset", 0)));
    // The number rises with each reset: the first reset still shows 0, the pass after it 1, and
    // the third reset 2.
    EXPECT_TRUE(contains(statuses, connecting("terminate", 1)));
    EXPECT_TRUE(contains(statuses, connecting("reset", 2)));
    // The five attempts of the first pass each report the step again.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), connecting("connect", 0)), 5);

    // The pause is 5 seconds of the provider's clock.
    const auto before = clock.now();
    // Lifted while the loop sleeps after its third failed pass, so the fourth pass succeeds. It
    // ends with the count at 3, and only the remaining pause passes on the clock.
    engine.refuseConfiguration = false;
    ASSERT_TRUE(driveToCompletion());
    EXPECT_EQ(clock.now() - before, std::chrono::seconds(5));
    EXPECT_EQ(statuses.back(), connecting("done", 3));
    EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), 1);
    EXPECT_EQ(engine.count("connect"), 1);
}

// A profile the engine's checker refuses is refused again on every pass: the loop stops for good at
// once, with the reason as its status, and the tunnel goes once the application has read it (or,
// when nobody asks, after a bound).
class RefusedProfile : public ProviderFixture
{
protected:
    // The exact text the application reads for a refused profile. It is compared whole, so a
    // change in its form fails both tests.
    static constexpr char kRefused[] = R"({"error":{"error":{"evaluationFailed":{}}}})";

    // Brings the provider to the point where the loop has stopped but the tunnel is still held. A
    // fatal check in here only leaves this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void startRefused()
    {
        useService(kDynamicService);
        engine.refuseProfile = true;
        start();
        ASSERT_TRUE(drive([&] { return !statuses.empty() && statuses.back() == kRefused; }));
        QTest::qWait(0);
        EXPECT_TRUE(completions.empty()) << "a tunnel refused before it came up never completes its start";
        // A refused configuration is tried five times per pass, but a refused profile only once.
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"apply", "disconnect"})) << "one pass, no retry";
        EXPECT_EQ(requestCount("POST /api/v2/app/connect"), 1);
        EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), 1);
        EXPECT_EQ(statusFile(), "stop");
        EXPECT_FALSE(provider->hasTask());
        EXPECT_FALSE(fakePlatform.exitStatus);
        EXPECT_TRUE(fakePlatform.cancels.empty()) << "the tunnel waits until the application knows why";
        EXPECT_TRUE(log.contains("[Log] 🛑 profile refused: 완전 중지, 재시작 X 🛑"));
    }

    void expectCancelledOnce()
    {
        // Fatal, because the entry is dereferenced below. The entry must also hold an error, which
        // the next check establishes.
        ASSERT_EQ(fakePlatform.cancels.size(), 1u);
        ASSERT_TRUE(fakePlatform.cancels.front());
        // The adapter's words, which ravix-netd writes in its log.
        EXPECT_EQ(fakePlatform.cancels.front()->message, "profile refused by the fake");
        EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)), QByteArray(kRefused)) << "the reason stays";
        // The status was read once more just above, and that read must not cancel a second time.
        EXPECT_EQ(fakePlatform.cancels.size(), 1u);
    }
};

TEST_F(RefusedProfile, TunnelGoesOnceTheApplicationReadTheReason)
{
    ASSERT_NO_FATAL_FAILURE(startRefused());
    const auto before = clock.now();
    EXPECT_EQ(send(encode(OpenVPNMessageRequest::status)), QByteArray(kRefused));
    // The read itself releases the tunnel: no time passes on the provider's clock before the
    // cancel.
    EXPECT_EQ(clock.now(), before);
    expectCancelledOnce();
}

TEST_F(RefusedProfile, TunnelGoesAfterTheBoundWhenNobodyAsks)
{
    ASSERT_NO_FATAL_FAILURE(startRefused());
    const auto before = clock.now();
    // No status is requested here, so only the clock can end the wait. The exact comparison works
    // because it is the provider's clock, not real time.
    ASSERT_TRUE(drive([&] { return !fakePlatform.cancels.empty(); }));
    EXPECT_EQ(clock.now() - before, PacketTunnelProvider::kRefusedStatusWait);
    expectCancelledOnce();
}

TEST_F(ConnectLoop, ErrorEndsTheProcessAfterTellingTheBackendOfTheDynamicService)
{
    useService(kDynamicService);
    // A positive answer without data: the request succeeds, but there is no connect info to use,
    // which counts as an error and not as a refusal.
    sim.script("POST", "/api/v2/app/connect", jsonAnswer(R"({"status":true})"));
    start();
    ASSERT_TRUE(driveToCompletion());

    // The value is optional, so equality with 0 also proves that the process was ended at all.
    EXPECT_EQ(fakePlatform.exitStatus, 0);
    EXPECT_TRUE(completions.empty()) << "an ended process completes nothing";
    EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), 1);
    EXPECT_EQ(provider->step().getCurrent(), OpenVPNConnectState::done);
    // Cleared once the backend has been told.
    EXPECT_FALSE(provider->isNeedTerminated());
    // An error leaves "idle" in the file, where a refusal writes "stop".
    EXPECT_EQ(statusFile(), "idle");
    EXPECT_TRUE(fakePlatform.cancels.empty());
    EXPECT_TRUE(log.contains("[Log] 🟣OpenVPNConnectError.notFoundConnectInfo🟣"));
}

TEST_F(ConnectLoop, ErrorHandlerSkipsTheTerminatedRequestForAServiceWithoutID)
{
    useService(kDynamicService);
    // The scripted service is dynamic and not ended but carries no ID, so there is nothing to name
    // in a terminated request.
    sim.script("GET", "/api/v2/app/service/SUB-DYNAMIC-0002",
            jsonAnswer(R"({"status":true,"data":{"srvType":"dynamic","serviceEndedYn":"N"}})"));
    sim.script("POST", "/api/v2/app/connect", jsonAnswer(""));
    start();
    ASSERT_TRUE(driveToCompletion());
    EXPECT_EQ(fakePlatform.exitStatus, 0);
    // Stays set, since the request it stands for was not sent.
    EXPECT_TRUE(provider->isNeedTerminated());
    EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), 0);
}

TEST_F(ConnectLoop, CancelDuringResetPauseEndsTheProcess)
{
    useService(kDynamicService);
    engine.refuseConfiguration = true;
    start();
    // Steps the clock by hand to halt exactly inside the reset pause. The check for reset comes
    // before the advance; the other way round, the pause would be skipped before it was noticed.
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (provider->step().getCurrent() == OpenVPNConnectState::reset && clock.pendingSleeps() > 0)
                    return true;
                if (clock.pendingSleeps() > 0)
                    clock.advanceToNextDeadline(); // the 3-second wait before the loop
                return false;
            },
            15000));
    // Called while the loop sleeps, with the clock standing still, so only the cancel can wake it.
    provider->cancelConnectTask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fakePlatform.exitStatus.has_value(); }, 5000));
    EXPECT_EQ(fakePlatform.exitStatus, 0);
    EXPECT_EQ(provider->step().getCurrent(), OpenVPNConnectState::done);
    EXPECT_EQ(requestCount("POST /api/v2/app/terminated"), 1)
            << "sent by the reset, not again by the handler";
    EXPECT_TRUE(log.contains("[Log] 🛑 Cancel Task"));
}

// Nothing is driven or awaited: the checks follow the call directly, so this ending must happen
// within startConnectLoop(). It both cancels the tunnel and ends the process, whereas a refusal
// only cancels.
TEST_F(ConnectLoop, LoopWithoutConfigurationStopsAndEnds)
{
    fakePlatform.protocol.reset();
    makeProvider();
    provider->startConnectLoop();
    EXPECT_EQ(fakePlatform.exitStatus, 0);
    EXPECT_EQ(statuses, (std::vector<std::string>{R"({"stop":{}})"}));
    EXPECT_EQ(fakePlatform.cancels.size(), 1u);
}

} // namespace
} // namespace ravix::test
