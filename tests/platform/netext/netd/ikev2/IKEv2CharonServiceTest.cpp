/*
 * Drives the IKEv2 service against a fake charon that records the packets it gets and sends
 * scripted answers and events. A request enters through handle() with a user id, an operation and
 * JSON, and turns into charon commands; blockingWait runs its coroutine to the end. Status flows
 * the other way, from events the test sends, and arrives only while the event loop runs, hence the
 * many qWaitFor calls. Tests that are not about a lost peer let the pending answers drain before
 * the service is destroyed. The config tests need no server and check the load-conn request and
 * the SA's mapping to a status directly.
 */
#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QSslCertificate>

#include "platform/async/BlockingWait.h"
#include "platform/netext/netd/ikev2/IKEv2CharonConfig.h"
#include "platform/netext/netd/ikev2/IKEv2CharonService.h"
#include "tests/support/IKEv2ServiceFixtures.h"

namespace ravix::test {
namespace {

using namespace platform;
using Packet = ViciPacket;
using Type = ViciPacketType;

// Makes the request carry encap=yes; default options leave that key out.
IKEv2CharonOptions encapsulated()
{
    IKEv2CharonOptions options;
    options.forceEncapsulation = true;
    return options;
}

using test::makeProfile;

// charon reports the member's IKE SA established with its child installed (the child's up event), and
// lists it so when asked; `remoteHost`, where given, is the server's address the SA names.
void reportEstablished(test::FakeViciServer& vici, const char* remoteHost = nullptr)
{
    // The names carry the user id 1000, so this helper speaks for that member only.
    ViciMessage child;
    child.set("state", "INSTALLED");
    ViciMessage sa;
    sa.set("state", "ESTABLISHED");
    sa.set("established", "3");
    if (remoteHost)
        sa.set("remote-host", remoteHost);
    sa.section("child-sas").setSection("ravix-ikev2-1000-1", child);
    ViciMessage listed;
    listed.setSection("ravix-ikev2-1000", sa);
    // Scripted before the event goes out, as the event may make the service list the SAs at once.
    // A listing is a list-sa event for each SA and then an empty response that closes it.
    vici.script("list-sas", {Packet{Type::Event, "list-sa", listed}, Packet{Type::CmdResponse, {}, {}}});
    // The event carries the same SA as the listing, with the up flag beside its section; a down
    // event has no such flag.
    ViciMessage up;
    up.set("up", "yes");
    up.setSection("ravix-ikev2-1000", sa);
    vici.send(Packet{Type::Event, "child-updown", up});
}

TEST(IKEv2CharonConfigTest, TheConnectionIsPinnedToTheServersCertificate)
{
    const IKEv2Profile profile = makeProfile();
    // The name "c" is used twice in the request: for the connection and for the child inside it.
    const ViciMessage request = ikev2LoadConnRequest("c", profile, encapsulated());
    const ViciMessage* conn = request.findSection("c");
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->value("version"), QByteArray("2"));
    EXPECT_EQ(conn->list("remote_addrs"), QList<QByteArray>{"198.51.100.1"});
    EXPECT_EQ(conn->list("vips"), QList<QByteArray>{"0.0.0.0"});
    EXPECT_EQ(conn->value("encap"), QByteArray("yes"));
    EXPECT_EQ(conn->value("dpd_delay"), QByteArray("10s"));
    const ViciMessage* local = conn->findSection("local");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->value("auth"), QByteArray("eap-mschapv2"));
    EXPECT_EQ(local->value("eap_id"), QByteArray("alice"));
    const ViciMessage* remote = conn->findSection("remote");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->value("auth"), QByteArray("pubkey"));
    EXPECT_EQ(remote->value("id"), QByteArray("198.51.100.1"));
    // The profile's certificate is the only one listed, so the server has to prove itself with
    // that one and not with just any certificate for its address.
    EXPECT_EQ(remote->list("certs"), QList<QByteArray>{profile.protocolConfiguration->serverCertificate});
    const ViciMessage* children = conn->findSection("children");
    ASSERT_TRUE(children && children->findSection("c"));
    // The child takes in the whole of IPv4 and no IPv6; IPv6 is dealt with by the service's
    // blockIPv6 hook.
    EXPECT_EQ(children->findSection("c")->list("remote_ts"), QList<QByteArray>{"0.0.0.0/0"});
    // After a dead peer the connection is cleared, so a tunnel the member started does not come
    // back by itself. On demand the action is restart.
    EXPECT_EQ(children->findSection("c")->value("dpd_action"), QByteArray("clear"));
    EXPECT_EQ(children->findSection("c")->value("close_action"), QByteArray("none"));

    const ViciMessage onDemand = ikev2LoadConnRequest("c", makeProfile(true), {});
    EXPECT_EQ(onDemand.findSection("c")->findSection("children")->findSection("c")->value("dpd_action"),
            QByteArray("restart"));
    // Without forced encapsulation the key is absent, not set to "no".
    EXPECT_FALSE(onDemand.findSection("c")->value("encap"));
}

