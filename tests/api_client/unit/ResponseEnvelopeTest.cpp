/*
 * Checks how JSON text becomes response records: which malformed bodies come out absent, which
 * headers are rejected, and how token keys are matched. Body rows pair a type-erased reader with
 * text and compare the rendered description, so records of unrelated types share one table. The
 * decodeHeaderBody tests feed a raw header and body pair and fix its asymmetry: a bad body leaves
 * an empty optional beside a usable header, while a bad header throws. Token rows compare records
 * directly, and the remaining tests cover the written forms.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "api_client/AnnouncementModel.h"
#include "api_client/ConnectModel.h"
#include "api_client/ErrorModel.h"
#include "api_client/LoginModel.h"
#include "api_client/PaymentModel.h"
#include "api_client/ResponseEnvelope.h"
#include "api_client/TokenModel.h"

namespace ravix::test {
namespace {

using Reader = std::function<std::string(std::string_view)>;

// Reads the body text as B and renders the result ("nil" when the body is absent), as the decode step does.
template <class B>
Reader as()
{
    // The record type is fixed inside the lambda, which captures nothing, so readers for different
    // records have one signature and fit in the same table.
    return [](std::string_view text) { return json::describe(json::tryDecodeText<B>(text)); };
}

struct BodyCase
{
    // Also becomes the test's name suffix through the generator lambda, so it must be unique in
    // the table and hold only characters GoogleTest accepts in names.
    const char* name;
    Reader read;
    std::string body;
    // The exact rendering, where "nil" means the whole body failed to decode. A record that
    // decoded with absent members reads differently, as in "CodeMessageModel(code: nil, message:
    // nil)".
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* os)
{
    *os << c.name;
}

class BodyDecodeTest : public testing::TestWithParam<BodyCase>
{
};

TEST_P(BodyDecodeTest, GivesTheRecordOrAnAbsentBody)
{
    EXPECT_EQ(GetParam().read(GetParam().body), GetParam().expected);
}

using CodeBody = BodyModel<CodeMessageModel>;
using NoticePage = PageBodyModel<AnnouncementSimpleModel>;
// A bare member without braces, so a row can put any status text before it or, as in
// BodyStatusMissing, none at all.
const std::string goodData = R"("data":{"code":"0","message":"ok"})";
const std::string notice = R"({"title":"T","no":1})";
// The rendering of the notice above, whose two missing members show as nil. Change both constants
// together, since the page rows splice them into input and expectation.
const std::string noticeText =
        R"(AnnouncementSimpleModel(title: Optional("T"), registDate: nil, views: nil, no: Optional(1)))";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Envelopes, BodyDecodeTest, testing::Values(
    BodyCase{"BodyStatusMissing",        as<CodeBody>(), "{" + goodData + "}",                      "nil"},
    BodyCase{"BodyStatusNull",           as<CodeBody>(), R"({"status":null,)" + goodData + "}",     "nil"},
    BodyCase{"BodyStatusText",           as<CodeBody>(), R"({"status":"true",)" + goodData + "}",   "nil"},
    BodyCase{"BodyStatusNumber",         as<CodeBody>(), R"({"status":1,)" + goodData + "}",        "nil"},
    BodyCase{"BodyStatusFalsePassedOn",  as<CodeBody>(), R"({"status":false,)" + goodData + "}",
        R"(BodyModel(status: false, data: Optional(CodeMessageModel(code: Optional("0"), message: Optional("ok")))))"},
    BodyCase{"BodyDataNull",             as<CodeBody>(), R"({"status":true,"data":null})",          "BodyModel(status: true, data: nil)"},
    BodyCase{"BodyDataMissing",          as<CodeBody>(), R"({"status":true})",                      "BodyModel(status: true, data: nil)"},
    BodyCase{"BodyOfText",               as<BodyModel<std::string>>(), R"({"status":true,"data":"found-id"})",
        R"(BodyModel(status: true, data: Optional("found-id")))"},
    BodyCase{"PagePaginationIncomplete", as<NoticePage>(), R"({"status":true,"data":[)" + notice + R"(],"pagination":{"totalElements":1}})", "nil"},
    BodyCase{"PagePaginationNull",       as<NoticePage>(), R"({"status":true,"data":[)" + notice + R"(],"pagination":null})",
        "PageBodyModel(status: true, data: Optional([" + noticeText + "]), pagination: nil)"},
    BodyCase{"PageSiblings",             as<NoticePage>(), R"({"pagination":{"totalElements":9,"totalPages":5},"status":true,"data":[]})",
        "PageBodyModel(status: true, data: Optional([]), pagination: Optional(PaginationModel(totalElements: 9, totalPages: 5)))"},
    BodyCase{"PageOneBadElement",        as<NoticePage>(), R"({"status":true,"data":[)" + notice + R"(,{"no":"2"}]})", "nil"},
    BodyCase{"ListOneBadElement",        as<ListBodyModel<ProductInfoModel>>(), R"({"status":true,"data":[{"prdCode":1},{"prdCode":"2"}]})", "nil"},
    BodyCase{"StatusWithOtherMembers",   as<StatusModel>(), R"({"status":false,"data":{"x":1}})",  "StatusModel(status: false)"},
    BodyCase{"StatusFromEmptyObject",    as<StatusModel>(), "{}",                                   "nil"},
    BodyCase{"CodeMessageEmptyObject",   as<CodeMessageModel>(), "{}",                              "CodeMessageModel(code: nil, message: nil)"},
    BodyCase{"CodeMessageNumericCode",   as<CodeMessageModel>(), R"({"code":200})",                 "nil"},
    BodyCase{"EmptyFromObject",          as<EmptyModel>(), "{}",                                    "EmptyModel()"},
    BodyCase{"EmptyFromArray",           as<EmptyModel>(), "[1]",                                   "EmptyModel()"},
    BodyCase{"EmptyFromString",          as<EmptyModel>(), R"("s")",                                "EmptyModel()"},
    BodyCase{"EmptyFromNumber",          as<EmptyModel>(), "1.5",                                   "EmptyModel()"},
    BodyCase{"EmptyFromNull",            as<EmptyModel>(), "null",                                  "EmptyModel()"},
    BodyCase{"EmptyFromHtml",            as<EmptyModel>(), "<html></html>",                         "nil"},
    BodyCase{"ErrorRecordNullCode",      as<ErrorModel>(), R"({"code":null,"message":"x"})",        R"(ErrorModel(code: nil, message: Optional("x")))"},
    BodyCase{"ErrorRecordWithoutMembers", as<ErrorModel>(), R"({"error":"x"})",                    "ErrorModel(code: nil, message: nil)"},
    BodyCase{"ErrorRecordNumericCode",   as<ErrorModel>(), R"({"code":400,"message":"x"})",         "nil"},
    BodyCase{"ErrorRecordNotAnObject",   as<ErrorModel>(), R"(["x"])",                              "nil"},
    BodyCase{"BareBooleanTrue",          as<bool>(), "true",                                        "true"},
    BodyCase{"BareBooleanInEnvelope",    as<bool>(), R"({"status":true})",                          "nil"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(BodyDecode, ZeroBytesGiveAnAbsentBodyForEveryBodyRecord)
{
    // Empty text is not JSON, so even EmptyModel, which accepts any parsed value including null,
    // must give an absent body here.
    const Reader readers[] = {as<CodeBody>(), as<NoticePage>(), as<ListBodyModel<ProductInfoModel>>(),
            as<StatusModel>(), as<EmptyModel>(), as<CodeMessageModel>(), as<bool>(),
            as<BodyModel<std::string>>()};
    for (const auto& read : readers)
        EXPECT_EQ(read(""), "nil");
}

// Builds the undecoded pair. The conversion goes by the string's length, so zero bytes inside a
// body survive.
HeaderBodyDataModel answer(const std::string& header, const std::string& body)
{
    return {QByteArray::fromStdString(header), QByteArray::fromStdString(body)};
}

TEST(DecodeHeaderBody, BuildsThePairWhenOnlyTheBodyFails)
{
    const auto pair = decodeHeaderBody<TokenModel, BodyModel<ConnectModel>>(
            answer(R"({"Authorization":"a","ZELK-RT":"r","Content-Type":"text/html"})", "<html>"));
    // Stops the test before the dereference below if the header is absent.
    ASSERT_TRUE(pair.header.has_value());
    EXPECT_EQ(*pair.header, (TokenModel{"a", "r"}));
    EXPECT_FALSE(pair.body.has_value());
}

TEST(DecodeHeaderBody, EmptyHeaderObjectGivesEmptyTokens)
{
    const auto pair = decodeHeaderBody<TokenModel, EmptyModel>(answer("{}", "{}"));
    // Comparing the optional with a plain record also fails when the header is absent, so this
    // proves both that it decoded and that it holds no tokens.
    EXPECT_EQ(pair.header, TokenModel{});
    EXPECT_TRUE(pair.body.has_value());
}

TEST(DecodeHeaderBody, HeaderThatDoesNotDecodeFailsTheStep)
{
    // The body is valid in these cases, so the exception can come only from the header. The extra
    // parentheses keep the comma between the template arguments from splitting the macro's
    // arguments.
    EXPECT_THROW((decodeHeaderBody<TokenModel, EmptyModel>(answer(R"({"Authorization":7})", "{}"))),
            json::DecodeError);
    EXPECT_THROW((decodeHeaderBody<TokenModel, EmptyModel>(answer("[]", "{}"))), json::DecodeError);
    EXPECT_THROW(
            (decodeHeaderBody<LoginHeaderModel, CodeMessageModel>(answer(R"({"member-type":false})", "{}"))),
            json::DecodeError);
}

TEST(HeaderBodyDataModel, BytesTravelAsBase64InItsOwnJsonForm)
{
    // The explicit length is needed because the literal starts with a zero byte, where a plain C
    // string would end. Bytes 00 FF split into the six-bit groups 0, 15 and 60, which gives
    // "AP8=".
    const HeaderBodyDataModel raw = answer("{}", std::string("\x00\xff", 2));
    EXPECT_EQ(json::encodeText(raw), R"({"header":"e30=","body":"AP8="})");
    const auto back = json::tryDecodeText<HeaderBodyDataModel>(json::encodeText(raw));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->body, raw.body);
    // The space and the exclamation mark lie outside the Base64 alphabet, and such text must fail
    // the record rather than be decoded with those characters skipped.
    EXPECT_FALSE(json::tryDecodeText<HeaderBodyDataModel>(R"({"header":"e30=","body":"not base64!"})"));
}

struct TokenCase
{
    const char* name;
    std::string header;
    // An empty TokenModel is a different result: the header decoded but carried neither token.
    std::optional<TokenModel> expected; // nullopt: the header fails
};

void PrintTo(const TokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class TokenHeaderTest : public testing::TestWithParam<TokenCase>
{
};

// The lower-case key is consulted only when the exact-case one is missing or null. An empty string
// counts as present and wins, and a value of the wrong type fails the header even if the
// lower-case key holds good text.
TEST_P(TokenHeaderTest, ReadsExactCaseThenLowerCase)
{
    EXPECT_EQ(json::tryDecodeText<TokenModel>(GetParam().header), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, TokenHeaderTest, testing::Values(
    TokenCase{"LowerCaseOnly",         R"({"authorization":"a","zelk-rt":"r"})",            TokenModel{"a", "r"}},
    TokenCase{"ExactCaseWinsEvenEmpty", R"({"Authorization":"","authorization":"a"})",      TokenModel{"", std::nullopt}},
    TokenCase{"ExactCaseNullFallsBack", R"({"ZELK-RT":null,"zelk-rt":"r"})",                TokenModel{std::nullopt, "r"}},
    TokenCase{"OtherCasesAreNotTried", R"({"AUTHORIZATION":"a","Zelk-Rt":"r"})",            TokenModel{}},
    TokenCase{"NoneOfTheKeys",         R"({"Content-Type":"application/json"})",            TokenModel{}},
    TokenCase{"NumberFails",           R"({"ZELK-RT":5})",                                  std::nullopt},
    TokenCase{"WrongExactCaseDoesNotFallBack", R"({"Authorization":[],"authorization":"a"})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TokenModel, WritesExactCaseKeysOfPresentTokensOnly)
{
    // An absent token is left out entirely, not written as null.
    EXPECT_EQ(json::encodeText(TokenModel{std::nullopt, "r"}), R"({"ZELK-RT":"r"})");
    EXPECT_EQ(json::encodeText(TokenModel{"a", "r"}), R"({"Authorization":"a","ZELK-RT":"r"})");
    // The description hides the access token's value, so a comparison of descriptions could not
    // tell two tokens apart.
    EXPECT_EQ(json::describe(TokenModel{"a", std::nullopt}),
            "TokenModel(accessToken: Optional(<redacted>), refreshToken: nil)");
}

TEST(LoginHeaderModel, ReadsEachFieldUnderEitherCase)
{
    const auto lower = json::tryDecodeText<LoginHeaderModel>(
            R"({"authorization":"a","zelk-rt":"r","member-type":"sub"})");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->accessToken, "a");
    EXPECT_EQ(lower->refreshToken, "r");
    EXPECT_EQ(lower->memberType, "sub");

    // The exact-case key wins wherever it stands in the text: "Authorization" comes after
    // "authorization" here, yet "A" is taken over "x".
    const auto both = json::tryDecodeText<LoginHeaderModel>(
            R"({"Member-Type":"main","member-type":"sub","authorization":"x","Authorization":"A"})");
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->memberType, "main");
    EXPECT_EQ(both->accessToken, "A");
    EXPECT_EQ(both->refreshToken, std::nullopt);

    // Writing uses the exact-case keys whichever case was read, and the absent refresh token
    // leaves no key behind.
    LoginHeaderModel written{"a", std::nullopt, "main"};
    EXPECT_EQ(json::encodeText(written), R"({"Authorization":"a","Member-Type":"main"})");
}

} // namespace
} // namespace ravix::test
