/*
 * Checks the state machine that orders the steps of a connection attempt. A table drives single
 * transitions: a state is set, one outcome is fed to nextStep, and the resulting state, failure
 * mark, message and counters are compared. Separate tests cover what a single row can't show: the
 * starting state, the connect retries that lead to a reset, and stopping.
 */
#include <gtest/gtest.h>

#include "tunnel_provider/ravix-tunnel/OpenVPNConnectStep.h"

namespace ravix {
namespace {

using State = OpenVPNConnectState;
using Fail = OpenVPNConnectFailState;

struct TransitionCase
{
    const char* name;
    State from;
    bool success;
    State to;
    // For the fail and done rows this is failReset, the mark planted before the step, which shows
    // that these end states leave it alone.
    Fail failur;
    // True only for a successful restart or service step; the later steps keep the earlier message
    // even when they succeed.
    bool clearsMessage;
};

void PrintTo(const TransitionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectStepTransition : public testing::TestWithParam<TransitionCase>
{
};

TEST_P(ConnectStepTransition, MovesAsTheTableSays)
{
    const auto& c = GetParam();
    OpenVPNConnectStep step;
    step.errorMessage("E1001refused");
    step.setFailur(Fail::failReset); // a stale mark, to see that it is overwritten or kept
    step.setCurrent(c.from);
    step.nextStep(c.success);
    EXPECT_EQ(step.getCurrent(), c.to);
    EXPECT_EQ(step.getFailur(), c.failur);
    EXPECT_EQ(step.failurMessage(), c.clearsMessage ? "" : "E1001refused");
    // No row may touch the counters. A failed connect does count, so it is missing from the table
    // and has its own test below.
    EXPECT_EQ(step.countReset(), 0);
    EXPECT_EQ(step.countConnect(), 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ConnectStepTransition, testing::Values(
    TransitionCase{"RestartSucceeds",   State::restart,   true,  State::service,   Fail::none,          true},
    TransitionCase{"RestartFails",      State::restart,   false, State::fail,      Fail::failRestart,   false},
    TransitionCase{"ServiceSucceeds",   State::service,   true,  State::terminate, Fail::none,          true},
    TransitionCase{"ServiceFails",      State::service,   false, State::fail,      Fail::failService,   false},
    TransitionCase{"TerminateSucceeds", State::terminate, true,  State::info,      Fail::none,          false},
    TransitionCase{"TerminateFails",    State::terminate, false, State::fail,      Fail::failTerminate, false},
    TransitionCase{"InfoSucceeds",      State::info,      true,  State::connect,   Fail::none,          false},
    TransitionCase{"InfoFails",         State::info,      false, State::fail,      Fail::failInfo,      false},
    TransitionCase{"ConnectSucceeds",   State::connect,   true,  State::done,      Fail::none,          false},
    TransitionCase{"FailStays",         State::fail,      true,  State::fail,      Fail::failReset,     false},
    TransitionCase{"DoneStays",         State::done,      false, State::done,      Fail::failReset,     false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ConnectStep, StartsAtServiceAndStartOverGoesToRestart)
{
    // A fresh object begins at service, so restart is reached only by asking for it. Unlike a
    // successful restart step, startOver keeps the error message.
    OpenVPNConnectStep step;
    EXPECT_EQ(step.getCurrent(), State::service);
    step.errorMessage("kept");
    step.startOver();
    EXPECT_EQ(step.getCurrent(), State::restart);
    EXPECT_EQ(step.getFailur(), Fail::none);
    EXPECT_EQ(step.failurMessage(), "kept");
}

TEST(ConnectStep, FiveFailedAttemptsThenResetBackToTerminate)
{
    OpenVPNConnectStep step;
    step.setCurrent(State::connect);
    // Failures one to four stay in connect and raise the count to 1, 2, 3 and 4; the fifth moves
    // to reset.
    for (std::int64_t attempt = 1; attempt <= 4; ++attempt) {
        step.nextStep(false);
        EXPECT_EQ(step.getCurrent(), State::connect) << "attempt " << attempt;
        EXPECT_EQ(step.countConnect(), attempt);
    }
    step.nextStep(false); // the fifth failure
    EXPECT_EQ(step.getCurrent(), State::reset);
    // The count is cleared on entering reset, so a later round of connecting gets its full five
    // attempts again.
    EXPECT_EQ(step.countConnect(), 0);
    EXPECT_EQ(step.getFailur(), Fail::none);

    for (const bool outcome : {true, false}) { // a reset counts and goes back to terminate either way
        step.setCurrent(State::reset);
        step.nextStep(outcome);
        EXPECT_EQ(step.getCurrent(), State::terminate);
    }
    // Both passes counted, the successful and the failed one, and going back to terminate did not
    // clear the total.
    EXPECT_EQ(step.countReset(), 2);
}

TEST(ConnectStep, StopMarksOnlyTheState)
{
    OpenVPNConnectStep step;
    step.setCurrent(State::info);
    step.setFailur(Fail::failTerminate);
    // Stopping from info jumps straight to done, and the earlier failTerminate mark stays readable
    // afterwards.
    step.stop();
    EXPECT_EQ(step.getCurrent(), State::done);
    EXPECT_EQ(step.getFailur(), Fail::failTerminate);
}

} // namespace
} // namespace ravix
