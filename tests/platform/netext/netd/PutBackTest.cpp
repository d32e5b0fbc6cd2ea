// Tables netd puts back after another program removed them: the IPv6 block beside IKEv2, and the
// warning of each put-back, which a firewall reloading in a loop must not turn into a line a reload.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <string>
#include <vector>

#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/netd/PutBackWarning.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

struct FakeClock
{
    std::chrono::steady_clock::time_point now{};
    PutBackWarning::Clock clock()
    {
        return [this] { return now; };
    }
};

TEST(PutBackWarning, AReloadLoopWritesTheFirstPutBackAndOneCountAWindow)
{
    FakeClock time;
    QStringList lines;
    PutBackWarning warning(QStringLiteral("kill switch: its table"), time.clock(),
            [&](const QString& line) { lines << line; });

    // 200 reloads 50 ms apart: 10 s, one window.
    for (int i = 0; i < 200; ++i, time.now += 50ms)
        warning.report("removed by process " + std::to_string(1000 + i) + " (nft)");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "kill switch: its table was removed by process 1000 (nft) - putting it back");
    // The next reload after the window: the count of the last one, then this one at once.
    warning.report("changed by process 77 (iptables-nft)");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1],
            "kill switch: its table was put back 199 more times within 10 s (the last: removed by process "
            "1199 (nft))");
    EXPECT_EQ(lines[2], "kill switch: its table was changed by process 77 (iptables-nft) - putting it back");

    // The window's end (its timer) writes what it counted, once; a quiet window writes nothing.
    time.now += 1s;
    warning.report("removed by process 78 (nft)");
    warning.endWindow();
    warning.endWindow();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[3].startsWith("kill switch: its table was put back 1 more times"))
            << lines[3].toStdString();
    // After the window ended, the next put-back is written at once.
    time.now += 1s;
    warning.report("removed by process 79 (nft)");
    EXPECT_EQ(lines.size(), 5);
}

TEST(IPv6Block, IsPutBackOnlyWhileOn)
{
    std::vector<std::string> scripts;
    IPv6Block block([&](const std::string& script) { scripts.push_back(script); });
    block.putBack("removed by process 4242 (nft)");
    EXPECT_TRUE(scripts.empty()) << "nothing to put back while it is off";

    block.set(true);
    block.putBack("removed by process 4242 (nft)");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], ipv6BlockScript(true));

    block.set(false);
    block.putBack("removed by process 4242 (nft)");
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[2], ipv6BlockScript(false));
}

// The servers' exception holds their addresses as parsed, never the text given, and only IPv6 ones; a
// put-back keeps it.
TEST(IPv6Block, ExemptsTheTunnelsOwnServersOnly)
{
    const std::string plain = ipv6BlockScript(true);
    EXPECT_EQ(plain.find("} accept"), std::string::npos);
    EXPECT_EQ(ipv6BlockScript(true, {"198.51.100.1", "vpn.example.test", "::1", "ff02::1", "::"}), plain);
    EXPECT_EQ(ipv6BlockScript(true, {"2001:db8::1 } accept\n    accept", "2001:db8::1;"}), plain);

    const std::string exempt = ipv6BlockScript(true, {"2001:DB8:0::1", "2001:db8::1", "fd00::2%eth0"});
    for (const char* rule : {"ip6 daddr { 2001:db8::1, fd00::2 } udp dport { 500, 4500 } accept",
                 "ip6 daddr { 2001:db8::1, fd00::2 } meta l4proto esp accept"}) {
        std::size_t count = 0;
        for (auto at = exempt.find(rule); at != std::string::npos; at = exempt.find(rule, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << rule << " not in both chains:\n" << exempt;
    }
    // Each chain still ends in its drop: the exception comes before it.
    EXPECT_LT(exempt.find("esp accept"), exempt.find("reject"));
    EXPECT_LT(exempt.rfind("esp accept"), exempt.rfind(" drop"));
    EXPECT_NE(ownedIPv6BlockScript(true, {"2001:db8::1"}).find("ip6 daddr { 2001:db8::1 }"),
            std::string::npos);

    std::vector<std::string> scripts;
    IPv6Block block([&](const std::string& script) { scripts.push_back(script); });
    block.set(true, {"2001:db8::1"});
    block.putBack("removed by process 4242 (nft)");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], ipv6BlockScript(true, {"2001:db8::1"}));
}

// With its owned copy, the block comes and goes with the copy in one transaction; the copy of a daemon
// before this one goes at a lift even where none was made since, and a refused copy leaves the table.
TEST(IPv6Block, StandsInItsOwnedCopyToo)
{
    std::vector<std::string> scripts;
    bool refuseOwned = false;
    IPv6Block block([&](const std::string& script) {
        if (refuseOwned && script.find("flags owner") != std::string::npos)
            throw NetworkConfigError("nft", 0, "refused by the test");
        scripts.push_back(script);
    });
    block.keepOwnedCopy();
    block.set(false); // netd's start
    EXPECT_EQ(scripts, (std::vector<std::string>{ipv6BlockScript(false), ownedIPv6BlockScript(false)}));

    block.set(true);
    EXPECT_EQ(scripts.back(), ipv6BlockScript(true) + ownedIPv6BlockScript(true));
    block.putBack("removed by process 4242 (nft)");
    EXPECT_EQ(scripts.back(), ipv6BlockScript(true) + ownedIPv6BlockScript(true));

    // A copy another socket owns: the table goes all the same.
    refuseOwned = true;
    scripts.clear();
    block.set(false);
    EXPECT_EQ(scripts, std::vector<std::string>{ipv6BlockScript(false)});

    // A kernel that keeps no owned table: the table alone, and the copy is not asked for again.
    IPv6Block old([&](const std::string& script) {
        if (script.find("flags owner") != std::string::npos)
            throw NetworkConfigError("nft", 0, "refused by the test");
        scripts.push_back(script);
    });
    old.keepOwnedCopy();
    scripts.clear();
    old.set(true);
    EXPECT_EQ(scripts, std::vector<std::string>{ipv6BlockScript(true)});
    old.set(false);
    EXPECT_EQ(scripts.back(), ipv6BlockScript(false));
    EXPECT_EQ(scripts.size(), 2u);
}

} // namespace
} // namespace ravix::test
