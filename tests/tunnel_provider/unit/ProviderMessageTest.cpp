/*
 * Pins down the JSON messages exchanged with the tunnel provider: requests, which are bare words,
 * and answers, which are objects with one key naming the case. Tables of cases drive the answer
 * tests in three groups: exact bytes that must encode and decode back, inputs that are accepted
 * although they look different, and inputs that must throw MessageDecodingError of a given kind.
 * Since the bytes are compared literally, a change to key names, key order or spelling fails here.
 */
#include <QByteArray>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tunnel_provider/MessageDecodingError.h"
#include "tunnel_provider/OpenVPNConnectStatus.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"

namespace ravix::test {
namespace {

using Response = OpenVPNMessageResponse;
using Kind = MessageDecodingError::Kind;

// The password holds a quote and the certificate holds line breaks, so encoding this model also
// exercises JSON escaping.
ConnectModel fullConnectModel()
{
    ConnectModel model;
    model.publicIP = "203.0.113.7";
    model.serverIP = "198.51.100.1";
    model.accessID = "member";
    model.accessPassword = "pa\"ss";
    model.cert = "client\nremote 198.51.100.1 1194\n";
    return model;
}

// --- answers: exact bytes of every form -------------------------------------------------------

struct GoldenCase
{
    const char* name;
    Response response;
    // The complete encoded answer, with its key order; the comparison is byte for byte.
    const char* bytes;
};

void PrintTo(const GoldenCase& c, std::ostream* os)
{
    *os << c.name;
}

// The key "reassarting" is spelled this way in the messages themselves, and "reasserting" is
// refused as unknown, so correcting it would break the format. ConnectingNegative writes the
// smallest 64-bit number as -9223372036854775807 - 1, because 9223372036854775808 does not fit a
// signed 64-bit literal and so cannot simply be negated.
class ResponseGoldenTest : public testing::TestWithParam<GoldenCase>
{
};

TEST_P(ResponseGoldenTest, EncodesToExactBytesAndDecodesBack)
{
    const auto& c = GetParam();
    const QByteArray encoded = c.response.encode();
    EXPECT_EQ(encoded.toStdString(), std::string(c.bytes));
    const Response decoded = Response::decode(encoded);
    EXPECT_EQ(decoded.kind(), c.response.kind());
    // Encoding the decoded answer again checks its payload too, whatever the case, without a
    // comparison written for each type.
    EXPECT_EQ(decoded.encode(), encoded);
}

// An empty certificate is not an absent one: the encoder writes "cert":"" but leaves out the
// fields that were never set.
ConnectModel partialConnectModel()
{
    ConnectModel model;
    model.serverIP = "10.0.0.1";
    model.cert = "";
    return model;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(AllCases, ResponseGoldenTest, testing::Values(
    GoldenCase{"Idle",                 Response::Idle{},                                       R"({"idle":{}})"},
    GoldenCase{"ConnectingStepBeforeCount", Response::Connecting{OpenVPNConnectState::info, 2}, R"({"connecting":{"step":"info","count":2}})"},
    GoldenCase{"ConnectingNegative",   Response::Connecting{OpenVPNConnectState::done, -9223372036854775807 - 1}, R"({"connecting":{"step":"done","count":-9223372036854775808}})"},
    GoldenCase{"ReassartingSpelledSo", Response::Reassarting{3},                               R"({"reassarting":{"count":3}})"},
    GoldenCase{"Disconnected",         Response::Disconnected{},                               R"({"disconnected":{}})"},
    GoldenCase{"Stop",                 Response::Stop{},                                       R"({"stop":{}})"},
    GoldenCase{"ErrorTimeout",         Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::timeout)}, R"({"error":{"error":{"timeout":{}}}})"},
    GoldenCase{"ErrorResponseData",    Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::responseData)}, R"({"error":{"error":{"responseData":{}}}})"},
    GoldenCase{"ErrorNotFoundServiceInfo", Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::notFoundServiceInfo)}, R"({"error":{"error":{"notFoundServiceInfo":{}}}})"},
    GoldenCase{"ErrorNotFoundConnectInfo", Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::notFoundConnectInfo)}, R"({"error":{"error":{"notFoundConnectInfo":{}}}})"},
    GoldenCase{"ErrorNotFoundService", Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::notFoundService)}, R"({"error":{"error":{"notFoundService":{}}}})"},
    GoldenCase{"ErrorEvaluationFailed", Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::evaluationFailed)}, R"({"error":{"error":{"evaluationFailed":{}}}})"},
    GoldenCase{"ErrorModuleError",     Response::Error{OpenVPNConnectError::moduleError("AUTH_FAILED")}, R"({"error":{"error":{"moduleError":{"message":"AUTH_FAILED"}}}})"},
    GoldenCase{"ErrorServerBusy",      Response::Error{OpenVPNConnectError(OpenVPNConnectError::Case::serverBusy)}, R"({"error":{"error":{"serverBusy":{}}}})"},
    GoldenCase{"ConnectInfoAllFieldsInOrder", Response::ConnectInfo{fullConnectModel()},
        R"({"connectInfo":{"info":{"pip":"203.0.113.7","sip":"198.51.100.1","aid":"member","apw":"pa\"ss","cert":"client\nremote 198.51.100.1 1194\n"}}})"},
    GoldenCase{"ConnectInfoAbsentFieldsLeftOut", Response::ConnectInfo{partialConnectModel()}, R"({"connectInfo":{"info":{"sip":"10.0.0.1","cert":""}}})"},
    GoldenCase{"ConnectInfoEmpty",     Response::ConnectInfo{ConnectModel{}},                  R"({"connectInfo":{"info":{}}})"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ResponseRoundTripTest, EveryStateSurvivesEncodeAndDecode)
{
    for (const auto step : {OpenVPNConnectState::restart, OpenVPNConnectState::service,
                 OpenVPNConnectState::terminate, OpenVPNConnectState::info, OpenVPNConnectState::reset,
                 OpenVPNConnectState::connect, OpenVPNConnectState::fail, OpenVPNConnectState::done}) {
        const Response decoded = Response::decode(Response(Response::Connecting{step, 7}).encode());
        // get returns a null pointer when the answer is of another case, so this must be an
        // ASSERT: the lines below dereference the result.
        ASSERT_NE(decoded.get<Response::Connecting>(), nullptr);
        EXPECT_EQ(decoded.get<Response::Connecting>()->step, step);
        EXPECT_EQ(decoded.get<Response::Connecting>()->count, 7);
    }
}

