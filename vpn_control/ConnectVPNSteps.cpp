/*
 * Implements the steps of a connection attempt as coroutines that drive the VPN manager and the
 * backend and pass their outcome to m_step. The steps share the Attempt: stepInfo fills its
 * connectInfo, which stepLoad and stepConnect require. stepConnect starts IKEv2 itself or leaves
 * OpenVPN to pollOpenVPN, where judgePollAnswer rates the provider's answers; both finish in
 * connected on success. stepReset and stepFail take the connection down and read the
 * isNeedTerminated flag that stepInfo set on the manager.
 */
#include "vpn_control/ConnectVPNCore.h"

#include "api_client/APIManager.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "vpn_control/VPNConnectError.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

namespace {

constexpr char kDynamicServiceType[] = "dynamic";

// The answer as the poll's log line shows it; a connect-info answer carries credentials: only its case.
std::string printed(const std::optional<OpenVPNMessageResponse>& answer)
{
    if (!answer)
        return {};
    if (answer->kind() == OpenVPNMessageResponse::Case::connectInfo)
        return std::string(caseName(answer->kind()));
    return answer->toJson().dump();
}

} // namespace

// Maps one provider answer to the next move of the poll loop. A missing answer is a failure, while
// answer kinds and errors not named here keep polling, so it is the poll limit in pollOpenVPN that
// bounds them.
ConnectVPNPollVerdict judgePollAnswer(const std::optional<OpenVPNMessageResponse>& answer)
{
    if (!answer)
        return ConnectVPNPollVerdict::fail;
    if (const auto* connecting = answer->get<OpenVPNMessageResponse::Connecting>()) {
        // The count is tested before the step, so an answer that has reached the limit fails even
        // if its step is done.
        if (connecting->count >= ConnectVPNCore::kMaxConnectingCount)
            return ConnectVPNPollVerdict::fail;
        if (connecting->step == OpenVPNConnectState::done)
            return ConnectVPNPollVerdict::checkConnected;
        if (connecting->step == OpenVPNConnectState::fail)
            return ConnectVPNPollVerdict::fail;
        return ConnectVPNPollVerdict::keepPolling;
    }
    if (const auto* reassarting = answer->get<OpenVPNMessageResponse::Reassarting>())
        return reassarting->count >= ConnectVPNCore::kMaxReassartingCount
                ? ConnectVPNPollVerdict::fail
                : ConnectVPNPollVerdict::keepPolling;
    if (answer->kind() == OpenVPNMessageResponse::Case::stop)
        return ConnectVPNPollVerdict::fail;
    if (const auto* error = answer->get<OpenVPNMessageResponse::Error>()) {
        if (error->error.kind() == OpenVPNConnectError::Case::evaluationFailed)
            return ConnectVPNPollVerdict::refused;
        // The engine retries what a retry can mend by itself; an error it reports has ended the tunnel,
        // and a new pass would only meet it again.
        if (error->error.kind() == OpenVPNConnectError::Case::moduleError)
            return ConnectVPNPollVerdict::engineFailed;
        if (error->error.kind() == OpenVPNConnectError::Case::serverBusy)
            return ConnectVPNPollVerdict::serverBusy;
    }
    return ConnectVPNPollVerdict::keepPolling;
}

QCoro::Task<> ConnectVPNCore::stepStart(Attempt)
{
    // Shares ownership of this object for the life of the coroutine. Without it the object could
    // be destroyed during a co_await, and the code after it would use dead members. The other
    // steps open the same way.
    const auto keep = shared_from_this();
    postStatus(ConnectVPNStatus::connecting);
    co_await m_vpnManager.disconnect(); // guarded: joins a disconnect that already runs
    m_step.nextStep(true);
}

QCoro::Task<> ConnectVPNCore::stepTerminate(Attempt attempt, std::string deviceID)
{
    const auto keep = shared_from_this();
    const auto body = co_await m_apiManager.requestTerminateRequest(attempt->subID, std::move(deviceID),
            APIVersion::v2);
    // No body at all is an error and throws; a body with a false status is an ordinary refusal and
    // goes on to nextStep(false).
    if (!body)
        throw VPNConnectError(VPNConnectError::Case::responseData);
    if (body->status) {
        m_step.nextStep(true);
        co_return;
    }
    // Code and message are joined without a separator, and an absent one counts as empty: code
    // "E1" with message "busy" gives "E1busy".
    std::string message;
    if (body->data)
        message = body->data->code.value_or(std::string()) + body->data->message.value_or(std::string());
    m_step.errorMessage(std::move(message));
    m_step.nextStep(false);
}

