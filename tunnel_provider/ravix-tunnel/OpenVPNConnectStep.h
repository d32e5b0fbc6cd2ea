#pragma once

#include <cstdint>
#include <string>

#include "tunnel_provider/OpenVPNConnectState.h"

namespace ravix {

// The provider connect loop's step record: which backend request comes next, given how the last one
// went, with the connect-attempt and reset counts. The provider owns one for its whole life. Used on
// the provider's one thread, so each operation is a whole step.
class OpenVPNConnectStep
{
public:
    // A pass makes this many connect attempts before it resets.
    static constexpr std::int64_t kConnectAttemptsPerPass = 5;

    OpenVPNConnectState getCurrent() const { return m_current; }
    void setCurrent(OpenVPNConnectState state) { m_current = state; }
    OpenVPNConnectFailState getFailur() const { return m_failur; }
    void setFailur(OpenVPNConnectFailState failur) { m_failur = failur; }
    const std::string& failurMessage() const { return m_failurMessage; }
    void errorMessage(std::string message) { m_failurMessage = std::move(message); }
    std::int64_t countFailur() const { return m_countFailur; }
    std::int64_t countConnect() const { return m_countConnect; }
    std::int64_t countReset() const { return m_countReset; }

    // The loop's set-up before its first iteration: restart next, no failure, counts at 0. The last
    // refusal text stays.
    void startOver();
    // Marks the loop done (the error handler's way out).
    void stop() { m_current = OpenVPNConnectState::done; }

    // Moves on from the current state after it succeeded or failed.
    void nextStep(bool success);

private:
    OpenVPNConnectState m_current = OpenVPNConnectState::service;
    OpenVPNConnectFailState m_failur = OpenVPNConnectFailState::none;
    std::string m_failurMessage;
    std::int64_t m_countFailur = 0; // reset by the transitions, never counted up or read
    std::int64_t m_countConnect = 0;
    std::int64_t m_countReset = 0;
};

} // namespace ravix
