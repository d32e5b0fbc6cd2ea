/*
 * Checks which server and proxy addresses ServerAddressCheck hands on, refuses or asks for again,
 * using a table of answers, a virtual clock and fixed local addresses. The fixture connects the
 * resolved and refused signals to its fields; a test calls start with a sanitized profile, then
 * resolveServers, then reads those fields. The fake resolver answers inside the call unless told
 * to hold, so the outcome is there when resolveServers returns and no event loop runs. The fields
 * keep their last value, so a test that asks again resets them first. Two further tests check
 * resolvedProfile and looksUpServers, which need neither clock nor resolver.
 */
#include <QHostAddress>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openvpn_adapter/ProfileSanitizer.h"
#include "openvpn_adapter/ResolvedProfile.h"
#include "openvpn_adapter/ServerAddressCheck.h"
#include "platform/async/VirtualClock.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;

// A resolver that answers from a table, at once or when told; names it does not know fail for now.
struct FakeResolver
{
    // Keyed by the exact name asked for, and read at each question, so a test may change it
    // between two look-ups.
    std::map<QString, HostLookupResult> answers;
    // Grows over the whole test, so counts taken at the end cover every resolveServers before
    // them.
    std::vector<QString> asked;
    bool holdAnswers = false;
    // One entry per held question, in the order asked; the test runs them when and in the order it
    // likes.
    std::vector<std::function<void()>> held;

    // The function returned keeps a pointer to this resolver, not a copy: the changes a test makes
    // to the fields after SetUp take effect.
    HostLookup lookup()
    {
        return [this](const QString& name, QObject*, std::function<void(HostLookupResult)> done) {
            // Noted before answering, so held questions are counted too.
            asked.push_back(name);
            HostLookupResult result;
            if (const auto found = answers.find(name); found != answers.end())
                result = found->second;
            else
                result.error = QStringLiteral("no resolver");
            // The result is copied into the closure: it is a local that ends with this call, and a
            // later change of the table must not alter an answer already given.
            if (holdAnswers)
                held.push_back([done, result] { done(result); });
            else
                done(result);
        };
    }
};

// A successful answer. The order of the addresses is kept, which the tests of the proxies' turns
// rely on.
HostLookupResult at(std::initializer_list<const char*> addresses)
{
    HostLookupResult result;
    for (const char* address : addresses)
        result.addresses.emplace_back(QString::fromLatin1(address));
    return result;
}

// The firm answer that a name does not exist. It differs from a name absent from the table by
// notFound: this one rules the name out, the other is a failure for now, after which older
// addresses stay or the question is repeated.
HostLookupResult unknown()
{
    HostLookupResult result;
    result.notFound = true;
    result.error = QStringLiteral("Host not found");
    return result;
}

// Puts the "client" line in front, so the tests write only what matters to them. If the sanitizer
// refuses the text, the test is marked failed and goes on with an empty profile instead of reading
// an empty optional.
SanitizedProfile profileOf(const std::string& text)
{
    auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString("client\n" + text));
    EXPECT_TRUE(result.profile) << result.error;
    return result.profile.value_or(SanitizedProfile{});
}

class ServerAddressCheckTest : public testing::Test
{
protected:
    void SetUp() override
    {
        check.setLookup(resolver.lookup());
        // This machine: loopback and link-local by their kind, and one address of its own, on a network
        // whose broadcast address it knows.
        check.setLocalAddresses([] {
            LocalAddresses local;
            local.addresses = {QHostAddress(QStringLiteral("198.51.100.7"))};
            local.broadcasts = {QHostAddress(QStringLiteral("198.51.100.255"))};
            return local;
        });
        // Without a receiver object the lambdas run directly inside the emission, so the fields
        // are set before resolveServers returns.
        QObject::connect(&check, &ServerAddressCheck::resolved,
                [this](const ServerAddresses& addresses) { resolved = addresses; });
        QObject::connect(&check, &ServerAddressCheck::refused, [this](const QString& r, bool here) {
            refusal = r;
            thisMachine = here;
        });
    }

    // Must stand before check, which is constructed with it and is destroyed before it.
    platform::VirtualClock clock;
    ServerAddressCheck check{clock};
    FakeResolver resolver;
    // Empty means that the signal has not come since the last reset; the same holds for refusal.
    std::optional<ServerAddresses> resolved;
    std::optional<QString> refusal;
    // Has a meaning only beside a refusal. It is true for a group address as well, not just for
    // this machine's own.
    bool thisMachine = false;
};

