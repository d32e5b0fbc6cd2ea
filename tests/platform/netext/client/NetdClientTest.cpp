/*
 * Drives NetdClient over real local sockets in temporary folders, with a scripted daemon or a bare
 * QLocalServer at the other end. Two kinds of time are at work: socket traffic moves when the Qt
 * event loop runs, while time-outs and reconnect delays move when a test advances the
 * VirtualClock, so the tests alternate between the two. The first part covers how a single call
 * ends, the second how answers and pushed status events are read. The last part follows a lost
 * connection from the loss, through the attempts to reconnect, to the client's own reading of the
 * statuses afterwards.
 */
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/async/VirtualClock.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderSession.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "tests/support/netd/ScriptedNetd.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

// Runs `task` on the event loop until it ends; returns its error, if any.
template <typename T>
std::optional<VPNError> runToEnd(QCoro::Task<T> task, VirtualClock* clock = nullptr)
{
    std::optional<VPNError> failure;
    bool done = false;
    // The closure needs a name: a lambda coroutine reaches its captures through the closure
    // object, so calling a temporary one would leave them dangling after the first suspension.
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const VPNError& error) {
            failure = error;
        }
        done = true;
    };
    auto running = wrapper();
    // The number of turns is bounded, so a call that doesn't end fails the test below instead of
    // blocking the whole run.
    for (int turn = 0; turn < 200 && !done; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The first turns let the client connect and send its request, and then the clock jumps
        // once by the whole time-out. Without a clock, virtual time stands still and the call has
        // to end through socket traffic alone.
        if (clock && turn == 20)
            clock->advance(NetdClient::kDefaultTimeout);
    }
    // An EXPECT, since the ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_TRUE(done) << "the call hung";
    return failure;
}

} // namespace

TEST(NetdClient, AHungDaemonFailsTheCallAtTheTimeOut)
{
    QTemporaryDir dir;
    QLocalServer hung; // accepts and never answers
    ASSERT_TRUE(hung.listen(dir.path() + "/netd.sock"));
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
    // No clock is passed, so a failure that came from the time-out would show as a hung call here.
    const auto error = runToEnd(client.request("loadAll"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VPNErrorCode::ConfigurationUnknown);
    // The failed call may leave neither its time-out nor a retry waiting on the clock.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST(NetdClient, ADaemonThatClosesTheConnectionFailsThePendingCall)
{
    QTemporaryDir dir;
    QLocalServer server;
    ASSERT_TRUE(server.listen(dir.path() + "/netd.sock"));
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = server.nextPendingConnection();
        // The socket is closed on the first bytes received, so the request has already been sent
        // and its call is waiting when the connection ends.
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->abort(); });
    });
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    // The clock isn't advanced, so the error has to come from the closed connection and not from
    // the time-out.
    const auto error = runToEnd(client.request("loadAll"));
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "the VPN service closed the connection");
}

// --- what the client reads from the daemon: answers and pushed status events -----------------------------

namespace {

// Writes `events`, then `answer` with the request's id where it names none.
ScriptedNetd::Answer eventsThen(std::vector<Json> events, Json answer)
{
    // The handler may run for several requests, so it copies its frames instead of moving them
    // out. The id is filled in on the last frame only, and only if absent: for request 1,
    // {"result":{}} becomes {"result":{},"id":1}, while the wrong ids in OtherId and IdAsText are
    // kept.
    return [events = std::move(events), answer = std::move(answer)](const Json& request) {
        std::vector<Json> frames = events;
        frames.push_back(answer);
        if (!frames.back().contains("id"))
            frames.back()["id"] = request.at("id");
        return frames;
    };
}

// One of the two is set once the call has ended; both stay empty if it hung.
struct Outcome
{
    std::optional<Json> result;
    std::optional<VPNError> error;
};

// Works like runToEnd but keeps the result as well. The clock jumps at turn 20 in any call still
// open, so an answer that the client doesn't accept ends as a time-out error instead of a hang.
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
    // The defaults describe a failing call whose error object names neither a code nor a message,
    // which is what EmptyError expects.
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

// Expected wherever the client can't use an answer: it leaves the call waiting, and the time-out
// ends it.
constexpr const char* kNoAnswer = "the VPN service did not answer in time";

} // namespace

