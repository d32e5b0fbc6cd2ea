/*
 * Holds the transition table of one connection attempt, together with its fail state and reset
 * counter. The caller runs the current step and reports its result to nextStep, which picks the
 * following state.
 */
#include "vpn_control/VPNStartStep.h"

#include <utility>

namespace ravix {

void VPNStartStep::move(VPNStartState state, VPNStartFailState failur)
{
    m_current = state;
    m_failur = failur;
}

void VPNStartStep::restart()
{
    move(VPNStartState::none, VPNStartFailState::none);
    m_countFailur = 0;
    m_countReset = 0;
    m_failAfterReset.reset();
}

void VPNStartStep::failAfterReset(VPNStartFailState failur)
{
    // Ignored outside connect. When it applies, it has already moved on to reset, so the next
    // nextStep call must report that reset, not the failed connect.
    if (m_current != VPNStartState::connect)
        return;
    move(VPNStartState::reset, VPNStartFailState::none);
    m_countFailur = 0;
    m_failAfterReset = failur;
}

void VPNStartStep::nextStep(bool success)
{
    using S = VPNStartState;
    using F = VPNStartFailState;
    switch (m_current) {
    case S::none:
        move(S::terminate, F::none);
        m_failurMessage.clear();
        m_countFailur = 0;
        return;
    case S::terminate:
        move(success ? S::info : S::fail, success ? F::none : F::failTerminate);
        m_countFailur = 0;
        return;
    case S::info:
        move(success ? S::load : S::fail, success ? F::none : F::failInfo);
        m_countFailur = 0;
        return;
    case S::load:
        move(S::connect, F::none);
        m_countFailur = 0;
        return;
    case S::connect:
        move(success ? S::done : S::reset, F::none);
        m_countFailur = 0;
        return;
    case S::reset:
        // The exchange also clears the pending failure, so it ends just one attempt.
        if (const auto failur = std::exchange(m_failAfterReset, std::nullopt)) {
            move(S::fail, *failur);
            m_countReset = 0;
        } else if (m_countReset + 1 < kMaxResets) {
            move(S::none, F::none);
            ++m_countReset;
            m_countFailur = 0;
        } else {
            move(S::fail, F::failReset);
            m_countReset = 0;
        }
        return;
    case S::fail:
    case S::done:
        return;
    }
}

} // namespace ravix
