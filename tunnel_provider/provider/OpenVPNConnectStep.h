#pragma once

#include <cstdint>
#include <string>

#include "tunnel_provider/OpenVPNConnectState.h"

namespace ravix {

// The provider connect loop's step record: which backend request runs next, connect attempts and
// resets counted, and why a pass failed. The provider owns one for its whole life. Everything runs on
// the provider's event-loop thread, so each operation is one step that nothing interleaves.
class OpenVPNConnectStep
{
public:
    // Failed connect attempts a pass retries before it resets: 1 + kMaxConnectRetries attempts.
    static constexpr std::int64_t kMaxConnectRetries = 4;

    // Moves to the next state after the outcome of the current one (see the table in the .cpp).
    void nextStep(bool success);

    OpenVPNConnectState getCurrent() const { return m_current; }
    void setCurrent(OpenVPNConnectState state) { m_current = state; }
    OpenVPNConnectFailState getFailur() const { return m_failur; }
    void setFailur(OpenVPNConnectFailState failur) { m_failur = failur; }
    const std::string& failurMessage() const { return m_failurMessage; }
    void errorMessage(std::string message) { m_failurMessage = std::move(message); }
    // Ends the loop at its next iteration.
    void stop() { m_current = OpenVPNConnectState::done; }

    // Puts the record at the first state of a new loop; failurMessage stays.
    void resetForLoop();

    std::int64_t countFailur() const { return m_countFailur; }
    std::int64_t countConnect() const { return m_countConnect; }
    std::int64_t countReset() const { return m_countReset; }

private:
    void moveTo(OpenVPNConnectState next, OpenVPNConnectFailState failur);

    OpenVPNConnectState m_current = OpenVPNConnectState::service;
    OpenVPNConnectFailState m_failur = OpenVPNConnectFailState::none;
    std::string m_failurMessage;
    std::int64_t m_countFailur = 0;
    std::int64_t m_countConnect = 0;
    std::int64_t m_countReset = 0;
};

} // namespace ravix