TEST(IKEv2CharonServiceEventTest, StatusEventsToExactBytes)
{
    // The date goes out in milliseconds, so the 123 at the end must survive. Without a date the
    // member is still there, as null.
    EXPECT_EQ(IKEv2CharonService::statusEvent(VPNStatus::Connected,
                      QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC))
                      .dump(),
            R"({"event":"status","profileId":"ikev2","status":3,"connectedDate":1700000000123})");
    EXPECT_EQ(IKEv2CharonService::statusEvent(VPNStatus::Disconnecting, std::nullopt).dump(),
            R"({"event":"status","profileId":"ikev2","status":5,"connectedDate":null})");
}

TEST(IKEv2CharonConfigTest, RefusesProfilesWithoutWhatAConnectionNeeds)
{
    // Every row starts again from a complete profile and spoils one thing, so the error can only
    // come from that one.
    std::vector<std::pair<const char*, IKEv2Profile>> rows;
    IKEv2Profile p = makeProfile();
    p.protocolConfiguration->serverCertificate.clear();
    rows.emplace_back("no certificate: nothing to trust", p);
    p = makeProfile();
    p.protocolConfiguration->serverCertificate = "garbage";
    rows.emplace_back("a certificate that does not parse", p);
    p = makeProfile();
    p.protocolConfiguration->username.reset();
    rows.emplace_back("no user", p);
    p = makeProfile();
    p.protocolConfiguration->serverAddress.clear();
    rows.emplace_back("no server", p);
    p = makeProfile();
    p.protocolConfiguration.reset();
    rows.emplace_back("no protocol", p);
    for (const auto& [name, profile] : rows)
        EXPECT_THROW(ikev2LoadConnRequest("c", profile, {}), WireError) << name;
}

TEST(IKEv2CharonConfigTest, StatusFollowsTheSaAndItsChild)
{
    // The time is passed in and not read from the clock, which makes the connect date exact: 42
    // seconds established gives now minus 42.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    auto sa = [](const char* state, const char* childState) {
        ViciMessage message;
        message.set("state", state);
        message.set("established", "42");
        // A null childState leaves out the child-sas section altogether, as for an SA that has no
        // child yet.
        if (childState) {
            ViciMessage child;
            child.set("state", childState);
            message.section("child-sas").setSection("c-1", child);
        }
        return message;
    };
    // No SA at all is the plain disconnected state, with no date.
    EXPECT_EQ(ikev2StateFromSa(nullptr, now), (IKEv2SaState{VPNStatus::Disconnected, std::nullopt}));
    const ViciMessage connecting = sa("CONNECTING", nullptr);
    EXPECT_EQ(ikev2StateFromSa(&connecting, now).status, VPNStatus::Connecting);
    // An established IKE SA carries no traffic until its child is installed, so this still counts
    // as connecting.
    const ViciMessage noChild = sa("ESTABLISHED", "INSTALLING");
    EXPECT_EQ(ikev2StateFromSa(&noChild, now).status, VPNStatus::Connecting);
    const ViciMessage up = sa("ESTABLISHED", "INSTALLED");
    EXPECT_EQ(ikev2StateFromSa(&up, now), (IKEv2SaState{VPNStatus::Connected, now.addSecs(-42)}));
    // The SA's own state wins over its child's: the child is still installed, but the SA is on its
    // way out.
    const ViciMessage deleting = sa("DELETING", "INSTALLED");
    EXPECT_EQ(ikev2StateFromSa(&deleting, now).status, VPNStatus::Disconnecting);
}