TEST(ResponseRoundTripTest, PayloadsSurviveEncodeAndDecode)
{
    // The message mixes a quote, which needs escaping, with a letter outside ASCII, which must
    // come back unchanged.
    const Response module =
            Response::decode(Response(Response::Error{OpenVPNConnectError::moduleError("é \"x\"")}).encode());
    ASSERT_NE(module.get<Response::Error>(), nullptr);
    EXPECT_EQ(module.get<Response::Error>()->error, OpenVPNConnectError::moduleError("é \"x\""));

    const Response info = Response::decode(Response(Response::ConnectInfo{fullConnectModel()}).encode());
    ASSERT_NE(info.get<Response::ConnectInfo>(), nullptr);
    EXPECT_EQ(info.get<Response::ConnectInfo>()->info, fullConnectModel());
}

// --- answers: what decodes leniently ----------------------------------------------------------

struct LenientCase
{
    const char* name;
    const char* bytes;
    // Only the case is compared here; payloads are checked by the tests that follow the table.
    Response::Case expected;
};

void PrintTo(const LenientCase& c, std::ostream* os)
{
    *os << c.name;
}

// Unknown keys are ignored both beside the case key and inside its object, provided exactly one
// known case key remains: {"x":1,"stop":{},"y":null} is a stop. A null field in the connect info
// counts as absent, whereas a null count is an error in the failure table.
class ResponseLenientTest : public testing::TestWithParam<LenientCase>
{
};