// A look-up still under way when the run stops or restarts hands nothing to the next one.
TEST_F(ServerAddressCheckTest, ALookUpAbandonedHandsNothingOn)
{
    check.start(profileOf("remote vpn.example.com\n"));
    resolver.answers = {{"vpn.example.com", at({"192.0.2.10"})}};
    resolver.holdAnswers = true;
    check.resolveServers();
    check.abandonLookUps(); // a restart, a pause
    check.resolveServers();
    // The second call asks afresh rather than waiting for the abandoned question, so two answers
    // are held for the one name.
    ASSERT_EQ(resolver.held.size(), 2u);
    // Both answers carry the same address, so only the still empty field shows that the first was
    // dropped.
    resolver.held[0]();
    EXPECT_FALSE(resolved);
    resolver.held[1]();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, (ServerAddresses{{"vpn.example.com", {QHostAddress("192.0.2.10")}}}));
}

TEST_F(ServerAddressCheckTest, ARandomLabelGoesBeforeTheNameWhereTheProfileAsks)
{
    check.start(profileOf("remote vpn.example.com\nremote-random-hostname\n"));
    check.resolveServers();
    // The name is asked once, with its label; the plain name is not tried beside it.
    ASSERT_EQ(resolver.asked.size(), 1u);
    const QString asked = resolver.asked.front();
    EXPECT_TRUE(asked.endsWith(QStringLiteral(".vpn.example.com"))) << asked.toStdString();
    EXPECT_EQ(asked.indexOf(QLatin1Char('.')), 12) << asked.toStdString(); // 6 random bytes in hex
}