QCoro::Task<> ConnectVPNCore::stepInfo(Attempt attempt)
{
    const auto keep = shared_from_this();
    std::string vpnName(apiTypeName(attempt->type));
    const auto body = co_await m_apiManager.requestConnectInfo(std::move(vpnName), attempt->subID,
            std::nullopt, APIVersion::v2);
    // Set before the answer is judged, so the two throws below leave with a flag that already fits
    // this service. An absent serviceType compares unequal and gives false.
    m_vpnManager.isNeedTerminated =
            attempt->service.serviceType == std::optional<std::string>(kDynamicServiceType);
    if (!body)
        throw VPNConnectError(VPNConnectError::Case::responseData);
    if (!body->data)
        throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
    // The data and the address are kept even when the status is false. stepFail looks at
    // service.publicIP to choose its report.
    attempt->connectInfo = *body->data;
    attempt->service.publicIP = body->data->publicIP;
    m_step.nextStep(body->status);
}

QCoro::Task<bool> ConnectVPNCore::stepLoad(Attempt attempt)
{
    const auto keep = shared_from_this();
    if (!attempt->connectInfo)
        throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
    co_await m_vpnManager.loadVPN(attempt->type, *attempt->connectInfo, attempt->subID, attempt->cryptionKey,
            attempt->token());
    // A cancel during the load returns false and leaves m_step where it was, so the caller can
    // tell this from a finished step.
    if (attempt->isCancelled())
        co_return false;
    m_step.nextStep(true);
    co_return true;
}

QCoro::Task<> ConnectVPNCore::stepConnect(Attempt attempt)
{
    const auto keep = shared_from_this();
    if (!attempt->connectInfo)
        throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
    if (attempt->type == VPNType::openVPN) {
        co_await pollOpenVPN(attempt);
        co_return;
    }

    co_await m_vpnManager.startVPN(VPNType::ikev2, attempt->token());
    // A cancel leaves as an exception here, before the status is read, so neither success nor
    // failure is posted by this step.
    attempt->token().throwIfCancelled();
    // The return of startVPN alone does not count as success; the platform's status decides.
    if (m_vpnManager.getStatus(VPNType::ikev2) == platform::VPNStatus::Connected) {
        co_await connected(attempt);
        co_return;
    }
    postComplete(false, QString());
    postListReset();
    m_step.nextStep(false);
}

