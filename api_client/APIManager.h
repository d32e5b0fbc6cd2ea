#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslCertificate>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/API.h"
#include "api_client/APIType.h"
#include "api_client/APIVocabulary.h"
#include "api_client/AnnouncementModel.h"
#include "api_client/AppVersionModel.h"
#include "api_client/ConnectModel.h"
#include "api_client/ErrorDataModel.h"
#include "api_client/LoginModel.h"
#include "api_client/MemberDataModel.h"
#include "api_client/PaymentDataModel.h"
#include "api_client/PaymentModel.h"
#include "api_client/ResponseEnvelope.h"
#include "api_client/SearchModel.h"
#include "api_client/ServiceModel.h"
#include "api_client/TokenModel.h"
#include "api_client/TokenStorage.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"

namespace ravix {

// The process's client of the backend: one coroutine per backend request. It keeps the access token in memory
// and the refresh token in the TokenStorage its caller installs, and nothing on disk. Used on the thread that
// runs the event loop only; every operation resumes its caller there. Operations that throw, throw
// NetworkError (see API::request); none retries or refreshes a token. An operation in flight keeps the
// pipeline and the route it started with; one whose answer arrives after the manager went ends with
// platform::CancelledError and touches nothing of it.
// Callers: build braced arguments (ServiceDataModel{...}, SearchModel{...}) in a statement of their own, not
// inside the co_await expression; GCC 12 destroys a braced temporary inside a co_await expression twice.
class APIManager
{
public:
    using Milliseconds = std::chrono::milliseconds;

    static constexpr Milliseconds kRequestTimeout{3000};    // every request but the terminate request
    static constexpr Milliseconds kTerminateTimeout{15000}; // requestTerminateRequest
    static constexpr Milliseconds kSessionTimeout{10000};   // given to each pipeline; limits nothing

    // The process-wide instance, made on first use.
    static APIManager& shared();

    // A fresh client as shared() starts: no base address, no tokens, no store, platform iOS, debug off.
    // Tests make their own; the application and the tunnel provider use shared().
    APIManager();
    APIManager(const APIManager&) = delete;
    APIManager& operator=(const APIManager&) = delete;

    // The process's shared network session, made on first use.
    static QNetworkAccessManager* sharedSession();

    // Takes a new base address, access token, pipeline (on `session`, sharedSession() when null, with
    // `isDebugMode`), store and platform.
    // The store receives `refreshToken` unless that is absent or empty: a configuration never overwrites a
    // stored token with nothing.
    void configure(std::string baseURL, std::optional<std::string> accessToken,
            std::optional<std::string> refreshToken, QNetworkAccessManager* session, OSPlatform xPlatform,
            bool isDebugMode, std::shared_ptr<TokenStorage> storage);

    // Certificates trusted beside the system's CAs (the local backend simulator's, in tests and the demo).
    // Open connections are dropped so that no request rides on a connection made under other trust.
    void setTrustedCertificates(QList<QSslCertificate> certificates);
    // The clock that times requests out; tests install a VirtualClock. Must outlive the manager's requests.
    void setClock(platform::Clock& clock);

    const std::optional<std::string>& accessToken() const { return m_accessToken; }
    void setAccessToken(std::optional<std::string> token) { m_accessToken = std::move(token); }

    // The installed store's token; nothing without a store. Writing hands the value to the store, or drops
    // it.
    std::optional<std::string> refreshToken() const;
    void setRefreshToken(std::optional<std::string> token);

    APIStatus apiStatus() const { return m_apiStatus; }
    void setApiStatus(APIStatus status) { m_apiStatus = status; }
    const std::string& baseURL() const { return m_baseURL; }
    OSPlatform xPlatform() const { return m_xPlatform; }
    bool isDebugMode() const { return m_isDebugMode; }
    const std::shared_ptr<TokenStorage>& storage() const { return m_storage; }
    const std::shared_ptr<API>& session() const { return m_session; }

    // Login and account.
    // The member type of the answer; both tokens the answer carries are kept (an empty refresh token is not
    // stored). Nothing when the answer has no "Member-Type".
    QCoro::Task<std::optional<std::string>> requestLogin(std::string id, std::string password);
    // Nothing, without sending, when no access token is held.
    QCoro::Task<std::optional<AccountModel>> requestAccountInfo();

    // Services. A list whose body does not decode (one record of the wrong type is enough) throws
    // NetworkError::answerUnreadable: it would read as a list without services.
    QCoro::Task<std::optional<PageBodyModel<ServiceModel>>> requestVPNList(
            std::optional<ServiceDataModel> data);
    QCoro::Task<std::optional<ServiceModel>> requestVPNDetail(std::string subID);

    // Connection requests. The terminate request waits up to kTerminateTimeout.
    QCoro::Task<std::optional<BodyModel<CodeMessageModel>>> requestTerminateRequest(std::string subID,
            std::optional<std::string> deviceID, APIVersion version);
    QCoro::Task<bool> requestTerminateStatus(std::string subID);
    QCoro::Task<std::optional<BodyModel<ConnectModel>>> requestConnectInfo(std::string vpnName,
            std::string subID, std::optional<std::string> deviceID, APIVersion version);
    QCoro::Task<> requestTerminated(std::string subID, APIVersion version);
    QCoro::Task<bool> requestRestart(std::string subID, std::string deviceID);
    QCoro::Task<> requestAssignReset(std::string subID);

