// The provider's side of its socket to ravix-netd: the exact frames PacketTunnelProvider writes, and what
// it makes of the frames it reads. The test holds the other end of a socketpair and speaks raw frames.

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/netext/host/ProviderHost.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/netd/ProviderWire.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

using ravix::test::rawFrame;
constexpr const char* kProtocol = ravix::test::kTestProtocolJson;

// Logs every call netd's frames make; starts fail with `startError` when it is set, messages are answered
// from `answers` (a message not listed gets no answer).
class RecordingProvider final : public PacketTunnelProvider
{
public:
    // Relies on the host having set the protocol configuration before this call, as it is
    // dereferenced without a check. The address in the log thus shows that the configuration of
    // the start frame had arrived by then.
    void startTunnel(const Json& options, StartCompletion completion) override
    {
        calls.push_back("start " + options.dump() + " " + protocolConfiguration()->serverAddress);
        completion(startError);
    }
    // The completion is dropped uncalled. The stop rows expect no frame back, not even for a stop
    // that carries an id.
    void stopTunnel(int reason, StopCompletion) override
    {
        calls.push_back("stop " + std::to_string(reason));
    }
    void handleAppMessage(const QByteArray& message, AppMessageCompletion completion) override
    {
        calls.push_back("message " + message.toStdString());
        const auto it = answers.find(message.toStdString());
        // For an unlisted message the completion goes out of scope uncalled, and that alone
        // produces the reply with "data":null.
        if (it != answers.end())
            completion(QByteArray::fromStdString(it->second));
    }
    void sleep(StopCompletion completion) override
    {
        calls.push_back("sleep");
        completion();
    }
    void wake() override { calls.push_back("wake"); }

    using PacketTunnelProvider::cancelTunnelWithError;
    using PacketTunnelProvider::setReasserting;
    using PacketTunnelProvider::setTunnelNetworkSettings;

    // In the order the calls came, arguments included, so a test compares both order and content
    // in one step.
    std::vector<std::string> calls;
    // Passed to the start completion as it is: nullopt makes the start succeed.
    std::optional<ProviderError> startError;
    // Keyed by the decoded message bytes, not by the base64 text of the frame.
    std::map<std::string, std::string> answers;
};

class ProviderFrames : public testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        // Two connected stream sockets stand in for the real connection: fds[0] goes to the
        // provider and fds[1] stays with the test as netd's end. A failed assertion here keeps the
        // test body from running.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ProviderHost::attach(provider, fds[0]);
        ASSERT_TRUE(netd.setSocketDescriptor(fds[1]));
    }

    void TearDown() override
    {
        // A stop frame or netd's hang-up ends the provider with QCoreApplication::exit(), which leaves every
        // later event loop of this thread returning at once; a run of exec() clears that for the next test.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // Only the framing is added and the text goes out unchecked, so a test can send wrong types or
    // unknown ops. Check provider.calls after written(), which runs the event loop both ends
    // depend on.
    void send(std::string_view text)
    {
        netd.write(rawFrame(text));
        netd.flush();
    }

    // The frames the provider wrote within `ms`, as text.
    std::vector<std::string> written(int ms = 100)
    {
        // Runs the event loop so that the provider can read what was sent and its replies can
        // reach this end. An expectation of no frames means none came within this time.
        ravix::test::pump(ms);
        reader.append(netd.readAll());
        std::vector<std::string> frames;
        // Takes out the complete frames only; the bytes of a partial one stay in the reader for
        // the next call. Key order counts in the comparisons: the expected texts have "op" before
        // "error", which is not alphabetical.
        while (const auto frame = reader.next())
            frames.push_back(frame->dump());
        return frames;
    }

    // A settings request the test made, with what its completion got: "ok", "error <domain> <code> <message>"
    // or nothing while it waits.
    std::vector<std::string> outcomes;
    // The callback holds a pointer to the fixture, so the fixture must outlive the request. An
    // error with domain ravix.netd, code 1 and message "no route" is recorded as "error ravix.netd
    // 1 no route"; an empty message leaves a trailing space.
    PacketTunnelProvider::SettingsCompletion recordOutcome()
    {
        return [this](std::optional<ProviderError> error) {
            outcomes.push_back(error ? "error " + error->domain + " " + std::to_string(error->code) + " "
                                    + error->message
                                     : std::string("ok"));
        };
    }

    RecordingProvider provider;
    QLocalSocket netd;
    // A member rather than a local of written(), because a frame may be split between two reads.
    FrameReader reader;
};