// Gives each test a fake charon that accepts what it is asked and a service connected to it, with
// helpers that read the recorded commands back.
class IKEv2CharonServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { test::scriptAcceptingCharon(vici); }

    // A call the service made last (a refresh after an event) gets its answer before the service
    // goes, so that no coroutine of it is left waiting.
    void TearDown() override
    {
        for (int round = 0; round < 3; ++round) { // an answer can bring a next call (an unregistration)
            std::ignore = QTest::qWaitFor([this] { return vici.pendingAnswers() == 0; }, 5000);
            // Gives the service time to send a follow-up call, so that the next round's count can
            // see it.
            QTest::qWait(20);
        }
    }

    // Runs the event loop until the request has ended. An error of the service comes out here as
    // an exception, which the EXPECT_THROW checks rely on.
    Json call(const std::string& op, Json arguments = Json::object())
    {
        return blockingWait(service.handle(kUid, op, std::move(arguments)));
    }

    // Only command requests count. Event registrations are packets of another type and are left
    // out, so the expected lists hold just what acts on a connection or a secret.
    std::vector<QByteArray> commands() const
    {
        std::vector<QByteArray> names;
        for (const auto& packet : vici.received)
            if (packet.type == Type::CmdRequest)
                names.push_back(packet.name);
        return names;
    }

    // Searches from the newest packet back. The result points into vici.received, so read it
    // before more packets come in.
    const Packet* lastCommand(const QByteArray& name) const
    {
        for (auto it = vici.received.rbegin(); it != vici.received.rend(); ++it)
            if (it->type == Type::CmdRequest && it->name == name)
                return &*it;
        return nullptr;
    }

    // charon reports the member's SA up, then down (a peer's delete): the status follows each.
    void reportUpThenDown()
    {
        reportEstablished(vici);
        // Waits for the up to arrive before the down is sent, so both changes are really seen.
        // These ASSERTs leave only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.status(kUid) == VPNStatus::Connected; }, 5000));
        ViciMessage down;
        down.setSection("ravix-ikev2-1000", ViciMessage().set("state", "DELETING"));
        vici.send(Packet{Type::Event, "ike-updown", down});
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.status(kUid) == VPNStatus::Disconnected; }, 5000));
    }

    // Has to match the 1000 in the SA names that the events carry.
    static constexpr uid_t kUid = 1000;
    // Declared before the service: the service needs its path when built, and is destroyed first,
    // while its peer still exists.
    test::FakeViciServer vici;
    IKEv2CharonService service{vici.path(), encapsulated()};
};

TEST_F(IKEv2CharonServiceTest, StartLoadsTheSecretInMemoryAndStopTakesItOut)
{
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    EXPECT_TRUE(commands().empty()); // a profile without on demand is only kept
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnected);

    call("ikev2.start", Json{{"password", "pa ss w0rd"}});
    // The connection and the secret go in before initiate, which needs both of them in charon.
    EXPECT_EQ(commands(), (std::vector<QByteArray>{"load-conn", "load-shared", "initiate"}));
    const Packet* shared = lastCommand("load-shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->message.value("type"), QByteArray("EAP"));
    // The password must arrive unchanged, spaces included.
    EXPECT_EQ(shared->message.value("data"), QByteArray("pa ss w0rd"));
    // The secret is tied to the profile's user name, the same alice that the connection gives as
    // eap_id.
    EXPECT_EQ(shared->message.list("owners"), QList<QByteArray>{"alice"});
    EXPECT_EQ(service.status(kUid), VPNStatus::Connecting);

    call("ikev2.stop");
    // Kept in a variable because commands() returns a new vector on each call, and both iterators
    // below must come from the same one.
    const auto afterStop = commands();
    // Skips the three commands of the start. The tunnel is taken down first, and only then does
    // its secret go.
    EXPECT_EQ(std::vector<QByteArray>(afterStop.begin() + 3, afterStop.end()),
            (std::vector<QByteArray>{"terminate", "unload-shared"}));
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnected);

    call("ikev2.remove");
    EXPECT_EQ(commands().back(), QByteArray("unload-conn"));
    // With the profile removed the status is Invalid, where a stopped but saved profile says
    // Disconnected.
    EXPECT_EQ(call("ikev2.load")["profile"], Json(nullptr));
    EXPECT_EQ(call("ikev2.load")["status"], static_cast<int>(VPNStatus::Invalid));
}

