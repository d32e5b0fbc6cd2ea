/*
 * Checks in-process how the netlink configurator applies a tunnel's settings, which journal it
 * keeps of them, and how they are undone, by revert() on the same object or by
 * undoNetworkJournal() from stored JSON alone. The fixture makes a namespace with fixed interface
 * indices and enters it, since the configurator works wherever the test itself is. Results are
 * read back with ip: by presence against kAdded, by the device a lookup picks, or by the order of
 * routes under one key. The last test sets the tunnel's routes against rival routes of the same
 * destination and has reassert() put them back in front.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/netext/netd/NetworkConfigurator.h"
#include "testbed/hosts/NamespacePair.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// What the tunnel's settings add, named as `ip -j` shows them: routes by destination, addresses with prefix.
const std::set<std::string> kAdded = {"203.0.113.5", "192.0.2.0/24", "0.0.0.0/1", "128.0.0.0/1", "::/1",
        "8000::/1", "10.8.0.6/24", "fd00:8::6/64"};

// Between them the entries cover the ways a route arises: the server and the excluded network go
// through the uplink's gateway, and the two default routes go into the tunnel as halves. kAdded
// and kJournal describe the outcome of exactly these values and must change with them.
TunnelNetworkSettings tunnelSettings()
{
    TunnelNetworkSettings settings;
    settings.interfaceName = "rvxtun0";
    settings.tunnelRemoteAddress = QHostAddress("203.0.113.5");
    settings.ipv4Addresses = {{QHostAddress("10.8.0.6"), 24}};
    settings.ipv4IncludedRoutes = {{QHostAddress("0.0.0.0"), 0, std::nullopt}};
    settings.ipv4ExcludedRoutes = {{QHostAddress("192.0.2.0"), 24, std::nullopt}};
    settings.ipv6Addresses = {{QHostAddress("fd00:8::6"), 64}};
    settings.ipv6IncludedRoutes = {{QHostAddress("::"), 0, std::nullopt}};
    return settings;
}

// A namespace with an uplink (index 41, default route via 10.99.0.1) and the tunnel's device (index 42).
class NetworkJournalTest : public testing::Test
{
protected:
    // The indices 41 and 42 are set by hand because the journal names devices by index; with
    // numbers picked by the kernel its bytes could not be compared with a constant.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces";
        netns = QString("rvxjrnl%1").arg(getpid());
        run("ip", {"netns", "del", netns});
        ASSERT_EQ(run("ip", {"netns", "add", netns}).exitCode, 0);
        created = true;
        for (const QStringList& command : {QStringList{"link", "set", "lo", "up"},
                     QStringList{"link", "add", "uplink", "index", "41", "type", "veth", "peer", "name",
                             "uplinkpeer"},
                     QStringList{"link", "set", "uplinkpeer", "up"},
                     QStringList{"addr", "add", "10.99.0.2/24", "dev", "uplink"},
                     QStringList{"link", "set", "uplink", "up"},
                     QStringList{"route", "add", "default", "via", "10.99.0.1", "dev", "uplink"},
                     QStringList{"link", "add", "rvxtun0", "index", "42", "type", "veth", "peer", "name",
                             "rvxtunpeer"},
                     QStringList{"link", "set", "rvxtunpeer", "up"}}) {
            // rvxtun0 itself is not brought up here, only its peer. Routes through a device need
            // it up, so apply() has to see to that.
            const auto result = run("ip", QStringList{"-n", netns} + command);
            ASSERT_EQ(result.exitCode, 0) << command.join(' ').toStdString() << result.output.toStdString();
        }
        // Entered last, once the namespace is complete. makeNetlinkConfigurator() is given no
        // namespace, so the test has to be inside this one before it calls it.
        entry = std::make_unique<NamespaceEntry>(netns);
        ASSERT_TRUE(entry->error().isEmpty()) << entry->error().toStdString();
    }

    void TearDown() override
    {
        // Leaves the namespace before it is deleted. After a skip entry is null and the reset does
        // nothing.
        entry.reset();
        if (created)
            run("ip", {"netns", "del", netns});
    }

    // Which of kAdded are in place.
    std::set<std::string> inPlace() const
    {
        // Looks at destinations and addresses alone. A route of the uplink with the same
        // destination would count as well, which is why the test of rival routes also asks
        // deviceFor() and routesOf().
        std::set<std::string> found;
        for (const char* family : {"-4", "-6"}) {
            const Json list =
                    Json::parse(run("ip", {"-n", netns, "-j", family, "route", "show"}).output.toStdString(),
                            nullptr, false);
            for (const auto& route : list.is_array() ? list : Json::array()) {
                if (kAdded.count(route.value("dst", std::string())) == 1)
                    found.insert(route.value("dst", std::string()));
            }
        }
        const Json links = Json::parse(
                run("ip", {"-n", netns, "-j", "addr", "show", "dev", "rvxtun0"}).output.toStdString(),
                nullptr, false);
        for (const auto& link : links.is_array() ? links : Json::array()) {
            for (const auto& info : link.value("addr_info", Json::array())) {
                const std::string address =
                        info.value("local", std::string()) + "/" + std::to_string(info.value("prefixlen", 0));
                if (kAdded.count(address) == 1)
                    found.insert(address);
            }
        }
        return found;
    }

    QString netns;
    bool created = false;
    std::unique_ptr<NamespaceEntry> entry;
};

// The members stand in the order they were written, not sorted, and that order is part of the
// comparison. Routes without a gateway leave the member out instead of holding null. Index 41 is
// the uplink and 42 the tunnel; the IPv6 routes carry metric 1, the IPv4 ones 0.
constexpr const char* kJournal =
        R"({"routes":[{"destination":"203.0.113.5","prefixLength":32,"ifindex":41,"gateway":"10.99.0.1","metric":0},)"
        R"({"destination":"192.0.2.0","prefixLength":24,"ifindex":41,"gateway":"10.99.0.1","metric":0},)"
        R"({"destination":"0.0.0.0","prefixLength":1,"ifindex":42,"metric":0},)"
        R"({"destination":"128.0.0.0","prefixLength":1,"ifindex":42,"metric":0},)"
        R"({"destination":"::","prefixLength":1,"ifindex":42,"metric":1},)"
        R"({"destination":"8000::","prefixLength":1,"ifindex":42,"metric":1}],)"
        R"("addresses":[{"address":"10.8.0.6","prefixLength":24,"ifindex":42},)"
        R"({"address":"fd00:8::6","prefixLength":64,"ifindex":42}]})";

} // namespace

// A journal may be read by a later daemon than the one that wrote it, so a changed byte here means
// a changed stored format. After revert() both lists are still there, but empty.
TEST_F(NetworkJournalTest, TheJournalOfATunnelToExactBytes)
{
    auto configurator = makeNetlinkConfigurator();
    configurator->apply(tunnelSettings());
    EXPECT_EQ(inPlace(), kAdded);
    EXPECT_EQ(configurator->journal().dump(), kJournal);
    configurator->revert();
    EXPECT_EQ(inPlace(), std::set<std::string>{});
    EXPECT_EQ(configurator->journal().dump(), R"({"routes":[],"addresses":[]})");
}

// Journals as a daemon that died left them, old and damaged ones among them: what the next start removes.
TEST_F(NetworkJournalTest, StoredJournalsAndWhatIsRemoved)
{
    struct Case
    {
        const char* name;
        // Changes a fresh copy of kJournal into the journal the case is about.
        std::function<void(Json&)> edit;
        // The part of kAdded that must still stand after the undo; empty means everything went.
        std::set<std::string> left;
    };
    // The kernel takes a device's IPv4 routes away with its last IPv4 address.
    const std::set<std::string> routes = {"203.0.113.5", "192.0.2.0/24", "::/1", "8000::/1"};
    // Left over when the address entries cannot be used. The routes still go, as each has an entry
    // of its own.
    const std::set<std::string> addresses = {"10.8.0.6/24", "fd00:8::6/64"};
    const std::vector<Case> cases = {
            {"as written", [](Json&) {}, {}},
            {"not an object", [](Json& j) { j = Json::array({j}); }, kAdded},
            {"one more member", [](Json& j) { j["version"] = 2; }, {}},
            {"no routes", [](Json& j) { j.erase("routes"); }, routes},
            {"routes null", [](Json& j) { j["routes"] = nullptr; }, routes},
            {"no addresses", [](Json& j) { j.erase("addresses"); }, addresses},
            {"entries as members of an object",
                    [](Json& j) {
                        // Turns the list into an object with the keys "0", "1" and so on. The same
                        // entries are expected to be found and removed, whichever of the two
                        // containers holds them.
                        Json members = Json::object();
                        for (std::size_t i = 0; i < j["routes"].size(); ++i)
                            members[std::to_string(i)] = j["routes"][i];
                        j["routes"] = members;
                    },
                    {}},
            {"a destination that is no address",
                    [](Json& j) { j["routes"][1]["destination"] = "192.0.2.0.9"; }, {"192.0.2.0/24"}},
            {"a route without prefix length", [](Json& j) { j["routes"][1].erase("prefixLength"); },
                    {"192.0.2.0/24"}},
            {"a prefix length as a fraction", [](Json& j) { j["routes"][2]["prefixLength"] = 1.0; }, {}},
            {"an address without device", [](Json& j) { j["addresses"][0].erase("ifindex"); },
                    {"10.8.0.6/24"}},
            // An entry that does not read is left; every other entry still goes.
            {"routes as text", [](Json& j) { j["routes"] = "routes"; }, routes},
            {"a route that is a number", [](Json& j) { j["routes"].insert(j["routes"].begin(), 5); }, {}},
            {"a prefix length as text", [](Json& j) { j["routes"][1]["prefixLength"] = "24"; },
                    {"192.0.2.0/24"}},
            {"a gateway null", [](Json& j) { j["routes"][0]["gateway"] = nullptr; }, {"203.0.113.5"}},
            // An earlier daemon's journal names no metric: its IPv6 routes go whatever theirs.
            {"no metrics",
                    [](Json& j) {
                        for (auto& route : j["routes"])
                            route.erase("metric");
                    },
                    {}},
            {"an address that is a number", [](Json& j) { j["addresses"][0]["address"] = 10; },
                    {"10.8.0.6/24"}},
    };
    // The cases share one namespace, and none clears up by hand what it leaves. The next apply()
    // has to reach the full set from there, which the assertion checks before the journal is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configurator = makeNetlinkConfigurator();
        configurator->apply(tunnelSettings());
        ASSERT_EQ(inPlace(), kAdded);
        // The constant can stand in for the configurator's own journal because the indices are
        // fixed. The undo gets nothing but this JSON, as after a restart.
        Json journal = Json::parse(kJournal);
        c.edit(journal);
        undoNetworkJournal(journal);
        EXPECT_EQ(inPlace(), c.left);
    }
}

// What `ip route get` picks for `address`: its device.
std::string deviceFor(const QString& netns, const QString& address)
{
    // Lets the kernel do the lookup, so prefix length, metric and order all count as they would
    // for a packet. Without a route the result is an empty string, which is unequal to any device.
    const Json answer = Json::parse(
            run("ip", {"-n", netns, "-j", "route", "get", address}).output.toStdString(), nullptr, false);
    return answer.is_array() && !answer.empty() ? answer[0].value("dev", std::string()) : std::string();
}

// The routes of one destination as `ip` lists them, first the one used: "dev" or "dev via gateway".
std::vector<std::string> routesOf(const QString& netns, const QString& family, const QString& destination)
{
    // The word exact restricts the list to this one prefix, leaving out longer and shorter ones.
    // The result is a vector and not a set because the order decides which route is used.
    const Json list =
            Json::parse(run("ip", {"-n", netns, "-j", family, "route", "show", "exact", destination})
                                .output.toStdString(),
                    nullptr, false);
    std::vector<std::string> result;
    for (const auto& route : list.is_array() ? list : Json::array()) {
        std::string text = route.value("dev", std::string());
        if (route.contains("gateway"))
            text += " via " + route.value("gateway", std::string());
        result.push_back(text);
    }
    return result;
}

// Routes of the links with the tunnel's keys: the kernel's route of an address whose netmask spans half
// of the space, a network's route through its gateway. Before the tunnel they give way and come back
// after it; while it runs, one the kernel adds stays behind the tunnel's, and one that replaces or
// removes the tunnel's is undone by reassert().
TEST_F(NetworkJournalTest, TheTunnelsRoutesStandBeforeEveryOtherRouteOfTheirKey)
{
    // A failed command is reported, but the test goes on, as an assertion that returns would only
    // leave the lambda.
    const auto ip = [&](const QStringList& command) {
        const auto result = run("ip", QStringList{"-n", netns} + command);
        EXPECT_EQ(result.exitCode, 0) << command.join(' ').toStdString() << result.output.toStdString();
    };
    ip({"addr", "add", "130.0.0.2/1", "dev", "uplink"});
    ip({"-6", "addr", "add", "8000::2/1", "dev", "uplink", "nodad"});
    ip({"route", "add", "0.0.0.0/1", "via", "10.99.0.1", "dev", "uplink"});
    // Confirms that the rivals are in effect before the tunnel comes; otherwise the checks below
    // would show nothing.
    ASSERT_EQ(deviceFor(netns, "200.0.0.1"), "uplink");
    ASSERT_EQ(deviceFor(netns, "9000::1"), "uplink");

    auto configurator = makeNetlinkConfigurator();
    configurator->apply(tunnelSettings());
    EXPECT_EQ(inPlace(), kAdded);
    for (const char* address : {"200.0.0.1", "100.0.0.1", "9000::1", "2001:db8::1"})
        EXPECT_EQ(deviceFor(netns, address), "rvxtun0") << address;
    // The uplink's route is taken away while the tunnel stands, not merely put behind it.
    EXPECT_EQ(routesOf(netns, "-4", "128.0.0.0/1"), std::vector<std::string>{"rvxtun0"});
    EXPECT_TRUE(configurator->reassert());

    configurator->revert();
    EXPECT_EQ(routesOf(netns, "-4", "128.0.0.0/1"), std::vector<std::string>{"uplink"});
    EXPECT_EQ(routesOf(netns, "-4", "0.0.0.0/1"), std::vector<std::string>{"uplink via 10.99.0.1"});
    EXPECT_EQ(deviceFor(netns, "9000::1"), "uplink");
    ip({"addr", "del", "130.0.0.2/1", "dev", "uplink"});
    ip({"route", "del", "0.0.0.0/1", "via", "10.99.0.1", "dev", "uplink"});

    // While the tunnel runs.
    configurator->apply(tunnelSettings());
    ip({"addr", "add", "130.0.0.2/1", "dev", "uplink"});
    EXPECT_EQ(deviceFor(netns, "200.0.0.1"), "rvxtun0") << "the kernel's route of a new address went first";
    EXPECT_TRUE(configurator->reassert());
    // Two entries are right here: a rival that arrived later and stands behind does no harm, so
    // reassert() leaves it in place.
    EXPECT_EQ(routesOf(netns, "-4", "128.0.0.0/1"), (std::vector<std::string>{"rvxtun0", "uplink"}));

    struct Change
    {
        const char* name;
        QStringList command;
        // A destination inside the changed route, used to see which device wins before and after
        // reassert().
        const char* address;
    };
    // Each command takes the first place from the tunnel in another way: in its stead, ahead of
    // it, or by deleting it. They run one after the other on the same namespace without a reset,
    // and the routes expected at the end result from the first two.
    const Change changes[] = {
            {"replaced", {"route", "replace", "128.0.0.0/1", "via", "10.99.0.1", "dev", "uplink"},
                    "200.0.0.1"},
            {"put before", {"route", "prepend", "0.0.0.0/1", "via", "10.99.0.1", "dev", "uplink"},
                    "100.0.0.1"},
            {"removed", {"route", "del", "0.0.0.0/1", "dev", "rvxtun0"}, "100.0.0.1"},
            {"removed (IPv6)", {"-6", "route", "del", "8000::/1", "dev", "rvxtun0"}, "9000::1"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        ip(change.command);
        // Proves that the command really displaced the tunnel, so that the next two lines test a
        // repair.
        EXPECT_NE(deviceFor(netns, change.address), "rvxtun0");
        EXPECT_TRUE(configurator->reassert());
        EXPECT_EQ(deviceFor(netns, change.address), "rvxtun0");
        EXPECT_TRUE(configurator->reassert()); // nothing left to do
    }
    ip({"addr", "del", "130.0.0.2/1", "dev", "uplink"});
    EXPECT_EQ(deviceFor(netns, "200.0.0.1"), "rvxtun0") << "the address took the tunnel's route with it";
    EXPECT_TRUE(configurator->reassert());

    // What the tunnel's routes replaced while it ran comes back with its end, as far as it still can.
    configurator->revert();
    // The tunnel's routes have no gateway, so routesOf() would show one as plain "rvxtun0".
    for (const auto& [family, key] : {std::pair{"-4", "0.0.0.0/1"}, std::pair{"-4", "128.0.0.0/1"},
                 std::pair{"-6", "::/1"}, std::pair{"-6", "8000::/1"}}) {
        const auto left = routesOf(netns, family, key);
        EXPECT_EQ(std::count(left.begin(), left.end(), "rvxtun0"), 0) << key;
    }
    EXPECT_EQ(routesOf(netns, "-4", "128.0.0.0/1"), std::vector<std::string>{"uplink via 10.99.0.1"});
    // This one stems from the "put before" step; the earlier route of the same text was deleted
    // before the second apply().
    EXPECT_EQ(routesOf(netns, "-4", "0.0.0.0/1"), std::vector<std::string>{"uplink via 10.99.0.1"});
}

} // namespace ravix::test
