/*
 * Follows the DNS servers charon receives from its updown hook to the DNS backend, and checks how
 * the service cleans up after itself. The first tests cover the stateless steps: quoting the
 * helper's command line, turning the PLUTO_ environment into a JSON report, and parsing that
 * report strictly. The fixture then runs the real service against a fake vici server and a fake
 * DNS backend, so a test can send a report or an event and look at both the commands charon got
 * and the DNS state. A tunnel has to be saved and started before a report for it is taken.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QProcess>
#include <QSslCertificate>
#include <QTest>

#include "platform/async/BlockingWait.h"
#include "platform/netext/netd/ikev2/IKEv2CharonConfig.h"
#include "platform/netext/netd/ikev2/IKEv2CharonService.h"
#include "tests/support/IKEv2ServiceFixtures.h"
#include "tests/support/FakeDnsBackend.h"
#include "tests/support/FakeViciServer.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using namespace platform;
using Packet = ViciPacket;
using Type = ViciPacketType;

// The spaces have to survive the way to charon unchanged; the restore test compares the whole
// value.
constexpr const char* kPassword = "pa ss w0rd";

// ---- the updown command charon's shell runs

struct CommandCase
{
    const char* name;
    QString helper;
    QString socket;
    std::optional<std::string> expected; // nullopt: refused
};

// googletest finds this by argument lookup and prints the case name in failures; otherwise it
// would dump the struct's raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdownCommandTest : public testing::TestWithParam<CommandCase>
{
};

// Checks the text first and then its meaning to a real shell. Inside single quotes only the quote
// itself needs care: it closes the string, adds an escaped quote and opens the string again, so
// it's becomes 'it'\''s'.
TEST_P(UpdownCommandTest, QuotesEachPathAsOneShellWord)
{
    const auto& c = GetParam();
    const auto command = ikev2UpdownCommand(c.helper, c.socket);
    ASSERT_EQ(command, c.expected);
    // A refused path gives no command, so there is nothing to hand to the shell.
    if (!command)
        return;
    // What a shell makes of it: exactly the helper, --socket and the socket path, nothing run.
    QProcess shell;
    // set -- turns the words of the command into positional parameters without running the helper,
    // and printf puts each on its own line. A path split at a space would show up as an extra
    // line, and an unquoted $(touch x) would be run instead of printed.
    shell.start("sh", {"-c", QString::fromStdString("set -- " + *command + "; printf '%s\\n' \"$@\"")});
    ASSERT_TRUE(shell.waitForFinished(-1));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), c.helper + "\n--socket\n" + c.socket + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, UpdownCommandTest, testing::Values(
    CommandCase{"Installed",           "/usr/lib/ravix/ravix-ikev2-updown", "/run/ravix-netd.sock",
                "'/usr/lib/ravix/ravix-ikev2-updown' --socket '/run/ravix-netd.sock'"},
    CommandCase{"SpaceAndQuote",       "/opt/it's here/u", "/run/x.sock", R"('/opt/it'\''s here/u' --socket '/run/x.sock')"},
    CommandCase{"ShellSyntaxStaysText", "/tmp/$(touch x);`id`/u", "/tmp/a b\"c.sock",
                R"('/tmp/$(touch x);`id`/u' --socket '/tmp/a b"c.sock')"},
    CommandCase{"RelativeRefused",     "bin/u", "/run/x.sock", std::nullopt},
    CommandCase{"LineBreakRefused",    "/tmp/a\nb/u", "/run/x.sock", std::nullopt},
    CommandCase{"RelativeSocketRefused", "/usr/lib/ravix/u", "x.sock", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- the helper's report as ravix-netd reads it

struct ReportCase
{
    const char* name;
    Json json;
    // False means the parser has to throw a WireError with BadRequest, not just any error.
    bool accepted;
};

void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdownReportTest : public testing::TestWithParam<ReportCase>
{
};

// The cases pin the limits from both sides: eight servers pass and nine fail, a connection name of
// 64 characters passes and 65 fails, an interface name of 16 characters fails. A null or absent
// interface or server list counts as not given, while a wrong type is refused.
TEST_P(UpdownReportTest, TakesOnlyPlainAddressesAndNames)
{
    const auto& c = GetParam();
    if (c.accepted) {
        EXPECT_NO_THROW(ikev2UpdownReportFromJson(c.json));
    } else {
        try {
            ikev2UpdownReportFromJson(c.json);
            // Reached only when parsing did not throw. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const WireError& error) {
            EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
        }
    }
}

// Builds a report as the helper would send it. A braced list of strings becomes a JSON array,
// while a bare string stays a string, which is how the case with servers that are not a list is
// made. The connection is that of uid 1000, the fixture's default member.
Json report(Json dns, std::string interfaceName = "ipsec0", std::string verb = "up")
{
    return Json{{"verb", verb}, {"connection", "ravix-ikev2-1000"}, {"interface", interfaceName},
            {"dns", dns}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reports, UpdownReportTest, testing::Values(
    ReportCase{"IPv4AndIPv6",            report({"10.8.0.1", "2001:db8::53"}), true},
    ReportCase{"DownWithoutServers",     Json{{"verb", "down"}, {"connection", "ravix-ikev2-1000"}}, true},
    ReportCase{"NoInterface",            report({"10.8.0.1"}, ""), true},
    ReportCase{"ShortenedIPv4",          report({"10.1"}), false},
    ReportCase{"ScopedIPv6",             report({"fe80::1%eth0"}), false},
    ReportCase{"Multicast",              report({"224.0.0.1"}), false},
    ReportCase{"Unspecified",            report({"0.0.0.0"}), false},
    ReportCase{"Broadcast",              report({"255.255.255.255"}), false},
    ReportCase{"AddressWithCommand",     report({"10.8.0.1; rm -rf /"}), false},
    ReportCase{"AddressNotText",         report({10}), false},
    ReportCase{"NineServers",            report({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5",
                                                 "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9"}), false},
    ReportCase{"InterfacePath",          report({"10.8.0.1"}, "../etc"), false},
    ReportCase{"InterfaceWithSpace",     report({"10.8.0.1"}, "eth0 x"), false},
    ReportCase{"InterfaceTooLong",       report({"10.8.0.1"}, "abcdefghijklmnop"), false},
    ReportCase{"UnknownVerb",            report({"10.8.0.1"}, "ipsec0", "sideways"), false},
    ReportCase{"NoConnection",           Json{{"verb", "up"}}, false},
    ReportCase{"ServersNotAList",        report("10.8.0.1"), false},
    ReportCase{"EightServers",           report({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5",
                                                 "10.0.0.6", "10.0.0.7", "2001:db8::8"}), true},
    ReportCase{"ServersNull",            report(nullptr), true},
    ReportCase{"InterfaceNull",          Json{{"verb", "up"}, {"connection", "ravix-ikev2-1"}, {"interface", nullptr}}, true},
    ReportCase{"InterfaceNumber",        Json{{"verb", "up"}, {"connection", "ravix-ikev2-1"}, {"interface", 0}}, false},
    ReportCase{"UnknownMemberIgnored",   Json{{"verb", "up"}, {"connection", "ravix-ikev2-1"}, {"id", 1}, {"op", "x"}}, true},
    ReportCase{"VerbNull",               Json{{"verb", nullptr}, {"connection", "ravix-ikev2-1"}}, false},
    ReportCase{"VerbCapitalised",        Json{{"verb", "Up"}, {"connection", "ravix-ikev2-1"}}, false},
    ReportCase{"ConnectionEmpty",        Json{{"verb", "up"}, {"connection", ""}}, false},
    ReportCase{"ConnectionLongest",      Json{{"verb", "up"}, {"connection", std::string(64, 'c')}}, true},
    ReportCase{"ConnectionTooLong",      Json{{"verb", "up"}, {"connection", std::string(65, 'c')}}, false},
    ReportCase{"ConnectionNumber",       Json{{"verb", "up"}, {"connection", 1000}}, false},
    ReportCase{"NotAnObject",            Json::array({"up", "ravix-ikev2-1"}), false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(IKEv2ConnectionNameTest, OnlyOurPrefixWithAPlainUidNamesAMember)
{
    EXPECT_EQ(ikev2ConnectionUid("ravix-ikev2-1000"), 1000u);
    EXPECT_EQ(ikev2ConnectionUid("ravix-ikev2-0"), 0u);
    // The largest 32-bit value survives the round trip through the name; one more, 4294967296, is
    // refused below instead of wrapping to 0.
    EXPECT_EQ(ikev2ConnectionUid(ikev2ConnectionName(4294967295u)), 4294967295u);
    // A leading zero is refused too, so that two different names cannot stand for the same uid.
    for (const char* other : {"ravix-ikev2-", "ravix-ikev2-01", "ravix-ikev2-1000x", "ravix-ikev2--1",
                 "ravix-ikev2-4294967296", "other-1000", "RAVIX-IKEV2-1000"})
        EXPECT_EQ(ikev2ConnectionUid(other), std::nullopt) << other;
}

TEST(IKEv2UpdownEnvironmentTest, ReportsUpAndDownWithTheServersInOrder)
{
    std::map<std::string, std::string> environment{{"PLUTO_VERB", "up-client"},
            {"PLUTO_CONNECTION", "ravix-ikev2-7"}, {"PLUTO_INTERFACE", "ipsec0"},
            {"PLUTO_DNS4_1", "10.8.0.1"}, {"PLUTO_DNS4_2", "10.8.0.2"}, {"PLUTO_DNS4_4", "10.8.0.4"},
            {"PLUTO_DNS6_1", "2001:db8::53"}};
    // Captures the map by reference, so the later changes to environment are seen by the same
    // lookup.
    auto getenv = [&](const char* name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(ikev2UpdownReportFromEnvironment(getenv),
            (Json{{"verb", "up"}, {"connection", "ravix-ikev2-7"}, {"interface", "ipsec0"},
                    {"dns", {"10.8.0.1", "10.8.0.2", "2001:db8::53"}}}));

    // Compares the text as well, because the order of the members is part of what is fixed here.
    EXPECT_EQ(ikev2UpdownReportFromEnvironment(getenv)->dump(),
            R"({"verb":"up","connection":"ravix-ikev2-7","interface":"ipsec0",)"
            R"("dns":["10.8.0.1","10.8.0.2","2001:db8::53"]})");
    // What the helper writes has to pass the strict parser on the service's side.
    const auto read = ikev2UpdownReportFromJson(*ikev2UpdownReportFromEnvironment(getenv));
    EXPECT_EQ(read,
            (IKEv2UpdownReport{true, "ravix-ikev2-7", "ipsec0",
                    {QHostAddress("10.8.0.1"), QHostAddress("10.8.0.2"), QHostAddress("2001:db8::53")}}));

    // Without an interface and servers: no interface member, an empty list.
    environment = {{"PLUTO_VERB", "down-client"}, {"PLUTO_CONNECTION", "ravix-ikev2-7"}};
    EXPECT_EQ(ikev2UpdownReportFromEnvironment(getenv)->dump(),
            R"({"verb":"down","connection":"ravix-ikev2-7","dns":[]})");
    // The suffix for the address family does not change the verb that is reported.
    environment["PLUTO_VERB"] = "down-client-v6";
    EXPECT_EQ(ikev2UpdownReportFromEnvironment(getenv)->at("verb"), "down");
    // A verb that is neither up nor down gives no report at all, rather than an error.
    environment["PLUTO_VERB"] = "prepare-client";
    EXPECT_EQ(ikev2UpdownReportFromEnvironment(getenv), std::nullopt);
}

// ---- the service: DNS, stored profiles, left-overs, shutdown

using test::makeProfile;

// Runs the service with both of its neighbours replaced: vici records what charon is asked, dns
// records what the backend is told. Requests go through call() as a chosen uid, where 0 plays the
// updown helper and kUid a member.
class IKEv2ServiceHooksTest : public ::testing::Test
{
protected:
    // By default charon has no connections and no secrets left over. In vici, list-conns delivers
    // its entries as list-conn events, so the fake has to know that event for the listing to work.
    void SetUp() override
    {
        test::scriptAcceptingCharon(vici);
        vici.script("list-conns", {Packet{Type::CmdResponse, {}, {}}});
        vici.script("get-shared", {Packet{Type::CmdResponse, {}, {}}});
        vici.knowEvent("list-conn");
    }

    // Each backend made here writes to the same record, so the tests can look at dns whichever
    // instance the service uses.
    IKEv2CharonHooks hooks()
    {
        IKEv2CharonHooks result;
        result.makeDns = [this] { return std::make_unique<test::FakeDnsBackend>(dns); };
        result.storeProfile = [this](uid_t uid, const std::optional<IKEv2Profile>& profile) {
            // Throws before stored is touched, so a failed store leaves the map as it was.
            if (failStore)
                throw WireError(WireErrorCode::Internal, "disk full");
            stored[uid] = profile;
        };
        return result;
    }

    // Waits for the service's coroutine to end; a refusal comes out as the WireError it threw.
    Json call(const std::string& op, Json arguments = Json::object(), uid_t uid = kUid)
    {
        return blockingWait(service.handle(uid, op, std::move(arguments)));
    }

    // The order matters: start works on the profile that save left, and the password is passed
    // only at the start.
    void startTunnel()
    {
        call("ikev2.save", Json{{"profile", makeProfile().toJson()}});
        call("ikev2.start", Json{{"password", kPassword}});
    }

    // Gives the code of the refusal, or nullopt if the request went through, so an unexpected
    // success fails the comparison. Errors other than WireError pass through and fail the test.
    std::optional<WireErrorCode> refusal(const std::string& op, Json arguments, uid_t uid)
    {
        try {
            call(op, std::move(arguments), uid);
        } catch (const WireError& error) {
            return error.code();
        }
        return std::nullopt;
    }

    // Collects one member from each request of that name, in the order of arrival. A request
    // without the member adds an empty string, so it still shows in the count.
    std::vector<std::string> commandsWith(const QByteArray& name, const char* key) const
    {
        std::vector<std::string> values;
        for (const auto& packet : vici.received)
            if (packet.type == Type::CmdRequest && packet.name == name)
                values.push_back(packet.message.value(key).value_or(QByteArray()).toStdString());
        return values;
    }

    static constexpr uid_t kUid = 1000;
    test::FakeViciServer vici;
    test::FakeDnsBackend::Record dns;
    // No entry means the store hook was never called for the uid; an entry holding nullopt means
    // the profile was removed.
    std::map<uid_t, std::optional<IKEv2Profile>> stored;
    bool failStore = false;
    // Stays the last member: it needs the path of vici when it is built, and being destroyed first
    // it cannot call a hook after dns or stored are gone.
    IKEv2CharonService service{vici.path(), IKEv2CharonOptions{}, hooks()};
};

TEST_F(IKEv2ServiceHooksTest, TheReceivedDnsIsAppliedUntilTheTunnelStops)
{
    startTunnel();
    // Sent as uid 0, since a member's own report is refused.
    call("ikev2.updown", report({"10.8.0.1", "2001:db8::53"}), 0);
    ASSERT_EQ(dns.applied.size(), 1u);
    EXPECT_EQ(dns.applied[0].settings.servers,
            (std::vector<QHostAddress>{QHostAddress("10.8.0.1"), QHostAddress("2001:db8::53")}));
    EXPECT_EQ(dns.applied[0].settings.matchDomains, std::vector<std::string>{""});
    EXPECT_EQ(dns.applied[0].interfaceName, "ipsec0");
    EXPECT_TRUE(dns.active);

    call("ikev2.stop");
    EXPECT_FALSE(dns.active);
}

TEST_F(IKEv2ServiceHooksTest, ADownReportOrADownEventTakesTheDnsOut)
{
    startTunnel();
    call("ikev2.updown", report({"10.8.0.1"}), 0);
    // A down report needs neither interface nor servers; the connection name is enough to find
    // what to revert.
    call("ikev2.updown", Json{{"verb", "down"}, {"connection", "ravix-ikev2-1000"}}, 0);
    EXPECT_FALSE(dns.active);

    // Applied a second time so that the event, and not the report above, is what takes the DNS
    // out.
    call("ikev2.updown", report({"10.8.0.1"}), 0);
    ASSERT_TRUE(dns.active);
    ViciMessage down;
    down.setSection("ravix-ikev2-1000", ViciMessage().set("state", "DELETING"));
    vici.send(Packet{Type::Event, "ike-updown", down});
    // The event arrives over the socket without a reply to wait for, so the event loop has to run
    // until the service has handled it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dns.active; }, 5000));
}

TEST_F(IKEv2ServiceHooksTest, ReportsFromMembersOrForConnectionsNotLoadedHereAreRefused)
{
    // Gives uid 1001 a profile without a loaded connection, so the later refusal shows that saving
    // alone is not enough.
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}}, 1001); // saved, never started
    EXPECT_EQ(refusal("ikev2.updown", report({"10.8.0.1"}), 0), WireErrorCode::NotFound)
            << "before the start";
    startTunnel();
    // The connection is this member's own and is loaded, so only the caller's uid can be the
    // reason for the refusal.
    EXPECT_EQ(refusal("ikev2.updown", report({"10.8.0.1"}), kUid), WireErrorCode::NotAuthorized)
            << "a member";
    Json other = report({"10.8.0.1"});
    other["connection"] = "ravix-ikev2-1001";
    EXPECT_EQ(refusal("ikev2.updown", other, 0), WireErrorCode::NotFound) << "another member's, not loaded";
    other["connection"] = "someone-else";
    EXPECT_EQ(refusal("ikev2.updown", other, 0), WireErrorCode::NotFound) << "not ours";
    EXPECT_EQ(refusal("ikev2.updown", report({"10.8.0.1; reboot"}), 0), WireErrorCode::BadRequest);
    // None of the refused reports may have reached the backend, not even for a moment.
    EXPECT_TRUE(dns.applied.empty());
}

TEST_F(IKEv2ServiceHooksTest, AFailedApplyIsReportedAndLeavesNothingApplied)
{
    startTunnel();
    dns.failNextApply = true;
    // The failure of the backend reaches the helper as an internal error instead of being
    // swallowed.
    EXPECT_EQ(refusal("ikev2.updown", report({"10.8.0.1"}), 0), WireErrorCode::Internal);
    EXPECT_FALSE(dns.active);
}

TEST_F(IKEv2ServiceHooksTest, SavesAndRemovesAreStoredWithoutThePassword)
{
    call("ikev2.save", Json{{"profile", makeProfile().toJson()}, {"password", kPassword}});
    ASSERT_TRUE(stored[kUid].has_value());
    EXPECT_EQ(*stored[kUid], makeProfile());
    // Searches the whole serialized profile, so the password would be found under whatever member
    // it was stored.
    EXPECT_EQ(stored[kUid]->toJson().dump().find(kPassword), std::string::npos);

    call("ikev2.remove");
    EXPECT_EQ(stored.at(kUid), std::nullopt);
}

TEST_F(IKEv2ServiceHooksTest, ASaveThatCannotBeStoredIsRefusedAndNotTaken)
{
    failStore = true;
    EXPECT_THROW(call("ikev2.save", Json{{"profile", makeProfile().toJson()}}), WireError);
    // The service must not keep in memory what it could not store, or the profile would be there
    // now and gone after a restart.
    EXPECT_EQ(call("ikev2.load")["profile"], Json(nullptr));
}

TEST_F(IKEv2ServiceHooksTest, ARestoredProfileLoadsAndStartsOnlyWithThePassword)
{
    service.restoreProfile(kUid, makeProfile());
    const Json loaded = call("ikev2.load");
    EXPECT_EQ(IKEv2Profile::fromJson(loaded["profile"]), makeProfile());
    EXPECT_EQ(loaded["status"], static_cast<int>(VPNStatus::Disconnected));
    // A restored profile comes without its password, so a start has to bring one.
    EXPECT_EQ(refusal("ikev2.start", Json::object(), kUid), WireErrorCode::BadRequest);
    call("ikev2.start", Json{{"password", kPassword}});
    // One entry only: the refused start before it must not have sent a secret to charon.
    EXPECT_EQ(commandsWith("load-shared", "data"), std::vector<std::string>{kPassword});
}

TEST_F(IKEv2ServiceHooksTest, LeftOversOfAnEarlierRunAreRemovedButNothingElse)
{
    // The three listings overlap only in part: 1000 has a connection and a secret, 77 only a
    // running SA, 5 only a secret. Names without our prefix belong to other users of the same
    // charon.
    ViciMessage conns1;
    conns1.setSection("ravix-ikev2-1000", ViciMessage().set("version", "2"));
    ViciMessage conns2;
    conns2.setSection("someone-else", ViciMessage().set("version", "2"));
    // The events carry the entries and the closing response ends the listing.
    vici.script("list-conns",
            {Packet{Type::Event, "list-conn", conns1}, Packet{Type::Event, "list-conn", conns2},
                    Packet{Type::CmdResponse, {}, {}}});
    ViciMessage sas;
    sas.setSection("ravix-ikev2-77", ViciMessage().set("state", "ESTABLISHED"));
    vici.script("list-sas", {Packet{Type::Event, "list-sa", sas}, Packet{Type::CmdResponse, {}, {}}});
    ViciMessage keys;
    keys.setList("keys", {"ravix-ikev2-1000", "ravix-ikev2-5", "someone-elses-secret"});
    vici.script("get-shared", {Packet{Type::CmdResponse, {}, keys}});

    blockingWait(service.removeLeftovers(2s));
    // Connections and SAs are taken together, so 1000 is terminated although no SA was listed for
    // it, and 77 is unloaded although no connection was. Secrets follow their own listing, which
    // is why 5 appears only there.
    EXPECT_EQ(commandsWith("terminate", "ike"),
            (std::vector<std::string>{"ravix-ikev2-1000", "ravix-ikev2-77"}));
    EXPECT_EQ(commandsWith("unload-conn", "name"),
            (std::vector<std::string>{"ravix-ikev2-1000", "ravix-ikev2-77"}));
    EXPECT_EQ(commandsWith("unload-shared", "id"),
            (std::vector<std::string>{"ravix-ikev2-1000", "ravix-ikev2-5"}));
}

TEST_F(IKEv2ServiceHooksTest, ShutdownEndsEverythingLoadedAndTakesTheDnsOut)
{
    startTunnel();
    call("ikev2.updown", report({"10.8.0.1"}), 0);
    blockingWait(service.shutdown(2s));
    // Each command goes out once, for the one connection that was started.
    EXPECT_EQ(commandsWith("terminate", "ike"), std::vector<std::string>{"ravix-ikev2-1000"});
    EXPECT_EQ(commandsWith("unload-shared", "id"), std::vector<std::string>{"ravix-ikev2-1000"});
    EXPECT_EQ(commandsWith("unload-conn", "name"), std::vector<std::string>{"ravix-ikev2-1000"});
    EXPECT_FALSE(dns.active);
}

TEST_F(IKEv2ServiceHooksTest, ShutdownDoesNotHangOnACharonThatNeverAnswers)
{
    startTunnel();
    vici.neverAnswer("terminate");
    vici.neverAnswer("unload-shared");
    vici.neverAnswer("unload-conn");
    bool finished = false;
    // The lambda takes references as parameters instead of capturing them: the closure is gone
    // after this statement, while the coroutine may still be suspended and keeps its parameters in
    // its own frame.
    auto task = [](IKEv2CharonService& s, bool& done) -> QCoro::Task<> {
        co_await s.shutdown(200ms);
        done = true;
    }(service, finished);
    // Waits with a limit of its own, so a shutdown that hangs fails the test after five seconds
    // instead of blocking the run. The 200 ms given to shutdown have to cover commands that get no
    // answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
}

} // namespace
} // namespace ravix::test
