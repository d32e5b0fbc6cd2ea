// The client against a broken or hostile backend: answers that are huge, slow, compressed, cut short,
// or carry their token fields in odd case or more than once.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "api_client/APIManager.h"
#include "tests/api_client/integration/SimClientTest.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using OptText = std::optional<std::string>;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kLimit = 4194304; // the largest answer the client takes

enum class Call {
    accountInfo, // an authorised route: takes over both tokens; delivers the member ID
    login,       // the login: takes over both tokens; delivers the member type
};

struct HostileCase
{
    const char* name; // the fault the row guards against
    tools::Answer answer;
    OptText error;              // the decodeError text; nothing: the call delivers `value`
    OptText value;              // the member ID (accountInfo) or member type (login)
    OptText access;             // the access token held afterwards; "A0" before
    std::vector<OptText> saves; // refresh tokens handed to the store; "R0" is stored before
    Call call = Call::accountInfo;
    std::chrono::milliseconds clockAdvance{0}; // let pass once the answer has started to arrive
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const tools::HeaderFields kTokens = {{"Authorization", "A1"}, {"ZELK-RT", "R1"}};

// An account answer of exactly `size` bytes: the member name is padded with a fill.
tools::Answer account(qint64 size, tools::HeaderFields headers = kTokens, int status = 200)
{
    const QByteArray head = R"({"status":true,"data":{"mberId":"m","mberNm":")";
    const QByteArray tail = R"("}})";
    tools::Answer answer;
    answer.status = status;
    answer.headers = std::move(headers);
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = head + tail;
    answer.fill = {head.size(), size - head.size() - tail.size(), 'n'};
    return answer;
}

tools::Answer compressed(tools::Answer answer, tools::Compression compression)
{
    answer.compression = compression;
    return answer;
}

tools::Answer closingAfter(tools::Answer answer)
{
    answer.closeAfter = true;
    return answer;
}

tools::Answer paced(tools::Answer answer, qint64 bytes, std::chrono::milliseconds interval)
{
    answer.chunkBytes = bytes;
    answer.chunkInterval = interval;
    return answer;
}

tools::Answer login(tools::HeaderFields headers)
{
    tools::Answer answer;
    answer.headers = std::move(headers);
    answer.body = R"({"code":"200","message":"ok"})";
    return answer;
}

tools::Answer raw(QByteArray body, tools::HeaderFields headers)
{
    tools::Answer answer;
    answer.headers = std::move(headers);
    answer.body = std::move(body);
    return answer;
}

const std::string kTooLarge = "The answer is larger than the 4 MiB the client accepts.";
const std::string kTimedOut = "The request timed out.";

class HostileAnswerTest : public SimClientTest, public testing::WithParamInterface<HostileCase>
{
protected:
    QCoro::Task<OptText> call(Call which)
    {
        if (which == Call::login) {
            auto request = manager.requestLogin("id", "pw");
            co_return co_await std::move(request);
        }
        auto request = manager.requestAccountInfo();
        const auto account = co_await std::move(request);
        co_return account ? account->memberID : std::nullopt;
    }
};

