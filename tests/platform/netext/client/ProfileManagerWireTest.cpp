/*
 * Pins the exact request bytes that the packet tunnel's and IKEv2's profile managers send, and how
 * they read profiles, statuses, dates and messages out of the answers. A fixture connects a real
 * NetdClient to a scripted daemon that looks up its answer by operation, so a test sets an answer,
 * makes a blocking call and then compares the manager's state or the daemon's request log. Both
 * managers share one table of status cases, though the status sits inside the profile for one and
 * next to it for the other. The last test sets its own frame order, to decide between an answer
 * and the events around it.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "tests/support/netd/ScriptedNetd.h"

using namespace ravix::platform;

// What the app's profile managers write to ravix-netd and how they read its answers.

namespace ravix::test {
namespace {

// Serves requests that give the caller nothing to wait on, such as a stop. The condition is tested
// once more at the end, so one that comes true in the last turn still counts.
bool waitUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Used both as an answer and as the expected request text, so the order of members and the
// explicit nulls and falses matter byte for byte.
constexpr const char* kTunnelProfile =
        R"({"id":"P","localizedDescription":"SUB-1","isEnabled":true,"isOnDemandEnabled":true,)"
        R"("onDemandRules":[{"action":"connect","interfaceTypeMatch":0}],)"
        R"("protocolConfiguration":{"serverAddress":"203.0.113.5","username":null,"providerBundleIdentifier":"b",)"
        R"("providerConfiguration":{"subID":"SUB-1"},"disconnectOnSleep":false,"includeAllNetworks":false,)"
        R"("excludeLocalNetworks":false}})";

// Byte fields travel as base64: the reference "ref" set in the test below is written as "cmVm".
// Unlike the tunnel profile, this one carries no id.
constexpr const char* kIKEv2Profile =
        R"({"localizedDescription":"SUB-1","isEnabled":true,"isOnDemandEnabled":false,"onDemandRules":[],)"
        R"("protocolConfiguration":{"serverAddress":"198.51.100.1","remoteIdentifier":"198.51.100.1",)"
        R"("username":"alice","passwordReference":"cmVm","serverCertificate":"MAM=","disconnectOnSleep":false,)"
        R"("deadPeerDetectionRate":3,"authenticationMethod":0,"useExtendedAuthentication":true}})";

// The tunnel profile's answer with `status` members added.
Json tunnelAnswer(const Json& status)
{
    // The status members go inside the profile object here. IKEv2 answers carry them one level up,
    // beside "profile".
    Json profile = Json::parse(kTunnelProfile);
    for (const auto& [key, value] : status.items())
        profile[key] = value;
    return profile;
}

std::string dateText(const std::optional<QDateTime>& date)
{
    return date ? std::to_string(date->toMSecsSinceEpoch()) : "-";
}

struct StatusCase
{
    Json members;     // the status members of an answer
    VPNStatus status; // as read
    const char* date; // as read, in milliseconds; "-": none
};

// How the status members of a profile answer read, for the packet tunnel's and IKEv2's managers alike.
const std::vector<StatusCase>& statusCases()
{
    // Built once and returned by reference, so callers may index it repeatedly. The large numbers
    // are chosen for what a narrowing cast would make of them: 4294967299 is 2^32 + 3 and would
    // wrap to 3, connected, in 32 bits; 18446744073709551615 is 2^64 - 1 and would become -1 as a
    // signed 64-bit date. The value true converts to 1, disconnected. A bad date leaves the status
    // standing.
    static const std::vector<StatusCase> cases{
            {Json::object(), VPNStatus::Invalid, "-"},
            {Json{{"status", 3}, {"connectedDate", 1700000000123}}, VPNStatus::Connected, "1700000000123"},
            {Json{{"status", 4}, {"connectedDate", nullptr}}, VPNStatus::Reasserting, "-"},
            {Json{{"status", 5}, {"connectedDate", "yesterday"}}, VPNStatus::Disconnecting, "-"},
            {Json{{"status", 3}, {"connectedDate", 1.5}}, VPNStatus::Connected, "-"},
            {Json{{"status", 6}}, VPNStatus::Invalid, "-"},
            {Json{{"status", -1}}, VPNStatus::Invalid, "-"},
            {Json{{"status", 2.7}}, VPNStatus::Connecting, "-"}, // a fraction is cut off
            {Json{{"status", true}}, VPNStatus::Disconnected, "-"},
            // These failed the whole answer with a library exception, or wrapped.
            {Json{{"status", nullptr}}, VPNStatus::Invalid, "-"},
            {Json{{"status", "3"}}, VPNStatus::Invalid, "-"},
            {Json{{"status", Json::array({3})}}, VPNStatus::Invalid, "-"},
            {Json{{"status", 4294967299}}, VPNStatus::Invalid, "-"},
            {Json{{"status", 3}, {"connectedDate", 18446744073709551615u}}, VPNStatus::Connected, "-"},
    };
    return cases;
}

// The order of the members matters. They are built from top to bottom, so the folder and the
// answers exist before the daemon that uses them, and the client is destroyed before the daemon it
// talks to.
class ProfileManagerWireTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    std::map<std::string, Json> results; // by op; {} for the others
    // The answer is looked up when a request arrives, so a test can change `results` between two
    // calls on the same connection.
    ScriptedNetd daemon{dir.filePath("netd.sock"), [this](const Json& request) {
                            const auto result = results.find(request.at("op").get<std::string>());
                            return std::vector<Json>{resultFrame(request.at("id").get<std::int64_t>(),
                                    result == results.end() ? Json::object() : result->second)};
                        }};
    NetdClient client{dir.filePath("netd.sock")};
};

} // namespace

TEST_F(ProfileManagerWireTest, TheTunnelManagerWritesEachRequestToExactBytes)
{
    // The answer carries the id "P", which the manager takes over; the requests after the save
    // name the profile by it.
    results["save"] = Json{{"profile", tunnelAnswer(Json{{"status", 1}, {"connectedDate", nullptr}})}};
    results["load"] = results["save"];
    results["message"] = Json{{"data", "b2s="}};
    TunnelProviderManager manager(client);
    manager.setLocalizedDescription("SUB-1");
    manager.setEnabled(true);
    manager.setOnDemandRules({OnDemandRule{}});
    manager.setOnDemandEnabled(true);
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.providerBundleIdentifier = "b";
    protocol.providerConfiguration = Json{{"subID", "SUB-1"}};
    manager.setProtocolConfiguration(protocol);

    // The save comes first because its answer supplies the id for the calls that follow.
    blockingWait(manager.saveToPreferences());
    EXPECT_EQ(manager.connection().status(), VPNStatus::Disconnected);
    blockingWait(manager.loadFromPreferences());
    blockingWait(manager.connection().startVPNTunnel());
    // The length 10 is given because the message starts with a zero byte, at which a plain C
    // string would end. The bytes are the zero, 0xff and the eight characters of "status" with its
    // quotes.
    EXPECT_EQ(blockingWait(manager.connection().sendProviderMessage(QByteArray("\x00\xff\"status\"", 10))),
            QByteArray("ok"));
    manager.connection().stopVPNTunnel();
    // Stopping returns nothing to wait for, so the log is watched until save, load, start, message
    // and stop have arrived. This also fixes the place of the remove that follows.
    ASSERT_TRUE(waitUntil([&] { return daemon.requests.size() == 5; }));
    blockingWait(manager.removeFromPreferences());

    // An answer without its profile fails the call as any other unreadable answer.
    results["save"] = Json{{"profiles", Json::array()}};
    EXPECT_THROW(blockingWait(manager.saveToPreferences()), VPNError);
    results.erase("save");
    // Takes the failed save, the seventh request, off the log, which leaves the six compared
    // below.
    daemon.requests.pop_back();

    std::string newProfile = kTunnelProfile;
    // The first save goes out before an answer has given the manager its id, so its bytes differ
    // from kTunnelProfile in that member. The 8 is the length of the replaced text, quotes
    // included.
    newProfile.replace(newProfile.find(R"("id":"P")"), 8, R"("id":"")");
    // The arguments come first, then "id" and "op". The ids count up from 1 over the client's
    // connection, so an extra or missing request would shift the later ones.
    EXPECT_EQ(daemon.requests,
            (std::vector<std::string>{
                    R"({"profile":)" + newProfile + R"(,"id":1,"op":"save"})",
                    R"({"profileId":"P","id":2,"op":"load"})",
                    R"({"profileId":"P","id":3,"op":"start"})",
                    R"({"profileId":"P","data":"AP8ic3RhdHVzIg==","id":4,"op":"message"})",
                    R"({"profileId":"P","id":5,"op":"stop"})",
                    R"({"profileId":"P","id":6,"op":"remove"})",
            }));
}

TEST_F(ProfileManagerWireTest, TheTunnelManagerReadsTheProvidersAnswerToAMessage)
{
    struct Case
    {
        Json result;
        std::optional<QByteArray> answer;
    };
    // An answer with no bytes in it and no answer at all are different results. Data that is null,
    // missing, of the wrong type or not valid base64 gives no answer, and none of these may fail
    // the call.
    const std::vector<Case> cases{
            {Json{{"data", "b2s="}}, QByteArray("ok")}, {Json{{"data", ""}}, QByteArray()},
            {Json{{"data", nullptr}}, std::nullopt}, {Json::object(), std::nullopt},
            {Json{{"data", 3}}, std::nullopt},
            {Json{{"data", "not base64!"}}, std::nullopt}, // failed the call with a bare wire error
    };
    results["save"] = Json{{"profile", tunnelAnswer(Json::object())}};
    TunnelProviderManager manager(client);
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    manager.setProtocolConfiguration(protocol);
    // The save gives the manager the profile id under which its messages are sent.
    blockingWait(manager.saveToPreferences());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump());
        results["message"] = c.result;
        std::optional<QByteArray> answer;
        // The assignment is inside the macro, so the value is kept while an exception fails the
        // test with the case named by the trace.
        ASSERT_NO_THROW(answer = blockingWait(manager.connection().sendProviderMessage("status")));
        // Presence is compared separately, because the comparison of bytes below is skipped when
        // either side has none.
        EXPECT_EQ(answer.has_value(), c.answer.has_value());
        if (answer && c.answer)
            EXPECT_EQ(*answer, *c.answer);
    }
}

TEST_F(ProfileManagerWireTest, TheTunnelManagerReadsTheStatusBesideTheProfile)
{
    Json profiles = Json::array();
    // One profile per status case in a single answer, so an unreadable status in one of them may
    // not spoil its neighbours.
    for (const StatusCase& c : statusCases())
        profiles.push_back(tunnelAnswer(c.members));
    results["loadAll"] = Json{{"profiles", profiles}};
    const auto managers = blockingWait(TunnelProviderManager::loadAllFromPreferences(client));
    // Has to hold before the loop, which pairs managers and cases by index.
    ASSERT_EQ(managers.size(), statusCases().size());
    for (std::size_t i = 0; i < managers.size(); ++i) {
        const StatusCase& c = statusCases()[i];
        const TunnelProviderSession& session = managers[i]->connection();
        EXPECT_EQ(session.status(), c.status) << c.members.dump();
        // The session keeps a date only while connected, reasserting or disconnecting.
        EXPECT_EQ(dateText(session.connectedDate()), c.date) << c.members.dump();
        EXPECT_EQ(managers[i]->localizedDescription(), "SUB-1");
    }

    // The list as the app has always taken it: null is none, an object's values are the list.
    results["loadAll"] = Json{{"profiles", nullptr}};
    EXPECT_TRUE(blockingWait(TunnelProviderManager::loadAllFromPreferences(client)).empty());
    // The key "a" plays no part; the profile behind it is read as a one-element list would be.
    results["loadAll"] = Json{{"profiles", {{"a", tunnelAnswer(Json{{"status", 3}})}}}};
    const auto fromObject = blockingWait(TunnelProviderManager::loadAllFromPreferences(client));
    ASSERT_EQ(fromObject.size(), 1u);
    EXPECT_EQ(fromObject[0]->connection().status(), VPNStatus::Connected);
    // A missing "profiles" is an error although a null one is an empty list, and an entry that
    // isn't an object fails the whole call instead of being left out.
    for (const Json& unreadable : {Json::object(), Json{{"profiles", Json::array({5})}}}) {
        results["loadAll"] = unreadable;
        EXPECT_THROW(blockingWait(TunnelProviderManager::loadAllFromPreferences(client)), VPNError)
                << unreadable.dump();
    }
}

TEST_F(ProfileManagerWireTest, TheIKEv2ManagerWritesEachRequestToExactBytes)
{
    IKEv2NetdManager manager(client);
    // No answer is set for "ikev2.load", so the first load gets an empty result and the manager
    // starts without a profile.
    results["ikev2.save"] =
            Json{{"profile", Json::parse(kIKEv2Profile)}, {"status", 1}, {"connectedDate", nullptr}};
    blockingWait(manager.loadFromPreferences());
    IKEv2Protocol protocol;
    protocol.serverAddress = "198.51.100.1";
    protocol.remoteIdentifier = "198.51.100.1";
    protocol.username = "alice";
    protocol.passwordReference = "ref";
    protocol.serverCertificate = QByteArray("\x30\x03", 2);
    protocol.deadPeerDetectionRate = IKEv2DeadPeerDetectionRate::High;
    protocol.useExtendedAuthentication = true;
    manager.setProtocolConfiguration(protocol);
    manager.setLocalizedDescription("SUB-1");
    manager.setEnabled(true);
    blockingWait(manager.saveToPreferences()); // no keychain: no password
    EXPECT_EQ(manager.status(), VPNStatus::Disconnected);
    // Fails before anything is sent: in the log below the second save, id 3, directly follows the
    // first one, id 2.
    EXPECT_THROW(blockingWait(manager.startVPNTunnel()), VPNError);

    // The reference is taken by value, so it lives in the coroutine's frame for as long as the
    // coroutine does. Any reference other than "ref" resolves to no password.
    manager.setPasswordResolver([](QByteArray reference) -> QCoro::Task<std::optional<QByteArray>> {
        co_return reference == "ref" ? std::optional<QByteArray>("pw \"1\"") : std::nullopt;
    });
    // The same profile is saved again, now that its reference can be resolved, and this request
    // carries the password.
    blockingWait(manager.saveToPreferences());
    blockingWait(manager.startVPNTunnel());
    manager.stopVPNTunnel();
    // Load, two saves, start and stop make five; the stop again has no result to wait for.
    ASSERT_TRUE(waitUntil([&] { return daemon.requests.size() == 5; }));
    blockingWait(manager.removeFromPreferences());

    // The described form of the arguments may show that a password is set, but not what it is.
    EXPECT_EQ(ravix::json::describe(IKEv2PasswordArguments{"pw"}),
            "IKEv2PasswordArguments(password: Optional(<redacted>))");
    // The password comes before the profile and its quotes are escaped. It is left out altogether
    // in the first save instead of being written as null.
    EXPECT_EQ(daemon.requests,
            (std::vector<std::string>{
                    R"({"id":1,"op":"ikev2.load"})",
                    R"({"profile":)" + std::string(kIKEv2Profile) + R"(,"id":2,"op":"ikev2.save"})",
                    R"({"password":"pw \"1\"","profile":)" + std::string(kIKEv2Profile)
                            + R"(,"id":3,"op":"ikev2.save"})",
                    R"({"password":"pw \"1\"","id":4,"op":"ikev2.start"})",
                    R"({"id":5,"op":"ikev2.stop"})",
                    R"({"id":6,"op":"ikev2.remove"})",
            }));
}

TEST_F(ProfileManagerWireTest, TheIKEv2ManagerReadsTheStatusBesideTheProfile)
{
    IKEv2NetdManager manager(client);
    for (const StatusCase& c : statusCases()) {
        Json answer{{"profile", Json::parse(kIKEv2Profile)}};
        // Merges at the top level, so the status members stand next to "profile".
        answer.update(c.members);
        results["ikev2.load"] = answer;
        blockingWait(manager.loadFromPreferences());
        EXPECT_EQ(manager.status(), c.status) << c.members.dump();
        EXPECT_EQ(dateText(manager.connectedDate()), c.date) << c.members.dump();
        // An unreadable status or date doesn't cost the profile itself.
        EXPECT_TRUE(manager.protocolConfiguration());
    }

    // A null profile and a missing one both mean that none is stored. The load then clears what
    // the manager held from the status cases before, its description included.
    for (const Json& noProfile :
            {Json{{"profile", nullptr}, {"status", 0}, {"connectedDate", nullptr}}, Json{{"status", 1}}}) {
        results["ikev2.load"] = noProfile;
        blockingWait(manager.loadFromPreferences());
        EXPECT_FALSE(manager.protocolConfiguration()) << noProfile.dump();
        EXPECT_FALSE(manager.localizedDescription());
    }
    // The second answer above has status 1 and no profile, so the status is read even when there
    // is no profile beside it.
    EXPECT_EQ(manager.status(), VPNStatus::Disconnected);

    // A profile that is present but can't be read, whether an object without its members or a
    // number, fails the load instead of passing for no profile.
    for (const Json& unreadable : {Json{{"profile", Json::object()}, {"status", 1}}, Json{{"profile", 5}}}) {
        results["ikev2.load"] = unreadable;
        EXPECT_THROW(blockingWait(manager.loadFromPreferences()), VPNError) << unreadable.dump();
    }
}

// A save that starts an on-demand tunnel is answered between that tunnel's status events, all in one
// read: an event after the answer is newer than the status the answer carries, one before it older.
TEST(ProfileManagerEventOrderTest, AStatusEventAfterTheAnswerStandsOneBeforeItGivesWay)
{
    // A date goes with the status 3 only; the other events carry null.
    const auto event = [](const char* profileId, int status) {
        return Json{{"event", "status"}, {"profileId", profileId}, {"status", status},
                {"connectedDate", status == 3 ? Json(1700000000123) : Json(nullptr)}};
    };
    struct Case
    {
        const char* name;
        std::vector<Json> before; // events written before the answer
        int answered;             // the answer's status
        std::vector<Json> after;  // events written after it, in the same write
        VPNStatus expected;
    };
    // For "connecting before it", the event says 2 and the later answer 3, so connected stands.
    // For "connected after the answer", the answer says 2 and the later event 3, with the same
    // outcome. The event for "Q" may not touch "P", which keeps the answered 1. With two events
    // after the answer, the last one counts.
    const std::vector<Case> tunnelCases{
            {"connected after the answer", {event("P", 2)}, 2, {event("P", 3)}, VPNStatus::Connected},
            {"connecting before it", {event("P", 2)}, 3, {}, VPNStatus::Connected},
            {"another profile's after it", {}, 1, {event("Q", 3)}, VPNStatus::Disconnected},
            {"two after it", {}, 1, {event("P", 2), event("P", 3)}, VPNStatus::Connected},
    };
    const std::vector<Case> ikev2Cases{
            {"connected after the answer", {event("ikev2", 2)}, 2, {event("ikev2", 3)}, VPNStatus::Connected},
            {"connecting before it", {event("ikev2", 2)}, 3, {}, VPNStatus::Connected},
            {"disconnected after it", {}, 3, {event("ikev2", 1)}, VPNStatus::Disconnected},
    };
    // Returns one list in the order before, answer, after, so the daemon sends them together and
    // their order is the one thing that tells newer from older.
    const auto frames = [](const Case& c, std::int64_t id, Json answer) {
        std::vector<Json> all = c.before;
        all.push_back(resultFrame(id, std::move(answer)));
        all.insert(all.end(), c.after.begin(), c.after.end());
        return all;
    };
    for (const Case& c : tunnelCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The script captures the loop's case by reference, which holds because daemon and client
        // are made anew and destroyed within each round. The same frames surround the answer to
        // the save and to "loadAll".
        ScriptedNetd daemon(dir.filePath("netd.sock"), [&](const Json& request) {
            const Json profile = tunnelAnswer(Json{{"status", c.answered}});
            const std::int64_t id = request.at("id").get<std::int64_t>();
            if (request.at("op") == "loadAll")
                return frames(c, id, Json{{"profiles", Json::array({profile})}});
            return frames(c, id, Json{{"profile", profile}});
        });
        NetdClient client(dir.filePath("netd.sock"));
        TunnelProviderManager saved(client);
        saved.setProtocolConfiguration(TunnelProviderProtocol{});
        blockingWait(saved.saveToPreferences());
        // Checked right after the wait with no further turn of the event loop, so an event behind
        // the answer has to be in effect by the time the call returns.
        EXPECT_EQ(saved.connection().status(), c.expected) << "save";
        // These managers come out of the call itself, so an event that arrives with the answer has
        // to reach them before the caller holds them.
        const auto loaded = blockingWait(TunnelProviderManager::loadAllFromPreferences(client));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->connection().status(), c.expected) << "loadAll";
    }
    for (const Case& c : ikev2Cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ScriptedNetd daemon(dir.filePath("netd.sock"), [&](const Json& request) {
            return frames(c, request.at("id").get<std::int64_t>(),
                    Json{{"profile", Json::parse(kIKEv2Profile)}, {"status", c.answered}});
        });
        NetdClient client(dir.filePath("netd.sock"));
        IKEv2NetdManager manager(client);
        blockingWait(manager.loadFromPreferences());
        // "Disconnected after it" shows that order decides and not the kind of status: an event
        // saying 1 replaces an answered 3.
        EXPECT_EQ(manager.status(), c.expected) << "load";
    }
}

} // namespace ravix::test