TEST_F(IKEv2CharonServiceTest, ResultsCarryTheProfileAndItsStatusToExactBytes)
{
    EXPECT_EQ(call("ikev2.load").dump(), R"({"profile":null,"status":0,"connectedDate":null})");
    const std::string saved =
            R"({"profile":)" + makeProfile().toJson().dump() + R"(,"status":1,"connectedDate":null})";
    EXPECT_EQ(call("ikev2.save", Json{{"profile", makeProfile().toJson()}}).dump(), saved);
    // load takes no notice of arguments it has no use for: the number 5 as a profile neither fails
    // nor changes the saved one.
    EXPECT_EQ(call("ikev2.load", Json{{"password", "pw"}, {"profile", 5}}).dump(), saved);
    IKEv2Profile disabled = makeProfile();
    disabled.isEnabled = false;
    call("ikev2.save", Json{{"profile", disabled.toJson()}});
    // Only an absent profile is invalid here; a disabled one says disconnected.
    EXPECT_EQ(call("ikev2.load").dump(),
            R"({"profile":)" + disabled.toJson().dump() + R"(,"status":1,"connectedDate":null})");
    EXPECT_EQ(call("ikev2.remove").dump(), "{}");
    EXPECT_EQ(call("ikev2.load").dump(), R"({"profile":null,"status":0,"connectedDate":null})");
}

TEST_F(IKEv2CharonServiceTest, StartIsRefusedWithoutAUsableProfileOrPassword)
{
    // Four refusals in turn: nothing saved, a disabled profile, no password, and a profile without
    // a certificate, which save itself turns down.
    EXPECT_THROW(call("ikev2.start", Json{{"password", "x"}}), WireError); // nothing saved
    IKEv2Profile disabled = makeProfile();
    disabled.isEnabled = false;
    call("ikev2.save", Json{{"profile", disabled.toJson()}});
    EXPECT_THROW(call("ikev2.start", Json{{"password", "x"}}), WireError);
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    EXPECT_THROW(call("ikev2.start"), WireError);
    IKEv2Profile unpinned = makeProfile();
    unpinned.protocolConfiguration->serverCertificate.clear();
    EXPECT_THROW(call("ikev2.save", Json{{"profile", unpinned.toJson()}}), WireError);
    // The refusals come before any command, so charon holds nothing that would have to be taken
    // out again.
    EXPECT_TRUE(commands().empty());
}

TEST_F(IKEv2CharonServiceTest, AnOnDemandProfileStartsWhenSavedWithItsPassword)
{
    call("ikev2.save", Json{{"profile", makeProfile(true).toJson()}, {"password", "pw"}});
    // Saving runs the same three commands as an explicit start, in the same order.
    EXPECT_EQ(commands(), (std::vector<QByteArray>{"load-conn", "load-shared", "initiate"}));
}

TEST_F(IKEv2CharonServiceTest, ADownEventDisconnectsAndAnUpEventReadsTheSa)
{
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    call("ikev2.start", Json{{"password", "pw"}});
    // Set up after the start, so it counts the changes of the up and the down and not the one to
    // Connecting.
    QSignalSpy changes(&service, &IKEv2CharonService::statusChanged);
    ASSERT_NO_FATAL_FAILURE(reportUpThenDown());
    EXPECT_GE(changes.size(), 2);
}

// A connection down for good takes its secret out of charon at once, before any stop: charon finds a secret
// by the user it is for, whatever the connection. On demand charon tries again with it: it stays there.
TEST_F(IKEv2CharonServiceTest, ADownEventTakesTheSecretOutUnlessCharonTriesAgainOnDemand)
{
    for (const bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "on demand" : "started by the member");
        if (onDemand)
            call("ikev2.save", Json{{"profile", makeProfile(true).toJson()}, {"password", "pw"}});
        else {
            call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
            call("ikev2.start", Json{{"password", "pw"}});
        }
        // Marks where this round's commands begin, as the fake keeps those of the earlier round
        // too.
        const std::size_t before = commands().size();
        ASSERT_NO_FATAL_FAILURE(reportUpThenDown());
        // The stop's calls queue behind whatever the down event made.
        call("ikev2.stop");
        const auto all = commands();
        const auto from = all.begin() + static_cast<std::ptrdiff_t>(before);
        // Counts only up to the stop's terminate. The stop takes the secret out as well, but after
        // its terminate, so one found before it must come from the down event.
        EXPECT_EQ(std::count(from, std::find(from, all.end(), "terminate"), "unload-shared"),
                onDemand ? 0 : 1);
    }
}

