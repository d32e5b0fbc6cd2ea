/*
 * Runs BackendSim inside the test process and talks to it over real HTTPS. The fixture starts a
 * new simulator for each test and builds a client that trusts just that simulator's certificate.
 * Tests then issue tokens, script answers or change the data directly on the object, send
 * requests, and check both the reply and the simulator's request log. They cover certificate
 * trust, login and tokens, a table of default answers by route, and scripted answers with their
 * matching, delay, pace, framing and size, as well as dropped connections and the reset.
 */
#include "tools/backend_sim/BackendSim.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/tools/backend_sim/HttpsClient.h"

using ravix::tools::Answer;
using ravix::tools::BackendSim;
namespace ravix::test {

using Json = nlohmann::ordered_json;

namespace {

// googletest builds a new fixture for each test and each table row, so tokens, scripts, log and
// data changes do not carry over from one to the next.
class BackendSimTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() skips the test body, so no test runs against a simulator that
        // is not listening.
        ASSERT_TRUE(sim.start()) << sim.error().toStdString();
        // Made after start(), since the client needs the certificate of the running simulator.
        client = std::make_unique<HttpsClient>(QList<QSslCertificate>{sim.caCertificate()});
    }

    // Joins the two as text. The base URL has no path, so the argument must begin with a slash; a
    // query is passed on as written, percent escapes included.
    QUrl url(const QString& pathAndQuery) const { return QUrl(sim.baseUrl().toString() + pathAndQuery); }

    // The headers of a signed-in client: both tokens of the pair, and a JSON body type that
    // requests without a body carry too.
    std::vector<std::pair<QByteArray, QByteArray>> tokenHeaders(const ravix::tools::TokenPair& pair) const
    {
        return {{"Content-Type", "application/json"}, {"Authorization", pair.accessToken},
                {"ZELK-RT", pair.refreshToken}};
    }

    // Declared before the client, so the client is destroyed first, while the simulator still
    // exists.
    BackendSim sim;
    std::unique_ptr<HttpsClient> client;
};

TEST_F(BackendSimTest, ListensOnLoopbackWithAnHttpsBaseUrl)
{
    EXPECT_EQ(sim.baseUrl().scheme(), "https");
    EXPECT_EQ(sim.baseUrl().host(), "127.0.0.1");
    EXPECT_GT(sim.baseUrl().port(), 0);
    // With a trailing slash here, url() would build addresses that begin with "//api".
    EXPECT_TRUE(sim.baseUrl().path().isEmpty()) << "callers append /api/... directly";
}

TEST_F(BackendSimTest, RefusesWildcardAddresses)
{
    // A second simulator, because the fixture's own is already listening.
    BackendSim other;
    EXPECT_FALSE(other.start(QHostAddress::AnyIPv4));
    EXPECT_FALSE(other.start(QHostAddress::Any));
    // A refusal must leave a message behind, not just return false.
    EXPECT_FALSE(other.error().isEmpty());
    EXPECT_FALSE(other.isListening());
}

TEST_F(BackendSimTest, CertificateIsTrustedOnlyThroughCaCertificate)
{
    // Trusts what the system trusts, which does not include a certificate the simulator made for
    // itself.
    HttpsClient systemTrust{QSslConfiguration::systemCaCertificates()};
    const Reply untrusted = systemTrust.get(url("/api/v1/config/info"));
    // Status 0 means that no HTTP answer came: the handshake failed before a request could be
    // sent.
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);

    const Reply trusted = client->get(url("/api/v1/config/info"));
    EXPECT_EQ(trusted.status, 200);

    // Another simulator makes another certificate: trusting one does not trust the other.
    BackendSim other;
    ASSERT_TRUE(other.start());
    EXPECT_NE(other.caCertificate(), sim.caCertificate());
    HttpsClient wrongCa{{other.caCertificate()}};
    // The wrong client does trust a simulator certificate, just not the one this server presents,
    // so the handshake fails in the same way.
    EXPECT_EQ(wrongCa.get(url("/api/v1/config/info")).error, QNetworkReply::SslHandshakeFailedError);
}