// The table separates three outcomes. A readable error object fails the call at once, even beside
// a result, and its code is matched by exact case: "not_found" gives ConfigurationStale,
// "NOT_FOUND" gives ConfigurationUnknown. An error of the wrong type, or one with a null code or a
// numeric message, counts as no answer. So does an id that doesn't match as a number: the text "1"
// doesn't answer request 1.
TEST_P(NetdClientAnswerTest, ReadsTheResultOrTheError)
{
    const AnswerCase& c = GetParam();
    QTemporaryDir dir;
    ScriptedNetd daemon(dir.path() + "/netd.sock", eventsThen({}, c.answer));
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    const Outcome outcome = ask(client, clock);
    if (c.result) {
        ASSERT_TRUE(outcome.result) << (outcome.error ? outcome.error->what() : "");
        // The dumped text also checks member order, with "b" before "a" as the daemon sent them.
        EXPECT_EQ(outcome.result->dump(), c.result);
    } else {
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code(), c.code);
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
    // The statuses 0 to 5 are taken; 6, -1 and the text "3" drop the event. An unusable date costs
    // the date alone, so C and D still arrive with none. Events to be dropped that carry a text id
    // use "x", so one that slipped through would stand out in the list. F shows that an "id"
    // member doesn't turn an event into an answer.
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
    // Connected before the request is sent, since the events arrive while that call is still
    // running.
    QObject::connect(&client, &NetdClient::statusEvent,
            [&](const QString& profileId, VPNStatus status, const std::optional<QDateTime>& date) {
                seen.push_back(profileId.toStdString() + " " + vpnStatusName(status) + " "
                        + (date ? std::to_string(date->toMSecsSinceEpoch()) : "-"));
            });
    EXPECT_TRUE(ask(client, clock).result); // the events come before the answer
    EXPECT_EQ(seen,
            (std::vector<std::string>{"A connected 1700000000123", "B disconnected -", "C connecting -",
                    "D disconnecting -", "E invalid -", "F reasserting -"}));
}

// --- a lost connection: the known tunnels read as down at once, and the client comes back by itself ------