// While another member's on-demand connection keeps its secret in charon (down, and tried again), a start
// for the same user is refused: charon could answer it with that secret. Another user's goes ahead.
TEST_F(IKEv2CharonServiceTest, AStartForAUserWhoseSecretAnotherMembersOnDemandConnectionKeepsIsRefused)
{
    call("ikev2.save", Json{{"profile", makeProfile(true).toJson()}, {"password", "pw"}});
    // Leaves the first member disconnected, so the refusal below can't be due to a running tunnel;
    // what remains is the secret in charon.
    ASSERT_NO_FATAL_FAILURE(reportUpThenDown());

    constexpr uid_t kOther = 1001;
    const auto other = [&](const std::string& op, Json arguments) {
        return blockingWait(service.handle(kOther, op, std::move(arguments)));
    };
    other("ikev2.save", Json{{"profile", makeProfile().toJson()}}); // the same user, alice
    const std::size_t before = commands().size();
    EXPECT_THROW(other("ikev2.start", Json{{"password", "theirs"}}), WireError);
    EXPECT_EQ(commands().size(), before) << "nothing of it reached charon";

    // Differs from the refused profile in the user name alone, which shows that the name is what
    // decides.
    IKEv2Profile bob = makeProfile();
    bob.protocolConfiguration->username = "bob";
    other("ikev2.save", Json{{"profile", bob.toJson()}});
    EXPECT_NO_THROW(other("ikev2.start", Json{{"password", "theirs"}}));
    const auto all = commands();
    // Searches only the commands after the mark, as the first member's own initiate stands before
    // it.
    EXPECT_NE(std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), "initiate"), all.end());
}

// charon reports a peer's delete of the IKE SA before its child's end: the child's late news of that SA keeps
// the tunnel disconnected, and a new SA is read as ever.
TEST_F(IKEv2CharonServiceTest, AChildsEndReportedAfterItsSaIsStale)
{
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    call("ikev2.start", Json{{"password", "pw"}});
    // The unique id tells one SA from the next under the same connection name: 7 is the one that
    // ends, 8 the new one.
    const auto sa = [](const char* id, const char* state, const char* childState) {
        ViciMessage child;
        child.set("state", childState);
        ViciMessage message;
        message.set("uniqueid", id);
        message.set("state", state);
        message.set("established", "3");
        message.section("child-sas").setSection("ravix-ikev2-1000-" + QByteArray(id), child);
        return ViciMessage().setSection("ravix-ikev2-1000", message);
    };
    const auto event = [&](const char* name, bool up, ViciMessage message) {
        if (up)
            message.set("up", "yes");
        vici.send(Packet{Type::Event, name, message});
    };
    // The listing is empty, so Connected has to come from the SA inside the event itself.
    vici.script("list-sas", {Packet{Type::CmdResponse, {}, {}}});
    event("child-updown", true, sa("7", "ESTABLISHED", "INSTALLED"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.status(kUid) == VPNStatus::Connected; }, 5000));

    // Starts to record only now, so the first Connected is not in the list.
    std::vector<VPNStatus> seen;
    QObject::connect(&service, &IKEv2CharonService::statusChanged, &service,
            [&](uid_t, VPNStatus status) { seen.push_back(status); });
    // SA 7 going gives Disconnected, the late news of its child must give nothing, and SA 8 gives
    // Connected. Taking the child's news for a live SA would add a status between the two.
    event("ike-updown", false, sa("7", "DELETING", "INSTALLED"));
    event("child-updown", false, sa("7", "DELETING", "DELETED"));
    event("child-updown", true, sa("8", "ESTABLISHED", "INSTALLED"));
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return seen.size() >= 2 && seen.back() == VPNStatus::Connected; }, 5000));
    // The exact list matters: a stray status in between would get past a check of the last one
    // alone.
    EXPECT_EQ(seen, (std::vector<VPNStatus>{VPNStatus::Disconnected, VPNStatus::Connected}));
}

