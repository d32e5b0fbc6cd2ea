/*
 * Pins two decisions of the connect flow by table, with no network or tunnel behind them: what
 * action, report and message an error leads to, and what verdict one answer to a status poll gets.
 * Each row becomes its own GoogleTest case, named by the lambda that closes its list, so row names
 * must be unique within a suite and hold only letters, digits and underscores. A new rule is
 * covered by adding a row; the test bodies stay as they are.
 */
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include "api_client/NetworkError.h"
#include "platform/async/CancelledError.h"
#include "platform/netext/client/VPNError.h"
#include "vpn_control/OpenVPNService.h"
#include "vpn_control/ConnectVPNCore.h"
#include "vpn_control/ConnectVPNErrorHandling.h"
#include "vpn_control/VPNConnectError.h"
#include "vpn_control/IKEv2Error.h"

namespace ravix::test {
namespace {

using Action = ConnectVPNErrorAction;

// The cancelled flag travels beside the error because the same error can lead elsewhere once the
// attempt is cancelled: a read/write VPNError gives permission with false but endLoop with true,
// while unauthorized gives report both times.
struct ErrorCase
{
    const char* name;
    std::exception_ptr error;
    bool cancelled;
    Action action;
    std::optional<std::string> errorType; // of the report kind; nullopt: no report
    // The report action does not imply a kind or a message: OtherIKEv2Error expects report with
    // both empty. Rows that name a kind also name its message.
    std::optional<std::string> message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrorCase. Without it a failing case would print the struct's raw bytes instead of the row's
// name.
void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ErrorTableTest : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(ErrorTableTest, FirstMatchingRowDecides)
{
    const auto& c = GetParam();
    const auto decision = decideConnectVPNError(c.error, c.cancelled);
    EXPECT_EQ(decision.action, c.action);
    // Reads errorType() only when there is a kind, so a decision without a report compares as
    // nullopt instead of reading through an empty reportKind.
    EXPECT_EQ(decision.reportKind ? std::optional(decision.reportKind->errorType()) : std::nullopt,
            c.errorType);
    EXPECT_EQ(decision.message, c.message);
}

// The static type E becomes the type of the stored exception, so pass the concrete error and not a
// base reference, which would be sliced. Taking it by value copies constants such as kReadWrite,
// which two rows can therefore share.
template <class E>
std::exception_ptr error(E e)
{
    return std::make_exception_ptr(std::move(e));
}

const auto kReadWrite =
        platform::VPNError(platform::VPNErrorCode::ConfigurationReadWriteFailed, "not allowed");
// The text comes back in the expected message behind the code, as "code:1 bad profile".
const auto kInvalid = platform::VPNError(platform::VPNErrorCode::ConfigurationInvalid, "bad profile");

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ErrorTableTest, testing::Values(
    ErrorCase{"Unauthorized",            error(NetworkError::unauthorized()), false, Action::report, "Token Invaild", "Login Token Invaild"},
    ErrorCase{"UnauthorizedCancelled",   error(NetworkError::unauthorized()), true,  Action::report, "Token Invaild", "Login Token Invaild"},
    ErrorCase{"IKEv2Timeout",            error(IKEv2Error::timeout()), false, Action::report, "Connect Profile", "Profile Resd Timeout"},
    ErrorCase{"OpenVPNTimeout",          error(OpenVPNError::timeout()), false, Action::report, "Connect Profile", "Profile Resd Timeout"},
    ErrorCase{"NoConnectInfo",           error(VPNConnectError(VPNConnectError::Case::notFoundConnectInfo)), false, Action::reportThenCheck, "Connect Info", "Connect Info is null"},
    ErrorCase{"Cancelled",               error(platform::CancelledError()), true, Action::reportThenCheck, std::nullopt, std::nullopt},
    ErrorCase{"IKEv2SaveRefused",        error(IKEv2Error::failSaveProfile("s")), false, Action::permission, std::nullopt, std::nullopt},
    ErrorCase{"OtherIKEv2Error",         error(IKEv2Error::keychainGetPassword()), false, Action::report, std::nullopt, std::nullopt},
    ErrorCase{"OtherErrorWhenCancelled", error(NetworkError::validError("500")), true, Action::endLoop, std::nullopt, std::nullopt},
    ErrorCase{"ReadWriteFailed",         error(kReadWrite), false, Action::permission, std::nullopt, std::nullopt},
    ErrorCase{"ReadWriteWhenCancelled",  error(kReadWrite), true, Action::endLoop, std::nullopt, std::nullopt},
    ErrorCase{"VPNErrorCode1",           error(kInvalid), false, Action::report, "NEVPNErrorDomain", "code:1 bad profile"},
    ErrorCase{"NoServiceType",           error(VPNConnectError(VPNConnectError::Case::notFoundServiceInfo)), false, Action::report, "NEVPNErrorDomain", "code:3 VPNConnectError.notFoundServiceInfo"},
    ErrorCase{"ServerRefusal",           error(NetworkError::validError("500")), false, Action::report, "NEVPNErrorDomain", "code:0 validError: 500"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct PollCase
{
    const char* name;
    // nullopt stands for a poll that got no answer, and is judged as fail; Idle and Disconnected
    // are answers, and keep the poll going.
    std::optional<OpenVPNMessageResponse> answer;
    ConnectVPNPollVerdict verdict;
};

void PrintTo(const PollCase& c, std::ostream* os)
{
    *os << c.name;
}

class PollTest : public testing::TestWithParam<PollCase>
{
};

// Each answer is judged alone, with nothing remembered between polls, so a limit can only come
// from the count inside the answer: Connecting done with 3 gives checkConnected and with 4 gives
// fail; Reassarting 2 keeps polling and 3 fails.
TEST_P(PollTest, JudgesOneAnswer)
{
    EXPECT_EQ(judgePollAnswer(GetParam().answer), GetParam().verdict);
}

using R = OpenVPNMessageResponse;
using V = ConnectVPNPollVerdict;
using S = OpenVPNConnectState;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Answers, PollTest, testing::Values(
    PollCase{"NoAnswer",               std::nullopt,                          V::fail},
    PollCase{"ConnectingCount4Done",   R(R::Connecting{S::done, 4}),          V::fail},
    PollCase{"ConnectingDone",         R(R::Connecting{S::done, 3}),          V::checkConnected},
    PollCase{"ConnectingFail",         R(R::Connecting{S::fail, 0}),          V::fail},
    PollCase{"ConnectingInfo",         R(R::Connecting{S::info, 3}),          V::keepPolling},
    PollCase{"Reassarting2",           R(R::Reassarting{2}),                  V::keepPolling},
    PollCase{"Reassarting3",           R(R::Reassarting{3}),                  V::fail},
    PollCase{"Stop",                   R(R::Stop{}),                          V::fail},
    PollCase{"ProfileRefused",         R(R::Error{OpenVPNConnectError(OpenVPNConnectError::Case::evaluationFailed)}), V::refused},
    PollCase{"EngineErrorEndsIt",      R(R::Error{OpenVPNConnectError::moduleError("AUTH_FAILED")}),                 V::engineFailed},
    PollCase{"ServerBusyEndsIt",       R(R::Error{OpenVPNConnectError(OpenVPNConnectError::Case::serverBusy)}),       V::serverBusy},
    PollCase{"Idle",                   R(R::Idle{}),                          V::keepPolling},
    PollCase{"Disconnected",           R(R::Disconnected{}),                  V::keepPolling},
    PollCase{"ConnectInfo",            R(R::ConnectInfo{ConnectModel{}}),     V::keepPolling}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test