TEST_F(BackendSimTest, LoginAnswersTheTokenPairAndMemberTypeInExactCase)
{
    const Reply reply = client->send("POST", url("/api/login"),
            {{"Content-Type", "application/json"}, {"X-Platform", "mac"}},
            R"({"mberId":"demo","mberPw":"demo-password"})");
    ASSERT_EQ(reply.status, 200);
    // These must be fatal, because both headers are dereferenced further down to build the token
    // pair.
    ASSERT_TRUE(reply.header("Authorization"));
    ASSERT_TRUE(reply.header("ZELK-RT"));
    EXPECT_EQ(reply.header("Member-Type"), QByteArray("main"));
    EXPECT_FALSE(reply.header("Authorization")->isEmpty());

    // The pair it handed out opens an authorised route.
    const Reply account = client->get(url("/api/v1/member"),
            tokenHeaders({*reply.header("Authorization"), *reply.header("ZELK-RT")}));
    EXPECT_EQ(account.status, 200);
    EXPECT_EQ(account.json()["data"]["mberId"], "demo");
}

TEST_F(BackendSimTest, LoginRefusesAWrongPasswordWith401)
{
    const Reply reply = client->send("POST", url("/api/login"), {{"Content-Type", "application/json"}},
            R"({"mberId":"demo","mberPw":"wrong"})");
    EXPECT_EQ(reply.status, 401);
    // A refused login must not hand out a token beside its 401.
    EXPECT_FALSE(reply.header("Authorization"));
    EXPECT_TRUE(reply.json().contains("code"));
}

TEST_F(BackendSimTest, AuthorisedRoutesCheckTheTokenPair)
{
    const auto pair = sim.issueTokens();
    const QUrl detail = url("/api/v2/app/service/SUB-STATIC-0001");

    // Empty headers count as no tokens. Together with the forged pair and the real one this shows
    // that the values are checked, not merely their presence.
    EXPECT_EQ(client->get(detail, {{"Authorization", ""}, {"ZELK-RT", ""}}).status, 401);
    EXPECT_EQ(client->get(detail, {{"Authorization", "at-forged"}, {"ZELK-RT", "rt-forged"}}).status, 401);
    EXPECT_EQ(client->get(detail, tokenHeaders(pair)).status, 200);

    // The tunnel provider starts with the refresh token only: it gets a new access token.
    const Reply refreshOnly = client->get(detail, {{"Authorization", ""}, {"ZELK-RT", pair.refreshToken}});
    ASSERT_EQ(refreshOnly.status, 200);
    ASSERT_TRUE(refreshOnly.header("Authorization"));
    EXPECT_FALSE(refreshOnly.header("Authorization")->isEmpty());
    // The access token is new, while the refresh token comes back unchanged. The next request
    // shows that the new access token works on its own.
    EXPECT_NE(*refreshOnly.header("Authorization"), pair.accessToken);
    EXPECT_EQ(refreshOnly.header("ZELK-RT"), pair.refreshToken);
    EXPECT_EQ(client->get(detail, {{"Authorization", *refreshOnly.header("Authorization")}}).status, 200);

    // A good access token is enough; a forged refresh token beside it is not handed back.
    const Reply forgedRefresh =
            client->get(detail, {{"Authorization", pair.accessToken}, {"ZELK-RT", "rt-forged"}});
    EXPECT_EQ(forgedRefresh.status, 200);
    EXPECT_FALSE(forgedRefresh.header("ZELK-RT"));

    // Routes without tokens stay open.
    EXPECT_EQ(client->get(url("/api/v1/app/noti?size=10&page=0")).status, 200);

    // Revoking must cover both halves of the pair: a refresh token that stayed valid could still
    // be traded for a new access token, as above.
    sim.revokeTokens();
    EXPECT_EQ(client->get(detail, tokenHeaders(pair)).status, 401);
}

