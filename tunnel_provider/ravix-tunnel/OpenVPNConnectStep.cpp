/*
 * Decides which request the connect loop makes next, as a small state machine. The normal path is
 * restart, service, terminate, info, connect, done; a failure in one of the first four ends in
 * fail, while repeated connect failures lead through reset back to terminate. Call startOver()
 * before each run, or the counts carry over from the last one.
 */
#include "tunnel_provider/ravix-tunnel/OpenVPNConnectStep.h"

namespace ravix {

void OpenVPNConnectStep::startOver()
{
    m_current = OpenVPNConnectState::restart;
    m_failur = OpenVPNConnectFailState::none;
    m_countFailur = 0;
    m_countConnect = 0;
    m_countReset = 0;
}

void OpenVPNConnectStep::nextStep(bool success)
{
    using State = OpenVPNConnectState;
    using Fail = OpenVPNConnectFailState;
    auto moveTo = [this](State next, Fail failur) {
        m_current = next;
        m_failur = failur;
        m_countFailur = 0;
    };
    switch (m_current) {
    case State::restart:
        if (success) {
            moveTo(State::service, Fail::none);
            m_failurMessage.clear();
        } else {
            moveTo(State::fail, Fail::failRestart);
        }
        break;
    case State::service:
        if (success) {
            moveTo(State::terminate, Fail::none);
            m_failurMessage.clear();
        } else {
            moveTo(State::fail, Fail::failService);
        }
        break;
    case State::terminate:
        success ? moveTo(State::info, Fail::none) : moveTo(State::fail, Fail::failTerminate);
        break;
    case State::info:
        success ? moveTo(State::connect, Fail::none) : moveTo(State::fail, Fail::failInfo);
        break;
    // With five attempts per pass, failures one to four raise the count to 4 and stay in connect;
    // the fifth finds 4 < 4 false and goes to reset.
    case State::connect:
        if (success) {
            moveTo(State::done, Fail::none);
        } else if (m_countConnect < kConnectAttemptsPerPass - 1) {
            ++m_countConnect; // another attempt in this pass; nothing else changes
        } else {
            moveTo(State::reset, Fail::none);
            m_countConnect = 0;
        }
        break;
    case State::reset: // success or not, a reset goes back to the terminate request
        // Nothing here limits the resets; the count lets the caller do so.
        ++m_countReset;
        moveTo(State::terminate, Fail::none);
        break;
    case State::fail:
    case State::done:
        break;
    }
}

} // namespace ravix