QCoro::Task<> ConnectVPNCore::pollOpenVPN(Attempt attempt)
{
    const auto keep = shared_from_this();
    std::exception_ptr failure;
    // The handler below takes whatever the start or a poll throws, cancellation included, so such
    // an error ends in the status check after the block and does not reach the caller directly.
    try {
        co_await m_vpnManager.startVPN(VPNType::openVPN, attempt->token());
        for (int poll = 1;; ++poll) {
            log("🔵 connecting: " + std::to_string(poll));
            co_await m_vpnManager.waitUnlessConnected(kPollInterval, true, attempt->token());
            const auto answer = co_await m_vpnManager.sendProviderMessage(OpenVPNMessageRequest::status);
            log(printed(answer));
            // A plain fail goes through nextStep(false). The next three verdicts name their fail
            // state themselves, and stepFail treats those states differently: failProfile reports
            // connectProfile, failReset reports connectRetryMax and failBusy sends no report.
            switch (judgePollAnswer(answer)) {
            case ConnectVPNPollVerdict::fail:
                m_step.nextStep(false);
                co_return;
            case ConnectVPNPollVerdict::refused:
                m_logger.warning("the provider refused the service's OpenVPN profile");
                m_step.failAfterReset(VPNStartFailState::failProfile);
                co_return;
            case ConnectVPNPollVerdict::engineFailed:
                // Ends as after the last reset: the connection-failed popup and the retry report.
                m_logger.warning("the OpenVPN engine ended the connection: %{public}s",
                        answer->get<OpenVPNMessageResponse::Error>()->error.message());
                m_step.failAfterReset(VPNStartFailState::failReset);
                co_return;
            case ConnectVPNPollVerdict::serverBusy:
                m_logger.warning("the VPN server stayed busy: the attempt ends without a new pass");
                m_step.failAfterReset(VPNStartFailState::failBusy);
                co_return;
            case ConnectVPNPollVerdict::checkConnected:
                // The provider's word that it is done is not enough: the platform must show
                // Connected too. If it does not yet, the break leaves only the switch, and polling
                // goes on up to the limit.
                if (m_vpnManager.getStatus(VPNType::openVPN) == platform::VPNStatus::Connected) {
                    co_await connected(attempt);
                    co_return;
                }
                break;
            case ConnectVPNPollVerdict::keepPolling:
                break;
            }
            // The last poll gets one final look at the platform's status, whatever the provider
            // answered. With a limit of 3, undecided polls 1 and 2 go round again and poll 3 ends
            // here.
            if (poll == kMaxPolls) {
                if (m_vpnManager.getStatus(VPNType::openVPN) == platform::VPNStatus::Connected)
                    co_await connected(attempt);
                else
                    m_step.nextStep(false);
                co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception(); // co_await is not allowed inside a handler
    }

    log("🔵 " + describe(failure));
    // An error while polling does not prove that the tunnel is down, for example when only a
    // status message failed. The platform's status is therefore asked before the attempt is given
    // up.
    if (m_vpnManager.getStatus(VPNType::openVPN) == platform::VPNStatus::Connected) {
        co_await connected(attempt);
        co_return;
    }
    postComplete(false, QString());
    postListReset();
    m_step.nextStep(false);
}

QCoro::Task<> ConnectVPNCore::connected(Attempt attempt)
{
    const auto keep = shared_from_this();
    // OpenVPN asks the running provider for the address, IKEv2 takes it from the connect info. A
    // missing answer, an answer of another kind or a missing address leaves it empty, and the
    // connection still counts as made.
    std::string publicIP;
    if (attempt->type == VPNType::openVPN) {
        try {
            const auto answer = co_await m_vpnManager.sendProviderMessage(OpenVPNMessageRequest::connectInfo);
            if (const auto* info = answer ? answer->get<OpenVPNMessageResponse::ConnectInfo>() : nullptr)
                publicIP = info->info.publicIP.value_or(std::string());
        } catch (const std::exception& error) {
            log(error.what()); // the address stays empty
        }
    } else if (attempt->connectInfo) {
        publicIP = attempt->connectInfo->publicIP.value_or(std::string());
    }
    postComplete(true, QString::fromStdString(publicIP));
    postStatus(ConnectVPNStatus::connected);
    postListReset();
    m_step.nextStep(true);
}

QCoro::Task<> ConnectVPNCore::stepReset(Attempt attempt)
{
    const auto keep = shared_from_this();
    // Checked before anything is taken down, so this error leaves the tunnel untouched.
    if (!attempt->service.serviceType)
        throw VPNConnectError(VPNConnectError::Case::notFoundServiceInfo);
    // The kill message goes out before the disconnect, while the provider can still receive it.
    if (attempt->type == VPNType::openVPN)
        co_await m_vpnManager.sendProviderMessage(OpenVPNMessageRequest::kill);
    // The flag is read as the disconnect begins, as a child task beside it would.
    const bool needTerminated = m_vpnManager.isNeedTerminated;
    co_await m_vpnManager.disconnect();
    // The backend is told only after the disconnect has returned; if that throws, no request is
    // sent. The manager's flag is not changed here.
    if (needTerminated)
        co_await m_apiManager.requestTerminated(attempt->subID, APIVersion::v2);
    m_step.nextStep(true);
}

QCoro::Task<> ConnectVPNCore::stepFail(Attempt attempt)
{
    const auto keep = shared_from_this();
    postComplete(false, QString());
    // State and text are read before the first co_await, so the report and the posted status below
    // describe the same failure.
    const VPNStartFailState failur = m_step.getFailur();
    const std::string failurMessage = m_step.failurMessage();

    std::optional<API::ErrorReportType> report;
    switch (failur) {
    case VPNStartFailState::none:
        break;
    case VPNStartFailState::failTerminate:
        // With a known address the report carries the failure text. With an absent or empty one it
        // carries the service record instead.
        if (attempt->service.publicIP && !attempt->service.publicIP->empty())
            report = API::ErrorReportType::terminateFail(failurMessage);
        else
            report = API::ErrorReportType::serviceInfo(attempt->service);
        break;
    case VPNStartFailState::failInfo:
        report = API::ErrorReportType::connectInfo();
        break;
    case VPNStartFailState::failReset:
        report = API::ErrorReportType::connectRetryMax(attempt->subID,
                std::string(apiTypeName(attempt->type)), attempt->service.publicIP);
        break;
    case VPNStartFailState::failProfile:
        report = API::ErrorReportType::connectProfile();
        break;
    case VPNStartFailState::failBusy:
        break; // the server said why itself: nothing of the client's to report
    }
    if (report)
        co_await m_apiManager.requestErrorReport(*report);

    // The flag is cleared only after the request has returned, so a request that throws leaves it
    // set.
    if (m_vpnManager.isNeedTerminated) {
        co_await m_apiManager.requestTerminated(attempt->subID, APIVersion::v2);
        m_vpnManager.isNeedTerminated = false;
    }
    postStatusFailed(failur);
    co_await m_vpnManager.stopAndRemoveVPN(attempt->type, attempt->token());
    // Set last, so the done state is reached only once stopAndRemoveVPN has returned.
    m_step.setCurrent(VPNStartState::done);
}

} // namespace ravix
