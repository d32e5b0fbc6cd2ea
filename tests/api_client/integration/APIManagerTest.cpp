/*
 * Checks the API manager as an object with state: what configuring replaces, which answers change
 * the two tokens, which time limit ends a request, and what becomes of requests when the manager
 * is configured again or destroyed. Most tests use the fixture's manager, fake token store,
 * hand-moved clock and simulator: they script an answer, run a call, then read the request log and
 * the store. Time limits are reached by advancing the clock, while delays of 200 or 300 ms keep an
 * answer back long enough to act in between. Tests of the bare state build their own managers and
 * need no simulator.
 */
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/APIManager.h"
#include "platform/async/CancelledError.h"
#include "tests/api_client/integration/SimClientTest.h"
#include "testbed/BinDir.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using OptText = std::optional<std::string>;

// Adds nothing to the base, but gives these tests their own suite name and serves as the base of
// the two parameterised fixtures below.
class APIManagerTest : public SimClientTest
{
};

// Uses plain TEST, since a manager that has not been configured sends nothing and needs no
// simulator.
TEST(APIManagerStateTest, StartsUnconfigured)
{
    APIManager manager;
    EXPECT_EQ(manager.baseURL(), "");
    // Absent, not empty: the two differ, because an empty token is still sent as a header.
    EXPECT_EQ(manager.accessToken(), std::nullopt);
    EXPECT_EQ(manager.xPlatform(), OSPlatform::iOS);
    EXPECT_EQ(manager.apiStatus(), APIStatus::idle);
    EXPECT_FALSE(manager.session()->isDebugMode());
    EXPECT_EQ(manager.refreshToken(), std::nullopt);
    manager.setRefreshToken("dropped"); // no store: the value goes nowhere
    EXPECT_EQ(manager.refreshToken(), std::nullopt);
    // Compares addresses, so it shows that repeated calls give one and the same object.
    EXPECT_EQ(&APIManager::shared(), &APIManager::shared());
}

// Pins the order inside configure: the new store has to be in place before the refresh token is
// written. If it were written first, R2 would end up in the old store.
TEST(APIManagerStateTest, ConfigurationHandsTheRefreshTokenToTheNewStore)
{
    APIManager manager;
    auto first = std::make_shared<FakeTokenStorage>();
    auto second = std::make_shared<FakeTokenStorage>();
    // Set before the first configure, so that the check for an absent token below shows a clearing
    // and not merely an untouched start value.
    manager.setAccessToken("from-login");

    // Passes no access token but a refresh token, so the two rules can be told apart in one call:
    // the first is cleared, the second is written to the store.
    manager.configure("https://a.example", std::nullopt, "R1", nullptr, OSPlatform::macOS, true, first);
    EXPECT_EQ(first->stored, "R1");
    EXPECT_EQ(manager.accessToken(), std::nullopt); // an absent access token clears the one held
    EXPECT_TRUE(manager.session()->isDebugMode());

    manager.configure("https://b.example", "A2", "R2", nullptr, OSPlatform::iOS, false, second);
    // The whole list of writes is compared: the first store saw R1 once, and nothing reached it
    // from the second call.
    EXPECT_EQ(first->saves, std::vector<OptText>{"R1"});
    EXPECT_EQ(second->stored, "R2");
    EXPECT_EQ(manager.refreshToken(), "R2");
    EXPECT_EQ(manager.accessToken(), "A2");
    EXPECT_EQ(manager.baseURL(), "https://b.example");
    EXPECT_EQ(manager.xPlatform(), OSPlatform::iOS);

    // Nothing to hand over: the stored token stays.
    manager.configure("https://b.example", std::nullopt, "", nullptr, OSPlatform::iOS, false, second);
    // An absent refresh token is treated like the empty one above it: neither erases what the
    // store holds.
    manager.configure("https://b.example", std::nullopt, std::nullopt, nullptr, OSPlatform::iOS, false,
            second);
    // Still a single entry after three calls with this store, so the last two did not even write
    // the same value again.
    EXPECT_EQ(second->saves, std::vector<OptText>{"R2"});
    EXPECT_EQ(manager.refreshToken(), "R2");
}