TEST_F(IKEv2CharonServiceTest, AStopSaysDisconnectedOnlyOnceTheSecretIsOutOfCharon)
{
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
    call("ikev2.start", Json{{"password", "pw"}});
    // charon reports the SA down (and a late "up" of its child) before it answers the terminate; the
    // secret's removal is answered only when the test says so.
    ViciMessage child;
    child.set("state", "INSTALLED");
    ViciMessage sa;
    sa.set("state", "ESTABLISHED");
    sa.section("child-sas").setSection("ravix-ikev2-1000-1", child);
    ViciMessage up;
    up.set("up", "yes");
    up.setSection("ravix-ikev2-1000", sa);
    ViciMessage down;
    down.setSection("ravix-ikev2-1000", ViciMessage().set("state", "DELETING"));
    // Used twice: as the scripted answer to the terminate, and later sent by hand as the answer to
    // the held unload-shared.
    const Packet ok{Type::CmdResponse, {}, ViciMessage().set("success", "yes")};
    // Both events come before the answer, so the service meets them while the stop is still under
    // way. Neither may show as a status of its own.
    vici.script("terminate",
            {Packet{Type::Event, "child-updown", up}, Packet{Type::Event, "ike-updown", down}, ok});
    vici.neverAnswer("unload-shared");
    std::vector<VPNStatus> seen;
    QObject::connect(&service, &IKEv2CharonService::statusChanged, &service,
            [&](uid_t, VPNStatus status) { seen.push_back(status); });

    // Not waited for here: the stop has to hang on the secret's removal while the test looks at
    // the status.
    auto stop = service.handle(kUid, "ikev2.stop", Json::object());
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastCommand("unload-shared") != nullptr; }, 5000));
    // Gives a premature Disconnected time to show up, if there were one.
    QTest::qWait(50);
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnecting) << "the secret is still in charon";
    EXPECT_EQ(seen, std::vector<VPNStatus>{VPNStatus::Disconnecting});

    // The answer that was held back; only now may the stop end and report Disconnected.
    vici.send(ok);
    blockingWait(stop);
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnected);
    EXPECT_EQ(seen, (std::vector<VPNStatus>{VPNStatus::Disconnecting, VPNStatus::Disconnected}));
    // The terminate waits for the SA to go (-1 would answer at once and leave its down event for later).
    const Packet* terminate = lastCommand("terminate");
    ASSERT_TRUE(terminate);
    // A missing timeout reads as -1 and fails the check too.
    EXPECT_GT(terminate->message.value("timeout").value_or("-1").toLongLong(), 0);
}

// One tunnel at a time: a start that still waits for charon already holds off another member's start,
// and only until it ends.
TEST_F(IKEv2CharonServiceTest, AnotherMembersStartIsRefusedWhileAStartWaitsForCharon)
{
    constexpr uid_t kOther = 1001;
    const Json profile{{"profile", makeProfile().toJson()}};
    const Json password{{"password", "pw"}};
    // Counts the load-conn commands of both members, so 1 means that just the first start has
    // reached charon.
    const auto loadConns = [this] {
        const auto names = commands();
        return std::count(names.begin(), names.end(), QByteArray("load-conn"));
    };
    call("ikev2.save", profile);
    blockingWait(service.handle(kOther, "ikev2.save", profile));
    // Holds for the rest of the test, so both starts stop at load-conn until the test sends an
    // answer by hand.
    vici.neverAnswer("load-conn");

    auto first = service.handle(kUid, "ikev2.start", password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loadConns() == 1; }, 5000));
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnected) << "no status yet tells that it runs";
    // Written out and not as EXPECT_THROW, to check the code and the text as well: the member
    // should learn that another tunnel is the reason.
    try {
        blockingWait(service.handle(kOther, "ikev2.start", password));
        ADD_FAILURE() << "started beside a start under way";
    } catch (const WireError& error) {
        EXPECT_EQ(error.code(), WireErrorCode::ProviderFailed);
        EXPECT_EQ(std::string(error.what()), "another member's tunnel is running");
    }
    EXPECT_EQ(loadConns(), 1) << "the refused start reached charon";

    // charon refuses the first: it ends, and the other member's start is taken.
    vici.send(Packet{Type::CmdResponse, {}, ViciMessage().set("success", "no").set("errmsg", "no")});
    EXPECT_THROW(blockingWait(first), WireError);
    // The first start failed and did not connect, so this shows that the hold is let go on the
    // error path too.
    auto second = service.handle(kOther, "ikev2.start", password);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loadConns() == 2; }, 5000));
    // Only load-conn is answered by hand; the commands after it get the scripted answers, so the
    // start runs on to Connecting.
    vici.send(Packet{Type::CmdResponse, {}, ViciMessage().set("success", "yes")});
    blockingWait(second);
    EXPECT_EQ(service.status(kOther), VPNStatus::Connecting);
}