// A server or proxy may be any one host elsewhere, also on this machine's own network (a proxy on the
// local network is common); never this machine, nor a group of hosts, which reaches this machine too.
TEST_F(ServerAddressCheckTest, EachAddressIsUsedOrRefusedForServersAndProxies)
{
    struct Row
    {
        const char* name;
        const char* address;
        const char* refusedAs; // nullptr: used
    };
    // clang-format off
    const Row rows[] = {
        {"Public",              "192.0.2.10",        nullptr},
        {"HostOnOwnNetwork",    "198.51.100.20",     nullptr},
        {"PublicIPv6",          "2001:db8::10",      nullptr},
        {"OwnAddress",          "198.51.100.7",      "reaches this machine"},
        {"Loopback",            "127.0.0.1",         "reaches this machine"},
        {"IPv6Loopback",        "::1",               "reaches this machine"},
        {"LinkLocal",           "169.254.169.254",   "reaches this machine"},
        {"IPv6LinkLocal",       "fe80::1",           "reaches this machine"},
        {"AllHosts",            "224.0.0.1",         "is a multicast or broadcast address"},
        {"ServiceDiscovery",    "239.255.255.250",   "is a multicast or broadcast address"},
        {"LimitedBroadcast",    "255.255.255.255",   "is a multicast or broadcast address"},
        {"OwnNetworkBroadcast", "198.51.100.255",    "is a multicast or broadcast address"},
        {"MappedMulticast",     "::ffff:224.0.0.251", "is a multicast or broadcast address"},
        {"IPv6AllNodes",        "ff02::1",           "is a multicast or broadcast address"},
        {"IPv6SiteRouters",     "ff05::2",           "is a multicast or broadcast address"},
        {"IPv6Global",          "ff0e::101",         "is a multicast or broadcast address"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QHostAddress address(QString::fromLatin1(row.address));
        // Both names get the row's address, so one row serves the server case and the proxy case.
        resolver.answers = {{QStringLiteral("vpn.example.com"), at({row.address})},
                {QStringLiteral("proxy.example.com"), at({row.address})}};
        // A server by name, and a proxy by name (which looks up the server's).
        const std::pair<std::string, std::string> cases[] = {
                {"remote vpn.example.com\n", "vpn.example.com"},
                {"remote 192.0.2.1 443 tcp-client\nhttp-proxy proxy.example.com 3128\n", "proxy.example.com"},
        };
        // In the second case the server is a plain address, so the proxy's name is the one whose
        // answer decides.
        for (const auto& [profile, name] : cases) {
            check.start(profileOf(profile));
            // The signals only ever set these, so without the resets the outcome of the case
            // before could pass for this one's.
            resolved.reset();
            refusal.reset();
            thisMachine = false;
            check.resolveServers();
            if (!row.refusedAs) {
                ASSERT_TRUE(resolved) << name;
                // The address is filed under the name as the profile writes it, be it the server's
                // or the proxy's.
                EXPECT_EQ(resolved->at(name), std::vector{address}) << name;
                EXPECT_FALSE(refusal);
                continue;
            }
            EXPECT_FALSE(resolved) << name;
            ASSERT_TRUE(refusal) << name;
            // The texts for a server and for a proxy begin differently, so only the part they
            // share is compared.
            EXPECT_TRUE(refusal->contains(QLatin1String(row.refusedAs))) << refusal->toStdString();
            EXPECT_TRUE(thisMachine) << "refused for good, not as a failed look-up";
        }
    }
}

// Before openvpn starts (and before each restart) every server name is looked up and checked at once;
// openvpn is handed what may be used.
TEST_F(ServerAddressCheckTest, ServersAreLookedUpBeforeOpenVPNTries)
{
    check.start(profileOf("remote vpn.example.com\nremote here.example.com\nremote 192.0.2.99\n"
                          "remote vpn.example.com 443\nremote gone.example.com\nremote group.example.com\n"));
    // One name of each sort: all addresses usable, one good beside a loopback address, unknown,
    // and a group address only.
    resolver.answers = {{"vpn.example.com", at({"192.0.2.10", "2001:db8::10"})},
            {"here.example.com", at({"192.0.2.11", "127.0.0.1"})}, {"gone.example.com", unknown()},
            {"group.example.com", at({"239.255.255.250"})}};
    check.resolveServers();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved,
            (ServerAddresses{{"vpn.example.com", {QHostAddress("192.0.2.10"), QHostAddress("2001:db8::10")}},
                    {"192.0.2.99", {QHostAddress("192.0.2.99")}}}));
    EXPECT_EQ(resolver.asked.size(), 4u) << "each name once";
    // Names that drop out are no refusal while some server is left.
    EXPECT_FALSE(refusal);

    // A name without an answer for now keeps its addresses of before; one that now reaches this
    // machine goes.
    resolved.reset();
    // vpn.example.com is now absent from the table, so its look-up fails for now, while
    // here.example.com has lost its loopback address.
    resolver.answers = {{"here.example.com", at({"192.0.2.11"})}, {"gone.example.com", unknown()},
            {"group.example.com", at({"198.51.100.7"})}};
    check.resolveServers();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->at("vpn.example.com"),
            (std::vector{QHostAddress("192.0.2.10"), QHostAddress("2001:db8::10")}));
    // A name ruled out before is judged anew at each look-up and may come back.
    EXPECT_EQ(resolved->at("here.example.com"), std::vector{QHostAddress("192.0.2.11")});
    EXPECT_EQ(resolved->count("group.example.com"), 0u);
}

TEST_F(ServerAddressCheckTest, NoServerLeftEndsTheRunOrWaitsForAResolver)
{
    check.start(profileOf("remote evil.example.com\nremote gone.example.com\n"));
    // The usable address comes first, so the check has to look beyond it to find ::1.
    resolver.answers = {{"evil.example.com", at({"192.0.2.10", "::1"})}, {"gone.example.com", unknown()}};
    check.resolveServers();
    ASSERT_TRUE(refusal);
    // Each name is listed with its own reason, in the profile's order, and the offending address
    // stands in brackets.
    EXPECT_EQ(refusal->toStdString(),
            "no server of the profile can be used: evil.example.com reaches this machine "
            "(::1); gone.example.com is unknown: Host not found");
    // One name that reaches this machine is enough for the flag, though the other is merely
    // unknown.
    EXPECT_TRUE(thisMachine);

    refusal.reset();
    check.start(profileOf("remote vpn.example.com\nresolv-retry 30\n"));
    // An empty table makes each look-up fail without notFound, which is no final answer: with
    // resolv-retry 30 the check must wait, not refuse.
    resolver.answers.clear(); // no resolver for now
    check.resolveServers();
    EXPECT_FALSE(refusal);
    resolver.answers = {{"vpn.example.com", at({"192.0.2.10"})}};
    // Runs the virtual time forward without real waiting; the repeated question is asked and
    // answered inside this call.
    clock.advance(5s);
    ASSERT_TRUE(resolved) << "asked again after openvpn's own pause";
    // Once at the start and once after the pause. The first half of the test never asked for this
    // name, so its questions do not disturb the count.
    EXPECT_EQ(std::count(resolver.asked.begin(), resolver.asked.end(), QStringLiteral("vpn.example.com")), 2);
}

