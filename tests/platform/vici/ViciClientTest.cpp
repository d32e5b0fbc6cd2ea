/*
 * Tests the vici client against a scripted server, and against bare sockets for connects that
 * cannot succeed. A test first tells the server how to answer a command or which events it knows,
 * then issues client calls, waits for their tasks, and compares both the results and the packets
 * the server recorded. The parameterised suites cover broken connections, unreachable sockets and
 * clients destroyed with work pending, where each task must end with ViciError. Scripting has to
 * precede the call it serves.
 */
#include "platform/vici/ViciClient.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/vici/ViciError.h"
#include "tests/support/FakeViciServer.h"

using ravix::platform::blockingWait;
using ravix::platform::ViciClient;
using ravix::platform::ViciError;
using ravix::platform::ViciMessage;
using ravix::platform::ViciPacket;
using ravix::platform::ViciPacketType;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

// Builds a flat message; the pairs are added in the order given, which matters where whole
// messages are compared.
ViciMessage message(std::initializer_list<std::pair<QByteArray, QByteArray>> values)
{
    ViciMessage m;
    for (const auto& [key, value] : values)
        m.set(key, value);
    return m;
}

ViciPacket response(ViciMessage m)
{
    return ViciPacket{ViciPacketType::CmdResponse, {}, std::move(m)};
}

ViciPacket event(const QByteArray& name, ViciMessage m)
{
    return ViciPacket{ViciPacketType::Event, name, std::move(m)};
}

// The server is declared before the client, so it is constructed first and destroyed last, and the
// client has a peer for its whole life. Connecting sends no packet of its own: tests count the
// received packets from zero.
class ViciClientTest : public testing::Test
{
protected:
    void SetUp() override { blockingWait(client.connectToSocket(server.path(), 5s)); }

    FakeViciServer server;
    ViciClient client;
};

TEST_F(ViciClientTest, CommandGetsItsResponse)
{
    server.script("version", {response(message({{"daemon", "charon"}, {"version", "5.9.8"}}))});
    const ViciMessage reply = blockingWait(client.call("version"));
    EXPECT_EQ(reply.value("version"), QByteArray("5.9.8"));

    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].type, ViciPacketType::CmdRequest);
    EXPECT_EQ(server.received[0].name, "version");
    EXPECT_TRUE(server.received[0].message.isEmpty());
}

// Compares the recorded message with the request as a whole, so a lost list, a changed order or a
// value cut at a space would show.
TEST_F(ViciClientTest, RequestMessageGoesOutWhole)
{
    server.script("load-shared", {response(message({{"success", "yes"}}))});
    ViciMessage request;
    request.set("type", "EAP").set("data", "pa ss w0rd").setList("owners", {"alice"});
    blockingWait(client.callChecked("load-shared", request));
    ASSERT_EQ(server.received.size(), 1u);
    EXPECT_EQ(server.received[0].message, request);
}

TEST_F(ViciClientTest, SendsOneCommandAtATimeInOrder)
{
    // The delay leaves a window in which a client that did not queue would send its second request
    // before the first answer.
    server.answerDelayMs = 30;
    server.script("first", {response(message({{"n", "1"}}))});
    server.script("second", {response(message({{"n", "2"}}))});
    server.script("third", {response(message({{"n", "3"}}))});

    auto a = client.call("first");
    auto b = client.call("second");
    auto c = client.call("third");
    // The last task is awaited first on purpose. Its answer can only come after the other two,
    // whose results must then still be held by their own tasks: 3 arrives first here, then 1 and 2
    // are read.
    EXPECT_EQ(blockingWait(std::move(c)).value("n"), QByteArray("3"));
    EXPECT_EQ(blockingWait(std::move(a)).value("n"), QByteArray("1"));
    EXPECT_EQ(blockingWait(std::move(b)).value("n"), QByteArray("2"));

    EXPECT_EQ(server.maxOutstanding, 1) << "a second request went out before the first was answered";
    ASSERT_EQ(server.received.size(), 3u);
    EXPECT_EQ(server.received[0].name, "first");
    EXPECT_EQ(server.received[1].name, "second");
    EXPECT_EQ(server.received[2].name, "third");
}