// Only settings requests take an id, counted from 1, because only they get an answer from netd.
// Cancel and reasserting frames go out without one.
TEST_F(ProviderFrames, RequestsToNetdToExactBytes)
{
    // The expected frame is built from settings.toJson(), so the test pins the envelope round the
    // settings and not which fields their JSON form has.
    const auto settings = TunnelNetworkSettings::fromJson(
            Json::parse(R"({"interfaceName":"rvx0","tunnelRemoteAddress":"203.0.113.5",)"
                        R"("ipv4":{"addresses":["10.8.0.6"],"subnetMasks":["255.255.255.0"]}})"));
    provider.setTunnelNetworkSettings(settings);
    // Absent settings are still a full request: it takes id 2 and sends an explicit null.
    provider.setTunnelNetworkSettings(std::nullopt);
    provider.cancelTunnelWithError(std::nullopt);
    // The quotes in the message check escaping, and the negative code that its sign survives.
    provider.cancelTunnelWithError(ProviderError{"ravix.engine", -7, "no \"server\""});
    provider.setReasserting(true);
    provider.setReasserting(true); // no change: nothing sent
    provider.setReasserting(false);
    // All the requests are read back in one go, so this also fixes that frames leave in the order
    // of the calls.
    EXPECT_EQ(written(),
            (std::vector<std::string>{
                    R"({"id":1,"op":"setNetworkSettings","settings":)" + settings.toJson().dump() + "}",
                    R"({"id":2,"op":"setNetworkSettings","settings":null})",
                    R"({"op":"cancel","error":null})",
                    R"({"op":"cancel","error":{"domain":"ravix.engine","code":-7,"message":"no \"server\""}})",
                    R"({"op":"reasserting","value":true})",
                    R"({"op":"reasserting","value":false})",
            }));
}

TEST_F(ProviderFrames, AnswersToExactBytes)
{
    // The length is passed because the first byte is zero and would otherwise end the string.
    // These two bytes must come back as "AP8=" in the reply to id 5, so answers are binary and not
    // text.
    provider.answers = {{"status", std::string("\x00\xff", 2)}};
    send(std::string(R"({"id":4,"op":"start","protocolConfiguration":)") + kProtocol + R"(,"options":{}})");
    send(R"({"id":5,"op":"message","data":"c3RhdHVz"})");
    // Empty data is a valid message and reaches the provider as "message ". The null in the reply
    // comes from the missing entry in the answers, not from a refused frame.
    send(R"({"id":6,"op":"message","data":""})");
    send(R"({"id":7,"op":"sleep"})");
    // Without an id the provider is still told to sleep, but there is nothing to address a reply
    // to. Hence five calls and only four replies.
    send(R"({"op":"sleep"})");
    EXPECT_EQ(written(),
            (std::vector<std::string>{
                    R"({"id":4,"result":{}})",
                    R"({"id":5,"result":{"data":"AP8="}})",
                    R"({"id":6,"result":{"data":null}})",
                    R"({"id":7,"result":{}})",
            }));
    EXPECT_EQ(provider.calls,
            (std::vector<std::string>{"start {} 203.0.113.5", "message status", "message ", "sleep",
                    "sleep"}));
}

TEST_F(ProviderFrames, AFailedStartAnswersWithItsMessage)
{
    // Only the message reaches netd: the domain and the code 3 do not appear in the reply, which
    // has the fixed code "provider_failed" instead.
    provider.startError = ProviderError{"ravix.engine", 3, "no server"};
    send(std::string(R"({"id":9,"op":"start","protocolConfiguration":)") + kProtocol + "}");
    EXPECT_EQ(written(),
            (std::vector<std::string>{
                    R"({"id":9,"error":{"code":"provider_failed","message":"no server"}})"}));
}