// charon killed during a tunnel: the tunnel is down, IPv6 is no longer held back, and a stop ends at once.
TEST(IKEv2CharonGoneTest, TheTunnelIsDownAndAStopEndsWithoutCharon)
{
    // On the heap, so that the test can destroy it in the middle while the service lives on.
    auto vici = std::make_unique<test::FakeViciServer>();
    test::scriptAcceptingCharon(*vici);
    // Declared before the service, because the hook writes to it for as long as the service may
    // call it.
    std::vector<bool> ipv6Blocks;
    IKEv2CharonHooks hooks;
    hooks.blockIPv6 = [&](bool blocked, const std::vector<std::string>&) { ipv6Blocks.push_back(blocked); };
    IKEv2CharonService service{vici->path(), encapsulated(), hooks};
    constexpr uid_t kUid = 1000;
    blockingWait(service.handle(kUid, "ikev2.save", Json{{"profile", makeProfile().toJson()}}));
    blockingWait(service.handle(kUid, "ikev2.start", Json{{"password", "pw"}}));
    EXPECT_TRUE(ipv6Blocks.empty()) << "blocked before the tunnel was up";

    reportEstablished(*vici);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.status(kUid) == VPNStatus::Connected; }, 5000));
    // The block goes in once the tunnel is up, and once only; the check before the event showed
    // none during the start.
    EXPECT_EQ(ipv6Blocks, std::vector<bool>{true});
    std::ignore = QTest::qWaitFor([&] { return vici->pendingAnswers() == 0; }, 5000);

    QSignalSpy changes(&service, &IKEv2CharonService::statusChanged);
    vici.reset(); // kill -9: the socket closes and nobody listens any more
    ASSERT_TRUE(changes.wait(5000)) << "charon's death went unnoticed";
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnected);
    // Exactly one block and one release: charon's death must not leave IPv6 blocked with no tunnel
    // up.
    EXPECT_EQ(ipv6Blocks, (std::vector<bool>{true, false}));

    // With nobody left to answer a terminate, the stop has to end by itself, without an error.
    EXPECT_NO_THROW(blockingWait(service.handle(kUid, "ikev2.stop", Json::object())));
    EXPECT_EQ(service.status(kUid), VPNStatus::Disconnected);
    // The calls the death failed end (their resumptions are posted) while the service still lives.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// The IPv6 block goes in beside a tunnel to a server reached over IPv6 as well, and lets out the tunnel's
// own packets to that server's address only: the one netd gave charon, or the one charon resolved the
// given name to (the SA's remote host).
TEST(IKEv2CharonIPv6BlockTest, ExemptsOnlyTheServerCharonTalksTo)
{
    // The address as the profile gives it, the address the SA reports, and the servers expected to
    // be let out of the block.
    struct Row
    {
        const char* serverAddress;
        const char* remoteHost;
        std::vector<std::string> exempt;
    };
    // An IPv4 server needs no exemption from an IPv6 block, whether given as an address or found
    // from a name. In the third row both spellings mean the same address, so it must be listed
    // once, in the short form, and not twice.
    const Row rows[] = {
            {"198.51.100.1", "198.51.100.1", {}},
            {"2001:db8:5::1", "2001:db8:5::1", {"2001:db8:5::1"}},
            {"2001:DB8:5:0::1", "2001:db8:5::1", {"2001:db8:5::1"}},
            {"vpn.example.test", "2001:db8:5::7", {"2001:db8:5::7"}},
            {"vpn.example.test", "198.51.100.1", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.serverAddress) + " at " + row.remoteHost);
        test::FakeViciServer vici;
        test::scriptAcceptingCharon(vici);
        // Declared inside the loop and before the service, so each row counts only its own calls
        // and the hook's target outlives the service.
        std::vector<std::pair<bool, std::vector<std::string>>> blocks;
        IKEv2CharonHooks hooks;
        hooks.blockIPv6 = [&](bool blocked, const std::vector<std::string>& servers) {
            blocks.emplace_back(blocked, servers);
        };
        IKEv2CharonService service{vici.path(), encapsulated(), hooks};
        constexpr uid_t kUid = 1000;
        IKEv2Profile profile = makeProfile();
        profile.protocolConfiguration->serverAddress = row.serverAddress;
        blockingWait(service.handle(kUid, "ikev2.save", Json{{"profile", profile.toJson()}}));
        blockingWait(service.handle(kUid, "ikev2.start", Json{{"password", "pw"}}));

        reportEstablished(vici, row.remoteHost);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.status(kUid) == VPNStatus::Connected; }, 5000));
        std::ignore = QTest::qWaitFor([&] { return vici.pendingAnswers() == 0; }, 5000);
        // The event and the listing both name the same SA, and still the hook may be called only
        // once.
        ASSERT_EQ(blocks.size(), 1u) << "the block went in more than once";
        EXPECT_TRUE(blocks.front().first);
        EXPECT_EQ(blocks.front().second, row.exempt);
    }
}

