/*
 * Checks NetdClient over a local socket in a temporary folder, against a bare QLocalServer or a
 * ScriptedNetd that sends prepared JSON frames. The client works on the test's thread, so a call
 * moves on only while runToEnd or ask turns the event loop. Time-outs run on a VirtualClock that
 * these helpers advance by hand, so no test waits for the real time to pass. The cases cover a
 * silent, absent or closing daemon, the reading of answers, and status events sent ahead of an
 * answer.
 */
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "platform/async/VirtualClock.h"
#include "platform/netext/NetdClient.h"
#include "tests/support/netd/ScriptedNetd.h"

using namespace ravix::platform;
using ravix::test::ScriptedNetd;
using namespace std::chrono_literals;

namespace {

// Runs `task` on the event loop until it ends; returns its error, if any.
template <typename T>
std::optional<VPNError> runToEnd(QCoro::Task<T> task, VirtualClock* clock = nullptr)
{
    std::optional<VPNError> failure;
    bool done = false;
    // The coroutine reaches its captures through the lambda object, so the lambda needs a name and
    // has to live as long as the coroutine runs.
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const VPNError& error) {
            // Only VPNError is expected. Another exception would end the wrapper before done is
            // set and show up as a call that hung.
            failure = error;
        }
        done = true;
    };
    // A QCoro task starts at once and runs to its first real wait; the event loop resumes it from
    // there. The task object is kept while the loop below turns.
    auto running = wrapper();
    // The number of turns is limited, so a call that never ends fails the test instead of blocking
    // it.
    for (int turn = 0; turn < 200 && !done; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The first twenty turns give the client time to connect and send. The clock is then moved
        // once by the full time-out. Without a clock, the call has to end for some other reason.
        if (clock && turn == 20)
            clock->advance(NetdClient::kDefaultTimeout);
    }
    EXPECT_TRUE(done) << "the call hung";
    return failure;
}

} // namespace

TEST(NetdClient, AHungDaemonFailsTheCallAtTheTimeOut)
{
    QTemporaryDir dir;
    QLocalServer hung; // accepts and never answers
    ASSERT_TRUE(hung.listen(dir.path() + "/netd.sock"));
    // The clock is declared before the client that uses it, so it is destroyed after it.
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    const auto error = runToEnd(client.request("loadAll"), &clock);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VPNErrorCode::ConfigurationUnknown);
    EXPECT_STREQ(error->what(), "the VPN service did not answer in time");
}

TEST(NetdClient, NoDaemonFailsAtOnce)
{
    QTemporaryDir dir;
    VirtualClock clock;
    NetdClient client(dir.path() + "/absent.sock", clock);
    // No clock is handed over, so virtual time stands still and the failure cannot come from the
    // time-out.
    const auto error = runToEnd(client.request("loadAll"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VPNErrorCode::ConfigurationUnknown);
    // The failed call must not leave its time-out waiting on the clock.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST(NetdClient, ADaemonThatClosesTheConnectionFailsThePendingCall)
{
    QTemporaryDir dir;
    QLocalServer server;
    ASSERT_TRUE(server.listen(dir.path() + "/netd.sock"));
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = server.nextPendingConnection();
        // Waiting for readyRead means that the request has arrived, so the connection breaks while
        // the client has a call pending and not while it is still connecting.
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->abort(); });
    });
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    const auto error = runToEnd(client.request("loadAll"));
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "the VPN service closed the connection");
}

// --- what the client reads from the daemon: answers and pushed status events -----------------------------