// When netd began the start, which the provider's fixed wait counts from; nothing when netd does not say, and
// a start whose time does not read is not taken.
TEST_F(ProviderFrames, TheStartKeepsWhenNetdBeganIt)
{
    send(std::string(R"({"id":1,"op":"start","protocolConfiguration":)") + kProtocol
            + R"(,"askedAtNs":123456789012})");
    EXPECT_EQ(written(), std::vector<std::string>{R"({"id":1,"result":{}})"});
    // The number counts nanoseconds from the epoch of the steady clock, so 123456789012 stands for
    // about 123.46 seconds after it. Both sides must read the same clock for the value to mean
    // anything.
    EXPECT_EQ(provider.startAskedAt(),
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(123456789012)));
}

TEST_F(ProviderFrames, AStartWhoseTimeDoesNotReadIsNotTaken)
{
    // The id and the configuration are valid here, so the text "5" in place of a number is the
    // only reason to refuse. The refusal is silent: no error frame, no call to the provider and no
    // start time.
    send(std::string(R"({"id":1,"op":"start","protocolConfiguration":)") + kProtocol
            + R"(,"askedAtNs":"5"})");
    EXPECT_EQ(written(), std::vector<std::string>{});
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_EQ(provider.startAskedAt(), std::nullopt);
}

// What the provider does with each frame netd may send: the calls it makes and the frames it writes back.
struct ReadCase
{
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // Sent in this order on one connection. Only the first "$P" of a frame is replaced.
    std::vector<std::string> frames; // "$P" stands for a valid protocol configuration
    // An empty list is a check too: the frames must not reach the provider at all.
    std::vector<std::string> calls;
    std::vector<std::string> written;
};

// Found by GoogleTest through the argument's type; it makes reports show the row's name instead of
// the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds the parameter through WithParamInterface because ProviderFrames already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class ProviderReadsFrames : public ProviderFrames, public testing::WithParamInterface<ReadCase>
{
};

// Each row gets its own fixture and so a new provider, which matters because only the first start
// on a connection counts. Ids must be whole numbers within signed 64 bits: -2 is taken, while 1.5,
// "2", null and 9223372036854775808, one above the largest, are not. Sleep may leave its id out,
// but an id that is there and does not read stops the call.
TEST_P(ProviderReadsFrames, CallsAndAnswers)
{
    const ReadCase& c = GetParam();
    // Shared by all rows: "hi" is answered with "ho", and any other message is left unanswered.
    provider.answers = {{"hi", "ho"}};
    // A copy, since the parameter is const and "$P" is replaced in place.
    for (std::string frame : c.frames) {
        if (const auto at = frame.find("$P"); at != std::string::npos)
            frame.replace(at, 2, kProtocol);
        send(frame);
    }
    // Has to come before the check of the calls, because it runs the event loop in which the
    // frames are handled.
    EXPECT_EQ(written(), c.written);
    EXPECT_EQ(provider.calls, c.calls);
}