// A process whose shared session still holds an open TLS connection when main returns: the session and its
// network thread must end while the application object is whole, and OpenSSL's state must not be freed
// at exit while that thread may still be ending (a double free, once in some hundred exits under the
// sanitizer). Qt warnings are made fatal. RAVIX_EXIT_ORDER_RUNS sets how many exits (20 unless given).
TEST(APIManagerStateTest, TheSharedSessionEndsBeforeTheApplication)
{
    const int runs = qEnvironmentVariableIsSet("RAVIX_EXIT_ORDER_RUNS")
            ? qEnvironmentVariableIntValue("RAVIX_EXIT_ORDER_RUNS")
            : 20;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the current environment, so the child keeps its paths and the variables
    // of the test run. A Qt warning then aborts the child, which shows below as an abnormal exit.
    environment.insert("QT_FATAL_WARNINGS", "1");
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(ravix::test::binPath("api_client_session_exit_child"), {});
        // The argument -1 waits without a time limit, so false means that the child could not be
        // run, and errorString gives the reason.
        ASSERT_TRUE(child.waitForFinished(-1)) << child.errorString().toStdString();
        const QByteArray errors = child.readAllStandardError();
        // Checked before the exit code, which has a meaning only after a normal exit. The child's
        // error output is read beforehand, so that both messages can show it.
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run << ": " << errors.toStdString();
        ASSERT_EQ(child.exitCode(), 0) << "run " << run << ": " << errors.toStdString();
    }
}

// No answer is scripted, so the simulator's own login replies. Its token values are not known in
// advance, which is why they are checked for being present and not empty.
TEST_F(APIManagerTest, LoginSendsTheCredentialsAndKeepsTheTokens)
{
    const auto memberType = run(manager.requestLogin("demo", "demo-password"));

    EXPECT_EQ(memberType, "main");
    ASSERT_TRUE(manager.accessToken().has_value());
    EXPECT_FALSE(manager.accessToken()->empty());
    ASSERT_TRUE(storage->stored.has_value());
    EXPECT_FALSE(storage->stored->empty());
    const auto request = lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/login");
    EXPECT_EQ(bodyOf(request), nlohmann::json({{"mberId", "demo"}, {"mberPw", "demo-password"}}));
    // OSPlatform::macOS goes out as "mac", the same text that appears as appType and os in request
    // bodies.
    EXPECT_EQ(request.headerExact("X-Platform"), "mac");
    // No access token is held yet, so a login sends no Authorization header.
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

// Follows one session in the order its steps depend on each other: the login supplies the tokens,
// the list supplies the subID, and the later calls use both. The answers come from the simulator
// itself, not from scripts.
TEST_F(APIManagerTest, LoggedInMemberWalksThroughAConnection)
{
    ASSERT_EQ(run(manager.requestLogin("demo", "demo-password")), "main");
    const auto account = run(manager.requestAccountInfo());
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->memberID, "demo");

    const auto list = run(manager.requestVPNList(ServiceDataModel{"", 0, 20}));
    ASSERT_TRUE(list && list->data);
    ASSERT_FALSE(list->data->empty());
    // The checks above are fatal because this line reads the first entry without testing for it.
    const std::string subID = *list->data->front().subID;
    // lastRequest shows the newest request, so the query has to be checked before the next call is
    // made. The empty connection type is left out of it.
    EXPECT_EQ(lastRequest().query, "page=0&size=20");

    const auto detail = run(manager.requestVPNDetail(subID));
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->subID, subID);

    const auto terminate = run(manager.requestTerminateRequest(subID, "00:11:22:33:44:55", APIVersion::v2));
    ASSERT_TRUE(terminate.has_value());
    EXPECT_TRUE(terminate->status);

    const auto info = run(manager.requestConnectInfo("ovpn", subID, std::nullopt, APIVersion::v2));
    ASSERT_TRUE(info && info->data);
    EXPECT_TRUE(info->data->cert.has_value());
    // An absent device id leaves its key out of a connect request. The terminate request differs:
    // it sends an empty deviceId.
    EXPECT_EQ(bodyOf(lastRequest()),
            nlohmann::json({{"subId", subID}, {"type", "ovpn"}, {"appType", "mac"}}));

    // The operation returns nothing, so ending without an exception is the whole result.
    EXPECT_NO_THROW(run(manager.requestTerminated(subID, APIVersion::v2)));
    // Login, account, list, detail, terminate, connect and terminated make seven, so no call was
    // repeated or accompanied by a hidden one.
    EXPECT_EQ(sim.requests().size(), 7u);
}

