#pragma once

#include <exception>
#include <string>

namespace ravix {

// The stage at which a constraint of the IKEv2 back-end failed; only `load` is raised.
enum class IKEv2Step { load, start, stop, remove };

// The IKEv2 back-end's error.
class IKEv2Error : public std::exception
{
public:
    enum class Case {
        constraints,         // step and description
        failSaveProfile,     // description
        failRemoveProfile,   // description; nothing raises it
        start,               // nothing raises it
        timeout,             // a preferences wait or the stop wait ran out
        keychainSetPassword, // the password item could not be written
        keychainGetPassword, // the password item's reference could not be read (missing included)
    };

    static IKEv2Error constraints(IKEv2Step step, std::string description);
    static IKEv2Error failSaveProfile(std::string description);
    static IKEv2Error failRemoveProfile(std::string description);
    static IKEv2Error start();
    static IKEv2Error timeout();
    static IKEv2Error keychainSetPassword();
    static IKEv2Error keychainGetPassword();

    Case kind() const { return m_case; }
    IKEv2Step step() const { return m_step; }                        // constraints only
    const std::string& description() const { return m_description; } // empty for cases without one
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const IKEv2Error& other) const
    {
        return m_case == other.m_case && m_step == other.m_step && m_description == other.m_description;
    }

private:
    IKEv2Error(Case kind, IKEv2Step step, std::string description);

    Case m_case;
    IKEv2Step m_step = IKEv2Step::load;
    std::string m_description;
    std::string m_what;
};

const char* ikev2StepName(IKEv2Step step);

} // namespace ravix
