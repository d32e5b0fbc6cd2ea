/*
 * Checks three conversions of the API client by calling them directly, without a simulator: an
 * error kind to a report record, an HTTP status with its body to an error, and a header map to its
 * debug text. The first two run over tables, where an absent optional is itself an expected
 * result. The texts are compared exactly, so a change of wording must be made here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api_client/APIManager.h"

namespace ravix::test {
namespace {

using OptText = std::optional<std::string>;

struct ReportCase
{
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    API::ErrorReportType type;
    std::string errorType;
    std::string errorMessage;
    // A row that leaves out these three fields asserts that the record has no value there.
    OptText subID = std::nullopt;
    OptText vpnProtocol = std::nullopt;
    OptText publicIP = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the row.
void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorReportTypeTest : public testing::TestWithParam<ReportCase>
{
};

TEST_P(ErrorReportTypeTest, FillsTheReportRecord)
{
    const ReportCase& c = GetParam();
    APIManager manager;
    // The platform set here is the one expected in `os` below; the error kind does not carry it.
    manager.configure("https://example.invalid", std::nullopt, std::nullopt, nullptr, OSPlatform::macOS,
            false, nullptr);

    const ErrorDataModel data = manager.makeErrorData(c.type);

    EXPECT_EQ(data.errorType, c.errorType);
    EXPECT_EQ(data.errorMessage, c.errorMessage);
    EXPECT_EQ(data.os, OSPlatform::macOS);
    EXPECT_EQ(data.subID, c.subID);
    EXPECT_EQ(data.vpnProtocol, c.vpnProtocol);
    EXPECT_EQ(data.publicIP, c.publicIP);
    // No row expects these three, so they are checked as absent for every kind.
    EXPECT_EQ(data.errorCode, std::nullopt);
    EXPECT_EQ(data.deviceName, std::nullopt);
    EXPECT_EQ(data.serviceType, std::nullopt);
}

// Only the address varies, so it alone decides the message: none gives "Public IP is null", an
// empty one "Unknown service type.". Neither row expects "S7" in subID.
ServiceModel serviceWithAddress(OptText publicIP)
{
    return ServiceModel(7, "S7", "dynamic", std::move(publicIP), "2027-01-01", "MONTHLY", "ovpn", "N");
}

using T = API::ErrorReportType;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, ErrorReportTypeTest, testing::Values(
    ReportCase{"TerminateFailIgnoresPayload", T::terminateFail("server said no"), "Terminate Fail",
               "Terminate API is failed."},
    ReportCase{"ServiceWithoutAddress", T::serviceInfo(serviceWithAddress(std::nullopt)), "Service Info",
               "Public IP is null"},
    ReportCase{"ServiceWithEmptyAddress", T::serviceInfo(serviceWithAddress("")), "Service Info",
               "Unknown service type."},
    ReportCase{"RetryMax", T::connectRetryMax("S1", "ovpn", "1.2.3.4"), "Connect Retry Max",
               "Maximum reconnection attempts reached.", "S1", "ovpn", "1.2.3.4"},
    ReportCase{"TokenInvaild", T::tokenInvaild(), "Token Invaild", "The token has expired."},
    ReportCase{"ConnectInfo", T::connectInfo(), "Connect Info", "No connection information available."},
    ReportCase{"ConnectProfile", T::connectProfile(), "Connect Profile", "Failed to load profile during connection"},
    ReportCase{"DomainError", T::vpnNEVPNErrorDomain(), "NEVPNErrorDomain",
               "An error occurred in the NEVPNErrorDomain."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(APIStatusCheckTest, RendersTheServersErrorRecord)
{
    struct Row
    {
        int status;
        QByteArray body;
        // Nothing means the status is accepted. That holds for 200 and 299 whatever the body,
        // while 199 and 300 fail. If the body is no usable record, as with the numeric code under
        // 400, only the status and a line break remain.
        std::optional<NetworkError> expected;
    };
    // clang-format off
    const Row rows[] = {
        {200, "not json",                       std::nullopt},
        {299, "",                               std::nullopt},
        {199, "{}",                             NetworkError::validError("199\nErrorModel(code: nil, message: nil)")},
        {300, "",                               NetworkError::validError("300\n")},
        {401, R"({"code":"x"})",                NetworkError::unauthorized()},
        {404, R"({"code":null,"message":"x"})", NetworkError::validError("404\nErrorModel(code: nil, message: Optional(\"x\"))")},
        {400, R"({"code":200})",                NetworkError::validError("400\n")},
        {502, R"(["code"])",                    NetworkError::validError("502\n")},
        {418, R"({"code":"a\\b","message":"it's\r\u0000"})",
              NetworkError::validError("418\nErrorModel(code: Optional(\"a\\\\b\"), message: Optional(\"it\\'s\\r\\0\"))")},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(API::validateStatus(row.status, row.body), row.expected);
    }
}

TEST(APIRequestBuilderTest, RendersHeaderMaps)
{
    // The colon marks an empty map.
    EXPECT_EQ(RequestBuilder::renderHeaders({}), "[:]");
    EXPECT_EQ(RequestBuilder::renderHeaders({{"Content-Type", "application/json"}, {"X-Platform", "mac"}}),
            R"(["Content-Type": "application/json", "X-Platform": "mac"])");
}

} // namespace
} // namespace ravix::test
