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

} // namespace
} // namespace ravix::test
