#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <ostream>
#include <string>

#include "api_client/APIRequestBody.h"
#include "api_client/APIType.h"

namespace ravix::test {
namespace {

const std::string base = "https://api.test";
const TokenModel token{"acc", "ref"};

const HeaderFields jsonOnly{{"Content-Type", "application/json"}};
const HeaderFields withTokens{{"Content-Type", "application/json"}, {"Authorization", "acc"},
        {"ZELK-RT", "ref"}};

OrderAppStoreDataModel orderAppStoreData()
{
    return {"u-1", "S1", "P9", "O1", *Decimal::parse("4.5")};
}

struct RouteCase
{
    const char* name;
    std::function<APIType()> make;
    APIType::Case kind;
    std::string url;
    HTTPMethod method;
    HeaderFields headers;
    std::optional<std::string> body; // nullopt: the request carries no body at all
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteTableTest : public testing::TestWithParam<RouteCase>
{
};

TEST_P(RouteTableTest, BuildsAddressMethodHeadersAndBody)
{
    const RouteCase& c = GetParam();
    const APIType route = c.make();
    EXPECT_EQ(route.kind(), c.kind);
    EXPECT_EQ(route.urlText(), c.url);
    EXPECT_EQ(route.method(), c.method);
    EXPECT_EQ(route.headers(), c.headers);
    EXPECT_EQ(APIRequestBody(route).text(), c.body);
    EXPECT_EQ(route.isAuthorised(), c.headers.size() == 3 && c.headers[2].first == "ZELK-RT");
}

using C = APIType::Case;
using M = HTTPMethod;

// clang-format off
INSTANTIATE_TEST_SUITE_P(EveryCase, RouteTableTest, testing::Values(
    RouteCase{"custom",
        [] { return APIType::custom("https://other.test/x?y=1", M::put, {{"X-A", "1"}}, {{"k", 1}, {"a", true}}); },
        C::custom, "https://other.test/x?y=1", M::put, {{"X-A", "1"}}, R"({"k":1,"a":true})"},
    RouteCase{"appInfo", [] { return APIType::appInfo(base); },
        C::appInfo, base + "/api/v1/config/info", M::get, jsonOnly, std::nullopt},
    RouteCase{"appVersion", [] { return APIType::appVersion(base, OSPlatform::macOS); },
        C::appVersion, base + "/api/v1/config/version/mac", M::get, jsonOnly, std::nullopt},
    RouteCase{"accountInfo", [] { return APIType::accountInfo(base, token); },
        C::accountInfo, base + "/api/v1/member", M::get, withTokens, std::nullopt},
    RouteCase{"login", [] { return APIType::login(base, {"member", "pw", OSPlatform::macOS}); },
        C::login, base + "/api/login", M::post,
        {{"Content-Type", "application/json"}, {"X-Platform", "mac"}}, R"({"mberId":"member","mberPw":"pw"})"},
    RouteCase{"serviceInfo", [] { return APIType::serviceInfo(APIVersion::v2, base, token, ServiceDataModel{"", 1, 20}); },
        C::serviceInfo, base + "/api/v2/app/service?page=1&size=20", M::get, withTokens, std::nullopt},
    RouteCase{"serviceDetail", [] { return APIType::serviceDetail(base, token, "S1"); },
        C::serviceDetail, base + "/api/v2/app/service/S1", M::get, withTokens, std::nullopt},
    RouteCase{"terminateRequest", [] { return APIType::terminateRequest(APIVersion::v2, base, token, {"S1", ""}); },
        C::terminateRequest, base + "/api/v2/app/terminate", M::post, withTokens, R"({"subId":"S1","deviceId":""})"},
    RouteCase{"terminateStatus", [] { return APIType::terminateStatus(base, token, {"S1"}); },
        C::terminateStatus, base + "/api/v1/app/terminate/status", M::post, withTokens, R"({"subId":"S1"})"},
    RouteCase{"terminated", [] { return APIType::terminated(APIVersion::v1, base, token, {"S1"}); },
        C::terminated, base + "/api/v1/app/terminated", M::post, withTokens, R"({"subId":"S1"})"},
    RouteCase{"connect", [] { return APIType::connect(APIVersion::v2, base, token, {"S1", "ovpn", OSPlatform::macOS, std::nullopt}); },
        C::connect, base + "/api/v2/app/connect", M::post, withTokens, R"({"subId":"S1","type":"ovpn","appType":"mac"})"},
    RouteCase{"assignReset", [] { return APIType::assignReset(base, token, {"S1"}); },
        C::assignReset, base + "/api/v1/assign/reset", M::post, withTokens, R"({"subId":"S1"})"},
    RouteCase{"restart", [] { return APIType::restart(base, token, {"S1", "aa:bb"}); },
        C::restart, base + "/api/v1/app/restart/status?subId=S1&deviceId=aa:bb", M::get, withTokens, std::nullopt},
    RouteCase{"errorReport", [] { ErrorDataModel d; d.errorType = "T"; d.errorMessage = "M"; return APIType::errorReport(base, d); },
        C::errorReport, base + "/api/v1/app/error", M::post, jsonOnly, R"({"errorType":"T","errorMessage":"M","os":"ios"})"},
    RouteCase{"errorInfo", [] { return APIType::errorInfo(base, ErrorDataModel{}); },
        C::errorInfo, base + "/api/v1/app/error", M::get, jsonOnly, std::nullopt},
    RouteCase{"announcement", [] { return APIType::announcement(base, SearchModel{"", "", "", "", 0, 10, ""}); },
        C::announcement, base + "/api/v1/app/noti?size=10&page=0", M::get, jsonOnly, std::nullopt},
    RouteCase{"announcementDetail", [] { return APIType::announcementDetail(base, 42); },
        C::announcementDetail, base + "/api/v1/app/noti/42", M::get, jsonOnly, std::nullopt},
    RouteCase{"productsInfo", [] { return APIType::productsInfo(base, token, {"static", "month"}); },
        C::productsInfo, base + "/api/v1/payment/service/products?srvType=static&payType=month", M::get, withTokens, std::nullopt},
    RouteCase{"uniqueAppAccountToken", [] { return APIType::uniqueAppAccountToken(base, token, {"u-1"}); },
        C::uniqueAppAccountToken, base + "/api/v1/appstore/ord/u-1/exists", M::get, withTokens, std::nullopt},
    RouteCase{"orderAppStore", [] { return APIType::orderAppStore(base, token, orderAppStoreData()); },
        C::orderAppStore, base + "/api/v1/appstore/payment/ord", M::post, withTokens,
        R"({"ordId":"O1","subId":"S1","prdCode":"P9","ordAmt":4.5,"uuid":"u-1"})"},
    RouteCase{"orderCompleteAppStore", [] { return APIType::orderCompleteAppStore(base, token, {"O1", "T1"}); },
        C::orderCompleteAppStore, base + "/api/v1/appstore/payment/complete", M::post, withTokens,
        R"({"ordId":"O1","transactionId":"T1"})"},
    RouteCase{"orderCancelAppStore", [] { return APIType::orderCancelAppStore(base, token, {"O1", std::nullopt}); },
        C::orderCancelAppStore, base + "/api/v1/appstore/payment/ord/failure", M::post, withTokens,
        R"({"ordId":"O1","errorCode":"USER_CANCELLED"})"},
    RouteCase{"paymentList", [] { return APIType::paymentList(base, token, {0, 20, ""}); },
        C::paymentList, base + "/api/v1/history/payments?page=0&size=20&sort=", M::get, withTokens, std::nullopt},
    RouteCase{"paymentDetail", [] { return APIType::paymentDetail(base, token, {"O1"}); },
        C::paymentDetail, base + "/api/v1/history/payment/O1", M::get, withTokens, std::nullopt},
    RouteCase{"paymentProducts", [] { return APIType::paymentProducts(base, token, {"O1", 0, 20, "desc"}); },
        C::paymentProducts, base + "/api/v1/history/payment/O1/products?page=0&size=20&sort=desc", M::get, withTokens, std::nullopt},
    RouteCase{"signup", [] { SignUpDataModel d{"m", "pw", "Name"}; d.email = "e@x"; d.phone = "010"; d.authType = SignUpAuthType::phone;
                             d.phoneVerificationID = 7; d.isTerms = true; d.isPrivacy = false; return APIType::signup(base, d); },
        C::signup, base + "/api/v1/user/sign-up", M::post, jsonOnly,
        R"({"mberId":"m","mberPw":"pw","mberNm":"Name","email":"e@x","phone":"010","authType":"phone","phoneVerificationId":7,"termsYn":true,"privacyYn":false})"},
    RouteCase{"idDuplicate", [] { return APIType::idDuplicate(base, "member"); },
        C::idDuplicate, base + "/api/v1/user/member/exists", M::get, jsonOnly, std::nullopt},
    RouteCase{"idFind", [] { return APIType::idFind(base, {"Name", "e@x", std::nullopt}); },
        C::idFind, base + "/api/v1/user/find-id", M::post, jsonOnly, R"({"mberNm":"Name","email":"e@x","contact":"e@x"})"},
    RouteCase{"passwordReset", [] { return APIType::passwordReset(base, {"m", "Name", std::nullopt, "010"}); },
        C::passwordReset, base + "/api/v1/user/reset-password", M::post, jsonOnly,
        R"({"mberId":"m","mberNm":"Name","phone":"010","contact":"010"})"},
    RouteCase{"passwordIssueTmp", [] { return APIType::passwordIssueTmp(base, {"m", "Name", std::nullopt, std::nullopt}); },
        C::passwordIssueTmp, base + "/api/v1/user/issue-password", M::post, jsonOnly, R"({"mberId":"m","mberNm":"Name"})"},
    RouteCase{"passwordMatch", [] { return APIType::passwordMatch(base, token, {"pw"}); },
        C::passwordMatch, base + "/api/v1/member/check-password", M::post, withTokens, R"({"password":"pw"})"},
    RouteCase{"emailDuplicate", [] { return APIType::emailDuplicate(base, "a@b.kr"); },
        C::emailDuplicate, base + "/api/v1/user/email/a@b.kr/exists", M::get, jsonOnly, std::nullopt},
    RouteCase{"emailAuth", [] { return APIType::emailAuth(base, {"a@b.kr", "m"}); },
        C::emailAuth, base + "/api/v1/user/send-verification", M::post, jsonOnly,
        R"({"mberId":"m","email":"a@b.kr","contact":"a@b.kr"})"},
    RouteCase{"emailAuthCode", [] { return APIType::emailAuthCode(base, {"a@b.kr", "123456"}); },
        C::emailAuthCode, base + "/api/v1/user/check-verification", M::post, jsonOnly,
        R"({"email":"a@b.kr","contact":"a@b.kr","code":"123456"})"},
    RouteCase{"userCancel", [] { return APIType::userCancel(base, token, {"pw"}); },
        C::userCancel, base + "/api/v1/member", M::delete_, withTokens, R"({"mberPw":"pw"})"},
    RouteCase{"kcbAuthToken", [] { return APIType::kcbAuthToken(base); },
        C::kcbAuthToken, base + "/api/v1/kcb/token", M::post, jsonOnly, std::nullopt},
    RouteCase{"kcbAuth", [] { return APIType::kcbAuth(base, {"Bearer K", "tx-1", "https://r.test", KCBRequestType::purchase, "site"}); },
        C::kcbAuth, base + "/api/v1/kcb/popup", M::post,
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer K"}, {"x-api-tran-id", "tx-1"}},
        R"({"returnUrl":"https://r.test","requestReasonCode":"04","siteName":"site"})"},
    RouteCase{"kcbAuthResult", [] { return APIType::kcbAuthResult(base, {"Bearer K", "tx-1", "svc", "key", "iv"}); },
        C::kcbAuthResult, base + "/api/v1/kcb/result", M::post,
        {{"Content-Type", "application/json"}, {"Authorization", "Bearer K"}, {"x-api-tran-id", "tx-1"}},
        R"({"svcToken":"svc","encKey":"key","encIv":"iv"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Address rules beyond one row per case: queries, joins, versions and encoding of outside values.
INSTANTIATE_TEST_SUITE_P(Addresses, RouteTableTest, testing::Values(
    RouteCase{"ServiceListWithoutPagingHasNoQuery", [] { return APIType::serviceInfo(APIVersion::v2, base, token, std::nullopt); },
        C::serviceInfo, base + "/api/v2/app/service", M::get, withTokens, std::nullopt},
    RouteCase{"ServiceListConnectTypeAfterSize", [] { return APIType::serviceInfo(APIVersion::v1, base, token, ServiceDataModel{"T", 1, 20}); },
        C::serviceInfo, base + "/api/v1/app/service?page=1&size=20&connectType=T", M::get, withTokens, std::nullopt},
    RouteCase{"NoticeFiltersBeforeSizeThenPage", [] { return APIType::announcement(base, SearchModel{"2024-01-01", "", "", "K", 3, 20, "regDate,desc"}); },
        C::announcement, base + "/api/v1/app/noti?startDate=2024-01-01&keyword=K&sort=regDate,desc&size=20&page=3", M::get, jsonOnly, std::nullopt},
    RouteCase{"NegativeNumbersInDecimal", [] { return APIType::announcementDetail(base, -5); },
        C::announcementDetail, base + "/api/v1/app/noti/-5", M::get, jsonOnly, std::nullopt},
    RouteCase{"BaseEndingInSlashDoublesIt", [] { return APIType::appInfo("https://api.test/"); },
        C::appInfo, "https://api.test//api/v1/config/info", M::get, jsonOnly, std::nullopt},
    RouteCase{"EmptyBaseGivesBarePath", [] { return APIType::appInfo(""); },
        C::appInfo, "/api/v1/config/info", M::get, jsonOnly, std::nullopt},
    RouteCase{"TerminateV1", [] { return APIType::terminateRequest(APIVersion::v1, base, token, {"S1", "D"}); },
        C::terminateRequest, base + "/api/v1/app/terminate", M::post, withTokens, R"({"subId":"S1","deviceId":"D"})"},
    RouteCase{"QueryValueCannotAddPairs", [] { return APIType::restart(base, token, {"x&deviceId=y", "a b+c#d"}); },
        C::restart, base + "/api/v1/app/restart/status?subId=x%26deviceId%3Dy&deviceId=a%20b%2Bc%23d", M::get, withTokens, std::nullopt},
    RouteCase{"PathValueCannotAddSegments", [] { return APIType::serviceDetail(base, token, "../member?x=1"); },
        C::serviceDetail, base + "/api/v2/app/service/..%2Fmember%3Fx%3D1", M::get, withTokens, std::nullopt},
    RouteCase{"NonAsciiPathValueIsUtf8Encoded", [] { return APIType::idDuplicate(base, "한 글"); },
        C::idDuplicate, base + "/api/v1/user/%ED%95%9C%20%EA%B8%80/exists", M::get, jsonOnly, std::nullopt},
    RouteCase{"AbsentTokensSentEmpty", [] { return APIType::accountInfo(base, TokenModel{}); },
        C::accountInfo, base + "/api/v1/member", M::get,
        {{"Content-Type", "application/json"}, {"Authorization", ""}, {"ZELK-RT", ""}}, std::nullopt},
    RouteCase{"CustomWithEmptyMapsSendsNoHeadersAndEmptyObject", [] { return APIType::custom("https://other.test/", M::post, {}, json::Json::object()); },
        C::custom, "https://other.test/", M::post, {}, "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Body rules: optional members left out, the contact rule, the error report's "os".
INSTANTIATE_TEST_SUITE_P(Bodies, RouteTableTest, testing::Values(
    RouteCase{"ConnectWithDeviceId", [] { return APIType::connect(APIVersion::v2, base, token, {"S1", "ikev2", OSPlatform::iOS, "D"}); },
        C::connect, base + "/api/v2/app/connect", M::post, withTokens, R"({"subId":"S1","type":"ikev2","appType":"ios","deviceId":"D"})"},
    RouteCase{"ErrorReportFullNeverSendsDeviceName", [] {
            ErrorDataModel d{"T", "C", "M", "S1", OSPlatform::macOS, "ovpn", "laptop", "dynamic", "1.2.3.4"};
            return APIType::errorReport(base, d); },
        C::errorReport, base + "/api/v1/app/error", M::post, jsonOnly,
        R"({"errorType":"T","errorCode":"C","errorMessage":"M","subId":"S1","os":"mac","protocol":"ovpn","srvType":"dynamic","pubIp":"1.2.3.4"})"},
    RouteCase{"ContactRulePhoneWinsOverEmail", [] { return APIType::idFind(base, {"Name", "e@x", "010"}); },
        C::idFind, base + "/api/v1/user/find-id", M::post, jsonOnly, R"({"mberNm":"Name","phone":"010","contact":"010"})"},
    RouteCase{"ContactRuleNeither", [] { return APIType::idFind(base, {"Name", std::nullopt, std::nullopt}); },
        C::idFind, base + "/api/v1/user/find-id", M::post, jsonOnly, R"({"mberNm":"Name"})"},
    RouteCase{"SignUpWithoutOptionals", [] { return APIType::signup(base, {"m", "pw", "Name"}); },
        C::signup, base + "/api/v1/user/sign-up", M::post, jsonOnly, R"({"mberId":"m","mberPw":"pw","mberNm":"Name"})"},
    RouteCase{"OrderCancelWithMessage", [] { return APIType::orderCancelAppStore(base, token, {"O1", "why"}); },
        C::orderCancelAppStore, base + "/api/v1/appstore/payment/ord/failure", M::post, withTokens,
        R"({"ordId":"O1","errorCode":"USER_CANCELLED","errorMessage":"why"})"},
    RouteCase{"TextIsJsonEscaped", [] { return APIType::login(base, {"a\"b", "\\\n", OSPlatform::iOS}); },
        C::login, base + "/api/login", M::post, {{"Content-Type", "application/json"}, {"X-Platform", "ios"}},
        R"({"mberId":"a\"b","mberPw":"\\\n"})"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(RouteTable, AuthorisedRoutesAreExactlyTheNineteenWithATokenPair)
{
    // One value per case in tag order; the tag is the declaration order.
    const APIType routes[] = {APIType::custom("https://a.test", M::get, {}, json::Json::object()),
            APIType::appInfo(base), APIType::appVersion(base, OSPlatform::iOS),
            APIType::accountInfo(base, token), APIType::login(base, {}),
            APIType::serviceInfo(APIVersion::v2, base, token, std::nullopt),
            APIType::serviceDetail(base, token, "S"),
            APIType::terminateRequest(APIVersion::v2, base, token, {}),
            APIType::terminateStatus(base, token, {}), APIType::terminated(APIVersion::v2, base, token, {}),
            APIType::connect(APIVersion::v2, base, token, {}), APIType::assignReset(base, token, {}),
            APIType::restart(base, token, {}), APIType::errorReport(base, {}), APIType::errorInfo(base, {}),
            APIType::announcement(base, {}), APIType::announcementDetail(base, 1),
            APIType::productsInfo(base, token, {}), APIType::uniqueAppAccountToken(base, token, {}),
            APIType::orderAppStore(base, token, {}), APIType::orderCompleteAppStore(base, token, {}),
            APIType::orderCancelAppStore(base, token, {"O", std::nullopt}),
            APIType::paymentList(base, token, {}), APIType::paymentDetail(base, token, {}),
            APIType::paymentProducts(base, token, {}), APIType::signup(base, {}),
            APIType::idDuplicate(base, "i"), APIType::idFind(base, {}), APIType::passwordReset(base, {}),
            APIType::passwordIssueTmp(base, {}), APIType::passwordMatch(base, token, {}),
            APIType::emailDuplicate(base, "e"), APIType::emailAuth(base, {}),
            APIType::emailAuthCode(base, {}), APIType::userCancel(base, token, {}),
            APIType::kcbAuthToken(base), APIType::kcbAuth(base, {}), APIType::kcbAuthResult(base, {})};
    static_assert(std::size(routes) == APIType::caseCount);
    const std::set<int> authorised = {3, 5, 6, 7, 8, 9, 10, 11, 12, 17, 18, 19, 20, 21, 22, 23, 24, 30, 34};
    for (int tag = 0; tag < APIType::caseCount; ++tag) {
        SCOPED_TRACE(std::string(routes[tag].caseName()));
        EXPECT_EQ(routes[tag].tag(), tag);
        EXPECT_EQ(routes[tag].isAuthorised(), authorised.contains(tag));
    }
}

struct UrlCase
{
    const char* name;
    std::function<APIType()> make;
    std::optional<std::string> expected; // nullopt: refused before any traffic
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class UrlParseTest : public testing::TestWithParam<UrlCase>
{
};

TEST_P(UrlParseTest, ParsesOrRefuses)
{
    const auto url = GetParam().make().url();
    if (!GetParam().expected) {
        EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Addresses, UrlParseTest, testing::Values(
    UrlCase{"Https", [] { return APIType::appInfo("https://api.test"); }, "https://api.test/api/v1/config/info"},
    UrlCase{"HttpLoopbackWithPort", [] { return APIType::appInfo("http://127.0.0.1:8443"); }, "http://127.0.0.1:8443/api/v1/config/info"},
    UrlCase{"EncodedValuesSurviveParsing", [] { return APIType::restart(base, token, {"a&b", "c d"}); },
        "https://api.test/api/v1/app/restart/status?subId=a%26b&deviceId=c%20d"},
    UrlCase{"EmptyBaseIsRelative", [] { return APIType::appInfo(""); }, std::nullopt},
    UrlCase{"BaseWithoutScheme", [] { return APIType::appInfo("api.test"); }, std::nullopt},
    UrlCase{"OtherScheme", [] { return APIType::appInfo("ftp://api.test"); }, std::nullopt},
    UrlCase{"BlankInBase", [] { return APIType::appInfo("https://api test"); }, std::nullopt},
    UrlCase{"NonAsciiInBase", [] { return APIType::appInfo("https://ap\xC3\xA9.test"); }, std::nullopt},
    UrlCase{"QueryInBase", [] { return APIType::appInfo("https://api.test/?x="); }, std::nullopt},
    UrlCase{"FragmentInBase", [] { return APIType::appInfo("https://api.test#"); }, std::nullopt},
    UrlCase{"DotDotPathValue", [] { return APIType::serviceDetail(base, token, ".."); }, std::nullopt},
    UrlCase{"DotPathValue", [] { return APIType::paymentDetail(base, token, {"."}); }, std::nullopt},
    UrlCase{"DotsInsideAValueAreFine", [] { return APIType::serviceDetail(base, token, "a..b"); }, "https://api.test/api/v2/app/service/a..b"},
    UrlCase{"CustomUriAsItIs", [] { return APIType::custom("https://other.test/p?q=1", M::get, {}, {}); }, "https://other.test/p?q=1"},
    UrlCase{"CustomRelativeUri", [] { return APIType::custom("/p", M::get, {}, {}); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(RouteTable, LoggableFormsHideSecretsAndKeepEverythingElse)
{
    const APIType login = APIType::login(base, {"member", "hunter2", OSPlatform::macOS});
    EXPECT_EQ(APIRequestBody(login).loggableText(), R"({"mberId":"member","mberPw":"<redacted>"})");

    const APIType cancel = APIType::userCancel(base, TokenModel{"acc", std::nullopt}, {"hunter2"});
    EXPECT_EQ(APIRequestBody(cancel).loggableText(), R"({"mberPw":"<redacted>"})");
    const HeaderFields expected{{"Content-Type", "application/json"}, {"Authorization", "<redacted>"},
            {"ZELK-RT", ""}};
    EXPECT_EQ(cancel.loggableHeaders(), expected);

    const APIType result = APIType::kcbAuthResult(base, {"Bearer K", "tx", "svc", "key", "iv"});
    EXPECT_EQ(APIRequestBody(result).loggableText(),
            R"({"svcToken":"<redacted>","encKey":"<redacted>","encIv":"<redacted>"})");

    EXPECT_EQ(APIRequestBody(APIType::appInfo(base)).loggableText(), std::nullopt);
}

// The log forms follow the secret marks of the request records' field tables, whatever key a route sends a
// field under, and leave the sent body alone.
TEST(RouteTable, LoggableFormsFollowTheRecordsSecretMarks)
{
    SignUpDataModel signUp{"m", "pw", "Name"};
    signUp.email = "e@x";
    signUp.isTerms = true;
    const APIType signup = APIType::signup(base, signUp);
    EXPECT_EQ(APIRequestBody(signup).loggableText(),
            R"({"mberId":"m","mberPw":"<redacted>","mberNm":"Name","email":"e@x","termsYn":true})");
    EXPECT_EQ(APIRequestBody(signup).text(),
            R"({"mberId":"m","mberPw":"pw","mberNm":"Name","email":"e@x","termsYn":true})");

    const APIType match = APIType::passwordMatch(base, token, {"hunter2"});
    EXPECT_EQ(APIRequestBody(match).loggableText(), R"({"password":"<redacted>"})");
    const APIType emptyPassword = APIType::login(base, {"member", "", OSPlatform::macOS});
    EXPECT_EQ(APIRequestBody(emptyPassword).loggableText(), R"({"mberId":"member","mberPw":""})");

    // A free-form body hides the members named like a secret field of a request record, at its top level.
    const APIType custom = APIType::custom("https://other.test/p", HTTPMethod::post,
            {{"authorization", "Bearer t"}, {"X-Trace", "1"}},
            json::Json{{"mberPw", "p"}, {"accessToken", "t"}, {"password", ""}, {"note", "n"},
                    {"nested", {{"mberPw", "kept"}}}});
    EXPECT_EQ(APIRequestBody(custom).loggableText(),
            R"({"mberPw":"<redacted>","accessToken":"<redacted>","password":"","note":"n","nested":{"mberPw":"kept"}})");
    const HeaderFields customHeaders{{"authorization", "<redacted>"}, {"X-Trace", "1"}};
    EXPECT_EQ(custom.loggableHeaders(), customHeaders);
}

} // namespace
} // namespace ravix::test