namespace {

// Writes `events`, then `answer` with the request's id where it names none.
ScriptedNetd::Answer eventsThen(std::vector<Json> events, Json answer)
{
    // The returned function outlives this call, so it owns its events and answer. They are copied
    // for each request, which leaves the originals free of an earlier request's id.
    return [events = std::move(events), answer = std::move(answer)](const Json& request) {
        std::vector<Json> frames = events;
        frames.push_back(answer);
        // An id already in the answer is kept, so that a case can send a wrong one, such as 999.
        if (!frames.back().contains("id"))
            frames.back()["id"] = request.at("id");
        return frames;
    };
}

// A call that ended has exactly one of the two set. Both stay empty when it hung.
struct Outcome
{
    std::optional<Json> result;
    std::optional<VPNError> error;
};

// Works like runToEnd but keeps the result as well, and always moves the clock at turn 20. An
// answer that the client ignores therefore ends in the time-out error and not in an endless wait.
Outcome ask(NetdClient& client, VirtualClock& clock)
{
    Outcome outcome;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            outcome.result = co_await client.request("loadAll");
        } catch (const VPNError& error) {
            outcome.error = error;
        }
        done = true;
    };
    auto running = wrapper();
    for (int turn = 0; turn < 200 && !done; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (turn == 20)
            clock.advance(NetdClient::kDefaultTimeout);
    }
    EXPECT_TRUE(done) << "the call hung";
    return outcome;
}

struct AnswerCase
{
    const char* name;
    Json answer;
    const char* result; // the result's JSON text, or nullptr when the call fails
    // Code and message are compared only when result is null. With these defaults, EmptyError
    // expects ConfigurationUnknown with an empty message: an empty error object is still a valid
    // error answer.
    VPNErrorCode code = VPNErrorCode::ConfigurationUnknown;
    const char* message = "";
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetdClientAnswerTest : public testing::TestWithParam<AnswerCase>
{
};

// Expected where the answer is malformed or carries a foreign id. The client drops such a frame
// without failing the call, which then ends at the time-out.
constexpr const char* kNoAnswer = "the VPN service did not answer in time";

} // namespace

