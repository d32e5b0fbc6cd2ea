/*
 * Builds a route from each row of a table, sends it through API to a local simulator over HTTPS,
 * and turns what arrived into a block of text. A row holds a name and a function that makes the
 * route; the name ties the row to its block in the golden file. render() writes a block and
 * goldenBlocks() reads the file back into the same form, so the two must change together. All
 * requests are sent before the first block is compared, and a run that writes the golden file uses
 * the same text as one that compares.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api_client/API.h"
#include "api_client/APIRequestBody.h"
#include "tests/api_client/integration/SimClientTest.h"

// Every route as it leaves the client: the request line, each header field in the order and case it is sent,
// the body bytes, and the request's debug forms (secrets hidden), compared with RouteWire.golden.
// RAVIX_WRITE_GOLDEN=FILE writes what the client sends to FILE instead of comparing.
namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using Method = HTTPMethod;

// Shared by the rows whose route takes a token. The two values differ, so sending one in place of
// the other shows up in the block.
const TokenModel token{"acc-1", "ref-1"};

// The route is kept as a function, not as a finished APIType, because it needs the simulator's
// base URL, which is known only after SetUp() has started the simulator.
struct WireCase
{
    // Heads the block and is the key to it in the golden file, so it must be unique and not empty.
    // A name used twice gives two blocks here but one entry in the golden map, which fails the
    // size check.
    const char* name;
    // The custom rows append their path to `base` themselves; the others hand it to the APIType
    // factory unchanged.
    std::function<APIType(const std::string& base)> make;
};

// Shared by errorReportFull and errorInfo, so both routes are shown for the same record.
ErrorDataModel fullErrorReport()
{
    // The values are matched by position, and most are plain strings: a changed order in
    // ErrorDataModel can move them without a compile error.
    return {"Connect Retry Max", "E1", "Maximum reconnection attempts reached.", "S1", OSPlatform::macOS,
            "ovpn", "laptop", "dynamic", "203.0.113.9"};
}

// Starts from the same three values as the signupBare row, so the blocks of the two rows differ
// only through the fields set here.
SignUpDataModel fullSignUp()
{
    SignUpDataModel d{"member", "pw-1", "Name"};
    d.email = "e@x.kr";
    d.phone = "01012345678";
    d.authType = SignUpAuthType::phone;
    d.phoneVerificationID = 7;
    // The two flags get opposite values, so that one taken for the other can be told apart.
    d.isTerms = true;
    d.isPrivacy = false;
    return d;
}

// clang-format off
const std::vector<WireCase> kCases = {
    {"custom", [](const std::string& b) { return APIType::custom(b + "/x/y?z=1", Method::put, {{"X-A", "1"}, {"authorization", "Bearer t"}},
                                                                 {{"k", 1}, {"mberPw", "p"}, {"nested", {{"a", true}}}}); }},
    {"customEmpty", [](const std::string& b) { return APIType::custom(b + "/", Method::post, {}, json::Json::object()); }},
    {"appInfo", [](const std::string& b) { return APIType::appInfo(b); }},
    {"appVersionIos", [](const std::string& b) { return APIType::appVersion(b, OSPlatform::iOS); }},
    {"appVersionMac", [](const std::string& b) { return APIType::appVersion(b, OSPlatform::macOS); }},
    {"accountInfo", [](const std::string& b) { return APIType::accountInfo(b, token); }},
    {"accountInfoAbsentTokens", [](const std::string& b) { return APIType::accountInfo(b, TokenModel{"acc-1", std::nullopt}); }},
    {"login", [](const std::string& b) { return APIType::login(b, {"member", "pw-1", OSPlatform::macOS}); }},
    {"loginEscapedText", [](const std::string& b) { return APIType::login(b, {"a\"b/\xED\x95\x9C", "\\\n\t", OSPlatform::iOS}); }},
    {"loginEmptyPassword", [](const std::string& b) { return APIType::login(b, {"member", "", OSPlatform::macOS}); }},
    {"serviceInfoV1NoPaging", [](const std::string& b) { return APIType::serviceInfo(APIVersion::v1, b, token, std::nullopt); }},
    {"serviceInfoV2Paging", [](const std::string& b) { return APIType::serviceInfo(APIVersion::v2, b, token, ServiceDataModel{"", 1, 20}); }},
    {"serviceInfoConnectType", [](const std::string& b) { return APIType::serviceInfo(APIVersion::v2, b, token, ServiceDataModel{"a&b=c", 0, 5}); }},
    {"serviceDetail", [](const std::string& b) { return APIType::serviceDetail(b, token, "S1"); }},
    {"serviceDetailEncoded", [](const std::string& b) { return APIType::serviceDetail(b, token, "../m?x=1#y a%"); }},
    {"terminateRequestV1", [](const std::string& b) { return APIType::terminateRequest(APIVersion::v1, b, token, {"S1", "D1"}); }},
    {"terminateRequestV2NoDevice", [](const std::string& b) { return APIType::terminateRequest(APIVersion::v2, b, token, {"S1", ""}); }},
    {"terminateStatus", [](const std::string& b) { return APIType::terminateStatus(b, token, {"S1"}); }},
    {"terminatedV1", [](const std::string& b) { return APIType::terminated(APIVersion::v1, b, token, {"S1"}); }},
    {"terminatedV2", [](const std::string& b) { return APIType::terminated(APIVersion::v2, b, token, {"S1"}); }},
    {"connectV2", [](const std::string& b) { return APIType::connect(APIVersion::v2, b, token, {"S1", "ovpn", OSPlatform::macOS, std::nullopt}); }},
    {"connectV1WithDevice", [](const std::string& b) { return APIType::connect(APIVersion::v1, b, token, {"S1", "ikev2", OSPlatform::iOS, "D1"}); }},
    {"assignReset", [](const std::string& b) { return APIType::assignReset(b, token, {"S1"}); }},
    {"restart", [](const std::string& b) { return APIType::restart(b, token, {"S1", "aa:bb"}); }},
    {"restartEncoded", [](const std::string& b) { return APIType::restart(b, token, {"x&deviceId=y", "a b+c#d"}); }},
    {"errorReportDefaultOs", [](const std::string& b) { ErrorDataModel d; d.errorType = "T"; d.errorMessage = "M"; return APIType::errorReport(b, d); }},
    {"errorReportFull", [](const std::string& b) { return APIType::errorReport(b, fullErrorReport()); }},
    {"errorReportEmpty", [](const std::string& b) { return APIType::errorReport(b, {}); }},
    {"errorInfo", [](const std::string& b) { return APIType::errorInfo(b, fullErrorReport()); }},
    {"announcementBare", [](const std::string& b) { return APIType::announcement(b, SearchModel{"", "", "", "", 0, 10, ""}); }},
    {"announcementFilters", [](const std::string& b) { return APIType::announcement(b, SearchModel{"2024-01-01", "2024-02-01", "all", "K w&", 3, 20, "regDate,desc"}); }},
    {"announcementDetail", [](const std::string& b) { return APIType::announcementDetail(b, 42); }},
    {"announcementDetailNegative", [](const std::string& b) { return APIType::announcementDetail(b, -5); }},
    {"productsInfo", [](const std::string& b) { return APIType::productsInfo(b, token, {"static", "month"}); }},
    {"uniqueAppAccountToken", [](const std::string& b) { return APIType::uniqueAppAccountToken(b, token, {"u-1"}); }},
    {"orderAppStore", [](const std::string& b) { return APIType::orderAppStore(b, token, {"u-1", "S1", "P9", "O1", *Decimal::parse("4900.50")}); }},
    {"orderCompleteAppStore", [](const std::string& b) { return APIType::orderCompleteAppStore(b, token, {"O1", "T1"}); }},
    {"orderCancelAppStore", [](const std::string& b) { return APIType::orderCancelAppStore(b, token, {"O1", std::nullopt}); }},
    {"orderCancelAppStoreMessage", [](const std::string& b) { return APIType::orderCancelAppStore(b, token, {"O1", "why"}); }},
    {"paymentList", [](const std::string& b) { return APIType::paymentList(b, token, {0, 20, ""}); }},
    {"paymentListSorted", [](const std::string& b) { return APIType::paymentList(b, token, {2, 10, "regDate,desc"}); }},
    {"paymentDetail", [](const std::string& b) { return APIType::paymentDetail(b, token, {"O1"}); }},
    {"paymentProducts", [](const std::string& b) { return APIType::paymentProducts(b, token, {"O/1", 0, 20, "desc"}); }},
    {"signupFull", [](const std::string& b) { return APIType::signup(b, fullSignUp()); }},
    {"signupBare", [](const std::string& b) { return APIType::signup(b, {"member", "pw-1", "Name"}); }},
    {"idDuplicate", [](const std::string& b) { return APIType::idDuplicate(b, "member"); }},
    {"idDuplicateNonAscii", [](const std::string& b) { return APIType::idDuplicate(b, "\xED\x95\x9C \xEA\xB8\x80"); }},
    {"idFindEmail", [](const std::string& b) { return APIType::idFind(b, {"Name", "e@x.kr", std::nullopt}); }},
    {"idFindPhoneWins", [](const std::string& b) { return APIType::idFind(b, {"Name", "e@x.kr", "010"}); }},
    {"idFindNeither", [](const std::string& b) { return APIType::idFind(b, {"Name", std::nullopt, std::nullopt}); }},
    {"passwordResetPhone", [](const std::string& b) { return APIType::passwordReset(b, {"member", "Name", std::nullopt, "010"}); }},
    {"passwordResetBoth", [](const std::string& b) { return APIType::passwordReset(b, {"member", "Name", "e@x.kr", "010"}); }},
    {"passwordIssueTmpEmail", [](const std::string& b) { return APIType::passwordIssueTmp(b, {"member", "Name", "e@x.kr", std::nullopt}); }},
    {"passwordIssueTmpNeither", [](const std::string& b) { return APIType::passwordIssueTmp(b, {"member", "Name", std::nullopt, std::nullopt}); }},
    {"passwordMatch", [](const std::string& b) { return APIType::passwordMatch(b, token, {"pw-1"}); }},
    {"emailDuplicate", [](const std::string& b) { return APIType::emailDuplicate(b, "a+b@x.kr"); }},
    {"emailAuth", [](const std::string& b) { return APIType::emailAuth(b, {"a@x.kr", "member"}); }},
    {"emailAuthCode", [](const std::string& b) { return APIType::emailAuthCode(b, {"a@x.kr", "123456"}); }},
    {"userCancel", [](const std::string& b) { return APIType::userCancel(b, token, {"pw-1"}); }},
    {"kcbAuthToken", [](const std::string& b) { return APIType::kcbAuthToken(b); }},
    {"kcbAuth", [](const std::string& b) { return APIType::kcbAuth(b, {"Bearer K", "tx-1", "https://r.test/back", KCBRequestType::purchase, "site"}); }},
    {"kcbAuthResult", [](const std::string& b) { return APIType::kcbAuthResult(b, {"Bearer K", "tx-1", "svc", "key", "iv"}); }},
    {"kcbAuthResultEmptyKeys", [](const std::string& b) { return APIType::kcbAuthResult(b, {"", "", "", "", ""}); }},
};
// clang-format on

class RouteWireTest : public SimClientTest
{
protected:
    // The request as the simulator received it, in the golden file's form. The port and the language Qt
    // asks for depend on the run and are replaced by placeholders.
    std::string render(const WireCase& c, const APIType& route, const tools::LoggedRequest& request) const
    {
        // Taken from the running simulator, since the port is not fixed in the test.
        const QByteArray port = QByteArray::number(sim.baseUrl().port());
        std::string out = "# " + std::string(c.name) + "\n";
        out += request.method.toStdString() + " " + request.path.toStdString();
        if (!request.query.isEmpty())
            out += "?" + request.query.toStdString();
        out += "\n";
        // Fields are written in the order received, without sorting, so a change of order alone
        // makes the comparison fail.
        for (const auto& [name, value] : request.headers) {
            QByteArray shown = value;
            // The case is ignored only to find the field. The name is printed below as it was
            // received, so a change in its case still shows. With port 50123, a value ending in
            // ":50123" ends in ":<port>" instead; the host part stays as it is.
            if (name.compare("Host", Qt::CaseInsensitive) == 0)
                shown.replace(":" + port, ":<port>");
            if (name.compare("Accept-Language", Qt::CaseInsensitive) == 0)
                shown = "<language>";
            // An empty value leaves no space after the colon: X-A with the value 1 gives "X-A: 1",
            // without a value "X-A:".
            out += name.toStdString() + ":" + (shown.isEmpty() ? "" : " " + shown.toStdString()) + "\n";
        }
        // An absent or empty body gets a line of its own. The body is copied without escaping, so
        // one with an empty line, or a line that starts with "# ", would not survive
        // goldenBlocks().
        out += request.body.isEmpty() ? std::string("no body\n")
                                      : "body: " + request.body.toStdString() + "\n";
        // The last two lines come from the route, not from the received request. They pin the text
        // meant for logs next to the bytes sent, so a secret that starts to appear in the log form
        // shows as a difference.
        out += "log body: " + APIRequestBody(route).loggableText().value_or("(none)") + "\n";
        out += "log headers: " + RequestBuilder::renderHeaders(route.loggableHeaders()) + "\n";
        return out;
    }

    // The blocks of the golden file by name.
    static std::map<std::string, std::string> goldenBlocks(const QByteArray& text)
    {
        // A map is enough here, because blocks are looked up by name and their order in the file
        // does not matter.
        std::map<std::string, std::string> blocks;
        const QList<QByteArray> parts = text.split('\n');
        std::string name;
        for (const QByteArray& line : parts) {
            // There is no `continue` after this: the heading line itself is also added to the
            // block below, as render() puts it at the top of its text.
            if (line.startsWith("# "))
                name = line.mid(2).toStdString();
            // Drops whatever stands before the first heading and the empty line that separates two
            // blocks. The line break lost in split() is put back, so "# login" is stored as "#
            // login\n", just as render() gives it.
            if (!name.empty() && !line.isEmpty())
                blocks[name] += line.toStdString() + "\n";
        }
        return blocks;
    }
};

// Sends the rows one after another and collects their blocks, then either writes them to a file or
// compares them by name with the golden file.
TEST_F(RouteWireTest, EveryRouteSendsTheGoldenBytes)
{
    // The virtual clock is never advanced in this test, so neither this time-out nor the one given
    // with each request can run out. The simulator's certificate is passed in for the HTTPS
    // connection.
    const auto api = API::create(APIManager::sharedSession(), false, 10s, clock, {sim.caCertificate()});
    std::string produced;
    // Keeps the order of kCases and also keeps repeated names, which a map would merge.
    std::vector<std::pair<std::string, std::string>> blocks;
    for (const WireCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Counted before sending, so that the check below sees only what this row adds.
        const std::size_t before = sim.requests().size();
        // The same object is sent and later rendered, so the log lines belong to the request on
        // the wire.
        const APIType route = c.make(baseURL());
        try {
            // Waits until the call has ended, so the requests of two rows cannot mix. Only a
            // NetworkError is ignored; any other exception fails the test.
            run(api->request<json::Json>(route, 5s));
        } catch (const NetworkError&) {
            // the answer does not matter here; the request does
        }
        // A row must cause exactly one request. With none, lastRequest() would return the previous
        // row's request, and with a retry it would hide the first one.
        ASSERT_EQ(sim.requests().size(), before + 1);
        blocks.emplace_back(c.name, render(c, route, lastRequest()));
        // The extra line break makes the empty line between blocks, which goldenBlocks() skips.
        produced += blocks.back().second + "\n";
    }

    // An unset and an empty variable both mean: compare.
    if (const QByteArray target = qgetenv("RAVIX_WRITE_GOLDEN"); !target.isEmpty()) {
        QFile out(QString::fromLocal8Bit(target));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The length is given explicitly, and the file is opened without text mode, so the bytes
        // are written with no change of line ends.
        out.write(produced.data(), qint64(produced.size()));
        // Leaves the test here, so a run that only wrote the file is reported as skipped and not
        // as a passed comparison.
        GTEST_SKIP() << "written to " << target.toStdString();
    }

    QFile file(QStringLiteral(RAVIX_ROUTE_GOLDEN));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto golden = goldenBlocks(file.readAll());
    // The loop below walks only the test's own blocks, so this count is what notices a block left
    // in the file after its row was removed. It does not stop the test, and the differing blocks
    // are still listed.
    EXPECT_EQ(golden.size(), blocks.size()) << "the golden file has other cases than the test";
    for (const auto& [name, block] : blocks) {
        const auto found = golden.find(name);
        // Stops at the first missing name, since `found` could not be read in the next line.
        ASSERT_NE(found, golden.end()) << name << " is missing from the golden file";
        EXPECT_EQ(block, found->second) << name;
    }
}

} // namespace
} // namespace ravix::test