TEST_P(ResponseLenientTest, Decodes)
{
    EXPECT_EQ(Response::decode(QByteArray(GetParam().bytes)).kind(), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, ResponseLenientTest, testing::Values(
    LenientCase{"OtherOuterKeysIgnored",  R"({"x":1,"stop":{},"y":null})",                     Response::Case::stop},
    LenientCase{"OtherInnerKeysIgnored",  R"({"idle":{"extra":[1,2]}})",                        Response::Case::idle},
    LenientCase{"KeysInAnyOrder",         R"({"connecting":{"count":0,"step":"done"}})",        Response::Case::connecting},
    LenientCase{"WhitespaceAccepted",     " { \"disconnected\" : { } } ",                       Response::Case::disconnected},
    LenientCase{"EmptyModuleMessage",     R"({"error":{"error":{"moduleError":{"message":""}}}})", Response::Case::error},
    LenientCase{"InfoNullsAreAbsent",     R"({"connectInfo":{"info":{"pip":null,"other":5}}})", Response::Case::connectInfo}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ResponseDecodeTest, ConnectInfoWithEmptyObjectHasNoFields)
{
    // The info object itself is required but its fields are not: an empty object gives an empty
    // model, while leaving out info fails with keyNotFound.
    const Response decoded = Response::decode(QByteArray(R"({"connectInfo":{"info":{}}})"));
    ASSERT_NE(decoded.get<Response::ConnectInfo>(), nullptr);
    EXPECT_EQ(decoded.get<Response::ConnectInfo>()->info, ConnectModel{});
}

TEST(ResponseDecodeTest, WholeNumberWrittenAsFloatCounts)
{
    // The value decides, not the notation: 2.0 is accepted as 2, while 2.5 is refused as a
    // typeMismatch in the failure table.
    const Response decoded = Response::decode(QByteArray(R"({"reassarting":{"count":2.0}})"));
    ASSERT_NE(decoded.get<Response::Reassarting>(), nullptr);
    EXPECT_EQ(decoded.get<Response::Reassarting>()->count, 2);
}

// --- answers: exact decoding failures ---------------------------------------------------------

struct FailureCase
{
    const char* name;
    const char* bytes;
    Kind kind;
    // Left as nullopt where only the kind matters, so the wording of those errors is free to
    // change.
    std::optional<std::string> description; // checked when given
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The kinds follow a pattern. Text that does not parse, or a word that is no known state, is
// dataCorrupted; a value of the wrong JSON type is typeMismatch; a missing member is keyNotFound;
// a null count is valueNotFound. A null in place of a case's object is a typeMismatch instead. The
// count 9223372036854775808 is one above the signed 64-bit maximum and gives typeMismatch, while
// 1e500 is too large for a double and gives dataCorrupted. Nesting that is too deep is also
// dataCorrupted, not a type error about pip.
class ResponseFailureTest : public testing::TestWithParam<FailureCase>
{
};

TEST_P(ResponseFailureTest, FailsWithKind)
{
    const auto& c = GetParam();
    try {
        Response::decode(QByteArray(c.bytes));
        // FAIL returns from the test, so reaching it means that decode accepted bytes it must
        // refuse.
        FAIL() << "decoded " << c.bytes;
    } catch (const MessageDecodingError& error) {
        EXPECT_EQ(error.kind(), c.kind) << error.what();
        if (c.description) {
            EXPECT_EQ(std::string(error.what()), *c.description);
        }
    }
}

// The same text is expected for no known key, for two known keys, and for two cases inside the
// nested error object, because each level needs exactly one.
const std::string kKeyCount = "Invalid number of keys found, expected one.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, ResponseFailureTest, testing::Values(
    FailureCase{"TwoCaseKeys",           R"({"idle":{},"stop":{}})",                    Kind::typeMismatch,  kKeyCount},
    FailureCase{"EmptyObject",           R"({})",                                       Kind::typeMismatch,  kKeyCount},
    FailureCase{"OnlyUnknownKeys",       R"({"Idle":{},"reasserting":{}})",             Kind::typeMismatch,  kKeyCount},
    FailureCase{"ErrorWithTwoCases",     R"({"error":{"error":{"timeout":{},"moduleError":{"message":"x"}}}})", Kind::typeMismatch, kKeyCount},
    FailureCase{"TopLevelArray",         R"([{"idle":{}}])",                            Kind::typeMismatch,  std::nullopt},
    FailureCase{"TopLevelString",        R"("idle")",                                   Kind::typeMismatch,  std::nullopt},
    FailureCase{"NotJson",               R"({"idle":{})",                               Kind::dataCorrupted, std::nullopt},
    FailureCase{"Empty",                 "",                                            Kind::dataCorrupted, std::nullopt},
    FailureCase{"IdleNull",              R"({"idle":null})",                            Kind::typeMismatch,  std::nullopt},
    FailureCase{"IdleNumber",            R"({"idle":1})",                               Kind::typeMismatch,  std::nullopt},
    FailureCase{"IdleString",            R"({"idle":"x"})",                             Kind::typeMismatch,  std::nullopt},
    FailureCase{"StepNotAState",         R"({"connecting":{"step":"reassarting","count":1}})", Kind::dataCorrupted, std::nullopt},
    FailureCase{"StepWrongCase",         R"({"connecting":{"step":"Done","count":1}})", Kind::dataCorrupted, std::nullopt},
    FailureCase{"StepNumber",            R"({"connecting":{"step":5,"count":1}})",      Kind::typeMismatch,  std::nullopt},
    FailureCase{"CountMissing",          R"({"connecting":{"step":"info"}})",           Kind::keyNotFound,   std::nullopt},
    FailureCase{"CountNull",             R"({"connecting":{"step":"info","count":null}})", Kind::valueNotFound, std::nullopt},
    FailureCase{"CountString",           R"({"connecting":{"step":"info","count":"2"}})", Kind::typeMismatch, std::nullopt},
    FailureCase{"CountFraction",         R"({"reassarting":{"count":2.5}})",            Kind::typeMismatch,  std::nullopt},
    FailureCase{"CountAbove64Bits",      R"({"reassarting":{"count":9223372036854775808}})", Kind::typeMismatch, std::nullopt},
    FailureCase{"ErrorMissing",          R"({"error":{}})",                             Kind::keyNotFound,   std::nullopt},
    FailureCase{"ErrorNotObject",        R"({"error":{"error":"timeout"}})",            Kind::typeMismatch,  std::nullopt},
    FailureCase{"ModuleMessageMissing",  R"({"error":{"error":{"moduleError":{}}}})",   Kind::keyNotFound,   std::nullopt},
    FailureCase{"InfoMissing",           R"({"connectInfo":{}})",                       Kind::keyNotFound,   std::nullopt},
    FailureCase{"InfoFieldNumber",       R"({"connectInfo":{"info":{"pip":1}}})",       Kind::typeMismatch,  std::nullopt},
    FailureCase{"NumberNoDoubleHolds",   R"({"reassarting":{"count":1e500}})",          Kind::dataCorrupted, std::nullopt},
    FailureCase{"NestedTooDeep",         R"({"connectInfo":{"info":{"pip":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}})",
                                                                                        Kind::dataCorrupted, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- requests ---------------------------------------------------------------------------------

TEST(RequestTest, EncodesAsBareJsonString)
{
    // The quotes are part of the message: a request is a complete JSON string, not plain text.
    EXPECT_EQ(encode(OpenVPNMessageRequest::status), QByteArray("\"status\""));
    EXPECT_EQ(encode(OpenVPNMessageRequest::resume), QByteArray("\"resume\""));
    EXPECT_EQ(encode(OpenVPNMessageRequest::pause), QByteArray("\"pause\""));
    EXPECT_EQ(encode(OpenVPNMessageRequest::connectInfo), QByteArray("\"connectInfo\""));
    EXPECT_EQ(encode(OpenVPNMessageRequest::kill), QByteArray("\"kill\""));
    for (const auto request :
            {OpenVPNMessageRequest::status, OpenVPNMessageRequest::resume, OpenVPNMessageRequest::pause,
                    OpenVPNMessageRequest::connectInfo, OpenVPNMessageRequest::kill})
        EXPECT_EQ(decodeOpenVPNMessageRequest(encode(request)), request);
}

TEST(RequestTest, RefusesEverythingButTheFiveWords)
{
    // A string that is valid JSON but no request word is dataCorrupted, and so is status without
    // quotes, which is not JSON at all. Objects, arrays and null parse correctly but are not
    // strings, so they give typeMismatch. The match is case-sensitive: "connectinfo" is refused
    // although "connectInfo" is a request.
    const std::pair<const char*, Kind> cases[] = {
            {R"("Status")", Kind::dataCorrupted},
            {R"("connectinfo")", Kind::dataCorrupted},
            {R"("")", Kind::dataCorrupted},
            {R"(status)", Kind::dataCorrupted},
            {R"({"status":{}})", Kind::typeMismatch},
            {R"(["status"])", Kind::typeMismatch},
            {R"(null)", Kind::typeMismatch},
            {R"(1e500)", Kind::dataCorrupted},
    };
    for (const auto& [bytes, kind] : cases) {
        try {
            decodeOpenVPNMessageRequest(QByteArray(bytes));
            // ADD_FAILURE does not leave the function, so the remaining cases still run after one
            // fails.
            ADD_FAILURE() << "decoded " << bytes;
        } catch (const MessageDecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << bytes;
        }
    }
}

// --- raw-value words --------------------------------------------------------------------------

TEST(RawValueTest, StatusWordsMatchExactly)
{
    EXPECT_EQ(openVPNConnectStatus("idle"), OpenVPNConnectStatus::idle);
    EXPECT_EQ(openVPNConnectStatus("stop"), OpenVPNConnectStatus::stop);
    // The text is neither trimmed nor folded to lower case, so a stray space, a line break or
    // capitals give nullopt.
    for (const char* text : {"STOP", " stop", "stop\n", ""})
        EXPECT_EQ(openVPNConnectStatus(text), std::nullopt) << text;
    EXPECT_EQ(openVPNConnectFailState("failRestart"), OpenVPNConnectFailState::failRestart);
    EXPECT_EQ(openVPNConnectFailState("failrestart"), std::nullopt);
    // This word names an answer case, not a connect state, which is why the StepNotAState case
    // above fails to decode.
    EXPECT_EQ(openVPNConnectState("reassarting"), std::nullopt);
}

} // namespace
} // namespace ravix::test
