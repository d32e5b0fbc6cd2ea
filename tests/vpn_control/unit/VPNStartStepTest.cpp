/*
 * Drives the start sequence of a VPN connection as a state machine, with no tunnel behind it. The
 * normal path is none, terminate, info, load, connect, done; a failed connect goes through reset
 * back to none until the fifth reset ends in fail. A table checks single transitions, and the
 * later tests walk whole attempts. Each test has its own VPNStartStep, whose state, fail state,
 * reset count and message carry over from one call to the next.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vpn_control/VPNStartStep.h"

namespace ravix::test {
namespace {

using S = VPNStartState;
using F = VPNStartFailState;

// Gives failed comparisons a readable state. There is no default case, so compilers that check
// enum switches can point out a state added later.
const char* name(S state)
{
    switch (state) {
    case S::none:
        return "none";
    case S::terminate:
        return "terminate";
    case S::info:
        return "info";
    case S::reset:
        return "reset";
    case S::load:
        return "load";
    case S::connect:
        return "connect";
    case S::fail:
        return "fail";
    case S::done:
        return "done";
    }
    return "?";
}

// One row of the transition table; rows start at various reset counts to show which ones the
// transition touches.
struct TransitionCase
{
    const char* name;
    S before;
    // Has to stay below 5: the setup makes this many real resets, and the fifth would move to fail
    // and set the count back to 0.
    std::int64_t countResetBefore;
    bool success;
    S after;
    F failurAfter;
    std::int64_t countResetAfter;
    // True only for the rows that leave none, the one transition that clears the message.
    bool messageCleared;
};

// googletest finds this overload by argument lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const TransitionCase& c, std::ostream* os)
{
    *os << c.name;
}

class TransitionTest : public testing::TestWithParam<TransitionCase>
{
};

TEST_P(TransitionTest, MovesAsTheTableSays)
{
    const auto& c = GetParam();
    VPNStartStep step;
    // Reach the row's reset count through real resets, then plant its state and a message.
    for (std::int64_t i = 0; i < c.countResetBefore; ++i) {
        // Set again on every pass, because nextStep moves from reset to none.
        step.setCurrent(S::reset);
        step.nextStep(false);
    }
    step.setCurrent(c.before);
    // The fail row starts with a fail state, to show that a further nextStep keeps it.
    step.setFailur(c.before == S::fail ? F::failInfo : F::none);
    step.errorMessage("E001refused");

    step.nextStep(c.success);

    // One side is a std::string, so the text is compared and not two pointers.
    EXPECT_EQ(name(step.getCurrent()), std::string(name(c.after)));
    EXPECT_EQ(step.getFailur(), c.failurAfter);
    EXPECT_EQ(step.countReset(), c.countResetAfter);
    EXPECT_EQ(step.failurMessage(), c.messageCleared ? "" : "E001refused");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, TransitionTest, testing::Values(
    TransitionCase{"NoneSuccess",            S::none,      0, true,  S::terminate, F::none,          0, true},
    TransitionCase{"NoneFailureStillMoves",  S::none,      0, false, S::terminate, F::none,          0, true},
    TransitionCase{"TerminateSuccess",       S::terminate, 0, true,  S::info,      F::none,          0, false},
    TransitionCase{"TerminateFailure",       S::terminate, 0, false, S::fail,      F::failTerminate, 0, false},
    TransitionCase{"InfoSuccess",            S::info,      0, true,  S::load,      F::none,          0, false},
    TransitionCase{"InfoFailure",            S::info,      0, false, S::fail,      F::failInfo,      0, false},
    TransitionCase{"LoadIgnoresFailure",     S::load,      0, false, S::connect,   F::none,          0, false},
    TransitionCase{"ConnectSuccess",         S::connect,   2, true,  S::done,      F::none,          2, false},
    TransitionCase{"ConnectFailure",         S::connect,   2, false, S::reset,     F::none,          2, false},
    TransitionCase{"FirstReset",             S::reset,     0, true,  S::none,      F::none,          1, false},
    TransitionCase{"FourthReset",            S::reset,     3, false, S::none,      F::none,          4, false},
    TransitionCase{"FifthResetFails",        S::reset,     4, true,  S::fail,      F::failReset,     0, false},
    TransitionCase{"FailIsAbsorbing",        S::fail,      2, true,  S::fail,      F::failInfo,      2, false},
    TransitionCase{"DoneIsAbsorbing",        S::done,      2, false, S::done,      F::none,          2, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(VPNStartStepTest, ConnectFailingEveryTimeStartsTheTunnelFiveTimesThenFails)
{
    VPNStartStep step;
    int connects = 0;
    std::vector<std::int64_t> resetCounts;
    while (step.getCurrent() != S::fail) {
        // Stops the loop if the resets never run out.
        ASSERT_LT(connects, 10) << "never reached fail";
        const S state = step.getCurrent();
        if (state == S::connect)
            ++connects;
        step.nextStep(state != S::connect); // every step but connect succeeds
        // Only resets that lead to another attempt are recorded. The fifth goes to fail and clears
        // the count, so the list ends at 4 while connects reaches 5.
        if (state == S::reset && step.getCurrent() == S::none)
            resetCounts.push_back(step.countReset());
    }
    EXPECT_EQ(connects, 5);
    EXPECT_EQ(resetCounts, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(step.getFailur(), F::failReset);
    EXPECT_EQ(step.countReset(), 0);
}

TEST(VPNStartStepTest, FailAfterResetTakesTheTunnelDownOnceMoreThenFails)
{
    VPNStartStep step;
    while (step.getCurrent() != S::connect)
        step.nextStep(true);
    // A refused connect leads to reset, and the next step leaves reset with the count at 1.
    // Starting from 1 makes the later return to 0 visible.
    step.nextStep(false); // a reset first: the last one clears its count as the fifth reset does
    step.nextStep(true);
    ASSERT_EQ(step.countReset(), 1);
    while (step.getCurrent() != S::connect)
        step.nextStep(true);
    // The given fail state is held back: the machine goes to reset first and getFailur still says
    // none. The next step then ends in fail with failProfile, where a plain reset would have gone
    // back to none with a count of 2.
    step.failAfterReset(F::failProfile);
    EXPECT_EQ(step.getCurrent(), S::reset);
    EXPECT_EQ(step.getFailur(), F::none);
    step.nextStep(true);
    EXPECT_EQ(step.getCurrent(), S::fail);
    EXPECT_EQ(step.getFailur(), F::failProfile);
    EXPECT_EQ(step.countReset(), 0);

    step.stop();
    // In done the call changes nothing, so the earlier failProfile stays.
    step.failAfterReset(F::failReset);
    EXPECT_EQ(step.getCurrent(), S::done) << "only a connect fails so";
    EXPECT_EQ(step.getFailur(), F::failProfile);
}

TEST(VPNStartStepTest, NewAttemptKeepsOldMessageUntilFirstTransition)
{
    VPNStartStep step;
    step.nextStep(true);
    step.errorMessage("E002busy");
    step.nextStep(false); // terminate refused
    ASSERT_EQ(step.getCurrent(), S::fail);
    step.stop();

    // restart clears the state, the fail state and the count but not the message, so the last
    // error can still be read until the first nextStep.
    step.restart();
    EXPECT_EQ(step.getCurrent(), S::none);
    EXPECT_EQ(step.getFailur(), F::none);
    EXPECT_EQ(step.countReset(), 0);
    EXPECT_EQ(step.failurMessage(), "E002busy");
    step.nextStep(true);
    EXPECT_EQ(step.failurMessage(), "");
}

TEST(VPNStartStepTest, StopEndsFromAnyStateAndKeepsFailState)
{
    VPNStartStep step;
    step.setCurrent(S::terminate);
    step.nextStep(false);
    // stop replaces fail with done, so done alone doesn't mean success; getFailur tells the two
    // apart.
    step.stop();
    EXPECT_EQ(step.getCurrent(), S::done);
    EXPECT_EQ(step.getFailur(), F::failTerminate);
}

} // namespace
} // namespace ravix::test
