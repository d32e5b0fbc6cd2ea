/*
 * Runs API manager operations through one HTTP round trip against a scripted simulator and
 * compares the logged request, the result and the two held tokens with a table row. Two
 * parameterised tests share the rows of four suites: one gives the row's own 200 answer, the other
 * refuses the same request with a 400. Small coroutines turn results of different types into text,
 * so that a single row type can hold them. The tokens start as A0 and R0 and the answers offer A1
 * and R1, so the value held afterwards tells whether a capture took place. A separate test at the
 * end reads one notice in several charsets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QStringEncoder>

#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "tests/api_client/integration/SimClientTest.h"

namespace ravix::test {
namespace {

// One operation: what goes on the wire for a scripted answer, and what the caller gets back.
struct OperationCase
{
    // Becomes the last part of the test's name through the lambda that closes a suite, so it must
    // be unique within its suite and hold only letters, digits or underscores.
    const char* name;
    QByteArray method;
    QByteArray path;
    // Compared as exact text, so the order of the parameters is part of the expectation:
    // "page=1&size=20" does not match "size=20&page=1".
    QByteArray query;
    nlohmann::json body; // null: no body at all
    // True demands both tokens on the request. False demands that both are absent, although the
    // manager holds them at that moment.
    bool authorised;
    QByteArray answer;                                         // body of a 200 answer
    // Takes the manager as an argument because the rows are built apart from the fixture that owns
    // it; the request starts when the test makes the call.
    std::function<QCoro::Task<std::string>(APIManager&)> call; // the result, rendered
    // Text as json::describe writes it: a string keeps its quotes and an absent value is nil, so
    // "\"neo\"" and "nil" cannot be confused.
    std::string expected;
    // Whether A1 and R1 replace the held tokens after a success. In the rows below it is true
    // exactly where authorised is true.
    bool capturesTokens = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OperationCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the task by value so that it lives in this coroutine's frame across the suspension; a
// reference could outlive the temporary that a row passes in. An exception of the task passes
// through unchanged.
template <class T>
QCoro::Task<std::string> rendered(QCoro::Task<T> task)
{
    // A QCoro task can be moved but not copied, so it is handed to co_await as an rvalue.
    co_return json::describe(co_await std::move(task));
}

// For operations without a result: the text "()" says that the task ended without an exception,
// and nothing more.
QCoro::Task<std::string> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return "()";
}

// Records with a fresh id per decode are shown by their fields of interest.
QCoro::Task<std::string> servicePage(QCoro::Task<std::optional<PageBodyModel<ServiceModel>>> task)
{
    // Declared outside the try block, so that the handler covers the awaited request alone and the
    // rendering below runs after it.
    std::optional<PageBodyModel<ServiceModel>> page;
    try {
        page = co_await std::move(task);
    } catch (const NetworkError& error) {
        // Only an unreadable answer becomes text that a row can expect. Other failures must leave
        // as exceptions, because the 400 test runs these same rows and compares the error itself.
        if (error.cause() != NetworkError::Cause::answerUnreadable)
            throw;
        // Keeps the error's own text, so a row checks which message the caller would see, for
        // example that it names the service list.
        co_return std::string("unreadable: ") + error.what();
    }
    // No page at all stays distinct from a page without entries, which still shows its status and
    // pagination.
    if (!page)
        co_return "nil";
    // The text is the status, then each id with a comma, then the pagination. Status false with S1
    // and S2 and no pagination gives false:"S1","S2",nil.
    std::string out = page->status ? "true:" : "false:";
    // Absent data is walked as an empty list, so it renders like one. value_or returns a vector of
    // its own, which the loop keeps alive until it ends.
    for (const auto& service : page->data.value_or(std::vector<ServiceModel>{}))
        out += json::describe(service.subID) + ",";
    co_return out + json::describe(page->pagination);
}

// Shows a service by its subId alone. A present id comes out in quotes, as "\"S1\"", and a missing
// detail as a bare nil.
QCoro::Task<std::string> detailSubID(QCoro::Task<std::optional<ServiceModel>> task)
{
    const auto service = co_await std::move(task);
    co_return service ? json::describe(service->subID) : "nil";
}

// Gives the number of items and the pagination, not the titles, so it needs nothing from T and
// serves notices, payments and the products of a payment alike.
template <class T>
QCoro::Task<std::string> pageTitles(QCoro::Task<std::optional<PageBodyModel<T>>> task)
{
    std::optional<PageBodyModel<T>> page;
    try {
        page = co_await std::move(task);
    } catch (const NetworkError& error) {
        // As in servicePage, a refusal has to reach the 400 test as an exception, while an
        // undecodable page is turned into text.
        if (error.cause() != NetworkError::Cause::answerUnreadable)
            throw;
        co_return std::string("unreadable: ") + error.what();
    }
    if (!page)
        co_return "nil";
    // A page whose data is absent counts as 0 items; two products without pagination give "2
    // items, nil".
    co_return std::to_string(page->data ? page->data->size() : 0) + " items, "
            + json::describe(page->pagination);
}

// Uses WithParamInterface rather than TestWithParam because SimClientTest already brings in
// testing::Test, and a second copy of that base would be ambiguous.
class OperationTest : public SimClientTest, public testing::WithParamInterface<OperationCase>
{
};

// Plays a row's success. The tokens are given known values first, so that the request headers can
// be traced back to them and the values held afterwards show whether the answer's pair was taken
// over.
TEST_P(OperationTest, SendsItsRouteAndReturnsItsResult)
{
    const OperationCase& c = GetParam();
    storage->stored = "R0";
    manager.setAccessToken("A0");
    // The simulator is scripted with the whole request target: the path alone, or the path, a
    // question mark and the query, as in /api/v1/app/restart/status?subId=S1&deviceId=dev.
    const QByteArray scripted = c.query.isEmpty() ? c.path : c.path + "?" + c.query;
    // New tokens are offered to the unauthorised operations too. If the answer left them out, the
    // check that such operations ignore them would prove nothing.
    sim.script(c.method, scripted, ok(c.answer, {{"Authorization", "A1"}, {"ZELK-RT", "R1"}}));

    // run returns when the task has ended, so the request is in the simulator's log and the token
    // capture is over before the checks below.
    EXPECT_EQ(run(c.call(manager)), c.expected);

    const auto request = lastRequest();
    EXPECT_EQ(request.method, c.method);
    // Path and query are checked apart, so a mismatch shows which half of the target is wrong.
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    // A JSON null stands for a request without a body. Objects are compared by key and value, so
    // the order of the fields in a row does not matter, but an extra field fails.
    EXPECT_EQ(bodyOf(request), c.body);
    // Demanded of the GET rows as well, although those send no body.
    EXPECT_EQ(request.headerExact("Content-Type"), "application/json");
    // The request must carry the token held before the call, A0, and not the one its own answer
    // brings.
    EXPECT_EQ(request.headerExact("Authorization"),
            c.authorised ? std::optional<QByteArray>("A0") : std::nullopt);
    EXPECT_EQ(request.headerExact("ZELK-RT"), c.authorised ? std::optional<QByteArray>("R0") : std::nullopt);
    // Access token and refresh token move together here; answers that carry just one of them, or
    // an empty one, are not part of these rows.
    EXPECT_EQ(manager.accessToken(), c.capturesTokens ? "A1" : "A0");
    EXPECT_EQ(storage->stored, c.capturesTokens ? "R1" : "R0");
}

// Plays the same rows as a refusal. The row's answer and expected text play no part, because the
// outcome is the same error for each operation, including those that turn an undecodable 200
// answer into false or nil.
TEST_P(OperationTest, PassesAFailureOnWithoutTouchingTheTokens)
{
    const OperationCase& c = GetParam();
    // Written into the fake store directly, which adds nothing to saves; the last check of this
    // test relies on that.
    storage->stored = "R0";
    manager.setAccessToken("A0");
    const QByteArray scripted = c.query.isEmpty() ? c.path : c.path + "?" + c.query;
    // Offers the same new tokens as a success would, so that the status is what keeps them out.
    tools::Answer refused{400, {{"Authorization", "A1"}, {"ZELK-RT", "R1"}},
            R"({"code":"BAD","message":"no"})", {}, false};
    sim.script(c.method, scripted, refused);

    // The error text is the status, a line break and the decoded error body, so code and message
    // of the answer must both survive.
    EXPECT_EQ(failureOf(c.call(manager)),
            NetworkError::validError("400\nErrorModel(code: Optional(\"BAD\"), message: Optional(\"no\"))"));
    EXPECT_EQ(manager.accessToken(), "A0");
    // An empty list of saves is stronger than comparing the stored value: it also rules out
    // writing R0 over R0.
    EXPECT_TRUE(storage->saves.empty());
}

using M = APIManager;
using Body = nlohmann::json;

// Shared by operations that reduce the envelope to a boolean. The result follows status, as the
// pair with kCodeFalse shows.
const char* kCodeOk = R"({"status":true,"data":{"code":"OK","message":"done"}})";
// Carries data just as kCodeOk does, so a false result comes from status and not from missing
// data. TerminateRequestV1 uses it to show that the data of a false status still reaches the
// caller.
const char* kCodeFalse = R"({"status":false,"data":{"code":"NO","message":"refused"}})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Account, OperationTest, testing::Values(
    OperationCase{"AccountInfo", "GET", "/api/v1/member", "", nullptr, true,
        R"({"status":true,"data":{"mberId":"m1","point":"12"}})",
        [](M& m) { return rendered(m.requestAccountInfo()); }, "nil", true},
    OperationCase{"DuplicateID", "GET", "/api/v1/user/neo/exists", "", nullptr, false, R"({"status":true,"x":1})",
        [](M& m) { return rendered(m.requestDuplicateID("neo")); }, "true"},
    OperationCase{"DuplicateEmailNotJson", "GET", "/api/v1/user/email/a@b.c/exists", "", nullptr, false, "<html>",
        [](M& m) { return rendered(m.requestDuplicateEmail("a@b.c")); }, "false"},
    OperationCase{"EmailAuth", "POST", "/api/v1/user/send-verification", "",
        Body{{"mberId", "neo"}, {"email", "a@b.c"}, {"contact", "a@b.c"}}, false, kCodeOk,
        [](M& m) { return rendered(m.requestEmailAuth("neo", "a@b.c")); }, "true"},
    OperationCase{"EmailAuthCode", "POST", "/api/v1/user/check-verification", "",
        Body{{"email", "a@b.c"}, {"contact", "a@b.c"}, {"code", "1234"}}, false, kCodeFalse,
        [](M& m) { return rendered(m.requestEmailAuthCode("a@b.c", "1234")); }, "false"},
    OperationCase{"IDFindByPhone", "POST", "/api/v1/user/find-id", "",
        Body{{"mberNm", "Neo"}, {"phone", "010"}, {"contact", "010"}}, false, R"({"status":true,"data":"neo"})",
        [](M& m) { return rendered(m.requestIDFindByPhone("Neo", "010")); }, "\"neo\""},
    OperationCase{"IDFindByEmailWithoutData", "POST", "/api/v1/user/find-id", "",
        Body{{"mberNm", "Neo"}, {"email", "a@b.c"}, {"contact", "a@b.c"}}, false, R"({"status":true})",
        [](M& m) { return rendered(m.requestIDFindByEmail("Neo", "a@b.c")); }, "nil"},
    OperationCase{"IDFindStatusOfTextData", "POST", "/api/v1/user/find-id", "",
        Body{{"mberNm", "Neo"}, {"phone", "010"}, {"contact", "010"}}, false, R"({"status":true,"data":"neo"})",
        [](M& m) { return rendered(m.requestIDFindStatusByPhone("Neo", "010")); }, "nil"},
    OperationCase{"IDFindStatusWithoutData", "POST", "/api/v1/user/find-id", "",
        Body{{"mberNm", "Neo"}, {"email", "a@b.c"}, {"contact", "a@b.c"}}, false, R"({"status":false})",
        [](M& m) { return rendered(m.requestIDFindStatusByEmail("Neo", "a@b.c")); }, "false"},
    OperationCase{"PasswordIssueTmpByPhone", "POST", "/api/v1/user/issue-password", "",
        Body{{"mberId", "neo"}, {"mberNm", "Neo"}, {"phone", "010"}, {"contact", "010"}}, false, kCodeOk,
        [](M& m) { return rendered(m.requestPasswordIssueTmpByPhone("neo", "Neo", "010")); }, "true"},
    OperationCase{"PasswordIssueTmpByEmail", "POST", "/api/v1/user/issue-password", "",
        Body{{"mberId", "neo"}, {"mberNm", "Neo"}, {"email", "a@b.c"}, {"contact", "a@b.c"}}, false, "",
        [](M& m) { return rendered(m.requestPasswordIssueTmpByEmail("neo", "Neo", "a@b.c")); }, "false"},
    OperationCase{"PasswordResetByPhone", "POST", "/api/v1/user/reset-password", "",
        Body{{"mberId", "neo"}, {"mberNm", "Neo"}, {"phone", "010"}, {"contact", "010"}}, false, kCodeOk,
        [](M& m) { return rendered(m.requestPasswordResetByPhone("neo", "Neo", "010")); }, "true"},
    OperationCase{"PasswordResetByEmail", "POST", "/api/v1/user/reset-password", "",
        Body{{"mberId", "neo"}, {"mberNm", "Neo"}, {"email", "a@b.c"}, {"contact", "a@b.c"}}, false, kCodeOk,
        [](M& m) { return rendered(m.requestPasswordResetByEmail("neo", "Neo", "a@b.c")); }, "true"},
    OperationCase{"PasswordMatchBareTrue", "POST", "/api/v1/member/check-password", "",
        Body{{"password", "pw"}}, true, "true",
        [](M& m) { return rendered(m.requestPasswordMatch("pw")); }, "true", true},
    OperationCase{"PasswordMatchEnvelopeIsNotABoolean", "POST", "/api/v1/member/check-password", "",
        Body{{"password", "pw"}}, true, R"({"status":true})",
        [](M& m) { return rendered(m.requestPasswordMatch("pw")); }, "false", true},
    OperationCase{"SignUpWithConsents", "POST", "/api/v1/user/sign-up", "",
        Body{{"mberId", "neo"}, {"mberPw", "pw"}, {"mberNm", "Neo"}, {"email", "a@b.c"}, {"authType", "email"},
             {"termsYn", true}, {"privacyYn", false}}, false, R"({"status":true})",
        [](M& m) {
            // The absent phone is left out of the body, while the refused consent is sent as
            // privacyYn false. The overload in the next row takes the verification id 77 instead
            // and sends authType phone without the two consents.
            return rendered(m.requestSignUp("neo", "pw", "Neo", "a@b.c", std::nullopt, SignUpAuthType::email,
                                            true, false));
        }, "true"},
    OperationCase{"SignUpByPhoneVerification", "POST", "/api/v1/user/sign-up", "",
        Body{{"mberId", "neo"}, {"mberPw", "pw"}, {"mberNm", "Neo"}, {"email", "a@b.c"}, {"phone", "010"},
             {"authType", "phone"}, {"phoneVerificationId", 77}}, false, R"({"status":false})",
        [](M& m) { return rendered(m.requestSignUp("neo", "pw", "Neo", "a@b.c", "010", 77)); }, "false"},
    OperationCase{"UserCancel", "DELETE", "/api/v1/member", "", Body{{"mberPw", "pw"}}, true, kCodeOk,
        [](M& m) { return rendered(m.requestUserCancel("pw")); }, "true", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows for the service list and one service. Without a ServiceDataModel there is no query, and an
// empty connection type is left out: {"", 1, 20} gives page=1&size=20, while {"ovpn", 1, 20} adds
// connectType=ovpn at the end. One entry that does not decode makes the whole list unreadable
// instead of shortening it, and a false status does not hide the data that comes with it.
INSTANTIATE_TEST_SUITE_P(Services, OperationTest, testing::Values(
    OperationCase{"VPNListWithoutPaging", "GET", "/api/v2/app/service", "", nullptr, true,
        R"({"status":false,"data":[{"subId":"S1"},{"subId":"S2","hasUnpaidOrder":null}],"pagination":null})",
        [](M& m) { return servicePage(m.requestVPNList(std::nullopt)); }, "false:\"S1\",\"S2\",nil",
        true},
    OperationCase{"VPNListFiltered", "GET", "/api/v2/app/service", "page=1&size=20&connectType=ovpn", nullptr, true,
        R"({"status":true,"data":[],"pagination":{"totalElements":0,"totalPages":0}})",
        [](M& m) { return servicePage(m.requestVPNList(ServiceDataModel{"ovpn", 1, 20})); },
        "true:PaginationModel(totalElements: 0, totalPages: 0)", true},
    OperationCase{"VPNListOneBadService", "GET", "/api/v2/app/service", "page=1&size=20", nullptr, true,
        R"({"status":true,"data":[{"subId":"S1"},{"no":"2"}]})",
        [](M& m) { return servicePage(m.requestVPNList(ServiceDataModel{"", 1, 20})); },
        "unreadable: decodeError: The service list does not decode.", true},
    OperationCase{"VPNListAsAnHtmlPage", "GET", "/api/v2/app/service", "page=1&size=20", nullptr, true,
        "<html><body>Service unavailable</body></html>",
        [](M& m) { return servicePage(m.requestVPNList(ServiceDataModel{"", 1, 20})); },
        "unreadable: decodeError: The service list does not decode.", true},
    OperationCase{"VPNDetailStatusFalseWithData", "GET", "/api/v2/app/service/S1", "", nullptr, true,
        R"({"status":false,"data":{"subId":"S1"}})",
        [](M& m) { return detailSubID(m.requestVPNDetail("S1")); }, "\"S1\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows for connecting and disconnecting. The APIVersion argument picks v1 or v2 in the path, and a
// device id that is absent from a connect request leaves its key out. A numeric password, "apw":5,
// gives nil for the whole result, not just for that field. Operations without a result accept an
// empty body or a false status, and an undecodable restart answer reads as false.
INSTANTIATE_TEST_SUITE_P(Connection, OperationTest, testing::Values(
    OperationCase{"TerminateRequestV1", "POST", "/api/v1/app/terminate", "",
        Body{{"subId", "S1"}, {"deviceId", "dev"}}, true, kCodeFalse,
        [](M& m) { return rendered(m.requestTerminateRequest("S1", "dev", APIVersion::v1)); },
        "BodyModel(status: false, data: Optional(CodeMessageModel(code: Optional(\"NO\"), "
        "message: Optional(\"refused\"))))", true},
    OperationCase{"TerminateStatus", "POST", "/api/v1/app/terminate/status", "", Body{{"subId", "S1"}}, true,
        R"({"status":true})",
        [](M& m) { return rendered(m.requestTerminateStatus("S1")); }, "true", true},
    OperationCase{"ConnectInfoOnlyPublicIP", "POST", "/api/v2/app/connect", "",
        Body{{"subId", "S1"}, {"type", "ikev2"}, {"appType", "mac"}, {"deviceId", "dev"}}, true,
        R"({"status":true,"data":{"pip":"1.2.3.4"}})",
        [](M& m) { return rendered(m.requestConnectInfo("ikev2", "S1", "dev", APIVersion::v2)); },
        "BodyModel(status: true, data: Optional(ConnectModel(publicIP: Optional(\"1.2.3.4\"), serverIP: nil, "
        "accessID: nil, accessPassword: nil, cert: nil)))", true},
    OperationCase{"ConnectInfoNumericPassword", "POST", "/api/v2/app/connect", "",
        Body{{"subId", "S1"}, {"type", "ovpn"}, {"appType", "mac"}}, true,
        R"({"status":true,"data":{"apw":5}})",
        [](M& m) { return rendered(m.requestConnectInfo("ovpn", "S1", std::nullopt, APIVersion::v2)); }, "nil",
        true},
    OperationCase{"TerminatedWithEmptyBody", "POST", "/api/v1/app/terminated", "", Body{{"subId", "S1"}}, true, "",
        [](M& m) { return finished(m.requestTerminated("S1", APIVersion::v1)); }, "()", true},
    OperationCase{"RestartWithoutData", "GET", "/api/v1/app/restart/status", "subId=S1&deviceId=dev", nullptr, true,
        R"({"status":true})",
        [](M& m) { return rendered(m.requestRestart("S1", "dev")); }, "true", true},
    OperationCase{"RestartUndecodable", "GET", "/api/v1/app/restart/status", "subId=S1&deviceId=dev", nullptr, true,
        "nope",
        [](M& m) { return rendered(m.requestRestart("S1", "dev")); }, "false", true},
    OperationCase{"AssignReset", "POST", "/api/v1/assign/reset", "", Body{{"subId", "S1"}}, true,
        R"({"status":false})",
        [](M& m) { return finished(m.requestAssignReset("S1")); }, "()", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows for notices, versions, products and payments. Empty search fields are left out of the
// notice query, whereas an empty sort of the payment list is still sent as "sort=". The version,
// app info and payment detail operations show which JSON keys feed which field: "tos" fills
// termsOfUse even when a "termsOfUse" key is present. A version sent as a number gives nil, and
// products come back although their status is false.
INSTANTIATE_TEST_SUITE_P(Content, OperationTest, testing::Values(
    OperationCase{"AnnounceList", "GET", "/api/v1/app/noti", "sort=regDate,desc&size=20&page=0", nullptr, false,
        R"({"status":true,"data":[{"no":1,"title":"t"}],"pagination":{"totalElements":1,"totalPages":1}})",
        [](M& m) { return pageTitles(m.requestAnnounceList(SearchModel{"", "", "", "", 0, 20, "regDate,desc"})); },
        "1 items, PaginationModel(totalElements: 1, totalPages: 1)"},
    OperationCase{"AnnounceListAsAnHtmlPage", "GET", "/api/v1/app/noti", "sort=regDate,desc&size=20&page=0", nullptr,
        false, "<html><body>Maintenance</body></html>",
        [](M& m) { return pageTitles(m.requestAnnounceList(SearchModel{"", "", "", "", 0, 20, "regDate,desc"})); },
        "unreadable: decodeError: The notice list does not decode."},
    OperationCase{"AnnounceDetail", "GET", "/api/v1/app/noti/42", "", nullptr, false,
        R"({"status":true,"data":{"title":"t","adminID":"x","regAdmId":"adm","fileInfos":null}})",
        [](M& m) -> QCoro::Task<std::string> {
            // Written as a coroutine of its own because it joins two fields of the detail. The
            // return type must be spelled out, since a coroutine's type cannot be deduced.
            const auto detail = co_await m.requestAnnounceDetail(42);
            // The answer holds both "adminID":"x" and "regAdmId":"adm"; the expected "adm" shows
            // that the field is read from regAdmId.
            co_return detail ? json::describe(detail->adminID) + json::describe(detail->fileInfos) : "nil";
        }, "\"adm\"nil"},
    OperationCase{"AppVersion", "GET", "/api/v1/config/version/mac", "", nullptr, false,
        R"({"status":true,"data":{"version":"1.2.0","filePath":"https://u"}})",
        [](M& m) { return rendered(m.requestAppVersion()); },
        "AppVersionModel(platform: nil, fileName: nil, version: Optional(\"1.2.0\"), "
        "filePath: Optional(\"https://u\"))"},
    OperationCase{"AppVersionNumeric", "GET", "/api/v1/config/version/mac", "", nullptr, false,
        R"({"status":true,"data":{"version":1}})",
        [](M& m) { return rendered(m.requestAppVersion()); }, "nil"},
    OperationCase{"AppInfo", "GET", "/api/v1/config/info", "", nullptr, false,
        R"({"status":true,"data":{"tos":"T","termsOfUse":"x","pp":"P"}})",
        [](M& m) { return rendered(m.reqeustAppInfo()); },
        "AppInfoModel(termsOfUse: Optional(\"T\"), privacyPolicy: Optional(\"P\"))"},
    OperationCase{"ProductsInfoStatusFalse", "GET", "/api/v1/payment/service/products",
        "srvType=static&payType=MONTHLY", nullptr, true,
        R"({"status":false,"data":[{"prdCode":1,"prdPriceIos":0.1}]})",
        [](M& m) { return rendered(m.requestProductsInfo("static", "MONTHLY")); },
        "[ProductInfoModel(code: Optional(1), count: nil, price: Optional(0.1), discount: nil)]", true},
    OperationCase{"PaymentList", "GET", "/api/v1/history/payments", "page=0&size=10&sort=", nullptr, true,
        R"({"status":true,"data":[{"ordId":"O1","payAmt":4.5}]})",
        [](M& m) { return pageTitles(m.requestPaymentList(PaymentListDataModel{0, 10, ""})); }, "1 items, nil",
        true},
    OperationCase{"PaymentDetail", "GET", "/api/v1/history/payment/O1", "", nullptr, true,
        R"({"status":true,"data":{"ordId":"O1","ordQuan":"2"}})",
        [](M& m) { return rendered(m.requestPaymentDetail("O1")); }, "nil", true},
    OperationCase{"PaymentProducts", "GET", "/api/v1/history/payment/O1/products", "page=0&size=20&sort=desc",
        nullptr, true, R"({"status":true,"data":[{"subId":"S1"},{"subId":"S2"}]})",
        [](M& m) { return pageTitles(m.requestPaymentProducts("O1")); }, "2 items, nil", true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A notice answered in another charset than UTF-8, declared by its Content-Type or marked by a byte-order
// mark, is read as the same notice; one in a charset nobody knows, or not in the one declared, gives no
// notice (which the screen says) rather than a wrong one.
TEST_F(SimClientTest, ANoticeInAnotherCharsetIsRead)
{
    // The Hangul title has different bytes in UTF-8 and UTF-16, so reading it in the wrong charset
    // cannot give the same text.
    const QString answer =
            QString::fromUtf8(R"({"status":true,"data":{"title":"점검 안내","regAdmId":"adm"}})");
    // Encodes the answer with a fresh encoder per call, since an encoder keeps state and writes
    // its mark only at the start. With bom set, Utf16LE output begins with the bytes FF FE.
    const auto encoded = [&](QStringConverter::Encoding encoding, bool bom) {
        QStringEncoder encoder(encoding,
                bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        // encode returns a lazy value that refers to the encoder; turning it into a QByteArray
        // here does the work before the encoder goes out of scope.
        return QByteArray(encoder.encode(answer));
    };
    struct Case
    {
        const char* name;
        // Covers names in upper and lower case, a quoted name, a missing space after the semicolon
        // and no charset at all, where the byte-order mark has to decide.
        QByteArray contentType;
        QByteArray body;
        // False for the unknown name and for the UTF-16 text with its last byte cut off, which
        // leaves half a code unit at the end.
        bool read;
    };
    // clang-format off
    const Case cases[] = {
        {"Utf16LittleEndian", "application/json; charset=UTF-16LE",   encoded(QStringConverter::Utf16LE, false), true},
        {"Utf16BigEndian",    "application/json;charset=\"utf-16be\"", encoded(QStringConverter::Utf16BE, false), true},
        {"Utf16WithMark",     "application/json; charset=utf-16",     encoded(QStringConverter::Utf16LE, true),  true},
        {"Utf16MarkOnly",     "application/json",                     encoded(QStringConverter::Utf16BE, true),  true},
        {"Utf32WithMark",     "application/json",                     encoded(QStringConverter::Utf32LE, true),  true},
        {"Latin1Declared",    "application/json; charset=ISO-8859-1", QByteArray(R"({"status":true,"data":{"title":"caf)") + char(0xE9) + R"(","regAdmId":"adm"}})", true},
        {"Utf8Declared",      "application/json; charset=utf-8",      answer.toUtf8(),                           true},
        {"UnknownCharset",    "application/json; charset=x-unknown",  encoded(QStringConverter::Utf16LE, false), false},
        {"OddUtf16",          "application/json; charset=utf-16le",   encoded(QStringConverter::Utf16LE, false).chopped(1), false},
    };
    // clang-format on
    std::int64_t no = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++no; // a route of its own: the simulator keeps every answer it is given
        tools::Answer scripted;
        scripted.status = 200;
        scripted.headers = {{"Content-Type", c.contentType}};
        scripted.body = c.body;
        // The first case is served at /api/v1/app/noti/1 and the ninth at /api/v1/app/noti/9, so
        // no case can receive the answer of an earlier one.
        sim.script("GET", "/api/v1/app/noti/" + QByteArray::number(no), scripted);
        const auto detail =
                run([](APIManager& m, std::int64_t n) -> QCoro::Task<std::optional<AnnouncementDetailModel>> {
                    // The lambda captures nothing: manager and number are parameters, which a
                    // coroutine keeps in its own frame, while captures would stay in the temporary
                    // lambda object.
                    co_return co_await m.requestAnnounceDetail(n);
                }(manager, no));
        // Fatal because the checks below dereference detail. If a notice appears where none is
        // expected, its title is printed to show how the bytes were read.
        ASSERT_EQ(detail.has_value(), c.read) << (detail && detail->title ? *detail->title : "-");
        if (c.read)
            EXPECT_EQ(detail->adminID, std::optional<std::string>("adm"));
        // The Latin-1 case has a title of its own, with the single byte E9 for its last letter, so
        // it is left out of the comparison with the shared title.
        if (c.read && QByteArray(c.name) != "Latin1Declared")
            EXPECT_EQ(detail->title, std::optional<std::string>("점검 안내"));
    }
}

} // namespace
} // namespace ravix::test
