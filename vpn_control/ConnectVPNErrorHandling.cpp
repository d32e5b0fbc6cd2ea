/*
 * Turns an exception caught during a connection attempt into a decision. errorForm rethrows the
 * pointer and reduces the error to a domain, a code and a text; decideConnectVPNError rethrows it
 * too, matches the specific types first and falls back on that form for whatever no row settled.
 * Neither keeps state, so the result depends on the error and the cancelled flag alone. The
 * pointer must hold an exception, because rethrowing a null one is undefined.
 */
#include "vpn_control/ConnectVPNErrorHandling.h"

#include "api_client/NetworkError.h"
#include "platform/async/CancelledError.h"
#include "platform/netext/client/VPNError.h"
#include "vpn_control/OpenVPNService.h"
#include "vpn_control/VPNConnectError.h"
#include "vpn_control/IKEv2Error.h"

namespace ravix {

namespace {

constexpr char kTokenMessage[] = "Login Token Invaild";
constexpr char kProfileTimeoutMessage[] = "Profile Resd Timeout";
constexpr char kConnectInfoMessage[] = "Connect Info is null";
constexpr int kConfigurationReadWriteFailed = 5;

template <class E>
int caseIndex(const E& error)
{
    return static_cast<int>(error.kind());
}

ConnectVPNErrorDecision reportWith(API::ErrorReportType kind, std::string message,
        ConnectVPNErrorAction action = ConnectVPNErrorAction::report)
{
    return {action, std::move(kind), std::move(message)};
}

} // namespace

std::string describe(const std::exception_ptr& error)
{
    return errorForm(error).description;
}

ErrorForm errorForm(const std::exception_ptr& error)
{
    // Handlers are tried in order, so std::exception has to stay behind the named types: ahead of
    // them it would catch those that derive from it, and their domain and code would be lost.
    try {
        std::rethrow_exception(error);
    } catch (const platform::VPNError& e) {
        return {platform::VPNError::domain(), e.codeValue(), e.what()};
    } catch (const NetworkError& e) {
        return {"ravix.NetworkError", caseIndex(e), e.what()};
    } catch (const VPNConnectError& e) {
        return {"ravix.VPNConnectError", static_cast<int>(e.kind()), e.what()};
    } catch (const OpenVPNError& e) {
        return {"ravix.OpenVPNError", caseIndex(e), e.what()};
    } catch (const IKEv2Error& e) {
        return {"ravix.IKEv2Error", caseIndex(e), e.what()};
    } catch (const std::exception& e) {
        return {"ravix.Error", 0, e.what()};
    } catch (...) {
        return {"ravix.Error", 0, "unknown error"};
    }
}

ConnectVPNErrorDecision decideConnectVPNError(const std::exception_ptr& error, bool cancelled)
{
    // A handler whose rows do not match falls through to the checks after the try block.
    // IKEv2Error is the exception: it returns in each case, so the cancelled flag has no effect on
    // it.
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& e) {
        if (e.kind() == NetworkError::Kind::unauthorized)
            return reportWith(API::ErrorReportType::tokenInvaild(), kTokenMessage);
    } catch (const IKEv2Error& e) {
        if (e.kind() == IKEv2Error::Case::timeout)
            return reportWith(API::ErrorReportType::connectProfile(), kProfileTimeoutMessage);
        if (e.kind() == IKEv2Error::Case::failSaveProfile)
            return {ConnectVPNErrorAction::permission, std::nullopt, std::nullopt};
        return {ConnectVPNErrorAction::report, std::nullopt, std::nullopt};
    } catch (const OpenVPNError& e) {
        if (e.kind() == OpenVPNError::Kind::timeout)
            return reportWith(API::ErrorReportType::connectProfile(), kProfileTimeoutMessage);
    } catch (const VPNConnectError& e) {
        if (e.kind() == VPNConnectError::Case::notFoundConnectInfo)
            return reportWith(API::ErrorReportType::connectInfo(), kConnectInfoMessage,
                    ConnectVPNErrorAction::reportThenCheck);
    } catch (const platform::CancelledError&) {
        return {ConnectVPNErrorAction::reportThenCheck, std::nullopt, std::nullopt};
    } catch (...) {
        // judged by its error form below
    }

    // Tested after the typed rows, so an unauthorized answer is still reported when the attempt
    // was cancelled.
    if (cancelled)
        return {ConnectVPNErrorAction::endLoop, std::nullopt, std::nullopt};
    const ErrorForm form = errorForm(error);
    // The domain must match as well, because the code alone is ambiguous: a NetworkError whose
    // case index is 5 also has code 5, yet it belongs in the report below.
    if (form.domain == platform::kVPNErrorDomain && form.code == kConfigurationReadWriteFailed)
        return {ConnectVPNErrorAction::permission, std::nullopt, std::nullopt};
    return reportWith(API::ErrorReportType::vpnNEVPNErrorDomain(),
            "code:" + std::to_string(form.code) + " " + form.description);
}

} // namespace ravix