namespace {

// A daemon with one connected profile "p1" and no IKEv2 profile.
ScriptedNetd::Answer connectedProfile()
{
    // Other operations, such as the "hello" that opens the connection, get an empty result.
    return [](const Json& request) {
        const auto id = request.at("id").get<std::int64_t>();
        Json result = Json::object();
        if (request.at("op") == "loadAll")
            result = Json::parse(R"({"profiles":[{"id":"p1","status":3,"connectedDate":1000}]})");
        else if (request.at("op") == "ikev2.load")
            result = Json::parse(R"({"profile":null,"status":0,"connectedDate":null})");
        return std::vector<Json>{resultFrame(id, result)};
    };
}

// Runs the event loop until `done`, waiting for events (real time, never the virtual clock's).
bool turnUntil(const std::function<bool()>& done, int timeoutMs = 10'000)
{
    // Reports whether the condition came true and leaves the verdict to the caller, so it can also
    // wait out a period in which nothing should happen.
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace

TEST(NetdClient, ALostDaemonShowsTheTunnelDownAtOnceAndItsReturnShowsItUpAgainAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/netd.sock";
    VirtualClock clock;
    NetdClient client(path, clock);
    TunnelProviderSession session(client);
    session.bind("p1");
    std::vector<VPNStatus> seen;
    QObject::connect(&session, &TunnelProviderSession::statusChanged,
            [&] { seen.push_back(session.status()); });
    int lost = 0;
    int restored = 0;
    QObject::connect(&client, &NetdClient::connectionLost, [&] { ++lost; });
    QObject::connect(&client, &NetdClient::connectionRestored, [&] { ++restored; });

    auto netd = std::make_unique<ScriptedNetd>(path, connectedProfile());
    ASSERT_TRUE(netd->listening());
    // A call has to succeed first, because a connection that was never up is neither reported as
    // lost nor retried.
    EXPECT_FALSE(runToEnd(client.request("hello")));
    // Puts the session up by hand with the present time, so that the date 1000 checked at the end
    // can only have come from the returned daemon's answer.
    session.update(VPNStatus::Connected, QDateTime::currentDateTimeUtc());

    netd.reset(); // the daemon dies: its connections close
    ASSERT_TRUE(turnUntil([&] { return lost == 1; }));
    EXPECT_EQ(session.status(), VPNStatus::Disconnected) << "at the loss itself, before any time passed";
    EXPECT_TRUE(client.isReconnecting());

    // Gone for 10 s: every attempt of the back-off (after 0.25, 0.75, 1.75, 3.75 and 7.75 s) finds nobody,
    // and the next would come only at 15.75 s.
    const auto goneAt = clock.now();
    // Goes in steps with the event loop run in between, so that a failed attempt can finish and
    // set its next delay before the clock moves on. The delays double from 0.25 s, which puts the
    // sixth attempt at 0.25 + 0.5 + 1 + 2 + 4 + 8 = 15.75 s.
    for (int second = 0; second < 10; ++second) {
        clock.advance(1s);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(restored, 0);
    ASSERT_TRUE(client.isReconnecting());

    // Back: its socket appears in the folder, and the client is there without waiting for the clock.
    netd = std::make_unique<ScriptedNetd>(path, connectedProfile());
    ASSERT_TRUE(turnUntil([&] { return session.status() == VPNStatus::Connected; }))
            << "the status was not read again";
    // The clock still stands at 10 s, so the folder's change brought the client back and not the
    // attempt due at 15.75 s.
    EXPECT_EQ(clock.now() - goneAt, 10s);
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(client.isReconnecting());
    // The new daemon's log starts empty, so these two requests are the ones the client sent by
    // itself to read the statuses again, the tunnel profiles before the IKEv2 profile.
    ASSERT_EQ(netd->requests.size(), 2u);
    EXPECT_NE(netd->requests[0].find("\"loadAll\""), std::string::npos);
    EXPECT_NE(netd->requests[1].find("\"ikev2.load\""), std::string::npos);
    // One entry per change: a repeated report or a passing state during the reconnection would add
    // another.
    EXPECT_EQ(seen, (std::vector{VPNStatus::Connected, VPNStatus::Disconnected, VPNStatus::Connected}));
    ASSERT_TRUE(session.connectedDate());
    EXPECT_EQ(session.connectedDate()->toMSecsSinceEpoch(), 1000);
}

// The daemon comes back with the tunnel still connecting, and it connects while the client reads the
// statuses again: the event, sent after the profiles' answer, is newer than what that answer said.
TEST(NetdClient, AStatusEventDuringTheReadAgainIsNotUndoneByTheRead)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/netd.sock";
    VirtualClock clock;
    NetdClient client(path, clock);
    TunnelProviderSession session(client);
    session.bind("p1");
    int lost = 0;
    bool readAgain = false; // the IKEv2 profile's status, the read's last
    QObject::connect(&client, &NetdClient::connectionLost, [&] { ++lost; });
    QObject::connect(&client, &NetdClient::statusEvent,
            [&](const QString& profileId, VPNStatus, const auto&) {
                // Latches, so later events for other profiles can't reset it.
                readAgain = readAgain || profileId == QString::fromLatin1(kIKEv2ProfileId);
            });

    auto netd = std::make_unique<ScriptedNetd>(path, connectedProfile());
    ASSERT_TRUE(netd->listening());
    EXPECT_FALSE(runToEnd(client.request("hello")));
    netd.reset();
    // The loss has to be seen before a new daemon takes the same path, so that the reconnection
    // finds the second script.
    ASSERT_TRUE(turnUntil([&] { return lost == 1; }));

    // The "loadAll" answer says connecting (2). The event saying connected (3) is written on the
    // next request, ahead of the IKEv2 answer, so it falls between the two reads. A client that
    // held back the profiles' statuses until both answers were in would put 2 over 3 here.
    netd = std::make_unique<ScriptedNetd>(path, [](const Json& request) {
        const auto id = request.at("id").get<std::int64_t>();
        if (request.at("op") == "loadAll")
            return std::vector<Json>{resultFrame(id,
                    Json::parse(R"({"profiles":[{"id":"p1","status":2,"connectedDate":null}]})"))};
        return std::vector<Json>{
                Json{{"event", "status"}, {"profileId", "p1"}, {"status", 3}, {"connectedDate", 2000}},
                resultFrame(id, Json::parse(R"({"profile":null,"status":0,"connectedDate":null})"))};
    });
    // The status may be checked only after the whole read is over; earlier, a late overwrite by
    // the "loadAll" answer could go unnoticed.
    ASSERT_TRUE(turnUntil([&] { return readAgain; }));
    EXPECT_EQ(session.status(), VPNStatus::Connected);
    ASSERT_TRUE(session.connectedDate());
    EXPECT_EQ(session.connectedDate()->toMSecsSinceEpoch(), 2000);
}

TEST(NetdClient, WhereTheSocketsFolderIsNotWatchedAnAttemptComesEverySecond)
{
    QTemporaryDir dir;
    // A folder of its own below the temporary one, so it can be removed and made again while the
    // path stays the same.
    const QString folder = dir.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/netd.sock";
    VirtualClock clock;
    NetdClient client(path, clock);
    int restored = 0;
    QObject::connect(&client, &NetdClient::connectionRestored, [&] { ++restored; });
    auto netd = std::make_unique<ScriptedNetd>(path, connectedProfile());
    EXPECT_FALSE(runToEnd(client.request("hello")));

    netd.reset();
    // The folder goes only once the client is reconnecting, so that it is the running reconnection
    // that loses its watch.
    ASSERT_TRUE(turnUntil([&] { return client.isReconnecting(); }));
    ASSERT_TRUE(QDir(folder).removeRecursively()); // the watch goes with the folder
    // Lets the removal be handled before a folder of the same name appears again.
    QCoreApplication::processEvents();
    ASSERT_TRUE(QDir().mkpath(folder));

    // Attempts after 0.25 s, then 0.5 s more, then every second.
    for (int second = 0; second < 10; ++second) {
        // The delay stops growing at one second here. With the watched folder's doubling, the next
        // attempt after these 10 s would be due at 15.75 s.
        clock.advance(1s);
        QCoreApplication::processEvents();
    }
    netd = std::make_unique<ScriptedNetd>(path, connectedProfile());
    // The result is ignored because nothing should happen: these are 300 ms of real time with the
    // clock standing still, in which only a watch could bring the client back.
    turnUntil([&] { return restored > 0; }, 300); // a watch would see the socket at once
    EXPECT_EQ(restored, 0) << "the folder is not watched any more";
    // One more second reaches the next timed attempt, which now finds the daemon listening.
    clock.advance(1s);
    EXPECT_TRUE(turnUntil([&] { return restored == 1; })) << "no attempt within a second";
}

TEST(NetdClient, AConnectionThatWasNeverUpIsNotRetried)
{
    QTemporaryDir dir;
    VirtualClock clock;
    NetdClient client(dir.path() + "/absent.sock", clock);
    int lost = 0;
    QObject::connect(&client, &NetdClient::connectionLost, [&] { ++lost; });
    // The failure goes to the caller and nothing else: no loss is signalled and no reconnection
    // starts.
    EXPECT_TRUE(runToEnd(client.request("loadAll")));
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(client.isReconnecting());
    // A retry would show as a sleep waiting on the clock.
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

} // namespace ravix::test