TEST_F(ViciClientTest, EventsDuringACommandAreCollectedAndDispatched)
{
    ViciMessage sa1;
    sa1.section("demo").set("state", "ESTABLISHED");
    ViciMessage sa2;
    sa2.section("other").set("state", "CONNECTING");
    server.knowEvent("list-sa");
    server.knowEvent("log");
    // Three events precede the final response, but only the two named list-sa belong to the
    // collected result. The log event in between checks that the filter goes by name and that
    // dispatching does not depend on it.
    server.script("list-sas",
            {event("list-sa", sa1), event("log", message({{"msg", "noise"}})), event("list-sa", sa2),
                    response({})});

    QSignalSpy spy(&client, &ViciClient::eventReceived);
    const auto collected =
            blockingWait(client.callCollecting("list-sas", message({{"noblock", "yes"}}), "list-sa"));
    ASSERT_EQ(collected.events.size(), 2u);
    EXPECT_EQ(collected.events[0], sa1);
    EXPECT_EQ(collected.events[1], sa2);
    EXPECT_TRUE(collected.response.isEmpty());
    EXPECT_EQ(spy.count(), 3) << "every event, collected or not, is also dispatched";

    // The collecting call wraps the command in its own registration: register, request,
    // unregister. The registration must come first, or events sent right after the request could
    // be missed.
    ASSERT_EQ(server.received.size(), 3u);
    EXPECT_EQ(server.received[0].type, ViciPacketType::EventRegister);
    EXPECT_EQ(server.received[0].name, "list-sa");
    EXPECT_EQ(server.received[1].type, ViciPacketType::CmdRequest);
    EXPECT_EQ(server.received[2].type, ViciPacketType::EventUnregister);
}

TEST_F(ViciClientTest, UnsolicitedEventsReachSubscribers)
{
    server.knowEvent("ike-updown");
    blockingWait(client.registerEvent("ike-updown"));
    // The spy starts after the registration, so the first entry it holds is the event sent below.
    QSignalSpy spy(&client, &ViciClient::eventReceived);
    ViciMessage up;
    up.set("up", "yes").section("demo").set("state", "ESTABLISHED");
    server.send(event("ike-updown", up));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy[0][0].toByteArray(), "ike-updown");
    EXPECT_EQ(spy[0][1].value<ViciMessage>(), up);
}

// Only the first registration and the last removal of a name reach the server. The count goes 1,
// 2, 1, 0, so packets go out at the first and the fourth step, and the server sees one and then
// two in all.
TEST_F(ViciClientTest, RegistrationsAreCountedPerEvent)
{
    server.knowEvent("child-updown");
    blockingWait(client.registerEvent("child-updown"));
    blockingWait(client.registerEvent("child-updown"));
    blockingWait(client.unregisterEvent("child-updown"));
    EXPECT_EQ(server.received.size(), 1u) << "still one registration left";
    blockingWait(client.unregisterEvent("child-updown"));
    ASSERT_EQ(server.received.size(), 2u);
    EXPECT_EQ(server.received[1].type, ViciPacketType::EventUnregister);
}

// A refusal is a regular answer from the server, unlike the faults further down, so the exchange
// stays in step and the same connection serves the calls that follow.
TEST_F(ViciClientTest, UnknownCommandAndEventFailButKeepTheConnection)
{
    EXPECT_THROW(blockingWait(client.call("no-such-command")), ViciError);
    EXPECT_THROW(blockingWait(client.registerEvent("no-such-event")), ViciError);
    EXPECT_TRUE(client.isConnected());

    server.script("version", {response(message({{"version", "5.9.8"}}))});
    EXPECT_EQ(blockingWait(client.call("version")).value("version"), QByteArray("5.9.8"));
    server.knowEvent("no-such-event");
    EXPECT_NO_THROW(blockingWait(client.registerEvent("no-such-event")))
            << "a failed registration is not counted";
}

