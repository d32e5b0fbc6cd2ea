// The engine runs under its system-call filter: a stand-in engine's calls of what openvpn does pass, and
// a call outside the list kills the process that makes it, the engine itself included.

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "openvpn_adapter/EngineProcess.h"
#include "testbed/BinDir.h"
#include "tests/support/ChildWaits.h"

namespace ravix::test {
namespace {

constexpr int kLivenessMs = kUnboundedMs; // every wait below ends on an event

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
    EXPECT_TRUE(engine.sendOptions({})); // none: the end of its input at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, kLivenessMs));
    engine.drainOutput();
    run.crashed = engine.crashed();
    return run;
}

struct CallCase
{
    const char* name;
    std::optional<int> exitedWith; // 0 or the errno the call answered; none: killed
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
    const QString expected = GetParam().exitedWith
            ? QStringLiteral("%1 exited %2").arg(GetParam().name).arg(*GetParam().exitedWith)
            : QStringLiteral("%1 killed %2").arg(GetParam().name).arg(SIGSYS);
    EXPECT_EQ(run.lines, QStringList{expected});
}

// Modes with the set-user-id or set-group-id bit are refused however the file gets them; openat2, whose
// mode the filter cannot read, answers ENOSYS.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Calls, EngineFilterTest, testing::Values(
    CallCase{"inet-socket",      0},
    CallCase{"route-netlink",    0},
    CallCase{"fork-and-exec",    0},
    CallCase{"chmod-plain",      0},
    CallCase{"create-plain",     0},
    CallCase{"chmod-setgid",     EPERM},
    CallCase{"fchmod-setuid",    EPERM},
    CallCase{"fchmodat-setgid",  EPERM},
    CallCase{"create-setgid",    EPERM},
    CallCase{"openat2",          ENOSYS},
    CallCase{"nftables-netlink", {}},
    CallCase{"packet-socket",    {}},
    CallCase{"user-namespace",   {}},
    CallCase{"clone-new-net",    {}},
    CallCase{"ptrace",           {}},
    CallCase{"mount",            {}},
    CallCase{"keyctl",           {}}),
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
