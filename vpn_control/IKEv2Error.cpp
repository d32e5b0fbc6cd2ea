/*
 * Builds the exceptions thrown by the IKEv2 back-end. Each named factory passes its case, a step
 * and a description to the one private constructor, which composes the full message there and
 * then. what() can therefore hand out a pointer to a stored string without allocating, as its
 * noexcept promise needs.
 */
#include "vpn_control/IKEv2Error.h"

#include <utility>

namespace ravix {

namespace {

const char* caseName(IKEv2Error::Case kind)
{
    switch (kind) {
    case IKEv2Error::Case::constraints:
        return "constraints";
    case IKEv2Error::Case::failSaveProfile:
        return "failSaveProfile";
    case IKEv2Error::Case::failRemoveProfile:
        return "failRemoveProfile";
    case IKEv2Error::Case::start:
        return "start";
    case IKEv2Error::Case::timeout:
        return "timeout";
    case IKEv2Error::Case::keychainSetPassword:
        return "keychainSetPassword";
    case IKEv2Error::Case::keychainGetPassword:
        return "keychainGetPassword";
    }
    // Only a value outside the enumerators gets here. With no default label in the switch,
    // compilers can still warn when a new case is not listed.
    return "unknown";
}

} // namespace

const char* ikev2StepName(IKEv2Step step)
{
    switch (step) {
    case IKEv2Step::load:
        return "load";
    case IKEv2Step::start:
        return "start";
    case IKEv2Step::stop:
        return "stop";
    case IKEv2Step::remove:
        return "remove";
    }
    return "unknown";
}

IKEv2Error::IKEv2Error(Case kind, IKEv2Step step, std::string description)
    : m_case(kind)
    , m_step(step)
    , m_description(std::move(description))
{
    // For example, constraints(load, "no item") reads "IKEv2Error.constraints(load): no item",
    // while timeout() reads just "IKEv2Error.timeout". The text uses m_description because the
    // parameter has already been moved from.
    m_what = std::string("IKEv2Error.") + caseName(kind);
    if (kind == Case::constraints)
        m_what += std::string("(") + ikev2StepName(step) + ")";
    if (!m_description.empty())
        m_what += ": " + m_description;
}

IKEv2Error IKEv2Error::constraints(IKEv2Step step, std::string description)
{
    return IKEv2Error(Case::constraints, step, std::move(description));
}

IKEv2Error IKEv2Error::failSaveProfile(std::string description)
{
    // The step is only a filler here: the message leaves it out, but operator== compares it, so
    // the factories without a step argument all pass load.
    return IKEv2Error(Case::failSaveProfile, IKEv2Step::load, std::move(description));
}

IKEv2Error IKEv2Error::failRemoveProfile(std::string description)
{
    return IKEv2Error(Case::failRemoveProfile, IKEv2Step::load, std::move(description));
}

IKEv2Error IKEv2Error::start()
{
    return IKEv2Error(Case::start, IKEv2Step::load, {});
}

IKEv2Error IKEv2Error::timeout()
{
    return IKEv2Error(Case::timeout, IKEv2Step::load, {});
}

IKEv2Error IKEv2Error::keychainSetPassword()
{
    return IKEv2Error(Case::keychainSetPassword, IKEv2Step::load, {});
}

IKEv2Error IKEv2Error::keychainGetPassword()
{
    return IKEv2Error(Case::keychainGetPassword, IKEv2Step::load, {});
}

} // namespace ravix
