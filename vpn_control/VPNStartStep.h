#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vpn_control/VPNStartFailState.h"

namespace ravix {

// The states of one connection attempt. A pass runs none → terminate → info → load → connect;
// a failed connect goes to reset and back to none, the fifth reset to fail.
enum class VPNStartState {
    none,      // start of a pass: announce connecting, take down a running tunnel
    terminate, // ask the backend to release the service from other devices
    info,      // fetch the connect info from the backend
    reset,     // take the failed tunnel down before the next pass
    load,      // build and save the tunnel profile
    connect,   // start the tunnel and wait until it is up or has failed
    fail,      // report the failure and end the attempt
    done,      // the attempt is over; the loop stops
};

// Where one connection attempt stands, and the one transition function that moves it on.
// All members run on the owning attempt's thread; each call is complete when it returns, so a
// transition and the state and fail state it writes are never seen half done.
class VPNStartStep
{
public:
    static constexpr std::int64_t kMaxResets = 5; // the fifth reset ends the attempt

    // Applies the transition table to `success`, the result of the step that just ran.
    // fail and done are absorbing; the flag is ignored in none, load and reset.
    void nextStep(bool success);

    // A connect that failed for good (a refused profile, the engine's final error): the reset that takes
    // the tunnel down runs as the last one, then the attempt fails with `failur`. Only from connect.
    void failAfterReset(VPNStartFailState failur);

    // Back to the start of an attempt; failurMessage stays until the first transition clears it.
    void restart();

    VPNStartState getCurrent() const { return m_current; }
    void setCurrent(VPNStartState state) { m_current = state; }
    VPNStartFailState getFailur() const { return m_failur; }
    void setFailur(VPNStartFailState state) { m_failur = state; }
    const std::string& failurMessage() const { return m_failurMessage; }
    void errorMessage(std::string message) { m_failurMessage = std::move(message); }
    void stop() { m_current = VPNStartState::done; }
    std::int64_t countFailur() const { return m_countFailur; }
    std::int64_t countReset() const { return m_countReset; }

private:
    void move(VPNStartState state, VPNStartFailState failur);

    VPNStartState m_current = VPNStartState::none;
    VPNStartFailState m_failur = VPNStartFailState::none;
    std::string m_failurMessage;
    std::int64_t m_countFailur = 0;
    std::int64_t m_countReset = 0;
    std::optional<VPNStartFailState> m_failAfterReset;
};

} // namespace ravix
