/*
 * Checks the connect loop's state machine by what a caller can read back: the current state, the
 * failure mark, two counters and the kept message. A table drives one step from each listed state,
 * and two further tests cover what a single step cannot show, namely counts that build up and a
 * message that outlives several steps. States are mostly entered directly through setCurrent, so
 * no case depends on walking the loop to get there.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "tunnel_provider/provider/OpenVPNConnectStep.h"

namespace ravix::test {
namespace {

using State = OpenVPNConnectState;
using Fail = OpenVPNConnectFailState;

struct TransitionCase
{
    const char* name;
    State from;
    bool success;
    State to;
    Fail failur;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// TransitionCase. Without it a failing row would print as raw bytes.
void PrintTo(const TransitionCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenVPNConnectStepTransition : public testing::TestWithParam<TransitionCase>
{
};

TEST_P(OpenVPNConnectStepTransition, MovesAndMarks)
{
    const auto& c = GetParam();
    OpenVPNConnectStep step;
    step.setCurrent(c.from);
    // The rows connectRetries, failStays and doneStays expect this mark back.
    step.setFailur(Fail::failReset); // every row writes failur, or leaves this mark
    step.nextStep(c.success);
    EXPECT_EQ(step.getCurrent(), c.to);
    EXPECT_EQ(step.getFailur(), c.failur);
}

// Each row gets a fresh step, so connectRetries is a first failure with nothing counted yet. The
// names become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, OpenVPNConnectStepTransition,
        testing::Values(
                // clang-format off
                TransitionCase{"restartOk",     State::restart,   true,  State::service,   Fail::none},
                TransitionCase{"restartFails",  State::restart,   false, State::fail,      Fail::failRestart},
                TransitionCase{"serviceOk",     State::service,   true,  State::terminate, Fail::none},
                TransitionCase{"serviceFails",  State::service,   false, State::fail,      Fail::failService},
                TransitionCase{"terminateOk",   State::terminate, true,  State::info,      Fail::none},
                TransitionCase{"terminateFails",State::terminate, false, State::fail,      Fail::failTerminate},
                TransitionCase{"infoOk",        State::info,      true,  State::connect,   Fail::none},
                TransitionCase{"infoFails",     State::info,      false, State::fail,      Fail::failInfo},
                TransitionCase{"connectOk",     State::connect,   true,  State::done,      Fail::none},
                TransitionCase{"connectRetries",State::connect,   false, State::connect,   Fail::failReset},
                TransitionCase{"resetOk",       State::reset,     true,  State::terminate, Fail::none},
                TransitionCase{"resetFails",    State::reset,     false, State::terminate, Fail::none},
                TransitionCase{"failStays",     State::fail,      true,  State::fail,      Fail::failReset},
                TransitionCase{"doneStays",     State::done,      false, State::done,      Fail::failReset}),
        // clang-format on
        [](const auto& info) { return std::string(info.param.name); });

TEST(OpenVPNConnectStep, FivePassAttemptsThenResetCountedWithoutLimit)
{
    OpenVPNConnectStep step;
    for (int reset = 1; reset <= 7; ++reset) {
        // The previous pass ended in terminate, so connect is set again by hand.
        step.setCurrent(State::connect);
        for (int retry = 1; retry <= 4; ++retry) {
            step.nextStep(false);
            EXPECT_EQ(step.getCurrent(), State::connect);
            EXPECT_EQ(step.countConnect(), retry);
        }
        step.nextStep(false); // the fifth failure of the pass
        EXPECT_EQ(step.getCurrent(), State::reset);
        // The connect count returns to zero with the move to reset, which is why the next pass
        // counts from 1 again.
        EXPECT_EQ(step.countConnect(), 0);
        step.nextStep(true);
        EXPECT_EQ(step.getCurrent(), State::terminate);
        EXPECT_EQ(step.countReset(), reset);
    }
}

TEST(OpenVPNConnectStep, FailurMessageIsClearedOnlyByRestartOrServiceSuccess)
{
    OpenVPNConnectStep step;
    step.errorMessage("E1refused");
    for (State kept : {State::terminate, State::info, State::connect, State::reset}) {
        step.setCurrent(kept);
        step.nextStep(true);
        EXPECT_EQ(step.failurMessage(), "E1refused") << static_cast<int>(kept);
    }
    step.setCurrent(State::restart);
    // A failed restart must not wipe the message that explains the earlier failure.
    step.nextStep(false);
    EXPECT_EQ(step.failurMessage(), "E1refused");
    step.setCurrent(State::service);
    step.nextStep(true);
    EXPECT_EQ(step.failurMessage(), "");

    step.errorMessage("again");
    step.resetForLoop(); // a new loop keeps the message and starts at restart with zero counts
    EXPECT_EQ(step.failurMessage(), "again");
    EXPECT_EQ(step.getCurrent(), State::restart);
    EXPECT_EQ(step.countReset(), 0);
}

} // namespace
} // namespace ravix::test
