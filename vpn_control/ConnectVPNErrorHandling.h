#pragma once

#include <exception>
#include <optional>
#include <string>

#include "api_client/API.h"

namespace ravix {

// An error as the connection attempt judges it: a domain, an integer code and a description.
// platform::VPNError keeps its "NEVPNErrorDomain" and code; the system's own errors get the domain
// "ravix.<Type>" and the index of their case as the code; anything else "ravix.Error" and 0.
struct ErrorForm
{
    std::string domain;
    int code = 0;
    std::string description;

    bool operator==(const ErrorForm&) const = default;
};

ErrorForm errorForm(const std::exception_ptr& error);
std::string describe(const std::exception_ptr& error); // what() of the error, never a secret

// What the connection attempt does with an error that a step threw.
enum class ConnectVPNErrorAction {
    report,          // the report task: end the attempt, clean up, report when a kind is given
    reportThenCheck, // the same, then the loop ends when the attempt was cancelled
    permission,      // the permission path: no report
    endLoop,         // the attempt was cancelled: end without a word
};

struct ConnectVPNErrorDecision
{
    ConnectVPNErrorAction action = ConnectVPNErrorAction::report;
    std::optional<API::ErrorReportType> reportKind; // absent: no error report to the backend
    std::optional<std::string> message;
};

// The one table every error of an attempt goes through, first matching row wins. `cancelled`: the
// attempt had been cancelled when the error arrived.
ConnectVPNErrorDecision decideConnectVPNError(const std::exception_ptr& error, bool cancelled);

} // namespace ravix