// One login answer's header fields and what the client keeps.
struct LoginHeaderCase
{
    const char* name;
    // Given as a list of fields because the spelling of the names matters: one row sends them in
    // lower case and expects the same outcome.
    tools::HeaderFields headers;
    // Absent when the answer has no Member-Type field; the login itself still succeeds and keeps
    // its tokens.
    OptText memberType;
    OptText accessToken; // held after the login (it held "old-access" before)
    // The writes to the store in order, not its final content. An empty list means that the store
    // was not written at all.
    std::vector<OptText> saves;
};

// Makes GoogleTest print a failing row by its name instead of its bytes.
void PrintTo(const LoginHeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Inherits the configured manager and the simulator and adds the row; the rows vary nothing but
// the header fields of the login answer.
class LoginHeaderTest : public APIManagerTest, public testing::WithParamInterface<LoginHeaderCase>
{
};

// Member type and tokens are independent of each other: an answer may bring either without the
// other, and a token that is missing or empty leaves the one held before in place.
TEST_P(LoginHeaderTest, KeepsWhatTheAnswerCarries)
{
    const LoginHeaderCase& c = GetParam();
    // A visible old value tells "left alone" from "cleared", which an absent start value could
    // not.
    manager.setAccessToken("old-access");
    // The body is an empty object, so the member type can come from nowhere but the headers.
    sim.script("POST", "/api/login", ok("{}", c.headers));

    EXPECT_EQ(run(manager.requestLogin("id", "pw")), c.memberType);
    EXPECT_EQ(manager.accessToken(), c.accessToken);
    EXPECT_EQ(storage->saves, c.saves);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Headers, LoginHeaderTest, testing::Values(
    LoginHeaderCase{"LowerCaseOnly", {{"authorization", "a"}, {"zelk-rt", "r"}, {"member-type", "sub"}},
                    "sub", "a", {"r"}},
    LoginHeaderCase{"NoMemberType",  {{"Authorization", "A"}, {"ZELK-RT", "R"}}, std::nullopt, "A", {"R"}},
    LoginHeaderCase{"NoTokens",      {{"Member-Type", "main"}}, "main", "old-access", {}},
    // Qt reports an empty field as absent; an empty refresh token never replaces the stored one either way.
    LoginHeaderCase{"EmptyTokens",   {{"Authorization", ""}, {"ZELK-RT", ""}, {"Member-Type", "main"}},
                    "main", "old-access", {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(APIManagerTest, EmptyAccessTokenIsStillSent)
{
    // An empty token counts as present: the request goes out with an empty Authorization header.
    // With no token at all the account request is not sent, as
    // AccountWithoutAccessTokenSendsNothing shows.
    manager.setAccessToken("");
    sim.script("GET", "/api/v1/member", ok(R"({"status":true,"data":{"mberId":"m"}})"));

    const auto account = run(manager.requestAccountInfo());

    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->memberID, "m");
    // Compared with an empty text rather than an absent value, so the header field itself must be
    // on the wire.
    EXPECT_EQ(lastRequest().headerExact("Authorization"), "");
}

TEST_F(APIManagerTest, LoginWithoutStoreKeepsOnlyTheAccessToken)
{
    // Configures the manager again without a store. The fixture's storage object still exists, so
    // the last check can show that the manager no longer writes to it.
    configure(nullptr);
    sim.script("POST", "/api/login",
            ok("{}", {{"Authorization", "A"}, {"ZELK-RT", "R"}, {"Member-Type", "main"}}));

    EXPECT_EQ(run(manager.requestLogin("id", "pw")), "main");
    EXPECT_EQ(manager.accessToken(), "A");
    // The answer carried R, but without a store the manager has nowhere to keep a refresh token.
    // The login succeeds all the same.
    EXPECT_EQ(manager.refreshToken(), std::nullopt);
    EXPECT_TRUE(storage->saves.empty());
}

TEST_F(APIManagerTest, AccountWithoutAccessTokenSendsNothing)
{
    EXPECT_EQ(run(manager.requestAccountInfo()), std::nullopt);
    // Gives a request sent by mistake 20 ms to reach the simulator; checking at once could find
    // the log empty just because it was still on its way.
    QTest::qWait(20);
    EXPECT_TRUE(sim.requests().empty());
}

// The token capture of an authorised answer.
struct CaptureCase
{
    const char* name;
    // The rows vary which of the two tokens comes, whether it is empty, the case of the field
    // name, and whether the refresh token is the one just sent.
    tools::HeaderFields headers;
    OptText accessToken; // held afterwards; "A0" before
    // Empty when the answer hands back R0, the token its request carried: a refresh token that has
    // not changed is not written again.
    std::vector<OptText> saves;
};

void PrintTo(const CaptureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Kept apart from LoginHeaderTest because an authorised request carries tokens of its own, with
// which those of the answer are compared.
class TokenCaptureTest : public APIManagerTest, public testing::WithParamInterface<CaptureCase>
{
};

// The two tokens are judged separately. With an empty access token and the new refresh token R1,
// the manager keeps A0 and the store receives R1.
TEST_P(TokenCaptureTest, TakesOverOnlyNonEmptyTokens)
{
    const CaptureCase& c = GetParam();
    // Set directly in the fake store, so that saves holds nothing but what the manager writes.
    storage->stored = "R0";
    manager.setAccessToken("A0");
    sim.script("GET", "/api/v2/app/service/S1", ok(R"({"status":true,"data":{"subId":"S1"}})", c.headers));

    const auto service = run(manager.requestVPNDetail("S1"));

    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(manager.accessToken(), c.accessToken);
    EXPECT_EQ(storage->saves, c.saves);
    // The request left with the old pair, so the new tokens take effect from the next request on.
    EXPECT_EQ(lastRequest().headerExact("Authorization"), "A0");
    EXPECT_EQ(lastRequest().headerExact("ZELK-RT"), "R0");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Headers, TokenCaptureTest, testing::Values(
    CaptureCase{"BothNew",            {{"Authorization", "A1"}, {"ZELK-RT", "R1"}}, "A1", {"R1"}},
    CaptureCase{"RefreshAsSent",      {{"Authorization", "A1"}, {"ZELK-RT", "R0"}}, "A1", {}},
    CaptureCase{"EmptyAccessNewRefresh", {{"Authorization", ""}, {"ZELK-RT", "R1"}}, "A0", {"R1"}},
    CaptureCase{"RefreshOnlyLowerCase", {{"zelk-rt", "r1"}},                       "A0", {"r1"}},
    CaptureCase{"EmptyRefresh",       {{"Authorization", "A1"}, {"ZELK-RT", ""}},   "A1", {}},
    CaptureCase{"NoTokens",           {},                                            "A0", {}},
    CaptureCase{"AllCapitalsRead",    {{"AUTHORIZATION", "A1"}},                     "A1", {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The application may write a new token while a request is on its way: an answer that hands back the
// token its request carried leaves that one in the store, and one that hands back another token wins.
TEST_F(APIManagerTest, ATokenWrittenDuringARequestStaysUnlessTheAnswerBringsANewOne)
{
    manager.setAccessToken("A0");
    // Plays the application writing R2 at the moment the request arrives: the request has already
    // read R0, and the answer has not been processed yet.
    QObject::connect(&sim, &tools::BackendSim::requestReceived, &sim,
            [this](const tools::LoggedRequest&) { storage->stored = "R2"; });
    // In the first round the answer returns R0, the token that was sent, and R2 stays. In the
    // second it returns R1, which differs from R0 and replaces R2. The comparison must be with the
    // token sent, not with the one stored: R0 differs from R2 and would otherwise overwrite it.
    for (const OptText& answered : {OptText("R0"), OptText("R1")}) {
        storage->stored = "R0";
        // The final 1 uses the answer up after one request, so the second round gets its own
        // answer on the same route.
        sim.script("GET", "/api/v2/app/service/S1",
                ok(R"({"status":true,"data":{"subId":"S1"}})",
                        {{"ZELK-RT", QByteArray::fromStdString(*answered)}}),
                1);

        ASSERT_TRUE(run(manager.requestVPNDetail("S1")).has_value());

        // Confirms the starting point of both rounds: R0 was on the wire although the store had
        // changed by the time of this check.
        EXPECT_EQ(lastRequest().headerExact("ZELK-RT"), "R0");
        EXPECT_EQ(storage->stored, answered == "R0" ? OptText("R2") : answered) << *answered;
    }
}

TEST_F(APIManagerTest, FailuresLeaveTheTokensAlone)
{
    storage->stored = "R0";
    manager.setAccessToken("A0");
    tools::Answer refused;
    refused.status = 401;
    // New tokens come with the failure, as they could with a success, so only the status can be
    // the reason for ignoring them.
    refused.headers = {{"Authorization", "A1"}, {"ZELK-RT", "R1"}, {"WWW-Authenticate", "Bearer"}};
    refused.body = R"({"code":"UNAUTHORIZED"})";
    sim.script("GET", "/api/v2/app/service/S1", refused);
    // A copy with another status: headers and body are the same, so the two different errors below
    // come from the status alone.
    tools::Answer broken = refused;
    broken.status = 500;
    sim.script("POST", "/api/v1/member/check-password", broken);

    EXPECT_EQ(failureOf(manager.requestVPNDetail("S1")), NetworkError::unauthorized());
    // A 500 keeps the status and the decoded error body in its text, where the missing message
    // shows as nil. The 401 above gives the fixed unauthorized error instead.
    EXPECT_EQ(failureOf(manager.requestPasswordMatch("pw")),
            NetworkError::validError("500\nErrorModel(code: Optional(\"UNAUTHORIZED\"), message: nil)"));
    EXPECT_EQ(manager.accessToken(), "A0");
    EXPECT_TRUE(storage->saves.empty());
}

// Shows that tokens are taken at the start of a request and not once per session: two overlapping
// requests share the old pair, and the one started after the capture carries the new pair.
TEST_F(APIManagerTest, TokensAreReadWhenEachRequestStarts)
{
    storage->stored = "R0";
    manager.setAccessToken("A0");
    tools::Answer slow = ok(R"({"status":true})", {{"Authorization", "A1"}, {"ZELK-RT", "R1"}});
    slow.delay = 200ms;
    // Used up by the first request that arrives; later ones get the answer scripted next, which
    // has no delay and no tokens.
    sim.script("POST", "/api/v1/app/terminate/status", slow, 1);
    sim.script("POST", "/api/v1/app/terminate/status", ok(R"({"status":true})"));

    // A QCoro task starts running when it is called, not when it is awaited, so both requests are
    // under way before either answer can change the tokens.
    auto first = manager.requestTerminateStatus("S1");
    auto second = manager.requestTerminateStatus("S2");
    EXPECT_TRUE(run(std::move(first)));
    EXPECT_TRUE(run(std::move(second)));
    // Must be started after the first task has ended, because that is when A1 and R1 are in place.
    auto third = manager.requestTerminateStatus("S3");
    EXPECT_TRUE(run(std::move(third)));

    const auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first two entries are expected to carry the same token, so it does not matter here which
    // of the two requests reached the simulator first.
    EXPECT_EQ(requests[0].headerExact("Authorization"), "A0");
    EXPECT_EQ(requests[1].headerExact("Authorization"), "A0");
    EXPECT_EQ(requests[2].headerExact("Authorization"), "A1");
    EXPECT_EQ(requests[2].headerExact("ZELK-RT"), "R1");
}

// The request must finish with what it started with, even though configure replaces the manager's
// set-up while the answer is still held back.
TEST_F(APIManagerTest, ReconfiguringKeepsRequestsInFlightOnTheirPipeline)
{
    tools::Answer slow = ok(R"({"status":true,"data":{"version":"2.0.0"}})");
    slow.delay = 200ms;
    sim.script("GET", "/api/v1/config/version/mac", slow);

    auto pending = manager.requestAppVersion();
    // Makes sure that the request has reached the simulator; without the wait, configure could run
    // before it was sent, and nothing would be in flight.
    ASSERT_TRUE(waitForRequests(1));
    configure(storage, true);

    const auto version = run(std::move(pending));
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->version, "2.0.0");
}

// The manager goes (a screen's services end) while answers are on their way: each request ends cancelled,
// and nothing of the gone manager is touched (the sanitizer build sees any such access).
TEST_F(APIManagerTest, AnAnswerArrivingAfterTheManagerWentEndsItsRequestCancelled)
{
    // Carries a new access token, so that an answer still processed for the authorised list
    // request would try to store it in the manager that is gone.
    tools::Answer slow = ok(R"({"status":true,"data":{"version":"2.0.0"}})", {{"Authorization", "A-LATE"}});
    slow.delay = 200ms;
    sim.script("GET", "/api/v1/config/version/mac", slow);
    sim.script("GET", "/api/v2/app/service", slow);

    // A manager of its own, because the fixture's must outlive the test body. It shares the
    // fixture's clock, store and simulator.
    auto gone = std::make_unique<APIManager>();
    // The simulator answers over TLS with a certificate from its own authority, which this new
    // manager does not know yet.
    gone->setTrustedCertificates({sim.caCertificate()});
    gone->setClock(clock);
    gone->configure(baseURL(), "A0", std::nullopt, nullptr, OSPlatform::macOS, false, storage);
    auto version = gone->requestAppVersion();
    auto list = gone->requestVPNList(std::nullopt);
    // Both requests have to be in flight before the manager is destroyed, or the test would cover
    // requests that were not sent yet.
    ASSERT_TRUE(waitForRequests(2));
    gone.reset();

    // The tasks outlive the manager and are awaited after its end. They must end with
    // CancelledError, which callers can tell from a NetworkError.
    EXPECT_THROW(run(std::move(version)), platform::CancelledError);
    EXPECT_THROW(run(std::move(list)), platform::CancelledError);
}

// Starts a terminate and a connect request that get no answer in time, and moves the clock through
// three limits: the request limit, the session limit of 10 s and the terminate limit of 15 s. The
// connect request must end at the first and the terminate request at the last.
TEST_F(APIManagerTest, TerminateRequestOutlivesTheOtherTimeouts)
{
    tools::Answer slow = ok(R"({"status":true,"data":{"code":"OK"}})");
    slow.delay = 60s;
    sim.script("POST", "/api/v2/app/terminate", slow);
    sim.script("POST", "/api/v2/app/connect", slow);

    auto terminate = manager.requestTerminateRequest("S1", std::nullopt, APIVersion::v2);
    auto connect = manager.requestConnectInfo("ovpn", "S1", std::nullopt, APIVersion::v2);
    // Both requests must be on their way before the clock moves, or the time advanced would not
    // count against them.
    ASSERT_TRUE(waitForRequests(2));

    clock.advance(APIManager::kRequestTimeout);
    EXPECT_EQ(failureOf(std::move(connect)).kind(), NetworkError::Kind::decodeError);
    // Advances by the difference, so that the clock stands at exactly 10 s in total; the last step
    // adds the remaining 5 s to reach 15 s.
    clock.advance(APIManager::kSessionTimeout - APIManager::kRequestTimeout);
    // The clock jumps at once, but the effects of a jump need real time in the event loop. The
    // pause lets a wrongly ended request show itself before the count.
    QTest::qWait(50);
    EXPECT_EQ(clock.pendingSleeps(), 1u) << "the terminate request ended before its 15 s";
    clock.advance(APIManager::kTerminateTimeout - APIManager::kSessionTimeout);
    // A timeout is reported as a decodeError with its own text, so the kind alone does not tell it
    // from an unreadable answer.
    EXPECT_EQ(failureOf(std::move(terminate)), NetworkError::decodeError(std::string(API::kTimedOutText)));
}

TEST_F(APIManagerTest, TerminateRequestAnsweredAfterTenSecondsSucceeds)
{
    tools::Answer late = ok(R"({"status":true,"data":{"code":"OK"}})");
    // Held back in real time, so the answer is still outstanding when the clock jumps ahead.
    late.delay = 300ms;
    sim.script("POST", "/api/v2/app/terminate", late);

    auto terminate = manager.requestTerminateRequest("S1", std::nullopt, APIVersion::v2);
    ASSERT_TRUE(waitForRequests(1));
    clock.advance(12s); // the session's 10 s limit nothing

    const auto body = run(std::move(terminate));
    ASSERT_TRUE(body && body->data);
    EXPECT_EQ(body->data->code, "OK");
    // An absent device id is sent as an empty text here, while a connect request leaves the key
    // out.
    EXPECT_EQ(bodyOf(lastRequest()), nlohmann::json({{"subId", "S1"}, {"deviceId", ""}}));
}

// A report must end without an exception whatever becomes of it: it is refused with a 401, fails
// with a 500 and an unreadable body, runs into the time limit, and is finally sent after
// configuring again. Reports also carry no access token and take none over.
TEST_F(APIManagerTest, ErrorReportsNeverFail)
{
    manager.setAccessToken("A0");
    storage->stored = "R0";
    tools::Answer refused{401, {{"Authorization", "A1"}, {"ZELK-RT", "R1"}}, "{}", {}, false};
    tools::Answer broken{500, {}, "<html>", {}, false};
    tools::Answer slow = ok("{}");
    slow.delay = 60s;
    // Each answer serves one request, so the three reports meet them in the order in which they
    // are scripted.
    sim.script("POST", "/api/v1/app/error", refused, 1);
    sim.script("POST", "/api/v1/app/error", broken, 1);
    sim.script("POST", "/api/v1/app/error", slow, 1);

    EXPECT_NO_THROW(run(manager.requestErrorReport(API::ErrorReportType::tokenInvaild())));
    EXPECT_NO_THROW(run(manager.requestErrorReport(API::ErrorReportType::connectInfo())));
    auto timedOut = manager.requestErrorReport(API::ErrorReportType::connectProfile());
    // Counts the requests since the start of the test, including the two finished reports; 3
    // therefore means that the slow one has arrived.
    ASSERT_TRUE(waitForRequests(3));
    clock.advance(APIManager::kRequestTimeout);
    EXPECT_NO_THROW(run(std::move(timedOut)));

    configure(storage);
    // Configuring replaces the access token held, so it is set again to make the check below
    // meaningful.
    manager.setAccessToken("A0");
    EXPECT_NO_THROW(run(manager.requestErrorReport(API::ErrorReportType::vpnNEVPNErrorDomain())));
    EXPECT_EQ(manager.accessToken(), "A0");
    EXPECT_TRUE(storage->saves.empty());
    // The manager held A0 during the reports, so the missing header shows that reports leave it
    // out on purpose and not for want of a token.
    for (const auto& request : sim.requests())
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

// Compares the whole body of a report for each way of building one. A value that was not given
// must leave its key out, while an empty text is sent as it is.
TEST_F(APIManagerTest, ErrorReportBodies)
{
    // Differs from emptyAddress in having no public address at all. The report says "Public IP is
    // null" for this one and "Unknown service type." for the other.
    const ServiceModel noAddress(1, "S1", "static", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            "N");
    const ServiceModel emptyAddress(1, "S1", "dynamic", "", std::nullopt, std::nullopt, std::nullopt, "N");
    struct Row
    {
        const char* name;
        // Holds the call rather than a task, because a task would start at once and the reports
        // would overlap. One is started per turn of the loop, so lastRequest belongs to the
        // current row.
        std::function<QCoro::Task<>()> send;
        // Compared as a whole, so a key too many fails as much as a missing one.
        nlohmann::json body;
    };
    const std::vector<Row> rows = {
            {"TerminateFailDropsItsMessage",
                    [&] {
                        // The text "payload" is expected nowhere in the body; the fixed message
                        // goes out instead.
                        return manager.requestErrorReport(API::ErrorReportType::terminateFail("payload"));
                    },
                    {{"errorType", "Terminate Fail"}, {"errorMessage", "Terminate API is failed."},
                            {"os", "mac"}}},
            {"ServiceWithoutPublicIP",
                    [&] { return manager.requestErrorReport(API::ErrorReportType::serviceInfo(noAddress)); },
                    {{"errorType", "Service Info"}, {"errorMessage", "Public IP is null"}, {"os", "mac"}}},
            {"ServiceWithEmptyPublicIP",
                    [&] {
                        return manager.requestErrorReport(API::ErrorReportType::serviceInfo(emptyAddress));
                    },
                    {{"errorType", "Service Info"}, {"errorMessage", "Unknown service type."},
                            {"os", "mac"}}},
            {"RetryMaxWithNothing",
                    [&] {
                        // The three absent values leave out subId, protocol and pubIp altogether;
                        // they are not sent as null.
                        return manager.requestErrorReport(API::ErrorReportType::connectRetryMax(std::nullopt,
                                std::nullopt, std::nullopt));
                    },
                    {{"errorType", "Connect Retry Max"},
                            {"errorMessage", "Maximum reconnection attempts reached."}, {"os", "mac"}}},
            {"RetryMaxWithAll",
                    [&] {
                        return manager.requestErrorReport(
                                API::ErrorReportType::connectRetryMax("S1", "ikev2", "1.2.3.4"));
                    },
                    {{"errorType", "Connect Retry Max"},
                            {"errorMessage", "Maximum reconnection attempts reached."}, {"subId", "S1"},
                            {"os", "mac"}, {"protocol", "ikev2"}, {"pubIp", "1.2.3.4"}}},
            {"TokenInvaild", [&] { return manager.requestErrorReport(API::ErrorReportType::tokenInvaild()); },
                    {{"errorType", "Token Invaild"}, {"errorMessage", "The token has expired."},
                            {"os", "mac"}}},
            {"ByTypeText",
                    [&] {
                        // This overload takes the type as free text and fills srvType and pubIp
                        // from the service. The empty message and the empty address both stay in
                        // the body as empty texts.
                        return manager.requestErrorReport("Connect Info", "", emptyAddress, "ovpn", "S1");
                    },
                    {{"errorType", "Connect Info"}, {"errorMessage", ""}, {"subId", "S1"}, {"os", "mac"},
                            {"protocol", "ovpn"}, {"srvType", "dynamic"}, {"pubIp", ""}}},
            {"ByCode",
                    [&] {
                        // The explicit OptText arguments select the overload that reports a code,
                        // so the body has errorCode and no errorType.
                        return manager.requestErrorReport(OptText("E42"), OptText("m"), OptText("S1"),
                                OptText("ovpn"), OptText("static"));
                    },
                    {{"errorCode", "E42"}, {"errorMessage", "m"}, {"subId", "S1"}, {"os", "mac"},
                            {"protocol", "ovpn"}, {"srvType", "static"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Waits for the report to end before the log is read. No answer is scripted here, as the
        // body sent is what counts.
        run(row.send());
        EXPECT_EQ(lastRequest().path, "/api/v1/app/error");
        EXPECT_EQ(bodyOf(lastRequest()), row.body);
    }
}

} // namespace
} // namespace ravix::test