TEST_F(ViciClientTest, CheckedCallCarriesCharonsErrorMessage)
{
    server.script("initiate",
            {response(message({{"success", "no"}, {"errmsg", "CHILD_SA 'demo' not established"}}))});
    // A plain throw check would not do, since the text matters: the server's errmsg has to be
    // found inside what the exception says.
    try {
        blockingWait(client.callChecked("initiate", message({{"child", "demo"}})));
        FAIL() << "no error";
    } catch (const ViciError& error) {
        EXPECT_NE(std::string(error.what()).find("CHILD_SA 'demo' not established"), std::string::npos);
    }
}

// Faults after which the connection cannot be trusted: the pending command fails, the client
// reports the disconnection once, and later calls fail at once.
struct FaultCase
{
    const char* name;
    // Runs while a command is waiting for its answer. The malformed bytes announce a body of one
    // byte whose type 09 is unknown; the oversized ones announce 2147483647 bytes, which must be
    // refused from the length alone, as no body follows.
    void (*inject)(FakeViciServer&);
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViciClientFault : public ViciClientTest, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(ViciClientFault, FailsPendingCommandAndDisconnects)
{
    server.neverAnswer("stats");
    QSignalSpy disconnected(&client, &ViciClient::disconnected);
    // The short limit is itself the fault in the NoAnswerInTime case, which injects nothing. The
    // others inject after 50 ms, when the command is already pending and well before the 300 ms
    // run out.
    auto pending = client.call("stats", {}, 300ms);
    QTimer::singleShot(50, &server, [this] { GetParam().inject(server); });
    EXPECT_THROW(blockingWait(std::move(pending)), ViciError);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(disconnected.count(), 1);
    // This call is made after the disconnection and gets no limit of its own; it must fail without
    // a server to answer it.
    EXPECT_THROW(blockingWait(client.call("version")), ViciError);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, ViciClientFault, testing::Values(
    FaultCase{"NoAnswerInTime",     [](FakeViciServer&) {}},
    FaultCase{"ServerClosed",       [](FakeViciServer& s) { s.closeClient(); }},
    FaultCase{"MalformedPacket",    [](FakeViciServer& s) { s.sendRaw(QByteArray::fromHex("0000000109")); }},
    FaultCase{"OversizedSegment",   [](FakeViciServer& s) { s.sendRaw(QByteArray::fromHex("7fffffff")); }},
    FaultCase{"UnexpectedConfirm",  [](FakeViciServer& s) { s.send({ViciPacketType::EventConfirm, {}, {}}); }},
    FaultCase{"RequestFromServer",  [](FakeViciServer& s) { s.send({ViciPacketType::CmdRequest, "x", {}}); }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A unix socket file with a bare listening socket behind it that never accepts.
class BareListener
{
public:
    BareListener()
        : m_path(m_dir.filePath(QStringLiteral("charon.vici")))
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = this->address();
        // A socket file appears with bind(), yet connects are taken only after listen(). The
        // backlog of 0 still admits one waiting connection on Linux, which fillBacklog() uses up.
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                || ::listen(m_listener, 0) != 0)
            ADD_FAILURE() << "cannot listen on " << m_path.toStdString() << ": " << std::strerror(errno);
    }
    ~BareListener()
    {
        closeListener();
        if (m_filler >= 0)
            ::close(m_filler);
    }

    QString path() const { return m_path; }

    // One connection takes the backlog's only place, so that the next connect stays pending.
    void fillBacklog()
    {
        // The descriptor stays open until the destructor; closing it earlier would not be the
        // state the pending connect is meant to meet. This connect succeeds although nothing ever
        // accepts it.
        m_filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = this->address();
        if (::connect(m_filler, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot fill the backlog: " << std::strerror(errno);
    }

    // The listener goes and its socket file stays, as when charon is killed.
    void closeListener()
    {
        // The member is set to -1 as it is closed, so a test may call this and the destructor may
        // call it again without closing a descriptor twice.
        if (m_listener >= 0)
            ::close(std::exchange(m_listener, -1));
    }

private:
    sockaddr_un address() const
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(m_path);
        // At most one byte less than the field is copied, so the zeroed last byte always ends the
        // path.
        std::memcpy(address.sun_path, bytes.constData(),
                std::min<size_t>(bytes.size(), sizeof address.sun_path - 1));
        return address;
    }

    // Must stay ahead of the path, which the constructor derives from it; members are initialised
    // in the order of declaration.
    QTemporaryDir m_dir;
    QString m_path;
    int m_listener = -1;
    int m_filler = -1;
};

// A socket that cannot be connected to fails the connect at once, whatever the time-out: these
// connects wait far longer than the test may run.
struct UnreachableCase
{
    const char* name;
    // Returns the path to connect to. A case either alters the listener and gives its path, or
    // ignores it and uses a name in the empty folder.
    QString (*prepare)(BareListener&, QTemporaryDir&);
};

void PrintTo(const UnreachableCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViciClientUnreachable : public testing::TestWithParam<UnreachableCase>
{
};

TEST_P(ViciClientUnreachable, ConnectFailsAtOnce)
{
    BareListener listener;
    QTemporaryDir dir;
    const QString path = GetParam().prepare(listener, dir);
    ViciClient client;
    QSignalSpy disconnected(&client, &ViciClient::disconnected);
    EXPECT_THROW(blockingWait(client.connectToSocket(path, 1h)), ViciError);
    EXPECT_FALSE(client.isConnected());
    EXPECT_THROW(blockingWait(client.call("version")), ViciError);
    // The signal reports the loss of a connection, so a connect that never succeeded must not
    // raise it.
    EXPECT_EQ(disconnected.count(), 0) << "never connected";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sockets, ViciClientUnreachable, testing::Values(
    UnreachableCase{"MissingSocket", [](BareListener&, QTemporaryDir& dir) { return dir.filePath("charon.vici"); }},
    UnreachableCase{"ListenerGone",  [](BareListener& l, QTemporaryDir&) { l.closeListener(); return l.path(); }},
    UnreachableCase{"NotASocket",    [](BareListener&, QTemporaryDir& dir) {
        QFile file(dir.filePath("charon.vici"));
        // Opening for writing creates an empty regular file, which is all the case needs: the path
        // exists, but no socket is behind it. The result is discarded explicitly to satisfy the
        // compiler.
        std::ignore = file.open(QIODevice::WriteOnly);
        return file.fileName();
    }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A listener that answers no connect (its backlog is full) keeps the connect pending; whatever ends
// the client's connection ends the connect too.
TEST(ViciClientConnect, PendingConnectEndsWhenTheClientDisconnectsOrGoes)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "client destroyed" : "disconnectFromSocket()");
        BareListener listener;
        listener.fillBacklog();
        auto client = std::make_unique<ViciClient>();
        // The task is kept outside the client so that it can still be awaited after the client is
        // destroyed.
        auto connecting = client->connectToSocket(listener.path(), 1h);
        // Gives the event loop a turn in which a connect that fails or completes at once would
        // show; only then does the check for a pending task mean anything.
        QCoreApplication::processEvents();
        ASSERT_FALSE(connecting.isReady()) << "the connect did not wait for the listener";
        if (destroy)
            client.reset();
        else
            client->disconnectFromSocket();
        EXPECT_THROW(blockingWait(connecting), ViciError);
        // In the destroying round the pointer is empty and there is no client left to ask.
        if (client) {
            EXPECT_FALSE(client->isConnected());
        }
    }
}

// Work still pending when the client is destroyed ends with ViciError once the event loop runs; none
// of it resumes into the destroyed client or waits for ever. The connection either still waits for
// charon's answer, or has just failed, so that the failed calls' resumptions are still queued.
struct PendingWork
{
    const char* name;
    // Names the last packet that gets out, not the last call made. In the Command case the version
    // call stays queued behind the unanswered stats, so stats is the one to wait for.
    QByteArray lastPacket; // pending once the server has this packet
    std::vector<QCoro::Task<>> (*start)(ViciClient&, FakeViciServer&);
};

void PrintTo(const PendingWork& c, std::ostream* os)
{
    *os << c.name;
}

// Gives tasks of different result types one common type, so they fit in a single vector. The task
// is taken by value and lives in this coroutine's frame; an exception from it passes on to whoever
// awaits the wrapper.
template <typename T>
QCoro::Task<> discardResult(QCoro::Task<T> task)
{
    co_await task;
}

// Moves from each argument, lvalues included, and keeps the given order, as the fold over the
// comma runs from left to right.
std::vector<QCoro::Task<>> tasks(auto&&... pending)
{
    std::vector<QCoro::Task<>> all;
    (all.push_back(discardResult(std::move(pending))), ...);
    return all;
}

class ViciClientGone : public testing::TestWithParam<std::tuple<PendingWork, bool>>
{
};

TEST_P(ViciClientGone, PendingWorkEndsWithAnError)
{
    const PendingWork& work = std::get<0>(GetParam());
    const bool connectionFailedFirst = std::get<1>(GetParam());
    FakeViciServer server;
    auto client = std::make_unique<ViciClient>();
    blockingWait(client->connectToSocket(server.path(), 5s));
    auto pending = work.start(*client, server);
    // Without this wait the client might be destroyed before its request had left, and the test
    // would not reach the state it is about.
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::any_of(server.received.begin(), server.received.end(),
                        [&](const ViciPacket& packet) { return packet.name == work.lastPacket; });
            },
            5000));
    // The client is destroyed directly afterwards with no turn of the event loop in between, so
    // resumptions queued by the disconnection are still outstanding at that moment.
    if (connectionFailedFirst)
        client->disconnectFromSocket();
    client.reset();
    // Awaiting runs the event loop, which is where a resumption into the destroyed client would
    // happen. Every task has to throw, queued calls as well as sent ones.
    for (auto& task : pending)
        EXPECT_THROW(blockingWait(task), ViciError);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Work, ViciClientGone, testing::Combine(testing::Values(
    PendingWork{"Command", "stats", [](ViciClient& c, FakeViciServer& s) {
        // The second call never reaches the server: it waits for the first one's answer, so the
        // case covers both a sent and a queued command.
        s.neverAnswer("stats");
        return tasks(c.call("stats"), c.callChecked("version"));
    }},
    PendingWork{"CollectingCommand", "list-sas", [](ViciClient& c, FakeViciServer& s) {
        // The event must be known, or the registration before the command would be refused and
        // list-sas would never go out.
        s.knowEvent("list-sa");
        s.neverAnswer("list-sas");
        return tasks(c.callCollecting("list-sas", {}, "list-sa"));
    }},
    PendingWork{"Registration", "ike-updown", [](ViciClient& c, FakeViciServer& s) {
        // Here the silence applies to an event name, which leaves the registration itself without
        // its confirmation.
        s.neverAnswer("ike-updown");
        return tasks(c.registerEvent("ike-updown"));
    }}),
    testing::Bool()),
    [](const auto& info) {
        // Each kind of work runs twice, giving names such as Command and CommandAfterAFault;
        // without the suffix the two would clash.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AfterAFault" : "");
    });
// clang-format on

} // namespace
} // namespace ravix::test