    // Error reports: one-way, no tokens; they never throw and end when the request does.
    QCoro::Task<> requestErrorReport(API::ErrorReportType type);
    QCoro::Task<> requestErrorReport(std::string errorType, std::optional<std::string> message,
            ServiceModel service, std::optional<std::string> vpnType, std::optional<std::string> subID);
    QCoro::Task<> requestErrorReport(std::optional<std::string> code, std::optional<std::string> message,
            std::optional<std::string> subID, std::optional<std::string> vpnType,
            std::optional<std::string> serviceType);
    ErrorDataModel makeErrorData(const API::ErrorReportType& type) const;

    // Notices (no tokens). A list whose body does not decode throws NetworkError::answerUnreadable.
    QCoro::Task<std::optional<PageBodyModel<AnnouncementModel>>> requestAnnounceList(SearchModel search);
    QCoro::Task<std::optional<AnnouncementDetailModel>> requestAnnounceDetail(std::int64_t no);

    // Application information and version (no tokens).
    QCoro::Task<std::optional<AppVersionModel>> requestAppVersion();
    QCoro::Task<std::optional<AppInfoModel>> reqeustAppInfo();

    // Member account. Boolean results are the answer's status flag, false when the body does not decode.
    QCoro::Task<bool> requestDuplicateID(std::string id);
    QCoro::Task<bool> requestDuplicateEmail(std::string email);
    QCoro::Task<bool> requestEmailAuth(std::string memberID, std::string email);
    QCoro::Task<bool> requestEmailAuthCode(std::string email, std::string authCode);
    // The found ID (the answer's data text).
    QCoro::Task<std::optional<std::string>> requestIDFindByPhone(std::string memberName, std::string phone);
    QCoro::Task<std::optional<std::string>> requestIDFindByEmail(std::string memberName, std::string email);
    // The same requests read as a code and a message: only the status flag, nothing when the body does not
    // decode.
    QCoro::Task<std::optional<bool>> requestIDFindStatusByPhone(std::string memberName, std::string phone);
    QCoro::Task<std::optional<bool>> requestIDFindStatusByEmail(std::string memberName, std::string email);
    QCoro::Task<bool> requestPasswordIssueTmpByPhone(std::string id, std::string memberName,
            std::string phone);
    QCoro::Task<bool> requestPasswordIssueTmpByEmail(std::string id, std::string memberName,
            std::string email);
    QCoro::Task<bool> requestPasswordResetByPhone(std::string id, std::string memberName, std::string phone);
    QCoro::Task<bool> requestPasswordResetByEmail(std::string id, std::string memberName, std::string email);
    QCoro::Task<bool> requestPasswordMatch(std::string password);
    QCoro::Task<bool> requestSignUp(std::string id, std::string password, std::string name,
            std::optional<std::string> email, std::optional<std::string> phone,
            std::optional<SignUpAuthType> authType, std::optional<bool> isTermsOfUse,
            std::optional<bool> isPrivacyPolicy);
    QCoro::Task<bool> requestSignUp(std::string id, std::string password, std::string name,
            std::optional<std::string> email, std::optional<std::string> phone,
            std::int64_t phoneVerificationID);
    QCoro::Task<bool> requestUserCancel(std::string password);

    // Products and payment history.
    QCoro::Task<std::optional<std::vector<ProductInfoModel>>> requestProductsInfo(std::string serviceType,
            std::string payType);
    QCoro::Task<std::optional<PageBodyModel<PaymentListModel>>> requestPaymentList(PaymentListDataModel data);
    QCoro::Task<std::optional<PaymentDetailModel>> requestPaymentDetail(std::string orderID);
    QCoro::Task<std::optional<PageBodyModel<PaymentProductModel>>> requestPaymentProducts(
            std::string orderID);

private:
    // The token pair an authorised route sends, read once when the route is built.
    TokenModel tokens() const;
    // Takes over the non-empty tokens of an authorised answer's header. A refresh token the same as the
    // one its request carried (`sent`) changes nothing: the store is left alone, also when the
    // application has written a newer token there meanwhile.
    void captureTokens(const std::optional<TokenModel>& header, const std::optional<std::string>& sent);

    template <class B>
    QCoro::Task<HeaderBodyModel<TokenModel, B>> send(APIType route, Milliseconds timeout = kRequestTimeout)
    {
        assertEventLoopThread();
        const std::shared_ptr<API> session = m_session; // this request keeps the pipeline it started with
        const std::weak_ptr<const bool> alive = m_alive;
        const bool authorised = route.isAuthorised();
        const std::optional<std::string> sent = authorised ? route.token()->refreshToken : std::nullopt;
        auto request = session->request<B>(std::move(route), timeout); // not inside co_await: see above
        auto answer = co_await std::move(request);
        if (alive.expired())
            throw platform::CancelledError(); // the manager went while the answer was on its way
        if (authorised)
            captureTokens(answer.header, sent);
        co_return answer;
    }

    QCoro::Task<> sendErrorReport(ErrorDataModel data);
    QCoro::Task<std::optional<std::string>> requestIDFind(IDFindDataModel data);
    QCoro::Task<std::optional<bool>> requestIDFindStatus(IDFindDataModel data);
    void rebuildSession();
    // The fields are unguarded: every use is on the thread that runs the event loop.
    static void assertEventLoopThread();

    std::optional<std::string> m_accessToken;
    APIStatus m_apiStatus = APIStatus::idle;
    std::shared_ptr<TokenStorage> m_storage;
    std::string m_baseURL;
    bool m_isDebugMode = false;
    QPointer<QNetworkAccessManager> m_networkSession;
    platform::Clock* m_clock;
    QList<QSslCertificate> m_trustedCertificates;
    std::shared_ptr<API> m_session;
    OSPlatform m_xPlatform = OSPlatform::iOS;
    // Expires with the manager: an answer that arrives later touches nothing of it.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace ravix
