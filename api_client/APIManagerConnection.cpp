// Services, the connection requests and the error reports.
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"

namespace ravix {

// Returns the whole page, not just its entries. A body that does not decode throws instead of
// returning nothing, so a normal return always holds a page.
QCoro::Task<std::optional<PageBodyModel<ServiceModel>>> APIManager::requestVPNList(
        std::optional<ServiceDataModel> data)
{
    // The version is fixed to v2 here and fills the {version} part of the path. The filter's
    // fields travel as query pairs, and an empty connection type is left out.
    auto request = send<PageBodyModel<ServiceModel>>(
            APIType::serviceInfo(APIVersion::v2, m_baseURL, tokens(), std::move(data)));
    auto answer = co_await std::move(request);
    if (!answer.body)
        throw NetworkError::answerUnreadable("The service list does not decode.");
    // A member of a local is not moved implicitly; without std::move the whole page would be
    // copied.
    co_return std::move(answer.body);
}

// The ID goes into the path. Nothing is returned both for an unreadable body and for one without
// data.
QCoro::Task<std::optional<ServiceModel>> APIManager::requestVPNDetail(std::string subID)
{
    auto request =
            send<BodyModel<ServiceModel>>(APIType::serviceDetail(m_baseURL, tokens(), std::move(subID)));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->data : std::nullopt;
}

// Hands back the complete body, so the caller can read status and data itself; nothing means that
// it did not decode.
QCoro::Task<std::optional<BodyModel<CodeMessageModel>>> APIManager::requestTerminateRequest(std::string subID,
        std::optional<std::string> deviceID, APIVersion version)
{
    // A missing device ID enters the record as empty text, because this record is filled with a
    // plain string. The request passes its own time limit, kTerminateTimeout.
    auto request = send<BodyModel<CodeMessageModel>>(
            APIType::terminateRequest(version, m_baseURL, tokens(),
                    SubIDDeviceDataModel{std::move(subID), std::move(deviceID).value_or(std::string())}),
            kTerminateTimeout);
    auto answer = co_await std::move(request);
    co_return std::move(answer.body);
}

QCoro::Task<bool> APIManager::requestTerminateStatus(std::string subID)
{
    auto request = send<BodyModel<TerminateStatusModel>>(
            APIType::terminateStatus(m_baseURL, tokens(), SubIDModel{std::move(subID)}));
    auto answer = co_await std::move(request);
    // False stands for a negative status and for an unreadable answer alike.
    co_return answer.body ? answer.body->status : false;
}

QCoro::Task<std::optional<BodyModel<ConnectModel>>> APIManager::requestConnectInfo(std::string vpnName,
        std::string subID, std::optional<std::string> deviceID, APIVersion version)
{
    // The record wants the subID before the VPN name, the reverse of the parameters, and the
    // compiler would not notice a swap. Unlike in requestTerminateRequest, the device ID stays
    // optional.
    auto request = send<BodyModel<ConnectModel>>(APIType::connect(version, m_baseURL, tokens(),
            ConnectDataModel{std::move(subID), std::move(vpnName), m_xPlatform, std::move(deviceID)}));
    auto answer = co_await std::move(request);
    co_return std::move(answer.body);
}

QCoro::Task<> APIManager::requestTerminated(std::string subID, APIVersion version)
{
    auto request =
            send<EmptyModel>(APIType::terminated(version, m_baseURL, tokens(), SubIDModel{std::move(subID)}));
    // The answer is awaited but not used. Nothing is caught here, so an exception from the request
    // reaches whoever awaits this task.
    auto answer = co_await std::move(request);
}

QCoro::Task<bool> APIManager::requestRestart(std::string subID, std::string deviceID)
{
    // The route is a GET without a body: both IDs of the record are sent as query pairs.
    auto request = send<BodyModel<CodeMessageModel>>(APIType::restart(m_baseURL, tokens(),
            SubIDDeviceDataModel{std::move(subID), std::move(deviceID)}));
    auto answer = co_await std::move(request);
    co_return answer.body ? answer.body->status : false;
}

QCoro::Task<> APIManager::requestAssignReset(std::string subID)
{
    auto request = send<BodyModel<AssignResetModel>>(
            APIType::assignReset(m_baseURL, tokens(), SubIDModel{std::move(subID)}));
    // Awaited for completion only; the decoded model is dropped, and a failure is passed on as in
    // requestTerminated.
    auto answer = co_await std::move(request);
}

// Maps a typed report onto the record that is sent. Type, message and platform are filled for
// every kind of report.
ErrorDataModel APIManager::makeErrorData(const API::ErrorReportType& type) const
{
    ErrorDataModel data;
    data.errorType = type.errorType();
    data.errorMessage = type.errorMessage();
    data.os = m_xPlatform;
    // get_if gives null for the other kinds, so their subID, protocol and public IP keep the
    // record's defaults.
    if (const auto* retry = std::get_if<API::ErrorReportType::ConnectRetryMax>(&type.value())) {
        data.subID = retry->subID;
        data.vpnProtocol = retry->vpnType;
        data.publicIP = retry->publicIP;
    }
    return data;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a task's parameters are taken by value
QCoro::Task<> APIManager::requestErrorReport(API::ErrorReportType type)
{
    // The record is built before the task is returned and is owned by that task, so it does not
    // matter that the parameter ends with this call.
    return sendErrorReport(makeErrorData(type));
}

// Takes the error type as text and the service as context. Of the service only its type and public
// IP are used; errorCode is not set.
QCoro::Task<> APIManager::requestErrorReport(std::string errorType, std::optional<std::string> message,
        ServiceModel service, std::optional<std::string> vpnType, std::optional<std::string> subID)
{
    ErrorDataModel data;
    data.errorType = std::move(errorType);
    data.errorMessage = std::move(message);
    data.subID = std::move(subID);
    data.vpnProtocol = std::move(vpnType);
    data.os = m_xPlatform;
    data.serviceType = std::move(service.serviceType);
    data.publicIP = std::move(service.publicIP);
    return sendErrorReport(std::move(data));
}

// The variant for an error code: it sets errorCode but neither errorType nor publicIP.
QCoro::Task<> APIManager::requestErrorReport(std::optional<std::string> code,
        std::optional<std::string> message, std::optional<std::string> subID,
        std::optional<std::string> vpnType, std::optional<std::string> serviceType)
{
    ErrorDataModel data;
    data.errorCode = std::move(code);
    data.errorMessage = std::move(message);
    data.subID = std::move(subID);
    data.vpnProtocol = std::move(vpnType);
    data.serviceType = std::move(serviceType);
    data.os = m_xPlatform;
    return sendErrorReport(std::move(data));
}

// Common end of the three requestErrorReport overloads. Only NetworkError is swallowed; other
// exceptions still reach the awaiting caller. The route is built without tokens, and the server's
// reply is not examined.
QCoro::Task<> APIManager::sendErrorReport(ErrorDataModel data)
{
    // The co_await has to be inside the try, since a task rethrows its coroutine's exception at
    // that point.
    try {
        auto request = send<BodyModel<CodeMessageModel>>(APIType::errorReport(m_baseURL, std::move(data)));
        co_await std::move(request);
    } catch (const NetworkError&) {
        // A report is one-way: its caller goes on whatever became of it; the debug output shows the failure.
    }
}

} // namespace ravix