// The shortest start that is taken. Without options the provider is given an empty object, hence
// "start {}". The "$P" is filled in only when the test sends the frame.
const std::string kStart = R"({"id":1,"op":"start","protocolConfiguration":$P})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, ProviderReadsFrames, testing::Values(
    ReadCase{"Start",                   {R"({"id":1,"op":"start","protocolConfiguration":$P,"options":{"a":[1]}})"},
                                        {"start {\"a\":[1]} 203.0.113.5"}, {R"({"id":1,"result":{}})"}},
    ReadCase{"StartWithoutOptions",     {kStart},                        {"start {} 203.0.113.5"}, {R"({"id":1,"result":{}})"}},
    ReadCase{"StartOptionsAnyValue",    {R"({"id":1,"op":"start","protocolConfiguration":$P,"options":[2]})"},
                                        {"start [2] 203.0.113.5"}, {R"({"id":1,"result":{}})"}},
    ReadCase{"StartOptionsNullAsEmpty", {R"({"id":1,"op":"start","protocolConfiguration":$P,"options":null})"},
                                        {"start {} 203.0.113.5"}, {R"({"id":1,"result":{}})"}},
    ReadCase{"OnlyTheFirstStart",       {kStart, R"({"id":2,"op":"start","protocolConfiguration":$P})"},
                                        {"start {} 203.0.113.5"}, {R"({"id":1,"result":{}})"}},
    // A start that does not read still counts as the one start.
    ReadCase{"StartIdAsText",           {R"({"id":"1","op":"start","protocolConfiguration":$P})", kStart}, {}, {}},
    ReadCase{"StartIdFraction",         {R"({"id":1.5,"op":"start","protocolConfiguration":$P})"}, {}, {}},
    ReadCase{"StartWithoutId",          {R"({"op":"start","protocolConfiguration":$P})"}, {}, {}},
    ReadCase{"StartWithoutProtocol",    {R"({"id":1,"op":"start"})"},  {}, {}},
    ReadCase{"StartProtocolNotObject",  {R"({"id":1,"op":"start","protocolConfiguration":"x"})"}, {}, {}},
    ReadCase{"StartProtocolIncomplete", {R"({"id":1,"op":"start","protocolConfiguration":{"serverAddress":"a"}})"}, {}, {}},
    ReadCase{"Stop",                    {R"({"op":"stop","reason":9})"}, {"stop 9"}, {}},
    ReadCase{"StopWithId",              {R"({"id":3,"op":"stop","reason":-1})"}, {"stop -1"}, {}},
    ReadCase{"StopReasonText",          {R"({"op":"stop","reason":"1"})"}, {}, {}},
    ReadCase{"StopReasonBoolean",       {R"({"op":"stop","reason":true})"}, {}, {}},
    ReadCase{"StopWithoutReason",       {R"({"op":"stop"})"},          {}, {}},
    ReadCase{"Message",                 {R"({"id":8,"op":"message","data":"aGk="})"}, {"message hi"},
                                        {R"({"id":8,"result":{"data":"aG8="}})"}},
    ReadCase{"MessageNotAnswered",      {R"({"id":8,"op":"message","data":"eA=="})"}, {"message x"},
                                        {R"({"id":8,"result":{"data":null}})"}},
    // A message whose id reads is answered, if its data does not read: with no answer.
    ReadCase{"MessageBadBase64",        {R"({"id":8,"op":"message","data":"a!!="})"}, {}, {R"({"id":8,"result":{"data":null}})"}},
    ReadCase{"MessageDataNull",         {R"({"id":8,"op":"message","data":null})"}, {}, {R"({"id":8,"result":{"data":null}})"}},
    ReadCase{"MessageWithoutData",      {R"({"id":8,"op":"message"})"}, {}, {R"({"id":8,"result":{"data":null}})"}},
    ReadCase{"MessageDataNotText",      {R"({"id":8,"op":"message","data":["aGk="]})"}, {}, {R"({"id":8,"result":{"data":null}})"}},
    ReadCase{"MessageWithoutId",        {R"({"op":"message","data":"aGk="})"}, {}, {}},
    ReadCase{"MessageIdNull",           {R"({"id":null,"op":"message","data":"aGk="})"}, {}, {}},
    ReadCase{"SleepWithoutId",          {R"({"op":"sleep"})"},         {"sleep"}, {}},
    ReadCase{"SleepIdText",             {R"({"id":"2","op":"sleep"})"}, {}, {}},
    ReadCase{"SleepIdNull",             {R"({"id":null,"op":"sleep"})"}, {}, {}},
    ReadCase{"SleepIdAbove64Bits",      {R"({"id":9223372036854775808,"op":"sleep"})"}, {}, {}},
    ReadCase{"SleepNegativeId",         {R"({"id":-2,"op":"sleep"})"}, {"sleep"}, {R"({"id":-2,"result":{}})"}},
    ReadCase{"Wake",                    {R"({"op":"wake","id":"whatever"})"}, {"wake"}, {}},
    ReadCase{"UnknownOp",               {R"({"id":1,"op":"restart"})"}, {}, {}},
    ReadCase{"OpCaseMatters",           {R"({"op":"Wake"})"},          {}, {}},
    ReadCase{"OpNotText",               {R"({"op":1})"},               {}, {}},
    ReadCase{"OpNullIsNoAnswer",        {R"({"op":null,"reason":1})"},  {}, {}},
    ReadCase{"NotAnObject",             {R"(["op","wake"])", "7", R"("wake")"}, {}, {}},
    ReadCase{"ReadingGoesOnAfterABadFrame", {R"({"op":"stop"})", R"({"op":"wake"})"}, {"wake"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// netd's answers to setNetworkSettings, as the completion of the request sees them.
TEST_F(ProviderFrames, ReadsNetdsAnswersToItsSettings)
{
    struct Case
    {
        std::string answer; // to the request with id 1
        // What the request has received before netd hangs up; empty means the answer was not
        // matched to it. The id must be the integer 1: "1" and 1.0 do not match, nor does
        // 18446744073709551617, which is 2^64 + 1 and would become 1 if cut to 64 bits. An error
        // that is not null wins over a result beside it.
        std::vector<std::string> outcomes;
    };
    // clang-format off
    const std::vector<Case> cases{
        {R"({"id":1,"result":{}})",                                      {"ok"}},
        {R"({"id":1})",                                                  {"ok"}},
        {R"({"id":1,"result":null})",                                    {"ok"}},
        {R"({"id":1,"error":{"code":"internal","message":"no route"}})", {"error ravix.netd 1 no route"}},
        {R"({"id":1,"error":{"code":"not_a_code","message":"m"}})",      {"error ravix.netd 1 m"}},
        {R"({"id":1,"error":{"message":"m","code":5}})",                 {"error ravix.netd 1 m"}},
        {R"({"id":1,"error":{}})",                                       {"error ravix.netd 1 "}},
        // Any error but null fails the request, with its message where that is text.
        {R"({"id":1,"error":{"message":5}})",                            {"error ravix.netd 1 "}},
        {R"({"id":1,"error":{"code":"internal","message":null}})",       {"error ravix.netd 1 "}},
        {R"({"id":1,"error":"no route"})",                               {"error ravix.netd 1 "}},
        {R"({"id":1,"error":[]})",                                       {"error ravix.netd 1 "}},
        {R"({"id":1,"error":null})",                                     {"ok"}},
        {R"({"id":1,"result":{},"error":{"message":"m"}})",              {"error ravix.netd 1 m"}},
        {R"({"id":2,"result":{}})",                                      {}},
        {R"({"id":"1","result":{}})",                                    {}},
        {R"({"id":1.0,"result":{}})",                                    {}},
        {R"({"id":18446744073709551617,"result":{}})",                   {}},
        {R"({"result":{}})",                                             {}},
        {R"([1])",                                                       {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Each row needs a new provider: the ids start at 1 for each, and the answers in the table
        // name that id.
        RecordingProvider fresh;
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ProviderHost::attach(fresh, fds[0]);
        QLocalSocket peer;
        ASSERT_TRUE(peer.setSocketDescriptor(fds[1]));
        // The list belongs to the fixture and still holds the previous row's outcome.
        outcomes.clear();
        // Must come before the answer is written, so that a request with id 1 is waiting for it.
        fresh.setTunnelNetworkSettings(std::nullopt, recordOutcome());
        peer.write(rawFrame(c.answer));
        peer.flush();
        ravix::test::pump(50);
        EXPECT_EQ(outcomes, c.outcomes);
        // Whatever stayed unanswered is answered once netd is gone.
        peer.close();
        // Returns at once for rows that already have their outcome; the others wait up to a second
        // for the closed socket to be noticed.
        ravix::test::waitUntil([&] { return !outcomes.empty(); }, 1000);
        EXPECT_EQ(outcomes.size(), 1u);
        if (c.outcomes.empty()) {
            // The domain tells the two failures apart: ravix.netd for an error netd sent,
            // ravix.netext for a connection that ended before an answer.
            EXPECT_EQ(outcomes, std::vector<std::string>{"error ravix.netext 1 the tunnel service is gone"});
        }
    }
}

} // namespace
} // namespace ravix::test