// One row per route of the backend: the default answer is well-formed and plausible.
struct RouteCase
{
    const char* name;
    QByteArray method;
    // Path and query exactly as they go into the URL.
    QString target;
    QByteArray body;
    int status;
    // An empty pointer means the whole document, for routes such as the password check that answer
    // a bare true or false.
    std::string pointer; // JSON pointer into the answer
    // A null here expects a JSON null that is present. A missing field fails earlier, when the
    // pointer is looked up.
    Json expected;
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the fixture with the table. Each row has its own simulator, so a row that deletes the
// member or connects a service cannot disturb another.
class DefaultRouteTest : public BackendSimTest, public testing::WithParamInterface<RouteCase>
{
};

// Sends the row's request and compares one value of the answer. Service pages count from 1: in
// ServiceListPage, page 2 of size 2 over three services holds just the third, SUB-ENDED-0003.
// ServiceListHugePage asks for the largest 64-bit page number, where multiplying by the page size
// would overflow, and expects an empty list.
TEST_P(DefaultRouteTest, AnswersByDefault)
{
    const RouteCase& c = GetParam();
    // Tokens go along on each row, also where the route does not ask for them, so a 401 cannot
    // hide the answer under test.
    const Reply reply = client->send(c.method, url(c.target), tokenHeaders(sim.issueTokens()), c.body);
    ASSERT_EQ(reply.status, c.status) << reply.body.toStdString();
    const Json body = reply.json();
    ASSERT_FALSE(body.is_discarded()) << "not JSON: " << reply.body.toStdString();
    const Json::json_pointer pointer(c.pointer);
    // Checked first because at() throws when the pointer leads nowhere; this way the failure shows
    // the answer instead.
    ASSERT_TRUE(body.contains(pointer)) << body.dump();
    EXPECT_EQ(body.at(pointer), c.expected) << body.dump();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Routes, DefaultRouteTest, testing::Values(
    RouteCase{"AppInfo",            "GET",    "/api/v1/config/info", {}, 200, "/data/tos", "These are the terms of use of the RAVIX VPN service."},
    RouteCase{"AppVersionMac",      "GET",    "/api/v1/config/version/mac", {}, 200, "/data/platform", "mac"},
    RouteCase{"AppVersionIos",      "GET",    "/api/v1/config/version/ios", {}, 200, "/data/version", "1.0.0"},
    RouteCase{"AppVersionUnknown",  "GET",    "/api/v1/config/version/win", {}, 404, "/code", "NOT_FOUND"},
    RouteCase{"UpdateFeed",         "GET",    "/downloads/update-feed.json", {}, 200, "/items", Json::array()},
    RouteCase{"AccountInfo",        "GET",    "/api/v1/member", {}, 200, "/data/useSvCnt", 2},
    RouteCase{"ServiceListAll",     "GET",    "/api/v2/app/service", {}, 200, "/pagination/totalElements", 3},
    RouteCase{"ServiceListPage",    "GET",    "/api/v2/app/service?page=2&size=2", {}, 200, "/data/0/subId", "SUB-ENDED-0003"},
    RouteCase{"ServiceListHugePage", "GET", "/api/v2/app/service?page=9223372036854775807&size=1000", {}, 200, "/data", Json::array()},
    RouteCase{"ServiceListFilter",  "GET",    "/api/v1/app/service?page=1&size=20&connectType=ikev2", {}, 200, "/pagination/totalElements", 1},
    RouteCase{"ServiceListBadVer",  "GET",    "/api/v3/app/service", {}, 404, "/code", "NOT_FOUND"},
    RouteCase{"ServiceDetail",      "GET",    "/api/v2/app/service/SUB-DYNAMIC-0002", {}, 200, "/data/srvType", "dynamic"},
    RouteCase{"ServiceDetailMiss",  "GET",    "/api/v2/app/service/NOPE", {}, 404, "/code", "SERVICE_NOT_FOUND"},
    RouteCase{"TerminateRequest",   "POST",   "/api/v2/app/terminate", R"({"subId":"SUB-STATIC-0001","deviceId":"02:00:00:00:00:01"})", 200, "/status", true},
    RouteCase{"TerminateUnknown",   "POST",   "/api/v2/app/terminate", R"({"subId":"NOPE","deviceId":""})", 200, "/status", false},
    RouteCase{"TerminateStatus",    "POST",   "/api/v1/app/terminate/status", R"({"subId":"SUB-STATIC-0001"})", 200, "/status", true},
    RouteCase{"Terminated",         "POST",   "/api/v2/app/terminated", R"({"subId":"SUB-DYNAMIC-0002"})", 200, "/status", true},
    RouteCase{"ConnectOpenVpn",     "POST",   "/api/v2/app/connect", R"({"subId":"SUB-STATIC-0001","type":"ovpn","appType":"mac"})", 200, "/data/pip", "203.0.113.10"},
    RouteCase{"ConnectIkev2",       "POST",   "/api/v2/app/connect", R"({"subId":"SUB-DYNAMIC-0002","type":"ikev2","appType":"mac"})", 200, "/data/aid", "demo-ikev2"},
    RouteCase{"ConnectEnded",       "POST",   "/api/v2/app/connect", R"({"subId":"SUB-ENDED-0003","type":"ovpn","appType":"mac"})", 200, "/status", false},
    RouteCase{"ConnectUnknownKind", "POST",   "/api/v2/app/connect", R"({"subId":"SUB-STATIC-0001","type":"l2tp","appType":"mac"})", 200, "/status", false},
    RouteCase{"AssignReset",        "POST",   "/api/v1/assign/reset", R"({"subId":"SUB-STATIC-0001"})", 200, "/status", true},
    RouteCase{"RestartStatus",      "GET",    "/api/v1/app/restart/status?subId=SUB-STATIC-0001&deviceId=02:00:00:00:00:01", {}, 200, "/status", true},
    RouteCase{"RestartNoDevice",    "GET",    "/api/v1/app/restart/status?subId=SUB-STATIC-0001&deviceId=", {}, 200, "/status", false},
    RouteCase{"ErrorReport",        "POST",   "/api/v1/app/error", R"({"errorType":"Connect Info","errorMessage":"x","os":"mac"})", 200, "/status", true},
    RouteCase{"ErrorReportNotJson", "POST",   "/api/v1/app/error", "garbage", 400, "/code", "BAD_REQUEST"},
    RouteCase{"ErrorInfo",          "GET",    "/api/v1/app/error", {}, 200, "/status", true},
    RouteCase{"NoticeList",         "GET",    "/api/v1/app/noti?sort=regDate,desc&size=15&page=1", {}, 200, "/data/0/no", 103},
    RouteCase{"NoticeListKeyword",  "GET",    "/api/v1/app/noti?keyword=maintenance&size=15&page=1", {}, 200, "/pagination/totalElements", 1},
    RouteCase{"NoticeListEncoded",  "GET",    "/api/v1/app/noti?keyword=Service%20launch&size=15&page=1", {}, 200, "/data/0/no", 101},
    RouteCase{"NoticeDetail",       "GET",    "/api/v1/app/noti/102", {}, 200, "/data/fileInfos/0/fileSize", 48213},
    RouteCase{"NoticeDetailFirst",  "GET",    "/api/v1/app/noti/101", {}, 200, "/data/preNotiData", nullptr},
    RouteCase{"NoticeDetailMiss",   "GET",    "/api/v1/app/noti/9999", {}, 404, "/code", "NOT_FOUND"},
    RouteCase{"NoticeDetailNotNum", "GET",    "/api/v1/app/noti/abc", {}, 400, "/code", "BAD_REQUEST"},
    RouteCase{"Products",           "GET",    "/api/v1/payment/service/products?srvType=static&payType=YEARLY", {}, 200, "/data/0/prdPriceIos", 49.9},
    RouteCase{"AppStoreExists",     "GET",    "/api/v1/appstore/ord/0b7d5f3a/exists", {}, 200, "/status", false},
    RouteCase{"AppStoreOrder",      "POST",   "/api/v1/appstore/payment/ord", R"({"ordId":"","subId":"SUB-STATIC-0001","prdCode":1,"ordAmt":4.99,"uuid":"u"})", 200, "/data/ordId", "ORD-AS-1"},
    RouteCase{"AppStoreComplete",   "POST",   "/api/v1/appstore/payment/complete", R"({"ordId":"ORD-AS-1","transactionId":"T-9"})", 200, "/data/transactionID", "T-9"},
    RouteCase{"AppStoreCancel",     "POST",   "/api/v1/appstore/payment/ord/failure", R"({"ordId":"ORD-AS-1","errorCode":"USER_CANCELLED"})", 200, "/status", true},
    RouteCase{"PaymentList",        "GET",    "/api/v1/history/payments?page=0&size=20&sort=", {}, 200, "/pagination/totalPages", 1},
    RouteCase{"PaymentDetail",      "GET",    "/api/v1/history/payment/ORD-20261001-0001", {}, 200, "/data/ordAmt", 4.99},
    RouteCase{"PaymentProducts",    "GET",    "/api/v1/history/payment/ORD-20261101-0002/products?page=0&size=20&sort=desc", {}, 200, "/data/0/subId", "SUB-DYNAMIC-0002"},
    RouteCase{"SignUp",             "POST",   "/api/v1/user/sign-up", R"({"mberId":"newbie","mberPw":"pw","mberNm":"New"})", 200, "/status", true},
    RouteCase{"SignUpTaken",        "POST",   "/api/v1/user/sign-up", R"({"mberId":"demo","mberPw":"pw","mberNm":"New"})", 200, "/status", false},
    RouteCase{"IdExists",           "GET",    "/api/v1/user/demo/exists", {}, 200, "/status", true},
    RouteCase{"IdFree",             "GET",    "/api/v1/user/nobody/exists", {}, 200, "/status", false},
    RouteCase{"IdFind",             "POST",   "/api/v1/user/find-id", R"({"mberNm":"Demo Member","phone":"010-1234-5678","contact":"010-1234-5678"})", 200, "/data", "demo"},
    RouteCase{"PasswordReset",      "POST",   "/api/v1/user/reset-password", R"({"mberId":"demo","mberNm":"Demo Member","email":"demo@example.com","contact":"demo@example.com"})", 200, "/status", true},
    RouteCase{"PasswordIssue",      "POST",   "/api/v1/user/issue-password", R"({"mberId":"demo","mberNm":"Someone"})", 200, "/status", false},
    RouteCase{"PasswordMatch",      "POST",   "/api/v1/member/check-password", R"({"password":"demo-password"})", 200, "", true},
    RouteCase{"PasswordMismatch",   "POST",   "/api/v1/member/check-password", R"({"password":"nope"})", 200, "", false},
    RouteCase{"EmailExists",        "GET",    "/api/v1/user/email/demo@example.com/exists", {}, 200, "/status", true},
    RouteCase{"EmailAuth",          "POST",   "/api/v1/user/send-verification", R"({"mberId":"demo","email":"demo@example.com","contact":"demo@example.com"})", 200, "/status", true},
    RouteCase{"EmailAuthCode",      "POST",   "/api/v1/user/check-verification", R"({"email":"demo@example.com","contact":"demo@example.com","code":"246810"})", 200, "/status", true},
    RouteCase{"UserCancelWrongPw",  "DELETE", "/api/v1/member", R"({"mberPw":"nope"})", 200, "/status", false},
    RouteCase{"UserCancel",         "DELETE", "/api/v1/member", R"({"mberPw":"demo-password"})", 200, "/status", true},
    RouteCase{"KcbToken",           "POST",   "/api/v1/kcb/token", {}, 200, "/expiresIn", 3600},
    RouteCase{"KcbPopup",           "POST",   "/api/v1/kcb/popup", R"({"returnUrl":"u","requestReasonCode":"00","siteName":"s"})", 200, "/resultCode", "B000"},
    RouteCase{"KcbResult",          "POST",   "/api/v1/kcb/result", R"({"svcToken":"s","encKey":"k","encIv":"i"})", 200, "/success", true},
    RouteCase{"UnknownRoute",       "GET",    "/api/v1/nothing/here", {}, 404, "/code", "NOT_FOUND"},
    RouteCase{"WrongMethod",        "PUT",    "/api/v1/member", {}, 405, "/code", "METHOD_NOT_ALLOWED"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(BackendSimTest, ConnectionRoutesFollowTheServiceState)
{
    const auto headers = tokenHeaders(sim.issueTokens());
    const QByteArray sub = R"({"subId":"SUB-STATIC-0001"})";
    // Asks the simulator anew at each call whether the service is free; true means that no
    // connection holds it.
    const auto free = [&] {
        return client->send("POST", url("/api/v1/app/terminate/status"), headers, sub).json()["status"];
    };

    EXPECT_EQ(free(), true);
    client->send("POST", url("/api/v2/app/connect"), headers,
            R"({"subId":"SUB-STATIC-0001","type":"ovpn","appType":"mac","deviceId":"02:00:00:00:00:01"})");
    EXPECT_EQ(free(), false) << "a connect holds the service";
    // The device id differs from the one that connected, and the service is released all the same.
    client->send("POST", url("/api/v2/app/terminate"), headers,
            R"({"subId":"SUB-STATIC-0001","deviceId":"x"})");
    EXPECT_EQ(free(), true) << "a terminate request releases it";
}

TEST_F(BackendSimTest, ConnectInfoIsConfigurable)
{
    ravix::tools::ConnectInfo info;
    info.serverIP = "10.99.0.1";
    info.accessID = "alice";
    info.accessPassword = "pa ss w0rd";
    info.cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    info.publicIP = "10.8.0.1";
    // The data is live: a change made after start() shows in the next answer. Only the ikev2 entry
    // is replaced, so the ovpn one below is still the default.
    sim.data().connectInfo["ikev2"] = info;

    const Reply reply = client->send("POST", url("/api/v2/app/connect"), tokenHeaders(sim.issueTokens()),
            R"({"subId":"SUB-STATIC-0001","type":"ikev2","appType":"mac"})");
    ASSERT_EQ(reply.status, 200);
    // Comparing the whole object also catches a field too many, not just a wrong value.
    EXPECT_EQ(reply.json()["data"],
            (Json{{"pip", "10.8.0.1"}, {"sip", "10.99.0.1"}, {"aid", "alice"}, {"apw", "pa ss w0rd"},
                    {"cert", *info.cert}}));

    // The default OpenVPN profile is a usable client profile that carries the simulator's CA.
    const Reply ovpn = client->send("POST", url("/api/v2/app/connect"), tokenHeaders(sim.issueTokens()),
            R"({"subId":"SUB-STATIC-0001","type":"ovpn","appType":"mac"})");
    const std::string profile = ovpn.json()["data"]["cert"];
    EXPECT_NE(profile.find("client\n"), std::string::npos);
    EXPECT_NE(profile.find("remote 127.0.0.1 1194"), std::string::npos);
    // Each simulator makes its own certificate, so the profile cannot be a fixed text; it must
    // hold the CA of this instance.
    EXPECT_NE(profile.find(sim.caCertificate().toPem().toStdString()), std::string::npos);
}

TEST_F(BackendSimTest, ScriptedAnswerIsSentByteForByte)
{
    // Starts with a zero byte, so the length has to be given: as a C string it would be empty. The
    // minus one drops the terminator of the literal, and the space after \xff ends that escape.
    static constexpr char rawBytes[] = "\x00\xff not json <html>";
    const QByteArray raw(rawBytes, sizeof rawBytes - 1);
    // The method is given in lower case and still matches a GET. The values of an Answer are, in
    // order, status, headers, body, delay and whether to drop the connection; the last argument is
    // how many requests the script serves.
    sim.script("get", "/api/v1/config/info",
            Answer{503, {{"x-MiXeD-Case", "Value  With  Spaces"}}, raw, {}, false}, 1);

    const Reply scripted = client->get(url("/api/v1/config/info"));
    EXPECT_EQ(scripted.status, 503);
    EXPECT_EQ(scripted.body, raw);
    // Spaces inside a value must arrive unchanged, the double ones included.
    EXPECT_EQ(scripted.header("x-MiXeD-Case"), QByteArray("Value  With  Spaces"));
    EXPECT_FALSE(scripted.header("Content-Type")) << "a script gets no field it did not ask for";

    // Used up after one request: the default answer is back.
    EXPECT_EQ(client->get(url("/api/v1/config/info")).status, 200);
}

TEST_F(BackendSimTest, ScriptsMatchMethodPathAndOptionallyQueryInOrder)
{
    // With a query the script answers just that query, and without a count it does so without
    // limit.
    sim.script("GET", "/api/v1/app/restart/status?subId=A&deviceId=D",
            Answer{200, {}, R"({"status":true})", {}, false});
    // Without a query in its path the script answers any query, or none, here twice.
    sim.script("GET", "/api/v1/app/restart/status", Answer{500, {}, {}, {}, false}, 2);
    sim.script("POST", "/api/v1/config/info", Answer{418, {}, {}, {}, false});

    // Follow the count of two: the first and third requests go to the script with the exact query
    // and use none of it. The request with subId=B takes one, the request without a query takes
    // the other, and the one with subId=C finds no script left and gets the default answer.
    EXPECT_EQ(client->get(url("/api/v1/app/restart/status?subId=A&deviceId=D")).status, 200);
    EXPECT_EQ(client->get(url("/api/v1/app/restart/status?subId=B&deviceId=D")).status, 500);
    EXPECT_EQ(client->get(url("/api/v1/app/restart/status?subId=A&deviceId=D")).status, 200) << "unlimited";
    EXPECT_EQ(client->get(url("/api/v1/app/restart/status")).status, 500);
    EXPECT_EQ(client->get(url("/api/v1/app/restart/status?subId=C&deviceId=D")).status, 401)
            << "default: no tokens";
    EXPECT_EQ(client->get(url("/api/v1/config/info")).status, 200) << "a POST script does not answer a GET";
}

TEST_F(BackendSimTest, DelayedAnswerOutlastsAShortClientTimeout)
{
    sim.script("GET", "/api/v1/config/info", Answer{200, {}, "{}", std::chrono::milliseconds(3000), false},
            1);
    // The client gives up after 200 ms, long before the answer is due at 3000 ms, so there is no
    // status, only the cancelled request.
    const Reply late = client->send("GET", url("/api/v1/config/info"), {}, {}, 200);
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.error, QNetworkReply::OperationCanceledError);

    // The late script was used up by the request that was given up, so this one answers next.
    // Status 202 tells it apart from the default 200.
    sim.script("GET", "/api/v1/config/info", Answer{202, {}, "{}", std::chrono::milliseconds(100), false}, 1);
    EXPECT_EQ(client->send("GET", url("/api/v1/config/info"), {}, {}, 5000).status, 202);
}

TEST_F(BackendSimTest, PacedAnswerLeavesPieceByPiece)
{
    Answer paced{200, {}, QByteArray(40, 'p'), {}, false};
    // 40 bytes in pieces of 10 leave at about 0, 60, 120 and 180 ms.
    paced.chunkBytes = 10;
    paced.chunkInterval = std::chrono::milliseconds(60);
    sim.script("GET", "/api/v1/config/info", paced, 1);

    QElapsedTimer elapsed;
    // Started before the request, so connecting counts too. That is harmless, because the check
    // below sets only a lower limit and a slow machine may take longer.
    elapsed.start();
    const Reply reply = client->get(url("/api/v1/config/info"));

    EXPECT_EQ(reply.body, QByteArray(40, 'p'));
    EXPECT_GE(elapsed.elapsed(), 3 * 60) << "four pieces, three pauses between them";
}

TEST_F(BackendSimTest, ClosingAfterTheBodyFramesOrCutsTheAnswer)
{
    // No length is announced, so the close of the connection marks the end of the body, which HTTP
    // allows.
    Answer untilClose{200, {}, "0123456789", {}, false};
    untilClose.closeAfter = true;
    // Announces 100 bytes but sends 10, so here the same close cuts the answer short.
    Answer cutShort{200, {{"Content-Length", "100"}}, "0123456789", {}, false};
    cutShort.closeAfter = true;
    // Both scripts match the same request and serve once each, so they are used in the order
    // given.
    sim.script("GET", "/api/v1/config/info", untilClose, 1);
    sim.script("GET", "/api/v1/config/info", cutShort, 1);

    const Reply whole = client->get(url("/api/v1/config/info"));
    EXPECT_EQ(whole.error, QNetworkReply::NoError);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_FALSE(whole.header("Content-Length"));

    const Reply truncated = client->get(url("/api/v1/config/info"));
    // The status line arrived before the cut, so the status looks like success; only the error
    // shows that the body is incomplete.
    EXPECT_EQ(truncated.status, 200);
    EXPECT_EQ(truncated.error, QNetworkReply::RemoteHostClosedError);

    EXPECT_EQ(client->get(url("/api/v1/config/info")).status, 200) << "later connections are served";
}

TEST_F(BackendSimTest, LargeFilledAnswerArrivesWhole)
{
    Answer large{200, {{"Content-Type", "application/json"}}, R"({"data":""})", {}, false};
    // Offset 9 is between the quotes of {"data":""}. That body has 11 bytes, which gives the 24 *
    // 1024 * 1024 + 11 expected below.
    large.fill = {9, 24 * 1024 * 1024, 'f'};
    sim.script("GET", "/api/v1/config/info", large, 1);

    // A long timeout of 60 s, since 24 MiB have to pass through TLS.
    const Reply reply = client->send("GET", url("/api/v1/config/info"), {}, {}, 60000);

    EXPECT_EQ(reply.error, QNetworkReply::NoError);
    EXPECT_EQ(reply.header("Content-Length"), QByteArray::number(24 * 1024 * 1024 + 11));
    ASSERT_EQ(reply.body.size(), 24 * 1024 * 1024 + 11);
    // The closing quote and brace come after the fill, so the rest of the body was sent as well.
    EXPECT_TRUE(reply.body.endsWith("ff\"}"));
}

TEST_F(BackendSimTest, TheVersionAnswerNamesTheFeedItServes)
{
    const Json version = client->get(url("/api/v1/config/version/mac")).json();
    // The address is used as the server gave it, so it has to be absolute. The client trusts just
    // this simulator's certificate, so a successful fetch also shows that the feed is served here.
    const QUrl feed(QString::fromStdString(version["data"]["filePath"].get<std::string>()));
    EXPECT_EQ(feed.scheme(), "https");
    EXPECT_EQ(client->get(feed).json(), Json::parse(R"({"items":[]})"));
}

TEST_F(BackendSimTest, EndlessAnswerStreamsUntilTheClientLeaves)
{
    Answer endless{200, {}, "0123456789", {}, false};
    // 2 to the power of 50 bytes, far more than can be sent during a test. The cast comes before
    // the shift because an int is too narrow for it. Offset 10 is the end of the body.
    endless.fill = {10, qint64(1) << 50, 'e'};
    endless.closeAfter = true;
    // The path belongs to no route of the table above; a script can answer it all the same.
    sim.script("GET", "/stream", endless);
    // Uses Qt's network classes directly, because the test has to look at the reply while it is
    // still running, and this answer does not finish.
    QNetworkAccessManager network;
    QNetworkRequest request(url("/stream"));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({sim.caCertificate()});
    request.setSslConfiguration(config);
    QNetworkReply* reply = network.get(request);
    qint64 received = 0;
    // Reading the data at once keeps the reply's buffer small; only the number of bytes is kept.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll().size(); });
    // Runs the event loop until more than 4 MiB have arrived, or for 30 s at most.
    EXPECT_TRUE(QTest::qWaitFor([&] { return received > 4 * 1024 * 1024; }, 30000)) << received;
    EXPECT_TRUE(reply->isRunning()) << "the answer never ends";
    EXPECT_FALSE(reply->hasRawHeader("Content-Length")) << "the body ends with the connection";
    // Leaves in the middle of the body; the request that follows shows that the simulator copes
    // with it.
    reply->abort();
    delete reply;
    EXPECT_EQ(client->get(url("/api/v1/config/info")).status, 200) << "the server goes on serving";
}

TEST_F(BackendSimTest, DroppedConnectionGivesNoAnswerButIsLogged)
{
    // Qt's client sends a request again once when the connection closes before any answer, so
    // every attempt is dropped here.
    sim.script("POST", "/api/v2/app/terminate", Answer{200, {}, {}, std::chrono::milliseconds(50), true});
    const Reply dropped = client->send("POST", url("/api/v2/app/terminate"), {}, R"({"subId":"S"})");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(dropped.error, QNetworkReply::RemoteHostClosedError);
    // Without an entry the loop below would pass without checking anything.
    ASSERT_FALSE(sim.requests().empty());
    // Goes over whatever number of attempts there was, since a resend by Qt adds an entry. A
    // dropped request is logged with its body like an answered one.
    for (const auto& request : sim.requests())
        EXPECT_EQ(request.body, R"({"subId":"S"})");

    // The server goes on serving new connections.
    EXPECT_EQ(client->get(url("/api/v1/config/info")).status, 200);
}

TEST_F(BackendSimTest, RequestLogKeepsMethodPathQueryHeadersAndBody)
{
    // The tokens are made up and the reply is ignored: what matters is that the request is logged
    // as sent, whether it was accepted or not.
    client->send("DELETE", url("/api/v1/member"),
            {{"Content-Type", "application/json"}, {"Authorization", "at-x"}, {"ZELK-RT", "rt-y"}},
            R"({"mberPw":"secret"})");
    client->get(url("/api/v1/app/noti?keyword=a%20b&size=10&page=0"));

    const auto log = sim.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "DELETE");
    EXPECT_EQ(log[0].path, "/api/v1/member");
    EXPECT_EQ(log[0].query, "");
    EXPECT_EQ(log[0].body, R"({"mberPw":"secret"})");
    EXPECT_EQ(log[0].headerExact("ZELK-RT"), QByteArray("rt-y"));
    // headerExact() compares the name with its case, header() without it; a test can thus check
    // the spelling a client really sent.
    EXPECT_FALSE(log[0].headerExact("zelk-rt")) << "names are kept in the case sent";
    EXPECT_EQ(log[0].header("zelk-rt"), QByteArray("rt-y"));
    EXPECT_EQ(log[1].path, "/api/v1/app/noti");
    EXPECT_EQ(log[1].query, "keyword=a%20b&size=10&page=0") << "the query stays raw";
    EXPECT_TRUE(log[1].body.isEmpty());
}

TEST_F(BackendSimTest, ResetForgetsScriptsLogTokensAndDataChanges)
{
    const auto pair = sim.issueTokens();
    // Has no count, so it would still answer with 500 below if the reset had kept it.
    sim.script("GET", "/api/v1/config/info", Answer{500, {}, {}, {}, false});
    sim.data().appVersion = "9.9.9";
    // Puts an entry in the log, so that the reset has something to clear.
    client->get(url("/api/v1/config/info"));

    sim.reset();
    // Has to come before the requests below, because each of them adds to the log again.
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_EQ(client->get(url("/api/v1/config/info")).status, 200);
    EXPECT_EQ(client->get(url("/api/v1/config/version/mac")).json()["data"]["version"], "1.0.0");
    EXPECT_EQ(client->get(url("/api/v1/member"), tokenHeaders(pair)).status, 401);
    EXPECT_NE(sim.data().connectInfo.at("ovpn").cert->find("BEGIN CERTIFICATE"), std::string::npos)
            << "the default profile keeps its CA after a reset";
}

} // namespace
} // namespace ravix::test