TEST_P(HostileAnswerTest, FailsClearlyAndTakesNoTokenFromAFailure)
{
    const HostileCase& c = GetParam();
    storage->stored = "R0";
    manager.setAccessToken("A0");
    const bool isLogin = c.call == Call::login;
    sim.script(isLogin ? "POST" : "GET", isLogin ? "/api/login" : "/api/v1/member", c.answer);

    auto task = call(c.call);
    if (c.clockAdvance.count() > 0) {
        ASSERT_TRUE(waitForRequests(1));
        QTest::qWait(150); // the answer is arriving, piece by piece
        clock.advance(c.clockAdvance);
    }

    if (c.error) {
        // A size refusal says so: the member is told the answer was too large, not to check the network.
        EXPECT_EQ(failureOf(std::move(task)),
                *c.error == kTooLarge ? NetworkError::answerTooLarge(kTooLarge)
                                      : NetworkError::decodeError(*c.error));
    } else {
        EXPECT_EQ(run(std::move(task)), c.value);
    }
    EXPECT_EQ(manager.accessToken(), c.access);
    EXPECT_EQ(storage->saves, c.saves);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, HostileAnswerTest, testing::Values(
    // Size: refused as it arrives, whatever says how long it is.
    HostileCase{"HugeAnswerRefusedByItsLength",       account(60 * kMiB),                          kTooLarge, {}, "A0", {}},
    HostileCase{"HugeAnswerWithoutLengthRefused",     closingAfter(account(60 * kMiB)),            kTooLarge, {}, "A0", {}},
    HostileCase{"HugeAnswerUnderAnErrorStatus",       account(60 * kMiB, kTokens, 500),            kTooLarge, {}, "A0", {}},
    HostileCase{"CompressedBombRefused",              compressed(account(8 * kMiB), tools::Compression::gzip),
                                                                                                   kTooLarge, {}, "A0", {}},
    HostileCase{"AnswerAtTheLimitTaken",              account(kLimit),                             {}, "m", "A1", {"R1"}},
    HostileCase{"AnswerOneByteOverTheLimitRefused",   account(kLimit + 1),                         kTooLarge, {}, "A0", {}},
    // Compression: a legal compressed answer reads as any other; a body that does not decompress is no result.
    HostileCase{"GzipAnswerTaken",                    compressed(account(2000), tools::Compression::gzip),
                                                                                                   {}, "m", "A1", {"R1"}},
    HostileCase{"DeflateAnswerTaken",                 compressed(account(2000), tools::Compression::deflate),
                                                                                                   {}, "m", "A1", {"R1"}},
    HostileCase{"UndecompressableBodyUnder200",       raw("not gzip at all", {{"Content-Encoding", "gzip"},
                                                          {"Authorization", "A1"}, {"ZELK-RT", "R1"}}),
                                                                                "Decompression failed: incorrect header check", {}, "A0", {}},
    HostileCase{"TruncatedBodyUnder200",              closingAfter(raw(R"({"status":true,"data":{)",
                                                          {{"Content-Length", "5000"}, {"Authorization", "A1"},
                                                           {"ZELK-RT", "R1"}})),      "Connection closed", {}, "A0", {}},
    // Pace: the time-out bounds the whole answer, not the silence between its pieces.
    HostileCase{"TrickleOutlastingTheTimeout",        paced(account(20000), 100, 20ms),            kTimedOut, {}, "A0", {},
                Call::accountInfo, 3000ms},
    // Case: field names are case-insensitive.
    HostileCase{"TokenFieldsInCapitals",              account(100, {{"AUTHORIZATION", "A1"}, {"Zelk-Rt", "R1"}}),
                                                                                                   {}, "m", "A1", {"R1"}},
    HostileCase{"TokenFieldsInLowerCaseAsHttp2",      account(100, {{"authorization", "A1"}, {"zelk-rt", "R1"}}),
                                                                                                   {}, "m", "A1", {"R1"}},
    HostileCase{"LoginFieldsInCapitals",              login({{"AUTHORIZATION", "A1"}, {"ZELK-RT", "R1"},
                                                             {"MEMBER-TYPE", "main"}}),    {}, "main", "A1", {"R1"},
                Call::login},
    // Repetition: a token field given twice has no single value; nothing of the answer is taken.
    HostileCase{"AccessTokenGivenTwice",              account(100, {{"Authorization", "A1"}, {"Authorization", "A2"},
                                                                    {"ZELK-RT", "R1"}}),
                R"(The answer repeats the header field "authorization".)", {}, "A0", {}},
    HostileCase{"RefreshTokenGivenTwiceInTwoCases",   account(100, {{"Authorization", "A1"}, {"ZELK-RT", "R1"},
                                                                    {"zelk-rt", "R2"}}),
                R"(The answer repeats the header field "zelk-rt".)", {}, "A0", {}},
    HostileCase{"LoginMemberTypeGivenTwice",          login({{"Authorization", "A1"}, {"ZELK-RT", "R1"},
                                                             {"Member-Type", "main"}, {"member-type", "sub"}}),
                R"(The answer repeats the header field "member-type".)", {}, "A0", {}, Call::login},
    HostileCase{"RepeatedFieldNobodyReadsIsFine",     account(100, {{"Vary", "a"}, {"VARY", "b"}, {"Authorization", "A1"},
                                                                    {"ZELK-RT", "R1"}}),   {}, "m", "A1", {"R1"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
