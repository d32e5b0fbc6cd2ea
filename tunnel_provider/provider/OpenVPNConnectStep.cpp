/*
 * Walks one connect pass from restart through service, terminate, info and connect to done, one
 * state per reported outcome. A failed request ends in fail, while failed connects are retried and
 * then lead through reset back to terminate.
 */
#include "tunnel_provider/provider/OpenVPNConnectStep.h"

namespace ravix {

void OpenVPNConnectStep::moveTo(OpenVPNConnectState next, OpenVPNConnectFailState failur)
{
    m_current = next;
    m_failur = failur;
    m_countFailur = 0;
}

void OpenVPNConnectStep::nextStep(bool success)
{
    using State = OpenVPNConnectState;
    using Fail = OpenVPNConnectFailState;
    switch (m_current) {
    case State::restart:
        if (success) {
            moveTo(State::service, Fail::none);
            m_failurMessage.clear();
        } else {
            moveTo(State::fail, Fail::failRestart);
        }
        return;
    case State::service:
        if (success) {
            moveTo(State::terminate, Fail::none);
            m_failurMessage.clear();
        } else {
            moveTo(State::fail, Fail::failService);
        }
        return;
    case State::terminate:
        // Unlike restart and service, this leaves m_failurMessage as it was, even on success.
        moveTo(success ? State::info : State::fail, success ? Fail::none : Fail::failTerminate);
        return;
    case State::info:
        moveTo(success ? State::connect : State::fail, success ? Fail::none : Fail::failInfo);
        return;
    case State::connect:
        if (success) {
            moveTo(State::done, Fail::none);
        } else if (m_countConnect < kMaxConnectRetries) {
            ++m_countConnect; // the same state once more
        } else {
            moveTo(State::reset, Fail::none);
            // Without this, the first failed connect after a reset would lead straight to another
            // reset.
            m_countConnect = 0;
        }
        return;
    case State::reset:
        // A reset goes on whatever its outcome: it fetches new credentials from terminate on.
        ++m_countReset;
        moveTo(State::terminate, Fail::none);
        return;
    case State::fail:
    // Both are final: outcomes change nothing until resetForLoop() or setCurrent() moves the
    // record.
    case State::done:
        return;
    }
}

void OpenVPNConnectStep::resetForLoop()
{
    m_current = OpenVPNConnectState::restart;
    m_failur = OpenVPNConnectFailState::none;
    m_countFailur = 0;
    m_countConnect = 0;
    m_countReset = 0;
}

} // namespace ravix
