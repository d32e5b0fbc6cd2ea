#include "platform/vici/ViciClient.h"

#include <QSignalSpy>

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
using ravix::test::FakeViciServer;
using namespace std::chrono_literals;

namespace {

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
    server.answerDelayMs = 30;
    server.script("first", {response(message({{"n", "1"}}))});
    server.script("second", {response(message({{"n", "2"}}))});
    server.script("third", {response(message({{"n", "3"}}))});

    auto a = client.call("first");
    auto b = client.call("second");
    auto c = client.call("third");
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
    server.script("list-sas",
            {event("list-sa", sa1), event("log", message({{"msg", "noise"}})), event("list-sa", sa2), response({})});

    QSignalSpy spy(&client, &ViciClient::eventReceived);
    const auto collected = blockingWait(client.callCollecting("list-sas", message({{"noblock", "yes"}}), "list-sa"));
    ASSERT_EQ(collected.events.size(), 2u);
    EXPECT_EQ(collected.events[0], sa1);
    EXPECT_EQ(collected.events[1], sa2);
    EXPECT_TRUE(collected.response.isEmpty());
    EXPECT_EQ(spy.count(), 3) << "every event, collected or not, is also dispatched";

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
    QSignalSpy spy(&client, &ViciClient::eventReceived);
    ViciMessage up;
    up.set("up", "yes").section("demo").set("state", "ESTABLISHED");
    server.send(event("ike-updown", up));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy[0][0].toByteArray(), "ike-updown");
    EXPECT_EQ(spy[0][1].value<ViciMessage>(), up);
}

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

TEST_F(ViciClientTest, UnknownCommandAndEventFailButKeepTheConnection)
{
    EXPECT_THROW(blockingWait(client.call("no-such-command")), ViciError);
    EXPECT_THROW(blockingWait(client.registerEvent("no-such-event")), ViciError);
    EXPECT_TRUE(client.isConnected());

    server.script("version", {response(message({{"version", "5.9.8"}}))});
    EXPECT_EQ(blockingWait(client.call("version")).value("version"), QByteArray("5.9.8"));
    server.knowEvent("no-such-event");
    EXPECT_NO_THROW(blockingWait(client.registerEvent("no-such-event"))) << "a failed registration is not counted";
}

TEST_F(ViciClientTest, CheckedCallCarriesCharonsErrorMessage)
{
    server.script("initiate", {response(message({{"success", "no"}, {"errmsg", "CHILD_SA 'demo' not established"}}))});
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
    void (*inject)(FakeViciServer&);
};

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
    auto pending = client.call("stats", {}, 300ms);
    QTimer::singleShot(50, &server, [this] { GetParam().inject(server); });
    EXPECT_THROW(blockingWait(std::move(pending)), ViciError);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(disconnected.count(), 1);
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

TEST(ViciClientConnect, FailsForAMissingSocket)
{
    ViciClient client;
    EXPECT_THROW(blockingWait(client.connectToSocket(QStringLiteral("/nonexistent/charon.vici"), 1s)), ViciError);
    EXPECT_FALSE(client.isConnected());
    EXPECT_THROW(blockingWait(client.call("version")), ViciError);
}

} // namespace