// Where the servers are reached through proxies, the proxies are looked up before each try instead, and
// openvpn is handed one checked address of each: the next one at each try.
TEST_F(ServerAddressCheckTest, ProxiesAreLookedUpBeforeOpenVPNTries)
{
    check.start(profileOf("remote vpn.example.com 443 tcp-client\nhttp-proxy proxy.example.com 3128\n"
                          "resolv-retry 30\n"));
    resolver.answers = {{"proxy.example.com", at({"192.0.2.30", "192.0.2.31"})}};
    // Three tries over two addresses: the third shows that the turn starts over at 192.0.2.30.
    for (const char* expected : {"192.0.2.30", "192.0.2.31", "192.0.2.30"}) {
        resolved.reset();
        check.resolveServers();
        ASSERT_TRUE(resolved);
        EXPECT_EQ(*resolved, (ServerAddresses{{"proxy.example.com", {QHostAddress(expected)}}}));
    }
    // Comparing the whole list shows that vpn.example.com was never asked.
    EXPECT_EQ(resolver.asked, std::vector<QString>(3, QStringLiteral("proxy.example.com")))
            << "the server's name is the proxy's to look up";

    // No answer for now: its addresses of before.
    resolved.reset();
    resolver.answers.clear();
    check.resolveServers();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->at("proxy.example.com"), std::vector{QHostAddress("192.0.2.31")});
    EXPECT_FALSE(refusal);

    // Never looked up: asked again while resolv-retry allows, then the run ends.
    check.start(profileOf("remote vpn.example.com 443 tcp-client\nhttp-proxy proxy.example.com 3128\n"
                          "resolv-retry 8\n"));
    // The table is still empty, and start has dropped the addresses of the earlier run; had it
    // kept them, they would be handed on here as above.
    resolved.reset();
    check.resolveServers();
    // The second try comes after 5 seconds. A further pause would end at 10, past the 8 that
    // resolv-retry allows, so the refusal is expected now.
    clock.advance(5s);
    EXPECT_FALSE(resolved);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->toStdString(), "the proxy could not be looked up: proxy.example.com: no resolver");
    EXPECT_FALSE(thisMachine);

    // One that reaches this machine, a group or nobody ends the run at once.
    struct Row
    {
        HostLookupResult answer;
        const char* refusal;
        bool thisMachine;
    };
    // In the first row a good address does not save the proxy, just as with servers. The last row
    // is final too, but says nothing about this machine, so its flag is false.
    const Row rows[] = {
            {at({"192.0.2.30", "127.0.0.1"}), "the proxy proxy.example.com reaches this machine (127.0.0.1)",
                    true},
            {at({"198.51.100.255"}),
                    "the proxy proxy.example.com is a multicast or broadcast address (198.51.100.255)", true},
            {unknown(), "the proxy proxy.example.com is unknown: Host not found", false},
    };
    for (const auto& row : rows) {
        check.start(profileOf("remote vpn.example.com 443 tcp-client\nhttp-proxy proxy.example.com 3128\n"));
        resolver.answers = {{"proxy.example.com", row.answer}};
        refusal.reset();
        resolved.reset();
        // The clock is not moved after this call: the refusal has to come from the first answer.
        check.resolveServers();
        EXPECT_FALSE(resolved) << row.refusal;
        ASSERT_TRUE(refusal) << row.refusal;
        EXPECT_EQ(refusal->toStdString(), row.refusal);
        EXPECT_EQ(thisMachine, row.thisMachine) << row.refusal;
    }
}