TEST_P(NetdClientAnswerTest, ReadsTheResultOrTheError)
{
    const AnswerCase& c = GetParam();
    QTemporaryDir dir;
    // The daemon has to listen before the client makes its request, since a missing socket fails
    // the call at once.
    ScriptedNetd daemon(dir.path() + "/netd.sock", eventsThen({}, c.answer));
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    const Outcome outcome = ask(client, clock);
    if (c.result) {
        ASSERT_TRUE(outcome.result) << (outcome.error ? outcome.error->what() : "");
        // Comparing the JSON text makes the order of members count: "b" was put in before "a" and
        // has to come back that way.
        EXPECT_EQ(outcome.result->dump(), c.result);
    } else {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), c.code);
        // An unknown code such as "NOT_FOUND" gives the same ConfigurationUnknown as a time-out,
        // so it is the message that shows whether the error was read or the frame was dropped.
        EXPECT_STREQ(outcome.error->what(), c.message);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, NetdClientAnswerTest, testing::Values(
    AnswerCase{"Result",              Json{{"result", {{"b", 1}, {"a", 2}}}},                      R"({"b":1,"a":2})"},
    AnswerCase{"NoResult",            Json::object(),                                              "{}"},
    AnswerCase{"ExtraMembers",        Json{{"result", Json::array()}, {"op", nullptr}},           "[]"},
    AnswerCase{"Error",               Json{{"error", {{"code", "not_found"}, {"message", "no such profile"}}}},
                                      nullptr, VPNErrorCode::ConfigurationStale, "no such profile"},
    AnswerCase{"ErrorWinsOverResult", Json{{"result", Json::object()}, {"error", {{"code", "disabled"}, {"message", "off"}}}},
                                      nullptr, VPNErrorCode::ConfigurationDisabled, "off"},
    AnswerCase{"UnknownCode",         Json{{"error", {{"code", "NOT_FOUND"}, {"message", "m"}}}},
                                      nullptr, VPNErrorCode::ConfigurationUnknown, "m"},
    AnswerCase{"EmptyError",          Json{{"error", Json::object()}},                             nullptr},
    AnswerCase{"ErrorNull",           Json{{"error", nullptr}},                                    nullptr, VPNErrorCode::ConfigurationUnknown, kNoAnswer},
    AnswerCase{"ErrorText",           Json{{"error", "no"}},                                       nullptr, VPNErrorCode::ConfigurationUnknown, kNoAnswer},
    AnswerCase{"CodeNull",            Json{{"error", {{"code", nullptr}}}},                        nullptr, VPNErrorCode::ConfigurationUnknown, kNoAnswer},
    AnswerCase{"MessageNumber",       Json{{"error", {{"code", "internal"}, {"message", 5}}}},     nullptr, VPNErrorCode::ConfigurationUnknown, kNoAnswer},
    AnswerCase{"OtherId",             Json{{"id", 999}, {"result", Json::object()}},               nullptr, VPNErrorCode::ConfigurationUnknown, kNoAnswer},
    AnswerCase{"IdAsText",            Json{{"id", "1"}, {"result", Json::object()}},               nullptr, VPNErrorCode::ConfigurationUnknown, kNoAnswer}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(NetdClient, ReadsStatusEventsAndDropsMalformedOnes)
{
    QTemporaryDir dir;
    // Profiles A to F must be reported; those named "x", numbered or unnamed must not. A status
    // has to be a whole number from 0 to 5, so 6, -1 and the text "3" drop the event. The date is
    // treated more gently: null, text, a fraction or no date at all only leaves it out. The last
    // event carries an id and still has to be read as an event, not as an answer.
    const std::vector<Json> events{
            Json{{"event", "status"}, {"profileId", "A"}, {"status", 3}, {"connectedDate", 1700000000123}},
            Json{{"event", "status"}, {"profileId", "B"}, {"status", 1}, {"connectedDate", nullptr}},
            Json{{"event", "status"}, {"profileId", "C"}, {"status", 2}, {"connectedDate", "yesterday"}},
            Json{{"event", "status"}, {"profileId", "D"}, {"status", 5}, {"connectedDate", 1.5}},
            Json{{"event", "status"}, {"profileId", "E"}, {"status", 0}},
            Json{{"event", "status"}, {"profileId", "x"}, {"status", 6}},
            Json{{"event", "status"}, {"profileId", "x"}, {"status", -1}},
            Json{{"event", "status"}, {"profileId", "x"}, {"status", "3"}},
            Json{{"event", "status"}, {"profileId", 7}, {"status", 3}},
            Json{{"event", "status"}, {"status", 3}},
            Json{{"event", "status"}, {"profileId", "x"}},
            Json{{"event", "other"}, {"profileId", "x"}, {"status", 3}},
            Json{{"event", nullptr}, {"profileId", "x"}, {"status", 3}},
            Json{{"event", "status"}, {"profileId", "F"}, {"status", 4}, {"id", 12}},
    };
    ScriptedNetd daemon(dir.path() + "/netd.sock", eventsThen(events, Json{{"result", Json::object()}}));
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    std::vector<std::string> seen;
    // Connected before the request is made, as the events arrive while ask is turning the loop.
    QObject::connect(&client, &NetdClient::statusEvent,
            [&](const QString& profileId, VPNStatus status, const std::optional<QDateTime>& date) {
                seen.push_back(profileId.toStdString() + " " + vpnStatusName(status) + " "
                        + (date ? std::to_string(date->toMSecsSinceEpoch()) : "-"));
            });
    // A result here also shows that the malformed events neither failed the pending call nor broke
    // the connection.
    EXPECT_TRUE(ask(client, clock).result); // the events come before the answer
    // The exact list is compared, so a wrong order, a repeated event or one that should have been
    // dropped fails the test.
    EXPECT_EQ(seen,
            (std::vector<std::string>{"A connected 1700000000123", "B disconnected -", "C connecting -",
                    "D disconnecting -", "E invalid -", "F reasserting -"}));
}
