#pragma once

#include <span>
#include <string_view>

namespace ravix {

// What the profile check does with one openvpn option.
enum class OptionClass {
    Keep,    // passes as it stands
    Rewrite, // passes once its arguments pass a rule of their own, which may filter them, drop the
             // option or refuse the profile
    Drop,    // left out of the profile, with a line in the log
    Refuse,  // refuses the profile
};

// One row of the table: an option (without its leading "--"), its class and why. The reason reads on
// from "directive "x" on line 7 dropped: " for Drop and from "directive "x" on line 7 " for Refuse.
struct OptionRule
{
    std::string_view name;
    OptionClass optionClass;
    std::string_view reason;
};

// Every option openvpn 2.6 takes on Linux (its --help and its manual), the options only a server
// pushes, and a few that openvpn no longer takes but real profiles still carry. A profile may hold
// nothing else.
namespace profile_options {

std::span<const OptionRule> rules(); // sorted by name
const OptionRule* find(std::string_view name);

} // namespace profile_options

} // namespace ravix
