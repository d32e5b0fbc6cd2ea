// The engine runs under its system-call filter: a stand-in engine's calls of what openvpn does pass, and
// a call outside the list kills the process that makes it, the engine itself included.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include "openvpn_adapter/EngineProcess.h"
#include "testbed/BinDir.h"

namespace ravix::test {
namespace {

constexpr int kLivenessMs = 10'000; // a bound for hangs only: every wait below ends on an event

// What the stand-in printed until it ended, and how it ended.
struct EngineRun
{
    QStringList lines;
    bool crashed = false;
};

EngineRun runStandIn(const QStringList& arguments)
{
    EngineProcess engine;
    EngineRun run;
    bool ended = false;
    QObject::connect(&engine, &EngineProcess::outputLine, [&](const QString& line) { run.lines << line; });
    QObject::connect(&engine, &EngineProcess::finished, [&] { ended = true; });
    EXPECT_EQ(engine.start(binPath(QStringLiteral("openvpn_filtered_engine_stand_in")), arguments),
            std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, kLivenessMs));
    engine.drainOutput();
    run.crashed = engine.crashed();
    return run;
}

struct CallCase
{
    const char* name;
    bool allowed;
};

void PrintTo(const CallCase& c, std::ostream* os)
{
    *os << c.name;
}

class EngineFilterTest : public testing::TestWithParam<CallCase>
{
};

TEST_P(EngineFilterTest, PassesWhatTheEngineDoesAndKillsOnAnythingElse)
{
    const EngineRun run = runStandIn({QStringLiteral("probe"), QString::fromLatin1(GetParam().name)});
    EXPECT_FALSE(run.crashed) << "the probe's own process only makes allowed calls";
    const QString expected = GetParam().allowed
            ? QStringLiteral("%1 exited 0").arg(GetParam().name)
            : QStringLiteral("%1 killed %2").arg(GetParam().name).arg(SIGSYS);
    EXPECT_EQ(run.lines, QStringList{expected});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Calls, EngineFilterTest, testing::Values(
    CallCase{"inet-socket",      true},
    CallCase{"route-netlink",    true},
    CallCase{"fork-and-exec",    true},
    CallCase{"nftables-netlink", false},
    CallCase{"packet-socket",    false},
    CallCase{"user-namespace",   false},
    CallCase{"clone-new-net",    false},
    CallCase{"ptrace",           false},
    CallCase{"mount",            false},
    CallCase{"keyctl",           false}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::erase(name, '-');
        return name;
    });
// clang-format on

TEST(EngineFilter, AForbiddenCallKillsTheEngine)
{
    const EngineRun run = runStandIn({QStringLiteral("call"), QStringLiteral("user-namespace")});
    EXPECT_TRUE(run.crashed);
    EXPECT_EQ(run.lines, QStringList{QStringLiteral("calling user-namespace")})
            << "it went on after the call";
}

} // namespace
} // namespace ravix::test