TEST(ResolvedProfile, EachNameStandsForItsAddressesOfTheRemotesFamily)
{
    const auto profile = [](const std::string& text) {
        auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString("client\n" + text));
        EXPECT_TRUE(result.profile) << result.error;
        return result.profile.value_or(SanitizedProfile{});
    };
    // The IPv6 address stands between two IPv4 ones, so the rows show both the choice by family
    // and that the order is kept.
    const ServerAddresses addresses{
            {"vpn.example.com",
                    {QHostAddress("192.0.2.10"), QHostAddress("2001:db8::10"), QHostAddress("192.0.2.11")}},
            {"192.0.2.99", {QHostAddress("192.0.2.99")}},
            {"proxy.example.com", {QHostAddress("192.0.2.30")}}};
    struct Row
    {
        std::string given;
        std::string written; // "" : no server left
    };
    // clang-format off
    const Row rows[] = {
        {"remote vpn.example.com 1194\nremote 192.0.2.99\n",
         "client\nremote \"192.0.2.10\" \"1194\"\nremote \"2001:db8::10\" \"1194\"\nremote \"192.0.2.11\" \"1194\"\nremote \"192.0.2.99\"\n"},
        {"remote vpn.example.com 443 tcp6-client\n",           "client\nremote \"2001:db8::10\" \"443\" \"tcp6-client\"\n"},
        {"proto udp4\nremote vpn.example.com\n",               "client\nproto \"udp4\"\nremote \"192.0.2.10\"\nremote \"192.0.2.11\"\n"},
        {"remote skipped.example.com\nremote 192.0.2.99\n",    "client\nremote \"192.0.2.99\"\n"},
        {"<connection>\nremote vpn.example.com 1194 udp6\n</connection>\n",
         "client\n<connection>\nremote \"2001:db8::10\" \"1194\" \"udp6\"\n</connection>\n"},
        {"<connection>\nproto tcp4-client\nremote vpn.example.com 443\n</connection>\n",
         "client\n<connection>\nproto \"tcp4-client\"\nremote \"192.0.2.10\" \"443\"\n</connection>\n"
         "<connection>\nproto \"tcp4-client\"\nremote \"192.0.2.11\" \"443\"\n</connection>\n"},
        {"remote skipped.example.com\n",                       ""},
        // Through a proxy: the proxy's address, the server's name for the proxy to look up.
        {"remote vpn.example.com 443 tcp-client\nhttp-proxy proxy.example.com 3128 auto-nct\n",
         "client\nremote \"vpn.example.com\" \"443\" \"tcp-client\"\nhttp-proxy \"192.0.2.30\" \"3128\" \"auto-nct\"\n"},
        {"<connection>\nremote vpn.example.com 443 tcp-client\nsocks-proxy proxy.example.com 1080\n</connection>\n"
         "<connection>\nremote 192.0.2.99 443 tcp-client\nhttp-proxy 192.0.2.40 8080\n</connection>\n",
         "client\n<connection>\nremote \"vpn.example.com\" \"443\" \"tcp-client\"\nsocks-proxy \"192.0.2.30\" \"1080\"\n</connection>\n"
         "<connection>\nremote \"192.0.2.99\" \"443\" \"tcp-client\"\nhttp-proxy \"192.0.2.40\" \"8080\"\n</connection>\n"},
    };
    // clang-format on
    for (const auto& row : rows) {
        const auto resolved = resolvedProfile(profile(row.given), addresses);
        if (row.written.empty()) {
            EXPECT_FALSE(resolved) << row.given;
            continue;
        }
        ASSERT_TRUE(resolved) << row.given;
        // The whole text is compared, so the quotes, the order of the lines and the options after
        // the address count as well.
        EXPECT_EQ(resolved->text().toStdString(), row.written) << row.given;
    }
}

TEST(ServerAddressCheckNames, ServersOrElseTheirProxiesAreLookedUpWhereNamed)
{
    struct Row
    {
        const char* profile;
        bool looksUp;
    };
    // clang-format off
    const Row rows[] = {
        {"remote 192.0.2.1\nremote 2001:db8::1\n",                                  false},
        {"remote 192.0.2.1\nremote vpn.example.com\n",                              true},
        {"remote vpn.example.com 443 tcp-client\nhttp-proxy 192.0.2.30 3128\n",      false}, // the proxy looks it up
        {"remote vpn.example.com 443 tcp-client\nhttp-proxy proxy.example.com 3128\n", true},
        {"<connection>\nremote 192.0.2.1 443 tcp-client\n</connection>\n"
         "<connection>\nremote vpn.example.com 443 tcp-client\nsocks-proxy proxy.example.com\n</connection>\n", true},
    };
    // clang-format on
    for (const auto& row : rows)
        EXPECT_EQ(ServerAddressCheck::looksUpServers(profileOf(row.profile)), row.looksUp) << row.profile;
}

} // namespace
} // namespace ravix::test
