/*
 * Runs the request pipeline end to end against a simulated backend. A test scripts an answer for a
 * method and path, builds an API with pipeline(), drives the returned task with run() or
 * failureOf(), and checks the delivered header and body or the NetworkError. Timeouts follow the
 * fixture's virtual clock, so they expire only when a test moves time. Connections come from one
 * shared session, so tests that need a fresh connection clear its cache first. The logging tests
 * start a LogCapture before the request and compare what was printed and recorded, including that
 * secrets stay out.
 */
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api_client/API.h"
#include "api_client/AppVersionModel.h"
#include "platform/log/Log.h"
#include "tests/api_client/integration/SimClientTest.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;

// Path that the appInfo route adds to its base address; an answer scripted here is the one
// requestInfo() receives.
constexpr const char* kInfoPath = "/api/v1/config/info";

class APIPipelineTest : public SimClientTest
{
protected:
    // An empty list stands for the simulator's own CA, so this helper cannot build an API without
    // extra trust; a test that wants that calls API::create itself.
    std::shared_ptr<API> pipeline(bool debug = false, QList<QSslCertificate> trusted = {})
    {
        if (trusted.isEmpty())
            trusted = {sim.caCertificate()};
        // The 10 s belong to the pipeline as a whole. The requests below pass their own 3 s, and
        // TimesOutAfterItsOwnTimeoutInVirtualTime relies on the two values being different.
        return API::create(APIManager::sharedSession(), debug, 10s, clock, trusted);
    }

    // Not a coroutine itself: it calls request() at once and hands the task on, so the api
    // reference is needed only during the call and may be a temporary.
    QCoro::Task<HeaderBodyModel<TokenModel, BodyModel<AppInfoModel>>> requestInfo(
            const std::shared_ptr<API>& api, std::string base = {})
    {
        // An empty base means the simulator, so an empty address cannot be tested through this
        // helper.
        if (base.empty())
            base = baseURL();
        return api->request<BodyModel<AppInfoModel>>(APIType::appInfo(base), 3s);
    }
};

