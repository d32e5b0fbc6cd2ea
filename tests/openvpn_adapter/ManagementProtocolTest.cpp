/*
 * Checks how single lines from openvpn's management interface become typed messages, and how text
 * is quoted for the way back. parseLine gives a variant, so a check first asks for the alternative
 * it expects and then reads its fields. The parsers for push replies and temporary refusals work
 * one step later, on the text of a log line rather than the raw line. Both give no value when the
 * text is not theirs, and quote does the same for text it refuses. The tests share no state; most
 * are tables whose rows name themselves when they fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "openvpn_adapter/ManagementProtocol.h"

using namespace ravix::management;

namespace ravix::test {
namespace {

// The lines openvpn 2.6 wrote in a real session, each with what the parser must make of it.
TEST(ManagementParse, RealtimeAndReplyLines)
{
    {
        // A line may still carry the carriage return of its line ending and has to be read all the
        // same. The fields are told apart by position: time, name, detail, local address, remote
        // address and port.
        const auto message = parseLine(">STATE:1797235899,CONNECTED,SUCCESS,10.8.0.2,10.99.0.1,1194,,\r");
        const auto* state = std::get_if<State>(&message);
        // get_if gives null when the line became another kind of message, so the test stops here
        // before it reads through the pointer.
        ASSERT_TRUE(state);
        EXPECT_EQ(state->time, 1797235899);
        EXPECT_EQ(state->name, "CONNECTED");
        EXPECT_EQ(state->detail, "SUCCESS");
        EXPECT_EQ(state->localAddress, "10.8.0.2");
        EXPECT_EQ(state->remoteAddress, "10.99.0.1");
        EXPECT_EQ(state->remotePort, "1194");
    }
    {
        const auto message = parseLine(">STATE:1797235899,EXITING,auth-failure,,,,,");
        const auto* state = std::get_if<State>(&message);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->name, "EXITING");
        EXPECT_EQ(state->detail, "auth-failure");
    }
    {
        // Empty fields are kept as empty strings: a state without details is still a State, not an
        // unknown line.
        const auto message = parseLine(">STATE:1797235899,WAIT,,,,,,");
        ASSERT_TRUE(std::holds_alternative<State>(message));
        EXPECT_EQ(std::get<State>(message).detail, "");
    }
    {
        // The text of a log line keeps its own commas.
        const auto message = parseLine(">LOG:1797235899,I,Initialization Sequence Completed, really");
        // Only the first two commas separate fields; what follows the flags is text, whatever it
        // contains.
        const auto* log = std::get_if<Log>(&message);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->time, 1797235899);
        EXPECT_EQ(log->flags, "I");
        EXPECT_EQ(log->text, "Initialization Sequence Completed, really");
    }
    {
        // No flags at all leaves two commas side by side. The empty field keeps its place, so the
        // text does not slip into the flags.
        const auto message =
                parseLine(">LOG:1797235899,,PUSH: Received control message: 'PUSH_REPLY,ping 5'");
        ASSERT_TRUE(std::holds_alternative<Log>(message));
        EXPECT_EQ(std::get<Log>(message).flags, "");
        EXPECT_EQ(std::get<Log>(message).text, "PUSH: Received control message: 'PUSH_REPLY,ping 5'");
    }
    {
        const auto message = parseLine(">HOLD:Waiting for hold release:0");
        ASSERT_TRUE(std::holds_alternative<Hold>(message));
        // The type ends at the first colon and later ones belong to the text, so the number of
        // seconds at its end is kept.
        EXPECT_EQ(std::get<Hold>(message).text, "Waiting for hold release:0");
    }
    {
        const auto message = parseLine(">FATAL:Cannot open TUN/TAP dev /dev/net/tun");
        ASSERT_TRUE(std::holds_alternative<Fatal>(message));
        EXPECT_EQ(std::get<Fatal>(message).text, "Cannot open TUN/TAP dev /dev/net/tun");
    }
    {
        const auto message =
                parseLine(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info");
        // INFO arrives as the general Notification, which carries the word before the colon as its
        // source.
        const auto* info = std::get_if<Notification>(&message);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->source, "INFO");
        EXPECT_EQ(info->text, "OpenVPN Management Interface Version 5 -- type 'help' for more info");
    }
    {
        // Replies to commands have no leading ">". The prefix decides `success` and is cut from
        // the text.
        const auto message = parseLine("SUCCESS: hold release succeeded");
        ASSERT_TRUE(std::holds_alternative<Reply>(message));
        EXPECT_TRUE(std::get<Reply>(message).success);
        EXPECT_EQ(std::get<Reply>(message).text, "hold release succeeded");
    }
    {
        const auto message = parseLine("ERROR: unknown command [frob]");
        ASSERT_TRUE(std::holds_alternative<Reply>(message));
        EXPECT_FALSE(std::get<Reply>(message).success);
        EXPECT_EQ(std::get<Reply>(message).text, "unknown command [frob]");
    }
    // Lines that fit no form become Other instead of failing: the end of a listing, a row of a
    // status report, a ">" with nothing after it and one with no colon.
    for (const char* other : {"END", "TUN/TAP read bytes,300", ">", ">NOCOLON"})
        EXPECT_TRUE(std::holds_alternative<Other>(parseLine(other))) << other;
}

struct PasswordCase
{
    const char* name;
    const char* line;
    Password::Kind kind;
    // The name between the first pair of single quotes. It stays empty for a token and for an
    // unknown text, which have no such name.
    const char* type;
};

// Lets gtest print the name of the case instead of its bytes.
void PrintTo(const PasswordCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManagementPasswordTest : public testing::TestWithParam<PasswordCase>
{
};

TEST_P(ManagementPasswordTest, KindAndType)
{
    const auto message = parseLine(QString::fromUtf8(GetParam().line));
    const auto* password = std::get_if<Password>(&message);
    ASSERT_TRUE(password);
    // What follows the quoted type changes neither value: a static challenge after the request is
    // still Need, and a dynamic challenge after a failure is still VerificationFailed, both with
    // the type "Auth".
    EXPECT_EQ(password->kind, GetParam().kind);
    EXPECT_EQ(password->type, QString::fromUtf8(GetParam().type));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, ManagementPasswordTest, testing::Values(
    PasswordCase{"NeedAuth",           ">PASSWORD:Need 'Auth' username/password",          Password::Kind::Need,               "Auth"},
    PasswordCase{"NeedStaticChallenge",">PASSWORD:Need 'Auth' username/password SC:1,Pin", Password::Kind::Need,               "Auth"},
    PasswordCase{"NeedPrivateKey",     ">PASSWORD:Need 'Private Key' password",            Password::Kind::Need,               "Private Key"},
    PasswordCase{"VerificationFailed", ">PASSWORD:Verification Failed: 'Auth'",            Password::Kind::VerificationFailed, "Auth"},
    PasswordCase{"DynamicChallenge",   ">PASSWORD:Verification Failed: 'Auth' ['CRV1:R,E:abc:dXNlcg==:Code']",
                                                                                            Password::Kind::VerificationFailed, "Auth"},
    PasswordCase{"AuthToken",          ">PASSWORD:Auth-Token:abc",                         Password::Kind::AuthToken,          ""},
    PasswordCase{"Unknown",            ">PASSWORD:Something else",                         Password::Kind::Other,              ""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct QuoteCase
{
    const char* name;
    QString input;
    // An empty input is not refused: it gives a pair of quotes with nothing between.
    std::optional<QString> expected; // nullopt: refused
};

void PrintTo(const QuoteCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManagementQuoteTest : public testing::TestWithParam<QuoteCase>
{
};

// The result is wrapped in double quotes, with a backslash put before each backslash and double
// quote inside: a"b becomes "a\"b". A backslash at the end has to be doubled, or it would escape
// the closing quote. Line feed, carriage return and NUL have no escaped form here and are refused;
// in a protocol of lines, a line feed would end the command early.
TEST_P(ManagementQuoteTest, EscapesOnlyBackslashAndDoubleQuote)
{
    // Both sides are optionals, so this one comparison covers the refused inputs too.
    EXPECT_EQ(quote(GetParam().input), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Passwords, ManagementQuoteTest, testing::Values(
    QuoteCase{"Plain",                "hunter2",               QStringLiteral(R"("hunter2")")},
    QuoteCase{"Empty",                "",                      QStringLiteral(R"("")")},
    QuoteCase{"SpaceKept",            "pa ss",                 QStringLiteral(R"("pa ss")")},
    QuoteCase{"DoubleQuote",          R"(a"b)",                QStringLiteral(R"("a\"b")")},
    QuoteCase{"Backslash",            R"(a\b)",                QStringLiteral(R"("a\\b")")},
    QuoteCase{"Both",                 R"(pa ss"w\rd)",         QStringLiteral(R"("pa ss\"w\\rd")")},
    QuoteCase{"TrailingBackslash",    R"(end\)",               QStringLiteral(R"("end\\")")},
    QuoteCase{"SingleQuoteUntouched", "it's",                  QStringLiteral(R"("it's")")},
    QuoteCase{"NonAscii",             QStringLiteral("비밀ü"),  QStringLiteral("\"비밀ü\"")},
    QuoteCase{"LineFeedRefused",      "a\nb",                  std::nullopt},
    QuoteCase{"CarriageReturnRefused","a\rb",                  std::nullopt},
    QuoteCase{"NulRefused",           QString(QChar(0)),       std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ManagementPushReply, RedirectGatewayFlags)
{
    struct Row
    {
        const char* text;
        // Whether IPv4 and then IPv6 traffic is redirected; nullopt for a text that is no push
        // reply.
        std::optional<std::pair<bool, bool>> expected;
    };
    // "def1" alone redirects IPv4, "ipv6" adds IPv6, and "!ipv4" takes IPv4 out again. A reply
    // without redirect-gateway is still a reply, with both flags false, unlike the last two rows,
    // which give no value at all.
    const Row rows[] = {
            {"PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1,dhcp-option DOMAIN "
             "demo.test,"
             "route 10.8.0.128 255.255.255.128,redirect-gateway def1,route-gateway 10.8.0.1,topology subnet,"
             "ping 5,ping-restart 30,ifconfig 10.8.0.2 255.255.255.0,peer-id 0,cipher AES-256-GCM,"
             "protocol-flags cc-exit tls-ekm dyn-tls-crypt,tun-mtu 1500'",
                    std::pair{true, false}},
            {"PUSH: Received control message: 'PUSH_REPLY,route 10.8.0.128 255.255.255.128,ping 5'",
                    std::pair{false, false}},
            {"PUSH: Received control message: 'PUSH_REPLY,redirect-gateway ipv6 def1'",
                    std::pair{true, true}},
            {"PUSH: Received control message: 'PUSH_REPLY,redirect-gateway ipv6 !ipv4'",
                    std::pair{false, true}},
            {"Initialization Sequence Completed", std::nullopt},
            {"PUSH: Received control message: 'AUTH_FAILED'", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto reply = parsePushReply(QString::fromUtf8(row.text));
        // Presence is compared first and ends the test on a mismatch, so `expected` holds a value
        // whenever `reply` does below.
        ASSERT_EQ(reply.has_value(), row.expected.has_value()) << row.text;
        if (reply) {
            EXPECT_EQ(reply->redirectGateway, row.expected->first) << row.text;
            EXPECT_EQ(reply->redirectGatewayIPv6, row.expected->second) << row.text;
        }
    }
}

TEST(ManagementProtocol, ATemporaryRefusalGivesTheServersPauseAndWords)
{
    struct Row
    {
        const char* text;
        std::optional<std::pair<int, const char*>> expected; // backoff, message
    };
    // Put before each row's text, so the rows show just the part that varies.
    const QString prefix = QStringLiteral("AUTH: Received control message: AUTH_FAILED,");
    // clang-format off
    const Row rows[] = {
        {"TEMP[backoff 5]: server busy",              std::pair{5, "server busy"}},
        {"TEMP[backoff 42,advance no]: No free IP",   std::pair{42, "No free IP"}},
        {"TEMP[advance remote]",                      std::pair{0, ""}},
        {"TEMP",                                      std::pair{0, ""}},
        {"TEMP: try later",                           std::pair{0, "try later"}},
        {"TEMP[backoff -3]: odd",                     std::pair{0, "odd"}},
        {"TEMP[backoff 5: cut short",                 std::nullopt},
        {"TEMPORARY",                                 std::nullopt},
        {"wrong password",                            std::nullopt},
    };
    // clang-format on
    for (const auto& row : rows) {
        // The backoff is found among several settings in the brackets, as in "backoff 42,advance
        // no". A missing or negative one counts as 0, the value for no pause named. Brackets that
        // are not closed give no refusal, nor does a longer word that merely begins with TEMP.
        const auto refusal = parseTemporaryRefusal(prefix + QString::fromUtf8(row.text));
        ASSERT_EQ(refusal.has_value(), row.expected.has_value()) << row.text;
        if (refusal) {
            EXPECT_EQ(refusal->backoffSeconds, row.expected->first) << row.text;
            // The words after the colon, without the space before them; empty when the server sent
            // none.
            EXPECT_EQ(refusal->message, QString::fromUtf8(row.expected->second)) << row.text;
        }
    }
}

} // namespace
} // namespace ravix::test