// ravix-netd goes while a request still waits for charon: the request ends once the event loop runs,
// with WireError or without, and never goes on with the destroyed service.
struct PendingRequest
{
    const char* name;
    const char* silentCall; // charon never answers it
    bool running;           // the tunnel was started first
    QCoro::Task<> (*start)(IKEv2CharonService&);
};

// gtest finds this by its name and prints a failing case by its label and not as raw bytes.
void PrintTo(const PendingRequest& c, std::ostream* os)
{
    *os << c.name;
}

// Drops the JSON result so that all the cases share one task type. The operation and arguments are
// taken by value, as the coroutine outlives the call that started it; the service is used only to
// make the call and not after the wait.
QCoro::Task<> request(IKEv2CharonService& service, std::string op, Json arguments)
{
    co_await service.handle(1000, std::move(op), std::move(arguments));
}

class IKEv2CharonServiceGone : public ::testing::TestWithParam<PendingRequest>
{
};

// Brings the request to the point where it waits for the silent call, destroys the service, then
// runs the event loop until the request has ended.
TEST_P(IKEv2CharonServiceGone, APendingRequestEndsWithoutTheService)
{
    const PendingRequest& pending = GetParam();
    test::FakeViciServer vici;
    test::scriptAcceptingCharon(vici);
    auto service = std::make_unique<IKEv2CharonService>(vici.path(), encapsulated());
    blockingWait(service->handle(1000, "ikev2.save", Json{{"profile", makeProfile().toJson()}}));
    if (pending.running)
        blockingWait(service->handle(1000, "ikev2.start", Json{{"password", "pw"}}));
    // Lets the earlier calls finish first, so that the request under test is the one left without
    // an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vici.pendingAnswers() == 0; }, 5000));
    vici.neverAnswer(pending.silentCall);
    auto task = pending.start(*service);
    ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Matches any type of packet, because one case hangs on the registration for an
                // event, which is not a command request.
                return std::any_of(vici.received.begin(), vici.received.end(),
                        [&](const Packet& packet) { return packet.name == pending.silentCall; });
            },
            5000));
    // The task is still suspended inside the service's code here, so what it does when resumed
    // must not touch the service's members.
    service.reset();
    try {
        // Either ending passes, a result or a WireError. Another exception, a crash or a wait
        // without end does not.
        blockingWait(task);
    } catch (const WireError&) {
        // ended with an error: as good as an answer
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Requests, IKEv2CharonServiceGone, testing::Values(
    PendingRequest{"StartWaitingForCharonsEvents", "ike-updown", false, [](IKEv2CharonService& s) {
        // The event's name is the silent call here, so the start is held at its registration for
        // charon's events, before any command for the connection.
        return request(s, "ikev2.start", Json{{"password", "pw"}});
    }},
    PendingRequest{"StartWaitingForTheConnection", "load-conn", false, [](IKEv2CharonService& s) {
        return request(s, "ikev2.start", Json{{"password", "pw"}});
    }},
    PendingRequest{"StopWaitingForTheTerminate", "terminate", true, [](IKEv2CharonService& s) {
        return request(s, "ikev2.stop", Json::object());
    }},
    PendingRequest{"SaveOfADisabledProfileWaitingForItsStop", "terminate", true, [](IKEv2CharonService& s) {
        // Saving a disabled profile over a running one has to stop the tunnel first, so the save
        // waits for the terminate.
        IKEv2Profile disabled = makeProfile();
        disabled.isEnabled = false;
        return request(s, "ikev2.save", Json{{"profile", disabled.toJson()}});
    }},
    PendingRequest{"ShutdownWaitingForTheSecretsRemoval", "unload-shared", true, [](IKEv2CharonService& s) {
        // Here the terminate is answered and the secret's removal is not, so the shutdown is cut
        // off one step later than the stop above.
        return s.shutdown();
    }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