// One row of the failure handling: a scripted answer and what the caller gets.
struct AnswerCase
{
    const char* name;
    int status;
    QByteArray body;
    std::optional<NetworkError> error; // nothing: a value is delivered
    // Read only when error is empty; the failing rows leave it at its default.
    bool bodyPresent = false;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in messages instead
// of dumping the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerTableTest : public APIPipelineTest, public testing::WithParamInterface<AnswerCase>
{
};

// The status alone decides between value and error: 299 with "status":false still delivers, 300
// fails. Under a passing status an undecodable body is merely absent. Under a failing one the
// error text is the status, a line break and the decoded error record, if there is one:
// {"code":null} decodes and is printed as nil, while {"code":5} does not decode, which leaves just
// "400\n".
TEST_P(AnswerTableTest, JudgesByStatusAndDecodesTheBody)
{
    const AnswerCase& c = GetParam();
    tools::Answer answer;
    answer.status = c.status;
    answer.body = c.body;
    sim.script("GET", kInfoPath, answer);

    if (c.error) {
        EXPECT_EQ(failureOf(requestInfo(pipeline())), *c.error);
        return;
    }
    const auto pair = run(requestInfo(pipeline()));
    // No row scripts a token field, yet the header record must exist; missing fields do not make
    // it absent.
    EXPECT_TRUE(pair.header.has_value());
    EXPECT_EQ(pair.body.has_value(), c.bodyPresent);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Statuses, AnswerTableTest, testing::Values(
    AnswerCase{"Ok",                200, R"({"status":true,"data":{"tos":"t"}})", std::nullopt, true},
    AnswerCase{"Status299Passes",   299, R"({"status":false})",                    std::nullopt, true},
    AnswerCase{"EmptyBodyIsAbsent", 200, "",                                       std::nullopt, false},
    AnswerCase{"NotJsonIsAbsent",   200, "<html>",                                 std::nullopt, false},
    AnswerCase{"Unauthorized",      401, R"({"code":"E","message":"m"})",          NetworkError::unauthorized()},
    AnswerCase{"RecordWithNull",    404, R"({"code":null,"message":"x"})",
               NetworkError::validError("404\nErrorModel(code: nil, message: Optional(\"x\"))")},
    AnswerCase{"NumericCodeShort",  400, R"({"code":5,"message":"x"})",            NetworkError::validError("400\n")},
    AnswerCase{"EmptyObject",       403, "{}",
               NetworkError::validError("403\nErrorModel(code: nil, message: nil)")},
    AnswerCase{"HtmlBodyShort",     500, "<html><body>oops</body></html>",         NetworkError::validError("500\n")},
    AnswerCase{"RedirectNotFollowed", 300, "",                                     NetworkError::validError("300\n")},
    AnswerCase{"EscapedTexts",      409, R"({"code":"a\"b","message":"l1\nl2\t'\\"})",
               NetworkError::validError("409\nErrorModel(code: Optional(\"a\\\"b\"), "
                                        "message: Optional(\"l1\\nl2\\t\\'\\\\\"))")}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(APIPipelineTest, RedirectKeepsTheTokensHome)
{
    tools::Answer redirect;
    redirect.status = 302;
    // The target lies outside the simulator. Following it would carry the request and its tokens
    // to another address.
    redirect.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
    sim.script("GET", "/api/v1/member", redirect);

    const auto error = failureOf(
            pipeline()->request<EmptyModel>(APIType::accountInfo(baseURL(), TokenModel{"acc", "ref"}), 3s));

    // The error carries the 302 itself; a followed redirect would have ended in a connection
    // failure with a different text.
    EXPECT_EQ(error, NetworkError::validError("302\n"));
    EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_F(APIPipelineTest, HeaderFieldsBecomeTheHeaderRecord)
{
    // One field name is spelled in lower case on purpose: HTTP field names ignore case, and the
    // lookup has to do the same.
    sim.script("GET", kInfoPath,
            ok(R"({"status":true})", {{"authorization", "lower-access"}, {"ZELK-RT", "upper-refresh"}}));

    const auto pair = run(requestInfo(pipeline()));

    ASSERT_TRUE(pair.header.has_value());
    EXPECT_EQ(pair.header->accessToken, "lower-access");
    EXPECT_EQ(pair.header->refreshToken, "upper-refresh");
}

TEST_F(APIPipelineTest, HeaderThatIsNotTextFailsTheRequest)
{
    // The bytes FF and FE never occur in valid UTF-8. Unlike a bad body, which is only absent, a
    // bad header value fails the whole request despite status 200.
    sim.script("GET", kInfoPath, ok(R"({"status":true})", {{"Authorization", QByteArray("\xff\xfe", 2)}}));

    EXPECT_EQ(failureOf(requestInfo(pipeline())),
            NetworkError::decodeError(std::string(API::kBadHeaderText)));
}

TEST_F(APIPipelineTest, TransportFailuresAreDecodeErrors)
{
    // Without a port argument the system picks a free one. It has to be read before close(),
    // because serverPort() returns 0 once the server no longer listens.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close(); // nothing listens there any more

    tools::Answer drop;
    drop.dropConnection = true;
    sim.script("GET", kInfoPath, drop); // Qt's HTTP stack resends once after a silent close

    struct Row
    {
        const char* name;
        std::string base;
        // Only chooses the branch in the loop: an empty list takes pipeline() with the simulator's
        // CA, a non-empty one builds an API that is given no certificates at all.
        QList<QSslCertificate> trusted;
        bool certificate; // the member is told of the certificate, not of the connection
    };
    const std::vector<Row> rows = {
            {"ClosedPort", "https://127.0.0.1:" + std::to_string(port), {}, false},
            {"DroppedConnection", baseURL(), {}, false},
            // Trusts a certificate other than the simulator's: the TLS handshake fails.
            {"UntrustedCertificate", baseURL(), {QSslCertificate(QByteArray())}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto api = row.trusted.isEmpty() ? pipeline()
                                         : API::create(APIManager::sharedSession(), false, 10s, clock);
        // The session is shared, so an open connection from an earlier row or test could be
        // reused. No new TLS handshake would then take place, and the certificate row could not
        // fail.
        APIManager::sharedSession()->clearConnectionCache();
        const auto error = failureOf(requestInfo(api, row.base));
        // All three failures share this kind; what tells them apart is isCertificateFailure() and
        // cause(), checked next.
        EXPECT_EQ(error.kind(), NetworkError::Kind::decodeError);
        EXPECT_FALSE(error.detail().empty());
        EXPECT_EQ(error.isCertificateFailure(), row.certificate) << error.detail();
        // A closed port is a backend that is down, not a member without a network.
        EXPECT_EQ(error.cause() == NetworkError::Cause::serverDown, std::string(row.name) == "ClosedPort")
                << error.detail();
    }
}

// Keeps the entries of category "Request", where failures are reported. The debug output uses
// category "API" and is collected by apiEntries().
std::vector<platform::LogEntry> failureEntries(const platform::LogCapture& capture)
{
    std::vector<platform::LogEntry> found;
    for (const auto& entry : capture.entries()) {
        if (entry.subsystem == "API" && entry.category == "Request")
            found.push_back(entry);
    }
    return found;
}

// Every failed request says once, at warning level and also outside debug mode, which route failed and
// why; path values (a member's ID, an e-mail address) stay out.
TEST_F(APIPipelineTest, EachFailedRequestIsLoggedOnceWithItsRouteAndCause)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const std::string down = "https://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close();
    sim.script("GET", "/api/v2/app/service/SUB-X",
            tools::Answer{500, {}, R"({"code":"E1","message":"busy"})", {}, false});
    // The "@" may travel as it is or percent-encoded; scripting both spellings gives the 503
    // either way.
    for (const char* path : {"/api/v1/user/who@example.org/exists", "/api/v1/user/who%40example.org/exists"})
        sim.script("GET", path, tools::Answer{503, {}, "", {}, false});
    sim.script("GET", kInfoPath, ok(R"({"status":true})"));

    struct Row
    {
        const char* name;
        // Called inside the loop, so each request starts under its own LogCapture. The lambdas are
        // coroutines whose captures live in the closure, not in the coroutine frame, so rows must
        // outlive the run() call.
        std::function<QCoro::Task<>()> request;
        std::string route; // after "request failed: "
        std::string cause;
    };
    const auto api = pipeline(false);
    const TokenModel token{"a", "r"};
    const std::vector<Row> rows = {
            {"Refused", [&]() -> QCoro::Task<> { co_await requestInfo(api, down); },
                    "GET " + down + "/api/v1/config/info (appInfo)", "Connection refused"},
            {"ServerError",
                    [&]() -> QCoro::Task<> {
                        co_await api->request<EmptyModel>(APIType::serviceDetail(baseURL(), token, "SUB-X"),
                                3s);
                    },
                    "GET " + baseURL() + "/api/v2/app/service/{} (serviceDetail)", "status 500"},
            {"PathValueLeftOut",
                    [&]() -> QCoro::Task<> {
                        co_await api->request<EmptyModel>(APIType::idDuplicate(baseURL(), "who@example.org"),
                                3s);
                    },
                    "GET " + baseURL() + "/api/v1/user/{}/exists (idDuplicate)", "status 503"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new capture for each row, so that the count of one below cannot include an earlier
        // row's entry.
        platform::LogCapture capture;
        APIManager::sharedSession()->clearConnectionCache();
        EXPECT_THROW(run(row.request()), NetworkError);
        const auto entries = failureEntries(capture);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, platform::LogLevel::Warning);
        // Compares only the beginning, since more detail may follow the cause. The {} in the
        // expected routes stands where the path value was.
        EXPECT_TRUE(entries[0].text.starts_with("[API] request failed: " + row.route + ": " + row.cause))
                << entries[0].text;
        // "who" comes before the "@", so this catches the address in its plain and its encoded
        // spelling alike.
        EXPECT_EQ(entries[0].text.find("who"), std::string::npos) << entries[0].text;
    }
    // Counter-check with the same API object: a successful request must leave no entry in this
    // category.
    platform::LogCapture capture;
    run(requestInfo(api));
    EXPECT_TRUE(failureEntries(capture).empty()) << "an answered request is no failure";
}

TEST_F(APIPipelineTest, UnusableAddressFailsBeforeAnyTraffic)
{
    // Three ways to be unusable: no address, http instead of https, and a space in the path. The
    // second and third still name the simulator, so a request that slipped through would have
    // somewhere to go.
    const std::vector<std::string> bases = {"", "http://" + sim.baseUrl().authority().toStdString(),
            baseURL() + "/a b"};
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        // Calls request() directly because requestInfo() would replace the empty base with the
        // simulator's.
        const auto error = failureOf(pipeline()->request<EmptyModel>(APIType::appInfo(base), 3s));
        EXPECT_EQ(error.kind(), NetworkError::Kind::decodeError);
    }
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(APIPipelineTest, TimesOutAfterItsOwnTimeoutInVirtualTime)
{
    tools::Answer slow = ok(R"({"status":true})");
    // Longer than both the 3 s of the call and the 10 s of the pipeline, so the answer cannot
    // arrive before either limit.
    slow.delay = 60s;
    sim.script("GET", kInfoPath, slow);

    // The pipeline was made with 10 s; only the call's 3 s count.
    auto task = requestInfo(pipeline());
    // Time moves only after the request has reached the simulator, so the whole 3 s are still
    // ahead when the clock is first advanced.
    ASSERT_TRUE(waitForRequests(1));
    // 2999 ms plus the 1 ms below make exactly 3000 ms, which pins the limit from both sides.
    clock.advance(2999ms);
    // Real time for the event loop: a sleep woken too early needs some turns before its effect
    // shows in pendingSleeps().
    QTest::qWait(50);
    EXPECT_EQ(clock.pendingSleeps(), 1u) << "timed out early";
    clock.advance(1ms);

    EXPECT_EQ(failureOf(std::move(task)), NetworkError::decodeError(std::string(API::kTimedOutText)));
}

// Time that passes the deadline while the answer is on its way, without waking the transfer's watchdog:
// only a deadline that also covers decoding catches it.
class JumpingClock final : public platform::Clock
{
public:
    // Holds a reference only, so the inner clock must outlive this one.
    explicit JumpingClock(platform::VirtualClock& inner)
        : m_inner(inner)
    {
    }
    // Only the reading jumps. Sleeps are left to the inner clock, which does not move, so a
    // waiting timer stays asleep while now() is already past the deadline.
    TimePoint now() const override { return m_inner.now() + jump; }
    std::chrono::milliseconds jump{0};

protected:
    QCoro::Task<> doSleepFor(std::chrono::milliseconds duration, platform::CancellationToken token) override
    {
        // The token is passed on so that cancelling still ends the sleep in the inner clock.
        co_await m_inner.sleepFor(duration, std::move(token));
    }

private:
    platform::VirtualClock& m_inner;
};

TEST_F(APIPipelineTest, TimeoutBoundsTheWholeRequestNotOnlyTheTransfer)
{
    JumpingClock jumping(clock);
    // The jump happens when the simulator receives the request: after the deadline was set, before
    // the answer is decoded. A request begun at T has its deadline at T + 3 s, and now() then
    // reads exactly that, so reaching the deadline already counts as timed out.
    QObject::connect(&sim, &tools::BackendSim::requestReceived, &sim, [&] { jumping.jump = 3s; });
    sim.script("GET", kInfoPath, ok(R"({"status":true})"));

    // Built by hand because pipeline() always passes the fixture's own clock.
    const auto api = API::create(APIManager::sharedSession(), false, 10s, jumping, {sim.caCertificate()});

    EXPECT_EQ(failureOf(requestInfo(api)), NetworkError::decodeError(std::string(API::kTimedOutText)));
}

TEST_F(APIPipelineTest, AnswerBeforeTheTimeoutStopsTheTimer)
{
    sim.script("GET", kInfoPath, ok(R"({"status":true})"));

    const auto pair = run(requestInfo(pipeline()));

    EXPECT_TRUE(pair.body.has_value());
    QTest::qWait(10); // a cancelled sleep ends on the next turn of the event loop
    // A sleep still pending here would be the timer of a request that has already finished.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST_F(APIPipelineTest, SendsMethodHeadersAndBodyAsTheRouteSays)
{
    // The two routes are the less usual combinations: a DELETE that carries a body and a POST that
    // carries none.
    sim.script("DELETE", "/api/v1/member", ok(R"({"status":true})"));
    sim.script("POST", "/api/v1/kcb/token", ok(R"({"status":true})"));

    run(pipeline()->request<EmptyModel>(
            APIType::userCancel(baseURL(), TokenModel{"acc", std::nullopt}, PasswordDataModel{"pw"}), 3s));
    // Must be taken before the next request, after which lastRequest() refers to that one.
    const auto withBody = lastRequest();
    run(pipeline()->request<EmptyModel>(APIType::kcbAuthToken(baseURL()), 3s));
    const auto withoutBody = lastRequest();

    EXPECT_EQ(withBody.method, "DELETE");
    EXPECT_EQ(bodyOf(withBody), nlohmann::json({{"mberPw", "pw"}}));
    // The access token is sent bare, with no scheme word in front of it.
    EXPECT_EQ(withBody.headerExact("Authorization"), "acc");
    EXPECT_EQ(withBody.headerExact("ZELK-RT"), ""); // absent token: the field is sent empty
    EXPECT_EQ(withBody.headerExact("Content-Type"), "application/json");
    EXPECT_EQ(withoutBody.method, "POST");
    EXPECT_TRUE(withoutBody.body.isEmpty());
    // A missing field and a 0 both pass; 2 would be the length of an empty JSON object.
    EXPECT_NE(withoutBody.header("Content-Length").value_or("0"), "2"); // no "{}" either
}

// Collects the debug texts in the order they were recorded and checks on the way that each has
// level Error, so a wrong level fails the calling test.
std::vector<std::string> apiEntries(const platform::LogCapture& capture)
{
    std::vector<std::string> texts;
    for (const auto& entry : capture.entries()) {
        if (entry.subsystem == "API" && entry.category == "API") {
            EXPECT_EQ(entry.level, platform::LogLevel::Error);
            texts.push_back(entry.text);
        }
    }
    return texts;
}

TEST_F(APIPipelineTest, DebugModeOffWritesNothing)
{
    platform::LogCapture capture;
    sim.script("GET", kInfoPath, ok(R"({"status":true})"));
    sim.script("GET", "/api/v1/member", tools::Answer{401, {}, "{}", {}, false});

    run(requestInfo(pipeline(false)));
    failureOf(
            pipeline(false)->request<EmptyModel>(APIType::accountInfo(baseURL(), TokenModel{"a", "r"}), 3s));
    pipeline(true)->download(APIType::appInfo(baseURL()), 3s); // download never writes, even in debug mode
    // One successful request, one failed and one download make three. The download's result is not
    // looked at, so this wait is what proves that it was really sent.
    ASSERT_TRUE(waitForRequests(3));

    // The warning for the 401 belongs to category "Request" and is not counted here; lines() below
    // is the printed output.
    EXPECT_TRUE(apiEntries(capture).empty());
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(APIPipelineTest, DebugModeWritesEveryStageWithSecretsRedacted)
{
    platform::LogCapture capture;
    sim.script("GET", "/api/v1/member", tools::Answer{401, {}, R"({"code":"E"})", {}, false});

    failureOf(pipeline(true)->request<EmptyModel>(
            APIType::accountInfo(baseURL(), TokenModel{"secret-access", "secret-refresh"}), 3s));

    const std::string generic = "The operation could not be completed. (NetworkError.unauthorized)";
    // The order matters: four texts about the request, then three about the response. The
    // unauthorized error appears twice, first behind "Error: " and then alone.
    const std::vector<std::string> expected = {
            "URL: " + baseURL() + "/api/v1/member",
            "Method: GET",
            "Body: ",
            R"(Headers: ["Content-Type": "application/json", "Authorization": "<redacted>", "ZELK-RT": "<redacted>"])",
            "Status Code: 401",
            "Error: " + generic,
            generic,
    };
    std::vector<std::string> printed;
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Indexes 0 to 3 are the request part. Index 1, for example, is printed as "[API]
        // Request", a line break and "Method: GET", but recorded as "[API] Request : Method: GET".
        const bool request = i < 4;
        printed.push_back(std::string(request ? "[API] Request\n" : "[API] Response\n") + expected[i]);
        logged.push_back(std::string(request ? "[API] Request : " : "[API] Response : ") + expected[i]);
    }
    EXPECT_EQ(capture.lines(), printed);
    EXPECT_EQ(apiEntries(capture), logged);
    // Both tokens begin with "secret-", so one search covers them.
    EXPECT_FALSE(capture.contains("secret-"));
}

TEST_F(APIPipelineTest, DebugModeSaysWhyABodyDidNotDecodeWithoutItsValues)
{
    // Shared by all rows, so the lines pile up; that is why the loop looks only at the last two.
    platform::LogCapture capture;
    struct Row
    {
        QByteArray body;
        std::string why;
    };
    // The reason names the place and the kinds, as in "data.tos: expected a string, found array",
    // but never the value. The planted "secret" texts would give a leak away.
    const std::vector<Row> rows = {
            {R"({"status":"secret-flag"})", "status: expected a boolean, found string"},
            {R"({"status":true,"data":{"tos":["secret-item"]}})", "data.tos: expected a string, found array"},
            {"", "the body is empty"},
            {"<html>secret-page</html>", "the data is not valid JSON"},
    };
    // All answers are queued for the same path in row order; the loop below depends on each
    // request getting the answer of its own row.
    for (const Row& row : rows)
        sim.script("GET", kInfoPath, ok(row.body), 1);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const auto pair = run(requestInfo(pipeline(true)));
        EXPECT_FALSE(pair.body.has_value());
        const auto lines = capture.lines();
        // Stops the test here if there are fewer than two lines, since lines.size() - 2 is
        // unsigned and would wrap around.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "[API] Response\nBody: nil");
        EXPECT_EQ(lines.back(), "[API] Response\nBody not decoded: " + row.why);
    }
    EXPECT_FALSE(capture.contains("secret"));
}

TEST_F(APIPipelineTest, DebugModeShowsTheDecodedAnswerWithoutItsTokens)
{
    platform::LogCapture capture;
    sim.script("POST", "/api/v2/app/connect",
            ok(R"({"status":true,"data":{"pip":"1.2.3.4","aid":"user","apw":"pass-secret","cert":"key-secret"}})",
                    {{"Authorization", "tok-secret"}}));

    run(pipeline(true)->request<BodyModel<ConnectModel>>(
            APIType::connect(APIVersion::v2, baseURL(), TokenModel{"a-secret", "r-secret"},
                    ConnectDataModel{"S1", "ovpn", OSPlatform::macOS, std::nullopt}),
            3s));

    const auto lines = capture.lines();
    // Four request lines, then status, header and body, so the response starts at index 4.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "[API] Response\nStatus Code: 200");
    // The answer carries no refresh field, hence nil; a token that is present shows as redacted,
    // so the two cases stay distinguishable.
    EXPECT_EQ(lines[5],
            "[API] Response\nHeader: TokenModel(accessToken: Optional(<redacted>), refreshToken: nil)");
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(lines[6].rfind("[API] Response\nBody: BodyModel(status: true, data: Optional(ConnectModel(", 0),
            0u)
            << lines[6];
    // An ordinary value stays readable: redaction hides single fields, not the whole body.
    EXPECT_NE(lines[6].find("\"user\""), std::string::npos);
    // Covers five planted values: both request tokens, the answer's token, and its apw and cert.
    EXPECT_FALSE(capture.contains("secret"));
}

} // namespace
} // namespace ravix::test
